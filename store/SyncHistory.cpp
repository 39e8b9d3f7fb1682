/*
 * Turns local changes to the casting history into numbered operations, kept as rows of the
 * metadata table until they are sent. A change enters through one of the enqueue methods, takes
 * its number from takeSequence, which also drops unsent operations it makes pointless, and is
 * written by storeAction. The counter lives in one state row beside the account and the epoch, so
 * that row has to exist before anything can be queued. Rows marked dispatched belong to a batch
 * that is out and are left alone by the folding and pruning here.
 */
#include "store/SyncHistory.h"

#include "store/JsonSafeInteger.h"
#include "store/SyncMetadata.h"

#include "store/HistoryEntryCodec.h"
#include "store/Store.h"
#include "store/StoredJson.h"

#include <QSqlQuery>
#include <QStringList>

#include <stdexcept>
#include <string_view>
#include <utility>

namespace {

const char* const kHistoryError = "排盘历史数据暂时无法读取，本机历史已保留";
const QString kStateKey = QStringLiteral("sync.local.history");
const QString kOutboxPrefix = QStringLiteral("sync.outbox.history.");
constexpr double kLastSequence = 9007199254740989.0;

[[noreturn]] void fail()
{
    throw std::runtime_error(kHistoryError);
}

} // namespace

// On first use the whole existing history is queued as creates. When a state row is already there,
// it is only checked, and one that belongs to another account makes the constructor throw.
SyncHistory::SyncHistory(Store& store, QString accountId)
    : store(store)
    , account(std::move(accountId))
{
    if (!tracking::isUuidText(account)) {
        fail();
    }
    if (tracking::metadataText(store, kStateKey)) {
        state();
        return;
    }
    // Must come before the loop below: enqueueCreate reaches state() through takeSequence, and
    // that throws while the row is absent.
    saveState({{QStringLiteral("version"), 1}, {QStringLiteral("accountId"), account}, {QStringLiteral("epoch"), 0},
            {QStringLiteral("sequence"), 0}});
    QStringList ids;
    // Oldest first, so that sequence numbers follow the age of the entries. The ids are collected
    // and the query finished before any row is written.
    QSqlQuery rows = store.execute(QStringLiteral("SELECT id FROM history ORDER BY created_at,id"));
    while (rows.next()) {
        ids.append(rows.value(0).toString());
    }
    rows.finish();
    for (const QString& id : ids) {
        enqueueCreate(id);
    }
}

QJsonObject SyncHistory::state()
{
    const auto text = tracking::metadataText(store, kStateKey);
    if (!text) {
        fail();
    }
    const QJsonObject row = tracking::syncRowObject(*text, kHistoryError);
    // The row is checked at each read, so a damaged counter or a foreign account stops the change
    // before a number is given out.
    if (row.value(QStringLiteral("version")) != QJsonValue(1) || row.value(QStringLiteral("accountId")) != QJsonValue(account)
            || !tracking::isJsonSafeInteger(row.value(QStringLiteral("epoch")))
            || !tracking::isJsonSafeInteger(row.value(QStringLiteral("sequence")))) {
        fail();
    }
    return row;
}

void SyncHistory::saveState(const QJsonObject& state)
{
    store.execute(QStringLiteral("INSERT INTO metadata VALUES('sync.local.history',?) "
                                 "ON CONFLICT(key) DO UPDATE SET value=excluded.value"),
            {storedJsonText(state)});
}

void SyncHistory::enqueue(QJsonObject action)
{
    // The number is taken first, since this step may delete older unsent rows that the new action
    // replaces.
    const qint64 next = takeSequence(action);
    action.insert(QStringLiteral("sequence"), next);
    storeAction(next, storedJsonText({{QStringLiteral("dispatched"), false}, {QStringLiteral("action"), action}}));
}

