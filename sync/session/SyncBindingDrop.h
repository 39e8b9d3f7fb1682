#pragma once

#include <QString>

#include <functional>

class Store;

namespace session {

// Where a workspace is bound to the sync server: the account, this
// installation and the server epoch the next run is to accept.
struct SyncRebindTarget {
    QString accountId;
    QString installationId;
    QString serverEpoch;
    // The server may still be the one that confirmed this workspace's
    // entities: where the workspace was bound to the same epoch, the versions
    // and what the server held at each stay, and only what changed here since
    // is sent. Otherwise (or without it) every entity is sent.
    bool serverKept = false;
    // With serverKept, where the workspace stays bound to the same server: a batch a session sent
    // whose reply never came stays in that session, to be asked about before the module goes on,
    // rather than going back to its queue to be sent again over what the server may hold already.
    bool keepSentBatches = false;
};

// The user's way out when the server's state no longer matches the stored
// sync progress (a backup restored on the server, or a server recovery that
// cannot be proved): forgets every session, every piece of recovery evidence,
// staged pages and the record module's entity versions, binds the workspace
// to the server epoch in target, and queues every local folder, case, note and
// the preferences for upload, unless an outbox entry or a review already holds
// it, or (target.serverKept) the server holds it as it is here. Batches frozen in a session go back to their outboxes
// (unless target.keepSentBatches keeps them for the recovery). Local rows,
// outbox entries, reviews and the ownership of the outboxes are kept, so the
// next run uploads the local data and the server's differences come back as
// ordinary reviews. One transaction: a failure or a kill leaves the old state.
// reached, when given, is called with each step's name inside the transaction
// (the kill tests stop the process there).
void dropSyncBinding(Store& store, const SyncRebindTarget& target,
        const std::function<void(const QString& step)>& reached = {});

// The rebuild after damaged sync rows when the server was restored from a backup of the epoch the
// workspace is bound to (bound names it): what the library holds beyond what that epoch confirmed
// is queued on its versions, as a rebuild against the same server queues it, and every session and
// piece of evidence stays, so that the server recovery still proves what this device had confirmed
// and rests those changes on the restored server's versions. Dropping them first would leave
// nothing to tell the user's changes from the server's, and the whole library would go up as this
// device's. One transaction.
void queueRebuildBeforeRecovery(Store& store, const SyncRebindTarget& bound);

// The rebuild after damaged sync rows at the start of a run against current (the server's epoch
// now): where the server was restored from a backup of the epoch the workspace is bound to for
// this account and installation (sourceEpoch), before the recovery on that epoch's versions;
// otherwise the binding dropped, as the user's re-sync drops it, keeping every local row.
void rebuildDamagedBinding(Store& store, const SyncRebindTarget& current, bool restored, const QString& sourceEpoch);

} // namespace session
