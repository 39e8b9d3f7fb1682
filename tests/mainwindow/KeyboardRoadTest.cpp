#include "MainWindowFixture.h"

#include "app/KeyboardMenus.h"
#include "app/WindowFocus.h"
#include "charttext/CaseText.h"
#include "charttext/ChartPlainText.h"
#include "casting/NewWindow.h"
#include "engine/ChartEngine.h"
#include "mainwindow/RecordWindow.h"
#include "support/FocusMark.h"
#include "support/TestRegistry.h"
#include "support/WindowTest.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QInputDialog>
#include <QJsonArray>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QTabBar>
#include <QTextEdit>
#include <QWindow>
#include <QtTest>

#include <memory>

using namespace shiyuan::test;

namespace {

QString addCase(Store& store, const QString& folder, const QString& question)
{
    const QJsonObject snapshot = engine::computeChart(
            QJsonObject{{"time", "2024-01-01T12:00:00"}, {"lines", QJsonArray{7, 7, 8, 8, 9, 6}}});
    return store.addRecord(QJsonObject{{"folder", folder}, {"question", question}, {"snapshot", snapshot}}, QString(),
            QString(), false, QString());
}

RecordWindow* openRecordWindow(MainWindowFixture& fixture, const QString& id, const QString& title)
{
    fixture.window->openRecord(id);
    auto* window = qobject_cast<RecordWindow*>(waitForWindowTitled(title + QStringLiteral(" — 蓍苑")));
    if (window != nullptr) {
        window->activateWindow();
        (void)QTest::qWaitForWindowActive(window);
    }
    return window;
}

// What a keyboard menu showed: its selected item when it opened. Enter then
// takes that item, or Escape closes the menu.
struct MenuSeen {
    QString selected;
    bool shown = false;
};

void answerNextMenu(MenuSeen& seen, Qt::Key key)
{
    whenShown<QMenu>([&seen, key](QMenu* menu) {
        seen.shown = true;
        seen.selected = menu->activeAction() != nullptr ? menu->activeAction()->text() : QString();
        QTest::keyClick(menu, key);
    });
}

// Walks an open menu by keys to the entry of that path (Down to each entry,
// Right into a submenu) and takes it by Return; false when an entry is not
// found (the menu is then closed).
bool chooseByKeys(QMenu* menu, const QStringList& path)
{
    for (qsizetype depth = 0; depth < path.size(); ++depth) {
        const qsizetype steps = menu->actions().size();
        for (qsizetype i = 0; i <= steps && (menu->activeAction() == nullptr || menu->activeAction()->text() != path[depth]); ++i) {
            QTest::keyClick(menu, Qt::Key_Down);
        }
        if (menu->activeAction() == nullptr || menu->activeAction()->text() != path[depth]) {
            QTest::keyClick(menu, Qt::Key_Escape);
            return false;
        }
        if (depth + 1 < path.size()) {
            QTest::keyClick(menu, Qt::Key_Right);
            auto* sub = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (sub == nullptr || sub == menu) {
                return false;
            }
            menu = sub;
        }
    }
    QTest::keyClick(menu, Qt::Key_Return);
    return true;
}

// The title of the next dialog that opens, which is then closed.
void closeNextDialog(QString& title)
{
    whenModal([&title](QWidget* dialog) {
        title = dialog->windowTitle();
        static_cast<QDialog*>(dialog)->reject();
    });
}

// The buttons a user sees and can press, other than the parts of compound
// controls (a tab bar's scroll arrows, a combo's own button).
QStringList buttonsOutside(QWidget* window, const QList<QWidget*>& ring)
{
    QStringList missing;
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        if (!button->isVisibleTo(window) || !button->isEnabled() || qobject_cast<QTabBar*>(button->parentWidget())) {
            continue;
        }
        if (!ring.contains(button)) {
            missing << button->objectName() + QLatin1Char('|') + button->text();
        }
    }
    return missing;
}

} // namespace

class KeyboardRoadTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsFolder.path());
        menus = new app::KeyboardMenus(qApp);
        qApp->installEventFilter(menus);
        focus = new app::WindowFocus(qApp);
        qApp->installEventFilter(focus);
    }

    void cleanupTestCase()
    {
        delete menus;
        delete focus;
    }

    void cleanup() { closeAllWindows(); }

    // Shift+F10 and the Menu key open the menu a right click opens, with its
    // first item selected, so that Enter takes it.
    void keyboardMenusOpenWithTheirFirstItem()
    {
        MainWindowFixture fixture;
        const QString folder = fixture.store->addFolder(QStringLiteral("家宅"));
        const QString id = addCase(*fixture.store, folder, QStringLiteral("问宅"));
        auto* browser = findNamed<QListWidget>(fixture.window.get(), "browser");
        QTRY_COMPARE(browser->count(), 1);
        browser->setFocus();
        browser->setCurrentRow(0);
        browser->item(0)->setSelected(true);

        MenuSeen seen;
        QString dialogTitle;
        answerNextMenu(seen, Qt::Key_Return);
        closeNextDialog(dialogTitle);
        QTest::keyClick(browser, Qt::Key_F10, Qt::ShiftModifier);
        QVERIFY(seen.shown);
        QCOMPARE(seen.selected, QStringLiteral("重命名分类"));
        QTRY_COMPARE(dialogTitle, QStringLiteral("重命名"));

        // The Menu key: the platform asks the window for a keyboard menu.
        fixture.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(fixture.window.get()));
        browser->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), browser);
        MenuSeen byMenuKey;
        answerNextMenu(byMenuKey, Qt::Key_Escape);
        QContextMenuEvent request(QContextMenuEvent::Keyboard, QPoint(10, 10), browser->mapToGlobal(QPoint(10, 10)));
        QCoreApplication::sendEvent(fixture.window->windowHandle(), &request);
        QVERIFY(byMenuKey.shown);
        QCOMPARE(byMenuKey.selected, QStringLiteral("重命名分类"));

        // The notes of a case in its own window.
        RecordWindow* window = openRecordWindow(fixture, id, QStringLiteral("问宅"));
        QVERIFY(window != nullptr);
        QTest::keyClick(window, Qt::Key_F6);
        auto* notes = findNamed<QListWidget>(window, "recordNotes");
        QTRY_COMPARE(QApplication::focusWidget(), notes);
        MenuSeen noteMenu;
        QString noteDialog;
        answerNextMenu(noteMenu, Qt::Key_Return);
        closeNextDialog(noteDialog);
        QTest::keyClick(notes, Qt::Key_F10, Qt::ShiftModifier);
        QCOMPARE(noteMenu.selected, QStringLiteral("添加批注"));
        QTRY_COMPARE(noteDialog, QStringLiteral("添加批注"));
    }

    // Case A selected, Ctrl+Down moves the focus mark to B, Shift+F10: the
    // menu is B's, as after a right click on B, and every entry acts on B.
    // Two other cases selected give way to B the same way.
    void keyboardMenuActsOnTheFocusedRow_data()
    {
        QTest::addColumn<bool>("twoSelected");
        QTest::addColumn<QStringList>("entry");
        QTest::newRow("删除") << false << QStringList{"删除"};
        QTest::newRow("删除, A and C selected") << true << QStringList{"删除"};
        QTest::newRow("独立窗口打开") << false << QStringList{"独立窗口打开"};
        QTest::newRow("重命名") << false << QStringList{"重命名"};
        QTest::newRow("复制卦盘朗读文本") << false << QStringList{"复制卦盘朗读文本"};
        QTest::newRow("复制卦例文本, A and C selected") << true << QStringList{"复制卦例文本"};
        QTest::newRow("应验状态 → 已应验") << false << QStringList{"应验状态", "已应验"};
    }

    void keyboardMenuActsOnTheFocusedRow()
    {
        QFETCH(bool, twoSelected);
        QFETCH(QStringList, entry);
        MainWindowFixture fixture;
        Store& store = *fixture.store;
        const QString folder = store.addFolder(QStringLiteral("家宅"));
        addCase(store, folder, QStringLiteral("问甲"));
        addCase(store, folder, QStringLiteral("问乙"));
        addCase(store, folder, QStringLiteral("问丙"));
        auto* browser = findNamed<QListWidget>(fixture.window.get(), "browser");
        QTRY_COMPARE(browser->count(), 1);
        browser->setFocus();
        browser->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
        QTest::keyClick(browser, Qt::Key_Return);
        QTRY_COMPARE(browser->count(), 3);
        const auto idAt = [browser](int row) { return browser->item(row)->data(Qt::UserRole).toString(); };
        const QString a = idAt(0);
        const QString b = idAt(1);
        browser->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
        if (twoSelected) {
            QTest::keyClick(browser, Qt::Key_Down, Qt::ControlModifier);
            QTest::keyClick(browser, Qt::Key_Down, Qt::ControlModifier);
            QTest::keyClick(browser, Qt::Key_Space, Qt::ControlModifier);
            QTest::keyClick(browser, Qt::Key_Up, Qt::ControlModifier);
            QCOMPARE(fixture.window->selectedRecordIds(), (QStringList{a, idAt(2)}));
        } else {
            QTest::keyClick(browser, Qt::Key_Down, Qt::ControlModifier);
            QCOMPARE(fixture.window->selectedRecordIds(), QStringList{a});
        }
        QCOMPARE(browser->currentRow(), 1);
        const QString title = charttext::caseTitle(store.record(b));

        const QString name = entry.first();
        MessageBoxCatcher boxes;
        // Shared with the watchers, which outlive the test when nothing shows.
        const auto renamed = std::make_shared<QString>();
        if (name == QStringLiteral("重命名")) {
            whenShown<QInputDialog>([renamed](QInputDialog* dialog) {
                *renamed = dialog->textValue();
                dialog->reject();
            });
        }
        const auto chosen = std::make_shared<bool>(false);
        whenShown<QMenu>([chosen, entry](QMenu* menu) { *chosen = chooseByKeys(menu, entry); });
        QTest::keyClick(browser, Qt::Key_F10, Qt::ShiftModifier);
        QVERIFY2(*chosen, qPrintable(entry.join(QLatin1Char('>'))));
        QCOMPARE(fixture.window->selectedRecordIds(), QStringList{b});

        if (name == QStringLiteral("删除")) {
            QTRY_COMPARE(boxes.seen().size(), std::size_t(1));
            QCOMPARE(boxes.seen().front().text, QStringLiteral("删除卦例“%1”？\n删除后无法恢复。").arg(title));
            QVERIFY(!store.record(b).isEmpty());
        } else if (name == QStringLiteral("独立窗口打开")) {
            QVERIFY(waitForWindowTitled(title + QStringLiteral(" — 蓍苑")) != nullptr);
        } else if (name == QStringLiteral("重命名")) {
            QTRY_COMPARE(*renamed, title);
        } else if (name == QStringLiteral("应验状态")) {
            QCOMPARE(store.record(b).value("verificationStatus").toString(), QStringLiteral("verified"));
            QCOMPARE(store.record(a).value("verificationStatus").toString(QStringLiteral("unknown")),
                    QStringLiteral("unknown"));
        } else {
            QCOMPARE(QGuiApplication::clipboard()->text(),
                    charttext::chartPlainText(store.record(b), name == QStringLiteral("复制卦盘朗读文本")));
        }
        QVERIFY(boxes.seen().size() <= 1);
    }

    // Tab reaches every button of the main window, of a record window
    // ("+ 添加批注" included) and of both pages of the casting window.
    // In a folder the case shown beside the list is read right after it: Tab
    // from the list walks the case's view in its reading order and goes on to
    // the rail at the window's left; Shift+Tab comes back the same way.
    void theShownCaseFollowsItsList()
    {
        MainWindowFixture fixture;
        const QString folder = fixture.store->addFolder(QStringLiteral("家宅"));
        addCase(*fixture.store, folder, QStringLiteral("问甲"));
        auto* browser = findNamed<QListWidget>(fixture.window.get(), "browser");
        QTRY_COMPARE(browser->count(), 1);
        browser->setFocus();
        browser->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
        QTest::keyClick(browser, Qt::Key_Return);
        QTRY_COMPARE(fixture.window->openFolder(), folder);
        QTRY_VERIFY(findNamed<QWidget>(fixture.window.get(), "plateTime") != nullptr
                && findNamed<QWidget>(fixture.window.get(), "plateTime")->isVisible());

        const auto nameOf = [](QWidget* widget) {
            const QString name = widget != nullptr ? widget->objectName() : QStringLiteral("(none)");
            // The rail's category buttons are named after their category's id.
            return name.startsWith(QLatin1String("navigationCategory")) ? QStringLiteral("rail") : name;
        };
        const QStringList forward = {"browser", "plateTime", "recordQuestion", "platePillars", "recordVerification",
                "recordTextTabs", "recordJudgment", "rail"};
        QStringList went{nameOf(QApplication::focusWidget())};
        for (qsizetype step = 1; step < forward.size(); ++step) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            went << nameOf(QApplication::focusWidget());
        }
        QCOMPARE(went, forward);
        QStringList back{nameOf(QApplication::focusWidget())};
        for (qsizetype step = 1; step < forward.size(); ++step) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
            back << nameOf(QApplication::focusWidget());
        }
        std::reverse(back.begin(), back.end());
        QCOMPARE(back, forward);
    }

    void everyButtonIsInTheTabRing()
    {
        MainWindowFixture fixture;
        const QString folder = fixture.store->addFolder(QStringLiteral("家宅"));
        const QString id = addCase(*fixture.store, folder, QStringLiteral("问宅"));
        QTRY_VERIFY(QApplication::focusWidget() != nullptr);
        QCOMPARE(buttonsOutside(fixture.window.get(), tabRing(QApplication::focusWidget())), QStringList());
        RecordWindow* window = openRecordWindow(fixture, id, QStringLiteral("问宅"));
        QVERIFY(window != nullptr);
        QTest::keyClick(window, Qt::Key_F6);
        QTRY_COMPARE(QApplication::focusWidget(), findNamed<QWidget>(window, "recordNotes"));
        const QList<QWidget*> ring = tabRing(QApplication::focusWidget());
        QVERIFY(ring.contains(findNamed<QPushButton>(window, "addNote")));
        QCOMPARE(buttonsOutside(window, ring), QStringList());
        window->close();

        QTest::mouseClick(findNamed<QPushButton>(fixture.window.get(), "folderHomeNewChart"), Qt::LeftButton);
        QTRY_VERIFY(MainWindowFixture::castingWindow() != nullptr);
        NewWindow* casting = MainWindowFixture::castingWindow();
        casting->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(casting));
        QTRY_VERIFY(QApplication::focusWidget() != nullptr);
        QCOMPARE(buttonsOutside(casting, tabRing(QApplication::focusWidget())), QStringList());
        auto* method = findNamed<QComboBox>(casting, "castingMethod");
        method->setCurrentIndex(method->findData(1));
        QTest::keyClick(casting, Qt::Key_Return, Qt::ControlModifier);
        QVERIFY(casting->resultPlate() != nullptr);
        QCOMPARE(buttonsOutside(casting, tabRing(QApplication::focusWidget())), QStringList());
    }

    // The row that shows the focus frame when the keyboard comes into a list
    // is current and selected: Enter opens it, the Edit menu and Ctrl+S act
    // on it, at the root, in a folder and in "排盘历史".
    void theFocusedRowIsTheRowActedOn()
    {
        MainWindowFixture fixture;
        MainWindow* window = fixture.window.get();
        const QString folder = fixture.store->addFolder(QStringLiteral("家宅"));
        fixture.store->addFolder(QStringLiteral("事业"));
        const QString id = addCase(*fixture.store, folder, QStringLiteral("问宅"));
        auto* browser = findNamed<QListWidget>(window, "browser");
        QTRY_COMPARE(browser->count(), 2);
        auto* newFolder = findNamed<QPushButton>(window, "newFolderButton");
        newFolder->setFocus(Qt::TabFocusReason);
        QTest::keyClick(newFolder, Qt::Key_Tab);
        QTRY_COMPARE(QApplication::focusWidget(), browser);
        QCOMPARE(browser->currentRow(), 0);
        QVERIFY(browser->item(0)->isSelected());
        QTest::keyClick(browser, Qt::Key_Return);
        QTRY_COMPARE(browser->accessibleName(), QStringLiteral("家宅"));
        // The list kept the focus while the folder's cases came in.
        QTRY_COMPARE(window->selectedRecordIds(), QStringList{id});
        QCOMPARE(browser->currentRow(), 0);

        // Into the folder's cases from the sort picker above them.
        auto* sort = findNamed<QWidget>(window, "recordSort");
        sort->setFocus(Qt::TabFocusReason);
        browser->setCurrentRow(-1);
        browser->clearSelection();
        QCOMPARE(window->selectedRecordIds(), QStringList());
        QTest::keyClick(sort, Qt::Key_Tab);
        QTRY_COMPARE(QApplication::focusWidget(), browser);
        QCOMPARE(window->selectedRecordIds(), QStringList{id});
        QVERIFY(useEditMenu(window).contains(QStringLiteral("独立窗口打开")));

        // "排盘历史" opened by keyboard: Ctrl+S saves the first entry.
        fixture.store->appendHistory(QJsonObject{{"question", QStringLiteral("问行")}, {"judgment", QString()},
                {"source", QStringLiteral("manual")},
                {"snapshot", engine::computeChart(QJsonObject{
                        {"time", "2024-01-01T12:00:00"}, {"lines", QJsonArray{7, 8, 9, 7, 6, 7}}})}});
        auto* history = findNamed<QWidget>(window, "chartHistory");
        history->setFocus(Qt::TabFocusReason);
        QTest::keyClick(history, Qt::Key_Space);
        QTRY_VERIFY(QApplication::focusWidget() != nullptr
                && QApplication::focusWidget()->objectName() == QStringLiteral("historyList"));
        QString chooser;
        whenModal([&chooser](QWidget* dialog) {
            chooser = dialog->windowTitle();
            static_cast<QDialog*>(dialog)->accept();
        });
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_S, Qt::ControlModifier);
        QTRY_COMPARE(chooser, QStringLiteral("选择分类"));
        QTRY_VERIFY(!fixture.store->history().first().toObject().value("caseId").toString().isEmpty());
    }

    // In "选择分类" a folder made with "新建分类" gets the focus, and Enter
    // there saves the case into it.
    void newSaveFolderTakesTheFocus()
    {
        MainWindowFixture fixture;
        QTest::mouseClick(findNamed<QPushButton>(fixture.window.get(), "folderHomeNewChart"), Qt::LeftButton);
        QTRY_VERIFY(MainWindowFixture::castingWindow() != nullptr);
        NewWindow* casting = MainWindowFixture::castingWindow();
        casting->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(casting));
        auto* method = findNamed<QComboBox>(casting, "castingMethod");
        method->setCurrentIndex(method->findData(1));
        QTest::keyClick(casting, Qt::Key_Return, Qt::ControlModifier);
        // Read while the chooser lives: it is gone once it has closed.
        QString focusAfterNewFolder;
        bool answered = false;
        bool accepted = false;
        whenModal([&](QWidget* chooser) {
            (void)QTest::qWaitForWindowActive(chooser);
            auto* create = findNamed<QPushButton>(chooser, "createSaveFolder");
            create->setFocus();
            whenModal([](QWidget* input) {
                (void)QTest::qWaitForWindowActive(input);
                auto* dialog = qobject_cast<QInputDialog*>(input);
                dialog->setTextValue(QStringLiteral("事业"));
                dialog->accept();
            });
            QTest::keyClick(create, Qt::Key_Space);
            // The window's own return of the focus has run by then.
            QTest::qWait(100);
            QWidget* focused = chooser->focusWidget();
            focusAfterNewFolder = focused != nullptr ? focused->objectName() : QString();
            answered = true;
            if (focused != nullptr) {
                QTest::keyClick(focused, Qt::Key_Return);
            }
            QTest::qWait(50);
            accepted = static_cast<QDialog*>(chooser)->result() == QDialog::Accepted;
            if (chooser->isVisible()) {
                static_cast<QDialog*>(chooser)->reject();
            }
        });
        QPointer<NewWindow> guarded(casting);
        QTest::keyClick(casting, Qt::Key_S, Qt::AltModifier);
        QTRY_VERIFY(answered);
        QCOMPARE(focusAfterNewFolder, QStringLiteral("saveFolderChoice"));
        QVERIFY(accepted);
        QTRY_VERIFY(guarded.isNull());
        const QJsonArray folders = fixture.store->folders();
        QCOMPARE(folders.size(), 1);
        QCOMPARE(fixture.store->recordCount(folders.at(0).toObject().value("id").toString()), 1);
    }

    // A case's window is never a trap: an edit it cannot write names its
    // cause (not the disk for a length rule) and can be given up.
    void recordWindowLetsAnUnwritableEditGo()
    {
        MainWindowFixture fixture;
        const QString folder = fixture.store->addFolder(QStringLiteral("家宅"));
        const QString id = addCase(*fixture.store, folder, QStringLiteral("问宅"));
        QPointer<RecordWindow> window = openRecordWindow(fixture, id, QStringLiteral("问宅"));
        QVERIFY(window != nullptr);
        findNamed<QTextEdit>(window, "recordQuestion")->setPlainText(QString(501, QChar(0x95ee)));
        for (const auto answer : {QMessageBox::No, QMessageBox::Yes}) {
            MessageBoxCatcher boxes(answer);
            QTest::keyClick(window, Qt::Key_Escape);
            QCOMPARE(boxes.seen().size(), std::size_t(1));
            QCOMPARE(boxes.seen().front().title, QStringLiteral("保存失败"));
            QVERIFY2(boxes.seen().front().text.startsWith(QStringLiteral("修改尚未保存：所问何事不能超过500个字符")),
                    qPrintable(boxes.seen().front().text));
            QVERIFY(!boxes.seen().front().text.contains(QStringLiteral("磁盘")));
            QCOMPARE(window.isNull() || !window->isVisible(), answer == QMessageBox::Yes);
        }
        QTRY_VERIFY(window.isNull());
        QVERIFY(!fixture.store->hasPendingEdits());
        QCOMPARE(fixture.store->record(id).value("question").toString(), QStringLiteral("问宅"));
        QVERIFY(fixture.window->close());
    }

private:
    QTemporaryDir settingsFolder;
    app::KeyboardMenus* menus = nullptr;
    app::WindowFocus* focus = nullptr;
};

SHIYUAN_TEST(KeyboardRoadTest)
#include "KeyboardRoadTest.moc"
