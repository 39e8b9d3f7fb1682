/*
 * Sizes and paints the rail's buttons and places their tool tips. The size hint, the painting and
 * the tip position all start from iconSide() and from an icon top 12 pixels below the button's
 * edge, so a change to one of them has to be carried through the others. The kind given at
 * construction decides whether the button can be checked, which icon is drawn and whether a label
 * gets room. The checked state itself is managed by the rail.
 */
#include "mainwindow/NavigationButton.h"

#include "chartview/DesktopStyle.h"
#include "chartview/WindowSizing.h"
#include "mainwindow/NavigationAccessibility.h"
#include "mainwindow/NavigationRail.h"

#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QToolTip>

#include <cmath>

NavigationButton::NavigationButton(const QString& text, int kind, NavigationRail* parent)
    : QPushButton(text, parent)
    , buttonKind(kind)
{
    installNavigationAccessibility();
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAutoDefault(false);
    setCheckable(kind == Category);
    setAccessibleName(text);
    setToolTip(text);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    installMouseButtonHandle(this);
}

int NavigationButton::iconSide() const
{
    const int height = fontMetrics().height();
    // A line height of 20 gives 24 and is raised to 32; a line height of 30 gives 36.
    return std::max(32, static_cast<int>(std::lround(height * 1.2)));
}

QSize NavigationButton::sizeHint() const
{
    const int side = iconSide();
    const int height = fontMetrics().height();
    const bool hasLabel = buttonKind == Account && !text().isEmpty();
    const int labelWidth = hasLabel ? fontMetrics().horizontalAdvance(text()) : 0;
    const int width = std::max(44, std::max(side + 8, labelWidth) + 8);
    // Without a label the icon has 12 pixels above and below: side 32 gives 48 by 56. With one,
    // the extra 30 covers 12 above the icon, 8 between icon and text and 10 below, so a text 60
    // wide and 16 high gives 68 by 78.
    return {width, side + (hasLabel ? height + 30 : 24)};
}

QSize NavigationButton::minimumSizeHint() const
{
    return sizeHint();
}

bool NavigationButton::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        showToolTip(mapToGlobal(QPoint(width() + 4, 0)));
        // Consumed here, or QPushButton would show the tip again at its own position.
        return true;
    }
    return QPushButton::event(event);
}

void NavigationButton::showToolTip(const QPoint& global)
{
    QToolTip::showText(global, toolTip(), this, rect());
    // Move the tip beside the icon's middle, kept inside the screen.
    const QWidgetList tops = QApplication::topLevelWidgets();
    // QToolTip gives no access to its label, so it is found among the top-level widgets by window
    // type and text.
    for (QWidget* widget : tops) {
        auto* label = qobject_cast<QLabel*>(widget);
        if (label == nullptr || label->windowType() != Qt::ToolTip || label->text() != toolTip()) {
            continue;
        }
        // Centres the tip on the icon: with side 32 and a tip 20 high, y is 18, and both middles
        // lie at 28.
        QPoint place = mapToGlobal(QPoint(width() + 8, (iconSide() - label->height()) / 2 + 12));
        if (QScreen* screen = this->screen()) {
            const QRect area = screen->availableGeometry();
            // QRect::right() is the last pixel inside, hence the + 1: on a screen from 0 to 1919 a
            // tip 100 wide goes no further right than 1820. The outer max lets the left edge win
            // when the tip is wider than the screen.
            place.setX(std::max(area.left(), std::min(place.x(), area.right() - label->width() + 1)));
            place.setY(std::max(area.top(), std::min(place.y(), area.bottom() - label->height() + 1)));
        }
        label->move(place);
    }
}

void NavigationButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette palette = QApplication::palette();
    const QPalette::ColorGroup group = isEnabled() ? QPalette::Active : QPalette::Disabled;
    QColor accent = palette.color(group, QPalette::Link);
    if (accent == QColor(0x80, 0x42, 0x1e)) {
        accent = QColor(0x68, 0x51, 0x3c);
    }
    const bool lit = isChecked() || underMouse() || isDown();
    const QColor ink = lit ? accent : palette.color(group, QPalette::ButtonText);
    const int side = iconSide();
    const QRectF box((width() - side) / 2.0, 12, side, side);

    painter.save();
    painter.translate(box.topLeft());
    // Icons are drawn on a grid of 32 units, and the pen width scales with them.
    painter.scale(side / 32.0, side / 32.0);
    painter.setPen(QPen(ink, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    if (buttonKind == Category) {
        // The category icon uses a grid of 24 units; 24 × 4/3 fills the same 32.
        painter.scale(4.0 / 3.0, 4.0 / 3.0);
        const bool checked = isChecked();
        const double w = checked ? 2.1 : 1.8;
        QPen pen(ink, w, Qt::CustomDashLine, Qt::RoundCap, Qt::RoundJoin);
        // Qt measures dashes in pen widths, so dividing by w keeps the lengths in grid units when
        // the pen gets thicker.
        pen.setDashPattern({(checked ? 3.0 : 2.7) / w, (checked ? 3.6 : 3.4) / w});
        painter.setPen(pen);
        painter.drawEllipse(QPointF(12, 12), 9.5, 9.5);
        pen.setDashPattern({(checked ? 2.4 : 2.1) / w, (checked ? 3.1 : 2.8) / w});
        painter.setPen(pen);
        painter.drawRect(QRectF(8.5, 8.5, 7, 7));
    } else if (buttonKind == Settings) {
        QPainterPath gear;
        for (int i = 0; i < 48; ++i) {
            const double angle = i * M_PI / 24;
            // Points lie 7.5 degrees apart. In each group of six, two sit on the outer radius,
            // which makes eight teeth 45 degrees apart.
            const double radius = (i % 6 == 2 || i % 6 == 3) ? 12 : 9.5;
            const QPointF point(16 + radius * std::cos(angle), 16 + radius * std::sin(angle));
            if (i == 0) {
                gear.moveTo(point);
            } else {
                gear.lineTo(point);
            }
        }
        gear.closeSubpath();
        painter.drawPath(gear);
        painter.drawEllipse(QPointF(16, 16), 4, 4);
    } else {
        painter.drawEllipse(QPointF(16, 9), 4.5, 4.5);
        QPainterPath shoulders(QPointF(6, 27));
        shoulders.cubicTo(QPointF(6, 14), QPointF(26, 14), QPointF(26, 27));
        painter.drawPath(shoulders);
    }
    // Back to widget coordinates. This also drops the icon's pen, so the ink is set again for the
    // label.
    painter.restore();
    painter.setPen(ink);

    const double boxBottom = box.bottom();
    if (buttonKind == Account && !text().isEmpty()) {
        QFont label = font();
        label.setWeight(QFont::Normal);
        // Focus underlines the label; a button without one gets a short line under its icon
        // instead.
        label.setUnderline(hasFocus());
        painter.setFont(label);
        painter.drawText(QRectF(6, boxBottom + 8, width() - 12, fontMetrics().height()), Qt::AlignCenter, text());
    } else if (hasFocus()) {
        const double cx = box.center().x();
        painter.setPen(QPen(accent, 2, Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin));
        painter.drawLine(QPointF(cx - 8, boxBottom + 5), QPointF(cx + 8, boxBottom + 5));
    }
    if (hasFocus()) {
        drawFocusMark(&painter, rect(), palette);
    }
}
