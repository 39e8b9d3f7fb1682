// One damaged case or casting-history entry on the roads of the windows that
// show one row at a time: the cursor landing on it, its own window, renaming
// it, the statistics list, the case documents and the history page. Beside the
// damage a reader meets (a number beyond its range), a chart can be damaged
// and still be valid JSON: its stored form without the mark that names it, or
// a line short. Either way the row says it cannot be read, offers what works
// by its id, and the rest stays reachable.
#include "LibraryRoads.h"

#include "StoreFixtures.h"

#include "chartview/BrowserRole.h"
#include "chartview/Detail.h"
#include "chartview/RecordBrowser.h"
#include "mainwindow/RecordWindow.h"
#include "store/Store.h"
#include "support/ModalAnswers.h"
#include "support/TestRegistry.h"
#include "support/WindowTest.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <memory>
#include <tuple>

using shiyuan::test::findNamed;

namespace {

// 甲 holds 问1 to 问4, 乙 holds 别1; the history holds three entries.
struct Library {
    QString folder;
    QString otherFolder;
    // Ids in the order of creation, so cases[0] is 问1. The tests damage cases[3] and use cases[2]
    // as the sound neighbour.
    QStringList cases;
    QString other;
    // Ids of the history entries, oldest first; entries[1] is the one that gets damaged.
    QStringList entries;
};

Library makeLibrary(Store& store)
{
    Library library;
    library.folder = store.addFolder(QStringLiteral("甲"));
    library.otherFolder = store.addFolder(QStringLiteral("乙"));
    for (int i = 1; i <= 4; ++i) {
        library.cases << store.addRecord(fixtures::newRecord(library.folder, QStringLiteral("问%1").arg(i)), QString(),
                QString(), false, QString());
    }
    library.other = store.addRecord(fixtures::newRecord(library.otherFolder, QStringLiteral("别1")), QString(),
            QString(), false, QString());
    for (int i = 1; i <= 3; ++i) {
        library.entries << store.appendHistory(QJsonObject{{QStringLiteral("question"), QStringLiteral("史%1").arg(i)},
                {QStringLiteral("judgment"), QString()}, {QStringLiteral("source"), QStringLiteral("manual")},
                {QStringLiteral("snapshot"), fixtures::chartSnapshot()}});
    }
    return library;
}

// The damage, as a tool working on the workspace file leaves it; the damaged
// row is 问4 or the entry 史2.
void damage(Store& store, const Library& library, const QString& kind)
{
    // SQLite accepts this as a JSON number, while the largest double is near 1.8e308. It is
    // written into the statement as an expression, because a bound value would be stored as a JSON
    // string instead of a number.
    const QString beyond = QStringLiteral("json('1e999')");
    const QString record = library.cases[3];
    const QString entry = library.entries[1];
    if (kind == QLatin1String("case")) {
        store.execute(QStringLiteral("UPDATE records SET payload=json_set(payload,'$.title',%1) WHERE id=?").arg(beyond),
                {record});
    } else if (kind == QLatin1String("chart without its form")) {
        store.execute(QStringLiteral("UPDATE records SET payload=json_remove(payload,'$.snapshot._snapshotFormat') "
                                     "WHERE id=?"),
                {record});
    } else if (kind == QLatin1String("chart a line short")) {
        // Index 5 is the sixth line, so five remain and the payload is still well-formed JSON.
        store.execute(QStringLiteral("UPDATE records SET payload=json_remove(payload,'$.snapshot.linesBottomUp[5]') "
                                     "WHERE id=?"),
                {record});
    } else if (kind == QLatin1String("history entry")) {
        store.execute(QStringLiteral("UPDATE history SET payload=json_set(payload,'$.question',%1) WHERE id=?").arg(beyond),
                {entry});
    } else if (kind == QLatin1String("history chart without its form")) {
        store.execute(QStringLiteral("UPDATE history SET payload=json_remove(payload,'$.snapshot._snapshotFormat') "
                                     "WHERE id=?"),
                {entry});
    }
}

// Finds the row that holds an id, or -1. Without a key the item's data is the id itself; with one
// the data is a JSON object and the id is read from that field, as with "historyId" in the history
// list.
int rowOf(QListWidget* list, const QString& id, const QString& key = QString())
{
    for (int i = 0; i < list->count(); ++i) {
        const QVariant value = list->item(i)->data(BrowserRole::IdRole);
        if ((key.isEmpty() ? value.toString() : value.toJsonObject().value(key).toString()) == id) {
            return i;
        }
    }
    return -1;
}

bool shownRecordWindow()
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (qobject_cast<RecordWindow*>(top) != nullptr && top->isVisible()) {
            return true;
        }
    }
    return false;
}

} // namespace

// Each data row joins a road, meaning one way a user reaches the row, with a kind of damage. The
// roads collect row texts and menu entries in seen, the test adds the message boxes, and the whole
// is searched at the end. Window, store and output folder come from LibraryRoads.
class DamagedChartRowsTest : public QObject, protected LibraryRoads {
    Q_OBJECT

    Library library;

    // Opens a folder from wherever the last road ended: it leaves the statistics, goes back to the
    // top list and presses Return on the folder.
    void enter(const QString& folder)
    {
        window().leaveStatistics();
        // Ten steps at most, so that a goBack() that gets nowhere ends in a failed check instead
        // of an endless loop.
        for (int step = 0; step < 10 && (window().currentListPage() != nullptr || !window().openFolder().isEmpty());
                ++step) {
            window().goBack();
        }
        QVERIFY(window().currentListPage() == nullptr);
        QTRY_VERIFY(rowOf(list(), folder) >= 0);
        list()->setFocus();
        list()->setCurrentRow(rowOf(list(), folder), QItemSelectionModel::ClearAndSelect);
        QTest::keyClick(list(), Qt::Key_Return);
        QCOMPARE(window().openFolder(), folder);
    }

    void select(QListWidget* rows, int row)
    {
        // Catches the -1 that rowOf() gives for an id not in the list. A failed check leaves only
        // this helper, so the caller still goes on.
        QVERIFY(row >= 0);
        rows->setFocus();
        rows->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
    }

    // The right click on a row; the menu's entries are kept, then the one
    // named choose is taken, or the menu closed.
    QStringList contextMenu(QListWidget* rows, int row, const QString& choose = QString())
    {
        // Shared, because the handler may still run after this method has given up waiting and
        // returned.
        auto entries = std::make_shared<QStringList>();
        shiyuan::test::whenShown<QMenu>([entries, choose](QMenu* menu) {
            *entries = menuEntries(menu);
            for (QAction* action : menu->actions()) {
                if (!choose.isEmpty() && action->text() == choose) {
                    menu->setActiveAction(action);
                    QTest::keyClick(menu, Qt::Key_Return);
                    return;
                }
            }
            // Reached when nothing is to be chosen or no entry has that text; the menu must not
            // stay open over the rest of the road.
            QTest::keyClick(menu, Qt::Key_Escape);
        });
        // Emitted directly in place of a right click. The signal carries a point in the viewport's
        // coordinates, which is what visualItemRect() yields.
        emit rows->customContextMenuRequested(rows->visualItemRect(rows->item(row)).center());
        // A filled list is the sign that the menu came. After five seconds without one the result
        // is a single readable entry, so that a comparison fails with a clear text.
        if (!QTest::qWaitFor([entries] { return !entries->isEmpty(); }, 5000)) {
            return {QStringLiteral("no menu")};
        }
        seen << *entries;
        return *entries;
    }

    // No case's detail shows: the content column is back on its first page.
    bool detailShown()
    {
        for (Detail* detail : window().findChildren<Detail*>()) {
            if (detail->isVisible()) {
                return true;
            }
        }
        return false;
    }

    // Walks one road and checks what can be seen on the way. What the user reads in a message box
    // is left to the calling test, so a name that matches no branch does nothing here and fails
    // there.
    void road(const QString& name, const QString& kind)
    {
        // Has to agree with damage(): kinds that begin with "history" spoil entries[1], the others
        // cases[3].
        const QString damaged = kind.startsWith(QLatin1String("history")) ? library.entries[1] : library.cases[3];
        if (name == QLatin1String("the cursor landing on it")) {
            enter(library.folder);
            QCOMPARE(list()->count(), 4);
            // Starts on a sound case, so that a detail is on show. Otherwise its absence on the
            // damaged row would prove nothing.
            select(list(), rowOf(list(), library.cases[2]));
            QTRY_VERIFY(detailShown());
            // The second pass comes from a sound case again, reached with the Down key, and shows
            // that the first refusal left nothing stuck.
            for (int pass = 0; pass < 2; ++pass) {
                select(list(), rowOf(list(), damaged));
                // Gives a detail that should not come the time to appear.
                QTest::qWait(50);
                QVERIFY(!detailShown());
                seen << list()->currentItem()->text();
                QTest::keyClick(list(), Qt::Key_Down);
                QTRY_VERIFY(detailShown());
            }
        } else if (name == QLatin1String("its own window")) {
            enter(library.folder);
            window().openRecord(damaged);
            QTest::qWait(50);
            QVERIFY(!shownRecordWindow());
            // A sound case has to open right after the refusal, so the missing window above is due
            // to the damage and not to openRecord() itself.
            window().openRecord(library.cases[2]);
            QTRY_VERIFY(shownRecordWindow());
        } else if (name == QLatin1String("rename")) {
            enter(library.folder);
            select(list(), rowOf(list(), damaged));
            // Nothing is checked here. The test itself looks for the message and makes sure that
            // no text field for a new name was opened.
            QTest::keyClick(list(), Qt::Key_F2);
            QTest::qWait(50);
        } else if (name == QLatin1String("the statistics list")) {
            findNamed<QToolButton>(&window(), "caseStatistics")->click();
            auto* totals = findNamed<QListWidget>(&window(), "statisticsTotals");
            QTRY_VERIFY(totals->isVisible());
            emit totals->itemActivated(totals->item(0));
            auto* records = findNamed<RecordBrowser>(&window(), "statisticsRecords");
            // All cases are expected, the damaged one included: four in 甲 and one in 乙.
            QTRY_COMPARE(records->count(), 5);
            const int row = rowOf(records, damaged);
            select(records, row);
            QCOMPARE(records->item(row)->text(), QStringLiteral("无法读取的卦例"));
            // The disabled note is the only entry, so the menu offers no action on this row.
            QCOMPARE(contextMenu(records, row), QStringList{QStringLiteral("无法读取：卦例资料已损坏(disabled)")});
            emit records->itemActivated(records->item(row));
            // A sound case beside it still opens.
            select(records, rowOf(records, library.cases[2]));
            QTRY_VERIFY(detailShown());
        } else if (name == QLatin1String("case documents")) {
            enter(library.folder);
            window().exportCaseDocuments(library.folder, {});
            // The file has to be written although one case cannot be; the message about the one
            // left out is compared in the test.
            QTRY_VERIFY(QFileInfo::exists(output->filePath(QStringLiteral("甲.docx"))));
        } else if (name == QStringLiteral("排盘历史")) {
            window().history();
            auto* entries = findNamed<RecordBrowser>(&window(), "historyList");
            QVERIFY(entries != nullptr);
            QCOMPARE(entries->count(), 3);
            const int row = rowOf(entries, damaged, QStringLiteral("historyId"));
            QCOMPARE(entries->item(row)->text(), QStringLiteral("无法读取的排盘历史"));
            select(entries, row);
            QTest::qWait(50);
            QVERIFY(!findNamed(&window(), "historyDetail")->isVisible());
            // Return on the damaged entry brings up the refusal that the data row expects.
            QTest::keyClick(entries, Qt::Key_Return);
            // Deleting needs only the id, so it is offered beside the disabled note, and this call
            // takes it.
            QCOMPARE(contextMenu(entries, row, QStringLiteral("删除历史")),
                    (QStringList{QStringLiteral("无法读取：排盘历史资料已损坏(disabled)"), QStringLiteral("删除历史")}));
            // One of three entries is gone from the list and the store alike. The checks after it
            // make sure that a neighbour is still there.
            QTRY_COMPARE(entries->count(), 2);
            QCOMPARE(store().history().size(), 2);
            QVERIFY(rowOf(entries, library.entries[0], QStringLiteral("historyId")) >= 0);
            QVERIFY(findNamed<QPushButton>(&window(), "clearHistory")->isEnabled());
        }
    }

private slots:
    void init()
    {
        // Runs before each data row, so the damage written for one row never reaches the next.
        startRoad();
        library = makeLibrary(store());
    }

    void cleanup() { endRoad(); }

    void rowRoadsLiveThroughADamagedRow_data()
    {
        QTest::addColumn<QString>("road");
        QTest::addColumn<QString>("kind");
        // What the user reads of the row that could not be read.
        QTest::addColumn<QString>("reads");
        const QString caseText = QStringLiteral("这条卦例的资料已损坏，无法读取");
        // These two kinds leave the chart valid JSON. They are run on each road over cases, while
        // "case" is used only for the window, rename and statistics roads.
        const QString charts[] = {QStringLiteral("chart without its form"), QStringLiteral("chart a line short")};
        for (const QString& kind : charts) {
            QTest::addRow("the cursor landing on it, %s", qPrintable(kind))
                    << "the cursor landing on it" << kind << "无法读取的卦例";
        }
        for (const QString& kind : {QStringLiteral("case"), charts[0], charts[1]}) {
            // Expected boxes are written as title, bar and text. The road with the cursor expects
            // the text of the row instead, since it looks for no box.
            QTest::addRow("its own window, %s", qPrintable(kind)) << "its own window" << kind << "打开失败|" + caseText;
            QTest::addRow("rename, %s", qPrintable(kind)) << "rename" << kind << "无法重命名|" + caseText;
            QTest::addRow("the statistics list, %s", qPrintable(kind))
                    << "the statistics list" << kind << "打开失败|" + caseText;
        }
        for (const QString& kind : charts) {
            QTest::addRow("case documents, %s", qPrintable(kind))
                    << "case documents" << kind << "卦例文档已导出|1条卦例的资料已损坏，无法读取，未写入文档：\n无法读取的卦例（分类：甲）";
        }
        for (const char* kind : {"history entry", "history chart without its form"}) {
            QTest::addRow("排盘历史, %s", kind) << "排盘历史" << kind << "打开失败|这条排盘历史的资料已损坏，无法读取";
        }
    }

    void rowRoadsLiveThroughADamagedRow()
    {
        QFETCH(QString, road);
        QFETCH(QString, kind);
        QFETCH(QString, reads);
        damage(store(), library, kind);
        // The damage is done first, so the new window meets it from its first reading. The new
        // window is built before the old one is destroyed by the assignment.
        fixture->window = std::make_unique<MainWindow>(store());
        window().show();
        window().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window()));
        {
            // The path answers the file dialog of the document export. The object lives only in
            // this block, so its boxes are copied to seen before the block ends.
            shiyuan::test::ModalAnswers answers(output->filePath(QStringLiteral("甲.docx")));
            // Any other dialog is turned down, so that an unexpected one cannot hold up the run.
            answers.rejectOthers = true;
            // The fetched column has the same name and hides the method, hence this->.
            this->road(road, kind);
            QTest::qWait(50);
            seen << answers.boxes;
        }
        // A failed check inside road() returns only from there. Without this the test would go on
        // and report follow-up failures.
        if (QTest::currentTestFailed()) {
            return;
        }
        const QString all = seen.join(QLatin1Char('\n'));
        // The collected text serves as the failure message too, so a failing row shows everything
        // the road brought up.
        QVERIFY2(all.contains(reads), qPrintable(all));
        // No road shows the reader's own failure of a row it should not have offered.
        // Nor a dialog (a rename's text field) for a row that cannot be read.
        for (const char* failure : {"资料格式损坏", "保存的卦盘格式无效", "读取失败", "修改失败", "dialog|"}) {
            // "dialog|" is no message but the mark of a dialog among the collected boxes.
            QVERIFY2(!all.contains(QString::fromUtf8(failure)), qPrintable(all));
        }
        QVERIFY(window().isVisible());
        // The rest of the library stays reachable, the sound cases by their titles.
        for (const auto& [folder, id, title] : {std::tuple{library.otherFolder, library.other, QStringLiteral("别1")},
                     std::tuple{library.folder, library.cases[2], QStringLiteral("问3")}}) {
            // Visits a folder without damage and then the one that holds the damaged case, where
            // the sound case beside it must still have its title.
            enter(folder);
            QTRY_VERIFY(rowOf(list(), id) >= 0);
            QCOMPARE(list()->item(rowOf(list(), id))->text(), title);
        }
    }
};

SHIYUAN_TEST(DamagedChartRowsTest)
#include "DamagedChartRowsTest.moc"
