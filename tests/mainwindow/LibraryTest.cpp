// The library column of the main window, driven through the real store:
// listing and paging, folder order, folder and case management, batch
// actions, groups, verification and cut and paste. A failing store proves
// that a failed action shows its warning and leaves the database as it was.
#include "MainWindowFixture.h"

#include "chartview/BrowserDelegate.h"
#include "chartview/BrowserRole.h"
#include "chartview/BrowserRows.h"
#include "chartview/DesktopTheme.h"
#include "chartview/Detail.h"
#include "chartview/NotesPanel.h"
#include "chartview/Plate.h"
#include "chartview/RecordBrowser.h"
#include "charttext/CaseText.h"
#include "charttext/ChartPlainText.h"
#include "engine/ChartEngine.h"
#include "mainwindow/RecordWindow.h"
#include "platform/Announcement.h"
#include "store/Store.h"
#include "support/TestRegistry.h"
#include "support/WindowTest.h"

#include <QAbstractItemDelegate>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QInputDialog>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>

using shiyuan::test::findNamed;
using shiyuan::test::MessageBoxCatcher;

namespace {

// Counts the rows a list measures, handing all its work to the list's own delegate.
class MeasuringDelegate : public QAbstractItemDelegate {
public:
    // Keeps a plain pointer to the list's delegate and takes no ownership of it, so that delegate
    // must outlive this one. The test has to hand it back to the list before this object leaves
    // the stack.
    explicit MeasuringDelegate(QAbstractItemDelegate* inner)
        : inner(inner)
    {
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        inner->paint(painter, option, index);
    }
    // Every request for a row's size passes through here, so the counter shows how much of the
    // list was measured. The answer comes from the inner delegate, which leaves the layout the
    // same as without counting.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        ++rows;
        return inner->sizeHint(option, index);
    }
    // Forwarding events as well as painting keeps clicks on a row working while the counter is in
    // place. A plain QAbstractItemDelegate would ignore them.
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
            const QModelIndex& index) override
    {
        return inner->editorEvent(event, model, option, index);
    }
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
            const QModelIndex& index) override
    {
        return inner->helpEvent(event, view, option, index);
    }

    // Not owned. It is also what the test gives back to the list at the end.
    QAbstractItemDelegate* inner;
    // Mutable because sizeHint is const in Qt's interface. It is never reset, so it holds the sum
    // over the whole time the delegate is installed.
    mutable int rows = 0;
};

} // namespace

namespace {

// The chart is computed on the first call and the same object is returned from then on. Tests that
// add hundreds of cases therefore pay for one computation, and all the cases they add carry an
// identical chart.
const QJsonObject& sampleSnapshot()
{
    static const QJsonObject snapshot = engine::computeChart(QJsonObject{
            {QStringLiteral("time"), QStringLiteral("2024-01-01T12:00:00")},
            {QStringLiteral("lines"), QJsonArray{7, 8, 9, 7, 6, 7}}});
    return snapshot;
}

// Stores count cases in one folder and returns their ids in the order of creation, so cases[0] is
// the first one added. Questions are numbered from 1: a count of 3 with the default prefix gives
// 问1, 问2 and 问3. Tests lean on that prefix to recognise a row that was read properly. A list row
// need not have the same index as its id here, which is why the tests look rows up by id.
QStringList addCases(Store& store, const QString& folder, int count, const QString& prefix = QStringLiteral("问"))
{
    QStringList ids;
    for (int i = 0; i < count; ++i) {
        ids << store.addRecord(QJsonObject{{QStringLiteral("folder"), folder},
                                       {QStringLiteral("question"), prefix + QString::number(i + 1)},
                                       {QStringLiteral("snapshot"), sampleSnapshot()}},
                QString(), QString(), false, QString());
    }
    return ids;
}

// Every row of the library tables as text: equal dumps mean nothing changed.
QString dumpLibrary(Store& store)
{
    QString dump;
    // The notes and drafts tables are not part of the dump, although breakLibrary blocks them too.
    // A change to those two would not show in a comparison of dumps.
    for (const char* table : {"folders", "records", "case_groups", "case_group_members", "metadata"}) {
        // SQL cannot bind a table name as a parameter, so it goes into the text; the names come
        // from the fixed list above. Ordering by rowid makes two dumps of unchanged tables equal
        // character for character.
        QSqlQuery query = store.execute(QStringLiteral("SELECT * FROM %1 ORDER BY rowid").arg(QLatin1String(table)));
        while (query.next()) {
            for (int i = 0; i < query.record().count(); ++i) {
                dump += query.value(i).toString() + QLatin1Char('|');
            }
            dump += QLatin1Char('\n');
        }
    }
    return dump;
}

// Makes writes fail as a full disk might: 7 tables with 3 operations each give 21 triggers, and
// any of them aborts the statement with the message the tests then look for. The triggers fire per
// row, so a statement that touches no row still succeeds. Reading goes on as usual, which lets the
// window list its rows while nothing can be stored.
void breakLibrary(Store& store)
{
    for (const char* table : {"folders", "records", "case_groups", "case_group_members", "notes", "drafts", "metadata"}) {
        for (const char* op : {"INSERT", "UPDATE", "DELETE"}) {
            // TEMP triggers live in the connection's own temporary schema, so the library file is
            // not altered and closing the connection would remove them. For folders and INSERT
            // this makes broken_folders_INSERT, and healLibrary rebuilds the same name to drop it.
            store.execute(QStringLiteral("CREATE TEMP TRIGGER broken_%1_%2 BEFORE %2 ON %1 BEGIN SELECT "
                                         "RAISE(ABORT, '磁盘已满'); END")
                                  .arg(QLatin1String(table), QLatin1String(op)));
        }
    }
}

// Undoes breakLibrary and has to name the same tables and operations: a pair missing here would
// stay blocked. The statement has no IF EXISTS, so it may run only after breakLibrary on the same
// store, and once for each time.
void healLibrary(Store& store)
{
    for (const char* table : {"folders", "records", "case_groups", "case_group_members", "notes", "drafts", "metadata"}) {
        for (const char* op : {"INSERT", "UPDATE", "DELETE"}) {
            store.execute(QStringLiteral("DROP TRIGGER broken_%1_%2").arg(QLatin1String(table), QLatin1String(op)));
        }
    }
}

// Gives the names in the order store.folders() returns them, unsorted, because the tests use this
// to check the stored order after a move.
QStringList folderNames(Store& store)
{
    QStringList names;
    for (const QJsonValue& folder : store.folders()) {
        names << folder[QStringLiteral("name")].toString();
    }
    return names;
}

// A case whose stored row the store can no longer read: a number beyond
// double range is valid JSON to the database, not to the reader, so every
// listing or reading of it throws "资料格式损坏".
void damageCase(Store& store, const QString& id)
{
    // This is written as SQL straight to the table, since the value has to get past the reader
    // that would refuse it. The tests follow it with a step of their own that makes the list read
    // the row again.
    store.execute(QStringLiteral("UPDATE records SET payload=json_set(payload,'$.title',json('1e999')) WHERE id=?"),
            {id});
}

// Answers the next input dialog with text.
void answerInput(const QString& text)
{
    // Has to be called before the action that opens the dialog, because a modal dialog holds the
    // caller until it is closed. The handler takes a copy of the text, so the caller's string may
    // be gone by the time the dialog appears.
    shiyuan::test::whenModal([text](QWidget* dialog) {
        auto* input = qobject_cast<QInputDialog*>(dialog);
        // Inside a lambda a failed QVERIFY records the failure and leaves only the lambda. The
        // dialog would then still be open and the test function would carry on.
        QVERIFY(input != nullptr);
        input->setTextValue(text);
        input->accept();
    });
}

// Asks for the list's context menu on a row as the mouse does, reads its
// entries (menuEntries) and chooses one by Return, or closes it by Escape;
// with picture, the open menu is saved under that name.
QStringList useContextMenu(QListWidget* list, int row, const QString& choose = QString(),
        const QString& picture = QString())
{
    // Shared with the handler, so the list stays alive even if the menu were to appear after this
    // function had returned.
    auto entries = std::make_shared<QStringList>();
    // Armed before the signal is sent, because an open menu runs its own event loop and the code
    // after the emit waits for it to close.
    shiyuan::test::whenShown<QMenu>([entries, choose, picture](QMenu* menu) {
        *entries = menuEntries(menu);
        if (!picture.isEmpty()) {
            shiyuan::test::savePicture(menu, picture);
        }
        bool found = false;
        // Compares the action's whole text, so a caller passes exactly what the menu item holds.
        // With an empty choose nothing can match and the menu is only read.
        for (QAction* action : menu->actions()) {
            if (!choose.isEmpty() && action->text() == choose) {
                menu->setActiveAction(action);
                found = true;
            }
        }
        // Return triggers the action made active above. A wanted entry that is not in the menu
        // ends in Escape with nothing done, so callers check the effect of the action and not this
        // function.
        QTest::keyClick(menu, found ? Qt::Key_Return : Qt::Key_Escape);
    });
    // Sends the signal itself, with the row's centre in viewport coordinates. Unlike a real right
    // click this moves neither the current row nor the selection, so the caller sets both first
    // where the menu depends on them. The row must exist, since its item is used without a check.
    // The result is read straight afterwards, which relies on the menu having run within the emit.
    emit list->customContextMenuRequested(list->visualItemRect(list->item(row)).center());
    return *entries;
}

} // namespace

