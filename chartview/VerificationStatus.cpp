/*
 * Turns a verification status into the next status, a label, a colour and a mark. The mark is
 * drawn in 28-unit coordinates, its ring gathered in one path by addArc and its symbol chosen by
 * the status. The icon function sets up a transparent pixmap and reuses the same drawing with the
 * palette's colour.
 */
#include "chartview/VerificationStatus.h"

#include "chartview/ThemePalettes.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>
#include <numbers>

QString nextVerificationStatus(const QString& status)
{
    if (status == QLatin1String("verified")) {
        return QStringLiteral("failed");
    }
    if (status == QLatin1String("failed")) {
        return QStringLiteral("unknown");
    }
    return QStringLiteral("verified");
}

QString verificationStatusText(const QString& status)
{
    if (status == QLatin1String("verified")) {
        return QStringLiteral("已应验");
    }
    if (status == QLatin1String("failed")) {
        return QStringLiteral("未应验");
    }
    return QStringLiteral("未知");
}

QColor verificationStatusColor(const QString& status, const QPalette& palette)
{
    // Only dark or not matters here, so a paper palette gets no colours of its own.
    const bool dark = isDarkPalette(palette);
    if (status == QLatin1String("verified")) {
        return QColor(dark ? "#33664e" : "#6d8b71");
    }
    if (status == QLatin1String("failed")) {
        return QColor(dark ? "#913e3b" : "#aa665c");
    }
    return QColor(dark ? "#71695d" : "#635c55");
}

namespace {

// Angles run clockwise on screen from three o'clock, in radians; Qt's arcs run
// counter-clockwise in sixteenths of a degree.
void addArc(QPainterPath& path, const QRectF& box, double start, double span)
{
    constexpr double toDegrees = 180.0 / std::numbers::pi;
    // QPainterPath takes plain degrees. A start of −π/2 + 0.04 becomes about 87.7° and a span of
    // 1.58 becomes about −90.5°, which runs clockwise from just past twelve o'clock. The move
    // begins a new subpath, so that arcs sharing a path are not joined by lines.
    path.arcMoveTo(box, -start * toDegrees);
    path.arcTo(box, -start * toDegrees, -span * toDegrees);
}

} // namespace

void paintVerificationMark(QPainter& painter, const QRectF& rect, const QString& status, const QColor& colour)
{
    // The saved state covers the transform, pen and brush, so the caller's painter comes back
    // unchanged. Antialiasing is left to the caller.
    painter.save();
    painter.translate(rect.topLeft());
    painter.scale(rect.width() / 28.0, rect.height() / 28.0);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(colour, 1.7, Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin));
    const QRectF ring(0.85, 0.85, 26.3, 26.3);
    const double first = -std::numbers::pi / 2 + 0.04;
    QPainterPath arcs;
    addArc(arcs, ring, first, 1.58);
    const double second = first + 1.58 + 0.1;
    addArc(arcs, ring, second, 2.44);
    const double third = second + 2.44 + 0.08;
    // This arc starts at about 2.67 and ends at about 4.67, which is 0.08 short of the first arc's
    // start one turn on (4.75), so the last gap matches the second.
    addArc(arcs, ring, third, 2 * std::numbers::pi - 4.28);
    painter.drawPath(arcs);
    if (status == QLatin1String("verified")) {
        painter.setPen(QPen(colour, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const QPointF check[] = {{7.2, 14.1}, {12, 18.8}, {20.8, 8.7}};
        painter.drawPolyline(check, 3);
    } else if (status == QLatin1String("failed")) {
        painter.setPen(QPen(colour, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawLine(QPointF(8.7, 8.7), QPointF(19.3, 19.3));
        painter.drawLine(QPointF(19.3, 8.7), QPointF(8.7, 19.3));
    } else {
        // With no pen the dot keeps its radius of 2.76; an outline would enlarge it by half the
        // pen width.
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawEllipse(QPointF(14, 14), 2.76, 2.76);
    }
    painter.restore();
}

QIcon verificationStatusIcon(const QString& status, const QPalette& palette)
{
    QPixmap pixmap(80, 80);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    paintVerificationMark(painter, QRectF(1, 1, 38, 38), status, verificationStatusColor(status, palette));
    // Painting must be finished before the pixmap is handed over to the icon.
    painter.end();
    return QIcon(pixmap);
}
