/*
 * Turns the outcome of a sync run into the words shown to the user, and sorts those words into
 * kinds for colouring. The texts themselves are the link between the steps: what
 * syncFailureMessage returns is later matched literally by isTransientSyncFailure and
 * syncStatusKind, so a wording changed in one place must change in the others too.
 */
#include "sync/control/SyncStatusText.h"

#include "sync/control/SyncRuntime.h"

#include <QStringList>

namespace synccontrol {

QString syncFailureMessage(const session::AccountReply& result)
{
    if (result.code == QLatin1String("SYNC_REVIEW_REQUIRED")) {
        return QStringLiteral("同步需要处理");
    }
    if (result.code == QLatin1String("SYNC_CHANGE_TOO_LARGE")) {
        return QStringLiteral("部分资料过大未同步");
    }
    if (result.code == QLatin1String("SYNC_ENTITY_SET_ASIDE")) {
        return QStringLiteral("部分云端资料未能存入本机");
    }
    if (result.code == QLatin1String("SYNC_MAINTENANCE")) {
        return QStringLiteral("云同步维护中");
    }
    // The specific codes are tested before this range: a 503 with SYNC_MAINTENANCE reads as
    // maintenance, a 503 with an unlisted code as service unavailable.
    if (result.status >= 500 || result.code == QLatin1String("SYNC_STORAGE_ERROR")) {
        return QStringLiteral("同步服务暂不可用");
    }
    if (result.status == 429) {
        return QStringLiteral("同步请求过于频繁");
    }
    if (result.code == QLatin1String("NETWORK_TIMEOUT") || result.status == 408) {
        return QStringLiteral("同步连接超时");
    }
    if (result.code == QLatin1String("NETWORK_UNAVAILABLE")) {
        return QStringLiteral("网络连接异常");
    }
    return QStringLiteral("同步未完成");
}

QString displayedSyncStatus(const QString& status)
{
    return status == QStringLiteral("同步完成") ? QStringLiteral("已同步") : status;
}

QString syncStatusText(const SyncRuntime& runtime)
{
    return displayedSyncStatus(runtime.status());
}

QString lastSyncLine(const QDateTime& lastSuccess)
{
    if (!lastSuccess.isValid()) {
        return QStringLiteral("尚未同步");
    }
    return QStringLiteral("上次同步：%1").arg(lastSuccess.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")));
}

QString lastSyncText(const SyncRuntime& runtime)
{
    return lastSyncLine(runtime.lastSuccess());
}

bool isTransientSyncFailure(const QString& text)
{
    // Matching is by whole text, so a status with anything added to it is not found. The last
    // entry is not one of syncFailureMessage's results.
    static const QStringList failures{QStringLiteral("网络连接异常"), QStringLiteral("同步连接超时"),
            QStringLiteral("同步服务暂不可用"), QStringLiteral("云同步维护中"), QStringLiteral("同步请求过于频繁"),
            QStringLiteral("同步未完成"), QStringLiteral("同步状态未能保存")};
    return failures.contains(text);
}

SyncStatusKind syncStatusKind(const QString& displayedStatus)
{
    // Expects the text after displayedSyncStatus; a raw "同步完成" would fall through to Neutral.
    if (displayedStatus == QStringLiteral("已同步")) {
        return SyncStatusKind::Synced;
    }
    if (isTransientSyncFailure(displayedStatus) || displayedStatus == QStringLiteral("同步需要处理")) {
        return SyncStatusKind::Failure;
    }
    // Partial results such as "部分资料过大未同步" end here as well.
    return SyncStatusKind::Neutral;
}

} // namespace synccontrol
