#pragma once

// Devices of one account syncing with the tests' sync server, for the tests of
// the sync folders. Each device has a workspace in a folder of its own that
// outlives it (the program quits and starts again on it, or a tool writes into
// its file beside the program), a transport to the server, and what drives its
// runs: the runner of the three modules, or the runtime the program's window
// holds, whose status and detail are what the user reads. Tests of one module
// drive its session client themselves, with the runs below.
#include "store/CipherDriver.h"
#include "store/Store.h"
#include "store/SyncChangeQueue.h"
#include "store/SyncHistory.h"
#include "support/Patience.h"
#include "support/SteppedClock.h"
#include "sync/control/SyncRunner.h"
#include "sync/control/SyncRuntime.h"
#include "sync/control/SyncStatusText.h"
#include "sync/session/SyncRecordAdapter.h"
#include "sync/session/SyncSessionClient.h"
#include "sync/session/SyncSessionJournal.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace syncrig {

using session::AccountReply;
using Done = std::function<void(const AccountReply&)>;

inline const QString account = QStringLiteral("11111111-1111-4111-8111-111111111111");
inline const QString installationA = QStringLiteral("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa");
inline const QString installationB = QStringLiteral("bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb");

// The reply of a run that start begins with its callback; missing names a run that never answered
// (the bound is for a stuck run only: a loaded machine may take long).
inline AccountReply awaitReply(const std::function<void(Done)>& start, const QString& missing = QStringLiteral("TIMEOUT"))
{
    std::optional<AccountReply> result;
    start([&](const AccountReply& reply) { result = reply; });
    (void)QTest::qWaitFor([&] { return result.has_value(); }, workPatienceMs);
    return result.value_or(AccountReply{{}, missing, {}, -1});
}

// One run of the record module alone through client: the changes of queue go out and the adapter
// applies the receipts and the pulled rounds.
inline AccountReply runRecords(session::SyncSessionClient& client, session::SyncSessionJournal& journal,
        SyncChangeQueue& queue, session::SyncRecordAdapter& adapter, const QString& missing = QStringLiteral("TIMEOUT"))
{
    return awaitReply(
            [&](Done done) {
                client.synchronize([&] { return journal.freezeNext(queue); },
                        [&](QSqlDatabase& db, const QJsonObject& request, const QJsonObject& receipt) {
                            adapter.applyReceipt(db, request, receipt);
                        },
                        [&](QSqlDatabase&, const QJsonObject& request) { queue.release(request, true); },
                        [&](QSqlDatabase& db, const QJsonObject& pull, const session::PageReader& read) {
                            return adapter.applyPages(db, pull, read);
                        },
                        std::move(done));
            },
            missing);
}

// One run of the history module alone through client, with the history tracker.
inline AccountReply runHistory(session::SyncSessionClient& client, session::SyncSessionJournal& journal,
        SyncHistory& tracker, const QString& missing = QStringLiteral("TIMEOUT"))
{
    return awaitReply(
            [&](Done done) {
                client.synchronize(
                        [&] {
                            return journal.freezePrepared([&](QSqlDatabase& db, const QJsonObject& session) {
                                return tracker.prepareBatch(db, session);
                            });
                        },
                        [&](QSqlDatabase& db, const QJsonObject& request, const QJsonObject& receipt) {
                            tracker.applyReceipt(db, request, receipt);
                        },
                        [&](QSqlDatabase& db, const QJsonObject& request) { tracker.release(db, request); },
                        [&](QSqlDatabase& db, const QJsonObject& summary, const session::PageReader& read) {
                            return tracker.applyPages(db, summary, read);
                        },
                        std::move(done));
            },
            missing);
}

// "code message" of a reply: " " for a run that went through.
inline QString reason(const AccountReply& reply)
{
    return reply.code + QLatin1Char(' ') + reply.message;
}

// The first column of a query's first row, as text; empty when there is none.
inline QString valueOf(Store& store, const QString& sql, const QList<QVariant>& bound = {})
{
    QSqlQuery row = store.execute(sql, bound);
    return row.next() ? row.value(0).toString() : QString();
}

inline QString judgmentOf(Store& store, const QString& caseId)
{
    return valueOf(store, QStringLiteral("SELECT json_extract(payload,'$.judgment') FROM records WHERE id=?"), {caseId});
}

// Runs a statement on a workspace file beside the program, as a tool would; the rows it changed.
inline int writeBeside(const QString& file, const QString& statement)
{
    int changed = 0;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("beside"));
        db.setDatabaseName(file);
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(statement)) {
                changed = query.numRowsAffected();
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("beside"));
    return changed;
}

// A workspace in a folder of its own, or in one the test keeps, opened as the program starts.
class Workspace {
public:
    explicit Workspace(QString kept = {}) : kept(std::move(kept)) { open(); }

