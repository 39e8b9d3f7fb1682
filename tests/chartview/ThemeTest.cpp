/*
 * Follows a desktop look from the stored setting to what a window shows: palette, style sheet,
 * native caption colours, icons and the fade between two looks. Typically a test stores a look,
 * calls applyDesktopStyle and reads the result from qApp, from window properties or from the
 * ThemeTransition overlays. A fade is one clock owned by the application plus one overlay on each
 * covered window, and tests wait for these objects to vanish. Look, palette and pinned platform
 * settings are process-wide, so they are set at the start and put back after each test.
 */
#include "LookFixture.h"
#include "chartview/DesktopStyle.h"
#include "chartview/DesktopTheme.h"
#include "chartview/DialogPresentation.h"
#include "chartview/SmoothScrolling.h"
#include "chartview/ThemePalettes.h"
#include "chartview/ThemeStyleSheet.h"
#include "chartview/ThemeTransition.h"
#include "chartview/TitleBarTheme.h"
#include "platform/DesktopEffects.h"
#include "platform/SystemAppearance.h"
#include "platform/TitleBarColors.h"
#include "support/TestRegistry.h"

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QToolTip>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace {

QApplication& application()
{
    return *qApp;
}

// Null means that no fade is running. The clock is looked up afresh each time because it is
// deleted when the fade ends, so a kept pointer would dangle.
QVariantAnimation* fadeClock()
{
    return qApp->findChild<QVariantAnimation*>(QStringLiteral("themeTransitionClock"), Qt::FindDirectChildrenOnly);
}

// An empty list means that the overlay object is gone, not merely hidden.
QList<ThemeTransition*> overlaysOn(const QWidget& window)
{
    return window.findChildren<ThemeTransition*>(QStringLiteral("themeTransition"));
}

// Applies a look at once, without a fade, and waits for nothing.
void settle(const QString& look)
{
    // The look has to be stored first: applyDesktopStyle is not told which look to use and takes
    // it from the settings.
    looks::storeLook(look);
    applyDesktopStyle(application(), false);
}

// A normal window with a little content, shown and exposed.
struct ShownWindow {
    QWidget window;
    // Calls show() but does not wait. A test that needs the window on screen or its windowHandle()
    // waits for exposure itself.
    explicit ShownWindow(Qt::WindowFlags flags = {})
        : window(nullptr, flags)
    {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(new QLineEdit(&window));
        layout->addWidget(new QPushButton(QStringLiteral("确定"), &window));
        window.resize(320, 200);
        window.show();
    }
};

// The number is packed as 0x00BBGGRR: 12109519 is 0xB8C6CF, which is the colour #cfc6b8. A window
// without the property gives 0, the same as black, so absence has to be tested with isValid(). The
// value -1 stands for no colour of our own.
int captionOf(const QWidget& window)
{
    return window.property("nativeCaptionColor").toInt();
}

// Counterpart of the navigation rail's buttons, recognised by class name.
class NavigationButton : public QPushButton {
    Q_OBJECT

public:
    using QPushButton::QPushButton;
};

} // namespace

class ThemeTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Comes before anything stores a look, so that the tests do not write into the user's own
        // settings.
        looks::useIsolatedSettings();
        // These three pins keep the host desktop from deciding the results: animations on, high
        // contrast off, light appearance.
        platform::pinClientAreaAnimations(true);
        platform::pinHighContrastMode(false);
        platform::SystemAppearance::instance().setOverride(false);
    }

    // Qt Test runs this after each test function and each data row, also after a failed one. The
    // pins are reset before settle(), because a high contrast mode left on would make it apply the
    // empty sheet instead of the light look.
    void cleanup()
    {
        platform::pinHighContrastMode(false);
        platform::pinClientAreaAnimations(true);
        platform::SystemAppearance::instance().setOverride(false);
        settle(QStringLiteral("light"));
    }

    // The three named looks are paired with a desktop of the opposite kind where that matters:
    // "light" on a dark desktop and "dark" on a light one. A look that wrongly followed the
    // desktop would therefore give the other Window colour.
    void palettesOfTheLooks_data()
    {
        QTest::addColumn<QString>("look");
        QTest::addColumn<bool>("systemDark");
        QTest::addColumn<QColor>("window");
        QTest::addColumn<int>("lightness");
        QTest::addColumn<bool>("paper");
        // Empty for "system", for a missing key and for an unknown value; only the three named
        // looks ask for a scheme, and paper asks for "light".
        QTest::addColumn<QString>("hint");
        QTest::newRow("light") << "light" << true << QColor("#e5dfd4") << 221 << false << "light";
        QTest::newRow("dark") << "dark" << false << QColor("#1d1b18") << 27 << false << "dark";
        QTest::newRow("paper") << "paper" << true << QColor("#f6f2e9") << 240 << true << "light";
        QTest::newRow("system on a light desktop") << "system" << false << QColor("#e5dfd4") << 221 << false << "";
        QTest::newRow("system on a dark desktop") << "system" << true << QColor("#1d1b18") << 27 << false << "";
        // A missing key acts like "system" and follows the dark desktop.
        QTest::newRow("missing key") << QString() << true << QColor("#1d1b18") << 27 << false << "";
        // An unknown value does not act like "system": it gives the light palette although the
        // desktop is dark.
        QTest::newRow("unknown value") << "sepia" << true << QColor("#e5dfd4") << 221 << false << "";
    }

    void palettesOfTheLooks()
    {
        QFETCH(QString, look);
        QFETCH(bool, systemDark);
        QFETCH(QColor, window);
        QFETCH(int, lightness);
        QFETCH(bool, paper);
        QFETCH(QString, hint);
        // Set before the look is applied, since "system" and the missing key read it at that
        // moment.
        platform::SystemAppearance::instance().setOverride(systemDark);
        settle(look);
        const QPalette palette = QApplication::palette();
        QCOMPARE(palette.color(QPalette::Window), window);
        // HSL lightness is the mean of the largest and smallest channel: for #e5dfd4 that is (229
        // + 212) / 2 = 220.5, expected here as 221.
        QCOMPARE(palette.color(QPalette::Window).lightness(), lightness);
        QCOMPARE(isPaperPalette(palette), paper);
        QCOMPARE(requestedColorSchemeHint(), hint);
        // Tooltips keep a palette of their own in QToolTip, so setting the application palette
        // alone would not reach them.
        QCOMPARE(QToolTip::palette().color(QPalette::ToolTipBase), palette.color(QPalette::Base));
        QVERIFY(!qApp->styleSheet().isEmpty());
    }

    void paletteRolesCopyOtherRoles()
    {
        // Where one role copies another, the two roles are compared with each other instead of
        // with a literal. Button shows the difference between the looks: dark takes it from Base,
        // light takes it from Window.
        const QPalette dark = lightDarkPalette(true);
        QCOMPARE(dark.color(QPalette::Button), dark.color(QPalette::Base));
        QCOMPARE(dark.color(QPalette::ButtonText), QColor("#c7bfae"));
        QCOMPARE(dark.color(QPalette::Disabled, QPalette::Text), QColor("#a09486"));
        QCOMPARE(dark.color(QPalette::Inactive, QPalette::Link), QColor("#b48c6d"));
        const QPalette light = lightDarkPalette(false);
        QCOMPARE(light.color(QPalette::Button), light.color(QPalette::Window));
        QCOMPARE(light.color(QPalette::Midlight), light.color(QPalette::Window));
        QCOMPARE(light.color(QPalette::Disabled, QPalette::WindowText), QColor("#81796e"));
        const QPalette paper = paperPalette();
        QCOMPARE(paper.color(QPalette::Light), QColor("#fffcf7"));
        QCOMPARE(paper.color(QPalette::Disabled, QPalette::ButtonText), QColor("#80756b"));
    }

    // The paper rules give dialogs a background of their own; the paper look
    // must still be recognised on such a widget.
    void paperIsRecognisedUnderStyleSheetBackgrounds()
    {
        settle(QStringLiteral("paper"));
        QDialog dialog;
        auto* layout = new QVBoxLayout(&dialog);
        auto* field = new QLineEdit(&dialog);
        layout->addWidget(field);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // Guards the premise. The style sheet has to have changed the dialog's Window colour,
        // otherwise the next two checks would pass even if paper were recognised by that colour
        // alone.
        QVERIFY(dialog.palette().color(QPalette::Window) != paperPalette().color(QPalette::Window));
        QVERIFY(isPaperPalette(dialog.palette()));
        QVERIFY(isPaperPalette(field->palette()));
        settle(QStringLiteral("light"));
        QVERIFY(!isPaperPalette(dialog.palette()));
    }

    void styleSheetsParseAndFollowTheLook()
    {
        // Qt reports a malformed style sheet only as a warning, so matching warnings are turned
        // into failures. This has to be in place before the first sheet is applied.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("parse|style ?sheet"), QRegularExpression::CaseInsensitiveOption));
        QDialog dialog;
        auto* layout = new QVBoxLayout(&dialog);
        layout->addWidget(new QLineEdit(&dialog));
        auto* button = new QPushButton(QStringLiteral("保存"), &dialog);
        // Makes the button match rules that select on this property.
        button->setProperty("primaryAction", true);
        layout->addWidget(button);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        for (const QString look : {"light", "dark", "paper", "system"}) {
            settle(look);
            // Handling events and grabbing the dialog make the widgets take up the new sheet and
            // paint with it, so that warnings raised as late as that are caught too.
            QCoreApplication::processEvents();
            (void)dialog.grab();
        }
        const QString paper = composeThemeStyleSheet(QStringLiteral("paper"), paperPalette());
        QVERIFY(paper.contains(QStringLiteral("QToolTip { background-color: #fff4de; color: #28231f;")));
        QVERIFY(paper.contains(QStringLiteral("url(:/paper/parchment_background.png)")));
        // Order is part of the result: between style sheet rules of equal weight the later one
        // wins, so moving a block could change colours without any warning. The three checks fix
        // the sequence of the blocks and the very last rule.
        QVERIFY(paper.indexOf(QStringLiteral("QSlider#changedLineIntensity")) < paper.indexOf(QStringLiteral("QLabel#browserSummary")));
        QVERIFY(paper.indexOf(QStringLiteral("QLabel#browserSummary")) < paper.indexOf(QStringLiteral("QMainWindow {")));
        QVERIFY(paper.trimmed().endsWith(QStringLiteral("QPushButton#folderHomeNewChart:pressed:enabled { background: #d9bd89; }")));

        // The palette outranks the name of the look: "paper" with a dark palette gives the dark
        // sheet, without the parchment picture.
        const QString dark = composeThemeStyleSheet(QStringLiteral("paper"), lightDarkPalette(true));
        QVERIFY(dark.contains(QStringLiteral("height: 8px; background: #302923;")));
        QVERIFY(dark.contains(QStringLiteral("QScrollBar::handle { background: #80776c;")));
        QVERIFY(dark.contains(QStringLiteral("QDialog, Plate, QWidget#plateColumn { background: #25221e; }")));
        QVERIFY(!dark.contains(QStringLiteral("parchment")));
        const QString light = composeThemeStyleSheet(QStringLiteral("sepia"), lightDarkPalette(false));
        QVERIFY(light.contains(QStringLiteral("QScrollBar::handle { background: #81796e;")));
        QVERIFY(light.contains(QStringLiteral("QLabel[saveComplete=true], QStatusBar[saveComplete=true] { color: #356649; }")));
        // A left-over percent sign would be a placeholder that was never filled in.
        QVERIFY(!light.contains(QLatin1Char('%')));
    }

    void paperPicturesAreBuiltIn()
    {
        settle(QStringLiteral("paper"));
        QVERIFY(!QPixmap(QStringLiteral(":/paper/parchment_background.png")).isNull());
        // SVG is read by an image plug-in found at run time, so this pixmap can be null even when
        // the resource is built in.
        const QPixmap chevron(QStringLiteral(":/paper/chevron-down.svg"));
        QVERIFY2(!chevron.isNull(), "the SVG image plug-in (libqt6svg6) is missing");
        QCOMPARE(chevron.size(), QSize(12, 8));
    }

    void repeatedPreparationMakesEverythingOnce()
    {
        settle(QStringLiteral("system"));
        const QList<DesktopStyle*> style = qApp->findChildren<DesktopStyle*>();
        QCOMPARE(style.size(), 1);
        for (int i = 0; i < 3; ++i) {
            applyDesktopStyle(application(), false);
        }
        // Compares pointers, so the style has to be the same object as before and not an equal new
        // one.
        QCOMPARE(qApp->findChildren<DesktopStyle*>(), style);
        QCOMPARE(style.first()->objectName(), QStringLiteral("syq"));
        for (const char* name : {"titleBarTheme", "dialogPresentation", "smoothScrolling"}) {
            QCOMPARE(qApp->findChildren<QObject*>(QLatin1String(name), Qt::FindDirectChildrenOnly).size(), 1);
        }
        // The search by type also covers nested children and other object names, which the search
        // by name above would miss.
        QCOMPARE(qApp->findChildren<TitleBarTheme*>().size(), 1);
        QCOMPARE(qApp->findChildren<DialogPresentation*>().size(), 1);
        QCOMPARE(qApp->findChildren<SmoothScrolling*>().size(), 1);

        // One connection to the desktop's light/dark changes: a second one
        // would re-apply at once and cancel the fade the first one started.
        ShownWindow shown;
        QVERIFY(QTest::qWaitForWindowExposed(&shown.window));
        // Nothing calls applyDesktopStyle here. With the look "system" the change of appearance
        // alone has to re-apply the theme and start the fade.
        platform::SystemAppearance::instance().setOverride(true);
        QCOMPARE(QApplication::palette().color(QPalette::Window), QColor("#1d1b18"));
        QCOMPARE(qApp->findChildren<QVariantAnimation*>(QStringLiteral("themeTransitionClock")).size(), 1);
        QCOMPARE(overlaysOn(shown.window).size(), 1);
        QTRY_VERIFY(fadeClock() == nullptr);
        QVERIFY(overlaysOn(shown.window).isEmpty());
    }

    void fadeCoversOnlyVisibleNormalWindows()
    {
        settle(QStringLiteral("light"));
        ShownWindow normal;
        QDialog dialog;
        dialog.resize(200, 120);
        dialog.show();
        // Tool windows are real top-level windows that the fade leaves out, as it does minimised
        // and hidden ones.
        ShownWindow tool(Qt::Tool);
        ShownWindow minimised;
        minimised.window.showMinimized();
        ShownWindow hidden;
        hidden.window.hide();
        QVERIFY(QTest::qWaitForWindowExposed(&normal.window));
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // The starting point, 0xB8C6CF or #cfc6b8, is the colour from which the overlay has to
        // fade.
        QCOMPARE(captionOf(normal.window), 12109519);

        looks::storeLook(QStringLiteral("dark"));
        applyDesktopStyle(application(), true);
        QVERIFY(fadeClock() != nullptr);
        // The overlays exist as soon as applyDesktopStyle returns, so no waiting is needed here.
        QCOMPARE(overlaysOn(normal.window).size(), 1);
        QCOMPARE(overlaysOn(dialog).size(), 1);
        QVERIFY(overlaysOn(tool.window).isEmpty());
        QVERIFY(overlaysOn(minimised.window).isEmpty());
        QVERIFY(overlaysOn(hidden.window).isEmpty());
        QVERIFY(normal.window.property("themeTransitionActive").toBool());
        QVERIFY(!tool.window.property("themeTransitionActive").toBool());

        ThemeTransition* overlay = overlaysOn(normal.window).first();
        QCOMPARE(overlay->geometry(), normal.window.rect());
        // The overlay lies over the whole window, so it has to let clicks through and never take
        // the focus while the window stays in use.
        QVERIFY(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));
        QCOMPARE(overlay->focusPolicy(), Qt::NoFocus);
        QCOMPARE(overlay->oldCaptionColor(), QColor("#cfc6b8"));
        // Screen readers must not notice the overlay: it does have an interface, but one that is
        // invisible, cannot be focused and has no role.
        QAccessibleInterface* hiddenFromReaders = QAccessible::queryAccessibleInterface(overlay);
        QVERIFY(hiddenFromReaders->state().invisible);
        QVERIFY(!hiddenFromReaders->state().focusable);
        QCOMPARE(hiddenFromReaders->role(), QAccessible::NoRole);

        // Halfway (the clock held there): the caption is between the looks and
        // the dark title bar waits for the end of the fade.
        QVariantAnimation* clock = fadeClock();
        // Without the pause the clock could move on between setCurrentTime() and the checks below.
        clock->pause();
        clock->setCurrentTime(225);
        QCOMPARE(overlay->progress(), 0.5);
        QCOMPARE(normal.window.property("nativeDarkTitleBar").toBool(), false);
        // Red is (207 + 50) / 2 = 128.5, rounded up to 0x81; green is (198 + 44) / 2 = 121, or
        // 0x79; blue is (184 + 37) / 2 = 110.5, rounded up to 0x6f.
        QCOMPARE(platform::colorFromNativeValue(static_cast<unsigned int>(captionOf(normal.window))),
                 QColor(0x81, 0x79, 0x6f)); // halfway between #cfc6b8 and #322c25
        clock->resume();

        QTRY_VERIFY(fadeClock() == nullptr);
        QTRY_VERIFY(overlaysOn(normal.window).isEmpty());
        QVERIFY(overlaysOn(dialog).isEmpty());
        QCOMPARE(normal.window.property("themeTransitionActive").toBool(), false);
        // 2436146 is 0x252C32, the dark caption #322c25 that the halfway colour was heading for.
        QCOMPARE(captionOf(normal.window), 2436146);
        QCOMPARE(captionOf(dialog), 2436146);
        QCOMPARE(normal.window.property("nativeDarkTitleBar").toBool(), true);
        QCOMPARE(normal.window.property("nativeCaptionTextColor").value<QColor>(), QColor("#cdc5b4"));
        // This colour is kept on the QWindow, not on the widget, so the window needs a native
        // handle by now.
        QCOMPARE(normal.window.windowHandle()->property("syqCaptionTitleText").value<QColor>(), QColor("#a99f90"));
    }

    void resizingEndsTheFadeOfThatWindow()
    {
        settle(QStringLiteral("light"));
        ShownWindow resized;
        ShownWindow other;
        QVERIFY(QTest::qWaitForWindowExposed(&resized.window));
        QVERIFY(QTest::qWaitForWindowExposed(&other.window));
        looks::storeLook(QStringLiteral("paper"));
        applyDesktopStyle(application(), true);
        fadeClock()->pause(); // the other window's fade must still be running below
        QCOMPARE(overlaysOn(resized.window).size(), 1);
        resized.window.resize(400, 260);
        QTRY_VERIFY(overlaysOn(resized.window).isEmpty());
        // The clock is still paused, yet the caption already has its final paper colour: ending
        // one window's fade early jumps to the end state instead of waiting for the clock.
        QCOMPARE(captionOf(resized.window), 11722224);
        QCOMPARE(resized.window.property("nativeBorderColor").toInt(), 12372180);
        QCOMPARE(overlaysOn(other.window).size(), 1);
        QVERIFY(other.window.property("themeTransitionActive").toBool());
        // Needed for the last wait, which would time out on a paused clock.
        fadeClock()->resume();
        QTRY_VERIFY(overlaysOn(other.window).isEmpty());
    }

    void aNewChangeReplacesARunningFade()
    {
        settle(QStringLiteral("light"));
        ShownWindow shown;
        QVERIFY(QTest::qWaitForWindowExposed(&shown.window));
        looks::storeLook(QStringLiteral("dark"));
        applyDesktopStyle(application(), true);
        looks::storeLook(QStringLiteral("paper"));
        // Starts while the first fade is still at its beginning, because no events are handled
        // between the two calls. The old clock and overlay have to be gone when this call returns,
        // or the counts below would be two.
        applyDesktopStyle(application(), true);
        QCOMPARE(qApp->findChildren<QVariantAnimation*>(QStringLiteral("themeTransitionClock")).size(), 1);
        QCOMPARE(overlaysOn(shown.window).size(), 1);
        QTRY_VERIFY(overlaysOn(shown.window).isEmpty());
        QCOMPARE(captionOf(shown.window), 11722224);
    }

    void windowsMayCloseDuringTheFade()
    {
        settle(QStringLiteral("light"));
        // Made on the heap so that it can be deleted in the middle of the fade. Its overlay goes
        // with it, while the clock must carry on for the window that stays.
        auto* closing = new QWidget;
        closing->resize(200, 100);
        closing->show();
        ShownWindow staying;
        QVERIFY(QTest::qWaitForWindowExposed(closing));
        QVERIFY(QTest::qWaitForWindowExposed(&staying.window));
        looks::storeLook(QStringLiteral("dark"));
        applyDesktopStyle(application(), true);
        QCOMPARE(overlaysOn(*closing).size(), 1);
        delete closing;
        QTRY_VERIFY(fadeClock() == nullptr);
        QTRY_VERIFY(overlaysOn(staying.window).isEmpty());
        QCOMPARE(captionOf(staying.window), 2436146);
    }

    void windowWithoutCaptionFadesFromBlack()
    {
        settle(QStringLiteral("light"));
        ShownWindow shown;
        QVERIFY(QTest::qWaitForWindowExposed(&shown.window));
        // An invalid QVariant removes the property, as on a window that never received a caption
        // colour.
        shown.window.setProperty("nativeCaptionColor", QVariant());
        looks::storeLook(QStringLiteral("dark"));
        applyDesktopStyle(application(), true);
        QCOMPARE(overlaysOn(shown.window).first()->oldCaptionColor(), QColor(Qt::black));
        QTRY_VERIFY(overlaysOn(shown.window).isEmpty());
    }

    void noFadeWhereNothingChangesOrAnimationsAreOff()
    {
        settle(QStringLiteral("light"));
        ShownWindow shown;
        QVERIFY(QTest::qWaitForWindowExposed(&shown.window));

        // "system" on a light desktop has the light Window colour.
        const QString before = qApp->styleSheet();
        looks::storeLook(QStringLiteral("system"));
        applyDesktopStyle(application(), true);
        // The fade depends on whether the Window colour changes, not on whether the stored look
        // does.
        QVERIFY(fadeClock() == nullptr);
        QVERIFY(overlaysOn(shown.window).isEmpty());
        QCOMPARE(qApp->styleSheet(), before);

        platform::pinClientAreaAnimations(false);
        looks::storeLook(QStringLiteral("dark"));
        applyDesktopStyle(application(), true);
        QVERIFY(fadeClock() == nullptr);
        QVERIFY(overlaysOn(shown.window).isEmpty());
        // The final dark caption is there at once, although a fade was asked for.
        QCOMPARE(captionOf(shown.window), 2436146);

        // Leaves the pin without a value. The call below passes false, so no fade may start
        // whatever the animation setting turns out to be.
        platform::pinClientAreaAnimations(std::nullopt);
        looks::storeLook(QStringLiteral("paper"));
        applyDesktopStyle(application(), false);
        QVERIFY(fadeClock() == nullptr);
    }

    void highContrastGivesTheEmptySheet()
    {
        // Starting from paper, which has a large sheet and a border colour, shows that high
        // contrast really takes them away.
        settle(QStringLiteral("paper"));
        ShownWindow shown;
        QVERIFY(QTest::qWaitForWindowExposed(&shown.window));
        platform::pinHighContrastMode(true);
        applyDesktopStyle(application(), true);
        QCOMPARE(qApp->styleSheet(), QString());
        QCOMPARE(QApplication::palette().color(QPalette::Window),
                 QApplication::style()->standardPalette().color(QPalette::Window));
        QVERIFY(overlaysOn(shown.window).isEmpty());
        QVERIFY(fadeClock() == nullptr);
        QCOMPARE(captionOf(shown.window), -1);
        QCOMPARE(shown.window.property("nativeBorderColor").toInt(), -1);
        QCOMPARE(shown.window.windowHandle()->property("syqCaptionHover").value<QColor>(), QColor());
        QCOMPARE(shown.window.windowHandle()->property("syqCaptionButtonWidth").toInt(), 36);
        // The base style's message-box icons come back.
        const QImage ours = messageBoxIcon(QStyle::SP_MessageBoxCritical, QApplication::palette()).pixmap(32).toImage();
        // Comparing with our own drawing for the same palette shows that the style no longer
        // supplies its own icon.
        QVERIFY(QApplication::style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(32).toImage() != ours);
    }

    void captionColoursOfTheLooks_data()
    {
        QTest::addColumn<QString>("look");
        QTest::addColumn<int>("caption");
        QTest::addColumn<int>("border");
        QTest::addColumn<QColor>("hover");
        QTest::newRow("light") << "light" << 12109519 << -1 << QColor("#c1b29e");
        QTest::newRow("dark") << "dark" << 2436146 << -1 << QColor("#4a4035");
        // 11722224 is 0xB2DDF0, or #f0ddb2, and the border 12372180 is 0xBCC8D4, or #d4c8bc. Paper
        // is the only look here with a border colour; the others leave it at -1.
        QTest::newRow("paper") << "paper" << 11722224 << 12372180 << QColor("#e5c483");
    }

    void captionColoursOfTheLooks()
    {
        QFETCH(QString, look);
        QFETCH(int, caption);
        QFETCH(int, border);
        QFETCH(QColor, hover);
        settle(look);
        // Created after the look was applied, so the colours have to reach a window that is shown
        // later, not just those open at the time.
        ShownWindow shown;
        auto* popup = new QWidget(&shown.window, Qt::Popup);
        auto* child = new QWidget(&shown.window);
        QVERIFY(QTest::qWaitForWindowExposed(&shown.window));
        popup->show();
        QCOMPARE(captionOf(shown.window), caption);
        QCOMPARE(shown.window.property("nativeBorderColor").toInt(), border);
        QCOMPARE(shown.window.property("nativeCaptionApplied").toBool(), false);
        QCOMPARE(shown.window.windowHandle()->property("syqCaptionHover").value<QColor>(), hover);
        // Checked with isValid(), since toInt() would give 0 for a missing property and for black
        // alike. Popups and child widgets have no title bar to colour.
        QVERIFY(!popup->property("nativeCaptionColor").isValid());
        QVERIFY(!child->property("nativeCaptionColor").isValid());
    }

    void blendWeighsOldByProgress()
    {
        ShownWindow shown;
        QVERIFY(QTest::qWaitForWindowExposed(&shown.window));
        QVariantAnimation clock;
        auto* overlay = new ThemeTransition(&shown.window, QPixmap(), &clock, Qt::black, Qt::white);
        // The clock has no values yet, and the old colour then has to come out unmixed.
        QCOMPARE(blendThemeColor(overlay, QColor(0, 0, 0), QColor(255, 101, 10)), QColor(0, 0, 0));
        clock.setStartValue(1.0);
        clock.setEndValue(0.0);
        clock.setDuration(1000);
        clock.setCurrentTime(500);
        QCOMPARE(overlay->progress(), 0.5);
        // Progress is the share of the old colour. At 0.5 the new channels give 127.5, 50.5 and 5,
        // which round to 128, 51 and 5.
        QCOMPARE(blendThemeColor(overlay, QColor(0, 0, 0), QColor(255, 101, 10)), QColor(128, 51, 5));
        // Deleted by hand because the clock, declared after the window, is destroyed before it;
        // the overlay would otherwise outlive the clock it reads. Deleting it also has to clear
        // the window's active mark.
        delete overlay;
        QVERIFY(!shown.window.property("themeTransitionActive").toBool());
    }

    void styleHintsAndIcons()
    {
        settle(QStringLiteral("light"));
        QStyle* style = QApplication::style();
        NavigationButton rail;
        QPushButton plain;
        // The short delay goes by the class name "NavigationButton", so the local counterpart gets
        // it and a plain button does not.
        QCOMPARE(style->styleHint(QStyle::SH_ToolTip_WakeUpDelay, nullptr, &rail), 150);
        QVERIFY(style->styleHint(QStyle::SH_ToolTip_WakeUpDelay, nullptr, &plain) != 150);
        QCOMPARE(style->styleHint(QStyle::SH_Menu_SelectionWrap), 1);

        // Samples a pixel at the top centre of the 32 pixel icon, where the outline runs.
        const auto outline = [](QStyle::StandardPixmap kind, const QPalette& palette) {
            return messageBoxIcon(kind, palette).pixmap(QSize(32, 32)).toImage().pixelColor(16, 2);
        };
        const QColor critical = outline(QStyle::SP_MessageBoxCritical, lightDarkPalette(false));
        // Smoothed edges mix the colour, so red may lie anywhere from 129 to 207 around 0xa8,
        // which is 168.
        QVERIFY2(qAbs(critical.red() - 0xa8) < 40 && critical.alpha() > 100, qPrintable(critical.name()));
        const QColor question = outline(QStyle::SP_MessageBoxQuestion, lightDarkPalette(true));
        QVERIFY2(qAbs(question.red() - 0xb4) < 40 && question.alpha() > 100, qPrintable(question.name()));
        const QImage icon = style->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(QSize(32, 32)).toImage();
        QCOMPARE(icon.pixelColor(0, 0).alpha(), 0);
        QCOMPARE(icon.pixelColor(10, 24), lightDarkPalette(false).color(QPalette::Base));
        // An icon that is not one of the message-box kinds gives a null icon, not a substitute.
        QVERIFY(messageBoxIcon(QStyle::SP_DirIcon, lightDarkPalette(false)).isNull());
    }
};

SHIYUAN_TEST(ThemeTest)
#include "ThemeTest.moc"
