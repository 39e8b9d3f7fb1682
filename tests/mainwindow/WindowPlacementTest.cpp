#include "MainWindowFixture.h"

#include "casting/NewWindow.h"
#include "chartview/WindowSizing.h"
#include "engine/ChartEngine.h"
#include "support/LookRows.h"
#include "support/TestRegistry.h"
#include "support/WindowTest.h"

#include <QComboBox>
#include <QDialog>
#include <QJsonArray>
#include <QPushButton>
#include <QScreen>
#include <QWindow>
#include <QtTest>

#include <utility>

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

// Where the next modal dialog opened, title bar included, and the available
// area of its screen, read once it is on the screen and in its place (or
// after a long while); the dialog is then closed.
struct DialogPlace {
    QString title;
    QRect frame;
    QMargins margins;
    QRect area;
};

void watchNextDialog(DialogPlace& place, const std::function<bool(QRect frame, QRect area)>& placed)
{
    whenModal([&place, placed](QWidget* dialog) {
        // A busy desktop may take its time to frame the dialog.
        (void)QTest::qWaitForWindowExposed(dialog, 20000);
        (void)QTest::qWaitFor(
                [&] {
                    place.frame = dialog->windowHandle()->frameGeometry();
                    place.margins = dialog->windowHandle()->frameMargins();
                    place.area = dialog->screen()->availableGeometry();
                    return placed(place.frame, place.area);
                },
                20000);
        place.title = dialog->windowTitle();
        static_cast<QDialog*>(dialog)->reject();
    });
}

// Moves a shown window's frame to that point (the desktop may take a moment).
bool moveWindow(QWidget* window, QPoint frameAt)
{
    window->move(frameAt);
    return QTest::qWaitFor([&] { return window->frameGeometry().topLeft() == frameAt; });
}

QString describe(const DialogPlace& place, QWidget* parent)
{
    const auto text = [](QRect r) { return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()); };
    return QStringLiteral("%1: frame %2 (margins %3 %4) over %5 on %6")
            .arg(place.title, text(place.frame))
            .arg(place.margins.left())
            .arg(place.margins.top())
            .arg(text(parent->frameGeometry()), text(place.area));
}

// The main window of the fixture at 600 x 400, its frame at that point.
QWidget* windowAt(MainWindowFixture& fixture, QPoint frameAt)
{
    QWidget* window = fixture.window.get();
    (void)QTest::qWaitForWindowExposed(window);
    window->resize(600, 400);
    (void)QTest::qWaitFor([window] { return window->size() == QSize(600, 400); });
    return moveWindow(window, frameAt) ? window : nullptr;
}

// The dialog's frame centred over the window's, up to a few pixels.
bool centredOver(const QWidget* dialog, const QWidget* window)
{
    const QPoint off = dialog->frameGeometry().center() - window->frameGeometry().center();
    return std::abs(off.x()) <= 4 && std::abs(off.y()) <= 4;
}

// While alive, moves the window of that title to the screen's corner when it
// is first exposed, before the program's placement sees it: a desktop may
// report a dialog at its frame's corner while framing it.
class CornerReport : public QObject {
public:
    explicit CornerReport(QString title)
        : title(std::move(title))
    {
        qApp->installEventFilter(this);
    }

    bool reported = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (reported || event->type() != QEvent::Expose || !watched->isWindowType()
            || !static_cast<QWindow*>(watched)->isExposed()) {
            return false;
        }
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->windowHandle() == watched && window->windowTitle() == title) {
                reported = true;
                window->setGeometry(QRect(window->screen()->availableGeometry().topLeft(), window->size()));
            }
        }
        return false;
    }

