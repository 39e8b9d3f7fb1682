/*
 * Draws a push button whose text can be replaced by a row of upright plaques. The style paints the
 * button itself and the plaques go on top of it. The property is read at each paint, and nothing
 * here asks for a repaint when it changes.
 */
#include "casting/MetadataButton.h"

#include "casting/CastingLook.h"

#include <QStyleOptionButton>
#include <QStylePainter>

MetadataButton::MetadataButton(QWidget* parent)
    : QPushButton(parent)
{
}

void MetadataButton::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QStyleOptionButton option;
    initStyleOption(&option);
    const QPalette& colours = palette();
    const CastingLook look = castingLook(colours, colours);
    const bool dark = look == CastingLook::Dark;
    const QStringList plaques = property("plaques").toStringList();
    if (!plaques.isEmpty()) {
        // The style would paint the caption under the plaques, so it is handed an empty text.
        option.text.clear();
    }
    painter.drawControl(QStyle::CE_PushButton, option);
    if (plaques.isEmpty()) {
        return;
    }

    const QRect area = rect().adjusted(12, 8, -12, -8);
    QFont bold = font();
    bold.setWeight(QFont::Weight(600));
    painter.setFont(bold);
    const int h = QFontMetrics(bold).height();
    const int n = int(plaques.size());
    // The list is not empty here, so n is at least 1. A button 624 wide leaves 600 inside the
    // margins; five plaques get 120 each and are drawn 112 wide, with 4 pixels free on either
    // side.
    const int w = area.width() / n;
    for (int i = 0; i < n; ++i) {
        const QRect plaque(area.left() + i * w + 4, area.center().y() - (3 * h + 8) / 2, w - 8, 3 * h + 8);
        painter.setPen(colours.color(QPalette::Mid));
        if (look == CastingLook::Paper) {
            painter.setBrush(QColor(0xf7ebd1));
        } else if (dark) {
            painter.setBrush(QColor(0x29241f));
        } else {
            painter.setBrush(colours.base());
        }
        painter.drawRoundedRect(plaque, 3, 3);
        const QStringList textLines = plaques.at(i).split(QLatin1Char('\n'));
        for (int j = 0; j < textLines.size(); ++j) {
            const bool voidBranch = i == 4 && j < 2;
            if (voidBranch) {
                painter.setPen(QColor(dark ? 0xcc5c4d : 0xa33d32));
            } else {
                painter.setPen(dark ? QColor(0xd9ccaf) : colours.color(QPalette::ButtonText));
            }
            painter.drawText(QRect(plaque.left(), plaque.top() + j * h + 4, plaque.width(), h), Qt::AlignCenter,
                    textLines.at(j));
        }
    }
}
