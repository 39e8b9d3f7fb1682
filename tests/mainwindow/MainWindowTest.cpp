/*
 * Runs the main window, its menus, dialogs and secondary windows through key events and signals,
 * and checks what the user, a screen reader and the store get to see. Most tests build their own
 * MainWindowFixture, so they start from a fresh workspace, and cleanup closes leftover windows
 * between them. Dialogs that block their caller are handled by a whenModal callback set up before
 * the key press that opens them; it copies what it sees into locals, which are checked after the
 * dialog has closed. Failed saves follow one pattern: stage an edit, break the writes, try, heal,
 * try again.
 */
#include "MainWindowFixture.h"

#include "shell/ShellHelpers.h"

#include "chartview/ActionGuard.h"
#include "engine/ChartEngine.h"
#include "mainwindow/AboutDialog.h"
#include "mainwindow/EditMenu.h"
#include "mainwindow/HelpDialog.h"
#include "mainwindow/NavigationRail.h"
#include "mainwindow/RecordWindow.h"
#include "platform/Announcement.h"
#include "support/TestRegistry.h"
#include "support/WindowTest.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialog>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QTranslator>

using shiyuan::test::findNamed;

namespace {

// Receives the addresses the program hands to the desktop's browser.
class UrlRecorder : public QObject {
    Q_OBJECT

public:
    UrlRecorder()
    {
        // The handler is registered for the whole process and calls the slot by its name, so open
        // has to stay a slot with this signature.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
    }
    // The registration would otherwise outlive the object it points to.
    ~UrlRecorder() override { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }

    QList<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened.append(url); }
};

// Gives the action texts without their shortcuts or enabled state, unlike menuEntries, for tests
// that care about the entries and their order.
QStringList entryTexts(QMenu* menu)
{
    QStringList texts;
    for (QAction* action : menu->actions()) {
        texts.append(action->isSeparator() ? QStringLiteral("—") : action->text());
    }
    return texts;
}

// The title is compared with its mnemonic marker, as in "帮助(&H)". Null means that the menu bar has
// no such title.
QMenu* menuOf(QMainWindow* window, const QString& title)
{
    for (QAction* action : window->menuBar()->actions()) {
        if (action->text() == title) {
            return action->menu();
        }
    }
    return nullptr;
}

// Opens a menu of the window's menu bar by its Alt mnemonic, walks down to the
// entry and presses Return: what a keyboard user does.
bool chooseByKeyboard(QMainWindow* window, Qt::Key mnemonic, const QString& title, const QString& entry)
{
    QMenu* menu = menuOf(window, title);
    if (menu == nullptr) {
        return false;
    }
    // A message box or another window may have been active before; the Alt mnemonic needs this
    // window to be the active one.
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window)) {
        return false;
    }
    QTest::keyClick(window, mnemonic, Qt::AltModifier);
    if (!QTest::qWaitFor([menu] { return menu->isVisible(); }, 2000)) {
        return false;
    }
    // One check more than there are entries, because the menu may open with nothing active. With 5
    // entries, the first check then finds none, and the five Down presses bring up entries 1 to 5
    // for the other five checks.
    for (int step = 0; step < menu->actions().size() + 1; ++step) {
        if (menu->activeAction() != nullptr && menu->activeAction()->text() == entry) {
            QTest::keyClick(menu, Qt::Key_Return);
            return true;
        }
        QTest::keyClick(menu, Qt::Key_Down);
    }
    // The entry was not met. An open popup would take the key presses of whatever comes next.
    menu->close();
    return false;
}

} // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

    QTranslator translator;