// Each slot builds its own fixture with its own store, so no test depends on what another one left
// behind. The helpers below find widgets by object name and rows by stored id, which keeps the
// tests independent of layout and of the listing order. Slots with a _data partner run once for
// each of its rows, with a fresh fixture each time.
class LibraryTest : public QObject {
    Q_OBJECT

    RecordBrowser* browserOf(MainWindowFixture& fixture)
    {
        return findNamed<RecordBrowser>(fixture.window.get(), "browser");
    }

    QString summaryOf(MainWindowFixture& fixture)
    {
        return findNamed<QLabel>(fixture.window.get(), "browserSummary")->text();
    }

    // Works for folders, groups and cases alike, as they all carry their id in the same role. It
    // returns -1 for an id that has no row at present, such as a member of a collapsed group, so
    // callers expand the group first. Rows shift whenever the list is rebuilt, so a result should
    // be used at once and not kept.
    int rowOf(RecordBrowser* list, const QString& id)
    {
        for (int i = 0; i < list->count(); ++i) {
            if (list->item(i)->data(BrowserRole::IdRole).toString() == id) {
                return i;
            }
        }
        return -1;
    }

    // The common way into a folder for tests that are not about the keyboard: it refreshes the
    // list, makes the folder's row current and calls the window's activation directly. The tests
    // that care about Enter press the key instead.
    void openFolder(MainWindowFixture& fixture, const QString& id)
    {
        RecordBrowser* list = browserOf(fixture);
        fixture.window->refreshBrowser(QString(), false);
        list->setCurrentRow(rowOf(list, id));
        fixture.window->activateItem(list->item(rowOf(list, id)));
        // A mismatch records a failure but returns only from this helper. The calling test goes
        // on, so its later checks may fail as a consequence.
        QCOMPARE(fixture.window->openFolder(), id);
    }

private slots:
    // Qt Test calls this after every test function and every data row, including those that a
    // failed check ended early. Record windows opened on the way are closed here, so a search
    // among top-level windows in the next test does not find them.
    void cleanup() { shiyuan::test::closeAllWindows(); }

    // The two counts sit on either side of the page size of 200. 200 cases fill one page exactly,
    // and the summary then leaves out the page numbers; 201 need a second page for a single case.
    void pagingFollowsTheTotal_data()
    {
        QTest::addColumn<int>("cases");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<bool>("pageBar");
        QTest::newRow("one page") << 200 << QStringLiteral("甲，共200条") << false;
        QTest::newRow("two pages") << 201 << QStringLiteral("甲，共201条，第1页，共2页") << true;
    }

    void pagingFollowsTheTotal()
    {
        QFETCH(int, cases);
        QFETCH(QString, summary);
        QFETCH(bool, pageBar);
        MainWindowFixture fixture;
        const QString folder = fixture.store->addFolder(QStringLiteral("甲"));
        addCases(*fixture.store, folder, cases);
        openFolder(fixture, folder);
        RecordBrowser* list = browserOf(fixture);
        QCOMPARE(summaryOf(fixture), summary);
        // Holds for both data rows: with 201 cases the first page is full as well, and the
        // remaining one waits on page two.
        QCOMPARE(list->count(), 200);
        auto* previous = findNamed<QPushButton>(fixture.window.get(), "previousRecordPage");
        auto* next = findNamed<QPushButton>(fixture.window.get(), "nextRecordPage");
        // The bar is found as the button's parent widget. It must be hidden with one page, not
        // merely disabled.
        QCOMPARE(previous->parentWidget()->isVisible(), pageBar);
        // The first page has nothing before it, whichever data row runs.
        QVERIFY(!previous->isEnabled());
        QCOMPARE(next->isEnabled(), pageBar);
        if (!pageBar) {
            return;
        }
        // The buttons (Alt+PageDown, Alt+PageUp) turn the page; the spoken
        // numbers count on from 201.
        QCOMPARE(next->shortcut(), QKeySequence(Qt::AltModifier | Qt::Key_PageDown));
        list->setFocus();
        next->click();
        QCOMPARE(summaryOf(fixture), QStringLiteral("甲，共201条，第2页，共2页"));
        QCOMPARE(list->count(), 1);
        QVERIFY(previous->isEnabled());
        QVERIFY(!next->isEnabled());
        list->setFocus();
        // The position counts over the whole folder and not over the page: row 0 of page two comes
        // after 200 earlier cases, so it is spoken as 201 of 201.
        QCOMPARE(rowPositionText(list, 0), QStringLiteral("第201项共201项"));
        previous->click();
        QCOMPARE(list->count(), 200);
        QVERIFY(!previous->isEnabled());
    }

    void rootListsFoldersAndGoesIntoThem()
    {
        MainWindowFixture fixture;
        RecordBrowser* list = browserOf(fixture);
        auto* hint = findNamed<QLabel>(fixture.window.get(), "emptyFoldersHint");
        // A store without folders shows the hint, and the list says the same in its accessible
        // description for those who cannot see the label.
        QVERIFY(hint->isVisible());
        QCOMPARE(list->accessibleDescription(), QStringLiteral("暂无分类"));
        const QString folder = fixture.store->addFolder(QStringLiteral("甲"));
        fixture.store->setFolderStatisticsIncluded(folder, false);
        addCases(*fixture.store, folder, 3);
        // No refresh is called between the store's changes and these checks. The window has to
        // follow the store by itself, for the new row as well as for the case count and the
        // statistics mark in its text.
        QVERIFY(!hint->isVisible());
        QCOMPARE(list->count(), 1);
        QCOMPARE(list->item(0)->data(Qt::AccessibleTextRole).toString(),
                QStringLiteral("甲 3条卦例，不计入统计"));
        // Enter on the selected folder opens it; Backspace goes back with it selected.
        list->setFocus();
        // Space selects the row the keyboard is on, so Return acts on a selected folder here. The
        // next test covers Return with nothing selected.
        QTest::keyClick(list, Qt::Key_Space);
        QTest::keyClick(list, Qt::Key_Return);
        QCOMPARE(fixture.window->openFolder(), folder);
        QCOMPARE(list->count(), 3);
        // A folder's list allows several rows to be selected, which the batch actions on cases
        // rely on.
        QCOMPARE(list->selectionMode(), QAbstractItemView::ExtendedSelection);
        QCOMPARE(list->accessibleDescription(), QStringLiteral("上下方向键浏览，回车打开"));
        QTest::keyClick(list, Qt::Key_Backspace);
        // An empty folder id means the window is at the root.
        QVERIFY(fixture.window->openFolder().isEmpty());
        QCOMPARE(list->currentRow(), 0);
        QVERIFY(list->item(0)->isSelected());
    }

    // Escape clears the selection; Enter then acts on the row with the
    // keyboard all the same: a folder opens, a case opens in its window.
    void enterAfterEscapeOpensTheRowWithTheKeyboard_data()
    {
        QTest::addColumn<bool>("inFolder");
        QTest::newRow("folder") << false;
        QTest::newRow("case") << true;
    }

    void enterAfterEscapeOpensTheRowWithTheKeyboard()
    {
        QFETCH(bool, inFolder);
        MainWindowFixture fixture;
        const QString folder = fixture.store->addFolder(QStringLiteral("甲"));
        fixture.store->addFolder(QStringLiteral("乙"));
        const QStringList cases = addCases(*fixture.store, folder, 3);
        RecordBrowser* list = browserOf(fixture);
        if (inFolder) {
            openFolder(fixture, folder);
        } else {
            fixture.window->refreshBrowser(QString(), false);
        }
        list->setFocus();
        const QString wanted = inFolder ? list->item(1)->data(BrowserRole::IdRole).toString() : folder;
        // Qt keeps the current row apart from the selection. ClearAndSelect sets both, Escape is
        // to clear only the selection, and Return then has only the current row to go by.
        list->setCurrentRow(rowOf(list, wanted), QItemSelectionModel::ClearAndSelect);
        QTest::keyClick(list, Qt::Key_Escape);
        QVERIFY(list->selectedItems().isEmpty());
        QTest::keyClick(list, Qt::Key_Return);
        if (inFolder) {
            // The window may appear a moment after the key, so the search is repeated until it
            // succeeds or times out. It looks for a visible RecordWindow among the top-level
            // windows and does not check which case it shows.
            QTRY_VERIFY([] {
                const QWidgetList tops = QApplication::topLevelWidgets();
                return std::any_of(tops.cbegin(), tops.cend(),
                        [](QWidget* top) { return qobject_cast<RecordWindow*>(top) != nullptr && top->isVisible(); });
            }());
        } else {
            QCOMPARE(fixture.window->openFolder(), folder);
        }
    }

    // A library of very many folders is read while the window goes on answering (a timer runs,
    // the status bar says what is read); a change made meanwhile is listed right after, and the
    // rows answer every role from what was read.
    void largeRootReadKeepsTheWindowAnswering()
    {
        MainWindowFixture fixture;
        RecordBrowser* list = browserOf(fixture);
        // One statement makes 150000 folders, numbered 0 to 149999, which is far quicker than
        // adding them one by one. Two are special: number 1 is left out of the statistics, and
        // number 2 has the payload [1], which is valid JSON but not an object and must be reported
        // as damaged.
        fixture.store->execute(QStringLiteral(
                "INSERT INTO folders(id,name,payload) WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n "
                "WHERE i<149999) SELECT printf('f%06d',i),printf('分类%d',i),CASE WHEN i=1 THEN "
                "'{\"includeInStatistics\":false}' WHEN i=2 THEN '[1]' ELSE '{}' END FROM n"));
        QString shown;
        QString added;
        // A timer of zero fires as soon as events are handled. It can therefore run before
        // refreshBrowser returns only if the reading lets the event loop turn. If it did not,
        // shown and added would still be empty at the checks below.
        QTimer::singleShot(0, fixture.window.get(), [&] {
            shown = fixture.window->statusBar()->currentMessage();
            // Adding a folder in the middle of the read tests that a change arriving too late for
            // that read is not lost.
            added = fixture.store->addFolder(QStringLiteral("读取时新建"));
        });
        fixture.window->refreshBrowser(QString(), false);
        QCOMPARE(shown, QStringLiteral("正在读取分类…"));
        QVERIFY(!added.isEmpty());
        // The reading message has to be gone once the call returns, or it would stay on the status
        // bar over an idle window.
        QVERIFY(fixture.window->statusBar()->currentMessage().isEmpty());
        // The 150000 folders plus the one added during the read. It is retried because the late
        // folder comes in with a listing of its own after the first. Rows count from 0, so the
        // added folder is at row 150000, the last one.
        QTRY_COMPARE(list->count(), 150001);
        QCOMPARE(list->item(150000)->data(BrowserRole::IdRole).toString(), added);
        QCOMPARE(list->item(1)->data(Qt::AccessibleTextRole).toString(), QStringLiteral("分类1 0条卦例，不计入统计"));
        QVERIFY(list->item(1)->data(BrowserRole::ExcludedFromStatisticsRole).toBool());
        // A damaged folder keeps its place in the list and says what is wrong, while its
        // neighbours read normally.
        QCOMPARE(list->item(2)->data(BrowserRole::SummaryRole).toString(), QStringLiteral("0条卦例，分类资料已损坏"));
        QVERIFY(list->item(2)->data(BrowserRole::UnreadableRole).toBool());
        QVERIFY(list->item(0)->data(BrowserRole::IsFolderRole).toBool());
        QCOMPARE(list->item(0)->text(), QStringLiteral("分类0"));
    }

    // Over a library of very many folders, Enter opens a folder and Backspace comes back without
    // the list measuring row after row (a million rows measured held the window for minutes):
    // folder rows are laid out as one height, and case rows only once the folder rows are gone.
    void largeLibraryOpensAFolderWithoutMeasuringEveryRow()
    {
        MainWindowFixture fixture;
        // The ids are written out by printf, so the first folder is known to be f000000 and cases
        // can be put into it without asking the store.
        fixture.store->execute(QStringLiteral(
                "INSERT INTO folders(id,name,payload) WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n "
                "WHERE i<149999) SELECT printf('f%06d',i),printf('分类%d',i),'{}' FROM n"));
        addCases(*fixture.store, QStringLiteral("f000000"), 3);
        // Waits for the complete listing before the counting delegate goes in, so that first
        // listing does not count towards the total.
        QTRY_COMPARE(browserOf(fixture)->count(), 150000);
        RecordBrowser* list = browserOf(fixture);
        // Lives on the stack, which works because a Qt view does not take ownership of its
        // delegate.
        MeasuringDelegate measuring(list->itemDelegate());
        list->setItemDelegate(&measuring);
        list->setFocus();
        // The row becomes selected some time after the list gets the focus. Without the wait,
        // Return could arrive before there is a row to open.
        QTRY_VERIFY(list->item(0)->isSelected());
        QTest::keyClick(list, Qt::Key_Return);
        QCOMPARE(fixture.window->openFolder(), QStringLiteral("f000000"));
        QCOMPARE(list->count(), 3);
        // A repaint draws at once and brings any pending layout with it. Left to the event loop,
        // the measuring could happen after the counter is read and go unnoticed.
        list->viewport()->repaint();
        QTest::keyClick(list, Qt::Key_Backspace);
        QTRY_COMPARE(list->count(), 150000);
        list->viewport()->repaint();
        // The count covers opening the folder and coming back together. The limit leaves ample
        // room for the rows on the screen, while a single pass over all the folders would reach
        // 150000.
        QVERIFY2(measuring.rows < 1000, qPrintable(QString::number(measuring.rows)));
        // The list's own delegate goes back before the counting one is destroyed at the end of the
        // function.
        list->setItemDelegate(measuring.inner);
    }

    void foldersMoveByKeyMenuAndStatusBar()
    {
        MainWindowFixture fixture;
        for (const char* name : {"A", "B", "C", "D", "E"}) {
            fixture.store->addFolder(QString::fromLatin1(name));
        }
        RecordBrowser* list = browserOf(fixture);
        const QString d = list->item(3)->data(BrowserRole::IdRole).toString();
        // The target is an index from 0: D leaves place 3 and goes in at index 1, so A B C D E
        // becomes A D B C E. The message counts from 1 for the user and says place 2.
        fixture.window->moveFolder(d, 1);
        QCOMPARE(folderNames(*fixture.store), (QStringList{"A", "D", "B", "C", "E"}));
        QCOMPARE(fixture.window->statusBar()->currentMessage(), QStringLiteral("D 已移到第2项"));
        // The current row follows the folder to its new place, so another move by key acts on the
        // same folder. The announcement below carries the status bar's text to screen readers.
        QCOMPARE(list->currentRow(), 1);
        QCOMPARE(platform::announcedTexts().back(), QStringLiteral("D 已移到第2项"));
        QVERIFY(!list->property("syqFolderMove").toBool());
        // By key: Ctrl+Shift+Down on the selected folder.
        list->setFocus();
        // Row 0 is A after the first move. Moving it down one place swaps it with D, which gives D
        // A B C E and leaves D at index 0 for the checks below.
        list->setCurrentRow(0);
        QTest::keyClick(list, Qt::Key_Down, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(folderNames(*fixture.store), (QStringList{"D", "A", "B", "C", "E"}));
        // Out of range or in place: nothing stored.
        const QString before = dumpLibrary(*fixture.store);
        // With five folders the valid places are 0 to 4, so -1 and 5 lie just outside, and 0 is
        // where D already is. Comparing the whole dump also catches a write that happens to keep
        // the order.
        fixture.window->moveFolder(d, -1);
        fixture.window->moveFolder(d, 5);
        fixture.window->moveFolder(d, 0);
        QCOMPARE(dumpLibrary(*fixture.store), before);
    }

    // Every management action over a store whose library tables refuse to
    // change: the action's warning, the database unchanged; then the same
    // action on the healed store does its work.
    void failedActionsLeaveTheDatabaseUnchanged_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("title");
        for (const char* action : {"rename folder", "delete folder", "move folder", "delete case", "delete cases",
                                   "leave group", "dissolve group", "set verification", "paste"}) {
            QTest::newRow(action) << QString::fromLatin1(action);
        }
    }

    void failedActionsLeaveTheDatabaseUnchanged()
    {
        QFETCH(QString, action);
        MainWindowFixture fixture;
        Store& store = *fixture.store;
        MainWindow& window = *fixture.window;
        const QString first = store.addFolder(QStringLiteral("甲"));
        const QString second = store.addFolder(QStringLiteral("乙"));
        const QStringList cases = addCases(store, first, 4);
        // Only the first two cases are grouped. The last two stay single for the actions that
        // delete, verify or move cases outside a group.
        const QString group = store.joinGroup(cases[0], cases[1], false, QStringLiteral("一组"));
        RecordBrowser* list = browserOf(fixture);

        // Puts the window where the action starts and runs it.
        const std::function<void()> run = [&] {
            window.refreshBrowser(QString(), false);
            if (action == QLatin1String("rename folder")) {
                window.refreshBrowser(first, false);
                list->setCurrentRow(rowOf(list, first));
                // The answer is armed before the rename, which does not return until its dialog
                // has been closed.
                answerInput(QStringLiteral("丙"));
                window.renameCurrent();
            } else if (action == QLatin1String("delete folder")) {
                // Refreshing with an id makes that row current, and the deletion acts on it.
                window.refreshBrowser(first, false);
                window.deleteSelection();
            } else if (action == QLatin1String("move folder")) {
                window.moveFolder(second, 0);
            } else if (action == QLatin1String("delete case")) {
                openFolder(fixture, first);
                window.refreshBrowser(cases[3], false);
                window.deleteSelection();
            } else if (action == QLatin1String("delete cases")) {
                openFolder(fixture, first);
                window.selectAll();
                window.deleteSelection();
            } else if (action == QLatin1String("leave group")) {
                openFolder(fixture, first);
                // The case is one of the two that make up the group.
                window.leaveCaseGroup(cases[0], &window);
            } else if (action == QLatin1String("dissolve group")) {
                openFolder(fixture, first);
                window.dissolveCaseGroup(group, QStringLiteral("一组"), 2);
            } else if (action == QLatin1String("set verification")) {
                openFolder(fixture, first);
                window.refreshBrowser(cases[2], false);
                window.applyBatchAction(Store::RecordAction::SetVerification, QStringLiteral("verified"));
            } else if (action == QLatin1String("paste")) {
                openFolder(fixture, first);
                // The cut is made inside the first folder. Paste then needs its target, so the
                // window goes back to the root and the second folder is made current before
                // pasting.
                window.cutRecords({cases[2], cases[3]}, first, &window);
                window.refreshBrowser(QString(), false);
                fixture.window->goBack();
                window.refreshBrowser(second, false);
                window.pasteRecords();
            }
        };

        // Taken before the triggers are made, with the set-up already stored, so the two dumps
        // differ only if the action changed something.
        const QString before = dumpLibrary(store);
        breakLibrary(store);
        {
            MessageBoxCatcher boxes(QStringLiteral("解除关联"), QMessageBox::Yes);
            run();
            QVERIFY(boxes.waitForBoxes(1));
            const shiyuan::test::SeenBox* warning = nullptr;
            // A question to confirm the action can come before the warning, so the boxes are
            // searched by icon and not by position.
            for (const auto& box : boxes.seen()) {
                if (box.icon == QMessageBox::Warning) {
                    warning = &box;
                }
            }
            QVERIFY2(warning != nullptr, qPrintable(action));
            // Moving a folder reports its own text instead of the database's message. The other
            // actions pass on the text raised by the trigger.
            const QString expected = action == QLatin1String("move folder") ? QStringLiteral("调整分类顺序失败，请重试")
                                                                            : QStringLiteral("磁盘已满");
            QVERIFY2(warning->text.contains(expected), qPrintable(warning->title + warning->text));
        }
        // A warning alone is not enough: an action made of several writes must not leave the first
        // ones behind when a later one fails.
        QCOMPARE(dumpLibrary(store), before);
        healLibrary(store);
        {
            MessageBoxCatcher boxes(QStringLiteral("解除关联"), QMessageBox::Yes);
            run();
            // There is no box to wait for when things go well, so a short pause gives a late
            // warning the chance to appear before the list of boxes is read.
            QTest::qWait(50);
            for (const auto& box : boxes.seen()) {
                QVERIFY2(box.icon != QMessageBox::Warning, qPrintable(box.title + box.text));
            }
        }
        // Some actions only stage their change. It must be written before the dump can show it.
        store.flushEdits();
        QVERIFY2(dumpLibrary(store) != before, qPrintable(action));
    }

    void damagedCaseIsListedWhereverTheListIsBuilt_data()
    {
        QTest::addColumn<QString>("road");
        QTest::newRow("Enter on its folder") << "open";
        QTest::newRow("只看卦例组 turned off") << "groups only";
        QTest::newRow("next page") << "page";
        QTest::newRow("back from the search page") << "back";
        QTest::newRow("clipboard ends a cut") << "clipboard";
        QTest::newRow("expanding its group") << "expand";
        QTest::newRow("store change of the case") << "changed";
    }

    // Every slot that lists a folder holding a case the store cannot read
    // lists it in its place as a row that says so, and nothing else changes:
    // no warning, the folder stays open, the other cases are there.
    void damagedCaseIsListedWhereverTheListIsBuilt()
    {
        QFETCH(QString, road);
        MainWindowFixture fixture;
        Store& store = *fixture.store;
        MainWindow& window = *fixture.window;
        const QString folder = store.addFolder(QStringLiteral("甲"));
        // The page road needs a second page, and 201 cases put exactly one there. The other roads
        // manage with four, two of them in a group.
        const QStringList cases = addCases(store, folder, road == QLatin1String("page") ? 201 : 4);
        const QString group = road == QLatin1String("page")
                                      ? QString()
                                      : store.joinGroup(cases[0], cases[1], false, QStringLiteral("一组"));
        RecordBrowser* list = browserOf(fixture);
        auto* groupsOnly = findNamed<QCheckBox>(&window, "recordGroupsOnly");
        list->setFocus();
        const auto enterFolder = [&] {
            list->setCurrentRow(rowOf(list, folder), QItemSelectionModel::ClearAndSelect);
            QTest::keyClick(list, Qt::Key_Return);
        };
        QString damaged = cases[3];
        // Every road but the first enters the folder while all its cases can still be read. The
        // list has then been built once, and the step after the damage must make it read the
        // broken row anew.
        if (road != QLatin1String("open")) {
            enterFolder();
            QCOMPARE(window.openFolder(), folder);
        }
        if (road == QLatin1String("groups only")) {
            groupsOnly->click();
            // With the box ticked only the group's header is left, as the group is collapsed. The
            // case to be damaged is out of sight and has to come back when the box is cleared.
            QCOMPARE(list->count(), 1);
        } else if (road == QLatin1String("page")) {
            // Skips 200 cases and takes one, which is the single case of page two. The store is
            // asked because the order of listing need not be the order of creation.
            damaged = store.recordPage(folder, 200, 1).at(0)[QStringLiteral("id")].toString();
        } else if (road == QLatin1String("back")) {
            QTest::keySequence(&window, QKeySequence::Find);
            QVERIFY(window.currentListPage() != nullptr);
        } else if (road == QLatin1String("clipboard")) {
            list->setCurrentRow(rowOf(list, cases[2]), QItemSelectionModel::ClearAndSelect);
            QTest::keySequence(list, QKeySequence::Cut);
            QVERIFY(window.cutPending());
        } else if (road == QLatin1String("expand")) {
            // A member of the collapsed group, so its row is built only when the group is
            // expanded.
            damaged = cases[0];
            list->setCurrentRow(rowOf(list, group), QItemSelectionModel::ClearAndSelect);
        } else if (road == QLatin1String("changed")) {
            // Selected, while the content column shows another case.
            list->setCurrentRow(rowOf(list, damaged), QItemSelectionModel::ClearAndSelect);
            // NoUpdate moves the current row and leaves the selection alone, so the damaged case
            // stays selected while another one is current.
            list->setCurrentRow(rowOf(list, cases[2]), QItemSelectionModel::NoUpdate);
        }
        // The damage comes after the preparation of each road, so only the step under test meets
        // the unreadable row.
        damageCase(store, damaged);

        MessageBoxCatcher boxes;
        if (road == QLatin1String("open")) {
            enterFolder();
        } else if (road == QLatin1String("groups only")) {
            QTest::keyClick(groupsOnly, Qt::Key_Space);
        } else if (road == QLatin1String("page")) {
            // The button's key presses it as a click does, a moment later.
            QTest::keyClick(list, Qt::Key_PageDown, Qt::AltModifier);
            // The wait also ends when a box appears, so a failure is reported with the box's text
            // below and not as a timeout.
            QTRY_VERIFY(summaryOf(fixture).contains(QStringLiteral("第2页")) || !boxes.seen().empty());
        } else if (road == QLatin1String("back")) {
            // The key goes to the widget with the focus, since the search page is in front of the
            // library list at this point.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        } else if (road == QLatin1String("clipboard")) {
            // Other content on the clipboard ends the cut, and the rows that were marked as cut
            // have to be listed without the mark.
            QGuiApplication::clipboard()->setText(QStringLiteral("别的"));
        } else if (road == QLatin1String("expand")) {
            QTest::keyClick(list, Qt::Key_Right);
        } else if (road == QLatin1String("changed")) {
            store.notifyChanged(damaged);
        }
        // Gives a delayed listing or a late warning time to arrive, since the checks below are
        // partly about what must not happen.
        QTest::qWait(50);
        // The text is chosen behind a test for emptiness because front() on an empty container is
        // undefined, and the message may be evaluated even when the check passes.
        QVERIFY2(boxes.seen().empty(), qPrintable(boxes.seen().empty() ? QString() : boxes.seen().front().text));
        QVERIFY(window.isVisible());
        QCOMPARE(window.openFolder(), folder);
        QVERIFY(window.currentListPage() == nullptr);
        QCOMPARE(groupsOnly->isChecked(), false);
        const int row = rowOf(list, damaged);
        QVERIFY(row >= 0);
        QCOMPARE(list->item(row)->text(), QStringLiteral("无法读取的卦例"));
        QVERIFY(list->item(row)->data(BrowserRole::UnreadableRole).toBool());
        QVERIFY(list->item(row)->data(Qt::AccessibleTextRole).toString().contains(QStringLiteral("资料已损坏")));
        // The sound cases around it read as ever.
        for (int i = 0; i < list->count(); ++i) {
            const QString id = list->item(i)->data(BrowserRole::IdRole).toString();
            // The group's header is left out because it shows the group's name and not a question.
            // The remaining rows must start with the prefix that addCases gave them.
            if (id != damaged && id != group) {
                QVERIFY(list->item(i)->text().startsWith(QStringLiteral("问")));
            }
        }
    }

