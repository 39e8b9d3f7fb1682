/*
 * Draws the library tool icons as vector figures, so they stay sharp at whatever size is asked
 * for. pixmap() goes through paint(), which therefore holds the drawing for both routes; the kind
 * is the only state, and clone() copies it. The on/off state of the icon changes nothing.
 */
#include "mainwindow/LibraryIcon.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QPixmap>

#include <algorithm>

LibraryIcon::LibraryIcon(int kind)
    : kind(kind)
{
}

void LibraryIcon::paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // The figures are drawn in a 24 x 24 design square centred in the rect.
    const qreal scale = std::min(rect.width(), rect.height()) / 24.0;
    // In a 48 x 24 rect the scale is 1 and the origin moves to (12, 0), so the square sits in the
    // middle.
    painter->translate(QRectF(rect).center() - QPointF(12 * scale, 12 * scale));
    painter->scale(scale, scale);
    const QPalette::ColorGroup group = mode == QIcon::Disabled ? QPalette::Disabled : QPalette::Active;
    const QColor colour = QGuiApplication::palette().color(group, QPalette::ButtonText);
    painter->setPen(QPen(colour, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter->setBrush(Qt::NoBrush);
    if (kind == 0) {
        painter->drawEllipse(QRectF(4.5, 4.5, 12, 12));
        painter->drawLine(QPointF(15, 15), QPointF(20, 20));
    } else if (kind == 1) {
        // Angles are sixteenths of a degree: from -134° anticlockwise through 314° to 180°,
        // leaving a gap at the lower left beside the arrowhead.
        painter->drawArc(QRectF(5, 4, 16, 16), -2144, 5024);
        const QPointF hands[] = {{12.5, 7.5}, {12.5, 12}, {16, 14.2}};
        painter->drawPolyline(hands, 3);
        painter->setPen(Qt::NoPen);
        painter->setBrush(colour);
        const QPointF arrow[] = {{1, 11}, {9, 11}, {5, 15}};
        painter->drawPolygon(arrow, 3);
    } else {
        painter->drawLine(QPointF(4, 20), QPointF(21, 20));
        painter->drawRect(QRectF(5, 12, 3, 8));
        painter->drawRect(QRectF(11, 5, 3, 15));
        painter->drawRect(QRectF(17, 9, 3, 11));
    }
    painter->restore();
}

QPixmap LibraryIcon::pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state)
{
    QPixmap picture(size);
    // A new pixmap has undefined contents, and paint() fills no background.
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    paint(&painter, picture.rect(), mode, state);
    return picture;
}

QIconEngine* LibraryIcon::clone() const
{
    return new LibraryIcon(kind);
}
