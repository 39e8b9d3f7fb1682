// The same pull rounds end to end: the session client runs the record module
// against the tests' sync server (TimedSyncTransport.h), with the journal and
// the record adapter. The counter "server_ms" is the time the server itself
// took (answering and writing its replies), per iteration; the rest is the
// client.

#include "SyncBenchSupport.h"
#include "TimedSyncTransport.h"
#include "engine/ChartEngine.h"
#include "store/CipherDriver.h"
#include "store/Store.h"
#include "store/SyncChangeQueue.h"
#include "store/SyncMetadata.h"
#include "support/SyncServer.h"
#include "sync/session/SyncRecordAdapter.h"
#include "sync/session/SyncSessionClient.h"
#include "sync/session/SyncSessionJournal.h"
#include "sync/session/SyncTransport.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <memory>
#include <optional>

namespace {

using namespace syncbench;

// A server holding one folder and `count` real cases, and an empty device.
struct Setup {
    // Members are destroyed in reverse order, and the order here relies on that: the client goes
    // before the transport and journal it was given, those go before the server and store they
    // work on, and the directory is removed last.
    QTemporaryDir dir;
    syncserver::SyncServerModel server;
    std::unique_ptr<Store> store;
    std::unique_ptr<session::SyncSessionJournal> journal;
    std::unique_ptr<session::SyncRecordAdapter> adapter;
    std::unique_ptr<TimedTransport> transport;
    std::unique_ptr<session::SyncSessionClient> client;
    // Not owned: it points to the queue that trackSyncChanges returns by reference, and is used
    // only while the store exists.
    SyncChangeQueue* queue = nullptr;
    QJsonObject casePayload;

    explicit Setup(int count)
    {
        application();
        store::registerWorkspaceDrivers();
        // The payloads a workspace of its own makes for a folder and a case.
        QString folderId;
        QJsonObject folderPayload;
        {
            // The maker workspace lives only in this block. Its store is closed and its directory
            // removed before the device's store is made, and just the folder id and the two
            // payloads are kept.
            QTemporaryDir maker;
            Store source(maker.path(), nullptr, QByteArray());
            // Tracking has to be on before addFolder, because the folder's payload is read back
            // below from the outbox entry that this change leaves.
            source.trackSyncChanges(kAccount, server.generation, false);
            folderId = source.addFolder("甲");
            const QJsonObject chart = engine::computeChart(
                    QJsonObject{{"time", "2024-01-01T12:00:00"}, {"lines", QJsonArray{7, 8, 9, 6, 7, 8}}});
            const QString id = source.addRecord(
                    QJsonObject{{"folder", folderId}, {"question", "问出行"}, {"snapshot", chart}}, {}, {}, false, {});
            casePayload = SyncChangeQueue::payloadOf("case", source.storedRecord(id));
            // Takes the folder's patch from the queued mutation in the metadata table. If no row
            // matches, folderPayload stays an empty object.
            QSqlQuery query = source.execute(
                    "SELECT json_extract(value,'$.mutation.patch') FROM metadata WHERE key LIKE 'sync.outbox.zeduza.%' "
                    "AND json_extract(value,'$.mutation.entityType')='folder'");
            if (query.next()) {
                folderPayload = QJsonDocument::fromJson(query.value(0).toString().toUtf8()).object();
            }
        }
        // The folder is put first and so has a lower version than the cases that name it.
        put("folder", folderId, folderPayload);
        // All cases share one payload and differ only in their id, which counts from 1.
        for (int n = 1; n <= count; ++n) {
            put("case", caseId(n), casePayload);
        }

        store = std::make_unique<Store>(dir.path(), nullptr, QByteArray());
        // The journal gets the epoch of this very server, and the metadata written below records
        // the same value.
        journal = std::make_unique<session::SyncSessionJournal>(
                *store, kAccount, kInstallation, "zeduza", server.epoch, [] { return true; });
        journal->initialize();
        queue = &store->trackSyncChanges(kAccount, server.generation, false);
        store->trackGroupChanges(kAccount, server.generation);
        store->trackHistoryChanges(kAccount);
        store->transact([&] { tracking::upsertMetadata(*store, "sync.server", {{"serverEpoch", server.epoch}}); },
                false);
        adapter = std::make_unique<session::SyncRecordAdapter>(*store, *queue);
        transport = std::make_unique<TimedTransport>(server);
        client = std::make_unique<session::SyncSessionClient>(*transport, *journal, nullptr, QJsonObject());
    }

