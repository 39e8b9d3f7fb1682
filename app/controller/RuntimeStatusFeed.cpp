/*
 * Answers the account corner by asking the runtime anew on each call. Nothing is cached here, so
 * the two forwarded signals carry news of a change while the values are read separately.
 */
#include "app/controller/RuntimeStatusFeed.h"

#include "sync/control/SyncRuntime.h"
#include "sync/control/SyncStatusText.h"

#include <QJsonArray>
#include <QJsonObject>

RuntimeStatusFeed::RuntimeStatusFeed(synccontrol::SyncRuntime* runtime)
    : SyncStatusFeed(runtime), runtime(runtime)
{
    connect(runtime, &synccontrol::SyncRuntime::changed, this, &SyncStatusFeed::changed);
    connect(runtime, &synccontrol::SyncRuntime::completed, this, &SyncStatusFeed::completed);
}

QString RuntimeStatusFeed::statusText() const
{
    return synccontrol::syncStatusText(*runtime);
}

QString RuntimeStatusFeed::lastSyncText() const
{
    return synccontrol::lastSyncText(*runtime);
}

QString RuntimeStatusFeed::mode() const
{
    return runtime->mode();
}

QString RuntimeStatusFeed::failureMessage() const
{
    return runtime->detail();
}

bool RuntimeStatusFeed::runInFlight() const
{
    return runtime->busy();
}

QStringList RuntimeStatusFeed::reviewIds() const
{
    // Keeps the order of the runtime's reviews. A review without a string id still adds an empty
    // entry, so the list stays as long as the reviews.
    QStringList ids;
    for (const QJsonValue& review : runtime->reviews()) {
        ids.append(review.toObject().value(QStringLiteral("id")).toString());
    }
    return ids;
}
