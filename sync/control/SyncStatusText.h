#pragma once

#include "sync/session/SyncTransport.h"

#include <QDateTime>
#include <QString>

namespace synccontrol {

class SyncRuntime;

// The status word of a failed run, by its code or HTTP status.
QString syncFailureMessage(const session::AccountReply& result);

// The status as shown: "已同步" for a finished run, else the status itself.
QString displayedSyncStatus(const QString& status);
QString syncStatusText(const SyncRuntime& runtime);

// "上次同步：yyyy-MM-dd HH:mm" in local time, or "尚未同步".
QString lastSyncLine(const QDateTime& lastSuccess);
QString lastSyncText(const SyncRuntime& runtime);

// True for exactly the texts a failed run leaves as status, apart from the
// review request, which has its own treatment.
bool isTransientSyncFailure(const QString& text);

// Which colour a displayed status takes: success, failure or neutral. The
// widgets map the kind to the colour of the theme in force.
enum class SyncStatusKind { Synced, Failure, Neutral };
SyncStatusKind syncStatusKind(const QString& displayedStatus);

} // namespace synccontrol
