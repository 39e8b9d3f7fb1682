// The library window's root over a library of very many folders (a million
// unless SHIYUAN_BENCH_FOLDERS says otherwise): reading the folders, the
// window's first listing at start (with the peak memory until then), listing
// the root again after a folder is renamed and after one is added, opening a
// folder and going back, and reading every folder whole.

#include "chartview/BrowserRole.h"
#include "chartview/RecordBrowser.h"
#include "mainwindow/MainWindow.h"
#include "store/CipherDriver.h"
#include "store/FolderCaseCounts.h"
#include "store/FolderHeads.h"
#include "store/Store.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

#include <sys/resource.h>

namespace {

int folderCount()
{
    bool ok = false;
    const int wanted = qEnvironmentVariableIntValue("SHIYUAN_BENCH_FOLDERS", &ok);
    return ok && wanted > 0 ? wanted : 1000000;
}

double peakMb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// Folders as an import writes them, listed in the reverse of their insertion
// so that the stored order is what places them.
void fill(Store& store, int count)
{
    store.transact([&] {
        store.execute(QStringLiteral(
                "INSERT INTO folders(id,name,payload) WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n "
                "WHERE i<?) SELECT printf('folder-%07d',i),printf('分类%d档档档档档档档档档档档档档档档档档档档档档档',i),"
                "json_object('createdAt','2020-01-01T00:00:00.000Z','updatedAt','2020-01-01T00:00:00.000Z',"
                "'sortMode','time_desc','includeInStatistics',json(CASE WHEN i%7=0 THEN 'false' ELSE 'true' END)) "
                "FROM n"),
                {count - 1});
        store.execute(QStringLiteral("INSERT INTO metadata(key,value) SELECT 'folderOrder',json_group_array(id) "
                                     "FROM (SELECT id FROM folders ORDER BY seq DESC)"));
    }, false);
}

// The longest time the window's thread went without running its events, by a timer that asks
// every few milliseconds.
class StallClock {
public:
    StallClock()
    {
        ticker.setInterval(5);
        QObject::connect(&ticker, &QTimer::timeout, [this] {
            longest = std::max(longest, double(since.nsecsElapsed()) / 1e6);
            since.restart();
        });
    }
    void start()
    {
        longest = 0;
        since.start();
        ticker.start();
    }
    // The longest gap, the one running up to now included.
    double stop()
    {
        ticker.stop();
        return std::max(longest, double(since.nsecsElapsed()) / 1e6);
    }

private:
    QTimer ticker;
    QElapsedTimer since;
    double longest = 0;
};

struct Library;
Library& library();

struct Library {
    QTemporaryDir directory;
    std::unique_ptr<Store> store;
    std::unique_ptr<MainWindow> window;
    double filledMb = 0;
    double firstListingMs = 0;
    double firstListingStallMs = 0;
    double listedMb = 0;

    Library()
    {
        store::registerWorkspaceDrivers();
        // The window goes before the application does (the shared bench main owns it).
        qAddPostRoutine([] { library().window.reset(); });
        store = std::make_unique<Store>(directory.path(), nullptr, QByteArray());
        fill(*store, folderCount());
        filledMb = peakMb();
        QElapsedTimer timer;
        timer.start();
        StallClock stalls;
        stalls.start();
        window = std::make_unique<MainWindow>(*store);
        window->show();
        QApplication::processEvents();
        firstListingStallMs = stalls.stop();
        firstListingMs = double(timer.nsecsElapsed()) / 1e6;
        listedMb = peakMb();
    }
};

Library& library()
{
    static Library shared;
    return shared;
}

// Each iteration changes the library with `change`, then lists the root again, timing the longest
// stall of the window's thread.
template <typename Change>
void listAfter(benchmark::State& state, Change change)
{
    Library& lib = library();
    auto* list = lib.window->findChild<RecordBrowser*>(QStringLiteral("browser"));
    StallClock stalls;
    double longestStall = 0;
    int iteration = 0;
    for (auto _ : state) {
        change(lib, list, iteration++);
        stalls.start();
        lib.window->refreshBrowser(QString(), false);
        list->viewport()->repaint();
        longestStall = std::max(longestStall, stalls.stop());
    }
    state.counters["rows"] = list->count();
    state.counters["stall_ms"] = longestStall;
    state.counters["peak_mb"] = peakMb();
}

// The same folders, one of them renamed: the rows stay and show the new listing.
void BM_ListRoot(benchmark::State& state)
{
    listAfter(state, [](Library& lib, RecordBrowser* list, int iteration) {
        lib.store->renameFolder(list->item(0)->data(BrowserRole::IdRole).toString(),
                                QStringLiteral("改名%1").arg(iteration));
    });
    const Library& lib = library();
    state.counters["first_listing_ms"] = lib.firstListingMs;
    state.counters["first_listing_stall_ms"] = lib.firstListingStallMs;
    state.counters["filled_peak_mb"] = lib.filledMb;
    state.counters["listed_peak_mb"] = lib.listedMb;
}
BENCHMARK(BM_ListRoot)->Iterations(2)->Unit(benchmark::kMillisecond);

// A folder more: the rows are placed anew, one is added.
void BM_ListRootAfterNewFolder(benchmark::State& state)
{
    listAfter(state, [](Library& lib, RecordBrowser*, int iteration) {
        lib.store->addFolder(QStringLiteral("新分类%1").arg(iteration));
    });
}
BENCHMARK(BM_ListRootAfterNewFolder)->Iterations(2)->Unit(benchmark::kMillisecond);

// Opening the first folder (the root's rows go) and going back (they are made again).
void BM_IntoFolderAndBack(benchmark::State& state)
{
    Library& lib = library();
    auto* list = lib.window->findChild<RecordBrowser*>(QStringLiteral("browser"));
    StallClock stalls;
    double into = 0;
    double back = 0;
    for (auto _ : state) {
        stalls.start();
        lib.window->activateItem(list->item(0));
        list->viewport()->repaint();
        into = std::max(into, stalls.stop());
        stalls.start();
        lib.window->goBack();
        list->viewport()->repaint();
        back = std::max(back, stalls.stop());
    }
    state.counters["into_stall_ms"] = into;
    state.counters["back_stall_ms"] = back;
    state.counters["peak_mb"] = peakMb();
}
BENCHMARK(BM_IntoFolderAndBack)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ReadFolders(benchmark::State& state)
{
    Library& lib = library();
    for (auto _ : state) {
        benchmark::DoNotOptimize(lib.store->folders());
    }
    state.counters["folders"] = folderCount();
}
BENCHMARK(BM_ReadFolders)->Iterations(2)->Unit(benchmark::kMillisecond);

// The store's two reads of a root listing, apart from the window's rows.
void BM_RootReads(benchmark::State& state)
{
    Library& lib = library();
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        benchmark::DoNotOptimize(folderHeads(*lib.store));
        state.counters["heads_ms"] = double(timer.nsecsElapsed()) / 1e6;
        timer.restart();
        benchmark::DoNotOptimize(folderCaseCounts(*lib.store));
        state.counters["counts_ms"] = double(timer.nsecsElapsed()) / 1e6;
    }
}
BENCHMARK(BM_RootReads)->Iterations(2)->Unit(benchmark::kMillisecond);

} // namespace
