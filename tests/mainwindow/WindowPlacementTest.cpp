#include "MainWindowFixture.h"

#include "casting/NewWindow.h"
#include "support/LookRows.h"
#include "support/TestRegistry.h"
#include "support/WindowTest.h"

#include <QPushButton>
#include <QScreen>
#include <QtTest>

using namespace shiyuan::test;

namespace {

// The window's frame, title bar included, inside its screen's available area.
bool insideItsScreen(QWidget* window)
{
    return window->screen()->availableGeometry().contains(window->frameGeometry());
}

QString placeOf(QWidget* window)
{
    const QRect frame = window->frameGeometry();
    const QRect area = window->screen()->availableGeometry();
    return QStringLiteral("%1: frame %2,%3 %4x%5 on %6x%7")
            .arg(window->windowTitle())
            .arg(frame.x())
            .arg(frame.y())
            .arg(frame.width())
            .arg(frame.height())
            .arg(area.width())
            .arg(area.height());
}

} // namespace

// Every window opens inside the available area of its screen, title bar
// included: the main window, a second main window, the result window of the
// home page's shake and a case's own window. (CTest runs it on screens of
// 1366 x 768 and 1280 x 1000 under a window manager, with real title bars.)
class WindowPlacementTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { useLook(QStringLiteral("light"), false); }

    void cleanup() { closeAllWindows(); }

    void windowsOpenInsideTheScreen()
    {
        MainWindowFixture fixture;
        QVERIFY2(insideItsScreen(fixture.window.get()), qPrintable(placeOf(fixture.window.get())));

        MainWindow second(*fixture.store);
        second.show();
        QVERIFY(QTest::qWaitForWindowExposed(&second));
        QTRY_VERIFY2(insideItsScreen(&second), qPrintable(placeOf(&second)));
        second.close();

        QTest::mouseClick(findNamed<QPushButton>(fixture.window.get(), QStringLiteral("homeCastAll")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(MainWindowFixture::castingWindow() != nullptr, 4000);
        NewWindow* result = MainWindowFixture::castingWindow();
        QVERIFY(QTest::qWaitForWindowExposed(result));
        QVERIFY(result->resultPlate() != nullptr);
        QTRY_VERIFY2(insideItsScreen(result), qPrintable(placeOf(result)));
        result->close();

        const QString id = fixture.stageEdit();
        fixture.window->openRecord(id);
        QWidget* record = waitForWindow([&fixture](QWidget* top) {
            return top != fixture.window.get() && qobject_cast<NewWindow*>(top) == nullptr;
        });
        QVERIFY(record != nullptr);
        QVERIFY(QTest::qWaitForWindowExposed(record));
        QTRY_VERIFY2(insideItsScreen(record), qPrintable(placeOf(record)));
    }

private:
    OwnLookSettings settings;
};

SHIYUAN_TEST(WindowPlacementTest)
#include "WindowPlacementTest.moc"
