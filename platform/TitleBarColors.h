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

// One title-bar attribute at a time, for callers that change them at
// different moments (a fading caption sets the dark flag only at its end).
// Colours are native values as above. This platform accepts none of them:
// false is returned. The dark flag is still recorded on the window as
// "nativeDarkTitleBar" so that callers can see what they asked for.
enum class TitleBarAttribute { DarkMode, BorderColor, CaptionColor, TextColor };
bool setTitleBarAttribute(QWidget* window, TitleBarAttribute attribute, unsigned int value);

// Asks the window system to redraw the window's frame; nothing to do here.
void invalidateTitleBar(QWidget* window);

} // namespace platform
