#pragma once

#include <QColor>

class QWidget;

namespace platform {

// A colour as the native title bar takes it: red in the lowest byte, then
// green, then blue. All bits set means "the system's default".
inline constexpr unsigned int systemDefaultColor = 0xFFFFFFFFu;
unsigned int nativeColorValue(const QColor& colour);
QColor colorFromNativeValue(unsigned int value);

struct TitleBarColors {
    bool dark = false;
    unsigned int border = systemDefaultColor;
    unsigned int caption = systemDefaultColor;
    QColor text;
};

// Records the wanted title-bar colours on the window (properties
// "nativeDarkTitleBar", "nativeBorderColor" and "nativeCaptionColor" as int,
// "nativeCaptionTextColor") and asks the window system to use them. This
// platform has no such request: "nativeBorderApplied" and
// "nativeCaptionApplied" are written false and false is returned.
bool applyTitleBarColors(QWidget* window, const TitleBarColors& colours);

} // namespace platform