    void open()
    {
        store::registerWorkspaceDrivers();
        opened = std::make_unique<Store>(folder(), nullptr, QByteArray());
    }
    void close() { opened.reset(); }
    QString folder() const { return kept.isEmpty() ? own.path() : kept; }
    QString file() const { return folder() + QStringLiteral("/workspace.sqlite"); }
    Store& store() { return *opened; }
    // A metadata row as an object (empty when there is none), and one written as a tool would.
    QJsonObject read(const QString& key)
    {
        QSqlQuery row = opened->execute(QStringLiteral("SELECT value FROM metadata WHERE key=?"), {key});
        return row.next() ? QJsonDocument::fromJson(row.value(0).toString().toUtf8()).object() : QJsonObject();
    }
    void put(const QString& key, const QJsonObject& value)
    {
        opened->execute(QStringLiteral("INSERT OR REPLACE INTO metadata(key,value) VALUES(?,?)"),
                {key, QString::fromUtf8(QJsonDocument(value).toJson(QJsonDocument::Compact))});
    }

private:
    QTemporaryDir own;
    QString kept;
    std::unique_ptr<Store> opened;
};

// Where a device's workspace is kept when the test keeps it.
struct KeptIn {
    QString folder;
};

// A device over a transport made of the arguments the test gives (the server, the account and
// the installation).
template <typename Transport>
struct Device {
    template <typename... Arguments>
    explicit Device(Arguments&&... arguments) : transport(std::forward<Arguments>(arguments)...)
    {
    }
    template <typename... Arguments>
    explicit Device(KeptIn kept, Arguments&&... arguments)
        : workspace(kept.folder), transport(std::forward<Arguments>(arguments)...)
    {
    }

    Store& store() { return workspace.store(); }
    QString value(const QString& sql, const QList<QVariant>& bound = {}) { return valueOf(store(), sql, bound); }
    QString value(const QString& sql, const QString& bound) { return valueOf(store(), sql, {bound}); }
    QString judgment(const QString& caseId) { return judgmentOf(store(), caseId); }

    Workspace workspace;
    Transport transport;
};

// A device whose runs the runner of the three modules makes; started counts the runs that
// reached the server.
template <typename Transport>
struct RunnerDevice : Device<Transport> {
    template <typename... Arguments>
    explicit RunnerDevice(Arguments&&... arguments) : Device<Transport>(std::forward<Arguments>(arguments)...)
    {
        start();
    }

    void open()
    {
        this->workspace.open();
        start();
    }
    void close()
    {
        runner.reset();
        this->workspace.close();
    }
    AccountReply run()
    {
        return awaitReply([this](Done done) { runner->run(std::move(done), [this] { ++started; }); });
    }

    std::unique_ptr<synccontrol::SyncRunner> runner;
    int started = 0;

private:
    void start() { runner = std::make_unique<synccontrol::SyncRunner>(this->store(), this->transport); }
};

// The scheduler of a device on this clock: its delays pass as soon as nothing else is left to do.
struct OnClock {
    std::shared_ptr<SteppedClock> clock;
};

// A device whose runs the runtime of the program's window makes, every question answered yes;
// its scheduler on the system's clock, or on a stepped one.
template <typename Transport>
struct RuntimeDevice : Device<Transport> {
    template <typename... Arguments>
    explicit RuntimeDevice(Arguments&&... arguments) : Device<Transport>(std::forward<Arguments>(arguments)...)
    {
        start();
    }
    template <typename... Arguments>
    explicit RuntimeDevice(OnClock on, Arguments&&... arguments)
        : Device<Transport>(std::forward<Arguments>(arguments)...), clock(std::move(on.clock))
    {
        start();
    }

    void open()
    {
        this->workspace.open();
        start();
    }
    void close()
    {
        runtime.reset();
        this->workspace.close();
    }
    AccountReply syncNow()
    {
        if (!clock) {
            return awaitReply([this](Done done) { runtime->syncNow(std::move(done)); });
        }
        std::optional<AccountReply> result;
        runtime->syncNow([&](const AccountReply& reply) { result = reply; });
        (void)stepUntil([&] { return result.has_value(); }, *clock, [this] { return runtime->busy(); });
        return result.value_or(AccountReply{{}, QStringLiteral("TIMEOUT"), {}, -1});
    }
    AccountReply wait(const std::function<void(Done)>& start) { return awaitReply(start); }
    // Sync turned on by hand, as the data-sync dialog does; the run that starts at once has ended.
    void turnOn()
    {
        runtime->setMode(QStringLiteral("manual"));
        (void)idle();
    }
    // Waits until no run is under way; false when one never ends.
    bool idle()
    {
        if (!clock) {
            return QTest::qWaitFor([this] { return !runtime->busy(); }, workPatienceMs);
        }
        return stepUntil([this] { return !runtime->busy(); }, *clock, [this] { return runtime->busy(); });
    }
    // The status and the detail the window shows.
    QString status() const { return synccontrol::syncStatusText(*runtime); }
    QString detail() const { return runtime->detail(); }

    std::shared_ptr<SteppedClock> clock;
    std::unique_ptr<synccontrol::SyncRuntime> runtime;

private:
    void start()
    {
        runtime = std::make_unique<synccontrol::SyncRuntime>(this->store(), this->transport, nullptr,
                [](synccontrol::SyncScheduler::Answer answer) { answer(true); }, synccontrol::SyncRuntime::RunFunction(),
                clock);
        runtime->setActive(true);
    }
};

} // namespace syncrig
