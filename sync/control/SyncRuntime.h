#pragma once

#include "sync/control/SyncRunner.h"
#include "sync/control/SyncScheduler.h"
#include "sync/session/SyncTransport.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class Store;

namespace synccontrol {

// The sync controller of one signed-in profile: keeps the sync mode, the
// time of the last success and whether only a re-sync from the local data can
// go on in the workspace ("sync.runtime"), owns the runner
// and, while sync is on, the scheduler, turns results into the status text
// and the outcome signals, and hands the review dialog the open differences
// and records the user's choices.
class SyncRuntime : public QObject {
    Q_OBJECT

public:
    using Done = std::function<void(const AccountReply&)>;
    using Probe = SyncScheduler::Probe;
    // Starts one run: (done, started). Empty: the runner does it.
    using RunFunction = std::function<void(Done, std::function<void()>)>;

    // Throws std::runtime_error with the user's text when the stored sync
    // settings cannot be read or belong to another account. An empty probe
    // looks the service host up (3 s at most). The scheduler's delays pass on
    // clock (empty: the system's steady clock).
    SyncRuntime(Store& store, session::SyncTransport& service, QObject* parent = nullptr, Probe probe = {},
            RunFunction run = {}, std::shared_ptr<SchedulerClock> clock = {});
    ~SyncRuntime() override;

    SyncRuntime(const SyncRuntime&) = delete;
    SyncRuntime& operator=(const SyncRuntime&) = delete;

    void setActive(bool active);
    // "", "manual" or "automatic"; throws std::runtime_error on refusal.
    void setMode(const QString& mode);
    void syncNow(Done done);
    void remoteChanged();
    void setNotificationsHealthy(bool healthy);

    // Every review record, group reviews first (metadata key order).
    QJsonArray reviews();
    // Review id → true to keep the local version. Throws on refusal.
    void resolve(const QMap<QString, bool>& choices);

    // Whether a run since the last success (in this process or before a
    // restart) ended in a refusal that no later run can clear on its own (a backup restored on the server, a server
    // restore that cannot be proved): the data-sync dialog then offers
    // resyncFromLocal.
    bool needsResync() const;
    // Rebinds the workspace to the server's present epoch with the local data
    // kept and queued for upload, then runs (SyncRuntimeResync.cpp). Throws
    // std::runtime_error with the user's text when it cannot start.
    void resyncFromLocal(Done done);

    const QString& mode() const { return syncMode; }
    const QString& status() const { return statusText; }
    const QString& detail() const { return detailText; }
    // The code of the last failed run; empty after a success.
    const QString& failureCode() const { return lastFailureCode; }
    const QDateTime& lastSuccess() const { return lastSuccessTime; }
    const QString& accountId() const { return account; }
    bool busy() const { return resyncing || (scheduler && scheduler->isRunning()); }
    // The session it was made for has ended (signed out, replaced, or a
    // deletion recorded): it answers nothing any more.
    bool sessionEnded() const { return !sameSession(); }

signals:
    void changed();
    void completed(bool announceResult);
    void attentionRequired();
    void failed();

private:
    void queueChanged(bool textEdit);
    void sessionChanged();
    void createScheduler();
    void settled(const AccountReply& result);
    void markSyncing();
    // Sets the stuck state and keeps it in the sync settings, so that a
    // restart offers the way out again until a run succeeds.
    void keepResyncNeeded(bool needed);
    void launch(Done done);
    QJsonObject loadSettings();
    void saveSettings(const QJsonObject& settings);
    bool sameSession() const;
    bool signedIn() const;
    void defaultProbe(const SyncScheduler::Answer& answer);

    Store& store;
    session::SyncTransport& service;
    QString account;
    QString syncMode;
    QString statusText;
    QString detailText;
    QString lastFailureCode;
    bool resyncing = false;
    bool bindingStuck = false;
    QByteArray reviewSignature;
    quint64 sessionCounter = 0;
    bool active = false;
    bool lastFailed = false;
    bool announceNext = false;
    QDateTime lastSuccessTime;
    Probe probe;
    RunFunction run;
    std::shared_ptr<SchedulerClock> clock;
    SyncRunner runner;
    std::unique_ptr<SyncScheduler> scheduler;
    bool notificationsHealthy = false;
    bool markOnLaunch = false;
};

} // namespace synccontrol
