/*
 * Keeps record edits in memory until a timer or a caller flushes them, and runs larger changes as
 * transactions on the same connection. setRecordField fills pendingEdits and notifyChanged starts
 * the save timers; flushEdits then lays the edits over the stored rows. transact flushes first, so
 * its work reads rows that already hold those edits. Both paths check the sync trackers before
 * writing, capture them before the commit, and emit syncQueueChanged only after it. The track
 * functions build a tracker inside a transaction and keep it only once that has committed.
 */
#include "store/Store.h"

#include "store/AsideStatement.h"
#include "store/BoundedRead.h"
#include "store/StagedEdit.h"

#include "store/StoredJson.h"
#include "store/WorkspaceErrors.h"
#include "store/TextRules.h"
#include "store/TitleSortKey.h"
#include "store/VerificationStatus.h"
#include "store/WorkspaceIds.h"
#include "store/SyncChangeQueue.h"
#include "store/SyncGroups.h"
#include "store/SyncHistory.h"
#include "store/SyncMetadata.h"

#include <QScopedValueRollback>
#include <QSqlError>

#include <stdexcept>

namespace {

const QString kQuestion = QStringLiteral("question");
const QString kJudgment = QStringLiteral("judgment");
const QString kFolder = QStringLiteral("folder");
const QString kStatus = QStringLiteral("verificationStatus");
const QString kTitle = QStringLiteral("title");
const QString kUpdatedAt = QStringLiteral("updatedAt");

std::string utf8(const QString& text)
{
    return text.toUtf8().toStdString();
}

// A flush of nothing but typed text tells sync that only text changed.
bool onlyTextEdits(const QMap<QString, QJsonObject>& edits)
{
    static const QStringList textKeys = {kJudgment, kQuestion, kTitle, kUpdatedAt};
    // One key outside the list decides for the whole batch: {question, title, updatedAt} counts as
    // text, {folder, updatedAt} does not.
    for (const QJsonObject& edit : edits) {
        for (const QString& key : edit.keys()) {
            if (!textKeys.contains(key)) {
                return false;
            }
        }
    }
    return true;
}

} // namespace

QSqlQuery Store::execute(const QString& sql, const QList<QVariant>& values)
{
    // Tested before each statement, so a stopped opening ends between two statements. Relaxed
    // order is enough because no other data is read on the strength of the flag.
    if (openingStopped.load(std::memory_order_relaxed)) {
        throw store::OpeningStopped();
    }
    QSqlQuery query(database);
    query.setForwardOnly(true);
    if (!query.prepare(sql)) {
        throw store::DriverError(query.lastError());
    }
    for (const QVariant& value : values) {
        query.addBindValue(value);
    }
    if (!query.exec()) {
        throw store::DriverError(query.lastError());
    }
    return query;
}

// Keeps one prepared query per SQL text and returns a reference to it. Running the same text again
// reuses that query, so a caller must be done with its rows first. Values are bound by position,
// one for each placeholder.
QSqlQuery& Store::executePrepared(const QString& sql, const QList<QVariant>& values)
{
    std::shared_ptr<QSqlQuery>& kept = preparedStatements[sql];
    if (!kept) {
        auto query = std::make_shared<QSqlQuery>(database);
        query->setForwardOnly(true);
        if (!query->prepare(sql)) {
            // The lookup above has already inserted an empty entry. Removing it ends the life of
            // what kept refers to, so kept must not be touched after this.
            preparedStatements.remove(sql);
            throw store::DriverError(query->lastError());
        }
        kept = query;
    }
    QSqlQuery& query = *kept;
    for (qsizetype i = 0; i < values.size(); ++i) {
        query.bindValue(int(i), values.at(i));
    }
    if (!query.exec()) {
        throw store::DriverError(query.lastError());
    }
    return query;
}

void Store::markSyncQueueChanged()
{
    // Only a flag: transact and flushEdits turn it into a single signal after their commit and
    // clear it on rollback, so listeners never hear of changes that were undone.
    syncQueued = true;
}

void Store::requireTrackersCaptured()
{
    if (changeQueue) {
        changeQueue->requireCaptured();
    }
    if (groupTracker) {
        groupTracker->requireCaptured();
    }
}

