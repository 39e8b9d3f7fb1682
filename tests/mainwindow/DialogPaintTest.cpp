#include "MainWindowFixture.h"

#include "casting/NewWindow.h"
#include "support/LookRows.h"
#include "support/TestRegistry.h"
#include "support/WindowTest.h"

#include <QComboBox>
#include <QDialog>
#include <QImage>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QtTest>

#include <algorithm>
#include <functional>

using namespace shiyuan::test;

namespace {

// What the screen shows inside a dialog: the share of its pixels that are
// what the dialog draws (its own picture of itself), and the share that is
// pure black.
struct Inside {
    QString title;
    QString look;
    QString frame;
    double drawn = 0;
    double black = 0;
};

// On an X server the dialog must have the window manager's frame around it (a reparenting window
// manager lays the dialog's window into a frame window of its own): what the X server's tree says
// of that, or empty when the dialog lies in a frame.
QString missingFrame(QWidget* dialog)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
        return {};
    }
    QProcess tree;
    tree.start(QStringLiteral("xwininfo"), {QStringLiteral("-children"), QStringLiteral("-id"),
                                               QString::number(dialog->winId())});
    if (!tree.waitForFinished(20000) || tree.exitCode() != 0) {
        return QStringLiteral("xwininfo (x11-utils, installed by scripts/setup) could not read the window tree: ")
                + QString::fromLocal8Bit(tree.readAllStandardError()) + tree.errorString();
    }
    const QString said = QString::fromLocal8Bit(tree.readAllStandardOutput());
    const auto id = [&said](const char* which) {
        return QRegularExpression(QStringLiteral("%1 window id: (0x[0-9a-f]+)").arg(QLatin1String(which)))
                .match(said)
                .captured(1);
    };
    if (id("Parent").isEmpty() || id("Parent") == id("Root")) {
        return QStringLiteral("no window manager framed it: its window lies on the screen's root");
    }
    return {};
}

Inside readInside(QWidget* dialog)
{
    Inside inside;
    inside.title = dialog->windowTitle();
    const QImage shown = dialog->screen()->grabWindow(dialog->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    // What the dialog draws over a ground of its own: where it leaves the
    // ground (a translucent window shows whatever lies below) it differs.
    QImage drawn(dialog->size(), QImage::Format_RGB32);
    drawn.fill(QColor(255, 0, 255));
    dialog->render(&drawn);
    qint64 same = 0;
    qint64 black = 0;
    for (int y = 0; y < shown.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(shown.constScanLine(y));
        const auto* own = y < drawn.height() ? reinterpret_cast<const QRgb*>(drawn.constScanLine(y)) : nullptr;
        for (int x = 0; x < shown.width(); ++x) {
            const QRgb pixel = line[x] & RGB_MASK;
            same += own != nullptr && x < drawn.width() && pixel == (own[x] & RGB_MASK) ? 1 : 0;
            black += pixel == 0 ? 1 : 0;
        }
    }
    const double all = std::max<qint64>(1, qint64(drawn.width()) * drawn.height());
    inside.drawn = double(same) / all;
    inside.black = double(black) / all;
    return inside;
}

// The screen shows the dialog as it draws itself (up to a blinking text
// cursor), and that is not black.
bool painted(const Inside& inside)
{
    return inside.drawn >= 0.99 && inside.black < 0.2;
}

QString describe(const Inside& inside)
{
    return QStringLiteral("%1 (%2): %3% as the dialog draws itself, %4% black%5")
            .arg(inside.title, inside.look)
            .arg(qRound(inside.drawn * 100))
            .arg(qRound(inside.black * 100))
            .arg(inside.frame.isEmpty() ? QString() : QStringLiteral("; ") + inside.frame);
}

// Reads the next modal dialog once it is on the screen (the desktop frames it
// and shows what the program drew a moment after the program drew it), then
// closes it. Its frame is read first, and its inside only within one.
void readNextDialog(Inside& inside)
{
    whenModal(
            [&inside](QWidget* dialog) {
                (void)QTest::qWaitForWindowExposed(dialog, 20000);
                inside.frame = missingFrame(dialog);
                (void)QTest::qWaitFor(
                        [&] {
                            const QString frame = inside.frame;
                            inside = readInside(dialog);
                            inside.frame = frame;
                            return !frame.isEmpty() || painted(inside);
                        },
                        20000);
                static_cast<QDialog*>(dialog)->reject();
            },
            20000);
}

QAction* menuAction(QMainWindow* window, const QString& text)
{
    for (QAction* action : window->menuBar()->findChildren<QAction*>()) {
        if (action->text() == text) {
            return action;
        }
    }
    return nullptr;
}

// The casting window, opened from the main window and active.
NewWindow* openCasting(MainWindowFixture& fixture)
{
    QTest::mouseClick(findNamed<QPushButton>(fixture.window.get(), QStringLiteral("folderHomeNewChart")), Qt::LeftButton);
    if (!QTest::qWaitFor([] { return MainWindowFixture::castingWindow() != nullptr; })) {
        return nullptr;
    }
    NewWindow* window = MainWindowFixture::castingWindow();
    window->activateWindow();
    (void)QTest::qWaitForWindowActive(window, 20000);
    return window;
}

using Opening = std::function<void(MainWindowFixture&)>;

void clickIn(QWidget* window, const char* name)
{
    if (window != nullptr) {
        QTest::mouseClick(findNamed<QPushButton>(window, QLatin1String(name)), Qt::LeftButton);
    }
}

// How each dialog is opened: from the main window, or from the casting window
// (its date and pillar plaques, 排盘 on an empty form, saving a result).
Opening opening(const QString& dialog)
{
    if (dialog == QStringLiteral("新建分类")) {
        return [](MainWindowFixture& f) { clickIn(f.window.get(), "newFolderButton"); };
    }
    if (dialog == QStringLiteral("设置")) {
        return [](MainWindowFixture& f) { QTest::keyClick(f.window.get(), Qt::Key_P, Qt::ControlModifier); };
    }
    if (dialog == QStringLiteral("关于") || dialog == QStringLiteral("键盘操作说明")) {
        return [dialog](MainWindowFixture& f) {
            if (QAction* action = menuAction(f.window.get(), dialog)) {
                action->trigger();
            }
        };
    }
    if (dialog == QStringLiteral("选择日期时间")) {
        return [](MainWindowFixture& f) { clickIn(openCasting(f), "chooseTime"); };
    }
    if (dialog == QStringLiteral("选择干支")) {
        return [](MainWindowFixture& f) { clickIn(openCasting(f), "choosePillars"); };
    }
    if (dialog == QStringLiteral("提示")) {
        return [](MainWindowFixture& f) { clickIn(openCasting(f), "calculate"); };
    }
    return [](MainWindowFixture& f) {
        NewWindow* window = openCasting(f);
        if (window == nullptr) {
            return;
        }
        auto* method = findNamed<QComboBox>(window, QStringLiteral("castingMethod"));
        method->setCurrentIndex(method->findData(1));
        QTest::keyClick(window, Qt::Key_Return, Qt::ControlModifier);
        QTest::keyClick(window, Qt::Key_S, Qt::AltModifier);
    };
}

} // namespace

