/*
 * Sends the queued history operations in small batches and replaces the local history with what
 * the service returns. prepareBatch marks rows as dispatched; applyReceipt then deletes them, or
 * release puts them back in the queue. applyPages accepts no dispatched row, so a batch has to be
 * settled by one of these two before a pull. The pull stores the checked entries and then lays the
 * still pending operations over them, so that unsent local changes survive. No method here opens a
 * transaction, and a throw can come after rows have changed, so undoing them is left to the
 * caller.
 */
#include "store/SyncHistory.h"

#include "store/JsonSafeInteger.h"
#include "store/SyncMetadata.h"

#include "store/HistoryEntryCodec.h"
#include "engine/SnapshotCodec.h"
#include "store/Store.h"
#include "store/StoredJson.h"
#include "store/TextRules.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QSet>
#include <QSqlQuery>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace {

const char* const kHistoryError = "排盘历史数据暂时无法读取，本机历史已保留";
const QString kOutboxPrefix = QStringLiteral("sync.outbox.history.");

void require(bool condition)
{
    if (!condition) {
        throw std::runtime_error(kHistoryError);
    }
}

// A create keeps the id inside its entry, the other operations beside the operation name. A clear
// has none and gives an empty string.
QString entryIdOf(const QJsonObject& action)
{
    return action.value(QStringLiteral("operation")) == QJsonValue(QStringLiteral("create"))
            ? action.value(QStringLiteral("entry")).toObject().value(QStringLiteral("id")).toString()
            : action.value(QStringLiteral("id")).toString();
}

void writeLink(Store& store, const QString& historyId, const QString& caseId)
{
    // The link is kept apart from history.record, so that it can name a case this device does not
    // hold.
    store.execute(QStringLiteral("INSERT INTO metadata VALUES(?,?) ON CONFLICT(key) DO UPDATE SET value=excluded.value"),
            {QStringLiteral("sync.history.link.") + historyId, caseId});
}

// How the user knows a pulled entry set aside, and why it was.
QString setAsideName(const QJsonObject& entry, const std::exception& error)
{
    const QJsonValue question = entry.value(QStringLiteral("draft")).toObject().value(QStringLiteral("question"));
    const QString shown = question.isString() ? quotedText(question.toString()) : QString();
    // A question that is missing, not text or shown as empty gives the general name instead of
    // empty quotes.
    const QString name = shown.isEmpty() ? QStringLiteral("一条排盘历史") : QStringLiteral("排盘历史「%1」").arg(shown);
    // The text rules throw std::invalid_argument with wording meant for the user, so that message
    // is shown. Other errors get a general reason.
    const QString why = dynamic_cast<const std::invalid_argument*>(&error) != nullptr ? QString::fromUtf8(error.what())
                                                                                      : QStringLiteral("内容不完整或格式不符");
    return QStringLiteral("%1（%2）").arg(name, why);
}

} // namespace

QJsonObject acceptedPulledHistoryEntry(const QJsonObject& entry)
{
    const QJsonObject draft = entry.value(QStringLiteral("draft")).toObject();
    // The two long texts are checked here by their own limits and replaced by empty strings in
    // this copy, so that normalizeHistoryEntry judges the rest of the entry without them. They are
    // put back afterwards.
    QJsonObject light = draft;
    const std::pair<const char*, std::pair<const char*, int>> texts[] = {
        {"question", {"所问何事", questionLimit}}, {"judgment", {"断语", longTextLimit}}};
    for (const auto& [member, rule] : texts) {
        const QJsonValue value = draft.value(QLatin1String(member));
        if (!value.isString()) {
            continue;  // the entry's own check refuses what is not text
        }
        const TextFieldCheck check = checkTextField(value.toString(), QString::fromUtf8(rule.first), rule.second, true, false);
        if (!check.refusal.isEmpty()) {
            throw std::invalid_argument(check.refusal.toStdString());
        }
        // A text that the rule would change is refused rather than altered, because the local copy
        // would otherwise differ from the one on the service.
        require(check.text == value.toString());
        light.insert(QLatin1String(member), QString());
    }
    QJsonObject checked = entry;
    checked.insert(QStringLiteral("draft"), light);
    checked = engine::normalizeHistoryEntry(checked);
    QJsonObject normalizedDraft = checked.value(QStringLiteral("draft")).toObject();
    for (const auto& [member, rule] : texts) {
        if (draft.value(QLatin1String(member)).isString()) {
            // The text comes from the pulled draft, not from the normalized one, which holds the
            // empty placeholder.
            normalizedDraft.insert(QLatin1String(member), draft.value(QLatin1String(member)));
        }
    }
    checked.insert(QStringLiteral("draft"), normalizedDraft);
    return checked;
}