// Must run after the writes and before the commit, so that whatever the trackers store in the
// database stands or falls with the rows it describes.
void Store::captureTrackers()
{
    if (changeQueue) {
        changeQueue->capture();
    }
    if (groupTracker) {
        groupTracker->capture();
    }
}

// Runs work between BEGIN and COMMIT and rolls back on any exception. work can run a second time
// after a rollback, so it must rebuild its results from scratch and not add to those of the first
// run. It must not call transact itself, since SQLite does not nest BEGIN.
void Store::transact(const std::function<void()>& work, bool textEdit,
                     const std::function<void()>& whileCommitting)
{
    if (!flushEdits()) {
        // flushEdits returns false both while another save is under way and after a failed save;
        // only the second has set lastErrorText for this call.
        throw std::runtime_error(flushing ? "正在保存修改，请稍后重试" : utf8(lastErrorText));
    }
    if (!database.transaction()) {
        throw store::DriverError(database.lastError());
    }
    try {
        syncQueued = false;
        requireTrackersCaptured();
        work();
        captureTrackers();
        if (whileCommitting) {
            store::executeAside(database, QByteArrayLiteral("COMMIT"), {}, whileCommitting);
        } else if (!database.commit()) {
            throw store::DriverError(database.lastError());
        }
    } catch (...) {
        database.rollback();
        syncQueued = false;
        // A long transaction (its commit beside the window: an import) is not run twice; with the
        // damaged row set aside, trying it again goes through.
        if (!tracking::setAsideDamagedRowsMet(*this, std::current_exception()) || whileCommitting) {
            throw;
        }
        // The retry starts from the top, flush included. whileCommitting is empty whenever this
        // line is reached, so leaving it out loses nothing.
        transact(work, textEdit);
        return;
    }
    if (syncQueued) {
        // Cleared before the signal, because a slot may start another transaction that uses the
        // same flag.
        syncQueued = false;
        emit syncQueueChanged(textEdit);
    }
}

void Store::setRecordField(const QString& recordId, const QString& field, const QString& value)
{
    // Only these four fields may change after a record is saved; the title and update time follow
    // from them below.
    if (field != kQuestion && field != kJudgment && field != kFolder && field != kStatus) {
        throw std::invalid_argument("禁止修改已保存排盘快照");
    }
    if (field == kStatus) {
        requireVerificationStatus(value);
    }
    if (field == kFolder) {
        bool known = false;
        for (const QJsonValue& folder : folders()) {
            known = known || folder.toObject().value(QStringLiteral("id")).toString() == value;
        }
        if (!known) {
            throw std::invalid_argument("分类不存在");
        }
    }
    // Read as a window shows it: a text stored beyond the rules differs from any text the window
    // gives, which is never longer than what it shows.
    const QJsonObject record = recordWithEdits(recordId, true);
    if (record.isEmpty()) {
        throw std::invalid_argument("卦例已不存在");
    }
    // The comparison includes edits not yet saved, so setting the same value twice neither moves
    // updatedAt nor restarts the timers.
    if (record.value(field).toString() == value) {
        return;
    }
    QJsonObject& edit = pendingEdits[recordId];
    edit.insert(field, value);
    edit.insert(kUpdatedAt, utcNowText());
    if (field == kQuestion) {
        const QString title = singleLineText(value);
        // The title follows the question, but a question that leaves no single-line text keeps the
        // title it had.
        if (!title.isEmpty()) {
            edit.insert(kTitle, title);
        }
    }
    // Set by hand because notifyChanged has not run yet, and flushEdits returns at once when this
    // is false. A folder change is saved right away instead of waiting for the timer.
    editsPending = true;
    if (field == kFolder && !flushEdits()) {
        throw std::runtime_error(utf8(lastErrorText));
    }
    notifyChanged(recordId);
}

void Store::discardEdits(const QString& recordId)
{
    // An empty id means all pending edits. keys() returns a copy, so removing entries in the loop
    // is fine.
    const QStringList dropped = recordId.isEmpty() ? pendingEdits.keys() : QStringList{recordId};
    for (const QString& id : dropped) {
        if (pendingEdits.remove(id) > 0) {
            notifyChanged(id);
        }
    }
    if (pendingEdits.isEmpty()) {
        saveDelayTimer.stop();
        saveLimitTimer.stop();
        lastErrorText.clear();
        lastErrorStorage = false;
    }
}