    // A server change of one entity at the next version.
    void put(const QString& type, const QString& id, const QJsonObject& payload)
    {
        // Each call takes the next revision, so versions rise strictly. Putting an id again
        // replaces its entry under the same key, such as
        // case:00000000-0000-4000-8000-000000000001, and the number of entities stays the same.
        const qint64 version = ++server.revision;
        server.entities[type + ':' + id] = QJsonObject{{"entityType", type}, {"entityId", id},
                {"serverVersion", version}, {"fieldVersions", QJsonObject{{"question", version}}},
                {"payload", payload}, {"deleted", false}};
    }

    // One synchronisation; false when it did not end well.
    bool run()
    {
        std::optional<session::AccountReply> result;
        QEventLoop loop;
        // The callbacks supply the next outgoing request from the queue, apply a receipt, release
        // a request and apply pulled pages; the last one takes the final reply. They capture this
        // object, and the last one also the locals, so run() must not return before that reply.
        client->synchronize([this] { return journal->freezeNext(*queue); },
                [this](QSqlDatabase& db, const QJsonObject& request, const QJsonObject& receipt) {
                    adapter->applyReceipt(db, request, receipt);
                },
                [this](QSqlDatabase&, const QJsonObject& request) { queue->release(request); },
                [this](QSqlDatabase& db, const QJsonObject& pull, const auto& read) {
                    return adapter->applyPages(db, pull, read);
                },
                [&](const session::AccountReply& reply) {
                    result = reply;
                    loop.quit();
                });
        // If the reply came during synchronize(), quit() had no running loop to end, and exec()
        // would then wait with nothing left to stop it. The loop is therefore entered only while
        // no result is there.
        if (!result) {
            loop.exec();
        }
        // An empty code means success.
        return result && result->code.isEmpty();
    }
};

void BM_ServerFirstPull10000(benchmark::State& state)
{
    qint64 serverNs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A first pull needs an empty device, so each iteration builds a new server and device
        // with the clock paused.
        auto setup = std::make_unique<Setup>(10000);
        state.ResumeTiming();
        if (!setup->run()) {
            state.SkipWithError("the first pull failed");
            break;
        }
        state.PauseTiming();
        // Read before the reset, which destroys the transport; tearing down 10,000 cases stays out
        // of the timing.
        serverNs += setup->transport->serverNs;
        setup.reset();
        state.ResumeTiming();
    }
    // The sum is turned into milliseconds and divided by the iterations: 1,500,000,000 ns over 3
    // iterations shows as 500.
    state.counters["server_ms"] = benchmark::Counter(double(serverNs) / 1e6, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ServerFirstPull10000)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime()->UseRealTime();

void BM_ServerIncrementalRound100(benchmark::State& state)
{
    Setup setup(10000);
    // The first pull brings the device up to date before timing starts, so a round has only its
    // own 100 changes to fetch.
    if (!setup.run()) {
        state.SkipWithError("the first pull failed");
        return;
    }
    int round = 0;
    // Clears the server time of the first pull, which would otherwise be averaged into the rounds.
    setup.transport->serverNs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QJsonObject payload = setup.casePayload;
        // The round number makes the question differ from the one before, so every round carries a
        // real change.
        payload.insert("question", QStringLiteral("问出行 %1").arg(++round));
        // The same cases 1 to 100 change each time, so the library stays at 10,000 cases while the
        // server's revision grows by 100 a round.
        for (int n = 1; n <= 100; ++n) {
            setup.put("case", caseId(n), payload);
        }
        state.ResumeTiming();
        if (!setup.run()) {
            state.SkipWithError("an incremental round failed");
            break;
        }
    }
    state.counters["server_ms"] = benchmark::Counter(double(setup.transport->serverNs) / 1e6,
            benchmark::Counter::kAvgIterations);
}
// Twenty fixed rounds share one setup. CPU time is taken for the whole process, with real time as
// the main figure.
BENCHMARK(BM_ServerIncrementalRound100)->Unit(benchmark::kMillisecond)->Iterations(20)->MeasureProcessCPUTime()->UseRealTime();

} // namespace
