#pragma once

#include <QProxyStyle>

// The application style: "Fusion" with two changes. Tool tips of the
// navigation rail wake up sooner, menus wrap their selection, and the four
// message-box icons are drawn in the colours of the look (unless the desktop
// is in high-contrast mode, which keeps the base style's icons).
class DesktopStyle : public QProxyStyle {
    Q_OBJECT

public:
    DesktopStyle();

    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
    QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;
};

// The drawn message-box icon (information, warning, critical or question) in
// the colours of the given palette; a null icon for any other kind.
QIcon messageBoxIcon(QStyle::StandardPixmap kind, const QPalette& palette);

// The colour a custom painter fills with for a role of a palette. An item or
// text view whose style sheet gives it a fully see-through background is left
// with an empty Base brush, and an empty brush's colour reads as opaque black;
// such a brush paints nothing, so its colour here is transparent.
QColor paintedColour(const QPalette& palette, QPalette::ColorGroup group, QPalette::ColorRole role);
QColor paintedColour(const QPalette& palette, QPalette::ColorRole role);
