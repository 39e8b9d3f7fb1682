/*
 * Converts colours to native values and back, and keeps the wanted title-bar look in dynamic
 * properties of the window, where callers can read it.
 */
#include "platform/TitleBarColors.h"

#include <QVariant>
#include <QWidget>

namespace platform {

unsigned int nativeColorValue(const QColor& colour)
{
    // Converted first, since the colour may be held in another model such as HSV. Red 0x12, green
    // 0x34, blue 0x56 give 0x563412; alpha is dropped.
    const QColor rgb = colour.toRgb();
    return static_cast<unsigned int>(rgb.red()) | (static_cast<unsigned int>(rgb.green()) << 8)
        | (static_cast<unsigned int>(rgb.blue()) << 16);
}

QColor colorFromNativeValue(unsigned int value)
{
    // The top byte is ignored, so systemDefaultColor comes back as plain white.
    return QColor(static_cast<int>(value & 0xFFu), static_cast<int>((value >> 8) & 0xFFu),
                  static_cast<int>((value >> 16) & 0xFFu));
}

bool applyTitleBarColors(QWidget* window, const TitleBarColors& colours)
{
    if (window == nullptr) {
        return false;
    }
    window->setProperty("nativeDarkTitleBar", colours.dark);
    window->setProperty("nativeBorderApplied", false);
    // As an int, systemDefaultColor reads back as -1.
    window->setProperty("nativeBorderColor", static_cast<int>(colours.border));
    window->setProperty("nativeCaptionApplied", false);
    window->setProperty("nativeCaptionColor", static_cast<int>(colours.caption));
    window->setProperty("nativeCaptionTextColor", colours.text);
    return false;
}

bool setTitleBarAttribute(QWidget* window, TitleBarAttribute attribute, unsigned int value)
{
    if (window != nullptr && attribute == TitleBarAttribute::DarkMode) {
        window->setProperty("nativeDarkTitleBar", value != 0);
    }
    return false;
}

void invalidateTitleBar(QWidget*)
{
}

} // namespace platform
