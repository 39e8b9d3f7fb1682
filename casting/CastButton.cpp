/*
 * Paints a push button as a shaded coin and sizes it. A repaint takes its colours from
 * coinColours, then lays down rim, face, texture, hole, text and focus ring in that order, so
 * later layers cover earlier ones. Palette, hover, press and the "outlineAction" property are read
 * afresh on each paint and no drawing state is kept between paints. sizeCastButton is a separate
 * step that enlarges the font and fixes the square side from it.
 */
#include "casting/CastButton.h"

#include "casting/CastingLook.h"
#include "chartview/ThemePalettes.h"

#include <QApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRandomGenerator>
#include <QStyleOptionButton>
#include <QtMath>

#include <algorithm>

namespace {

struct CoinColours {
    QColor face;
    QColor text;
    QColor rim;
};

// A disabled button takes plain palette colours before any look is considered. Otherwise the paper
// test reads the button's own palette while dark or light comes from the application's. The
// outline flag changes the face alone; text and rim stay the same for both buttons.
CoinColours coinColours(const QWidget& button, bool outline)
{
    const QPalette app = QApplication::palette();
    if (!button.isEnabled()) {
        return {app.color(QPalette::Window), app.color(QPalette::Disabled, QPalette::Text), app.color(QPalette::Mid)};
    }
    switch (castingLook(button.palette(), app)) {
    case CastingLook::Paper:
        return {QColor(outline ? 0xf1dfba : 0xd9bd89), QColor(0x28231f), QColor(0xd2a65d)};
    case CastingLook::Dark:
        return {QColor(outline ? 0x463c31 : 0x70543d), QColor(0xe6d8bf), QColor(0x8e7253)};
    case CastingLook::Light:
        break;
    }
    return {QColor(outline ? 0xd9c8ae : 0xc2a078), QColor(0x49341f), QColor(0x8e6d49)};
}

QPen coinPen(const QColor& colour, qreal width, Qt::PenCapStyle cap = Qt::SquareCap)
{
    return QPen(colour, width, Qt::SolidLine, cap, Qt::BevelJoin);
}

QColor withAlpha(QColor colour, int alpha)
{
    colour.setAlpha(alpha);
    return colour;
}

// Angles run clockwise on screen, because widget y grows downwards: 90 degrees lies below the
// centre.
QPointF polar(const QPointF& centre, qreal radius, qreal degrees)
{
    const qreal angle = qDegreesToRadians(degrees);
    return centre + QPointF(radius * qCos(angle), radius * qSin(angle));
}

// Specks and rim scratches from a fixed seed: the same on every repaint, and
// different for the two buttons.
void paintTexture(QPainter& painter, const QRectF& outer, const QRectF& inner, const QRectF& hole, bool outline,
        bool dark)
{
    // Every draw below takes the next number of this sequence, so adding, dropping or reordering a
    // generateDouble call shifts all specks and scratches after it.
    QRandomGenerator random(6516785u + (outline ? 1u : 0u));
    painter.save();
    QPainterPath face;
    face.addEllipse(inner);
    QPainterPath opening;
    opening.addRect(hole.adjusted(-3, -3, 3, 3));
    // The clip keeps specks and shade off the hole and a 3 pixel band around it, where the text
    // and the hole's edge lines go.
    painter.setClipPath(face.subtracted(opening));
    QRadialGradient shade(QPointF(inner.left() + 0.22 * inner.width(), inner.top() + 0.7 * inner.height()),
            0.7 * inner.width());
    shade.setColorAt(0, QColor(65, 43, 25, dark ? 9 : 16));
    shade.setColorAt(1, QColor(65, 43, 25, 0));
    painter.fillRect(inner, shade);
    for (int k = 0; k < 220; ++k) {
        const qreal y = inner.top() + inner.height() * random.generateDouble();
        const qreal x = inner.left() + inner.width() * random.generateDouble();
        // One speck in three is light: of k = 0..219, 74 are light and 146 dark.
        const QColor colour = k % 3 == 0 ? QColor(248, 226, 187) : QColor(67, 44, 26);
        painter.setPen(coinPen(withAlpha(colour, dark ? 14 : 22), 0.6 + 0.4 * random.generateDouble(), Qt::RoundCap));
        painter.drawPoint(QPointF(x, y));
    }
    // Restoring drops the clip, which would otherwise cut off the scratches, since they lie on the
    // rim outside the inner circle.
    painter.restore();
    painter.setPen(coinPen(QColor(58, 38, 22, dark ? 24 : 38), 0.7));
    const QPointF centre = outer.center();
    // Scratches start 0.8 pixels inside the rim's edge and run 0.6 to 1.8 pixels towards the
    // centre.
    const qreal radius = outer.width() * 0.5 - 0.8;
    for (int k = 0; k < 14; ++k) {
        const qreal angle = 360 * random.generateDouble();
        const qreal length = 0.6 + 1.2 * random.generateDouble();
        painter.drawLine(polar(centre, radius, angle), polar(centre, radius - length, angle));
    }
}

} // namespace

