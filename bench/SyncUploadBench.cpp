// A first upload against a first download, side by side in one run: a device
// holding a library of cases, each with a note, turns sync on with everything
// new and pushes it all to the tests' sync server; then a new device pulls the
// same library from that server. Both are whole runs of the sync runner
// (epoch inquiry, the three modules) over TimedSyncTransport.h. Per iteration:
// upload_s and download_s, their ratio, the same in CPU time of the process
// (upload_cpu_s, download_cpu_s: what each costs on a machine busy with other
// work too), the server's own time of each, the
// upload's time from its first push to its last acknowledgement (pushing_s; the
// rest is turning sync on and the pulls before and after), and the client's own
// time around each push: from its reply to the acknowledgement (receipt_ms) and
// from the acknowledgement to the next push (prepare_ms), summed over the run.

#include "SyncBenchSupport.h"
#include "TimedSyncTransport.h"
#include "engine/ChartEngine.h"
#include "store/CipherDriver.h"
#include "store/Store.h"
#include "support/SyncServer.h"
#include "sync/control/SyncRunner.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>
#include <optional>

namespace {

using namespace syncbench;

const QString kNewDevice = "7b2c3d4e-5f60-4a7b-8c9d-0e1f2a3b4c5d";

// One folder, `count` real cases (copies of one computed chart under ids of their own) and one
// note on each, written as the library holds them before sync is turned on.
void fillLibrary(Store& store, int count)
{
    const QString folderId = store.addFolder("甲");
    const QJsonObject chart = engine::computeChart(
            QJsonObject{{"time", "2024-01-01T12:00:00"}, {"lines", QJsonArray{7, 8, 9, 6, 7, 8}}});
    const QString first = store.addRecord(
            QJsonObject{{"folder", folderId}, {"question", "问出行"}, {"snapshot", chart}}, {}, {}, false, {});
    store.saveNote(first, "应期在秋，宜守不宜进。", {});
    store.transact([&] {
        store.execute("INSERT INTO records(id,folder,payload,title_key) WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                      "SELECT i+1 FROM n WHERE i<?) SELECT printf('00000000-0000-4000-8000-%012d',i),folder,payload,"
                      "title_key FROM records,n WHERE records.id=?",
                {count, first});
        store.execute("INSERT INTO notes(id,record,content,created_at,updated_at) SELECT "
                      "printf('00000000-0000-4000-9000-%s',substr(r.id,25)),r.id,n.content,n.created_at,n.updated_at "
                      "FROM records r JOIN notes n ON n.record=? WHERE r.id<>?",
                {first, first});
        store.execute("DELETE FROM records WHERE id=?", {first});
    }, false);
}

int countOf(Store& store, const QString& table)
{
    QSqlQuery query = store.execute("SELECT count(*) FROM " + table);
    return query.next() ? query.value(0).toInt() : -1;
}

// A device: its workspace and a runner over the server.
struct Device {
    QTemporaryDir dir;
    std::unique_ptr<Store> store;
    TimedTransport transport;
    std::unique_ptr<synccontrol::SyncRunner> runner;

    Device(syncserver::SyncServerModel& server, const QString& installation, int cases) : transport(server)
    {
        application();
        store::registerWorkspaceDrivers();
        // Sync runs for a signed-in profile only, whose workspace is always keyed.
        store = std::make_unique<Store>(dir.path(), nullptr, QByteArray(32, '\x5a'));
        if (cases > 0) {
            fillLibrary(*store, cases);
        }
        transport.installation = installation;
        runner = std::make_unique<synccontrol::SyncRunner>(*store, transport);
    }

    // One run; its failure code, empty when it went well.
    QString run()
    {
        std::optional<AccountReply> result;
        QEventLoop loop;
        runner->run([&](const AccountReply& reply) {
            result = reply;
            loop.quit();
        }, [] {});
        if (!result) {
            loop.exec();
        }
        return result->code;
    }
};

