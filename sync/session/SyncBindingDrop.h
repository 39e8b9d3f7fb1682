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
};

// The user's way out when the server's state no longer matches the stored
// sync progress (a backup restored on the server, or a server recovery that
// cannot be proved): forgets every session, every piece of recovery evidence,
// staged pages and the record module's entity versions, binds the workspace
// to the server epoch in target, and queues every local folder, case, note and
// the preferences for upload, unless an outbox entry or a review already holds
// it, or (target.serverKept) the server holds it as it is here. Batches frozen in a session go back to their outboxes. Local rows,
// outbox entries, reviews and the ownership of the outboxes are kept, so the
// next run uploads the local data and the server's differences come back as
// ordinary reviews. One transaction: a failure or a kill leaves the old state.
// reached, when given, is called with each step's name inside the transaction
// (the kill tests stop the process there).
void dropSyncBinding(Store& store, const SyncRebindTarget& target,
        const std::function<void(const QString& step)>& reached = {});

} // namespace session
