// The library window's root over a library of very many folders (a million
// unless SHIYUAN_BENCH_FOLDERS says otherwise): reading the folders, the
// window's first listing at start (with the peak memory until then), listing
// the root again after a folder is renamed and after one is added, opening a
// folder and going back, moving a folder, the casting window over the library
// (opening it by Ctrl+N, a chart computed in it), and reading every folder whole.

#include "LibraryBenchFixture.h"

#include "casting/CompletedCast.h"
#include "casting/NewWindow.h"
#include "chartview/BrowserRole.h"
#include "chartview/RecordBrowser.h"
#include "mainwindow/MainWindow.h"
#include "store/FolderCaseCounts.h"
#include "store/FolderHeads.h"
#include "store/Store.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

namespace {

// The window's first listing, at its start.
struct FirstListing {
    double filledMb = 0;
    double ms = 0;
    double stallMs = 0;
    double listedMb = 0;
} firstListing;

LibraryFixture& library()
{
    return sharedLibrary([] {
        auto lib = std::make_unique<LibraryFixture>([](Store& store) { fillFolders(store, folderCount()); });
        firstListing.filledMb = peakMb();
        QElapsedTimer timer;
        timer.start();
        StallClock stalls;
        stalls.start();
        lib->openWindow();
        QApplication::processEvents();
        firstListing.stallMs = stalls.stop();
        firstListing.ms = double(timer.nsecsElapsed()) / 1e6;
        firstListing.listedMb = peakMb();
        return lib;
    });
}

// Each iteration changes the library with `change`, then lists the root again, timing the longest
// stall of the window's thread.
template <typename Change>
void listAfter(benchmark::State& state, Change change)
{
    LibraryFixture& lib = library();
    RecordBrowser* list = lib.list;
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
    listAfter(state, [](LibraryFixture& lib, RecordBrowser* list, int iteration) {
        lib.store->renameFolder(list->item(0)->data(BrowserRole::IdRole).toString(),
                                QStringLiteral("改名%1").arg(iteration));
    });
    state.counters["first_listing_ms"] = firstListing.ms;
    state.counters["first_listing_stall_ms"] = firstListing.stallMs;
    state.counters["filled_peak_mb"] = firstListing.filledMb;
    state.counters["listed_peak_mb"] = firstListing.listedMb;
}
BENCHMARK(BM_ListRoot)->Iterations(2)->Unit(benchmark::kMillisecond);

// A folder more: the rows are placed anew, one is added.
void BM_ListRootAfterNewFolder(benchmark::State& state)
{
    listAfter(state, [](LibraryFixture& lib, RecordBrowser*, int iteration) {
        lib.store->addFolder(QStringLiteral("新分类%1").arg(iteration));
    });
}
BENCHMARK(BM_ListRootAfterNewFolder)->Iterations(2)->Unit(benchmark::kMillisecond);

// Opening the first folder (the root's rows go) and going back (they are made again).
void BM_IntoFolderAndBack(benchmark::State& state)
{
    LibraryFixture& lib = library();
    RecordBrowser* list = lib.list;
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

// Moving one folder a place down by Ctrl+Down's road, and back.
void BM_MoveFolder(benchmark::State& state)
{
    LibraryFixture& lib = library();
    StallClock stalls;
    double longestStall = 0;
    for (auto _ : state) {
        const QString first = lib.list->item(0)->data(BrowserRole::IdRole).toString();
        stalls.start();
        lib.window->moveFolder(first, 1);
        lib.window->moveFolder(first, 0);
        QApplication::processEvents();
        longestStall = std::max(longestStall, stalls.stop());
    }
    state.counters["stall_ms"] = longestStall;
}
BENCHMARK(BM_MoveFolder)->Iterations(1)->Unit(benchmark::kMillisecond);

// The casting window over the library: Ctrl+N's window with its folder picker, and a finished
// cast's window computing its chart (the history entry written, the lists told).
void BM_CastingWindow(benchmark::State& state)
{
    LibraryFixture& lib = library();
    StallClock stalls;
    double opened = 0;
    double computed = 0;
    for (auto _ : state) {
        stalls.start();
        lib.window->newChart();
        QApplication::processEvents();
        opened = std::max(opened, stalls.stop());
        lib.window->closeWindows();
        QApplication::processEvents();

        const CompletedCast cast{QJsonArray{7, 8, 9, 6, 7, 8}, defaultCastingClock(), true};
        stalls.start();
        {
            NewWindow casting(*lib.store, nullptr, {}, &cast);
            casting.showResult(nullptr);
            QApplication::processEvents();
        }
        computed = std::max(computed, stalls.stop());
    }
    state.counters["open_stall_ms"] = opened;
    state.counters["compute_stall_ms"] = computed;
    state.counters["peak_mb"] = peakMb();
}
BENCHMARK(BM_CastingWindow)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ReadFolders(benchmark::State& state)
{
    LibraryFixture& lib = library();
    for (auto _ : state) {
        benchmark::DoNotOptimize(lib.store->folders());
    }
    state.counters["folders"] = folderCount();
}
BENCHMARK(BM_ReadFolders)->Iterations(2)->Unit(benchmark::kMillisecond);

// The store's two reads of a root listing, apart from the window's rows.
void BM_RootReads(benchmark::State& state)
{
    LibraryFixture& lib = library();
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
