// The way out of the refusals that repeat on every run: the workspace is bound
// anew to the server's present epoch, keeping every local row and change.
#include "sync/control/SyncRuntime.h"

#include "store/Store.h"
#include "sync/session/SyncBindingDrop.h"
#include "sync/session/SyncSessionJournal.h"

#include <QPointer>

#include <stdexcept>

namespace synccontrol {

bool SyncRuntime::needsResync() const
{
    return !syncMode.isEmpty() && !busy() && bindingStuck;
}

void SyncRuntime::resyncFromLocal(Done done)
{
    if (!signedIn()) {
        throw std::runtime_error("请先登录");
    }
    if (syncMode.isEmpty()) {
        throw std::runtime_error("请先启用云同步");
    }
    if (busy()) {
        throw std::runtime_error("同步正在进行，请稍后重试");
    }
    resyncing = true;
    statusText = QStringLiteral("正在同步");
    emit changed();
    const quint64 asked = sessionCounter;
    service.request("GET", QStringLiteral("sync/session/recovery?heads=1"), {}, this,
            [this, asked, done = std::move(done)](const AccountReply& reply) mutable {
                resyncing = false;
                if (asked != sessionCounter || !sameSession()) {
                    if (done) {
                        done(session::failureReply(QStringLiteral("SYNC_SUPERSEDED"), QStringLiteral("账号已切换")));
                    }
                    return;
                }
                AccountReply failure = reply;
                if (reply.code.isEmpty()) {
                    const QJsonObject& body = reply.body;
                    const QJsonValue epoch = body.value(QStringLiteral("serverEpoch"));
                    if (body.value(QStringLiteral("protocolVersion")) != QJsonValue(1) || !session::isSyncUuid(epoch)) {
                        failure = session::failureReply(QStringLiteral("SYNC_RESPONSE_INVALID"),
                                QStringLiteral("同步状态无法确认"));
                    } else if (body.value(QStringLiteral("status")) != QJsonValue(QStringLiteral("active"))) {
                        failure = session::failureReply(QStringLiteral("SYNC_MAINTENANCE"),
                                QStringLiteral("云同步维护中，本机资料已保留，请稍后重试。"));
                    } else {
                        try {
                            // A sync row that no longer reads would stop the drop as it stopped the runs.
                            store.setAsideDamagedSyncRows(true);
                            // Bound anew to the same server, the versions known here stay the
                            // baseline every change is told by, as after a rebuild.
                            session::dropSyncBinding(store, {account, service.installationId(), epoch.toString(), true});
                            lastFailureCode.clear();
                            keepResyncNeeded(false);
                            syncNow(std::move(done));
                            return;
                        } catch (const std::exception& error) {
                            failure = session::failureReply(QStringLiteral("SYNC_LOCAL_STATE_UNAVAILABLE"),
                                    QString::fromUtf8(error.what()));
                        }
                    }
                }
                settled(failure);
                if (done) {
                    done(failure);
                }
            });
}

} // namespace synccontrol
