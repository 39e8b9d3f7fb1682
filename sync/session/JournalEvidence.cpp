// What the server has confirmed to this installation, per module: a
// checkpoint (generation, token, position, completeness), one row per server
// entity, receipts not yet folded in, and controls that say why evidence was
// cleared. Written only inside the journal step that learned it.

#include "SyncSessionJournal.h"

#include "engine/QtJsonText.h"
#include "store/ParallelWork.h"

#include "store/SyncHistory.h"
#include "store/JsonSafeInteger.h"
#include "store/Store.h"
#include "store/TextRules.h"

#include <QHash>
#include <QJsonDocument>
#include <QSet>
#include <QSqlQuery>
#include <QUuid>

#include <stdexcept>

namespace session {

const char* const kEvidenceFailure = "同步确认记录无法核对，本机资料已保留";

namespace {

// Also refuses the null UUID, as QUuid gives that same value for text it cannot parse.
bool isParsableUuid(const QJsonValue& value)
{
    return value.isString() && !QUuid::fromString(value.toString()).isNull();
}

// A missing or non-numeric value becomes 0, so callers that need a real number check it
// beforehand.
qint64 integerOf(const QJsonValue& value)
{
    return qint64(value.toDouble());
}

} // namespace

void requireEvidence(bool condition)
{
    if (!condition) {
        throw std::runtime_error(kEvidenceFailure);
    }
}

// Wraps an entity as a stored row, with type "case" and id "7" giving the key "case:7". The
// payload of a deleted entity is emptied, so no old content stays behind. The deleted flag stays
// inside the entity and is not set on the row itself, which decides how applyEvidenceRecovery
// treats it.
QJsonObject evidenceRowFromEntity(QJsonObject entity)
{
    if (entity.value("deleted") == QJsonValue(true)) {
        entity.insert("payload", QJsonObject());
    }
    return QJsonObject{{"key", entity.value("entityType").toString() + ':' + entity.value("entityId").toString()},
            {"version", entity.value("serverVersion")},
            {"entity", entity}};
}

QString SyncSessionJournal::evidenceKey(const QString& suffix) const
{
    // The dot after the module name keeps modules apart even when one name begins with another:
    // "zeduza." is no prefix of "zeduza-history.".
    return "sync.evidence." + module + '.' + suffix;
}

// An empty object means nothing is stored under this key. Text that is not a JSON object throws,
// so damaged evidence is not mistaken for absent evidence.
QJsonObject SyncSessionJournal::readEvidence(const QString& suffix) const
{
    requireCurrent();
    QSqlQuery& query = store.executePrepared(QStringLiteral("SELECT value FROM metadata WHERE key=?"), {evidenceKey(suffix)});
    if (!query.next()) {
        return {};
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(query.value(0).toString().toUtf8(), &error);
    requireEvidence(error.error == QJsonParseError::NoError && document.isObject());
    return document.object();
}

void SyncSessionJournal::writeEvidence(const QString& suffix, const QJsonObject& value) const
{
    writeEvidenceText(suffix, QString::fromUtf8(engine::compactQtJson(value)));
}

// Takes text that is already serialised, so rows prepared on worker threads are not turned into
// JSON a second time.
void SyncSessionJournal::writeEvidenceText(const QString& suffix, const QString& text) const
{
    requireCurrent();
    store.executePrepared(QStringLiteral("INSERT INTO metadata VALUES(?,?) ON CONFLICT(key) DO UPDATE SET value=excluded.value"),
            {evidenceKey(suffix), text});
}

// Forgets the rows, the checkpoint and the waiting receipts of this module. The control entries
// are left in place, so the reason for clearing outlives the evidence.
void SyncSessionJournal::clearEvidence() const
{
    store.execute(QStringLiteral("DELETE FROM metadata WHERE key>=? AND key<?"), keysUnder(evidenceKey("row.")));
    store.execute(QStringLiteral("DELETE FROM metadata WHERE key=?"), {evidenceKey("checkpoint")});
    deleteEvidenceReceipts();
}

void SyncSessionJournal::deleteEvidenceReceipts() const
{
    // By the key's range ("receipt." to "receipt/"), not a pattern: the workspace's index finds
    // them without reading every row of the table (a receipt folded after each push).
    store.executePrepared(QStringLiteral("DELETE FROM metadata WHERE key>=? AND key<?"),
            {evidenceKey("receipt."), evidenceKey("receipt/")});
}

// Brings the evidence up to a pull that has just been applied. It first compares the pull with the
// stored checkpoint to decide what may be kept and whether the result is complete, then writes the
// new checkpoint and one row per pulled entry. Receipts stay until confirmEvidence sees this round
// confirmed, unless a history clear removes them here.
void SyncSessionJournal::recordPulledEvidence(const QJsonObject& context, const PageReader& reader)
{
    requireCurrent();
    const QJsonObject session = context.value("session").toObject();
    const QJsonObject old = readEvidence("checkpoint");
    if (!old.isEmpty()) {
        // A checkpoint of another account or server epoch is refused, not overwritten.
        requireEvidence(old.value("accountId") == QJsonValue(accountId)
                && old.value("serverEpoch") == QJsonValue(serverEpoch));
    }
    // Both values must match for the old rows to describe the same dataset. A change in either one
    // means it was replaced.
    const bool same = !old.isEmpty() && old.value("generation") == session.value("generation")
            && old.value("replacementToken") == session.value("replacementToken");
    if (same) {
        // Within one dataset the confirmed position cannot move backwards.
        requireEvidence(old.value("through").toDouble() <= context.value("through").toDouble());
    }
    bool complete = false;
    if (context.value("full") == QJsonValue(true)) {
        complete = true;
    } else if (same && old.value("complete") == QJsonValue(true)) {
        // A partial pull stays complete only if it joins onto what was already complete. With an
        // old position of 120, a pull starting from 120 leaves no gap, while one from 121 does,
        // and the checkpoint becomes incomplete.
        complete = context.value("initial").toDouble() <= old.value("through").toDouble();
    }
    const bool history = module == "zeduza-history";
    // A higher epoch than the stored one shows that the history was cleared since the last
    // checkpoint, so the evidence from before it is dropped. Going from epoch 3 to 4 leaves the
    // entry "control.history-clear.observed.3.4". Its request part holds just the source epoch, as
    // the clear is learned here from a pull and not from a receipt.
    if (history && old.contains("historyEpoch")
            && old.value("historyEpoch").toDouble() < context.value("epoch").toDouble()) {
        const QString from = QString::number(integerOf(old.value("historyEpoch")));
        const QString to = QString::number(integerOf(context.value("epoch")));
        clearEvidence();
        writeEvidence("control.history-clear.observed." + from + '.' + to,
                QJsonObject{{"accountId", accountId},
                        {"serverEpoch", serverEpoch},
                        {"request", QJsonObject{{"sourceEpoch", old.value("historyEpoch")}}},
                        {"response", QJsonObject{{"epoch", context.value("epoch")},
                                             {"generation", session.value("generation")},
                                             {"through", context.value("through")}}}});
    }
    // The page loop below only inserts or overwrites. Without this delete, rows for entities
    // missing from a full or replaced dataset would survive.
    if (context.value("full") == QJsonValue(true) || !same) {
        store.execute(QStringLiteral("DELETE FROM metadata WHERE key>=? AND key<?"), keysUnder(evidenceKey("row.")));
    }
    QJsonObject checkpoint{{"accountId", accountId},
            {"serverEpoch", serverEpoch},
            {"generation", session.value("generation")},
            {"replacementToken", session.value("replacementToken")},
            {"through", context.value("through")},
            {"complete", complete},
            {"roundId", context.value("roundId")}};
    if (history) {
        checkpoint.insert("historyEpoch", context.value("epoch"));
    }
    writeEvidence("checkpoint", checkpoint);
    const int pageCount = int(context.value("pageCount").toDouble());
    for (int page = 0; page < pageCount; ++page) {
        // The rows' texts are made on worker threads, written here in order.
        // For a page this journal staged, read back unchanged, they were
        // made while it was staged.
        requireCurrent();
        const PreparedPage* prepared = storedPreparedPage(page);
        QList<QString> keys;
        QList<QVariant> texts;
        // The CAST in the insert takes bound bytes as text in the database's own encoding, so raw
        // UTF-8 may be bound only when the database stores UTF-8. Otherwise the same text is bound
        // as a QString.
        if (prepared && storesUtf8()) {
            // The UTF-8 bytes, stored as text as they are.
            for (const PreparedEntry& entry : prepared->entries) {
                keys.append(entry.key);
                texts.append(entry.readBack);
            }
        } else if (prepared) {
            // Both lists get their full size first, so each worker fills its own index and the
            // insert loop below still sees page order.
            keys.resize(prepared->entries.size());
            texts.resize(prepared->entries.size());
            parallelwork::forEachInParallel(prepared->entries.size(), [&](qsizetype i) {
                keys[i] = prepared->entries.at(i).key;
                texts[i] = QString::fromUtf8(prepared->entries.at(i).readBack);
            });
        } else {
            // With no matching prepared page, the row is read through the reader and serialised
            // again.
            const QJsonArray rows = reader(page);
            keys.resize(rows.size());
            texts.resize(rows.size());
            parallelwork::forEachInParallel(rows.size(), [&](qsizetype i) {
                keys[i] = rows.at(i).toObject().value("key").toString();
                texts[i] = QString::fromUtf8(QJsonDocument(rows.at(i).toObject()).toJson(QJsonDocument::Compact));
            });
        }
        for (qsizetype i = 0; i < texts.size(); ++i) {
            // An empty key would put the row under the bare "row." prefix, where other keyless
            // rows would overwrite it.
            requireEvidence(!keys.at(i).isEmpty());
            requireCurrent();
            // The upsert lets a later entry win when a key comes twice. Entries marked deleted are
            // stored as they come, since nothing here removes rows.
            store.executePrepared(QStringLiteral("INSERT INTO metadata VALUES(?,CAST(? AS TEXT)) ON CONFLICT(key) "
                                                 "DO UPDATE SET value=excluded.value"),
                    {evidenceKey("row." + keys.at(i)), texts.at(i)});
        }
    }
}

// Drops the waiting receipts once a confirmed pull covers them. That holds only if the checkpoint
// is complete, describes this session's dataset and was written by this very round. In other
// cases, including no checkpoint at all, the receipts are kept and no error is raised.
void SyncSessionJournal::confirmEvidence(const QJsonObject& session, const QString& roundId)
{
    requireCurrent();
    const QJsonObject checkpoint = readEvidence("checkpoint");
    if (checkpoint.value("accountId") == QJsonValue(accountId)
            && checkpoint.value("serverEpoch") == QJsonValue(serverEpoch)
            && checkpoint.value("generation") == session.value("generation")
            && checkpoint.value("replacementToken") == session.value("replacementToken")
            && checkpoint.value("complete") == QJsonValue(true) && checkpoint.value("roundId") == QJsonValue(roundId)) {
        deleteEvidenceReceipts();
    }
}

// Records what the server answered to one sent request, where frozen is the request and receipt
// the answer. A history request containing a clear takes its own path, because the clear voids
// what was known before. Other receipts are folded into the checkpoint if they join onto it, or
// stored to wait.
void SyncSessionJournal::recordEvidenceReceipt(const QJsonObject& frozen, const QJsonObject& receipt)
{
    requireCurrent();
    // Session "s1" with sequence 7 gives "s1.7", which names both the receipt and the control
    // entry.
    const QString receiptId = receipt.value("sessionId").toString() + '.'
            + QString::number(integerOf(receipt.value("sequence")));
    const QJsonObject result = receipt.value("result").toObject();
    const QJsonArray operations = frozen.value("operations").toArray();
    qsizetype lastClear = -1;
    if (module == "zeduza-history") {
        for (qsizetype i = 0; i < operations.size(); ++i) {
            if (operations.at(i).toObject().value("operation") == QJsonValue("clear")) {
                // Later clears overwrite earlier ones here, as the last one decides what survives.
                // In put, clear, put, clear, put the index is 3, and just the final put counts as
                // coming after it.
                lastClear = i;
            }
        }
    }
    if (lastClear >= 0) {
        clearEvidence();
        const QJsonObject clear = operations.at(lastClear).toObject();
        // Written after clearEvidence, which leaves control entries alone, so this record explains
        // why the rest is gone.
        writeEvidence("control.history-clear." + receiptId,
                QJsonObject{{"accountId", accountId},
                        {"serverEpoch", serverEpoch},
                        {"request", QJsonObject{{"generation", frozen.value("generation")},
                                            {"datasetToken", frozen.value("datasetToken")},
                                            {"sourceEpoch", frozen.value("epoch")},
                                            {"clearedThroughSequence", clear.value("sequence")}}},
                        {"response", receipt}});
        // Without recovery data there is no position to start a checkpoint from. The operations
        // after the clear are kept in a waiting receipt under the new epoch, and if the clear came
        // last nothing further is stored.
        if (!result.value("recovery").isObject()) {
            if (lastClear + 1 < operations.size()) {
                QJsonArray after;
                for (qsizetype i = lastClear + 1; i < operations.size(); ++i) {
                    after.append(operations.at(i));
                }
                writeEvidence("receipt." + receiptId,
                        QJsonObject{{"accountId", accountId},
                                {"serverEpoch", serverEpoch},
                                {"request", QJsonObject{{"evidenceType", "afterHistoryClear"},
                                                    {"generation", frozen.value("generation")},
                                                    {"epoch", result.value("epoch")},
                                                    {"operations", after}}},
                                {"response", receipt}});
            }
            return;
        }
        const QJsonObject recovery = result.value("recovery").toObject();
        requireEvidence(tracking::isJsonSafeInteger(recovery.value("from")) && isParsableUuid(recovery.value("generation"))
                && isParsableUuid(recovery.value("replacementToken")));
        // Right after a clear there are no earlier rows to miss, so an empty evidence set counts
        // as complete at the recovery's starting position. This checkpoint must be written before
        // the call below, which reads it back and folds in the rows from there up to "through".
        writeEvidence("checkpoint",
                QJsonObject{{"accountId", accountId},
                        {"serverEpoch", serverEpoch},
                        {"generation", recovery.value("generation")},
                        {"replacementToken", recovery.value("replacementToken")},
                        {"through", recovery.value("from")},
                        {"complete", true},
                        {"historyEpoch", result.value("epoch")},
                        {"roundId", "history-clear:" + receiptId}});
        applyEvidenceRecovery(frozen, receipt);
        return;
    }
    const QJsonObject record{
            {"accountId", accountId}, {"serverEpoch", serverEpoch}, {"request", frozen}, {"response", receipt}};
    const QJsonObject stored = readEvidence("receipt." + receiptId);
    // The same receipt may arrive again, but only with identical content. A different request or
    // answer under a known id is refused.
    requireEvidence(stored.isEmpty() || stored == record);
    // A receipt the checkpoint folds in at once would be written only to be deleted in this same
    // step: it is kept only when it waits (the checkpoint does not reach it yet).
    if (!applyEvidenceRecovery(frozen, receipt)) {
        writeEvidence("receipt." + receiptId, record);
    }
}

namespace {

// The rows a record receipt confirms: each acknowledged entity, the changes
// the server generated from it, and the conflict copy.
QJsonArray recordRows(const QJsonObject& result)
{
    requireEvidence(result.value("acknowledgements").isArray());
    QJsonArray rows;
    for (const QJsonValue& value : result.value("acknowledgements").toArray()) {
        const QJsonObject ack = value.toObject();
        const QJsonArray generated = ack.value("generatedChanges").toArray();
        // The acknowledged row comes before its generated changes, and applyEvidenceRecovery skips
        // a second row with the same key and version. A deletion reported only by a generated
        // change must therefore be carried into the acknowledged row, or it would be lost.
        bool deleted = ack.value("status") == QJsonValue("deleted");
        for (const QJsonValue& change : generated) {
            const QJsonObject c = change.toObject();
            if (c.value("entityType") == ack.value("entityType") && c.value("entityId") == ack.value("entityId")
                    && c.value("serverVersion") == ack.value("serverVersion") && c.value("deleted") == QJsonValue(true)) {
                deleted = true;
            }
        }
        rows.append(evidenceRowFromEntity(QJsonObject{{"entityType", ack.value("entityType")},
                {"entityId", ack.value("entityId")},
                {"serverVersion", ack.value("serverVersion")},
                {"fieldVersions", ack.value("fieldVersions")},
                {"payload", ack.value("authoritativePayload")},
                {"deleted", deleted},
                {"conflictId", ack.value("conflictId")}}));
        for (const QJsonValue& change : generated) {
            rows.append(evidenceRowFromEntity(change.toObject()));
        }
        // The conflict copy is an entity of its own and gets its own row.
        if (ack.value("conflictEntity").isObject()) {
            rows.append(evidenceRowFromEntity(ack.value("conflictEntity").toObject()));
        }
    }
    return rows;
}

// Checks a live group row before it is stored. Deleted rows are not sent here, and the deleted
// field must be present and false.
void checkGroupRow(const QJsonObject& row)
{
    const QJsonObject group = row.value("group").toObject();
    requireEvidence(row.value("group").isObject() && group.value("id") == row.value("key"));
    requireEvidence(isParsableUuid(group.value("folderId")) && group.value("name").isString());
    const QString name = group.value("name").toString();
    // Without the byte limit, as the pull takes a name an older version stored.
    requireEvidence(validateGroupName(name, false) == name);
    requireEvidence(tracking::isJsonSafeInteger(group.value("version")) && tracking::isJsonSafeInteger(group.value("updatedAtUtcMs")));
    requireEvidence(group.value("deleted") == QJsonValue(false) && group.value("caseIds").isArray());
    const QJsonArray cases = group.value("caseIds").toArray();
    requireEvidence(cases.size() >= 2);
    // Compares parsed UUIDs, not text, so the same id written in upper and lower case counts as a
    // duplicate.
    QSet<QUuid> seen;
    for (const QJsonValue& id : cases) {
        requireEvidence(isParsableUuid(id));
        const QUuid uuid = QUuid::fromString(id.toString());
        requireEvidence(!seen.contains(uuid));
        seen.insert(uuid);
    }
}

} // namespace

// Folds the changes carried by a receipt into the checkpoint and its rows. It returns false when
// there is no recovery data or when the stored checkpoint does not join onto it, and the caller
// then keeps the receipt. Malformed data throws instead. True means the checkpoint now reaches at
// least the recovery's end.
bool SyncSessionJournal::applyEvidenceRecovery(const QJsonObject& frozen, const QJsonObject& receipt)
{
    const QJsonObject result = receipt.value("result").toObject();
    if (!result.contains("recovery") || result.value("recovery").isNull()) {
        return false;
    }
    const QJsonObject recovery = result.value("recovery").toObject();
    requireEvidence(result.value("recovery").isObject() && tracking::isJsonSafeInteger(recovery.value("from"))
            && tracking::isJsonSafeInteger(recovery.value("through"))
            && recovery.value("through").toDouble() >= recovery.value("from").toDouble());
    requireEvidence(isParsableUuid(recovery.value("generation")) && isParsableUuid(recovery.value("replacementToken")));
    // The recovery must start from the generation the request was sent under.
    requireEvidence(recovery.value("sourceGeneration") == frozen.value("generation"));
    QJsonObject checkpoint = readEvidence("checkpoint");
    // The checkpoint must be complete, describe the recovery's dataset and reach its start. A
    // checkpoint at 100 accepts a recovery from 100 to 105 but not one from 101, which might hide
    // a change in between.
    const bool contiguous = !checkpoint.isEmpty() && checkpoint.value("complete") == QJsonValue(true)
            && checkpoint.value("serverEpoch") == QJsonValue(serverEpoch)
            && checkpoint.value("accountId") == QJsonValue(accountId)
            && checkpoint.value("generation") == recovery.value("generation")
            && checkpoint.value("replacementToken") == recovery.value("replacementToken")
            && checkpoint.value("through").toDouble() >= recovery.value("from").toDouble();
    if (!contiguous) {
        return false;
    }
    const double through = recovery.value("through").toDouble();
    const double checkpointThrough = checkpoint.value("through").toDouble();
    // If the checkpoint already reaches the recovery's end, its rows bring nothing new, and just
    // the acknowledgement below is updated.
    if (checkpointThrough < through) {
        QJsonArray rows;
        // For this module the rows are derived from the acknowledgements; the other modules
        // receive them ready-made in the recovery.
        if (module == "zeduza") {
            rows = recordRows(result);
        } else {
            requireEvidence(recovery.value("rows").isArray());
            if (module == "zeduza-history") {
                requireEvidence(tracking::isJsonSafeInteger(recovery.value("historyEpoch")));
            }
            // All the rows are checked here before the first one is written below.
            rows = recovery.value("rows").toArray();
            for (const QJsonValue& value : rows) {
                const QJsonObject row = value.toObject();
                requireEvidence(value.isObject() && isParsableUuid(row.value("key")));
                // A deleted row needs no more than a valid key, since no content is stored for it.
                if (row.value("deleted") == QJsonValue(true)) {
                    continue;
                }
                if (module == "zeduza-history") {
                    acceptedPulledHistoryEntry(row);
                    requireEvidence(row.value("id") == row.value("key"));
                } else {
                    checkGroupRow(row);
                }
            }
        }
        // The rows' texts (a case's whole payload each) are made on worker threads, written here
        // in order.
        QList<QString> texts(rows.size());
        parallelwork::forEachInParallel(rows.size(), [&](qsizetype i) {
            texts[i] = QString::fromUtf8(engine::compactQtJson(rows.at(i).toObject()));
        });
        // Holds the version last written for each key in this call, because one receipt can carry
        // several rows for the same entity.
        QHash<QString, double> applied;
        for (qsizetype i = 0; i < rows.size(); ++i) {
            const QJsonObject row = rows.at(i).toObject();
            const QString key = row.value("key").toString();
            requireEvidence(!key.isEmpty() && tracking::isJsonSafeInteger(row.value("version"))
                    && row.value("version").toDouble() <= through);
            const double version = row.value("version").toDouble();
            // The first row of a key must be newer than the checkpoint, later ones newer than the
            // one written before. With the checkpoint at 100 and versions 99, 103, 102, 105, the
            // rows at 103 and 105 are written and the other two skipped.
            const double floor = applied.contains(key) ? applied.value(key) : checkpointThrough;
            if (version <= floor) {
                continue;
            }
            applied.insert(key, version);
            // This looks at the flag on the row itself. Rows made by evidenceRowFromEntity carry
            // it inside their entity, so a deleted record is stored as a row with an empty
            // payload, while a deleted group or history row is removed.
            if (row.value("deleted") == QJsonValue(true)) {
                store.execute(QStringLiteral("DELETE FROM metadata WHERE key=?"), {evidenceKey("row." + key)});
            } else {
                writeEvidenceText("row." + key, texts.at(i));
            }
        }
        if (module != "zeduza") {
            // In these modules all stored rows are raised to the new position, including those
            // this receipt did not touch: after a recovery through 105, a row left at 98 also
            // reads 105.
            store.execute(QStringLiteral("UPDATE metadata SET value=json_set(value,'$.version',?) WHERE key>=? AND key<?"),
                    QVariantList{qint64(through)} + keysUnder(evidenceKey("row.")));
        }
    }
    // The position is only ever raised, so an older receipt cannot pull it back.
    if (through > checkpointThrough) {
        checkpoint.insert("through", recovery.value("through"));
    }
    // Keeps the identity of the receipt folded in last, replacing the one noted before.
    checkpoint.insert("receiptAck", QJsonObject{{"sessionId", receipt.value("sessionId")},
                                            {"sequence", receipt.value("sequence")},
                                            {"requestHash", receipt.value("requestHash")}});
    if (module == "zeduza-history") {
        checkpoint.insert("historyEpoch", recovery.value("historyEpoch"));
    }
    writeEvidence("checkpoint", checkpoint);
    // Removes the module's waiting receipts as a whole, not just the one folded in here.
    deleteEvidenceReceipts();
    return true;
}

} // namespace session