// The CPU time of the whole process (the server's thread and the client's workers too), in s:
// what a phase costs, however busy the machine is with other work.
double processCpu()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

int liveOf(const syncserver::SyncServerModel& server, const QString& type)
{
    int live = 0;
    const QMap<QString, QJsonObject> payloads = server.livePayloads();
    for (auto it = payloads.begin(); it != payloads.end(); ++it) {
        live += it.key().startsWith(type + ':') ? 1 : 0;
    }
    return live;
}

void BM_FirstUploadAndDownload(benchmark::State& state)
{
    const int count = int(state.range(0));
    double upload = 0;
    double download = 0;
    double uploadServer = 0;
    double downloadServer = 0;
    double receipt = 0;
    double prepare = 0;
    double pushing = 0;
    double uploadCpu = 0;
    double downloadCpu = 0;
    int pushes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto server = std::make_unique<syncserver::SyncServerModel>();
        auto first = std::make_unique<Device>(*server, kInstallation, count);
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        double cpu = processCpu();
        QString failure = first->run();
        upload += double(timer.nsecsElapsed()) / 1e9;
        uploadCpu += processCpu() - cpu;
        state.PauseTiming();
        if (!failure.isEmpty() || liveOf(*server, "case") != count || liveOf(*server, "note") != count) {
            state.SkipWithError(("the upload failed: " + failure).toUtf8().constData());
            break;
        }
        uploadServer += double(first->transport.serverNs) / 1e9;
        receipt += double(first->transport.receiptNs) / 1e6;
        prepare += double(first->transport.prepareNs) / 1e6;
        pushes += first->transport.pushes;
        pushing += double(first->transport.pushingNs()) / 1e9;
        first.reset();
        auto second = std::make_unique<Device>(*server, kNewDevice, 0);
        state.ResumeTiming();
        timer.restart();
        cpu = processCpu();
        failure = second->run();
        download += double(timer.nsecsElapsed()) / 1e9;
        downloadCpu += processCpu() - cpu;
        state.PauseTiming();
        if (!failure.isEmpty() || countOf(*second->store, "records") != count
                || countOf(*second->store, "notes") != count) {
            state.SkipWithError(("the download failed: " + failure).toUtf8().constData());
            break;
        }
        downloadServer += double(second->transport.serverNs) / 1e9;
        second.reset();
        server.reset();
        state.ResumeTiming();
    }
    using benchmark::Counter;
    state.counters["upload_s"] = Counter(upload, Counter::kAvgIterations);
    state.counters["download_s"] = Counter(download, Counter::kAvgIterations);
    state.counters["upload_per_download"] = download > 0 ? upload / download : 0;
    state.counters["upload_cpu_s"] = Counter(uploadCpu, Counter::kAvgIterations);
    state.counters["download_cpu_s"] = Counter(downloadCpu, Counter::kAvgIterations);
    state.counters["cpu_upload_per_download"] = downloadCpu > 0 ? uploadCpu / downloadCpu : 0;
    state.counters["upload_server_s"] = Counter(uploadServer, Counter::kAvgIterations);
    state.counters["download_server_s"] = Counter(downloadServer, Counter::kAvgIterations);
    state.counters["receipt_ms"] = Counter(receipt, Counter::kAvgIterations);
    state.counters["prepare_ms"] = Counter(prepare, Counter::kAvgIterations);
    state.counters["pushes"] = Counter(pushes, Counter::kAvgIterations);
    state.counters["pushing_s"] = Counter(pushing, Counter::kAvgIterations);
}
// The cases of the library: 10,000 unless SHIYUAN_BENCH_CASES says otherwise.
int caseCount()
{
    bool ok = false;
    const int wanted = qEnvironmentVariableIntValue("SHIYUAN_BENCH_CASES", &ok);
    return ok && wanted > 0 ? wanted : 10000;
}

BENCHMARK(BM_FirstUploadAndDownload)->Arg(caseCount())->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace
