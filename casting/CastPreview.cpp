/*
 * Draws up to six cast lines and fades new ones in. play stores the lines and starts an animation
 * from 0 to 1 whose ticks merely request repaints; paintEvent then asks lineOpacity for the
 * current strength. When the animation ends, finishPlay repaints at full strength and hands over
 * to the stored callback.
 */
#include "casting/CastPreview.h"

#include "casting/CastingLook.h"
#include "casting/LineValues.h"

#include <QPainter>

#include <algorithm>
#include <utility>

qreal castLineOpacity(qreal progress, int line, int count, bool oneShake)
{
    if (line >= count) {
        return 0;
    }
    if (oneShake) {
        return std::clamp(6 * progress - line, 0.0, 1.0);
    }
    return line == count - 1 ? progress : 1.0;
}

CastPreview::CastPreview(QWidget* parent)
    : QWidget(parent)
{
    animation.setStartValue(0.0);
    animation.setEndValue(1.0);
    setMinimumHeight(220);
    setFocusPolicy(Qt::NoFocus);
    connect(&animation, &QVariantAnimation::valueChanged, this, [this] { update(); });
    connect(&animation, &QVariantAnimation::finished, this, &CastPreview::finishPlay);
}

CastPreview::~CastPreview()
{
    // Callback and connections go before the stop, so nothing reaches the owner or this
    // half-destroyed widget.
    onFinished = nullptr;
    disconnect(&animation, nullptr, this, nullptr);
    animation.stop();
}

void CastPreview::play(const QJsonArray& newLines, bool allAtOnce, std::function<void()> callback, int duration)
{
    // The old animation stops before its lines and callback are replaced, so it cannot finish with
    // the new callback.
    animation.stop();
    lines = newLines;
    oneShake = allAtOnce;
    onFinished = std::move(callback);
    animation.setDuration(duration);
    animation.start();
}

void CastPreview::clear()
{
    animation.stop();
    lines = QJsonArray();
    onFinished = nullptr;
    update();
}

void CastPreview::finishPlay()
{
    // Moved out first, so a callback that starts a new play keeps the new one.
    std::function<void()> callback = std::exchange(onFinished, nullptr);
    update();
    if (callback) {
        callback();
    }
}

// At rest progress counts as 1, so the lines stay fully drawn after a play.
qreal CastPreview::lineOpacity(int line) const
{
    const qreal progress = isPlaying() ? animation.currentValue().toReal() : 1.0;
    return castLineOpacity(progress, line, int(lines.size()), oneShake);
}

void CastPreview::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& colours = palette();
    const CastingLook look = castingLook(colours, colours);
    const int c = width() / 2;
    for (int i = 0; i < 6; ++i) {
        const int y = 190 - 36 * i;
        // Undoes the fade set for the previous line, which would otherwise dim this name or dash.
        painter.setOpacity(1);
        painter.setPen(colours.color(QPalette::Text));
        painter.drawText(QRectF(c - 130, y, 70, 26), Qt::AlignRight | Qt::AlignVCenter, lineNames().at(i));
        if (i >= lines.size()) {
            const QColor dash = look == CastingLook::Dark ? QColor(0x978b75) : colours.color(QPalette::Mid);
            painter.setPen(QPen(dash, 1, Qt::DashLine, Qt::SquareCap, Qt::BevelJoin));
            painter.drawLine(QPointF(c - 40, y + 12), QPointF(c + 40, y + 12));
            continue;
        }
        painter.setOpacity(lineOpacity(i));
        const int value = lines.at(i).toInt();
        const bool moving = value == 6 || value == 9;
        QColor bar;
        switch (look) {
        case CastingLook::Paper: bar = QColor(moving ? 0xd85b00 : 0x6b3f20); break;
        case CastingLook::Light: bar = QColor(0x6b3f20); break;
        case CastingLook::Dark: bar = QColor(moving ? 0xbd895c : 0xc3b195); break;
        }
        painter.setPen(Qt::NoPen);
        painter.setBrush(bar);
        // 7 and 9 are one 80 pixel bar; other values are two 32 pixel bars with a 16 pixel gap. 6
        // and 9 also get a mark, which in the light look is their sole difference, as the bar
        // colour is shared.
        if (value == 7 || value == 9) {
            painter.drawRoundedRect(QRectF(c - 40, y + 8, 80, 8), 4, 4);
        } else {
            painter.drawRoundedRect(QRectF(c - 40, y + 8, 32, 8), 4, 4);
            painter.drawRoundedRect(QRectF(c + 8, y + 8, 32, 8), 4, 4);
        }
        if (moving) {
            painter.setPen(colours.color(QPalette::Text));
            painter.drawText(QRectF(c + 52, y, 26, 26), Qt::AlignCenter,
                    value == 6 ? QStringLiteral("X") : QStringLiteral("○"));
        }
    }
}
