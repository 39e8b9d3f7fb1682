// Folder rows dragged for real: a platform drag with its own event loop, fed
// by mouse events, carries the row to the drop position. Needs a display
// with drag and drop (the test runs under a virtual X server); the offscreen
// platform has none, so there it is skipped.
#include "chartview/BrowserRole.h"
#include "chartview/RecordBrowser.h"
#include "support/RowDrag.h"
#include "support/TestRegistry.h"

#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

namespace {

// Five folder rows and one case row, in internal-move mode as the main
// window sets them up for the folders of the root.
struct DragFixture {
    QWidget window;
    RecordBrowser* list = new RecordBrowser(&window);

    explicit DragFixture(bool withCase = false)
    {
        window.setGeometry(0, 0, 360, 480);
        list->setGeometry(0, 0, 360, 480);
        for (const QString name : {"A", "B", "C", "D", "E"}) {
            auto* item = new QListWidgetItem(name, list);
            item->setData(BrowserRole::IdRole, name);
            item->setData(BrowserRole::IsFolderRole, true);
            item->setFlags(item->flags() & ~Qt::ItemIsDropEnabled);
        }
        if (withCase) {
            auto* item = new QListWidgetItem(QStringLiteral("case"), list);
            item->setData(BrowserRole::IdRole, QStringLiteral("case"));
            item->setFlags(item->flags() & ~Qt::ItemIsDropEnabled);
        }
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        list->setDragDropMode(QAbstractItemView::InternalMove);
        list->setDefaultDropAction(Qt::MoveAction);
        list->setDragDropOverwriteMode(false);
        window.show();
    }

    QPoint inRow(int row, double fraction) const { return shiyuan::test::pointInRow(list, row, fraction); }

    bool drag(int row, QPoint target, QWidget* over = nullptr)
    {
        return shiyuan::test::dragRow(list, row, target, over);
    }
};

} // namespace

class FolderDragTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) {
            QSKIP("dragging needs a display with drag and drop");
        }
    }

    void dropsRequestTheirPosition_data()
    {
        QTest::addColumn<int>("dragged");
        QTest::addColumn<int>("row");
        QTest::addColumn<double>("fraction");
        QTest::addColumn<int>("position");
        // Below the middle of a row drops after it.
        QTest::newRow("first below the fourth") << 0 << 3 << 0.8 << 3;
        QTest::newRow("last above the second") << 4 << 1 << 0.2 << 1;
        QTest::newRow("second above the fourth") << 1 << 3 << 0.2 << 2;
        QTest::newRow("fourth below the first") << 3 << 0 << 0.8 << 1;
        QTest::newRow("just above itself") << 2 << 1 << 0.8 << 2;
        QTest::newRow("just below itself") << 2 << 3 << 0.2 << 2;
        // Qt's own drag handling refuses a row dropped on itself: no request.
        QTest::newRow("onto itself") << 2 << 2 << 0.3 << -1;
        QTest::newRow("empty area below the rows") << 1 << -1 << 0.0 << 4;
    }

    void dropsRequestTheirPosition()
    {
        QFETCH(int, dragged);
        QFETCH(int, row);
        QFETCH(double, fraction);
        QFETCH(int, position);
        DragFixture fixture;
        QVERIFY(QTest::qWaitForWindowExposed(&fixture.window));
        QSignalSpy moves(fixture.list, &RecordBrowser::folderMoveRequested);
        const QPoint target = row >= 0 ? fixture.inRow(row, fraction) : QPoint(100, fixture.list->height() - 20);
        QVERIFY(fixture.drag(dragged, target));
        // Delivered one turn after the drag has ended; the list keeps its rows.
        QVERIFY(moves.isEmpty());
        if (position < 0) {
            QTest::qWait(50);
            QVERIFY(moves.isEmpty());
        } else {
            QTRY_COMPARE(moves.size(), 1);
            QCOMPARE(moves.at(0).at(0).toString(), fixture.list->item(dragged)->text());
            QCOMPARE(moves.at(0).at(1).toInt(), position);
        }
        QCOMPARE(fixture.list->count(), 5);
        QCOMPARE(fixture.list->item(dragged)->data(BrowserRole::IdRole).toString(),
                QString(QChar(u'A' + dragged)));
    }

    void onlyOneFolderOfThisListMoves()
    {
        // A case row does not start a drag.
        {
            DragFixture fixture(true);
            QVERIFY(QTest::qWaitForWindowExposed(&fixture.window));
            QSignalSpy moves(fixture.list, &RecordBrowser::folderMoveRequested);
            QVERIFY(!fixture.drag(5, fixture.inRow(1, 0.2)));
            QTest::qWait(50);
            QVERIFY(moves.isEmpty());
        }
        // Two selected folders do not start a drag.
        {
            DragFixture fixture;
            QVERIFY(QTest::qWaitForWindowExposed(&fixture.window));
            fixture.list->setSelectionMode(QAbstractItemView::ExtendedSelection);
            fixture.list->item(2)->setSelected(true);
            QSignalSpy moves(fixture.list, &RecordBrowser::folderMoveRequested);
            const QPoint start = fixture.inRow(0, 0.5);
            QTest::mousePress(fixture.list->viewport(), Qt::LeftButton, Qt::ControlModifier, start);
            QCOMPARE(fixture.list->selectedItems().size(), 2);
            QTest::mouseMove(fixture.list->viewport(), start + QPoint(0, 30));
            QTest::mouseRelease(fixture.list->viewport(), Qt::LeftButton, Qt::NoModifier, start + QPoint(0, 30));
            QTest::qWait(50);
            QVERIFY(moves.isEmpty());
        }
        // A folder dragged out of one list and dropped on another is ignored there.
        {
            DragFixture source;
            DragFixture other;
            other.window.move(400, 0);
            QVERIFY(QTest::qWaitForWindowExposed(&source.window));
            QVERIFY(QTest::qWaitForWindowExposed(&other.window));
            QSignalSpy sourceMoves(source.list, &RecordBrowser::folderMoveRequested);
            QSignalSpy otherMoves(other.list, &RecordBrowser::folderMoveRequested);
            QVERIFY(source.drag(0, other.inRow(2, 0.8), other.list->viewport()));
            QTest::qWait(50);
            QVERIFY(sourceMoves.isEmpty());
            QVERIFY(otherMoves.isEmpty());
        }
    }
};

SHIYUAN_TEST(FolderDragTest)
#include "FolderDragTest.moc"
