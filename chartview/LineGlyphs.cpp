/*
 * Paints line and trigram glyphs from plain QPainter shapes and picks colours for paper, light and
 * dark palettes. Both drawing functions derive one unit u from the space they get and measure the
 * glyph in it, so its proportions hold at any size. drawLineState is handed its colour, which
 * lineStateColour can supply, while drawTrigram chooses its own.
 */
#include "chartview/LineGlyphs.h"

#include "chartview/ThemePalettes.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

void drawLineState(QPainter* painter, QRectF rect, int value, QColor colour)
{
    const bool moving = value == 6 || value == 9;
    const double u = std::min({rect.height() / 36.0, rect.width() / 150.0, 1.5});
    const QPointF centre = rect.center();
    // The glyph is 84 units wide, or 112 with the mark beside it, and is centred as a whole. In a
    // 150 by 36 rect at the origin u is 1, so a still line starts at x 33 and a moving one at 19.
    const double x0 = centre.x() - (moving ? 112.0 : 84.0) * u / 2.0;
    const double top = centre.y() - 3 * u;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(colour);
    if (value == 7 || value == 9) {
        painter->drawRoundedRect(QRectF(x0, top, 84 * u, 6 * u), 3 * u, 3 * u);
    } else {
        painter->drawRoundedRect(QRectF(x0, top, 34 * u, 6 * u), 3 * u, 3 * u);
        painter->drawRoundedRect(QRectF(x0 + 50 * u, top, 34 * u, 6 * u), 3 * u, 3 * u);
    }
    if (moving) {
        painter->setBrush(Qt::NoBrush);
        painter->setPen(QPen(colour, 2 * u));
        const QRectF mark(x0 + 96 * u, centre.y() - 7 * u, 14 * u, 14 * u);
        if (value == 9) {
            painter->drawEllipse(mark);
        } else {
            painter->drawLine(mark.topLeft(), mark.bottomRight());
            painter->drawLine(mark.topRight(), mark.bottomLeft());
        }
    }
    painter->restore();
}

void drawTrigram(QPainter* painter, QRectF rect, QString name, QString code, QPalette palette, QFont font)
{
    if (code.size() != 3) {
        return;
    }
    const double u = std::min({rect.height() / 66.0, rect.width() / 118.0, QFontMetricsF(font).height() / 25.0});
    // Steps back by half the group: name 32, gap 10 and bars 60 make 102 across; bars 23 apart,
    // the last 8 high, make 54 down.
    const QPointF origin(rect.center().x() - 51 * u, rect.center().y() - 27 * u);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    QFont nameFont(font);
    nameFont.setPixelSize(std::max(1, static_cast<int>(std::lround(32 * u))));
    nameFont.setWeight(QFont::Normal);
    painter->setFont(nameFont);
    painter->setPen(palette.color(QPalette::Text));
    painter->drawText(QRectF(origin, QSizeF(32 * u, 54 * u)), Qt::AlignCenter, name);

    QColor bar = QColor(0xc3, 0xb1, 0x95);
    if (isPaperPalette(palette)) {
        bar = QColor(0x6b, 0x3f, 0x20);
    } else if (palette.color(QPalette::Window).lightness() >= 128) {
        bar = palette.color(QPalette::Text);
    }
    painter->setPen(Qt::NoPen);
    painter->setBrush(bar);
    for (int i = 0; i < 3; ++i) {
        const double x = origin.x() + 42 * u;
        const double y = origin.y() + 23 * u * i;
        // The code runs bottom up but the bars are drawn top down: for "100" the first two passes
        // read 0 and draw broken bars, the last reads 1 and draws the solid bottom one.
        if (code[2 - i] == QLatin1Char('1')) {
            painter->drawRoundedRect(QRectF(x, y, 60 * u, 8 * u), 4 * u, 4 * u);
        } else {
            painter->drawRoundedRect(QRectF(x, y, 25 * u, 8 * u), 4 * u, 4 * u);
            painter->drawRoundedRect(QRectF(x + 35 * u, y, 25 * u, 8 * u), 4 * u, 4 * u);
        }
    }
    painter->restore();
}

QColor lineStateColour(const QPalette& palette, int value, bool selected)
{
    const bool moving = value == 6 || value == 9;
    if (isPaperPalette(palette)) {
        return moving ? QColor(0xd8, 0x5b, 0x00) : QColor(0x6b, 0x3f, 0x20);
    }
    if (palette.color(QPalette::Window).lightness() > 127) {
        // On a light palette moving lines get no colour of their own; their mark alone sets them
        // apart.
        return palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    }
    return moving ? QColor(0xbd, 0x89, 0x5c) : QColor(0xc3, 0xb1, 0x95);
}