CastButton::CastButton(const QString& text, QWidget* parent)
    : QPushButton(text, parent)
{
    // The face lightens under the mouse whatever the widget style does.
    setAttribute(Qt::WA_Hover);
}

// The base class paint is not called, so text, pressed state and focus have to be drawn here; a
// button icon or menu arrow would not appear.
void CastButton::paintEvent(QPaintEvent*)
{
    QStyleOptionButton option;
    initStyleOption(&option);
    const bool dark = isDarkPalette(QApplication::palette());
    const bool outline = property("outlineAction").toBool();
    const bool enabled = isEnabled();
    const bool pressed = enabled && isDown();
    const bool hovered = option.state.testFlag(QStyle::State_MouseOver);
    const CoinColours colours = coinColours(*this, outline);

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The 4 pixel margin holds the focus ring: inset by 1.5 with a 3 pixel pen, it covers pixels 0
    // to 3 and stays clear of the coin.
    const QRectF outer = QRectF(rect()).adjusted(4, 4, -4, -4);
    QLinearGradient rimShade(outer.topLeft(), outer.bottomLeft());
    // Pressing turns the shading upside down, dark above and light below, so the coin looks sunk
    // instead of raised.
    if (pressed) {
        rimShade.setColorAt(0, colours.rim.darker(120));
        rimShade.setColorAt(0.48, colours.rim);
        rimShade.setColorAt(1, colours.rim.lighter(112));
    } else {
        rimShade.setColorAt(0, colours.rim.lighter(enabled ? 125 : 110));
        rimShade.setColorAt(0.48, colours.rim);
        rimShade.setColorAt(1, colours.rim.darker(115));
    }
    painter.setPen(coinPen(colours.rim.darker(120), 1));
    painter.setBrush(rimShade);
    painter.drawEllipse(outer);

    const QRectF inner = outer.adjusted(3, 3, -3, -3);
    QLinearGradient faceShade(inner.topLeft(), inner.bottomLeft());
    faceShade.setColorAt(0, pressed ? colours.face.darker(118) : colours.face.lighter(enabled && hovered ? 112 : 106));
    faceShade.setColorAt(1, colours.face.darker(pressed ? 104 : 108));
    painter.setPen(coinPen(colours.rim.lighter(112), 1));
    painter.setBrush(faceShade);
    painter.drawEllipse(inner);

    // A 100 pixel button gets a 52 pixel hole that starts 24 pixels in.
    const qreal side = width() * 0.52;
    const QRectF hole((width() - side) / 2, (height() - side) / 2, side, side);
    if (enabled) {
        paintTexture(painter, outer, inner, hole, outline, dark);
    }

    painter.setBrush(Qt::NoBrush);
    painter.setPen(coinPen(withAlpha(colours.rim.darker(125), 90), 1));
    painter.drawRect(hole);
    painter.setPen(coinPen(withAlpha(colours.rim.lighter(125), 65), 1));
    const QPointF shift(1, 1);
    painter.drawLine(hole.bottomLeft() + shift, hole.bottomRight() + shift);
    painter.drawLine(hole.topRight() + shift, hole.bottomRight() + shift);

    painter.setPen(colours.text);
    QFont bold = font();
    bold.setWeight(QFont::Weight(600));
    painter.setFont(bold);
    painter.drawText(hole, Qt::AlignCenter, text());

    if (hasFocus()) {
        // The look's focus colour, as on every other control, 3 pixels wide:
        // on a dark surface the antialiased edges of a thinner ring fade out
        // and leave a single-pixel line.
        painter.setPen(coinPen(focusMarkColour(QApplication::palette()), 3));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5));
    }
}

// Call it once per button: it reads the button's current font, so a second call would enlarge the
// text again. A line height of 20 gives 84, raised to 100; a height of 30 gives 114.
void sizeCastButton(CastButton* button)
{
    QFont larger = button->font();
    // pointSizeF is -1 for a font set in pixels, which then grows by one pixel instead.
    if (larger.pointSizeF() > 0) {
        larger.setPointSizeF(larger.pointSizeF() + 1);
    } else {
        larger.setPixelSize(larger.pixelSize() + 1);
    }
    button->setFont(larger);
    const int side = std::max(3 * QFontMetrics(larger).height() + 24, 100);
    button->setFixedSize(side, side);
}
