// Folders reordered by a real drag in the main window: the drop reaches the
// store's folder order, the status bar and the announcement. Needs a display
// with drag and drop (a virtual X server); skipped offscreen.
#include "MainWindowFixture.h"

#include "chartview/RecordBrowser.h"
#include "platform/Announcement.h"
#include "support/RowDrag.h"
#include "support/TestRegistry.h"
#include "support/WindowTest.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QStatusBar>
#include <QTest>

class FolderDragWindowTest : public QObject {
    Q_OBJECT

    static QStringList folderNames(Store& store)
    {
        QStringList names;
        for (const QJsonValue& folder : store.folders()) {
            names << folder[QStringLiteral("name")].toString();
        }
        return names;
    }

private slots:
    void init()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) {
            QSKIP("dragging needs a display with drag and drop");
        }
    }

    void cleanup() { shiyuan::test::closeAllWindows(); }

    void droppedFolderTakesItsPlace()
    {
        MainWindowFixture fixture;
        for (const char* name : {"A", "B", "C", "D", "E"}) {
            fixture.store->addFolder(QString::fromLatin1(name));
        }
        fixture.window->move(0, 0);
        QVERIFY(QTest::qWaitForWindowExposed(fixture.window.get()));
        auto* list = shiyuan::test::findNamed<RecordBrowser>(fixture.window.get(), "browser");
        QCOMPARE(list->count(), 5);
        // D dropped on the upper part of B goes before it.
        QVERIFY(shiyuan::test::dragRow(list, 3, shiyuan::test::pointInRow(list, 1, 0.2)));
        QTRY_COMPARE(folderNames(*fixture.store), (QStringList{"A", "D", "B", "C", "E"}));
        QCOMPARE(fixture.window->statusBar()->currentMessage(), QStringLiteral("D 已移到第2项"));
        QCOMPARE(platform::announcedTexts().back(), QStringLiteral("D 已移到第2项"));
        QCOMPARE(list->currentRow(), 1);
        // A dropped below the last row goes last.
        QVERIFY(shiyuan::test::dragRow(list, 0, QPoint(40, list->viewport()->height() - 4)));
        QTRY_COMPARE(folderNames(*fixture.store), (QStringList{"D", "B", "C", "E", "A"}));
    }
};

SHIYUAN_TEST(FolderDragWindowTest)
#include "FolderDragWindowTest.moc"
