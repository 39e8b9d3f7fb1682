#pragma once

#include "sync/session/SyncTransport.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class Store;
class SyncChangeQueue;
class SyncGroups;
class SyncHistory;

namespace session {
class SyncRecordAdapter;
class SyncSessionClient;
class SyncSessionJournal;
} // namespace session

namespace synccontrol {

class SyncServerRecovery;

using session::AccountReply;

// The modules of one run, in run order.
extern const char* const kSyncModules[3];

// Whether an edit now is made while the account is not signed in on the service (signed out, or
// signed in as another account, or the service gone): the mark every such change carries.
std::function<bool()> signedOutMark(session::SyncTransport& service, const QString& accountId);

// One sync run of the signed-in account: the server's epoch, the gate of the
// server recovery, then the record, case-group and history modules one after
// the other, each through its own journal and session client; a module that
// fails does not keep the next from running, and the run ends with its
// failure. A run that fails over a sync row damaged meanwhile sets it aside
// and starts once more.
// Every run ends with exactly one result on its done callback.
class SyncRunner : public QObject {
public:
    using Done = std::function<void(const AccountReply&)>;

    SyncRunner(Store& store, session::SyncTransport& service, QObject* parent = nullptr);
    ~SyncRunner() override;

    SyncRunner(const SyncRunner&) = delete;
    SyncRunner& operator=(const SyncRunner&) = delete;

    void run(Done done, std::function<void()> started);
    bool isRunning() const { return running; }

private:
    // Starts the run's work afresh (again after damaged sync rows were set aside).
    void begin();
    void inspectEpoch();
    // The server epoch the workspace is bound to ("sync.server"), empty when none of this account.
    void runModule(int index);
    void bindModule(const QJsonObject& object, const QString& module);
    AccountReply setAsideReply() const;
    void moduleFinished(int index, const AccountReply& result);
    void settleGroups();
    void finish(const AccountReply& result);
    // Sets aside the sync rows that fail their checks, once a run; true when any was.
    bool setAsideDamagedRows();
    void runGuarded(const std::function<void()>& step);
    bool isCurrent() const;
    void notifyStarted();
    void accountChanged();
    void startClient(int index, const QString& module);

    Store& store;
    session::SyncTransport& service;
    QString accountId;
    QString serverEpoch;
    QJsonObject epochReply;
    quint64 sessionCounter = 0;
    quint64 runId = 0;
    bool running = false;
    bool groupsSettled = false;
    // The first failure of a module this run went on past.
    AccountReply moduleFailure;
    // Whether this run looked for damaged sync rows after a failure (it does so once).
    bool rowsChecked = false;
    Done done;
    std::function<void()> started;
    std::unique_ptr<session::SyncSessionClient> client;
    std::unique_ptr<session::SyncSessionJournal> journal;
    std::unique_ptr<session::SyncRecordAdapter> recordAdapter;
    std::unique_ptr<SyncServerRecovery> recovery;
    SyncChangeQueue* recordOutbox = nullptr;
    SyncGroups* groupTracker = nullptr;
    SyncHistory* historyTracker = nullptr;
};

} // namespace synccontrol