// Takes the oldest operations, up to five, into one request and marks them as out. With an empty
// queue it returns an empty object and changes nothing.
QJsonObject SyncHistory::prepareBatch(QSqlDatabase&, const QJsonObject& session)
{
    const QJsonObject current = state();
    QJsonArray operations;
    QList<std::pair<QString, QJsonObject>> chosen;
    // The rows are read completely before the loop below updates the same table.
    QSqlQuery rows = store.execute(QStringLiteral("SELECT key,value FROM metadata WHERE key LIKE 'sync.outbox.history.%' ORDER BY key LIMIT 5"));
    while (rows.next()) {
        chosen.append({rows.value(0).toString(), parseJsonObject(rows.value(1).toString().toUtf8(), kHistoryError)});
    }
    rows.finish();
    for (auto& [key, entry] : chosen) {
        // The oldest rows come first, so a batch that is still out shows up here and stops a
        // second one from being built.
        require(entry.value(QStringLiteral("dispatched")) == QJsonValue(false));
        operations.append(entry.value(QStringLiteral("action")));
        // Once stored, the flag keeps later changes from folding into this row. applyReceipt needs
        // to find exactly the action that was sent.
        entry.insert(QStringLiteral("dispatched"), true);
        store.execute(QStringLiteral("UPDATE metadata SET value=? WHERE key=?"), {storedJsonText(entry), key});
    }
    if (operations.isEmpty()) {
        return {};
    }
    return {{QStringLiteral("generation"), session.value(QStringLiteral("generation"))},
            {QStringLiteral("datasetToken"), session.value(QStringLiteral("replacementToken"))},
            {QStringLiteral("epoch"), current.value(QStringLiteral("epoch"))}, {QStringLiteral("operations"), operations}};
}

// Settles a batch as a whole: the receipt has to confirm its last sequence number, and then its
// rows leave the outbox.
void SyncHistory::applyReceipt(QSqlDatabase&, const QJsonObject& request, const QJsonObject& receipt)
{
    const QJsonArray operations = request.value(QStringLiteral("operations")).toArray();
    require(request.value(QStringLiteral("operations")).isArray() && !operations.isEmpty()
            && tracking::isJsonSafeInteger(request.value(QStringLiteral("epoch"))));
    qint64 expectedEpoch = request.value(QStringLiteral("epoch")).toInteger();
    for (const QJsonValue& operation : operations) {
        if (operation.toObject().value(QStringLiteral("operation")) == QJsonValue(QStringLiteral("clear"))) {
            // Each clear starts a new epoch. A request at epoch 4 holding create, clear, create
            // must be answered with epoch 5.
            ++expectedEpoch;
        }
    }
    const QJsonValue lastSequence = operations.last().toObject().value(QStringLiteral("sequence"));
    require(receipt.value(QStringLiteral("protocolVersion")) == QJsonValue(1)
            && receipt.value(QStringLiteral("datasetGeneration")) == request.value(QStringLiteral("generation"))
            && receipt.value(QStringLiteral("acknowledgedSequence")) == lastSequence
            && receipt.value(QStringLiteral("epoch")) == QJsonValue(expectedEpoch)
            && tracking::isJsonSafeInteger(receipt.value(QStringLiteral("revision"))));
    QJsonObject current = state();
    // The stored epoch must still be the one the batch was built on, otherwise the new epoch
    // worked out above would not follow from it.
    require(current.value(QStringLiteral("epoch")) == request.value(QStringLiteral("epoch")));
    for (const QJsonValue& operation : operations) {
        const QJsonValue sequence = operation.toObject().value(QStringLiteral("sequence"));
        require(tracking::isJsonSafeInteger(sequence));
        const QString key = tracking::outboxKey(kOutboxPrefix, sequence.toInteger());
        const auto text = tracking::metadataText(store, key);
        require(text.has_value());
        const QJsonObject entry = parseJsonObject((*text).toUtf8(), kHistoryError);
        // The stored action is compared in full, so a row is deleted only if it is the operation
        // the receipt answers.
        require(entry.value(QStringLiteral("action")) == operation
                && entry.value(QStringLiteral("dispatched")) == QJsonValue(true));
        store.execute(QStringLiteral("DELETE FROM metadata WHERE key=?"), {key});
    }
    current.insert(QStringLiteral("epoch"), expectedEpoch);
    // Takes the place of the cursor saved by the last pull; the next applyPages writes a real one.
    // The sequence counter in the same row is carried over unchanged.
    current.insert(QStringLiteral("revision"), -1);
    saveState(current);
}

