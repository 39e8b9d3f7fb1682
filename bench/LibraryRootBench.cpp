// The library window's root over a library of very many folders (a million
// unless SHIYUAN_BENCH_FOLDERS says otherwise): reading the folders, the
// window's first listing at start (with the peak memory until then), listing
// the root again after a folder is renamed and after one is added, opening a
// folder and going back, moving a folder, the casting window over the library
// (opening it by Ctrl+N, a chart computed in it), the other windows that offer folders (the
// search page, the history page, the group picker, the case documents' tree), and reading every
// folder whole.

#include "LibraryBenchFixture.h"

#include "casting/CompletedCast.h"
#include "casting/NewWindow.h"
#include "chartview/BrowserRole.h"
#include "chartview/RecordBrowser.h"
#include "engine/ChartEngine.h"
#include "library/CaseDocumentDialog.h"
#include "library/GroupPicker.h"
#include "mainwindow/MainWindow.h"
#include "store/FolderCaseCounts.h"
#include "store/FolderHeads.h"
#include "store/Store.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QDialog>
#include <QJsonArray>
#include <QLineEdit>
#include <QListWidget>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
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

// Runs `open` (a window that offers folders, shown modal) and closes the dialog of that name once
// it shows; the longest stall of the window's thread meanwhile.
double stallOpening(const QString& dialogName, const std::function<void()>& open)
{
    QTimer closer;
    closer.setInterval(10);
    QObject::connect(&closer, &QTimer::timeout, [&closer, dialogName] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->objectName() == dialogName && top->isVisible()) {
                closer.stop();
                static_cast<QDialog*>(top)->reject();
                return;
            }
        }
    });
    StallClock stalls;
    stalls.start();
    closer.start();
    open();
    QApplication::processEvents();
    return stalls.stop();
}

// The windows that offer the library's folders, over a million of them with a case and a saved
// history entry in two: the search page finding them (its folder filter), the history page
// naming the folder of a saved entry, the group picker and the case documents' folder tree.
void BM_FolderWindows(benchmark::State& state)
{
    LibraryFixture& lib = library();
    Store& store = *lib.store;
    const QJsonObject chart = engine::computeChart(QJsonObject{{QStringLiteral("time"), QStringLiteral("2024-01-01T12:00:00")},
                                                               {QStringLiteral("lines"), QJsonArray{7, 8, 9, 7, 6, 7}}});
    const QString first = lib.list->item(0)->data(BrowserRole::IdRole).toString();
    const QString second = lib.list->item(1)->data(BrowserRole::IdRole).toString();
    const QString historyId = store.appendHistory(QJsonObject{{QStringLiteral("question"), QStringLiteral("问行程")},
            {QStringLiteral("judgment"), QString()}, {QStringLiteral("source"), QStringLiteral("manual")},
            {QStringLiteral("snapshot"), chart}});
    store.addRecord(QJsonObject{{QStringLiteral("folder"), first}, {QStringLiteral("question"), QStringLiteral("问行程")},
                                {QStringLiteral("snapshot"), chart}},
                    historyId, QString(), false, QString());
    const QString other = store.addRecord(QJsonObject{{QStringLiteral("folder"), second},
                                                      {QStringLiteral("question"), QStringLiteral("问工作")},
                                                      {QStringLiteral("snapshot"), chart}},
                                          QString(), QString(), false, QString());
    lib.window->refreshBrowser(QString(), false);
    QApplication::processEvents();
    double search = 0;
    double history = 0;
    double picker = 0;
    double documents = 0;
    int found = 0;
    for (auto _ : state) {
        StallClock stalls;
        stalls.start();
        lib.window->showSearchPage();
        auto* input = lib.window->currentListPage()->findChild<QLineEdit*>(QStringLiteral("caseSearchInput"));
        input->setText(QStringLiteral("问"));
        emit input->returnPressed();
        QApplication::processEvents();
        search = std::max(search, stalls.stop());
        found = lib.window->currentListPage()->findChild<QListWidget*>(QStringLiteral("searchResults"))->count();
        lib.window->closeListPage();

        stalls.start();
        lib.window->history();
        QApplication::processEvents();
        history = std::max(history, stalls.stop());
        lib.window->closeListPage();

        picker = std::max(picker, stallOpening(QStringLiteral("groupPicker"), [&] {
            chooseCaseGroupTarget(lib.window.get(), store, other, second, QJsonObject(), {});
        }));
        documents = std::max(documents, stallOpening(QStringLiteral("caseDocumentDialog"), [&] {
            library::exportCaseDocuments(store, lib.window.get(), QString(), {});
        }));
    }
    state.counters["search_stall_ms"] = search;
    state.counters["search_rows"] = found;
    state.counters["history_stall_ms"] = history;
    state.counters["group_picker_stall_ms"] = picker;
    state.counters["documents_stall_ms"] = documents;
    state.counters["peak_mb"] = peakMb();
}
BENCHMARK(BM_FolderWindows)->Iterations(1)->Unit(benchmark::kMillisecond);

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
