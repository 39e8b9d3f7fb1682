// When the push cycle cannot simply go on: asking the server what became of
// the request in flight ("recover"), renewing the journal afterwards, keeping
// the server's answer about the dataset generation, rebuilding the journal of
// a cleared dataset, and the capacity clean-up.

#include "SyncSessionJournal.h"

#include "store/Store.h"
#include "store/SyncChangeQueue.h"
#include "store/SyncProtocolFailure.h"
#include "store/WorkspaceIds.h"

#include <QJsonDocument>
#include <QSqlQuery>
#include <QUuid>

#include <stdexcept>

namespace session {

namespace {

// Every failed check here throws the same kJournalFailure text. The methods edit a local copy of
// the state, so a throw before write() leaves the edited record unwritten.
void require(bool condition)
{
    if (!condition) {
        throw std::runtime_error(kJournalFailure);
    }
}

QString newRecoveryId()
{
    return newId();
}

} // namespace

// Built from the stored state alone, so recover() can rebuild it and compare. An absent "frozen"
// or "ack" goes out as an explicit null, so the keys are the same in every request.
QJsonObject recoverRequestOf(const QJsonObject& state)
{
    return QJsonObject{{"protocolVersion", 1},
            {"recoveryId", state.value("recoveryId")},
            {"sequence", state.value("sequence")},
            {"request", state.contains("frozen") ? state.value("frozen") : QJsonValue(QJsonValue::Null)},
            {"ack", state.contains("ack") ? state.value("ack") : QJsonValue(QJsonValue::Null)}};
}

bool isCapacityError(const QString& code)
{
    return code == "SYNC_DATASET_TOO_LARGE" || code == "SYNC_NOTE_LIMIT";
}

QJsonObject SyncSessionJournal::recoverRequest() const
{
    const QJsonObject record = state();
    require(!record.isEmpty());
    return recoverRequestOf(record);
}

void SyncSessionJournal::recover(const QJsonObject& request, const QJsonObject& reply,
        const ApplyReceipt& applyReceipt, const Release& release)
{
    changing([&] {
        QJsonObject record = state();
        // The answer counts only for the request the state would still produce now: a changed
        // sequence, recoveryId, frozen request or ack makes the two differ. Once "renew" is set, a
        // second answer is refused too.
        require(!record.isEmpty() && request == recoverRequestOf(record) && record.value("renew") != QJsonValue(true));
        require(isSyncUuid(reply.value("sessionId")) && reply.value("sequence") == record.value("sequence"));
        if (record.contains("session")) {
            require(reply.value("sessionId") == record.value("session").toObject().value("sessionId"));
        }
        const QJsonObject resolution = reply.value("resolution").toObject();
        const QJsonValue status = resolution.value("status");
        // What the journal holds decides which status is acceptable. A frozen request takes
        // "processed" or "notProcessed", even if an ack is there as well; an ack alone takes
        // "acknowledged"; neither takes "settled".
        if (record.contains("frozen")) {
            if (status == QJsonValue("processed")) {
                acceptResult(record, resolution.value("receipt").toObject(), applyReceipt);
            } else if (status == QJsonValue("notProcessed")) {
                require(bool(release));
                release(store.connection(), record.value("frozen").toObject());
                // The callback has just run outside code on the store's connection, so the journal
                // is checked again before the frozen request is dropped.
                requireCurrent();
                record.remove("frozen");
            } else {
                require(false);
            }
        } else if (record.contains("ack")) {
            require(status == QJsonValue("acknowledged"));
        } else {
            require(status == QJsonValue("settled"));
        }
        if (reply.value("backupRestored") == QJsonValue(true)) {
            const QString word = family();
            // This looks at the outbox after the receipt or the release has been dealt with, so it
            // sees what they left. One remaining row is enough to stop, and the throw comes before
            // write(), so "renew" is not recorded.
            QSqlQuery outbox = store.execute(QStringLiteral("SELECT 1 FROM metadata WHERE key>=? AND key<? LIMIT 1"),
                    keysUnder("sync.outbox." + word + '.'));
            if (outbox.next()) {
                throw SyncProtocolFailure(QStringLiteral("SYNC_BACKUP_PENDING_REVIEW"),
                        QStringLiteral("旧备份中的待上传改动无法自动核实，本机资料已保留，请先核对后再同步"));
            }
            if (status == QJsonValue("acknowledged") || resolution.value("acknowledged") == QJsonValue(true)) {
                require(record.contains("ack"));
                record.remove("ack");
            }
        }
        record.remove("recoverFirst");
        // From here beginPull() refuses to start a round until finishRecovery() has removed this
        // mark.
        record.insert("renew", true);
        write(record);
    });
}

void SyncSessionJournal::finishRecovery()
{
    changing([&] {
        QJsonObject record = state();
        // Of an ack, recover() itself removes one only when the reply reports a restored backup.
        // In other cases it has to be gone by another way before this check passes.
        require(record.value("renew") == QJsonValue(true) && !record.contains("ack") && !record.contains("frozen"));
        record.remove("renew");
        record.remove("session");
        // The numbering starts over with the next session. Together with cursor 0 below, this
        // makes the next beginPull() start at 0 and so run a full round.
        record.insert("sequence", 1);
        record.remove("capacityError");
        record.remove("pull");
        record.remove("download");
        record.insert("cursor", 0);
        deleteStagedRows();
        // A new id makes a late answer to the old recover request fail the comparison in
        // recover().
        record.insert("recoveryId", newRecoveryId());
        write(record);
    });
}

void SyncSessionJournal::recordRetirement(const QJsonObject& answer)
{
    changing([&] {
        const QString basis = localGeneration();
        require(answer.value("sourceGeneration") == QJsonValue(basis) && isSyncUuid(answer.value("generation"))
                && isSyncUuid(answer.value("replacementToken")) && answer.value("known").isBool()
                && answer.value("cleared").isBool());
        // An answer with "known" false is accepted only if it names the same generation as its
        // source.
        if (answer.value("generation") != answer.value("sourceGeneration")) {
            require(answer.value("known") == QJsonValue(true));
        }
        QJsonObject stored = answer;
        stored.insert("accountId", accountId);
        stored.insert("serverEpoch", serverEpoch);
        // One row per module, overwritten by each answer. It is stored before "cleared" is looked
        // at, so answers that clear nothing are kept as well.
        store.execute(QStringLiteral("INSERT INTO metadata VALUES(?,?) ON CONFLICT(key) DO UPDATE SET value=excluded.value"),
                {"sync.retirement." + module, QString::fromUtf8(QJsonDocument(stored).toJson(QJsonDocument::Compact))});
        if (answer.value("cleared") != QJsonValue(true)) {
            return;
        }
        require(answer.value("generation") != answer.value("sourceGeneration"));
        QJsonObject record = state();
        const QJsonObject clear = record.value("cloudClear").toObject();
        // The same clearance told again changes nothing. Writing it anew would replace
        // "cloudClear" and lose the "prepared" mark that prepareClearedSession() puts there.
        if (clear.value("sourceGeneration") == answer.value("sourceGeneration")
                && clear.value("generation") == answer.value("generation")
                && clear.value("replacementToken") == answer.value("replacementToken")) {
            return;
        }
        clearEvidence();
        writeEvidence("control.retirement." + answer.value("sourceGeneration").toString(),
                QJsonObject{{"accountId", accountId},
                        {"serverEpoch", serverEpoch},
                        {"scope", "control:retirement:" + module},
                        {"request", QJsonObject{{"generation", answer.value("sourceGeneration")}}},
                        {"response", answer}});
        record.insert("cloudClear", answer);
        write(record);
    });
}

void SyncSessionJournal::prepareClearedSession()
{
    changing([&] {
        const QJsonObject record = state();
        QJsonObject clear = record.value("cloudClear").toObject();
        require(clear.value("cleared") == QJsonValue(true)
                && clear.value("sourceGeneration") == QJsonValue(localGeneration()) && !frozenCreatesUnconfirmed());
        // A repeated call must not reset the journal again, or the sequence, cursor and recoveryId
        // reached since the first call would be lost.
        if (clear.value("prepared") == QJsonValue(true)) {
            return;
        }
        clear.insert("prepared", true);
        deleteStagedRows();
        // The record is built new, not edited: whatever is not listed goes, such as session,
        // frozen, ack, pull, download and renew. Only "cloudClear" is carried over, now marked as
        // prepared.
        write(QJsonObject{{"journalVersion", 1},
                {"accountId", accountId},
                {"installationId", installationId},
                {"module", module},
                {"serverEpoch", serverEpoch},
                {"recoveryId", newRecoveryId()},
                {"sequence", 1},
                {"cursor", 0},
                {"cloudClear", clear}});
    });
}

void SyncSessionJournal::recordCapacityError(const QString& code)
{
    requireCurrent();
    // Other modules and other codes are ignored without an error, though only after
    // requireCurrent() has passed.
    if (module != "zeduza" || !isCapacityError(code)) {
        return;
    }
    changing([&] {
        QJsonObject record = state();
        // The error belongs to the request in flight, so there must be one;
        // beginCapacityRecovery() asks for both together.
        require(record.value("frozen").isObject());
        record.insert("capacityError", code);
        write(record);
    });
}

bool SyncSessionJournal::beginCapacityRecovery()
{
    bool begun = false;
    changing([&] {
        QJsonObject record = state();
        SyncChangeQueue* queue = store.recordChanges();
        if (module != "zeduza" || !record.value("frozen").isObject()
                || !isCapacityError(record.value("capacityError").toString()) || !queue) {
            return;
        }
        // Without stale deletes there is nothing for a clean-up to gain: the record stays
        // unwritten and the caller gets false.
        if (queue->hasStaleDeletes()) {
            record.insert("capacityCleanup", true);
            write(record);
            begun = true;
        }
    });
    return begun;
}

} // namespace session