// Returns a batch to the queue without a receipt. The operations keep their numbers and so go out
// again before newer ones; the epoch and the counter stay as they are.
void SyncHistory::release(QSqlDatabase&, const QJsonObject& request)
{
    for (const QJsonValue& operation : request.value(QStringLiteral("operations")).toArray()) {
        const QJsonValue sequence = operation.toObject().value(QStringLiteral("sequence"));
        require(tracking::isJsonSafeInteger(sequence));
        const QString key = tracking::outboxKey(kOutboxPrefix, sequence.toInteger());
        const auto text = tracking::metadataText(store, key);
        if (!text) {
            // Set aside as a damaged row: the rebuild that follows queues every local entry again.
            continue;
        }
        QJsonObject entry = parseJsonObject((*text).toUtf8(), kHistoryError);
        // A row whose action no longer matches the request is not put back; the call throws
        // instead.
        require(entry.value(QStringLiteral("action")) == operation);
        entry.insert(QStringLiteral("dispatched"), false);
        store.execute(QStringLiteral("UPDATE metadata SET value=? WHERE key=?"), {storedJsonText(entry), key});
    }
}

// Replaces the local history with the pulled pages, lays the pending operations over it and
// returns the cursor to continue from. The order matters: check the pulled entries, delete,
// insert, reapply, trim, prune, save.
qint64 SyncHistory::applyPages(QSqlDatabase&, const QJsonObject& summary, const std::function<QJsonArray(int)>& pages)
{
    const QJsonValue epoch = summary.value(QStringLiteral("epoch"));
    const QJsonValue through = summary.value(QStringLiteral("through"));
    const QJsonValue count = summary.value(QStringLiteral("entryCount"));
    // The limit of 100 entries is the same number the local history is trimmed to below.
    require(tracking::isJsonSafeInteger(epoch) && tracking::isJsonSafeInteger(through)
            && tracking::isJsonSafeInteger(count) && count.toInteger() <= 100);
    QJsonObject current = state();
    // An epoch only grows; a summary older than the local state is refused before anything is
    // changed.
    require(epoch.toInteger() >= current.value(QStringLiteral("epoch")).toInteger());
    QSet<QString> localCreates;
    const QJsonArray pending = outbox();
    for (const QJsonValue& value : pending) {
        const QJsonObject entry = value.toObject();
        // An operation still marked as out has an unknown outcome, so it has to be confirmed or
        // released before the pull.
        require(entry.value(QStringLiteral("dispatched")) == QJsonValue(false));
        const QJsonObject action = entry.value(QStringLiteral("action")).toObject();
        if (action.value(QStringLiteral("operation")) == QJsonValue(QStringLiteral("create"))) {
            localCreates.insert(entryIdOf(action));
        }
    }
    if (epoch.toInteger() > current.value(QStringLiteral("epoch")).toInteger()) {
        // The service's history was cleared since: only what this device made
        // and never sent survives.
        for (const QJsonValue& value : pending) {
            const QJsonObject action = value.toObject().value(QStringLiteral("action")).toObject();
            const bool isClear = action.value(QStringLiteral("operation")) == QJsonValue(QStringLiteral("clear"));
            // Suppose the epoch rises from 3 to 4 while an update of pulled entry A, a create of B
            // and an update of B are waiting. A's update goes, both operations on B stay, and a
            // waiting clear would go too.
            if (isClear || !localCreates.contains(entryIdOf(action))) {
                store.execute(QStringLiteral("DELETE FROM metadata WHERE key=?"),
                        {tracking::outboxKey(kOutboxPrefix, action.value(QStringLiteral("sequence")).toInteger())});
            }
        }
    }
    // Every pulled entry is checked before the local history gives way to them; one this device
    // cannot store is set aside by itself (its local row, if any, stays as it was) and named.
    setAside.clear();
    // Pages are gathered in memory first, so a page that fails to load ends the call while the
    // history table is still untouched.
    QList<QJsonObject> pulled;
    QJsonArray held;
    const int pageCount = summary.value(QStringLiteral("pageCount")).toInt();
    for (int k = 0; k < pageCount; ++k) {
        for (const QJsonValue& element : pages(k)) {
            QJsonObject entry = element.toObject();
            // These two members are taken off before the check, so that what is checked and stored
            // is the bare entry.
            entry.remove(QStringLiteral("key"));
            entry.remove(QStringLiteral("version"));
            try {
                // The try covers one entry, so a bad one is noted and the loop goes on with the
                // next.
                pulled.append(acceptedPulledHistoryEntry(entry));
            } catch (const std::exception& error) {
                held.append(entry.value(QStringLiteral("id")));
                setAside.append(setAsideName(entry, error));
            }
        }
    }
    // The ids travel as one JSON array bound to a single parameter, and json_each turns it back
    // into rows. This avoids building a placeholder list of varying length.
    const QString heldIds = QString::fromUtf8(QJsonDocument(held).toJson(QJsonDocument::Compact));
    store.execute(QStringLiteral("DELETE FROM history WHERE id NOT IN (SELECT value FROM json_each(?))"), {heldIds});
    store.execute(QStringLiteral("DELETE FROM metadata WHERE key LIKE 'sync.history.link.%' AND substr(key,19) NOT IN "
                                 "(SELECT value FROM json_each(?))"),
            {heldIds});
    for (const QJsonObject& entry : pulled) {
        // These entries have passed their check, so they skip insertEntry, whose normalization
        // would run on the two long texts as well.
        insertChecked(entry, false);
    }
    // The outbox is read again because the epoch step above may have deleted rows. Sequence order
    // is needed here: an update only takes effect after the create of its entry.
    for (const QJsonValue& value : outbox()) {
        reapply(value.toObject().value(QStringLiteral("action")).toObject());
    }
    // Trimming comes after the reapply, so local creates compete with pulled entries by age. With
    // 100 pulled and 2 local creates, the two oldest of the 102 go; the id settles equal times.
    store.execute(QStringLiteral("DELETE FROM history WHERE id NOT IN (SELECT id FROM history ORDER BY created_at DESC,id DESC LIMIT 100)"));
    // Unsent creates and updates of entries just trimmed away are dropped with them.
    prune();
    const QJsonObject session = summary.value(QStringLiteral("session")).toObject();
    const QJsonValue generation = session.value(QStringLiteral("generation"));
    // While an entry is set aside the next run pulls again, so that a later version of it arrives
    // and, until then, the user is told again.
    const qint64 minimum = session.value(QStringLiteral("minimumCursor")).toInteger(0);
    // With an entry set aside, the cursor stops one short of the pulled position but not below the
    // minimum: through 8 and minimum 5 give 7.
    const qint64 cursor = held.isEmpty() ? through.toInteger() : std::max(minimum, through.toInteger() - 1);
    current.insert(QStringLiteral("epoch"), epoch);
    current.insert(QStringLiteral("revision"), cursor);
    // Inserting an undefined value would remove the member from a QJsonObject, so null is stored
    // instead.
    current.insert(QStringLiteral("generation"), generation.isUndefined() ? QJsonValue() : generation);
    // The state was read at the start and is written back whole. This holds the right counter
    // because nothing in between takes a sequence number.
    saveState(current);
    return cursor;
}

