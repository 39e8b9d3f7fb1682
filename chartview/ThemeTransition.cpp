/*
 * Fades a window from its old look to its new one by painting a picture of the old look over it
 * with the opacity the clock gives. That value, 1 for wholly old and 0 for wholly new, also mixes
 * the native caption colours, so picture and caption move together. The window's
 * themeTransitionActive property is set while the overlay lives, which makes
 * applyNativeCaptionColors leave the caption to the fade. If the window still exists, the
 * destructor settles the caption at 0 before it clears the property.
 */
#include "chartview/ThemeTransition.h"

#include "chartview/ThemePalettes.h"
#include "chartview/TitleBarTheme.h"
#include "platform/TitleBarColors.h"

#include <QAccessible>
#include <QEvent>
#include <QPainter>
#include <QVariantAnimation>
#include <QWindow>

#include <cmath>
#include <mutex>

namespace {

QAccessibleInterface* transitionFactory(const QString&, QObject* object)
{
    // Qt offers a factory other objects too; a null result lets it go on to its own interfaces.
    if (object != nullptr && object->isWidgetType() && object->objectName() == QLatin1String("themeTransition")) {
        return new AccessibleThemeTransition(static_cast<QWidget*>(object));
    }
    return nullptr;
}

void installTransitionFactory()
{
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(transitionFactory); });
}

int blendChannel(int oldValue, int newValue, double progress)
{
    // Example: old 200 and new 100 at progress 0.25 give 100 × 0.75 + 200 × 0.25 = 125.
    return static_cast<int>(std::lround(newValue * (1.0 - progress) + oldValue * progress));
}

} // namespace

AccessibleThemeTransition::AccessibleThemeTransition(QWidget* overlay)
    : QAccessibleWidget(overlay, QAccessible::NoRole)
{
}

QAccessible::State AccessibleThemeTransition::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    state.invisible = true;
    state.focusable = false;
    state.focused = false;
    return state;
}

QColor blendThemeColor(const ThemeTransition* overlay, const QColor& oldColour, const QColor& newColour)
{
    const double p = overlay->progress();
    const QColor o = oldColour.toRgb();
    const QColor n = newColour.toRgb();
    return QColor(blendChannel(o.red(), n.red(), p), blendChannel(o.green(), n.green(), p),
                  blendChannel(o.blue(), n.blue(), p), 255);
}

void applyFadingCaptionColors(ThemeTransition* overlay)
{
    QWidget* window = overlay->coveredWindow();
    if (window == nullptr || window->windowHandle() == nullptr) {
        return;
    }
    using platform::TitleBarAttribute;
    const QPalette palette = window->palette();
    const QColor newCaption = captionColorFor(palette);
    const QColor caption = blendThemeColor(overlay, overlay->oldCaptionColor(), newCaption);
    const QColor text =
        blendThemeColor(overlay, overlay->oldCaptionTextColor(), palette.color(QPalette::Active, QPalette::WindowText));

    platform::setTitleBarAttribute(window, TitleBarAttribute::CaptionColor, platform::nativeColorValue(caption));
    platform::setTitleBarAttribute(window, TitleBarAttribute::TextColor, platform::nativeColorValue(text));
    // The exact comparison can be relied on because the destructor assigns 0.0, so the flag
    // switches even when a resize cuts the fade short.
    if (overlay->progress() == 0.0) {
        platform::setTitleBarAttribute(window, TitleBarAttribute::DarkMode, isDarkPalette(palette) ? 1 : 0);
    }
    window->setProperty("nativeCaptionColor", static_cast<int>(platform::nativeColorValue(caption)));
    window->setProperty("nativeCaptionTextColor", text);

    // The looks are found for the two end colours and then blended. Looking up the blended caption
    // instead would make the colours jump where captionLookFor changes branch.
    const CaptionLook from = captionLookFor(overlay->oldCaptionColor());
    const CaptionLook to = captionLookFor(newCaption);
    QWindow* native = window->windowHandle();
    native->setProperty("syqCaptionText", text);
    native->setProperty("syqCaptionTitleText", blendThemeColor(overlay, from.titleText, to.titleText));
    native->setProperty("syqCaptionHover", blendThemeColor(overlay, from.hover, to.hover));
    native->setProperty("syqCaptionCloseHover", blendThemeColor(overlay, from.closeHover, to.closeHover));
    platform::invalidateTitleBar(window);
}

ThemeTransition::ThemeTransition(QWidget* window, const QPixmap& snapshot, QVariantAnimation* clock,
                                 const QColor& oldCaptionColor, const QColor& oldCaptionTextColor)
    : QWidget(window)
    , snapshot(snapshot)
    , oldCaption(oldCaptionColor)
    , oldCaptionText(oldCaptionTextColor)
    , window(window)
{
    installTransitionFactory();
    // An interface Qt may have made for the overlay before its name was set
    // would be a plain widget's; drop it so the next query uses ours.
    setObjectName(QStringLiteral("themeTransition"));
    // The query returns a cached interface or makes one through the factory installed above, so
    // only one cached under the wrong type fails the cast.
    if (const QAccessible::Id id = QAccessible::uniqueId(QAccessible::queryAccessibleInterface(this)); id != 0) {
        if (dynamic_cast<AccessibleThemeTransition*>(QAccessible::accessibleInterface(id)) == nullptr) {
            QAccessible::deleteAccessibleInterface(id);
        }
    }
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The overlay must not fill its own background, or the new look beneath would not show through
    // the fading picture.
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(window->rect());
    connect(clock, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        fade = value.toDouble();
        applyFadingCaptionColors(this);
        update();
    });
    connect(clock, &QVariantAnimation::finished, this, &QObject::deleteLater);
    window->setProperty("themeTransitionActive", true);
    window->installEventFilter(this);
    show();
    raise();
    // At the initial fade of 1 this writes the old colours, so the caption starts out matching the
    // picture.
    applyFadingCaptionColors(this);
}

ThemeTransition::~ThemeTransition()
{
    fade = 0.0;
    if (window != nullptr) {
        window->removeEventFilter(this);
        applyFadingCaptionColors(this);
        window->setProperty("themeTransitionActive", false);
    }
}

bool ThemeTransition::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window && (event->type() == QEvent::Resize || event->type() == QEvent::Hide)) {
        // The picture no longer fits, so it goes at once; deleteLater waits for the event loop,
        // and the destructor then finishes the caption.
        hide();
        deleteLater();
    }
    return QWidget::eventFilter(watched, event);
}

void ThemeTransition::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setOpacity(fade);
    // The target rectangle scales the picture to the overlay, whatever the snapshot's pixel size.
    painter.drawPixmap(rect(), snapshot);
}