private:
    QString title;
};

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

    // A dialog opens over its window, on that window's screen: centred over
    // it, or as near that as the screen's edge allows. A message box of the
    // main window placed at (40, 60), "添加批注" of a case's own window and
    // "选择分类" of the casting window, over a window at (40, 60) and over one
    // that reaches past the screen's right edge.
    void dialogsOpenOverTheirWindow_data()
    {
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<bool>("rightEdge");
        QTest::newRow("message box of the main window at (40, 60)") << "message box" << false;
        QTest::newRow("添加批注 of a case's window at (40, 60)") << "添加批注" << false;
        QTest::newRow("添加批注 of a case's window past the right edge") << "添加批注" << true;
        QTest::newRow("选择分类 of the casting window at (40, 60)") << "选择分类" << false;
        QTest::newRow("选择分类 of the casting window past the right edge") << "选择分类" << true;
    }

    void dialogsOpenOverTheirWindow()
    {
        QFETCH(QString, dialog);
        QFETCH(bool, rightEdge);
        MainWindowFixture fixture;
        QWidget* parent = fixture.window.get();
        if (dialog == QStringLiteral("添加批注")) {
            const QString folder = fixture.store->addFolder(QStringLiteral("家宅"));
            const QJsonObject snapshot = engine::computeChart(
                    QJsonObject{{"time", "2024-01-01T12:00:00"}, {"lines", QJsonArray{7, 7, 8, 8, 9, 6}}});
            const QString id = fixture.store->addRecord(
                    QJsonObject{{"folder", folder}, {"question", QStringLiteral("问宅")}, {"snapshot", snapshot}},
                    QString(), QString(), false, QString());
            fixture.window->openRecord(id);
            parent = waitForWindowTitled(QStringLiteral("问宅 — 蓍苑"));
        } else if (dialog == QStringLiteral("选择分类")) {
            QTest::mouseClick(findNamed<QPushButton>(parent, QStringLiteral("folderHomeNewChart")), Qt::LeftButton);
            QTRY_VERIFY(MainWindowFixture::castingWindow() != nullptr);
            parent = MainWindowFixture::castingWindow();
            parent->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(parent));
            // The result page widens the window first; saving it asks for the folder.
            auto* method = findNamed<QComboBox>(parent, QStringLiteral("castingMethod"));
            method->setCurrentIndex(method->findData(1));
            QTest::keyClick(parent, Qt::Key_Return, Qt::ControlModifier);
            QVERIFY(MainWindowFixture::castingWindow()->resultPlate() != nullptr);
        }
        QVERIFY(parent != nullptr);
        QVERIFY(QTest::qWaitForWindowExposed(parent));
        parent->resize(900, 600);
        (void)QTest::qWaitFor([parent] { return parent->size() == QSize(900, 600); });
        const QRect area = parent->screen()->availableGeometry();
        const QPoint at = rightEdge ? QPoint(area.right() + 1 - 300, area.top() + 60) : QPoint(40, 60);
        QVERIFY2(moveWindow(parent, at), qPrintable(placeOf(parent)));

        // Centred over the window up to a few pixels (Qt's guess of the
        // frame), or pulled just inside the right edge.
        const auto placed = [parent, rightEdge](QRect frame, QRect area) {
            const QPoint off = frame.center() - parent->frameGeometry().center();
            const bool across = rightEdge ? area.right() - frame.right() <= 4 : std::abs(off.x()) <= 4;
            return area.contains(frame) && across && std::abs(off.y()) <= 4;
        };
        DialogPlace place;
        watchNextDialog(place, placed);
        if (dialog == QLatin1String("message box")) {
            QMessageBox::question(parent, QStringLiteral("确认删除"), QStringLiteral("删除卦例“问宅”？"));
        } else if (dialog == QStringLiteral("添加批注")) {
            findNamed<QPushButton>(parent, QStringLiteral("addNote"))->click();
        } else {
            QTest::keyClick(parent, Qt::Key_S, Qt::AltModifier);
        }
        QTRY_VERIFY(!place.title.isEmpty());
        QCOMPARE(place.title, dialog == QLatin1String("message box") ? QStringLiteral("确认删除") : dialog);
        QVERIFY2(placed(place.frame, place.area), qPrintable(describe(place, parent)));
    }

    // A dialog that Qt put over its window where Qt had the window at that
    // moment goes over it again when the window is reported where the
    // program put it (the desktop reports a window that was grown and pulled
    // back onto the screen at its old place first), unless the user has
    // moved the dialog meanwhile.
    void dialogsGoOverTheirWindowWhereItWasPut()
    {
        MainWindowFixture fixture;
        QWidget* parent = windowAt(fixture, QPoint(160, 120));
        QVERIFY(parent != nullptr);
        pullWindowOnScreen(parent);
        const QPoint put = parent->frameGeometry().topLeft();
        for (const bool userMovesIt : {false, true}) {
            QVERIFY2(moveWindow(parent, QPoint(40, 60)), qPrintable(placeOf(parent)));
            QString where;
            whenModal([&](QWidget* dialog) {
                (void)QTest::qWaitForWindowExposed(dialog, 20000);
                (void)QTest::qWaitFor([&] { return centredOver(dialog, parent); }, 20000);
                const QPoint away = dialog->screen()->availableGeometry().topLeft() + QPoint(10, 10);
                if (userMovesIt) {
                    moveWindow(dialog, away);
                }
                moveWindow(parent, put);
                (void)QTest::qWaitFor([&] { return userMovesIt || centredOver(dialog, parent); }, 20000);
                where = userMovesIt && dialog->frameGeometry().topLeft() == away ? QStringLiteral("where the user put it")
                        : centredOver(dialog, parent)                           ? QStringLiteral("over its window")
                                                                                : placeOf(dialog);
                static_cast<QDialog*>(dialog)->reject();
            });
            QMessageBox::question(parent, QStringLiteral("确认删除"), QStringLiteral("删除卦例“问宅”？"));
            QCOMPARE(where, userMovesIt ? QStringLiteral("where the user put it") : QStringLiteral("over its window"));
        }
    }

    // A dialog reported elsewhere while the desktop frames it (at the
    // screen's corner, say) is put over its window once it is framed.
    void dialogsReportedElsewhereWhileFramedGoOverTheirWindow()
    {
        MainWindowFixture fixture;
        QWidget* parent = windowAt(fixture, QPoint(160, 120));
        QVERIFY(parent != nullptr);
        CornerReport corner(QStringLiteral("确认删除"));
        QString where;
        whenModal([&](QWidget* dialog) {
            (void)QTest::qWaitForWindowExposed(dialog, 20000);
            (void)QTest::qWaitFor([&] { return centredOver(dialog, parent); }, 20000);
            where = centredOver(dialog, parent) ? QStringLiteral("over its window") : placeOf(dialog);
            static_cast<QDialog*>(dialog)->reject();
        });
        QMessageBox::question(parent, QStringLiteral("确认删除"), QStringLiteral("删除卦例“问宅”？"));
        QVERIFY(corner.reported);
        QCOMPARE(where, QStringLiteral("over its window"));
    }

private:
    OwnLookSettings settings;
};

SHIYUAN_TEST(WindowPlacementTest)
#include "WindowPlacementTest.moc"
