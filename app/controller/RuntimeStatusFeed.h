#pragma once

#include "account/SyncStatusFeed.h"

namespace synccontrol {
class SyncRuntime;
}

// The account corner's view of the sync controller: a child of the runtime,
// so it goes when the runtime goes and the corner's guarded pointer clears.
class RuntimeStatusFeed : public SyncStatusFeed {
    Q_OBJECT

public:
    explicit RuntimeStatusFeed(synccontrol::SyncRuntime* runtime);

    QString statusText() const override;
    QString lastSyncText() const override;
    QString mode() const override;
    QString failureMessage() const override;
    bool runInFlight() const override;
    QStringList reviewIds() const override;

private:
    synccontrol::SyncRuntime* runtime;
};
