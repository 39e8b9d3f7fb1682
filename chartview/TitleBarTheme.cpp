/*
 * Chooses caption colours from a palette and hands them to the native title bar. The event filter
 * passes widgets to applyNativeCaptionColors, which skips unsuitable ones, then derives caption,
 * look and text in turn from the palette. Results go both to the platform calls and to properties
 * on the widget and its QWindow. High contrast replaces the colours with system defaults, and a
 * running fade limits the work to the frame.
 */
#include "chartview/TitleBarTheme.h"

#include "chartview/ThemePalettes.h"
#include "platform/DesktopEffects.h"
#include "platform/TitleBarColors.h"

#include <QEvent>
#include <QVariant>
#include <QWidget>
#include <QWindow>

namespace {

const QColor paperCaption(0xf0, 0xdd, 0xb2);

bool takesCaptionColours(const QWidget* widget)
{
    // Without a native window there is nothing to colour yet; the Show or WinIdChange event brings
    // the widget back here later. The exact type test leaves out popups, tool windows and tool
    // tips.
    if (widget == nullptr || !widget->isWindow() || widget->windowHandle() == nullptr) {
        return false;
    }
    const Qt::WindowType type = widget->windowType();
    return type == Qt::Window || type == Qt::Dialog;
}

void writeNativeWindowColours(QWidget* window, const CaptionLook& look, const QColor& text, bool highContrast)
{
    QWindow* native = window->windowHandle();
    const auto value = [highContrast](const QColor& colour) {
        // Under high contrast the properties are still written, but hold an invalid QColor, which
        // replaces any colour left from before.
        return highContrast ? QVariant(QColor()) : QVariant(colour);
    };
    native->setProperty("syqCaptionButtonWidth", 36);
    native->setProperty("syqCaptionText", value(text));
    native->setProperty("syqCaptionTitleText", value(look.titleText));
    native->setProperty("syqCaptionHover", value(look.hover));
    native->setProperty("syqCaptionCloseHover", value(look.closeHover));
}

} // namespace

QColor captionColorFor(const QPalette& palette)
{
    if (isPaperPalette(palette)) {
        return paperCaption;
    }
    return isDarkPalette(palette) ? QColor(0x32, 0x2c, 0x25) : QColor(0xcf, 0xc6, 0xb8);
}

CaptionLook captionLookFor(const QColor& caption)
{
    // Paper must be tested first: its lightness is (240 + 178) / 2 = 209, so it would otherwise
    // get the light look. The match is exact, so a nearly equal colour counts as light.
    if (caption == paperCaption) {
        return {caption, QColor(0x28, 0x23, 0x1f), QColor(0xe5, 0xc4, 0x83), QColor(0xff, 0xda, 0xd5)};
    }
    if (caption.lightness() < 128) {
        return {caption, QColor(0xa9, 0x9f, 0x90), QColor(0x4a, 0x40, 0x35), QColor(0x70, 0x44, 0x3a)};
    }
    return {caption, QColor(0x62, 0x5a, 0x53), QColor(0xc1, 0xb2, 0x9e), QColor(0xbd, 0x8b, 0x7c)};
}

void applyNativeCaptionColors(QWidget* widget)
{
    if (!takesCaptionColours(widget)) {
        return;
    }
    using platform::TitleBarAttribute;
    // When the mode cannot be determined, it counts as off.
    const bool highContrast = platform::highContrastMode().value_or(false);
    const QPalette palette = widget->palette();

    const unsigned int border = !highContrast && isPaperPalette(palette)
        ? platform::nativeColorValue(QColor(0xd4, 0xc8, 0xbc))
        : platform::systemDefaultColor;
    widget->setProperty("nativeBorderApplied",
                        platform::setTitleBarAttribute(widget, TitleBarAttribute::BorderColor, border));
    widget->setProperty("nativeBorderColor", static_cast<int>(border));
    // The overlay owns the caption during a fade; writing the final colours here would make it
    // jump ahead of the picture.
    if (widget->property("themeTransitionActive").toBool()) {
        return;
    }

    const CaptionLook look = captionLookFor(captionColorFor(palette));
    const QColor text = palette.color(QPalette::Active, QPalette::WindowText);
    writeNativeWindowColours(widget, look, text, highContrast);

    const bool dark = isDarkPalette(palette) && !highContrast;
    platform::setTitleBarAttribute(widget, TitleBarAttribute::DarkMode, dark ? 1 : 0);
    const unsigned int caption = highContrast ? platform::systemDefaultColor : platform::nativeColorValue(look.caption);
    widget->setProperty("nativeCaptionApplied",
                        platform::setTitleBarAttribute(widget, TitleBarAttribute::CaptionColor, caption));
    widget->setProperty("nativeCaptionColor", static_cast<int>(caption));
    widget->setProperty("nativeCaptionTextColor", text);
    platform::setTitleBarAttribute(widget, TitleBarAttribute::TextColor,
                                   highContrast ? platform::systemDefaultColor : platform::nativeColorValue(text));
    platform::invalidateTitleBar(widget);
}

TitleBarTheme::TitleBarTheme(QObject* parent)
    : QObject(parent)
{
    setObjectName(QStringLiteral("titleBarTheme"));
}

bool TitleBarTheme::eventFilter(QObject* watched, QEvent* event)
{
    // The property writes made from here send DynamicPropertyChange events, which are not in this
    // list, so the filter does not set itself off again.
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::WindowActivate:
    case QEvent::PaletteChange:
    case QEvent::WinIdChange:
        if (watched->isWidgetType()) {
            applyNativeCaptionColors(static_cast<QWidget*>(watched));
        }
        break;
    default:
        break;
    }
    // The base class returns false, so the widget still receives the event.
    return QObject::eventFilter(watched, event);
}
