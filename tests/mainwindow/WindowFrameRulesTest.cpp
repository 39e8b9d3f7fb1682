// The frame rules of the main window that a user meets at the edges: where
// the focus goes after paging and after opening or closing a case group, what
// the list says and keeps after an import or a profile switch, the File menu's
// kind, and the keyboard menu of the row that holds the focus mark. (A damaged
// row on the list's roads: DamagedRowsTest.)
#include "MainWindowFixture.h"

#include "StoreFixtures.h"

#include "app/KeyboardMenus.h"
#include "backup/PortableBackup.h"
#include "backup/PortableExport.h"
#include "chartview/BrowserRole.h"
#include "chartview/FeatureMenu.h"
#include "chartview/RecordBrowser.h"
#include "platform/Announcement.h"
#include "support/TestRegistry.h"
#include "support/ModalAnswers.h"
#include "support/WindowTest.h"

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <memory>

using shiyuan::test::findNamed;
using shiyuan::test::MessageBoxCatcher;

namespace {

QStringList addCases(Store& store, const QString& folder, int count)
{
    QJsonObject record = fixtures::newRecord(folder);
    QStringList ids;
    for (int i = 0; i < count; ++i) {
        record.insert(QStringLiteral("question"), QStringLiteral("问%1").arg(i + 1));
        ids << store.addRecord(record, QString(), QString(), false, QString());
    }
    return ids;
}

RecordBrowser* browserOf(MainWindow& window)
{
    return findNamed<RecordBrowser>(&window, "browser");
}

int rowOf(QListWidget* list, const QString& id)
{
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->data(BrowserRole::IdRole).toString() == id) {
            return i;
        }
    }
    return -1;
}

QString currentId(QListWidget* list)
{
    return list->currentItem() != nullptr ? list->currentItem()->data(BrowserRole::IdRole).toString() : QString();
}

// Enters a folder as a user does: its row selected, then Enter.
void enterFolder(MainWindow& window, const QString& folder)
{
    RecordBrowser* list = browserOf(window);
    list->setFocus();
    list->setCurrentRow(rowOf(list, folder), QItemSelectionModel::ClearAndSelect);
    QTest::keyClick(list, Qt::Key_Return);
}

using ImportAnswers = shiyuan::test::ModalAnswers;

// Watches for popup menus while alive: what one offered (menuEntries) is
// kept, then it is closed by Escape.
class MenuWatch {
public:
    MenuWatch()
    {
        QObject::connect(&poll, &QTimer::timeout, &poll, [this] {
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                shown = true;
                entries = menuEntries(menu);
                if (!picture.isEmpty()) {
                    shiyuan::test::savePicture(menu->window(), picture);
                }
                QTest::keyClick(menu, Qt::Key_Escape);
            }
        });
        poll.start(10);
    }

    bool shown = false;
    QStringList entries;
    // With a name, the open menu is saved as that picture (savePicture).
    QString picture;

private:
    QTimer poll;
};

} // namespace

class WindowFrameRulesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        keyboardMenus = new app::KeyboardMenus(qApp);
        qApp->installEventFilter(keyboardMenus);
    }

    void cleanupTestCase() { delete keyboardMenus; }

    void cleanup() { shiyuan::test::closeAllWindows(); }

    // A click on "下一页" or "上一页" leaves the focus in the rows just shown,
    // not on the button or the filter above the list.
    void pageButtonsGiveTheFocusToTheRows()
    {
        MainWindowFixture fixture;
        MainWindow& window = *fixture.window;
        const QString folder = fixture.store->addFolder(QStringLiteral("甲"));
        addCases(*fixture.store, folder, 201);
        enterFolder(window, folder);
        QCOMPARE(window.openFolder(), folder);
        RecordBrowser* list = browserOf(window);
        auto* next = findNamed<QPushButton>(&window, "nextRecordPage");
        auto* previous = findNamed<QPushButton>(&window, "previousRecordPage");
        findNamed<QWidget>(&window, "recordGroupsOnly")->setFocus();

        QTest::mouseClick(next, Qt::LeftButton);
        QCOMPARE(list->count(), 1);
        QCOMPARE(QApplication::focusWidget(), list);
        QCOMPARE(list->currentRow(), 0);

        QTest::mouseClick(previous, Qt::LeftButton);
        QCOMPARE(list->count(), 200);
        QCOMPARE(QApplication::focusWidget(), list);
    }

    // Opening or closing a group on its own header keeps that header current
    // and makes the group the selection, without speaking the list again;
    // from a member the focus mark moves to the header, which is spoken.
    // Either way the rows have the keyboard focus afterwards (a list that
    // takes the focus speaks its row as always).
    void groupStepsFollowTheRowActedOn_data()
    {
        QTest::addColumn<QString>("road");
        QTest::addColumn<bool>("expanded");
        QTest::addColumn<bool>("headerSelected");
        QTest::addColumn<bool>("spoken");
        QTest::newRow("Right on the header, nothing selected") << "right on header" << true << true << false;
        QTest::newRow("Left on a member") << "left on member" << true << false << true;
        QTest::newRow("Edit menu entry, focus on the sort box") << "edit menu" << true << true << true;
    }

    void groupStepsFollowTheRowActedOn()
    {
        QFETCH(QString, road);
        QFETCH(bool, expanded);
        QFETCH(bool, headerSelected);
        QFETCH(bool, spoken);
        MainWindowFixture fixture;
        MainWindow& window = *fixture.window;
        Store& store = *fixture.store;
        const QString folder = store.addFolder(QStringLiteral("甲"));
        const QStringList cases = addCases(store, folder, 4);
        const QString group = store.joinGroup(cases[0], cases[1], false, QStringLiteral("一组"));
        enterFolder(window, folder);
        RecordBrowser* list = browserOf(window);
        list->setFocus();
        if (road == QLatin1String("left on member")) {
            window.expandGroup(group, 1);
            list->setCurrentRow(rowOf(list, cases[1]), QItemSelectionModel::ClearAndSelect);
        } else {
            list->setCurrentRow(rowOf(list, group), QItemSelectionModel::ClearAndSelect);
        }
        if (road == QLatin1String("right on header")) {
            // Escape drops the selection; the focus mark stays on the header.
            QTest::keyClick(list, Qt::Key_Escape);
            QVERIFY(list->selectedItems().isEmpty());
        }
        platform::clearAccessibleNotices();

        if (road == QLatin1String("right on header")) {
            QTest::keyClick(list, Qt::Key_Right);
        } else if (road == QLatin1String("left on member")) {
            QTest::keyClick(list, Qt::Key_Left);
        } else {
            findNamed<QWidget>(&window, "recordSort")->setFocus();
            QVERIFY(useEditMenu(&window, QStringLiteral("展开卦例组")).contains(QStringLiteral("展开卦例组")));
        }

        const int header = rowOf(list, group);
        QVERIFY(header >= 0);
        QCOMPARE(list->item(header)->data(BrowserRole::ExpandedRole).toBool(), expanded);
        QCOMPARE(list->currentRow(), header);
        QCOMPARE(list->item(header)->isSelected(), headerSelected);
        QCOMPARE(window.selectedRecordIds().size(), headerSelected ? 2 : 1);
        QTRY_COMPARE(QApplication::focusWidget(), list);
        // The header is heard by its own focus report, once, and nothing is said beside it.
        int headerHeard = 0;
        for (const platform::AccessibleNotice& notice : platform::accessibleNotices()) {
            headerHeard += notice.type == QAccessible::Focus && notice.text.startsWith(QStringLiteral("卦例组 一组")) ? 1 : 0;
        }
        QCOMPARE(headerHeard, spoken ? 1 : 0);
        QCOMPARE(platform::announcedTexts(), std::vector<QString>{});
    }

    // After an import the folder list starts afresh: nothing of the list from
    // before stays selected, and once the summary is closed the list speaks
    // the new rows.
    void importShowsAFreshFolderList_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("firstFolder");
        QTest::newRow("another library replaces, at the root") << "other" << "乙";
        QTest::newRow("the same library again, at the root") << "same" << "甲";
        QTest::newRow("another library replaces, inside a folder") << "other in folder" << "乙";
    }

    void importShowsAFreshFolderList()
    {
        QFETCH(QString, from);
        QFETCH(QString, firstFolder);
        MainWindowFixture fixture;
        MainWindow& window = *fixture.window;
        Store& store = *fixture.store;
        const QString folder = store.addFolder(QStringLiteral("甲"));
        addCases(store, folder, 2);
        QTemporaryDir files;
        const QString path = files.filePath(QStringLiteral("library.syq"));
        {
            fixtures::Workspace other;
            if (from != QLatin1String("same")) {
                addCases(other.store(), other.store().addFolder(QStringLiteral("乙")), 1);
            }
            exportPortable(from == QLatin1String("same") ? store : other.store())->write(path);
        }
        RecordBrowser* list = browserOf(window);
        if (from == QLatin1String("other in folder")) {
            enterFolder(window, folder);
            list->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
        } else {
            list->setFocus();
            list->setCurrentRow(rowOf(list, folder), QItemSelectionModel::ClearAndSelect);
        }
        QTRY_COMPARE(QApplication::focusWidget(), list);

        QSignalSpy resets(list->model(), SIGNAL(modelReset()));
        {
            ImportAnswers answers(path, QStringLiteral("backupReplace"));
            findNamed<QAction>(&window, "importBackup")->trigger();
            QCOMPARE(answers.titles(), QStringList({QStringLiteral("替换导入？"), QStringLiteral("导入完成")}));
        }
        // The imported library is listed once, whole, not also as the import's change comes: the
        // list is emptied as the import begins, and again as the folders are listed at its end.
        QCOMPARE(resets.count(), 2);
        QVERIFY(window.openFolder().isEmpty());
        QCOMPARE(list->item(0)->text(), firstFolder);
        QVERIFY(list->selectedItems().isEmpty());
        // The window's focus goes back to the list as the last box closes,
        // and takes the first folder of the fresh list.
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTRY_COMPARE(QApplication::focusWidget(), list);
        QCOMPARE(list->selectedItems(), QList<QListWidgetItem*>{list->item(0)});
        const auto& notices = platform::accessibleNotices();
        const auto lastFocus = std::find_if(notices.rbegin(), notices.rend(),
                [](const platform::AccessibleNotice& notice) { return notice.type == QAccessible::Focus; });
        QVERIFY(lastFocus != notices.rend());
        QVERIFY2(lastFocus->text.startsWith(firstFolder), qPrintable(lastFocus->text));
    }

    // With the statistics page open, a switch to another profile takes its
    // keys away too: Backspace in an empty field elsewhere no longer closes
    // the search page opened afterwards.
    void profileSwitchDropsTheStatisticsKeys()
    {
        MainWindowFixture fixture;
        MainWindow& window = *fixture.window;
        window.showStatisticsPage();
        QVERIFY(window.currentListPage() != nullptr);
        fixtures::Workspace next;
        window.setStore(&next.store());
        QVERIFY(window.currentListPage() == nullptr);
        window.showSearchPage();
        QWidget* search = window.currentListPage();
        QVERIFY(search != nullptr);

        QLineEdit elsewhere;
        elsewhere.show();
        QTest::keyClick(&elsewhere, Qt::Key_Backspace);
        QCOMPARE(window.currentListPage(), search);
        window.setStore(fixture.store.get());
    }

    // A profile with the same folders and groups (the same backup restored
    // in both) shows none of the old list's state: no selected or current
    // folder, no group opened in the other profile.
    void profileSwitchForgetsTheOldList()
    {
        MainWindowFixture fixture;
        MainWindow& window = *fixture.window;
        Store& store = *fixture.store;
        const QString folder = store.addFolder(QStringLiteral("甲"));
        store.addFolder(QStringLiteral("乙"));
        const QStringList cases = addCases(store, folder, 3);
        const QString group = store.joinGroup(cases[0], cases[1], false, QStringLiteral("一组"));
        QTemporaryDir copy;
        store.execute(QStringLiteral("VACUUM INTO ?"), {copy.filePath(QStringLiteral("workspace.sqlite"))});
        auto next = std::make_unique<Store>(copy.path(), nullptr, QByteArray());

        enterFolder(window, folder);
        window.expandGroup(group, 1);
        RecordBrowser* list = browserOf(window);
        QVERIFY(list->item(rowOf(list, group))->data(BrowserRole::ExpandedRole).toBool());
        window.goBack();
        QCOMPARE(currentId(list), folder);
        QVERIFY(!list->selectedItems().isEmpty());

        window.setStore(next.get());
        QVERIFY(list->selectedItems().isEmpty());
        QCOMPARE(currentId(list), QString());
        QCOMPARE(QApplication::focusWidget(), list);
        enterFolder(window, folder);
        QCOMPARE(window.openFolder(), folder);
        QVERIFY(!list->item(rowOf(list, group))->data(BrowserRole::ExpandedRole).toBool());
        window.setStore(fixture.store.get());
    }

    // Every menu of the menu bar, in the main window and in a record window,
    // is the program's own menu kind.
    void everyMenuOfTheBarIsAFeatureMenu()
    {
        MainWindowFixture fixture;
        const QString folder = fixture.store->addFolder(QStringLiteral("甲"));
        const QString id = addCases(*fixture.store, folder, 1).first();
        fixture.window->openRecord(id);
        QWidget* record = shiyuan::test::waitForWindowTitled(QStringLiteral("问1 — 蓍苑"));
        QVERIFY(record != nullptr);
        for (auto* window : {static_cast<QMainWindow*>(fixture.window.get()), qobject_cast<QMainWindow*>(record)}) {
            const QList<QAction*> entries = window->menuBar()->actions();
            QCOMPARE(entries.size(), 3);
            for (QAction* entry : entries) {
                QVERIFY2(qobject_cast<FeatureMenu*>(entry->menu()) != nullptr, qPrintable(entry->text()));
            }
        }
    }

    // After Escape the focus mark stays on a row with nothing selected;
    // Shift+F10 or the Menu key then opens that row's menu, as a right click
    // on it does, with the row selected.
    void keyboardMenuActsOnTheFocusedRow_data()
    {
        QTest::addColumn<bool>("inFolder");
        QTest::addColumn<bool>("menuKey");
        QTest::addColumn<QString>("firstRowEntry");
        QTest::newRow("folder list, Shift+F10") << false << false << "重命名分类";
        QTest::newRow("folder list, Menu key") << false << true << "重命名分类";
        QTest::newRow("case list, Shift+F10") << true << false << "独立窗口打开";
        QTest::newRow("case list, Menu key") << true << true << "独立窗口打开";
    }

    void keyboardMenuActsOnTheFocusedRow()
    {
        QFETCH(bool, inFolder);
        QFETCH(bool, menuKey);
        QFETCH(QString, firstRowEntry);
        MainWindowFixture fixture;
        MainWindow& window = *fixture.window;
        const QString folder = fixture.store->addFolder(QStringLiteral("甲"));
        fixture.store->addFolder(QStringLiteral("乙"));
        const QStringList cases = addCases(*fixture.store, folder, 3);
        RecordBrowser* list = browserOf(window);
        if (inFolder) {
            enterFolder(window, folder);
        }
        list->setFocus();
        const QString row = inFolder ? cases[1] : folder;
        list->setCurrentRow(rowOf(list, row), QItemSelectionModel::ClearAndSelect);
        QTest::keyClick(list, Qt::Key_Escape);
        QVERIFY(list->selectedItems().isEmpty());
        QCOMPARE(currentId(list), row);

        MenuWatch menu;
        menu.picture = QStringLiteral("keyboard-menu-%1").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
        if (menuKey) {
            // The platform asks the window for a keyboard menu.
            const QPoint at = list->visualItemRect(list->currentItem()).center();
            QContextMenuEvent request(QContextMenuEvent::Keyboard, at, list->viewport()->mapToGlobal(at));
            QCoreApplication::sendEvent(window.windowHandle(), &request);
        } else {
            QTest::keyClick(list, Qt::Key_F10, Qt::ShiftModifier);
        }
        QVERIFY(menu.shown);
        QVERIFY2(menu.entries.contains(firstRowEntry), qPrintable(menu.entries.join(QLatin1Char('|'))));
        QVERIFY2(menu.entries.contains(QStringLiteral("删除")), qPrintable(menu.entries.join(QLatin1Char('|'))));
        QCOMPARE(currentId(list), row);
        QCOMPARE(list->selectedItems().size(), 1);
        QCOMPARE(list->selectedItems().first(), list->currentItem());
        if (inFolder) {
            QCOMPARE(window.selectedRecordIds(), QStringList{row});
        }
    }

private:
    app::KeyboardMenus* keyboardMenus = nullptr;
};

SHIYUAN_TEST(WindowFrameRulesTest)
#include "WindowFrameRulesTest.moc"