private slots:
    void initTestCase()
    {
        Q_INIT_RESOURCE(shiyuan);
        // The program's own translation of Qt's texts ("撤消", "确定", ...).
        QVERIFY(shell::loadQtTranslation(translator));
        // Qt keeps a pointer to the translator, which is why it is a member of the test class and
        // is removed again in cleanupTestCase.
        QCoreApplication::installTranslator(&translator);
    }

    void cleanupTestCase() { QCoreApplication::removeTranslator(&translator); }

    // Qt Test calls this after each test function and each data row, also when a check has failed
    // and returned early, so a leftover window can't take the focus from the next test.
    void cleanup() { shiyuan::test::closeAllWindows(); }

    void frameCarriesTheNamedWidgets()
    {
        MainWindowFixture fixture;
        MainWindow* window = fixture.window.get();
        QCOMPARE(window->windowTitle(), QStringLiteral("蓍苑"));
        const QStringList names = {"mainWorkspace", "mainNavigation", "mainColumns", "navigationColumn",
                                   "browserPanel", "browserHeader", "browserTools", "folderHomeNewChart",
                                   "searchCases", "chartHistory", "caseStatistics", "browserBackIcon",
                                   "browserSummary", "newFolderButton", "recordGroupsOnly", "recordSort",
                                   "recordSelectionSummary", "browserPages", "browser", "emptyFoldersHint",
                                   "previousRecordPage", "nextRecordPage", "recordContent", "emptyMessage",
                                   "emptySlogan", "navigationCategory_zeduza", "navigationSettings",
                                   "accountStatus", "navigationCategories"};
        // The name is passed as the failure message, so a missing widget can be told from the
        // others in the list.
        for (const QString& name : names) {
            QVERIFY2(findNamed(window, name) != nullptr, qPrintable(name));
        }
        QCOMPARE(findNamed<QPushButton>(window, "folderHomeNewChart")->accessibleName(),
                 QStringLiteral("开始排盘，Ctrl+N"));
        QCOMPARE(findNamed<QToolButton>(window, "searchCases")->toolTip(), QStringLiteral("搜索卦例 (Ctrl+F)"));
        QCOMPARE(findNamed<QPushButton>(window, "previousRecordPage")->accessibleName(),
                 QStringLiteral("上一页，Alt+PageUp"));
        QCOMPARE(findNamed<QPushButton>(window, "nextRecordPage")->accessibleName(),
                 QStringLiteral("下一页，Alt+PageDown"));
        QCOMPARE(findNamed<QListWidget>(window, "browser")->accessibleName(), QStringLiteral("分类"));
        auto* sort = findNamed<QComboBox>(window, "recordSort");
        QCOMPARE(sort->accessibleName(), QStringLiteral("卦例排序"));
        // Label and stored value are joined as "label=value", so one comparison covers the texts,
        // the keys behind them and their order.
        QStringList sortItems;
        for (int i = 0; i < sort->count(); ++i) {
            sortItems << sort->itemText(i) + "=" + sort->itemData(i).toString();
        }
        QCOMPARE(sortItems, QStringList({"最新在前=time_desc", "最早在前=time_asc", "名称拼音升序=title_asc",
                                         "名称拼音降序=title_desc"}));
        QCOMPARE(findNamed<QLabel>(window, "emptySlogan")->text(), QStringLiteral("专注排盘，用心记录"));
        QCOMPARE(findNamed<QStackedWidget>(window, "recordContent")->currentIndex(), 0);
        // Screen readers meet the library column before the content column.
        QAccessibleInterface* columns = QAccessible::queryAccessibleInterface(findNamed(window, "mainColumns"));
        QStringList order;
        for (int i = 0; i < columns->childCount(); ++i) {
            order << columns->child(i)->object()->objectName();
        }
        QCOMPARE(order.first(), QStringLiteral("navigationColumn"));
        // The library list has the focus once the window is up.
        QTRY_COMPARE(QApplication::focusWidget(), findNamed<QWidget>(window, "browser"));
        shiyuan::test::savePicture(window, "main-window");
    }

    void tabOrderRunsFromTheRailIntoTheLibrary()
    {
        MainWindowFixture fixture;
        MainWindow* window = fixture.window.get();
        QWidget* account = findNamed(window, "accountStatus");
        // The walk starts on the account button, which is not in the visited list, because a name
        // is noted after the Tab press has moved the focus.
        account->setFocus(Qt::TabFocusReason);
        QStringList visited;
        for (int i = 0; i < 5; ++i) {
            QVERIFY(QApplication::focusWidget() != nullptr);
            // The key goes to whichever widget has the focus at that moment, so each round
            // continues from where the last one ended.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            visited << QApplication::focusWidget()->objectName();
        }
        QCOMPARE(visited, QStringList({"folderHomeNewChart", "searchCases", "chartHistory", "caseStatistics",
                                       "newFolderButton"}));
        // F3 brings the focus back to the list from anywhere in the window.
        QTest::keyClick(window, Qt::Key_F3);
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("browser"));
    }

    void statusBarMarksOnlyTheSavedMessage_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("complete");
        QTest::newRow("saved") << "已保存" << true;
        QTest::newRow("waiting") << "正在保存…" << false;
        QTest::newRow("failed") << "保存失败，修改仍保留在当前窗口：磁盘已满" << false;
    }

    void statusBarMarksOnlyTheSavedMessage()
    {
        QFETCH(QString, message);
        QFETCH(bool, complete);
        MainWindowFixture fixture;
        // Starting from the saved state makes the second signal do the work: in the "waiting" and
        // "failed" rows the property has to go from true back to false.
        emit fixture.store->saveStateChanged(true, QStringLiteral("已保存"));
        emit fixture.store->saveStateChanged(complete, message);
        QStatusBar* bar = fixture.window->statusBar();
        QCOMPARE(bar->currentMessage(), message);
        QCOMPARE(bar->property("saveComplete").toBool(), complete);
    }

    void closeWaitsUntilTheEditsAreWritten()
    {
        MainWindowFixture fixture;
        const QString id = fixture.stageEdit();
        // The case itself is already stored, so what fails from here on is the staged question
        // when close tries to write it.
        fixture.breakWrites();
        {
            shiyuan::test::MessageBoxCatcher boxes;
            QVERIFY(!fixture.window->close());
            QVERIFY(boxes.waitForBoxes(1));
            QCOMPARE(boxes.seen().front().title, QStringLiteral("保存失败"));
            QVERIFY(boxes.seen().front().text.startsWith(
                QStringLiteral("修改尚未保存。请检查磁盘空间和文件夹权限，保存成功后再关闭。\n")));
            QVERIFY(boxes.seen().front().text.contains(QStringLiteral("磁盘已满")));
            // A refused close reports the failure once, not once for every attempt or edit.
            QCOMPARE(boxes.seen().size(), std::size_t(1));
        }
        QVERIFY(fixture.window->isVisible());
        fixture.healWrites();
        // The edit survived the refused close, so the same call now writes it and goes through.
        QVERIFY(fixture.window->close());
        QCOMPARE(fixture.store->record(id).value("question").toString(), QStringLiteral("新的问事"));
    }

    void recordWindowEscapeClosesOnlyWithItsEditsWritten()
    {
        MainWindowFixture fixture;
        fixture.stageEdit();
        fixture.breakWrites();
        // Declared after the fixture, so it is destroyed before the store it refers to.
        RecordWindow window(*fixture.store);
        // The callback supplies the window's Plate; this window has none and answers null.
        fixture.window->menus(&window, [] { return static_cast<Plate*>(nullptr); });
        window.setCentralWidget(new QLineEdit);
        window.show();
        {
            shiyuan::test::MessageBoxCatcher boxes;
            QTest::keyClick(&window, Qt::Key_Escape);
            QVERIFY(boxes.waitForBoxes(1));
            QCOMPARE(boxes.seen().front().title, QStringLiteral("保存失败"));
        }
        // Escape is refused just like the close of the main window: as long as the edit can't be
        // written, the window stays.
        QVERIFY(window.isVisible());
        fixture.healWrites();
        QTest::keyClick(&window, Qt::Key_Escape);
        QVERIFY(!window.isVisible());
    }

    void failedActionShowsItsWarningAndNeverThrows()
    {
        MainWindowFixture fixture;
        const QString id = fixture.stageEdit();
        const QString other = fixture.store->addFolder(QStringLiteral("乙"));
        fixture.breakWrites();
        shiyuan::test::MessageBoxCatcher boxes;
        // Starts as true, so the false checked below can only come from guardAction.
        bool completed = true;
        // A slot body whose store write fails: the box names the action, the
        // event loop sees no exception.
        QTimer::singleShot(0, fixture.window.get(), [&] {
            // A changed folder is written within the call, while the question edit of stageEdit
            // waits for a flush. That is what makes the failure come up inside the guard.
            completed = guardAction(fixture.window.get(), QStringLiteral("移动失败"), [&] {
                fixture.store->setRecordField(id, QStringLiteral("folder"), other);
            });
        });
        // This wait runs the event loop, which fires the timer. The lambda refers to locals of
        // this function, so the wait has to come before they go out of scope.
        QVERIFY(boxes.waitForBoxes(1));
        QVERIFY(!completed);
        QCOMPARE(boxes.seen().front().title, QStringLiteral("移动失败"));
        QVERIFY(boxes.seen().front().text.contains(QStringLiteral("磁盘已满")));
        QCOMPARE(boxes.seen().front().icon, QMessageBox::Warning);
        fixture.healWrites();
        QVERIFY(guardAction(fixture.window.get(), QStringLiteral("移动失败"), [&] {
            fixture.store->setRecordField(id, QStringLiteral("folder"), other);
        }));
        // The second, successful run adds no box, so the count stays at the one from the failure.
        QCOMPARE(boxes.seen().size(), std::size_t(1));
    }

    void setStoreStartsOverOnTheNewStore()
    {
        MainWindowFixture fixture;
        QTemporaryDir other;
        Store next(other.path(), nullptr, QByteArray());
        fixture.window->statusBar()->showMessage(QStringLiteral("已保存"));
        // Setting the store the window already has changes nothing, and the message in the status
        // bar shows it: a real switch clears the bar, as the next call does.
        fixture.window->setStore(fixture.store.get());
        QCOMPARE(fixture.window->statusBar()->currentMessage(), QStringLiteral("已保存"));
        fixture.window->setStore(&next);
        QCOMPARE(&fixture.window->currentStore(), &next);
        QVERIFY(fixture.window->statusBar()->currentMessage().isEmpty());
        // Only the new store speaks to the window now.
        emit fixture.store->saveStateChanged(false, QStringLiteral("正在保存…"));
        QVERIFY(fixture.window->statusBar()->currentMessage().isEmpty());
        emit next.saveStateChanged(true, QStringLiteral("已保存"));
        QCOMPARE(fixture.window->statusBar()->currentMessage(), QStringLiteral("已保存"));
        // next is declared after the fixture and so destroyed before it. The window has to leave
        // that store while it still exists.
        fixture.window->setStore(fixture.store.get());
    }

    void menuBarHasTheThreeMenus()
    {
        MainWindowFixture fixture;
        QStringList titles;
        for (QAction* action : fixture.window->menuBar()->actions()) {
            titles << action->text();
        }
        QCOMPARE(titles, QStringList({"文件(&F)", "编辑(&E)", "帮助(&H)"}));
        QMenu* help = findNamed<QMenu>(fixture.window.get(), "announcementsHelp");
        QVERIFY(help != nullptr);
        QCOMPARE(entryTexts(help), QStringList({"公告", "检查更新", "键盘操作说明", "查看官网", "关于"}));
        QVERIFY(findNamed<QAction>(help, "announcementsAction") != nullptr);
        QVERIFY(findNamed<QAction>(help, "checkDesktopUpdate") != nullptr);
        // The separators are part of the comparison, so moving an entry into another group fails
        // here too.
        QCOMPARE(entryTexts(menuOf(fixture.window.get(), "文件(&F)")),
                 QStringList({"开始排盘(&N)", "—", "导出备份", "导入备份", "—", "导出卦例文档", "—", "设置(&P)", "—", "关闭窗口(&X)"}));
        QVERIFY(findNamed<QAction>(fixture.window.get(), "exportBackup") != nullptr);
        QVERIFY(findNamed<QAction>(fixture.window.get(), "importBackup") != nullptr);
    }

    void everyMenuEntryIsReachedByKeyboard()
    {
        MainWindowFixture fixture;
        MainWindow* window = fixture.window.get();
        // The window only asks for announcements and updates through signals, so the test can
        // count the requests without anything being fetched.
        QSignalSpy announcements(window, &MainWindow::announcementsRequested);
        QSignalSpy updates(window, &MainWindow::updateRequested);
        UrlRecorder browser;

        QVERIFY(chooseByKeyboard(window, Qt::Key_H, "帮助(&H)", "公告"));
        QTRY_COMPARE(announcements.size(), 1);
        // The signal carries the window it came from as its first argument, as a QWidget pointer.
        QCOMPARE(announcements.front().front().value<QWidget*>(), window);

        QVERIFY(chooseByKeyboard(window, Qt::Key_H, "帮助(&H)", "检查更新"));
        QTRY_COMPARE(updates.size(), 1);

        QString helpTitle;
        // Has to be set up before the entry is chosen: the dialog runs its own event loop, and
        // this callback is what closes it.
        shiyuan::test::whenModal([&helpTitle](QWidget* dialog) {
            helpTitle = dialog->windowTitle();
            static_cast<QDialog*>(dialog)->reject();
        });
        QVERIFY(chooseByKeyboard(window, Qt::Key_H, "帮助(&H)", "键盘操作说明"));
        QTRY_COMPARE(helpTitle, QStringLiteral("键盘操作说明"));

        QVERIFY(chooseByKeyboard(window, Qt::Key_H, "帮助(&H)", "查看官网"));
        // The recorder takes the https address in place of a browser, so the list holds exactly
        // the one page opened so far.
        QTRY_COMPARE(browser.opened, QList<QUrl>({serviceWebPage()}));

        QString aboutName;
        shiyuan::test::whenModal([&aboutName](QWidget* dialog) {
            aboutName = dialog->objectName();
            static_cast<QDialog*>(dialog)->reject();
        });
        QVERIFY(chooseByKeyboard(window, Qt::Key_H, "帮助(&H)", "关于"));
        QTRY_COMPARE(aboutName, QStringLiteral("aboutDialog"));

        // Closing comes last, because the other entries are reached through the menu bar of a
        // visible window.
        QVERIFY(chooseByKeyboard(window, Qt::Key_F, "文件(&F)", "关闭窗口(&X)"));
        QTRY_VERIFY(!window->isVisible());
    }

    void keyboardHelpOpensOnShiftF1()
    {
        MainWindowFixture fixture;
        QString text;
        QSize size;
        // The dialog exists only while it is open, so the callback copies the text and size out
        // for the checks that follow.
        shiyuan::test::whenModal([&](QWidget* dialog) {
            auto* view = findNamed<QTextEdit>(dialog, "helpText");
            text = view->toPlainText();
            size = dialog->size();
            // The focus arrives through the event loop, so it is polled for and not compared at
            // once.
            QTRY_COMPARE(QApplication::focusWidget(), view);
            QCOMPARE(view->accessibleName(), QStringLiteral("键盘操作说明"));
            QVERIFY(view->isReadOnly());
            shiyuan::test::savePicture(dialog, "keyboard-help");
            static_cast<QDialog*>(dialog)->reject();
        });
        QTest::keyClick(fixture.window.get(), Qt::Key_F1, Qt::ShiftModifier);
        // The text stays empty until the callback has run, so this also proves that Shift+F1
        // opened the dialog.
        QTRY_VERIFY(!text.isEmpty());
        QCOMPARE(text, keyboardHelpText());
        // The comparison above would accept any change made in keyboardHelpText itself. The
        // length, the line count and the first and last lines pin the wording, and need updating
        // together with it.
        QCOMPARE(text.size(), 1008);
        const QStringList lines = text.split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 46);
        QCOMPARE(lines.first(), QStringLiteral("Ctrl+N：开始排盘。"));
        QCOMPARE(lines.last(), QStringLiteral("按 Esc 退出统计。"));
        // The dialog is 560 x 480 unless the screen is too small. With 1920 x 1080 available the
        // limit is 1904 x 1016 and the full size stays; with 800 x 500 it is 784 x 436, which
        // gives 560 x 436.
        QCOMPARE(size, QSize(560, 480).boundedTo(fixture.window->screen()->availableGeometry().size() - QSize(16, 64)));
    }

    void shortHelpTextGetsTheSmallDialog()
    {
        QSize size;
        shiyuan::test::whenModal([&](QWidget* dialog) {
            size = dialog->size();
            static_cast<QDialog*>(dialog)->reject();
        });
        // The call returns once the callback has rejected the dialog, so size is filled in by the
        // next line. Four short lines are enough to get the small format.
        showHelpDialog(nullptr, QStringLiteral("说明"), QStringLiteral("一\n二\n三\n四"));
        QCOMPARE(size, QSize(450, 200));
    }

    void editMenuOffersWhatTheFocusedWidgetCanDo_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<QStringList>("entries");
        // Shared by the rows whose focus ends up on a text field, directly or through a widget
        // that leaves the last field in charge.
        const QStringList editing = {"撤销(&U)", "重做(&R)", "—", "剪切(&T)", "复制(&C)", "粘贴(&P)", "删除", "—", "全选"};
        QTest::newRow("line edit") << "lineEdit" << editing;
        QTest::newRow("text edit") << "textEdit" << editing;
        QTest::newRow("tab bar of a text page") << "tabBar" << editing;
        // At the root no category is selected, and the list offers a single entry of its own.
        QTest::newRow("library list at the root") << "browser" << QStringList({"新建分类"});
        QTest::newRow("menu bar keeps the last widget") << "menuBar" << editing;
        QTest::newRow("account button keeps the last widget") << "accountStatus" << editing;
    }

    void editMenuOffersWhatTheFocusedWidgetCanDo()
    {
        QFETCH(QString, focus);
        QFETCH(QStringList, entries);
        MainWindowFixture fixture;
        MainWindow* window = fixture.window.get();
        // Text fields of the kinds later pages place in the window.
        auto* content = findNamed<QStackedWidget>(window, "recordContent");
        auto* page = new QWidget(content);
        auto* line = new QLineEdit(page);
        line->setObjectName("lineEdit");
        auto* tabs = new QTabWidget(page);
        auto* text = new QTextEdit;
        text->setObjectName("textEdit");
        // The tab bar row expects the editing entries too: with the focus on the tab bar, the menu
        // works for the text page below it.
        tabs->addTab(text, "断语");
        tabs->tabBar()->setObjectName("tabBar");
        tabs->move(0, 40);
        content->addWidget(page);
        content->setCurrentWidget(page);
        line->setText("甲");
        text->setPlainText("乙");
        // Lets the events posted for the new page be handled before the focus moves into it.
        QTest::qWait(0);

        // These two rows test that the menu keeps the widget used before, so a text field needs
        // the focus first.
        if (focus == QLatin1String("menuBar") || focus == QLatin1String("accountStatus")) {
            line->setFocus(Qt::OtherFocusReason);
        }
        QWidget* target = focus == QLatin1String("menuBar") ? window->menuBar() : findNamed(window, focus);
        QVERIFY(target != nullptr);
        target->setFocusPolicy(Qt::StrongFocus);
        target->setFocus(Qt::OtherFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), target);
        auto* edit = findNamed<EditMenu>(window, "editMenu");
        // The menu fills itself on this signal. Emitting it directly builds the entries without a
        // popup, which would bring its own focus changes.
        emit edit->aboutToShow();
        QStringList shown = entryTexts(edit);
        for (QString& entry : shown) {
            // An entry may carry its key after a tab; "撤销(&U)\tCtrl+Z" becomes "撤销(&U)", and a
            // text without a tab stays as it is.
            entry = entry.section(QLatin1Char('\t'), 0, 0);
        }
        QCOMPARE(shown, entries);
        if (focus == QLatin1String("browser")) {
            // The window's own Ctrl+Shift+N, shown on the entry.
            QCOMPARE(edit->actions().front()->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+N")));
            QVERIFY(edit->actions().front()->isEnabled());
            // The rest acts on a text field, which this row doesn't have.
            return;
        }
        // The entries act on the field and say what they did.
        platform::clearAccessibleNotices();
        for (QAction* action : edit->actions()) {
            // Compared by its start, since the action's own text may still have the key behind it.
            if (action->text().startsWith(QStringLiteral("全选"))) {
                action->trigger();
            }
        }
        QTRY_VERIFY(!platform::announcedTexts().empty());
        QCOMPARE(platform::announcedTexts().back(), QStringLiteral("全选"));
    }

    // Ctrl+S writes at once what waits to be written, in the main window and
    // in a case's own window; in a history window it saves the entry as a case.
    void ctrlSSavesWhatTheWindowHolds()
    {
        MainWindowFixture fixture;
        MainWindow* window = fixture.window.get();
        Store& store = *fixture.store;
        const QString id = fixture.stageEdit();
        fixture.breakWrites();
        {
            shiyuan::test::MessageBoxCatcher boxes;
            QTest::keySequence(window, QKeySequence::Save);
            QVERIFY(boxes.waitForBoxes(1));
            QCOMPARE(boxes.seen().front().title, QStringLiteral("保存失败"));
        }
        // A failed save must leave the edit waiting, or the retry after healing would have nothing
        // to write.
        QVERIFY(store.hasPendingEdits());
        fixture.healWrites();
        // The message box took the activation, and a shortcut is handled in the active window.
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        QTest::keySequence(window, QKeySequence::Save);
        QVERIFY(!store.hasPendingEdits());

        window->openRecord(id);
        // The window is found by its title, which is made from the question as edited, not from
        // the one first stored.
        auto* own = qobject_cast<QMainWindow*>(shiyuan::test::waitForWindowTitled(QStringLiteral("新的问事 — 蓍苑")));
        QVERIFY(own != nullptr);
        own->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(own));
        // The edit is made through the store and not in the window, so Ctrl+S there has to write
        // whatever the shared store has waiting.
        store.setRecordField(id, QStringLiteral("question"), QStringLiteral("再改的问事"));
        QVERIFY(store.hasPendingEdits());
        QTest::keySequence(own, QKeySequence::Save);
        QVERIFY(!store.hasPendingEdits());
        // Saving in a case's window leaves it open, in contrast to the history window further
        // down.
        QVERIFY(own->isVisible());
        own->close();

        // A history entry is not a case yet: its caseId gets filled when it is saved as one, which
        // is what the checks at the end rely on.
        const QString entry = store.appendHistory(QJsonObject{{QStringLiteral("question"), QStringLiteral("问升职")},
                {QStringLiteral("judgment"), QString()}, {QStringLiteral("source"), QStringLiteral("manual")},
                {QStringLiteral("snapshot"), engine::computeChart(QJsonObject{
                        {QStringLiteral("time"), QStringLiteral("2024-01-01T12:00:00")},
                        {QStringLiteral("lines"), QJsonArray{7, 8, 9, 7, 6, 7}}})}});
        window->openHistory(entry);
        QWidget* history = shiyuan::test::waitForWindow(
                [](QWidget* top) { return top->objectName() == QLatin1String("historyWindow"); });
        QVERIFY(history != nullptr);
        history->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(history));
        QString asked;
        // Saving from history asks for a folder first. Accepting the dialog unchanged takes its
        // preset choice.
        shiyuan::test::whenModal([&asked](QWidget* dialog) {
            asked = dialog->objectName();
            static_cast<QDialog*>(dialog)->accept();
        });
        QTest::keySequence(history, QKeySequence::Save);
        QCOMPARE(asked, QStringLiteral("chooseHistoryFolder"));
        // The entry now links to the case made from it, and that case has to carry the question
        // over.
        const QString saved = store.history().first()[QStringLiteral("caseId")].toString();
        QVERIFY(!saved.isEmpty());
        QCOMPARE(store.record(saved).value(QStringLiteral("question")).toString(), QStringLiteral("问升职"));
        // The history window closes after the save, and may do so a little later, hence the
        // polling.
        QTRY_VERIFY(!history->isVisible());
    }

    // The library tools show drawn icons in the palette's button-text
    // colour (so they follow the look), greyed when disabled; the figure is
    // centred at the scale of the rect's shorter side.
    void libraryToolsShowDrawnIcons()
    {
        MainWindowFixture fixture;
        // The palette belongs to the whole application, so the old one is kept to be put back for
        // the tests that follow.
        const QPalette before = QApplication::palette();
        QPalette look = before;
        // Two colours far apart show which palette group an icon was drawn from: red for the usual
        // state, blue for the disabled one.
        look.setColor(QPalette::Active, QPalette::ButtonText, QColor(200, 0, 0));
        look.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0, 0, 200));
        QApplication::setPalette(look);
        // Counts nearly opaque pixels whose channels each lie within 7 of the wanted colour. For
        // (200, 0, 0), a pixel of (196, 3, 0) counts and one of (190, 0, 0) does not, being 10 off
        // in red.
        auto inked = [](const QImage& image, QRgb colour) {
            int count = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    // Antialiased edges may round a step off the colour.
                    const QColor pixel = image.pixelColor(x, y);
                    const QColor wanted(colour);
                    count += pixel.alpha() > 200 && std::abs(pixel.red() - wanted.red()) < 8
                                     && std::abs(pixel.green() - wanted.green()) < 8
                                     && std::abs(pixel.blue() - wanted.blue()) < 8
                             ? 1
                             : 0;
                }
            }
            return count;
        };
        for (const char* name : {"searchCases", "chartHistory", "caseStatistics"}) {
            auto* button = findNamed<QToolButton>(fixture.window.get(), QLatin1String(name));
            QCOMPARE(button->iconSize(), QSize(20, 20));
            // More than 20 matching pixels are asked for, so a few stray ones in an otherwise
            // empty picture don't pass.
            QVERIFY2(inked(button->icon().pixmap(QSize(24, 24)).toImage(), qRgb(200, 0, 0)) > 20, name);
            QVERIFY2(inked(button->icon().pixmap(QSize(24, 24), QIcon::Disabled).toImage(), qRgb(0, 0, 200)) > 20,
                    name);
        }
        // The statistics' base line runs from x 4 to 21 of the design square,
        // which sits in the middle of a 48 x 24 picture.
        const QImage wide = findNamed<QToolButton>(fixture.window.get(), "caseStatistics")
                                    ->icon()
                                    .pixmap(QSize(48, 24))
                                    .toImage();
        // The picture is already drawn, so the checks below don't depend on the palette any more.
        QApplication::setPalette(before);
        QCOMPARE(wide.size(), QSize(48, 24));
        // With a square of 24 centred in 48, the line is shifted by 12 and runs from about x 16 to
        // 33: 24 is on it, 6 and 40 are off. Drawn at the left edge (4 to 21) it would cover 6,
        // and stretched to the full width (8 to 42) it would cover 40.
        QVERIFY(qAlpha(wide.pixel(24, 20)) > 200);
        QCOMPARE(qAlpha(wide.pixel(6, 20)), 0);
        QCOMPARE(qAlpha(wide.pixel(40, 20)), 0);
    }

    void editMenuOfAnUntouchedWindowOffersNothing()
    {
        MainWindowFixture fixture;
        QMainWindow other;
        // Gives a second, plain window the same menus. It is not shown, so its line edit has never
        // had the focus and the Edit menu has no widget to work for.
        fixture.window->menus(&other, [] { return static_cast<Plate*>(nullptr); });
        other.setCentralWidget(new QLineEdit);
        auto* edit = findNamed<EditMenu>(&other, "editMenu");
        emit edit->aboutToShow();
        QCOMPARE(entryTexts(edit), QStringList({"无可用操作"}));
        // The backup and document export entries of the main window are absent here, together with
        // their separators.
        QCOMPARE(entryTexts(menuOf(&other, "文件(&F)")), QStringList({"开始排盘(&N)", "—", "设置(&P)", "—", "关闭窗口(&X)"}));
    }

    void aboutDialogShowsVersionAndLinks()
    {
        UrlRecorder browser;
        QString information;
        QStringList linkRoles;
        QStringList pressKeys;
        shiyuan::test::whenModal([&](QWidget* dialog) {
            QCOMPARE(dialog->windowTitle(), QStringLiteral("关于"));
            shiyuan::test::savePicture(dialog, "about");
            bool iconShown = false;
            for (QLabel* label : dialog->findChildren<QLabel*>()) {
                // The icon label is recognised by its 80 x 80 picture, as any one of the labels
                // may hold it.
                iconShown = iconShown || label->pixmap().size() == QSize(80, 80);
            }
            QVERIFY(iconShown);
            auto* text = findNamed<QTextEdit>(dialog, "aboutInformation");
            information = text->toPlainText();
            QTRY_COMPARE(QApplication::focusWidget(), text);
            const QList<AboutLink*> links = dialog->findChildren<AboutLink*>();
            QCOMPARE(links.size(), 2);
            for (AboutLink* link : links) {
                QAccessibleInterface* face = QAccessible::queryAccessibleInterface(link);
                // Role and name are joined into one string, with the role as a number because that
                // is how it is compared below.
                linkRoles << QString::number(face->role()) + ":" + face->text(QAccessible::Name);
                // Overwritten for each link, so the comparison at the end sees the keys of the
                // last one.
                pressKeys = face->actionInterface()->keyBindingsForAction(QAccessibleActionInterface::pressAction());
                QCOMPARE(face->actionInterface()->actionNames(),
                         QStringList({QAccessibleActionInterface::pressAction(),
                                      QAccessibleActionInterface::setFocusAction()}));
            }
            // Tab from the text reaches the first link; Enter opens it.
            QTest::keyClick(text, Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), links.front());
            QTest::keyClick(links.front(), Qt::Key_Return);
            static_cast<QDialog*>(dialog)->reject();
        });
        // Blocks until the callback rejects the dialog; the locals checked below are filled by
        // then.
        showAboutDialog(nullptr);
        // The version is written out here, so this check has to follow each change of the
        // program's version.
        QVERIFY(information.contains(QStringLiteral("版本 1.0.23-148")));
        // The year is taken from the clock, so the dialog has to work it out too and not carry a
        // fixed one.
        QVERIFY(information.contains(QString::number(QDate::currentDate().year())));
        const QString link = QString::number(QAccessible::Link);
        QCOMPARE(linkRoles, QStringList({link + ":用户协议", link + ":隐私政策"}));
        QCOMPARE(pressKeys, QStringList({"Enter", "Space"}));
        // Enter was pressed on the first link alone, so the terms page is the one address
        // recorded.
        QCOMPARE(browser.opened, QList<QUrl>({serviceTermsPage()}));
    }
};

// The classes with Q_OBJECT are defined in a .cpp file, so the moc output has to be included after
// them, below.
SHIYUAN_TEST(MainWindowTest)
#include "MainWindowTest.moc"