// The names come from the last applyPages on this object and are not stored, so a new object
// starts with none.
QString SyncHistory::setAsideMessage() const
{
    if (setAside.isEmpty()) {
        return {};
    }
    return QStringLiteral("云端的%1未能存入本机，其他资料已照常同步。请在保存它的设备上修改后再同步。")
            .arg(setAside.join(QStringLiteral("、")));
}

// Repeats a waiting operation on the local tables only. It queues nothing, and the outbox row
// stays until a receipt confirms it.
void SyncHistory::reapply(const QJsonObject& action)
{
    const QString operation = action.value(QStringLiteral("operation")).toString();
    const QString id = action.value(QStringLiteral("id")).toString();
    if (operation == QStringLiteral("create")) {
        // The pull may already have brought this entry if its batch reached the service before;
        // then the existing row is kept.
        insertEntry(action.value(QStringLiteral("entry")).toObject(), true);
    } else if (operation == QStringLiteral("link")) {
        const QString caseId = action.value(QStringLiteral("caseId")).toString();
        // history.record is set only when the case exists here, while the link is noted either
        // way.
        if (store.execute(QStringLiteral("SELECT 1 FROM records WHERE id=?"), {caseId}).next()) {
            store.execute(QStringLiteral("UPDATE history SET record=? WHERE id=?"), {caseId, id});
        }
        writeLink(store, id, caseId);
    } else if (operation == QStringLiteral("update")) {
        QSqlQuery row = store.execute(QStringLiteral("SELECT payload FROM history WHERE id=?"), {id});
        // The entry is no longer in the history, so there is nothing to change; prune later drops
        // the update itself.
        if (!row.next()) {
            return;
        }
        QJsonObject payload = parseJsonObject(row.value(0).toString().toUtf8(), kHistoryError);
        row.finish();
        const QJsonObject fields = action.value(QStringLiteral("fields")).toObject();
        for (auto it = fields.begin(); it != fields.end(); ++it) {
            // Other members of the payload are derived or fixed at creation, so a queued update
            // may carry just these two texts.
            require((it.key() == QStringLiteral("question") || it.key() == QStringLiteral("judgment")) && it.value().isString());
            payload.insert(it.key(), it.value());
        }
        // The title is derived from the question and has to be rebuilt even if only the judgment
        // changed.
        payload.insert(QStringLiteral("title"), singleLineText(payload.value(QStringLiteral("question")).toString()));
        store.execute(QStringLiteral("UPDATE history SET payload=? WHERE id=?"), {storedJsonText(payload), id});
    } else if (operation == QStringLiteral("delete")) {
        store.execute(QStringLiteral("DELETE FROM history WHERE id=?"), {id});
    } else if (operation == QStringLiteral("clear")) {
        store.execute(QStringLiteral("DELETE FROM history"));
    } else {
        throw std::runtime_error("历史操作无法确认，本机历史已保留");
    }
}

