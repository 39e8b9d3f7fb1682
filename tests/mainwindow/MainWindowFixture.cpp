/*
 * Builds a store in a temporary folder and a shown main window on top of it, and drives menus
 * through key events as a user would. A test stages an edit first, then brackets the stretch where
 * saving has to fail with breakWrites and healWrites. The menu functions don't touch the fixture:
 * they take a menu or a window and return its entries as strings, so a test can compare a whole
 * menu at once.
 */
#include "MainWindowFixture.h"

#include "casting/NewWindow.h"
#include "engine/ChartEngine.h"
#include "store/CipherDriver.h"
#include "support/WindowTest.h"

#include <QApplication>
#include <QJsonArray>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

MainWindowFixture::MainWindowFixture()
{
    store::registerWorkspaceDrivers();
    store = std::make_unique<Store>(folder.path(), nullptr, QByteArray());
    window = std::make_unique<MainWindow>(*store);
    window->show();
    window->activateWindow();
    (void)QTest::qWaitForWindowActive(window.get());
}

MainWindowFixture::~MainWindowFixture()
{
    // The window was built on a reference to the store, so it goes first. The folder member is
    // destroyed after this body, once the store is gone.
    window.reset();
    store.reset();
}

QString MainWindowFixture::stageEdit()
{
    const QString folderId = store->addFolder(QStringLiteral("测试"));
    const QJsonObject snapshot = engine::computeChart(QJsonObject{
        {QStringLiteral("time"), QStringLiteral("2024-01-01T12:00:00")},
        {QStringLiteral("lines"), QJsonArray{7, 7, 7, 7, 7, 9}}});
    const QString id = store->addRecord(
        QJsonObject{{QStringLiteral("folder"), folderId}, {QStringLiteral("question"), QStringLiteral("问事")},
                    {QStringLiteral("snapshot"), snapshot}},
        QString(), QString(), false, QString());
    store->setRecordField(id, QStringLiteral("question"), QStringLiteral("新的问事"));
    return id;
}

void MainWindowFixture::breakWrites()
{
    // SQLite keeps a TEMP trigger per connection, so it has to be created through the store
    // itself. It stops UPDATE statements on records; an INSERT still succeeds.
    store->execute(QStringLiteral(
        "CREATE TEMP TRIGGER broken_disk BEFORE UPDATE ON records BEGIN SELECT RAISE(ABORT, '磁盘已满'); END"));
}

void MainWindowFixture::healWrites()
{
    // Without IF EXISTS this fails unless breakWrites ran before.
    store->execute(QStringLiteral("DROP TRIGGER broken_disk"));
}

QStringList menuEntries(QMenu* menu)
{
    QStringList entries;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator()) {
            entries << QStringLiteral("—");
            continue;
        }
        QString entry = action->text();
        if (!action->shortcut().isEmpty()) {
            entry += QLatin1Char('\t') + action->shortcut().toString(QKeySequence::PortableText);
        }
        entries << entry + (action->isEnabled() ? QString() : QStringLiteral("(disabled)"));
    }
    return entries;
}

QStringList useEditMenu(QMainWindow* window, const QString& choose, const QString& picture)
{
    QMenu* edit = window->menuBar()->findChild<QMenu*>(QStringLiteral("editMenu"));
    window->activateWindow();
    if (edit == nullptr || !QTest::qWaitForWindowActive(window)) {
        // The bracketed texts match no real entry, so a failed comparison shows which step went
        // wrong.
        return {QStringLiteral("(no edit menu)")};
    }
    QTest::keyClick(window, Qt::Key_E, Qt::AltModifier);
    if (!QTest::qWaitFor([edit] { return edit->isVisible(); }, 2000)) {
        return {QStringLiteral("(not opened)")};
    }
    const QStringList entries = menuEntries(edit);
    if (!picture.isEmpty()) {
        shiyuan::test::savePicture(edit, picture);
    }
    for (QAction* action : edit->actions()) {
        if (!choose.isEmpty() && action->text() == choose) {
            edit->setActiveAction(action);
        }
    }
    // If no entry has the text choose, mnemonic included, the menu is closed by Escape and the
    // entries are still returned.
    const bool chosen = !choose.isEmpty() && edit->activeAction() != nullptr && edit->activeAction()->text() == choose;
    QTest::keyClick(edit, chosen ? Qt::Key_Return : Qt::Key_Escape);
    // Escape leaves the menu bar in keyboard mode; a second one gives the focus back.
    if (!chosen && QApplication::focusWidget() == window->menuBar()) {
        QTest::keyClick(window->menuBar(), Qt::Key_Escape);
    }
    return entries;
}

NewWindow* MainWindowFixture::castingWindow()
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<NewWindow*>(top); window != nullptr && window->isVisible()) {
            return window;
        }
    }
    return nullptr;
}
