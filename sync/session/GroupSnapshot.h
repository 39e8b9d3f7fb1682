#pragma once

#include <QSet>
#include <QString>

class Store;
class SyncChangeQueue;

namespace session {

// Copies the case groups into sync_recovery_groups / sync_recovery_members
// and, unless the server dataset was cleared, replays onto the copy the
// queued group requests that carry the user's review choices and every group
// edit queued after the first of them. Returns the cases whose grouping that
// replay touched, with the fellow members of every touched group.
QSet<QString> snapshotRecoveryGroups(Store& store, SyncChangeQueue& queue, bool cleared);

} // namespace session