qint64 SyncHistory::takeSequence(const QJsonObject& action)
{
    const QString operation = action.value(QStringLiteral("operation")).toString();
    // A clear makes unsent creates, updates, links and deletes pointless, but earlier clears stay
    // because applyReceipt counts one epoch step for each. With create 5, clear 6 and update 7
    // unsent, a new clear leaves 6 and is stored as 8.
    if (operation == QStringLiteral("clear")) {
        store.execute(QStringLiteral("DELETE FROM metadata WHERE key LIKE 'sync.outbox.history.%' AND "
                                     "json_extract(value,'$.dispatched')=0 AND json_extract(value,'$.action.operation')<>'clear'"));
    } else if (operation == QStringLiteral("link")) {
        // Just the newest link of an entry matters, so an unsent older one for the same id goes.
        store.execute(QStringLiteral("DELETE FROM metadata WHERE key LIKE 'sync.outbox.history.%' AND "
                                     "json_extract(value,'$.dispatched')=0 AND json_extract(value,'$.action.operation')='link' "
                                     "AND json_extract(value,'$.action.id')=?"),
                {action.value(QStringLiteral("id")).toString()});
    }
    QJsonObject current = state();
    // The largest sequence ever given is 9007199254740989.
    if (current.value(QStringLiteral("sequence")).toDouble() >= kLastSequence) {
        fail();
    }
    const qint64 next = current.value(QStringLiteral("sequence")).toInteger() + 1;
    // The counter is saved even if the folded rows leave gaps. Numbers are not reused, which keeps
    // the outbox keys distinct.
    current.insert(QStringLiteral("sequence"), next);
    saveState(current);
    return next;
}

void SyncHistory::storeAction(qint64 sequence, const QString& rowText)
{
    // A plain INSERT: a key that is already taken fails instead of overwriting a waiting
    // operation.
    store.execute(QStringLiteral("INSERT INTO metadata VALUES(?,?)"), {tracking::outboxKey(kOutboxPrefix, sequence), rowText});
    store.markSyncQueueChanged();
}

void SyncHistory::enqueueCreate(const QString& historyId)
{
    QSqlQuery row = store.execute(QStringLiteral("SELECT payload,created_at,record FROM history WHERE id=?"), {historyId});
    if (!row.next()) {
        fail();
    }
    const QByteArray payload = row.value(0).toString().toUtf8();
    const QString createdAt = row.value(1).toString();
    const QString record = row.value(2).isNull() ? QString() : row.value(2).toString();
    row.finish();
    // The entry text is built before a number is taken, so an entry that cannot be encoded leaves
    // the counter as it was. The view points into payload, which has to live through this call.
    const QByteArray entry = engine::historyEntryTextFromRecord(
            std::string_view(payload.constData(), static_cast<std::size_t>(payload.size())), historyId, createdAt);
    // A create folds nothing, so the operation name is enough here.
    const qint64 next = takeSequence({{QStringLiteral("operation"), QStringLiteral("create")}});
    // The row as the workspace writes {"dispatched":false,"action":{"operation":"create","entry":…,"sequence":…}}:
    // members in key order, the entry's text spliced in as it is.
    QByteArray text;
    // The fixed parts take 19, 33 and 21 bytes and the number at most 16, together 89, so the 96
    // spare bytes hold them without another allocation.
    text.reserve(entry.size() + 96);
    text.append("{\"action\":{\"entry\":");
    text.append(entry);
    text.append(",\"operation\":\"create\",\"sequence\":");
    text.append(QByteArray::number(next));
    text.append("},\"dispatched\":false}");
    storeAction(next, QString::fromUtf8(text));
    // The link is a separate operation with a later number, so it follows the create it refers to.
    if (!record.isEmpty()) {
        enqueueLink(historyId, record);
    }
}

