/*
 * Turns the stored look into a palette and a style sheet, puts both on the whole application and
 * fades the open windows over from their old picture. Outside high contrast a pass keeps a fixed
 * order: stop the running fade, choose the palette, take pictures of the windows, change the
 * colours, start the new fade. The style, the event filters and the fade clock are children of the
 * application and are found again by object name, so repeated calls do not pile them up. Start-up,
 * a picked look and a desktop change all go through applyTheme.
 */
#include "chartview/DesktopTheme.h"

#include "chartview/DesktopStyle.h"
#include "chartview/DialogPresentation.h"
#include "chartview/LabelFocusMark.h"
#include "chartview/WindowPlacement.h"
#include "chartview/SmoothScrolling.h"
#include "chartview/ThemePalettes.h"
#include "chartview/ThemeStyleSheet.h"
#include "chartview/ThemeTransition.h"
#include "chartview/TitleBarTheme.h"
#include "platform/DesktopEffects.h"
#include "platform/SystemAppearance.h"
#include "platform/TitleBarColors.h"

#include <QApplication>
#include <QEasingCurve>
#include <QPixmap>
#include <QPointer>
#include <QSettings>
#include <QToolTip>
#include <QVariantAnimation>
#include <QWidget>

#include <vector>

// Stands outside any namespace because Q_INIT_RESOURCE declares an external function that would
// not link from inside one.
static void initPaperResources()
{
    Q_INIT_RESOURCE(paper);
}

namespace {

bool themeBeingApplied = false;
QString colorSchemeHint;

struct ThemeSnapshot {
    // Turns null if the window is destroyed between the picture and the fade; startFade skips such
    // an entry.
    QPointer<QWidget> window;
    QPixmap picture;
    QColor caption;
    QColor captionText;
};

template <typename T>
T* childNamed(QApplication& application, const char* name)
{
    return application.findChild<T*>(QLatin1String(name), Qt::FindDirectChildrenOnly);
}

template <typename Filter>
void installFilterOnce(QApplication& application, const char* name)
{
    if (childNamed<QObject>(application, name) == nullptr) {
        auto* filter = new Filter(&application);
        filter->setObjectName(QLatin1String(name));
        application.installEventFilter(filter);
    }
}

void deleteOverlays(QWidget* window)
{
    const auto overlays = window->findChildren<ThemeTransition*>(QStringLiteral("themeTransition"));
    for (ThemeTransition* overlay : overlays) {
        delete overlay;
    }
}

// Menus and tool tips are top-level widgets too, but their window types differ, so they get no
// fade.
bool snapshotWanted(const QWidget* window)
{
    const Qt::WindowType type = window->windowType();
    return window->isVisible() && !window->isMinimized() && (type == Qt::Window || type == Qt::Dialog);
}

void setApplicationPalette(QApplication& application, const QPalette& palette)
{
    // The old sheet is off before the palette changes, so its rules do not meet the new colours.
    // Tool tips keep a palette of their own, hence the second call.
    application.setStyleSheet(QString());
    QApplication::setPalette(palette);
    QToolTip::setPalette(palette);
}

void applyHighContrast(QApplication& application)
{
    application.setStyleSheet(QString());
    for (QWidget* window : QApplication::topLevelWidgets()) {
        deleteOverlays(window);
    }
    // Asked for after the sheet is cleared, when style() is the real style again and not the style
    // sheet wrapper.
    const QPalette standard = QApplication::style()->standardPalette();
    QApplication::setPalette(standard);
    QToolTip::setPalette(standard);
}

QPalette paletteFor(const QString& look)
{
    if (look == QLatin1String("paper")) {
        return paperPalette();
    }
    // Only "system" asks the desktop. A value that matches no name, say "sepia", leaves dark false
    // and gets the light palette.
    const bool dark = look == QLatin1String("dark")
        || (look == QLatin1String("system") && platform::SystemAppearance::instance().prefersDark());
    return lightDarkPalette(dark);
}

void startFade(QApplication& application, const std::vector<ThemeSnapshot>& snapshots)
{
    // One clock is handed to every overlay, so all windows fade in step. It has to be a direct
    // child of the application under this name, or the next applyThemeNow could not find and
    // delete it.
    auto* clock = new QVariantAnimation(&application);
    clock->setObjectName(QStringLiteral("themeTransitionClock"));
    clock->setStartValue(1.0);
    clock->setEndValue(0.0);
    clock->setDuration(450);
    clock->setEasingCurve(QEasingCurve::InOutCubic);
    for (const ThemeSnapshot& snapshot : snapshots) {
        if (snapshot.window == nullptr) {
            continue;
        }
        if (snapshot.window->isVisible()) {
            new ThemeTransition(snapshot.window, snapshot.picture, clock, snapshot.caption, snapshot.captionText);
        } else {
            // Hidden since its picture was taken: no fade owns its caption.
            snapshot.window->setProperty("themeTransitionActive", false);
            applyNativeCaptionColors(snapshot.window);
        }
    }
    clock->start(QAbstractAnimation::DeleteWhenStopped);
}

// The theme-being-applied flag, reset however the body ends.
class ApplyingTheme {
public:
    ApplyingTheme() { themeBeingApplied = true; }
    ~ApplyingTheme() { themeBeingApplied = false; }
    // Destroying a copy would clear the flag while the original still guards a running change.
    ApplyingTheme(const ApplyingTheme&) = delete;
    ApplyingTheme& operator=(const ApplyingTheme&) = delete;
};

void applyThemeNow(QApplication& application, bool animate)
{
    delete childNamed<QVariantAnimation>(application, "themeTransitionClock");

    // An unknown answer counts as no high contrast here, and as animations allowed further down.
    if (platform::highContrastMode().value_or(false)) {
        applyHighContrast(application);
        return;
    }
    const QString look = storedDesktopLook();
    colorSchemeHint = look == QLatin1String("dark")                                      ? QStringLiteral("dark")
        : (look == QLatin1String("light") || look == QLatin1String("paper")) ? QStringLiteral("light")
                                                                               : QString();
    if (look == QLatin1String("paper")) {
        registerPaperResources();
    }
    const QPalette palette = paletteFor(look);

    // Compared while the application still has the old palette. Going from "light" to "system" on
    // a light desktop leaves the window colour the same, so there is nothing to fade.
    const bool fade = animate && platform::clientAreaAnimations().value_or(true)
        && palette.color(QPalette::Active, QPalette::Window)
            != QApplication::palette().color(QPalette::Active, QPalette::Window);
    std::vector<ThemeSnapshot> snapshots;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (fade && snapshotWanted(window)) {
            const QVariant caption = window->property("nativeCaptionColor");
            // The picture has to be taken before the palette changes, and before the old overlay
            // is deleted below.
            snapshots.push_back({window, window->grab(),
                                 platform::colorFromNativeValue(static_cast<unsigned int>(caption.toInt())),
                                 window->property("nativeCaptionTextColor").value<QColor>()});
        }
        deleteOverlays(window);
    }
    // Marked before the palette is set, because that sends change events to the windows while
    // their captions already belong to the fade.
    for (const ThemeSnapshot& snapshot : snapshots) {
        snapshot.window->setProperty("themeTransitionActive", true);
    }

    setApplicationPalette(application, palette);
    application.setStyleSheet(composeThemeStyleSheet(look, QApplication::palette()));
    if (!snapshots.empty()) {
        startFade(application, snapshots);
    }
}

} // namespace

void registerPaperResources()
{
    static const bool registered = [] {
        initPaperResources();
        return true;
    }();
    (void)registered;
}

QString storedDesktopLook()
{
    return QSettings().value(QStringLiteral("theme"), QStringLiteral("system")).toString();
}

QString requestedColorSchemeHint()
{
    return colorSchemeHint;
}

void applyTheme(QApplication& application, bool animate)
{
    // The desktop's light/dark wish is read from the platform palette, which
    // only tells it before the program sets a palette of its own: ask once
    // before the first look is applied.
    (void)platform::SystemAppearance::instance();
    if (themeBeingApplied) {
        return;
    }
    const ApplyingTheme guard;
    applyThemeNow(application, animate);
}

void applyDesktopStyle(QApplication& application, bool animate)
{
    // The application style sheet wraps the style in use, so ours is found
    // by name among the application's objects rather than as style().
    if (application.findChild<DesktopStyle*>(QStringLiteral("syq")) == nullptr) {
        QApplication::setStyle(new DesktopStyle());
    }
    installFilterOnce<TitleBarTheme>(application, "titleBarTheme");
    installFilterOnce<DialogPresentation>(application, "dialogPresentation");
    installFilterOnce<LabelFocusMark>(application, "labelFocusMark");
    installFilterOnce<WindowPlacement>(application, "windowPlacement");
    applyTheme(application, animate);
    for (QWidget* window : QApplication::topLevelWidgets()) {
        applyNativeCaptionColors(window);
    }
    // Qt runs the filter installed last first, so this one sees events ahead of the four above.
    installFilterOnce<SmoothScrolling>(application, "smoothScrolling");

    static QMetaObject::Connection followsDesktop;
    // Drops the connection of an earlier call; otherwise three calls would apply the theme three
    // times for one desktop change. On the first call the connection is empty and this does
    // nothing.
    QObject::disconnect(followsDesktop);
    QApplication* target = &application;
    followsDesktop = QObject::connect(&platform::SystemAppearance::instance(), &platform::SystemAppearance::changed,
                                      target, [target] { applyTheme(*target, true); });
}

void switchDesktopLook(QApplication& application, const QString& look)
{
    // Stored first, because applyThemeNow reads the look back from the settings.
    QSettings().setValue(QStringLiteral("theme"), look);
    applyDesktopStyle(application, true);
}
