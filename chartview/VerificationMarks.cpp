/*
 * Maps a verification status string to its successor, label, colour and drawn mark. The icon
 * function takes the colour from the palette and passes it to the painter function, which draws on
 * a 28 × 28 grid scaled to the target. A status other than the two named constants gets the
 * unknown label, colour and dot.
 */
#include "chartview/VerificationMarks.h"

#include "chartview/ThemePalettes.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>
#include <numbers>

namespace {

const QString verified = QStringLiteral("verified");
const QString failed = QStringLiteral("failed");


} // namespace

QString nextVerificationStatus(const QString& status)
{
    // The comparison is case-sensitive, so "Verified" does not match and steps to "verified".
    if (status == verified) {
        return failed;
    }
    if (status == failed) {
        return QStringLiteral("unknown");
    }
    return verified;
}

QString verificationStatusText(const QString& status)
{
    if (status == verified) {
        return QStringLiteral("已应验");
    }
    if (status == failed) {
        return QStringLiteral("未应验");
    }
    return QStringLiteral("未知");
}

QColor verificationStatusColor(const QString& status, const QPalette& palette)
{
    const bool dark = isDarkPalette(palette);
    if (status == verified) {
        return QColor(dark ? "#33664e" : "#6d8b71");
    }
    if (status == failed) {
        return QColor(dark ? "#913e3b" : "#aa665c");
    }
    return QColor(dark ? "#71695d" : "#635c55");
}

void paintVerificationMark(QPainter* painter, const QRectF& rect, const QString& status, const QColor& colour)
{
    painter->save();
    painter->translate(rect.topLeft());
    painter->scale(rect.width() / 28, rect.height() / 28);
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(colour, 1.7, Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin));
    // The inset is half the pen width, so the stroke just reaches the grid's edges: 0.85 + 26.3 +
    // 0.85 = 28.
    const QRectF ring(0.85, 0.85, 26.3, 26.3);
    const double pi = std::numbers::pi;
    double start = -pi / 2 + 0.04;
    // Spans and gaps add up to one full turn: 1.58 + 2.44 + (2π − 4.28) + 0.26 = 2π, so changing
    // one means adjusting another.
    for (const auto& [span, gap] : {std::pair{1.58, 0.1}, std::pair{2.44, 0.08}, std::pair{2 * pi - 4.28, 0.08}}) {
        QPainterPath arc;
        // arcTo joins its arc to the current point with a line, so the path must first move to the
        // arc's start. Angles are negated because Qt counts them counter-clockwise.
        arc.arcMoveTo(ring, -start * 180 / pi);
        arc.arcTo(ring, -start * 180 / pi, -span * 180 / pi);
        painter->drawPath(arc);
        start += span + gap;
    }
    if (status == verified || status == failed) {
        painter->setPen(QPen(colour, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        if (status == verified) {
            const QPointF check[] = {{7.2, 14.1}, {12, 18.8}, {20.8, 8.7}};
            painter->drawPolyline(check, 3);
        } else {
            painter->drawLine(QPointF(8.7, 8.7), QPointF(19.3, 19.3));
            painter->drawLine(QPointF(19.3, 8.7), QPointF(8.7, 19.3));
        }
    } else {
        painter->setPen(Qt::NoPen);
        painter->setBrush(colour);
        painter->drawEllipse(QPointF(14, 14), 2.76, 2.76);
    }
    painter->restore();
}

QIcon verificationStatusIcon(const QString& status, const QPalette& palette)
{
    QPixmap pixmap(80, 80);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The mark's 38 units leave a margin of 1 on each side of the 40-unit icon. The colour is
    // fixed in the pixmap, so a new palette needs a new icon.
    paintVerificationMark(&painter, QRectF(1, 1, 38, 38), status, verificationStatusColor(status, palette));
    painter.end();
    return QIcon(pixmap);
}
