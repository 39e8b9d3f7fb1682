/*
 * Adjusts the Fusion base style: a few metrics and hints, the dialog icons and the look of the
 * keyboard focus. The drawing overrides let the base style paint first and then add drawFocusMark
 * on top, except for the plain focus rectangle, which is replaced outright. They share the work so
 * that one focus gives one mark: a part that leaves the mark out relies on another override, the
 * style sheet or a delegate to draw it. Icons are built on request from the application palette,
 * and nothing is cached here.
 */
#include "chartview/DesktopStyle.h"

#include "chartview/GlyphIcon.h"
#include "chartview/ThemePalettes.h"
#include "platform/DesktopEffects.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QFrame>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QStyleFactory>
#include <QStyleOptionFrame>
#include <QTabBar>
#include <QWidget>

#include <algorithm>

namespace {

// Information and question share the default colours. The paper look is told apart only there and
// only when the palette is not dark; critical and warning have just a dark and a light colour.
QColor iconColour(QStyle::StandardPixmap kind, const QPalette& palette)
{
    const bool dark = isDarkPalette(palette);
    switch (kind) {
    case QStyle::SP_MessageBoxCritical:
        return dark ? QColor(0xcc, 0x5c, 0x4d) : QColor(0xa8, 0x39, 0x31);
    case QStyle::SP_MessageBoxWarning:
        return dark ? QColor(0xc6, 0xa7, 0x7f) : QColor(0x8a, 0x60, 0x2d);
    default:
        if (dark) {
            return QColor(0xb4, 0x8c, 0x6d);
        }
        return isPaperPalette(palette) ? QColor(0x6b, 0x3f, 0x20) : QColor(0x68, 0x51, 0x3c);
    }
}

QPen iconPen(const QColor& colour, double width)
{
    return QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// Coordinates lie in the 32 by 32 square set up by iconPixmap, and the caller's pen must be set
// already. The round cap turns drawPoint into a dot as wide as the pen. The default case is the
// warning's bar and dot, set low to sit in the wide part of the triangle.
void drawSign(QPainter& painter, QStyle::StandardPixmap kind)
{
    switch (kind) {
    case QStyle::SP_MessageBoxCritical:
        painter.drawLine(QPointF(11, 11), QPointF(21, 21));
        painter.drawLine(QPointF(21, 11), QPointF(11, 21));
        break;
    case QStyle::SP_MessageBoxQuestion:
        // Centred in the 32-pixel circle.
        drawQuestionMark(painter, QRectF(5, 4.5, 22, 22));
        break;
    case QStyle::SP_MessageBoxInformation:
        painter.drawLine(QPointF(16, 14), QPointF(16, 23));
        painter.drawPoint(QPointF(16, 9));
        break;
    default:
        painter.drawLine(QPointF(16, 12), QPointF(16, 20));
        painter.drawPoint(QPointF(16, 25));
        break;
    }
}

QPixmap iconPixmap(QStyle::StandardPixmap kind, const QColor& colour, const QColor& fill, int ratio)
{
    QPixmap pixmap(32 * ratio, 32 * ratio);
    // With the ratio set, the painter works in logical units: at ratio 2 the pixmap has 64 pixels
    // a side, but the shapes keep their 32-unit coordinates and a 1.6 pen covers 3.2 pixels.
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap's contents are undefined, so it is cleared before the shape is drawn.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(iconPen(colour, 1.6));
    painter.setBrush(fill);
    if (kind == QStyle::SP_MessageBoxWarning) {
        painter.drawPolygon(QPolygonF({QPointF(16, 3), QPointF(30, 28), QPointF(2, 28)}));
    } else {
        painter.drawEllipse(QRectF(2, 2, 28, 28));
    }
    painter.setPen(iconPen(colour, 2.3));
    drawSign(painter, kind);
    return pixmap;
}

bool hasFocus(const QStyleOption* option)
{
    return option != nullptr && option->state.testFlag(QStyle::State_HasFocus);
}

// An item view whose current row is in sight: the row carries the focus
// mark (the delegates draw it), and a second one round the whole view
// would leave two marks on the screen for one focus.
bool rowShowsFocus(const QWidget* widget)
{
    const auto* view = qobject_cast<const QAbstractItemView*>(widget);
    if (view == nullptr || !view->currentIndex().isValid()) {
        return false;
    }
    // Both rectangles are in viewport coordinates. A current row scrolled out of sight does not
    // intersect, so the view's frame takes the mark instead.
    return view->viewport()->rect().intersects(view->visualRect(view->currentIndex()));
}

bool isMessageBoxIcon(QStyle::StandardPixmap kind)
{
    return kind == QStyle::SP_MessageBoxInformation || kind == QStyle::SP_MessageBoxWarning
        || kind == QStyle::SP_MessageBoxCritical || kind == QStyle::SP_MessageBoxQuestion;
}

} // namespace

QIcon messageBoxIcon(QStyle::StandardPixmap kind, const QPalette& palette)
{
    // Without this check another kind would fall through to the default cases and come out as a
    // circle with an exclamation mark.
    if (!isMessageBoxIcon(kind)) {
        return {};
    }
    const QColor colour = iconColour(kind, palette);
    // The Active group is named outright, so the fill does not change when the palette's current
    // group is inactive or disabled.
    const QColor fill = palette.color(QPalette::Active, QPalette::Base);
    QIcon icon;
    for (const int ratio : {1, 2, 3}) {
        // One pixmap for each scale of 1, 2 and 3 lets QIcon pick a sharp one for the screen.
        icon.addPixmap(iconPixmap(kind, colour, fill, ratio));
    }
    return icon;
}

QColor paintedColour(const QPalette& palette, QPalette::ColorGroup group, QPalette::ColorRole role)
{
    const QBrush& brush = palette.brush(group, role);
    return brush.style() == Qt::NoBrush ? QColor(Qt::transparent) : brush.color();
}

QColor paintedColour(const QPalette& palette, QPalette::ColorRole role)
{
    // Uses the group the palette is currently set to, so a disabled or inactive widget's palette
    // gives its own colours.
    return paintedColour(palette, palette.currentColorGroup(), role);
}

DesktopStyle::DesktopStyle()
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
{
    setObjectName(QStringLiteral("syq"));
}

int DesktopStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const
{
    const int base = QProxyStyle::pixelMetric(metric, option, widget);
    // A text or list view keeps two pixels of frame, so that its focus mark
    // is not half hidden under the view's contents.
    if (metric == PM_DefaultFrameWidth && qobject_cast<const QAbstractScrollArea*>(widget) != nullptr
        && widget->focusPolicy() != Qt::NoFocus) {
        // The larger value wins: a base of 1 becomes 2, while a base of 3 stays.
        return std::max(base, 2);
    }
    // A list row's text starts as far from the row's edge as a label's
    // from its own, clear of the focus mark drawn there.
    if (metric == PM_FocusFrameHMargin && qobject_cast<const QAbstractItemView*>(widget) != nullptr) {
        return std::max(base, 5);
    }
    return base;
}

QSize DesktopStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                     const QWidget* widget) const
{
    QSize result = QProxyStyle::sizeFromContents(type, option, size, widget);
    // Above and below a list row's text too: as tall as its text alone, the
    // row had the mark drawn across the text's top and bottom.
    if (type == CT_ItemViewItem && qobject_cast<const QAbstractItemView*>(widget) != nullptr) {
        // Added to the base height, so a row of 20 pixels becomes 26; the width is left alone.
        result.rheight() += 6;
    }
    return result;
}

int DesktopStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                            QStyleHintReturn* returnData) const
{
    // The class is matched by its meta-object name, which also covers subclasses. Renaming that
    // class must be followed here, as the compiler will not notice a mismatch.
    if (hint == SH_ToolTip_WakeUpDelay && widget != nullptr && widget->inherits("NavigationButton")) {
        return 150;
    }
    if (hint == SH_Menu_SelectionWrap) {
        return 1;
    }
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

QIcon DesktopStyle::standardIcon(StandardPixmap standardIcon, const QStyleOption* option,
                                 const QWidget* widget) const
{
    // When the platform cannot tell the contrast mode, it counts as normal and the drawn icons are
    // used.
    const bool highContrast = platform::highContrastMode().value_or(false);
    if (isMessageBoxIcon(standardIcon) && !highContrast) {
        return messageBoxIcon(standardIcon, QApplication::palette());
    }
    // A null glyph means there is no outline for this kind, and the request goes on to the base
    // style.
    if (const QIcon glyph = dialogButtonGlyph(standardIcon); !glyph.isNull() && !highContrast) {
        return glyph;
    }
    return QProxyStyle::standardIcon(standardIcon, option, widget);
}

void DesktopStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                 const QWidget* widget) const
{
    if (element == PE_FrameFocusRect) {
        // The base style's dotted or tinted rectangle is too faint to find. A
        // push button and a tab carry their mark on their edge instead (style
        // sheet rules, the bevel or the tab below), never across their text.
        if (qobject_cast<const QPushButton*>(widget) == nullptr && qobject_cast<const QTabBar*>(widget) == nullptr) {
            drawFocusMark(painter, option->rect, QApplication::palette());
        }
        // Returns for buttons and tabs as well, so the base rectangle is not drawn for them
        // either.
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option);
    // A line edit without a frame, such as the one inside a spin box, has a line width of 0 and is
    // passed over; drawComplexControl marks the outer control instead.
    if (element == PE_PanelLineEdit && hasFocus(option) && frame != nullptr && frame->lineWidth > 0) {
        drawFocusMark(painter, option->rect, QApplication::palette());
    }
}

void DesktopStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                               const QWidget* widget) const
{
    QProxyStyle::drawControl(element, option, painter, widget);
    const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option);
    // A text view has no current row, so rowShowsFocus is false and its frame takes the mark. An
    // item view's frame takes it only while no current row is visible.
    const bool framedView = element == CE_ShapedFrame && frame != nullptr && frame->frameShape != QFrame::NoFrame
        && !rowShowsFocus(widget);
    // The bevel is painted before the button's label, so marking it here keeps the label on top of
    // the outline.
    if (hasFocus(option) && (element == CE_TabBarTab || element == CE_PushButtonBevel || framedView)) {
        drawFocusMark(painter, option->rect, QApplication::palette());
    }
}

void DesktopStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                      const QWidget* widget) const
{
    QProxyStyle::drawComplexControl(control, option, painter, widget);
    // Limited to these two controls; other complex controls keep what the base style draws.
    if ((control == CC_ComboBox || control == CC_SpinBox) && hasFocus(option)) {
        drawFocusMark(painter, option->rect, QApplication::palette());
    }
}

void drawFocusMark(QPainter* painter, const QRect& area, const QPalette& palette)
{
    // The painter belongs to the caller, so its pen, brush and render hints are put back at the
    // end.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(focusMarkColour(palette), 2));
    // The pen is centred on its path, so insetting by half its width keeps the outline inside the
    // area: for 100 by 30 the path is 98 by 28, and the stroke covers the outermost 2 pixels.
    painter->drawRoundedRect(QRectF(area).adjusted(1, 1, -1, -1), 3, 3);
    painter->restore();
}