// Folds the unsent updates of one entry into a single new one. Several can be waiting when a
// released batch comes back beside a newer update.
void SyncHistory::enqueueUpdate(const QString& historyId, const QJsonObject& fields)
{
    QJsonObject merged;
    QSqlQuery pending = store.execute(QStringLiteral(
            "SELECT value FROM metadata WHERE key LIKE 'sync.outbox.history.%' AND json_extract(value,'$.dispatched')=0 AND "
            "json_extract(value,'$.action.operation')='update' AND json_extract(value,'$.action.id')=? ORDER BY key"),
            {historyId});
    while (pending.next()) {
        const QJsonObject earlier = tracking::syncRowObject(pending.value(0).toString(), kHistoryError)
                                            .value(QStringLiteral("action")).toObject()
                                            .value(QStringLiteral("fields")).toObject();
        // Rows come in sequence order and the new fields last, so the latest value of a field
        // wins. Pending {question: A, judgment: x} with new {question: B} gives {question: B,
        // judgment: x}.
        for (auto it = earlier.begin(); it != earlier.end(); ++it) {
            merged.insert(it.key(), it.value());
        }
    }
    pending.finish();
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        merged.insert(it.key(), it.value());
    }
    store.execute(QStringLiteral("DELETE FROM metadata WHERE key LIKE 'sync.outbox.history.%' AND "
                                 "json_extract(value,'$.dispatched')=0 AND json_extract(value,'$.action.operation')='update' "
                                 "AND json_extract(value,'$.action.id')=?"),
            {historyId});
    enqueue({{QStringLiteral("operation"), QStringLiteral("update")}, {QStringLiteral("id"), historyId},
            {QStringLiteral("fields"), merged}});
}

void SyncHistory::enqueueDelete(const QString& historyId)
{
    const bool unsentCreate = store.execute(QStringLiteral(
            "SELECT 1 FROM metadata WHERE key LIKE 'sync.outbox.history.%' AND json_extract(value,'$.dispatched')=0 AND "
            "json_extract(value,'$.action.operation')='create' AND json_extract(value,'$.action.entry.id')=?"),
            {historyId}).next();
    if (unsentCreate) {
        // The service never heard of the entry: everything about it goes.
        store.execute(QStringLiteral("DELETE FROM metadata WHERE key LIKE 'sync.outbox.history.%' AND "
                                     "json_extract(value,'$.dispatched')=0 AND (json_extract(value,'$.action.id')=? OR "
                                     "json_extract(value,'$.action.entry.id')=?)"),
                {historyId, historyId});
        return;
    }
    enqueue({{QStringLiteral("operation"), QStringLiteral("delete")}, {QStringLiteral("id"), historyId}});
}

void SyncHistory::enqueueClear()
{
    enqueue({{QStringLiteral("operation"), QStringLiteral("clear")}});
}

void SyncHistory::enqueueLink(const QString& historyId, const QString& caseId)
{
    // An entry that is not in the local history has nothing to link, and the call quietly does
    // nothing.
    if (!store.execute(QStringLiteral("SELECT 1 FROM history WHERE id=?"), {historyId}).next()) {
        return;
    }
    enqueue({{QStringLiteral("operation"), QStringLiteral("link")}, {QStringLiteral("id"), historyId},
            {QStringLiteral("caseId"), caseId}});
}

// Drops unsent creates and updates whose history row is gone. Deletes are kept, since they are
// meant to outlive their row.
void SyncHistory::prune()
{
    store.execute(QStringLiteral(
            "DELETE FROM metadata WHERE key LIKE 'sync.outbox.history.%' AND json_extract(value,'$.dispatched')=0 AND "
            "((json_extract(value,'$.action.operation')='create' AND json_extract(value,'$.action.entry.id') NOT IN "
            "(SELECT id FROM history)) OR (json_extract(value,'$.action.operation')='update' AND "
            "json_extract(value,'$.action.id') NOT IN (SELECT id FROM history)))"));
    // The prefix "sync.history.link." has 18 characters, so the history id starts at position 19.
    store.execute(QStringLiteral("DELETE FROM metadata WHERE key LIKE 'sync.history.link.%' AND "
                                 "substr(key,19) NOT IN (SELECT id FROM history)"));
}

QJsonArray SyncHistory::outbox()
{
    QJsonArray entries;
    // Returns dispatched rows too; callers look at the flag themselves. Sorting by key gives
    // sequence order only as long as outboxKey makes keys that sort like their numbers.
    QSqlQuery rows = store.execute(QStringLiteral("SELECT value FROM metadata WHERE key LIKE 'sync.outbox.history.%' ORDER BY key"));
    while (rows.next()) {
        entries.append(parseJsonObject(rows.value(0).toString().toUtf8(), kHistoryError));
    }
    return entries;
}