void SyncHistory::insertEntry(const QJsonObject& entry, bool ignoreExisting)
{
    // Used for this device's own queued creates, which get the full check; pulled entries were
    // checked by acceptedPulledHistoryEntry.
    insertChecked(engine::normalizeHistoryEntry(entry), ignoreExisting);
}

// Expects an entry that has already been normalized and does not check it again.
void SyncHistory::insertChecked(const QJsonObject& normalized, bool ignoreExisting)
{
    const QJsonObject draft = normalized.value(QStringLiteral("draft")).toObject();
    const QString id = normalized.value(QStringLiteral("id")).toString();
    const QString caseId = normalized.value(QStringLiteral("caseId")).toString();
    // A case that is not on this device leaves the column null instead of pointing at a missing
    // record. The link written at the end keeps the case id.
    const QVariant record = !caseId.isEmpty() && store.execute(QStringLiteral("SELECT 1 FROM records WHERE id=?"), {caseId}).next()
            ? QVariant(caseId)
            : QVariant(QString());
    const QJsonObject payload{{QStringLiteral("question"), draft.value(QStringLiteral("question"))},
            {QStringLiteral("title"), singleLineText(draft.value(QStringLiteral("question")).toString())},
            {QStringLiteral("judgment"), draft.value(QStringLiteral("judgment")).toString()},
            {QStringLiteral("source"), draft.value(QStringLiteral("lastEntryMode"))},
            {QStringLiteral("snapshot"), engine::compactSnapshot(normalized.value(QStringLiteral("result")).toObject())},
            {QStringLiteral("historyDraft"), draft}};
    // A fixed-width UTC text sorts in time order, which the trimming by created_at relies on. A
    // value of 0 becomes 1970-01-01T00:00:00.000Z.
    const QString createdAt = QDateTime::fromMSecsSinceEpoch(normalized.value(QStringLiteral("createdAtUtcMs")).toInteger(0), Qt::UTC)
                                      .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
    // With ignoreExisting a row that has the same id stays as it is; without it the clash is an
    // error.
    store.execute(QStringLiteral("INSERT %1 INTO history(id,created_at,record,payload) VALUES(?,?,?,?)")
                          .arg(ignoreExisting ? QStringLiteral("OR IGNORE") : QString()),
            {id, createdAt, record, storedJsonText(payload)});
    if (!caseId.isEmpty()) {
        writeLink(store, id, caseId);
    }
}
