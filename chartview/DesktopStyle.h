#pragma once

#include <QProxyStyle>

// The application style: "Fusion" with a few changes. Tool tips of the
// navigation rail wake up sooner, menus wrap their selection, the four
// message-box icons are drawn in the colours of the look and the dialog
// buttons' icons as outline glyphs in its button-text colour (unless the desktop is in
// high-contrast mode, which keeps the base style's icons), and every
// control that "Fusion" draws shows the look's focus mark while it has the
// keyboard focus (controls the style sheet dresses get it from their rules).
class DesktopStyle : public QProxyStyle {
    Q_OBJECT

public:
    DesktopStyle();

    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
    QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
};

// The focus mark: a 2-pixel outline with rounded corners just inside area,
// in the focus colour of the palette's look. Custom painters of focusable
// controls draw it too.
void drawFocusMark(QPainter* painter, const QRect& area, const QPalette& palette);

// The drawn message-box icon (information, warning, critical or question) in
// the colours of the given palette; a null icon for any other kind.
QIcon messageBoxIcon(QStyle::StandardPixmap kind, const QPalette& palette);

// The colour a custom painter fills with for a role of a palette. An item or
// text view whose style sheet gives it a fully see-through background is left
// with an empty Base brush, and an empty brush's colour reads as opaque black;
// such a brush paints nothing, so its colour here is transparent.
QColor paintedColour(const QPalette& palette, QPalette::ColorGroup group, QPalette::ColorRole role);
QColor paintedColour(const QPalette& palette, QPalette::ColorRole role);
