#pragma once

#include "mainwindow/MainWindow.h"
#include "store/Store.h"

#include <QStringList>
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

class QMenu;

// A menu's entries as shown: an entry's text, a tab and its shown key when it
// has one, "(disabled)" behind a disabled entry, "—" for a separator.
QStringList menuEntries(QMenu* menu);

// Opens the window's Edit menu by Alt+E, as a keyboard user does, and reads
// it: an entry's text, a tab and its shown key when it has one, "(disabled)"
// behind a disabled entry, "—" for a separator. With choose, that entry is
// then chosen by Return; otherwise the menu is closed by Escape. With
// picture, the open menu is saved under that name (savePicture).
QStringList useEditMenu(QMainWindow* window, const QString& choose = QString(), const QString& picture = QString());
