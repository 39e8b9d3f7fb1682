#pragma once

// The library benchmarks' shared fixture: a workspace of its own, filled once per benchmark
// program, and the main window over it; with the measures they report (peak memory, the longest
// stall of the window's thread) and the library of very many folders.

#include "mainwindow/MainWindow.h"
#include "store/Store.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <memory>

class RecordBrowser;

// The peak resident memory of the program so far, in MB.
double peakMb();

// The folders of the large library: a million unless SHIYUAN_BENCH_FOLDERS says otherwise.
int folderCount();

// Folders as an import writes them, listed in the reverse of their insertion so that the stored
// order is what places them.
void fillFolders(Store& store, int count);

// The longest time the window's thread went without running its events, by a timer that asks
// every few milliseconds.
class StallClock {
public:
    StallClock();
    void start();
    // The longest gap, the one running up to now included.
    double stop();

private:
    QTimer ticker;
    QElapsedTimer since;
    double longest = 0;
};

struct LibraryFixture {
    QTemporaryDir directory;
    std::unique_ptr<Store> store;
    std::unique_ptr<MainWindow> window;
    RecordBrowser* list = nullptr;

    // A fresh workspace filled by `fill`.
    explicit LibraryFixture(const std::function<void(Store&)>& fill);
    // The main window over it, shown (it lists the root).
    void openWindow();
};

// The program's one fixture, made by `make` at the first call.
LibraryFixture& sharedLibrary(const std::function<std::unique_ptr<LibraryFixture>()>& make);
