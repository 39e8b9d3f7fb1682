#include "store/Store.h"

#include "store/AsideStatement.h"

#include "store/StoredJson.h"
#include "store/WorkspaceErrors.h"
#include "store/TextRules.h"
#include "store/TitleSortKey.h"
#include "store/VerificationStatus.h"
#include "store/WorkspaceIds.h"
#include "store/SyncChangeQueue.h"
#include "store/SyncGroups.h"
#include "store/SyncHistory.h"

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

QSqlQuery& Store::executePrepared(const QString& sql, const QList<QVariant>& values)
{
    std::shared_ptr<QSqlQuery>& kept = preparedStatements[sql];
    if (!kept) {
        auto query = std::make_shared<QSqlQuery>(database);
        query->setForwardOnly(true);
        if (!query->prepare(sql)) {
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

void Store::captureTrackers()
{
    if (changeQueue) {
        changeQueue->capture();
    }
    if (groupTracker) {
        groupTracker->capture();
    }
}

void Store::transact(const std::function<void()>& work, bool textEdit,
                     const std::function<void()>& whileCommitting)
{
    if (!flushEdits()) {
        throw std::runtime_error(utf8(lastErrorText));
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
        throw;
    }
    if (syncQueued) {
        syncQueued = false;
        emit syncQueueChanged(textEdit);
    }
}

void Store::setRecordField(const QString& recordId, const QString& field, const QString& value)
{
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
    if (record.value(field).toString() == value) {
        return;
    }
    QJsonObject& edit = pendingEdits[recordId];
    edit.insert(field, value);
    edit.insert(kUpdatedAt, utcNowText());
    if (field == kQuestion) {
        const QString title = singleLineText(value);
        if (!title.isEmpty()) {
            edit.insert(kTitle, title);
        }
    }
    editsPending = true;
    if (field == kFolder && !flushEdits()) {
        throw std::runtime_error(utf8(lastErrorText));
    }
    notifyChanged(recordId);
}

void Store::discardEdits(const QString& recordId)
{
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
        saveDelayTimer.start();
        if (!saveLimitTimer.isActive()) {
            saveLimitTimer.start();
        }
    }
    emit changed(recordId);
    emit saveStateChanged(!editsPending,
            editsPending ? QStringLiteral("正在保存\u2026") : QStringLiteral("已保存"));
}

void Store::writeStagedEdits()
{
    for (auto it = pendingEdits.cbegin(); it != pendingEdits.cend(); ++it) {
        QJsonObject record = storedRecord(it.key());
        if (record.isEmpty()) {
            throw std::runtime_error("卦例已不存在，修改尚未保存");
        }
        const QString folder = record.take(kFolder).toString();
        record.remove(QStringLiteral("id"));
        if (it.value().contains(kQuestion)) {
            record.insert(kQuestion, validateQuestion(record.value(kQuestion).toString()));
        }
        if (it.value().contains(kJudgment)) {
            record.insert(kJudgment, validateJudgment(record.value(kJudgment).toString()));
        }
        const QString titleKey = titleSortKey(record.value(kTitle).toString());
        execute(QStringLiteral("UPDATE records SET folder=?,payload=?,title_key=? WHERE id=?"),
                {folder, storedJsonText(record), titleKey, it.key()});
    }
}

bool Store::flushEdits()
{
    saveDelayTimer.stop();
    saveLimitTimer.stop();
    if (!editsPending) {
        return true;
    }
    syncQueued = false;
    try {
        if (!database.transaction()) {
            throw store::DriverError(database.lastError());
        }
        requireTrackersCaptured();
        writeStagedEdits();
        captureTrackers();
        if (!database.commit()) {
            throw store::DriverError(database.lastError());
        }
    } catch (const std::exception& error) {
        database.rollback();
        syncQueued = false;
        lastErrorText = QString::fromUtf8(error.what());
        lastErrorStorage = dynamic_cast<const store::DriverError*>(&error) != nullptr;
        emit saveStateChanged(false, QStringLiteral("保存失败，修改仍保留在当前窗口：") + lastErrorText);
        return false;
    }
    const QStringList written = pendingEdits.keys();
    const bool textEdit = onlyTextEdits(pendingEdits);
    pendingEdits.clear();
    editsPending = false;
    lastErrorText.clear();
    lastErrorStorage = false;
    if (syncQueued) {
        syncQueued = false;
        emit syncQueueChanged(textEdit);
    }
    emit saveStateChanged(true, QStringLiteral("已保存"));
    for (const QString& recordId : written) {
        emit changed(recordId);
    }
    return true;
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