    void leavingAFolderWritesItsEditsFirst()
    {
        MainWindowFixture fixture;
        const QString id = fixture.stageEdit();
        // The fixture made the case and its folder, so the folder's id is read from the record.
        const QString folder = fixture.store->record(id)[QStringLiteral("folder")].toString();
        openFolder(fixture, folder);
        RecordBrowser* list = browserOf(fixture);
        list->setFocus();
        fixture.breakWrites();
        {
            MessageBoxCatcher boxes;
            // Alt+Up leaves the folder, and the staged edit has to be written first. With writes
            // blocked the save fails, and the folder must stay open so the user does not walk away
            // from an unsaved change.
            QTest::keyClick(list, Qt::Key_Up, Qt::AltModifier);
            QVERIFY(boxes.waitForBoxes(1));
            QCOMPARE(boxes.seen().front().title, QStringLiteral("保存失败"));
            QVERIFY(boxes.seen().front().text.contains(QStringLiteral("磁盘已满")));
        }
        QCOMPARE(fixture.window->openFolder(), folder);
        fixture.healWrites();
        // The message box had taken the activation, so the window is made active again before it
        // is sent further keys.
        fixture.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(fixture.window.get()));
        // Alt+Left is another key for the same way out, and with writes working it saves and goes
        // to the root.
        QTest::keyClick(list, Qt::Key_Left, Qt::AltModifier);
        QVERIFY(fixture.window->openFolder().isEmpty());
        // Reads the table itself, so an edit that was merely staged could not pass for a saved
        // one.
        QSqlQuery stored = fixture.store->execute(
                QStringLiteral("SELECT json_extract(payload,'$.question') FROM records WHERE id=?"), {id});
        QVERIFY(stored.next());
        QCOMPARE(stored.value(0).toString(), QStringLiteral("新的问事"));
    }

    void renameRefusesAnOverlongQuestionWithoutWedgingTheStore()
    {
        MainWindowFixture fixture;
        const QString folder = fixture.store->addFolder(QStringLiteral("甲"));
        const QString id = addCases(*fixture.store, folder, 1).first();
        openFolder(fixture, folder);
        fixture.window->refreshBrowser(id, false);
        MessageBoxCatcher boxes;
        // One character more than the 500 that the next test shows to be the limit.
        answerInput(QString(501, QChar(0x95EE)));
        fixture.window->renameCurrent();
        QVERIFY(boxes.waitForBoxes(1));
        QCOMPARE(boxes.seen().front().title, QStringLiteral("无法重命名"));
        QVERIFY(boxes.seen().front().text.contains(QStringLiteral("所问何事")));
        // Nothing staged: later edits still save.
        QVERIFY(fixture.store->flushEdits());
        answerInput(QStringLiteral("新问"));
        fixture.window->renameCurrent();
        QVERIFY(fixture.store->flushEdits());
        QCOMPARE(fixture.store->record(id)[QStringLiteral("question")].toString(), QStringLiteral("新问"));
    }

    // A question stored beyond the rules (by an older version, or another device) is offered as the
    // start the rule takes, saying so as the case's own editor does; taking it keeps that start.
    void renameOffersTheTakenStartOfAQuestionStoredBeyondTheRules()
    {
        MainWindowFixture fixture;
        const QString folder = fixture.store->addFolder(QStringLiteral("甲"));
        const QString id = addCases(*fixture.store, folder, 1).first();
        // Goes past the store's own rules by SQL, as those rules would not let a question of 40000
        // characters in.
        fixture.store->execute(QStringLiteral("UPDATE records SET payload=json_set(payload,'$.question',?) WHERE id=?"),
                {QString(40000, QChar(0x95EE)), id});
        openFolder(fixture, folder);
        fixture.window->refreshBrowser(id, false);
        MessageBoxCatcher boxes;
        QString offered;
        QString label;
        // The handler writes into locals of this function. That works because the dialog runs
        // inside renameCurrent, while they still exist.
        shiyuan::test::whenModal([&offered, &label](QWidget* dialog) {
            auto* input = qobject_cast<QInputDialog*>(dialog);
            QVERIFY(input != nullptr);
            offered = input->textValue();
            label = input->labelText();
            input->accept();
        });
        fixture.window->renameCurrent();
        QCOMPARE(offered, QString(500, QChar(0x95EE)));
        QVERIFY2(label.contains(QStringLiteral("所问何事过长")), qPrintable(label));
        QVERIFY(boxes.seen().empty());
        QVERIFY(fixture.store->flushEdits());
        // Accepting the dialog without typing counts as an answer: the first 500 characters
        // replace the 40000 that were stored.
        QCOMPARE(fixture.store->record(id)[QStringLiteral("question")].toString(), QString(500, QChar(0x95EE)));
    }

    void verificationMarkClicksCycleTheStatus()
    {
        MainWindowFixture fixture;
        const QString folder = fixture.store->addFolder(QStringLiteral("甲"));
        const QString id = addCases(*fixture.store, folder, 1).first();
        openFolder(fixture, folder);
        RecordBrowser* list = browserOf(fixture);
        // A new case begins as unknown. Four clicks go once round the three states and one step
        // further, which shows that unknown leads back to verified.
        for (const char* expected : {"verified", "failed", "unknown", "verified"}) {
            // Looked up again before each click, because a change of status may rebuild the rows
            // and leave an older item pointer dangling.
            QListWidgetItem* row = list->item(rowOf(list, id));
            // The mark's place depends on the row's rectangle and the size of the detail font, so
            // it is computed for the row as it is now and not written down as a fixed point.
            const QRect mark = verificationMarkRect(list->visualItemRect(row), detailFont(list->font()));
            QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, mark.center());
            QCOMPARE(fixture.store->record(id)[QStringLiteral("verificationStatus")].toString(),
                    QString::fromLatin1(expected));
        }
        QCOMPARE(list->item(0)->data(BrowserRole::StatusRole).toString(), QStringLiteral("verified"));
    }

    void cutAndPasteMoveCasesBetweenFolders()
    {
        MainWindowFixture fixture;
        const QString source = fixture.store->addFolder(QStringLiteral("甲"));
        const QString target = fixture.store->addFolder(QStringLiteral("乙"));
        const QStringList cases = addCases(*fixture.store, source, 3);
        openFolder(fixture, source);
        RecordBrowser* list = browserOf(fixture);
        list->setFocus();
        list->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
        // Shift+Down extends the selection from the first row to the second, leaving the third
        // case behind in the source folder.
        QTest::keyClick(list, Qt::Key_Down, Qt::ShiftModifier);
        QCOMPARE(fixture.window->selectedRecordIds().size(), 2);
        QTest::keySequence(list, QKeySequence::Cut);
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        // The clipboard carries nothing but the program's own format, so there is no text for
        // another program to paste.
        QCOMPARE(data->formats(), QStringList{QStringLiteral("application/x-shiyuan-cut")});
        QCOMPARE(data->data(QStringLiteral("application/x-shiyuan-cut")).size(), 36);
        QCOMPARE(fixture.window->statusBar()->currentMessage(), QStringLiteral("已剪切 2 条卦例，请到目标分类粘贴。"));
        // The rows stay in the list until the paste, and the tooltip marks them as waiting.
        // Cutting alone moves nothing.
        QCOMPARE(list->item(0)->toolTip(), QStringLiteral("已剪切，等待粘贴"));
        // Read before going back, since the selection belongs to the open folder's list.
        const QStringList moved = fixture.window->selectedRecordIds();
        fixture.window->goBack();
        list->setCurrentRow(rowOf(list, target), QItemSelectionModel::ClearAndSelect);
        QTest::keySequence(list, QKeySequence::Paste);
        // Pasting on a folder's row at the root also opens that folder, with the moved cases
        // selected.
        QCOMPARE(fixture.window->openFolder(), target);
        QCOMPARE(fixture.store->recordCount(target), 2);
        QCOMPARE(fixture.store->recordCount(source), 1);
        QVERIFY(!fixture.window->cutPending());
        QCOMPARE(fixture.window->statusBar()->currentMessage(), QStringLiteral("已移动 2 条卦例"));
        const QStringList selected = fixture.window->selectedRecordIds();
        // Compared as sets because the target folder may list the cases in another order.
        QCOMPARE(QSet<QString>(moved.begin(), moved.end()), QSet<QString>(selected.begin(), selected.end()));

        // Copying any text ends a pending cut.
        fixture.window->cutRecords({cases[2]}, source, fixture.window.get());
        QVERIFY(fixture.window->cutPending());
        QGuiApplication::clipboard()->setText(QStringLiteral("别的"));
        // News of a clipboard change can arrive through the event loop, so the end of the cut is
        // waited for.
        QTRY_VERIFY(!fixture.window->cutPending());
    }

    void selectionSummaryCountsGroupsAndMembers()
    {
        MainWindowFixture fixture;
        const QString folder = fixture.store->addFolder(QStringLiteral("甲"));
        const QStringList cases = addCases(*fixture.store, folder, 4);
        const QString group = fixture.store->joinGroup(cases[0], cases[1], false, QStringLiteral("一组"));
        openFolder(fixture, folder);
        RecordBrowser* list = browserOf(fixture);
        auto* summary = findNamed<QLabel>(fixture.window.get(), "recordSelectionSummary");
        // Selecting the collapsed group's header selects its members.
        list->setFocus();
        list->setCurrentRow(rowOf(list, group), QItemSelectionModel::ClearAndSelect);
        // The two counts differ on purpose: the text counts the header as one group and no single
        // cases, while the property counts the 2 members an action would reach.
        QCOMPARE(summary->text(), QStringLiteral("已选择 1 个卦例组、0 条卦例"));
        QCOMPARE(list->property("selectedRecordCount").toInt(), 2);
        // Right opens the group; its members follow numbered.
        QTest::keyClick(list, Qt::Key_Right);
        const int header = rowOf(list, group);
        QVERIFY(list->item(header)->data(BrowserRole::ExpandedRole).toBool());
        // The numbers begin at 1 directly below the header. The second row below it must still
        // name the group, so both members are listed under it.
        QCOMPARE(list->item(header + 1)->data(BrowserRole::OrdinalRole).toInt(), 1);
        QCOMPARE(list->item(header + 2)->data(BrowserRole::GroupIdRole).toString(), group);
        // Ctrl+A selects the whole folder.
        QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
        // Two grouped cases and two single ones. The count must not include the header as a case
        // of its own.
        QCOMPARE(list->property("selectedRecordCount").toInt(), 4);
        QCOMPARE(fixture.window->selectedRecordIds().size(), 4);
        QCOMPARE(fixture.window->statusBar()->currentMessage(),
                QStringLiteral("已选择本分类全部 4 条卦例，包含其他分页和收起的组成员"));
        QTest::keyClick(list, Qt::Key_Escape);
        QVERIFY(fixture.window->selectedRecordIds().isEmpty());
    }

    // The Edit menu (Alt+E) and the context menu offer what the library row
    // allows: "新建分类" and a folder's entries at the root, a case's entries
    // in a folder, the batch entries for several cases.
    void editAndContextMenusFollowTheLibraryRow()
    {
        MainWindowFixture fixture;
        Store& store = *fixture.store;
        const QString folder = store.addFolder(QStringLiteral("甲"));
        store.addFolder(QStringLiteral("乙"));
        addCases(store, folder, 2);
        RecordBrowser* list = browserOf(fixture);
        MainWindow* window = fixture.window.get();
        window->refreshBrowser(QString(), false);
        // The keyboard arriving at rows without a current one selects the first (whether it comes
        // before the listing's current row depends on when the window turns active); Escape leaves
        // the root with nothing selected either way.
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        list->setFocus();
        QTRY_VERIFY(list->hasFocus());
        QTest::keyClick(list, Qt::Key_Escape);
        QCOMPARE(list->selectedItems().size(), 0);
        QCOMPARE(useEditMenu(window), QStringList{"新建分类\tCtrl+Shift+N"});

        list->setCurrentRow(rowOf(list, folder));
        // The folder is the first of two, so it cannot go up and that entry is disabled, while
        // moving it down is possible.
        const QStringList folderEntries{"重命名分类", "导出卦例文档", "计入统计", "上移分类\tCtrl+Shift+Up(disabled)",
                "下移分类\tCtrl+Shift+Down", "—", "删除"};
        // At the root the Edit menu is the entry for a new folder followed by the folder's context
        // entries. Building the expected list from folderEntries checks that both menus agree.
        QCOMPARE(useEditMenu(window, QString(), QStringLiteral("edit-menu-library-root")),
                QStringList{"新建分类\tCtrl+Shift+N"} + folderEntries);
        QCOMPARE(useContextMenu(list, rowOf(list, folder), QString(), QStringLiteral("context-menu-folder")),
                folderEntries);
        // The folder's documents: the dialog of that one folder.
        QString folderLabel;
        shiyuan::test::whenModal([&folderLabel](QWidget* dialog) {
            QCOMPARE(dialog->objectName(), QStringLiteral("caseDocumentDialog"));
            QCOMPARE(dialog->windowTitle(), QStringLiteral("导出卦例文档"));
            QVERIFY(findNamed(dialog, "documentCategories") == nullptr);
            // The matching labels are joined into one string, so a second label with the same
            // beginning would also fail the comparison.
            for (QLabel* label : dialog->findChildren<QLabel*>()) {
                folderLabel += label->text().startsWith(QStringLiteral("分类：")) ? label->text() : QString();
            }
            // Closed without accepting, because the test is about what the dialog offers and
            // nothing should be exported.
            static_cast<QDialog*>(dialog)->reject();
        });
        useContextMenu(list, rowOf(list, folder), QStringLiteral("导出卦例文档"));
        QCOMPARE(folderLabel, QStringLiteral("分类：甲"));

        openFolder(fixture, folder);
        list->setFocus();
        list->setCurrentRow(0);
        const QStringList caseEntries{"独立窗口打开", "重命名", "剪切", "添加到已有卦例或卦例组", "应验状态",
                "复制卦盘朗读文本", "复制卦例文本", "复制卦例图片", "导出所选卦例文档", "—", "删除"};
        QCOMPARE(useEditMenu(window, QString(), QStringLiteral("edit-menu-library-case")),
                QStringList({"全选", "取消选择"}) + caseEntries);
        QCOMPARE(useContextMenu(list, 0, QString(), QStringLiteral("context-menu-case")),
                QStringList({"全选", "取消选择"}) + caseEntries);
        shiyuan::test::savePicture(window, QStringLiteral("library-tools-with-icons"));

        // With a second case selected the batch entries replace those of a single case.
        QTest::keyClick(list, Qt::Key_Down, Qt::ShiftModifier);
        const QStringList chosen = window->selectedRecordIds();
        QCOMPARE(chosen.size(), 2);
        // The last entry carries the number of selected cases. Leaving a group is disabled because
        // neither case belongs to one.
        QCOMPARE(useEditMenu(window),
                QStringList({"全选", "取消选择", "—", "剪切", "应验状态", "添加到已有卦例或卦例组",
                        "移出卦例组（请只选择组内成员）(disabled)", "复制卦盘朗读文本", "复制卦例文本", "—",
                        "导出所选卦例文档", "—", "删除所选 2 条卦例"}));
        // The selected cases' documents: those cases of the open folder.
        QString title;
        QString summary;
        shiyuan::test::whenModal([&](QWidget* dialog) {
            title = dialog->windowTitle();
            summary = findNamed<QLabel>(dialog, "documentSummary")->text();
            static_cast<QDialog*>(dialog)->reject();
        });
        useEditMenu(window, QStringLiteral("导出所选卦例文档"));
        // The dialog may open only after the menu has closed and useEditMenu has returned, so its
        // title is waited for. The handler fills in both strings before it closes the dialog, so
        // the summary needs no wait of its own.
        QTRY_COMPARE(title, QStringLiteral("导出所选卦例文档"));
        QCOMPARE(summary, QStringLiteral("导出所选 2 条卦例。"));
    }

    // A case row's own entries: its window, its two texts and its picture;
    // the picture waits for the case's pending edits to be written.
    void caseRowOpensAndCopiesItsCase()
    {
        MainWindowFixture fixture;
        Store& store = *fixture.store;
        const QString folder = store.addFolder(QStringLiteral("甲"));
        const QString id = addCases(store, folder, 1).first();
        openFolder(fixture, folder);
        RecordBrowser* list = browserOf(fixture);
        list->setFocus();
        list->setCurrentRow(0);
        QClipboard* clipboard = QGuiApplication::clipboard();

        useContextMenu(list, 0, QStringLiteral("复制卦盘朗读文本"));
        // The flag picks the text meant for reading aloud. The check that the two texts differ,
        // further down, makes sure that each entry copied its own.
        QCOMPARE(clipboard->text(), charttext::chartPlainText(store.record(id), true));
        useContextMenu(list, 0, QStringLiteral("复制卦例文本"));
        QCOMPARE(clipboard->text(), charttext::chartPlainText(store.record(id), false));
        QVERIFY(clipboard->text() != charttext::chartPlainText(store.record(id), true));

        // Stages a change to the case, and the writes are then blocked, so the flush that precedes
        // the picture has to fail.
        store.setRecordField(id, QStringLiteral("question"), QStringLiteral("改过的问事"));
        fixture.breakWrites();
        {
            MessageBoxCatcher boxes;
            useContextMenu(list, 0, QStringLiteral("复制卦例图片"));
            QVERIFY(boxes.waitForBoxes(1));
            QCOMPARE(boxes.seen().front().title, QStringLiteral("保存失败"));
        }
        // After the failed save the clipboard must not hold a picture that shows a question the
        // database does not have.
        QVERIFY(!clipboard->mimeData()->hasImage());
        fixture.healWrites();
        useContextMenu(list, 0, QStringLiteral("复制卦例图片"));
        QVERIFY(clipboard->mimeData()->hasImage());
        QVERIFY(!clipboard->image().isNull());
        QCOMPARE(fixture.window->statusBar()->currentMessage(), QStringLiteral("已复制卦例图片"));
        // Copying the picture has itself written the staged question, as nothing else flushed it
        // after the writes were healed.
        QVERIFY(!store.hasPendingEdits());

        useContextMenu(list, 0, QStringLiteral("独立窗口打开"));
        QVERIFY(shiyuan::test::waitForWindowTitled(charttext::caseTitle(store.record(id)) + QStringLiteral(" — 蓍苑"))
                != nullptr);
    }

    // Deleting the case the content column shows takes its detail away, when
    // the case goes alone, with another selected case, with its group or with
    // its folder; the next case shown gets a detail of its own.
    void deletedCaseLeavesTheDetail_data()
    {
        QTest::addColumn<QString>("road");
        QTest::newRow("the case") << "case";
        QTest::newRow("two selected cases") << "cases";
        QTest::newRow("its group") << "group";
        QTest::newRow("its folder") << "folder";
    }

    void deletedCaseLeavesTheDetail()
    {
        QFETCH(QString, road);
        MainWindowFixture fixture;
        Store& store = *fixture.store;
        MainWindow& window = *fixture.window;
        const QString folder = store.addFolder(QStringLiteral("甲"));
        const QStringList cases = addCases(store, folder, 4);
        const QString group = store.joinGroup(cases[0], cases[1], false, QStringLiteral("一组"));
        openFolder(fixture, folder);
        RecordBrowser* list = browserOf(fixture);
        auto* content = findNamed<QStackedWidget>(&window, "recordContent");
        // Finds the detail that belongs to a case among all those the window holds, or null if
        // there is none. That covers a detail left in the window without being shown. The cast
        // gives the last return the same type as the first, as a lambda's deduced return type
        // requires.
        const auto detailShowing = [&window](const QString& id) {
            for (Detail* detail : window.findChildren<Detail*>()) {
                if (detail->shownRecordId() == id) {
                    return detail;
                }
            }
            return static_cast<Detail*>(nullptr);
        };
        // The group road needs a member of the group; the others use a case outside it, so that
        // its deletion leaves the group whole.
        const QString shown = road == QLatin1String("group") ? cases[0] : cases[2];
        if (road == QLatin1String("group")) {
            // A member has a row only while its group is open.
            window.expandGroup(group, 1);
        }
        list->setFocus();
        list->setCurrentRow(rowOf(list, shown), QItemSelectionModel::ClearAndSelect);
        QVERIFY(detailShowing(shown) != nullptr);
        QCOMPARE(content->currentWidget(), detailShowing(shown));
        if (road == QLatin1String("cases")) {
            // Adds a row to the selection without moving the current one, so the content column
            // still shows the first case.
            list->item(rowOf(list, cases[3]))->setSelected(true);
        } else if (road == QLatin1String("group")) {
            // Selecting the header selects its members, the shown case among them.
            list->setCurrentRow(rowOf(list, group), QItemSelectionModel::ClearAndSelect);
        } else if (road == QLatin1String("folder")) {
            window.goBack();
            list->setCurrentRow(rowOf(list, folder), QItemSelectionModel::ClearAndSelect);
        }
        // At the root the selection is a folder and not a set of cases, so the ids that must
        // disappear are those of every case in it.
        const QStringList deleted = road == QLatin1String("folder") ? cases : window.selectedRecordIds();
        // Makes sure the road really deletes the shown case. Without this the checks on its detail
        // would prove nothing.
        QVERIFY(deleted.contains(shown));

        {
            MessageBoxCatcher boxes(QStringLiteral("删除"), QMessageBox::Yes);
            QTest::keyClick(list, Qt::Key_Delete);
            QVERIFY(boxes.waitForBoxes(1));
        }
        for (const QString& id : deleted) {
            QVERIFY(store.record(id).isEmpty());
            // The detail must be gone from the window and not only hidden, or it would go on
            // holding a case that no longer exists.
            QVERIFY2(detailShowing(id) == nullptr, qPrintable(id));
        }
        // Page 0 of the content column is the one without a case.
        QCOMPARE(content->currentIndex(), 0);
        if (road != QLatin1String("folder")) {
            window.expandGroup(group, 1);
            // Picks a case that outlives the deletion: the group road removes cases 0 and 1, so 3
            // is left, while the other two remove case 2 or cases 2 and 3, so 0 is left. On the
            // folder road no case remains to be shown.
            const QString next = road == QLatin1String("group") ? cases[3] : cases[0];
            list->setCurrentRow(rowOf(list, next), QItemSelectionModel::ClearAndSelect);
            QVERIFY(!deleted.contains(next));
            QVERIFY(detailShowing(next) != nullptr);
            QCOMPARE(content->currentWidget(), detailShowing(next));
        }
    }

    // With the focus on a case's plate the Edit menu offers the three copies
    // and the case's management, in the main window and in the case's own
    // window; on its notes, the note entries.
    void editMenuOnAPlateAndOnTheNotes()
    {
        MainWindowFixture fixture;
        Store& store = *fixture.store;
        const QString folder = store.addFolder(QStringLiteral("甲"));
        const QString id = addCases(store, folder, 1).first();
        openFolder(fixture, folder);
        RecordBrowser* list = browserOf(fixture);
        list->setCurrentRow(0);
        auto* content = findNamed<QStackedWidget>(fixture.window.get(), "recordContent");
        // The content column leaves page 0 when the case's detail is in place, so only then can
        // its plate be looked for.
        QTRY_VERIFY(content->currentIndex() != 0);
        const QStringList plateEntries{"复制卦盘朗读文本\tCtrl+C", "复制卦例文本\tShift+C",
                "复制卦例图片\tCtrl+Shift+C", "—", "剪切", "添加到已有卦例或卦例组", "应验状态"};
        auto* plate = content->currentWidget()->findChild<Plate*>();
        QVERIFY(plate != nullptr);
        plate->setFocus(Qt::OtherFocusReason);
        // The focus may be handed on to a child of the plate, and either place counts as being on
        // it.
        QTRY_VERIFY(plate->isAncestorOf(QApplication::focusWidget()) || plate->hasFocus());
        QCOMPARE(useEditMenu(fixture.window.get(), QString(), QStringLiteral("edit-menu-plate")), plateEntries);
        useEditMenu(fixture.window.get(), QStringLiteral("复制卦例文本"));
        QCOMPARE(QGuiApplication::clipboard()->text(), charttext::chartPlainText(store.record(id), false));

        auto* notes = content->currentWidget()->findChild<NotesPanel*>();
        QVERIFY(notes != nullptr);
        // The notes tab has to be in front first, because a widget on a hidden tab does not get
        // the keyboard focus.
        content->currentWidget()->findChild<QTabWidget*>()->setCurrentWidget(notes);
        auto* noteList = notes->findChild<QListWidget*>();
        noteList->setFocus(Qt::OtherFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), noteList);
        // The case has no notes yet, so there is nothing to edit or delete and only adding is
        // enabled.
        QCOMPARE(useEditMenu(fixture.window.get()),
                QStringList({"添加批注", "编辑批注(disabled)", "删除批注(disabled)"}));

        fixture.window->openRecord(id);
        auto* own = qobject_cast<QMainWindow*>(
                shiyuan::test::waitForWindowTitled(charttext::caseTitle(store.record(id)) + QStringLiteral(" — 蓍苑")));
        QVERIFY(own != nullptr);
        auto* ownPlate = own->findChild<Plate*>();
        ownPlate->setFocus(Qt::OtherFocusReason);
        // The same list as in the main window, so an entry added to one of the two menus and not
        // to the other fails here.
        QCOMPARE(useEditMenu(own), plateEntries);
    }

    // "添加到已有卦例或卦例组" from the search page: the picker's plain list,
    // then the library opens on the case inside its group.
    void joiningAGroupShowsTheCaseInItsGroup()
    {
        MainWindowFixture fixture;
        Store& store = *fixture.store;
        const QString work = store.addFolder(QStringLiteral("事业"));
        const QString life = store.addFolder(QStringLiteral("生活"));
        const QStringList pair = addCases(store, work, 2, QStringLiteral("跳槽"));
        const QString group = store.joinGroup(pair[0], pair[1], false, QStringLiteral("跳槽组"));
        // Put in a different folder from the group, so the picker must look beyond the case's own
        // folder and the library must open another one afterwards.
        const QString single = addCases(store, life, 1, QStringLiteral("搬家")).first();
        MainWindow* window = fixture.window.get();
        window->showSearchPage();
        auto* input = findNamed<QLineEdit>(window, "caseSearchInput");
        auto* results = findNamed<RecordBrowser>(window, "searchResults");
        input->setText(QStringLiteral("搬家"));
        QTest::keyClick(input, Qt::Key_Return);
        QCOMPARE(results->count(), 1);
        results->setCurrentRow(0);
        QTRY_COMPARE(QApplication::focusWidget(), results);
        QCOMPARE(useEditMenu(window),
                QStringList({"打开搜索结果", "—", "剪切", "添加到已有卦例或卦例组", "应验状态"}));

        QStringList offered;
        bool plainRows = false;
        QString clearName;
        // The results are gathered in locals and checked after the dialog has closed. A check that
        // failed in here would leave only the lambda, with the dialog still open.
        shiyuan::test::whenModal([&](QWidget* picker) {
            auto* choices = findNamed<RecordBrowser>(picker, "groupChoices");
            auto* search = findNamed<QLineEdit>(picker, "groupSearch");
            // The plain library list: every row drawn as the text it carries, wrapped.
            plainRows = qobject_cast<BrowserDelegate*>(choices->itemDelegate()) == nullptr && choices->wordWrap();
            for (QToolButton* button : search->findChildren<QToolButton*>()) {
                clearName += button->accessibleName() + QLatin1Char('/') + button->toolTip();
            }
            // The picker starts in the case's own folder; the group lies in another.
            picker->findChild<QComboBox*>()->setCurrentIndex(0);
            search->setText(QStringLiteral("跳槽"));
            QTest::keyClick(search, Qt::Key_Return);
            for (int i = 0; i < choices->count(); ++i) {
                // Takes the first line of each row, as the text may go on over further lines.
                offered << choices->item(i)->text().section(QLatin1Char('\n'), 0, 0);
            }
            shiyuan::test::savePicture(picker, QStringLiteral("group-picker-search"));
            choices->setCurrentRow(2); // a member row chooses its group
            static_cast<QDialog*>(picker)->accept();
        });
        {
            MessageBoxCatcher boxes(QStringLiteral("加入卦例组"), QMessageBox::Cancel);
            useEditMenu(window, QStringLiteral("添加到已有卦例或卦例组"));
            QVERIFY(plainRows);
            QCOMPARE(clearName, QStringLiteral("清空搜索/清空搜索"));
            // The group's header and its two members, both of which match the search. The single
            // case from the other folder must not be offered.
            QCOMPARE(offered.size(), 3);
            QCOMPARE(offered[0], QStringLiteral("卦例组，跳槽组，共2条卦例，事业"));
            QVERIFY(offered[1].startsWith(QStringLiteral("匹配 1，")));
            QVERIFY(offered[2].startsWith(QStringLiteral("匹配 2，")));
            QVERIFY(boxes.waitForBoxes(1));
            QCOMPARE(boxes.seen().front().title, QStringLiteral("加入卦例组"));
        }
        // Compared with the id of the group made at the start, so a new group made from the same
        // cases would not pass.
        QCOMPARE(store.groupOfRecord(single), group);

        // The search page gave way to the group's folder, the group open on the case.
        QCOMPARE(window->currentListPage(), nullptr);
        QCOMPARE(window->openFolder(), work);
        RecordBrowser* list = browserOf(fixture);
        QCOMPARE(list->currentItem()->data(BrowserRole::IdRole).toString(), single);
        QVERIFY(list->item(rowOf(list, group))->data(BrowserRole::ExpandedRole).toBool());
        // Asks the window which of its widgets has the focus, which holds even if the window is
        // not the active one at that moment.
        QCOMPARE(window->focusWidget(), list);
        QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("已加入卦例组"));
    }

    // Joining from a case's own window while the statistics are open leaves
    // the statistics where they were.
    void joiningAGroupKeepsTheStatisticsOpen()
    {
        MainWindowFixture fixture;
        Store& store = *fixture.store;
        const QString work = store.addFolder(QStringLiteral("事业"));
        const QStringList cases = addCases(store, work, 2);
        MainWindow* window = fixture.window.get();
        window->showStatisticsPage();
        QWidget* page = window->currentListPage();
        QCOMPARE(page->objectName(), QStringLiteral("statisticsPage"));
        window->openRecord(cases[0]);
        auto* own = qobject_cast<QMainWindow*>(shiyuan::test::waitForWindowTitled(
                charttext::caseTitle(store.record(cases[0])) + QStringLiteral(" — 蓍苑")));
        QVERIFY(own != nullptr);
        own->findChild<Plate*>()->setFocus(Qt::OtherFocusReason);
        shiyuan::test::whenModal([](QWidget* picker) {
            // The only choice is the other case, which has no group yet. Joining it therefore
            // means making a new group, and that brings up a second dialog.
            findNamed<RecordBrowser>(picker, "groupChoices")->setCurrentRow(0);
            // Armed from inside the first handler, before the picker is accepted, so that it
            // answers the naming dialog that follows and not the picker itself.
            shiyuan::test::whenModal([](QWidget* naming) {
                for (QPushButton* button : naming->findChildren<QPushButton*>()) {
                    if (button->text() == QStringLiteral("创建并加入")) {
                        button->click();
                    }
                }
            });
            static_cast<QDialog*>(picker)->accept();
        });
        useEditMenu(own, QStringLiteral("添加到已有卦例或卦例组"));
        QTRY_VERIFY(!store.groupOfRecord(cases[0]).isEmpty());
        // Both cases must be in the same new group: the one that asked and the one it was joined
        // to.
        QCOMPARE(store.groupOfRecord(cases[0]), store.groupOfRecord(cases[1]));
        // Compares the page object and not just its name, so closing the statistics and opening
        // them again would fail too.
        QCOMPARE(window->currentListPage(), page);
        QCOMPARE(findNamed<QStackedWidget>(window, "browserPages")->currentWidget(), page);
        // The result is reported in the window where the action was started.
        QCOMPARE(own->statusBar()->currentMessage(), QStringLiteral("已创建并加入卦例组"));
    }

    // A row shown from a list page closes the page first; without a row to
    // show the page stays.
    void showingARowClosesTheListPage()
    {
        MainWindowFixture fixture;
        const QString folder = fixture.store->addFolder(QStringLiteral("甲"));
        MainWindow* window = fixture.window.get();
        window->history();
        QWidget* page = window->currentListPage();
        QVERIFY(page != nullptr);
        // An empty id names no row, so even with the second argument true there is nothing to
        // bring forward and the page stays.
        window->refreshBrowser(QString(), true);
        QCOMPARE(window->currentListPage(), page);
        // The same call with a folder's id has a row to show. It would be hidden behind the page,
        // so the page has to give way.
        window->refreshBrowser(folder, true);
        QCOMPARE(window->currentListPage(), nullptr);
        RecordBrowser* list = browserOf(fixture);
        QCOMPARE(findNamed<QStackedWidget>(window, "browserPages")->currentWidget(), list);
        QCOMPARE(list->currentItem()->data(BrowserRole::IdRole).toString(), folder);
    }

    // A library of a few hundred cases as a user sees it, in the light and
    // the dark look (pictures with SHIYUAN_WINDOW_PICTURES=<folder>).
    void libraryInTwoLooks()
    {
        MainWindowFixture fixture;
        Store& store = *fixture.store;
        const QString folder = store.addFolder(QStringLiteral("求财"));
        store.addFolder(QStringLiteral("婚姻感情"));
        const QString other = store.addFolder(QStringLiteral("出行与迁移（旧例，不计入统计）"));
        store.setFolderStatisticsIncluded(other, false);
        const QStringList cases = addCases(store, folder, 300, QStringLiteral("问今年生意能否顺利回款，"));
        addCases(store, other, 12);
        const QString group = store.joinGroup(cases[299], cases[298], false, QStringLiteral("同一笔货款"));
        // The third argument tells what the second one is: false above, where it is another case,
        // and true here, where it is an existing group. This makes a group of three.
        store.joinGroup(cases[297], group, true, QString());
        // The remainder by 3 picks the status: 290 gives 2 and stays unknown, 291 gives 0 and is
        // verified, 292 gives 1 and is failed. The seven cases up to 296 thus show all three
        // marks.
        for (int i = 290; i < 297; ++i) {
            store.setRecordField(cases[i], QStringLiteral("verificationStatus"),
                    i % 3 == 0 ? QStringLiteral("verified") : i % 3 == 1 ? QStringLiteral("failed") : QStringLiteral("unknown"));
        }
        QVERIFY(store.flushEdits());
        fixture.window->resize(1250, 850);
        RecordBrowser* list = browserOf(fixture);
        // The look applies to the whole application and outlives this fixture, so the old one is
        // kept and put back after the loop.
        const QString before = storedDesktopLook();
        for (const QString& look : {QStringLiteral("light"), QStringLiteral("dark")}) {
            switchDesktopLook(*qApp, look);
            QTest::qWait(1200); // the looks cross-fade
            // The second round begins inside the folder that the first one opened, so the window
            // returns to the root before its picture is taken.
            fixture.window->goBack();
            fixture.window->refreshBrowser(other, false);
            // Lets pending layout and painting finish, so the picture shows the list as it has
            // just been set up.
            QApplication::processEvents();
            shiyuan::test::savePicture(fixture.window.get(), QStringLiteral("library-root-") + look);
            openFolder(fixture, folder);
            fixture.window->expandGroup(group, 1);
            list->setFocus();
            list->setCurrentRow(rowOf(list, cases[296]), QItemSelectionModel::ClearAndSelect);
            QApplication::processEvents();
            QCOMPARE(list->item(rowOf(list, group))->data(BrowserRole::ExpandedRole).toBool(), true);
            shiyuan::test::savePicture(fixture.window.get(), QStringLiteral("library-folder-") + look);
        }
        switchDesktopLook(*qApp, before);
    }
};

// The class is defined in a .cpp file and has Q_OBJECT, so its generated meta-object code is
// included below. Qt Test finds the private slots through it.
SHIYUAN_TEST(LibraryTest)
#include "LibraryTest.moc"