void Store::notifyChanged(const QString& recordId)
{
    editsPending = !pendingEdits.isEmpty();
    if (editsPending) {
        // Each edit restarts the delay, so steady typing keeps putting the save off. The limit
        // timer is started only when idle, which caps that wait from the first unsaved edit.
        saveDelayTimer.start();
        if (!saveLimitTimer.isActive()) {
            saveLimitTimer.start();
        }
    }
    emit changed(recordId);
    emit saveStateChanged(!editsPending,
            editsPending ? QStringLiteral("正在保存\u2026") : QStringLiteral("已保存"));
}

void Store::writeStagedEdits(const QMap<QString, QJsonObject>& staged, const std::function<void()>& waiting)
{
    for (auto it = staged.cbegin(); it != staged.cend(); ++it) {
        // A row of megabytes is read, laid over and written beside the waiting thread.
        if (waiting) {
            store::runWithEngineOffThread(
                    database, [&](sqlite3* db) { writeStagedEdit(db, it.key(), it.value()); }, waiting);
            continue;
        }
        QSqlQuery row = execute(QStringLiteral("SELECT folder,payload FROM records WHERE id=?"), {it.key()});
        if (!row.next()) {
            throw std::runtime_error("卦例已不存在，修改尚未保存");
        }
        const StagedWrite write = stagedWrite(row.value(0).toString(), row.value(1).toString().toUtf8(), it.value());
        // Ends the read before the same row is updated.
        row.finish();
        execute(QStringLiteral("UPDATE records SET folder=?,payload=?,title_key=? WHERE id=?"),
                {write.folder, write.payload, write.titleKey, it.key()});
    }
}

// Writes the pending edits in one transaction and returns true when nothing was left to write or
// the commit succeeded. On failure the edits stay in pendingEdits and the reason is kept in
// lastErrorText.
bool Store::flushEdits()
{
    // A save that waits beside the window runs events meanwhile: its own timers (or a call made
    // from the wait) come back here, and go on once it is done.
    if (flushing) {
        if (editsPending) {
            saveDelayTimer.start();
        }
        return false;
    }
    saveDelayTimer.stop();
    saveLimitTimer.stop();
    if (!editsPending) {
        return true;
    }
    syncQueued = false;
    // What is written is the edits as they stand now; one made while a long save waits is
    // written by the next save.
    const QMap<QString, QJsonObject> staged = pendingEdits;
    try {
        // Lives inside the try block, so flushing is already false again when the handler runs;
        // otherwise the retry there would be turned away as a save in progress.
        const QScopedValueRollback<bool> busy(flushing, true);
        const std::unique_ptr<LongWriteWait> wait = longWriteWaitFor(staged.keys());
        const std::function<void()> waiting = waitingOf(wait);
        if (!database.transaction()) {
            throw store::DriverError(database.lastError());
        }
        requireTrackersCaptured();
        writeStagedEdits(staged, waiting);
        captureTrackers();
        if (waiting) {
            store::executeAside(database, QByteArrayLiteral("COMMIT"), {}, waiting);
        } else if (!database.commit()) {
            throw store::DriverError(database.lastError());
        }
    } catch (const std::exception& error) {
        database.rollback();
        syncQueued = false;
        if (tracking::setAsideDamagedRowsMet(*this, std::current_exception())) {
            return flushEdits();
        }
        lastErrorText = QString::fromUtf8(error.what());
        lastErrorStorage = dynamic_cast<const store::DriverError*>(&error) != nullptr;
        emit saveStateChanged(false, QStringLiteral("保存失败，修改仍保留在当前窗口：") + lastErrorText);
        return false;
    }
    const bool textEdit = onlyTextEdits(staged);
    for (auto it = staged.cbegin(); it != staged.cend(); ++it) {
        // An entry goes only if it is still what was written. If the question was staged as "A"
        // and became "B" during the wait, the entry stays and is saved again.
        if (pendingEdits.value(it.key()) == it.value()) {
            pendingEdits.remove(it.key());
        }
    }
    editsPending = !pendingEdits.isEmpty();
    lastErrorText.clear();
    lastErrorStorage = false;
    if (syncQueued) {
        syncQueued = false;
        emit syncQueueChanged(textEdit);
    }
    if (editsPending) {
        saveDelayTimer.start();
    }
    emit saveStateChanged(!editsPending, editsPending ? QStringLiteral("正在保存\u2026") : QStringLiteral("已保存"));
    for (const QString& recordId : staged.keys()) {
        emit changed(recordId);
    }
    return true;
}

