#pragma once

#include "mainwindow/MainWindow.h"
#include "store/Store.h"

#include <QTemporaryDir>

#include <memory>

class NewWindow;

// A main window over a fresh guest workspace, shown offscreen.
struct MainWindowFixture {
    MainWindowFixture();
    ~MainWindowFixture();

    // A saved case with a staged question edit that the next flush must write.
    QString stageEdit();
    // Makes every write of a case fail with "磁盘已满" until healed.
    void breakWrites();
    void healWrites();

    // The casting window on screen, if any.
    static NewWindow* castingWindow();

    QTemporaryDir folder;
    std::unique_ptr<Store> store;
    std::unique_ptr<MainWindow> window;
};
