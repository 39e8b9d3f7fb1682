// The main window's library list over a folder of 10,000 cases (a group of
// four in every forty): opening the folder from the root (with the folder's
// ordering keys copied ahead, and after a commit by another connection has
// dropped them), and turning a page, each including the paint of the
// visible rows.

#include "LibraryBenchFixture.h"

#include "engine/ChartEngine.h"
#include "engine/SnapshotCodec.h"
#include "chartview/BrowserRole.h"
#include "chartview/RecordBrowser.h"
#include "mainwindow/MainWindow.h"
#include "store/Store.h"
#include "store/StoredJson.h"
#include "store/TitleSortKey.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimeZone>

#include <benchmark/benchmark.h>

#include <memory>

#include <time.h>

namespace {

constexpr int kCases = 10000;

void fill(Store& store)
{
    const QJsonObject snapshot = engine::compactSnapshot(engine::computeChart(
            {{"time", "2024-01-11T01:30:00"}, {"lines", QJsonArray{7, 8, 9, 6, 7, 8}}}));
    const QDateTime start(QDate(2020, 1, 1), QTime(8, 0), QTimeZone::utc());
    store.transact([&] {
        for (const char* id : {"big", "small"}) {
            store.execute("INSERT INTO folders(id,name,payload) VALUES(?,?,?)",
                    {QString::fromLatin1(id), QString::fromLatin1(id),
                            storedJsonText({{"createdAt", "2020-01-01T00:00:00.000Z"},
                                    {"updatedAt", "2020-01-01T00:00:00.000Z"}, {"sortMode", "time_desc"}})});
        }
        for (int i = 0; i < kCases; ++i) {
            const QString id = QStringLiteral("case-%1").arg(i, 5, 10, QLatin1Char('0'));
            const QString title = QStringLiteral("问事%1").arg(i);
            const QString created = start.addSecs(qint64(i) * 3671).toString(Qt::ISODateWithMs);
            const QJsonObject payload{{"question", title}, {"createdAt", created}, {"updatedAt", created},
                    {"verificationStatus", QStringList{"unknown", "verified", "failed"}.at(i % 3)},
                    {"snapshot", snapshot}};
            store.execute("INSERT INTO records(id,folder,payload,title_key) VALUES(?,?,?,?)",
                    {id, QStringLiteral("big"), storedJsonText(payload), titleSortKey(title)});
        }
        // SHIYUAN_BENCH_PLAIN=1: no case groups, so the folder lists plainly.
        for (int i = 0; i < kCases && qgetenv("SHIYUAN_BENCH_PLAIN") != "1"; i += 40) {
            const QString group = QStringLiteral("group-%1").arg(i);
            store.execute("INSERT INTO case_groups(id,folder,name,sort_key,updated_at) VALUES(?,?,?,?,?)",
                    {group, QStringLiteral("big"), QStringLiteral("组%1").arg(i),
                            titleSortKey(QStringLiteral("组%1").arg(i)), "2020-01-01T00:00:00.000Z"});
            for (int k = 0; k < 4; ++k) {
                store.execute("INSERT INTO case_group_members(record,group_id) VALUES(?,?)",
                        {QStringLiteral("case-%1").arg(i + k, 5, 10, QLatin1Char('0')), group});
            }
        }
    }, false);
}

// CPU time of this thread: steadier than wall time on a busy machine.
double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// What the first listing of the folder cost, and the event loop's turns before it.
struct FirstOpen {
    double warmUpMs = 0;
    double ms = 0;
    double cpuMs = 0;
} firstOpen;

void openBig(LibraryFixture& lib)
{
    lib.window->refreshBrowser(QStringLiteral("big"), true);
    lib.window->activateItem(lib.list->currentItem());
    lib.list->viewport()->repaint();
}

LibraryFixture& library()
{
    return sharedLibrary([] {
        auto lib = std::make_unique<LibraryFixture>(fill);
        // The turns of the event loop after the open, where the store copies
        // the folders' ordering keys ahead of their first listing.
        const double warmUpStart = threadCpuMs();
        for (int turn = 0; turn < 10; ++turn) {
            QApplication::processEvents();
        }
        firstOpen.warmUpMs = threadCpuMs() - warmUpStart;
        lib->openWindow();
        QApplication::processEvents();
        // The first listing of the folder in the session, reported apart
        // from the steps that follow.
        QElapsedTimer timer;
        const double cpuStart = threadCpuMs();
        timer.start();
        openBig(*lib);
        firstOpen.ms = double(timer.nsecsElapsed()) / 1e6;
        firstOpen.cpuMs = threadCpuMs() - cpuStart;
        lib->window->goBack();
        return lib;
    });
}

void BM_OpenFolderOf10000(benchmark::State& state)
{
    LibraryFixture& lib = library();
    for (auto _ : state) {
        lib.window->goBack();
        QElapsedTimer timer;
        timer.start();
        openBig(lib);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
    state.counters["rows"] = lib.list->count();
    state.counters["first_open_ms"] = firstOpen.ms;
    state.counters["first_open_cpu_ms"] = firstOpen.cpuMs;
    state.counters["warm_up_cpu_ms"] = firstOpen.warmUpMs;
}
BENCHMARK(BM_OpenFolderOf10000)->UseManualTime()->Unit(benchmark::kMillisecond);

// Opening the folder when its ordering keys are not copied yet: a commit by
// another connection drops the copies, so the listing copies the folder
// again first, as the first listing without the copy made ahead does.
void BM_OpenFolderAfterOutsideCommit(benchmark::State& state)
{
    LibraryFixture& lib = library();
    const QString name = QStringLiteral("bench-outside");
    {
        QSqlDatabase outside = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        outside.setDatabaseName(lib.directory.path() + QStringLiteral("/workspace.sqlite"));
        outside.open();
        for (auto _ : state) {
            lib.window->goBack();
            QSqlQuery touch(outside);
            // A real change: a write that leaves every page as it was
            // commits nothing.
            if (!touch.exec(QStringLiteral(
                        "UPDATE folders SET payload=json_set(payload,'$.benchTouch',random()) WHERE id='small'"))) {
                state.SkipWithError(touch.lastError().text().toUtf8().constData());
                break;
            }
            QElapsedTimer timer;
            timer.start();
            openBig(lib);
            state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        }
        outside.close();
    }
    QSqlDatabase::removeDatabase(name);
}
BENCHMARK(BM_OpenFolderAfterOutsideCommit)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_TurnPage(benchmark::State& state)
{
    LibraryFixture& lib = library();
    if (lib.window->openFolder().isEmpty()) {
        openBig(lib);
    }
    int direction = 1;
    for (auto _ : state) {
        lib.window->showPage(direction);
        lib.list->viewport()->repaint();
        direction = -direction;
    }
}
BENCHMARK(BM_TurnPage)->Unit(benchmark::kMillisecond);

void BM_Probe(benchmark::State& state)
{
    LibraryFixture& lib = library();
    Store& s = *lib.store;
    const QString f = QStringLiteral("big");
    for (auto _ : state) {
        QElapsedTimer t; t.start();
        auto time = [&](const char* what, auto fn) { t.restart(); fn(); state.counters[what] = double(t.nsecsElapsed()) / 1e6; };
        time("recordIds", [&] { s.recordIds(f, false); });
        time("recordCount", [&] { s.recordCount(f); });
        time("caseGroups", [&] { s.caseGroups(f); });
        time("hasCaseGroups", [&] { s.hasCaseGroups(f); });
        time("entryCount", [&] { s.entryCount(f, {}, false); });
        time("entryPage", [&] { s.entryPage(f, {}, 200, 200, false); });
        time("folders", [&] { s.folders(); });
        time("recordPage", [&] { s.recordPage(f, 200, 200); });
        time("folderSort", [&] { s.folderSort(f); });
        time("displayOrder", [&] { s.folderDisplayOrder(f); });
        // What the per-connection copy of the ordering keys occupies.
        QSqlQuery pages = s.execute(QStringLiteral("SELECT page_count*page_size/1024 FROM pragma_page_count('temp'),"
                                                   "pragma_page_size('temp')"));
        state.counters["copy_kib"] = pages.next() ? pages.value(0).toDouble() : 0;
    }
}
BENCHMARK(BM_Probe)->Iterations(3);

} // namespace