// Every dialog of the main window and of the casting window paints its
// inside: read back from the screen, it shows what the dialog draws, in
// the light and in the dark look. CTest runs it on a virtual X server under a
// window manager, where the desktop frames the dialogs and gives them the
// focus: there a dialog without a frame fails before its inside is judged
// (and offscreen, where the screen is what the program drew).
class DialogPaintTest : public QObject {
    Q_OBJECT

private slots:
    // Skipped test by test: a skip in initTestCase keeps Qt 6.4 from running later classes.
    void init()
    {
        const QString missing = qEnvironmentVariable("SHIYUAN_DESKTOP_MISSING");
        if (!missing.isEmpty()) {
            QSKIP(qPrintable(QStringLiteral("%1 is not installed (scripts/setup installs it): the dialogs are not "
                                            "shown under a window manager")
                                     .arg(missing)));
        }
    }

    void cleanup() { closeAllWindows(); }

    void dialogsPaintTheirInside_data()
    {
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QString>("look");
        for (const char* look : {"light", "dark"}) {
            for (const char* dialog : {"新建分类", "设置", "关于", "键盘操作说明", "选择日期时间", "选择干支", "提示",
                         "选择分类"}) {
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QString::fromUtf8(dialog), QLatin1String(look))))
                        << QString::fromUtf8(dialog) << QString::fromLatin1(look);
            }
        }
    }

    void dialogsPaintTheirInside()
    {
        QFETCH(QString, dialog);
        QFETCH(QString, look);
        useLook(look, false);
        MainWindowFixture fixture;
        QVERIFY(QTest::qWaitForWindowExposed(fixture.window.get()));
        Inside inside;
        readNextDialog(inside);
        opening(dialog)(fixture);
        QTRY_VERIFY_WITH_TIMEOUT(!inside.title.isEmpty(), 30000);
        inside.look = look;
        QCOMPARE(inside.title, dialog);
        QVERIFY2(inside.frame.isEmpty(), qPrintable(describe(inside)));
        QVERIFY2(painted(inside), qPrintable(describe(inside)));
    }

private:
    OwnLookSettings settings;
};

SHIYUAN_TEST(DialogPaintTest)
#include "DialogPaintTest.moc"
