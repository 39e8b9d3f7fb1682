#pragma once

#include "MainWindowFixture.h"

#include "chartview/RecordBrowser.h"
#include "support/WindowTest.h"

#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// What a test that walks the roads of a library keeps for each road: a store made afresh (its
// window made when the road wants it), what the user was shown on the way, and a folder for what
// the road writes.
class LibraryRoads {
protected:
    void startRoad()
    {
        fixture = std::make_unique<MainWindowFixture>();
        fixture->window.reset();
        seen.clear();
        output = std::make_unique<QTemporaryDir>();
    }

    void endRoad()
    {
        shiyuan::test::closeAllWindows();
        fixture.reset();
        output.reset();
    }

    MainWindow& window() { return *fixture->window; }
    Store& store() { return *fixture->store; }
    RecordBrowser* list() { return shiyuan::test::findNamed<RecordBrowser>(fixture->window.get(), "browser"); }

    std::unique_ptr<MainWindowFixture> fixture;
    // What the user was shown: boxes, dialogs, status messages, menus, rows.
    QStringList seen;
    std::unique_ptr<QTemporaryDir> output;
};
