/*
 * Turns a standard dialog button kind into an icon that is drawn as strokes whenever it is asked
 * for. dialogButtonGlyph picks a shape through glyphOf and wraps it in a GlyphIconEngine; the
 * engine's paint() and pixmap() both end in scaledPixmap(), which scales a painter to a 16 x 16
 * grid and calls drawGlyph. Nothing is cached here, so a change of palette shows at the next
 * paint. Coordinates in the drawing helpers are grid units, not pixels.
 */
#include "chartview/GlyphIcon.h"

#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QTransform>

#include <algorithm>
#include <optional>

namespace {

// A new shape needs a case in glyphOf to be chosen and one in drawGlyph to be drawn.
enum class Glyph { tick, doubleTick, cross, doubleCross, disk, disks, folder, question, circleArrow, bin, stop, skip };

// Kinds that share a meaning share a glyph; no value means that dialogButtonGlyph returns a null
// icon.
std::optional<Glyph> glyphOf(QStyle::StandardPixmap kind)
{
    switch (kind) {
    case QStyle::SP_DialogOkButton:
    case QStyle::SP_DialogYesButton:
    case QStyle::SP_DialogApplyButton:
        return Glyph::tick;
    case QStyle::SP_DialogYesToAllButton:
        return Glyph::doubleTick;
    case QStyle::SP_DialogCancelButton:
    case QStyle::SP_DialogNoButton:
    case QStyle::SP_DialogCloseButton:
        return Glyph::cross;
    case QStyle::SP_DialogNoToAllButton:
        return Glyph::doubleCross;
    case QStyle::SP_DialogSaveButton:
        return Glyph::disk;
    case QStyle::SP_DialogSaveAllButton:
        return Glyph::disks;
    case QStyle::SP_DialogOpenButton:
        return Glyph::folder;
    case QStyle::SP_DialogHelpButton:
        return Glyph::question;
    case QStyle::SP_DialogResetButton:
    case QStyle::SP_DialogRetryButton:
        return Glyph::circleArrow;
    case QStyle::SP_DialogDiscardButton:
        return Glyph::bin;
    case QStyle::SP_DialogAbortButton:
        return Glyph::stop;
    case QStyle::SP_DialogIgnoreButton:
        return Glyph::skip;
    default:
        return std::nullopt;
    }
}

// The offset moves the whole tick: the first of the double ticks, at (-1.5, -2), starts at (1.5,
// 6.5) instead of (3, 8.5).
void drawTick(QPainter& painter, QPointF offset)
{
    const QPointF points[] = {QPointF(3, 8.5) + offset, QPointF(6.5, 12) + offset, QPointF(13, 4.5) + offset};
    painter.drawPolyline(points, 3);
}

// `size` is half the width, measured from the grid's centre: 4.5 spans 3.5 to 12.5.
void drawCross(QPainter& painter, QPointF offset, double size)
{
    const QPointF a(8 - size, 8 - size);
    const QPointF b(8 + size, 8 + size);
    painter.drawLine(a + offset, b + offset);
    painter.drawLine(QPointF(b.x(), a.y()) + offset, QPointF(a.x(), b.y()) + offset);
}

// Here the offset is the top left corner and `size` the full side: 2.5 and 11 reach 13.5, which
// leaves 2.5 units free on every side. The details are fractions of the side, so the smaller disks
// keep the proportions.
void drawDisk(QPainter& painter, QPointF offset, double size)
{
    const QRectF body(offset, QSizeF(size, size));
    QPainterPath outline;
    outline.moveTo(body.topLeft());
    outline.lineTo(body.right() - size * 0.25, body.top());
    outline.lineTo(body.right(), body.top() + size * 0.25);
    outline.lineTo(body.bottomRight());
    outline.lineTo(body.bottomLeft());
    outline.closeSubpath();
    painter.drawPath(outline);
    // The shutter at the top and the label at the bottom.
    painter.drawRect(QRectF(body.left() + size * 0.25, body.top(), size * 0.4, size * 0.3));
    painter.drawRect(QRectF(body.left() + size * 0.2, body.top() + size * 0.6, size * 0.6, size * 0.4));
}

// Draws the glyph on a 16 x 16 grid.
void drawGlyph(QPainter& painter, Glyph glyph)
{
    switch (glyph) {
    case Glyph::tick:
        drawTick(painter, {});
        break;
    case Glyph::doubleTick:
        drawTick(painter, QPointF(-1.5, -2));
        drawTick(painter, QPointF(1.5, 2));
        break;
    case Glyph::cross:
        drawCross(painter, {}, 4.5);
        break;
    case Glyph::doubleCross:
        drawCross(painter, QPointF(-2.5, -2.5), 3);
        drawCross(painter, QPointF(2.5, 2.5), 3);
        break;
    case Glyph::disk:
        drawDisk(painter, QPointF(2.5, 2.5), 11);
        break;
    case Glyph::disks:
        // The squares cover 1 to 10 and 6 to 15; without a fill, both outlines stay visible where
        // they overlap.
        drawDisk(painter, QPointF(1, 1), 9);
        drawDisk(painter, QPointF(6, 6), 9);
        break;
    case Glyph::folder: {
        QPainterPath outline;
        outline.moveTo(1.5, 13.5);
        outline.lineTo(1.5, 3);
        outline.lineTo(6, 3);
        outline.lineTo(7.5, 5);
        outline.lineTo(14.5, 5);
        outline.lineTo(14.5, 13.5);
        outline.closeSubpath();
        painter.drawPath(outline);
        painter.drawLine(QPointF(1.5, 7.5), QPointF(14.5, 7.5));
        break;
    }
    case Glyph::question:
        // The box equals the grid, so the mark is not scaled a second time.
        drawQuestionMark(painter, QRectF(0, 0, 16, 16));
        break;
    case Glyph::circleArrow: {
        const QRectF ring(2.5, 2.5, 11, 11);
        // Qt counts arcs in sixteenths of a degree, anticlockwise from three o'clock: this one
        // starts at the top and runs over the left and the bottom to the right, leaving the upper
        // right quarter open. The arrow head sits at the top end, pointing into the gap.
        painter.drawArc(ring, 90 * 16, 270 * 16);
        const QPointF head[] = {QPointF(8, 0.5), QPointF(10.5, 2.5), QPointF(8, 4.5)};
        painter.drawPolyline(head, 3);
        break;
    }
    case Glyph::bin:
        painter.drawLine(QPointF(2, 3.5), QPointF(14, 3.5));
        painter.drawLine(QPointF(6, 1.5), QPointF(10, 1.5));
        painter.drawRect(QRectF(3.5, 3.5, 9, 11));
        painter.drawLine(QPointF(6.5, 6.5), QPointF(6.5, 12));
        painter.drawLine(QPointF(9.5, 6.5), QPointF(9.5, 12));
        break;
    case Glyph::stop: {
        QPolygonF octagon;
        // A square from 1.5 to 14.5 with 4 units cut off each corner.
        for (const QPointF point : {QPointF(5.5, 1.5), QPointF(10.5, 1.5), QPointF(14.5, 5.5), QPointF(14.5, 10.5),
                 QPointF(10.5, 14.5), QPointF(5.5, 14.5), QPointF(1.5, 10.5), QPointF(1.5, 5.5)}) {
            octagon << point;
        }
        painter.drawPolygon(octagon);
        painter.drawLine(QPointF(5, 8), QPointF(11, 8));
        break;
    }
    case Glyph::skip: {
        const QPointF arrow[] = {QPointF(2, 8), QPointF(11, 8)};
        painter.drawLine(arrow[0], arrow[1]);
        const QPointF head[] = {QPointF(7.5, 4.5), QPointF(11, 8), QPointF(7.5, 11.5)};
        painter.drawPolyline(head, 3);
        painter.drawLine(QPointF(14, 3), QPointF(14, 13));
        break;
    }
    }
}

class GlyphIconEngine : public QIconEngine {
public:
    explicit GlyphIconEngine(Glyph glyph)
        : glyph(glyph)
    {
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        // The target's pixel ratio goes into the pixmap, so the strokes are drawn at the screen's
        // real resolution.
        const qreal ratio = painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawPixmap(rect, scaledPixmap(rect.size(), mode, state, ratio));
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) override
    {
        // The glyph is square, so the shorter side decides; an empty size gives a null pixmap.
        const int side = std::min(size.width(), size.height());
        if (side <= 0) {
            return {};
        }
        // A side of 16 at scale 2 makes 32 x 32 real pixels, while the painter below still counts
        // 16 across.
        QPixmap pixmap(QSize(side, side) * scale);
        pixmap.setDevicePixelRatio(scale);
        pixmap.fill(Qt::transparent);
        // Only the disabled mode has a colour of its own; the other modes look alike.
        const QPalette::ColorGroup group = mode == QIcon::Disabled ? QPalette::Disabled : QPalette::Active;
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(side / 16.0, side / 16.0);
        // Strokes of some two pixels at every size: thin enough for the
        // shape, full enough to keep the colour's contrast.
        const double width = std::max(1.8, 2.0 * 16.0 / side);
        // The width is in grid units and grows with the painter's scale: a side of 16 gives 2.0,
        // drawn 2 wide; a side of 32 would give 1.0, is raised to 1.8 and drawn 3.6 wide.
        painter.setPen(QPen(QGuiApplication::palette().color(group, QPalette::ButtonText), width, Qt::SolidLine,
                Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        drawGlyph(painter, glyph);
        return pixmap;
    }

    // Reports the square that scaledPixmap really fills: 24 for a request of 40 x 24.
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override
    {
        const int side = std::min(size.width(), size.height());
        return {side, side};
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override { return {{16, 16}, {24, 24}, {32, 32}}; }

    QString key() const override { return QStringLiteral("GlyphIconEngine"); }

    // The glyph is the engine's only state, so a copy needs nothing more.
    QIconEngine* clone() const override { return new GlyphIconEngine(glyph); }

private:
    Glyph glyph;
};

} // namespace

void drawQuestionMark(QPainter& painter, const QRectF& box)
{
    // The scale applies to a point before the shift: in a 32 x 32 box at (10, 10), the dot at (8,
    // 14) lands on (26, 38).
    QTransform toBox;
    toBox.translate(box.left(), box.top());
    toBox.scale(box.width() / 16.0, box.height() / 16.0);
    QPainterPath hook(QPointF(4.5, 5.5));
    hook.cubicTo(QPointF(4.5, 1.5), QPointF(11.5, 1.5), QPointF(11.5, 5.5));
    hook.cubicTo(QPointF(11.5, 8.5), QPointF(8, 8), QPointF(8, 11));
    // The hook is an open path that a brush would fill. The painter keeps this setting after the
    // call.
    painter.setBrush(Qt::NoBrush);
    // The path is mapped instead of scaling the painter, which would scale the pen too.
    painter.drawPath(toBox.map(hook));
    // A point is as large as the pen is wide, so the dot matches the stroke.
    painter.drawPoint(toBox.map(QPointF(8, 14)));
}

QIcon dialogButtonGlyph(QStyle::StandardPixmap kind)
{
    const std::optional<Glyph> glyph = glyphOf(kind);
    // The icon takes ownership of the engine.
    return glyph ? QIcon(new GlyphIconEngine(*glyph)) : QIcon();
}