bool Store::longRowsAmong(const QStringList& recordIds)
{
    for (const QString& id : recordIds) {
        QSqlQuery row = execute(QStringLiteral("SELECT %1 FROM records WHERE id=?")
                                        .arg(store::boundedReadCondition(QStringLiteral("payload"))),
                {id});
        if (row.next() && row.value(0).toBool()) {
            return true;
        }
    }
    return false;
}

std::unique_ptr<LongWriteWait> Store::longWriteWaitFor(const QStringList& recordIds)
{
    // Without a factory the rows are not even queried. A null result means the save runs entirely
    // on the calling thread.
    return longWriteWaits && longRowsAmong(recordIds) ? longWriteWaits() : nullptr;
}

std::function<void()> Store::waitingOf(const std::unique_ptr<LongWriteWait>& wait)
{
    if (!wait) {
        return {};
    }
    // Holds a reference to the caller's pointer, so that pointer must outlive the returned
    // function, as it does in flushEdits.
    return [&wait] { wait->wait(); };
}

void Store::setLongWriteWaits(LongWriteWaits waits)
{
    longWriteWaits = std::move(waits);
}

void Store::setSyncMark(bool reviewMark)
{
    syncClock.signedOutReview = [reviewMark] { return reviewMark; };
}

SyncChangeQueue& Store::trackSyncChanges(const QString& accountId, const QString& generation, bool reviewMark)
{
    if (!flushEdits()) {
        throw std::runtime_error("修改尚未保存，暂不能启用同步记录");
    }
    if (changeQueue) {
        if (changeQueue->accountId() != accountId || changeQueue->ownedGeneration() != generation) {
            throw std::runtime_error("同步资料归属不一致，原资料已保留");
        }
    } else {
        // Looked up before the transaction: a database that already has this key keeps its sync
        // state, and initialize is skipped.
        const bool bound = execute(QStringLiteral("SELECT 1 FROM metadata WHERE key='sync.local.zeduza'")).next();
        syncClock.stampingEnabled = true;
        try {
            setSyncMark(reviewMark);
            std::unique_ptr<SyncChangeQueue> queue;
            transact([&] {
                queue = std::make_unique<SyncChangeQueue>(*this, accountId, generation);
                if (!bound) {
                    queue->initialize();
                }
            }, false);
            // Assigned only after the commit, so a failed start leaves no queue behind and
            // captureTrackers does not see this one during its own creation.
            changeQueue = std::move(queue);
        } catch (...) {
            syncClock.stampingEnabled = false;
            throw;
        }
    }
    try {
        setSyncMark(reviewMark);
    } catch (...) {
        syncClock.stampingEnabled = false;
        throw;
    }
    return *changeQueue;
}

SyncHistory& Store::trackHistoryChanges(const QString& accountId)
{
    // Asking again for the same account returns the existing tracker; another account is refused,
    // not switched to.
    if (historyTracker) {
        if (historyTracker->accountId() != accountId) {
            throw std::runtime_error("排盘历史数据暂时无法读取，本机历史已保留");
        }
        return *historyTracker;
    }
    std::unique_ptr<SyncHistory> tracker;
    transact([&] { tracker = std::make_unique<SyncHistory>(*this, accountId); }, false);
    historyTracker = std::move(tracker);
    return *historyTracker;
}

SyncGroups& Store::trackGroupChanges(const QString& accountId, const QString& generation)
{
    if (groupTracker) {
        if (groupTracker->accountId() != accountId || groupTracker->ownedGeneration() != generation) {
            throw std::runtime_error("卦例组同步资料无法确认，本机分组已保留");
        }
        return *groupTracker;
    }
    std::unique_ptr<SyncGroups> tracker;
    transact([&] { tracker = std::make_unique<SyncGroups>(*this, accountId, generation); }, false);
    groupTracker = std::move(tracker);
    return *groupTracker;
}
