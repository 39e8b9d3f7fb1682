/*
 * Paints a totals row from scratch as a rounded card, taking its content from the item's data
 * roles. The title line holds the share at the right and the label in what is left of it, a
 * chevron marks the right edge, and a row with a valid FractionRole also gets a bar below the
 * title. paint and sizeHint share the bold font and the FractionRole test, so a change to the
 * vertical spacing in one has to be matched in the other.
 */
#include "mainwindow/StatisticsDelegate.h"

#include "chartview/DesktopStyle.h"
#include "chartview/ThemePalettes.h"
#include "chartview/VerificationStatus.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {

QFont boldFont(const QFont& font)
{
    QFont bold = font;
    bold.setWeight(QFont::Bold);
    return bold;
}

} // namespace

void StatisticsDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The view reuses the painter for the next row, so the clip, pen, brush and font set below
    // must be undone by the restore at the end.
    painter->save();
    painter->setClipRect(option.rect);
    painter->setRenderHint(QPainter::Antialiasing, true);
    const QRectF card = QRectF(option.rect).adjusted(4, 6, -4, -6);
    const QPalette::ColorGroup group = (option.state & QStyle::State_Enabled)
                                               ? ((option.state & QStyle::State_Active) ? QPalette::Active
                                                                                         : QPalette::Inactive)
                                               : QPalette::Disabled;
    const bool selected = option.state & QStyle::State_Selected;
    const bool focused = option.state & QStyle::State_HasFocus;
    const QColor base = paintedColour(option.palette, group, QPalette::Base);
    const QColor text = option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text);
    // The row with the keyboard carries the look's focus mark on its edge;
    // the others a thin border, fainter when not selected.
    QColor border = focused ? focusMarkColour(option.palette) : option.palette.color(group, QPalette::Mid);
    if (!selected && !focused) {
        border.setAlpha(100);
    }
    painter->setPen(QPen(border, focused ? 2 : 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter->setBrush(selected ? option.palette.color(group, QPalette::Highlight) : base);
    painter->drawRoundedRect(card, 16, 16, Qt::AbsoluteSize);

    const QFont font = boldFont(option.font);
    painter->setFont(font);
    painter->setPen(text);
    const QFontMetrics fm(font);
    const bool hasBar = index.data(StatisticsRole::FractionRole).isValid();
    // On a card 400 wide this gives 340: text starts 16 from the left and ends 44 before the right
    // edge, clear of the chevron, which spans 23 to 17 before it. A very narrow card yields 0, not
    // a negative width.
    const qreal width = std::max(card.width() - 60, 0.0);
    QRectF title(card.left() + 16, hasBar ? card.top() + 16 : card.center().y() - fm.height() / 2.0, width,
            fm.height());
    const QString share = index.data(StatisticsRole::ShareRole).toString();
    if (!share.isEmpty()) {
        painter->drawText(title, Qt::AlignRight | Qt::AlignVCenter, share);
        // The share is drawn first because its width decides where the label must stop; the 12 is
        // the gap between them.
        title.setRight(title.right() - fm.horizontalAdvance(share) - 12);
    }
    const QString label = index.data(StatisticsRole::LabelRole).toString();
    painter->drawText(title, Qt::AlignLeft | Qt::AlignVCenter,
            fm.elidedText(label, Qt::ElideRight, static_cast<int>(std::max(title.width(), 0.0))));

    painter->setPen(QPen(text, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter->setBrush(Qt::NoBrush);
    const qreal r = card.right();
    const qreal cy = card.center().y();
    const QPointF chevron[] = {{r - 23, cy - 6}, {r - 17, cy}, {r - 23, cy + 6}};
    painter->drawPolyline(chevron, 3);

    if (hasBar) {
        const QRectF track(card.left() + 16, card.top() + 16 + fm.height() + 10, width, 10);
        QPainterPath trackPath;
        trackPath.addRoundedRect(track, 5, 5);
        painter->setPen(Qt::NoPen);
        painter->fillPath(trackPath, option.palette.color(group, isPaperPalette(option.palette) ? QPalette::Midlight
                                                                                                  : QPalette::AlternateBase));
        // The role holds a ratio; clamping keeps the fill inside the track whatever the model
        // stores.
        const double fraction = std::clamp(index.data(StatisticsRole::FractionRole).toDouble(), 0.0, 1.0);
        // The fill is a plain rectangle, and the clip gives it the track's round ends even at
        // small fractions. Intersecting keeps the row clip set at the start in force.
        painter->setClipPath(trackPath, Qt::IntersectClip);
        painter->fillRect(QRectF(track.left(), track.top(), track.width() * fraction, track.height()),
                verificationStatusColor(index.data(Qt::UserRole).toString(), option.palette));
    }
    painter->restore();
}

QSize StatisticsDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // With a font 20 high, a plain row is 68 and a row with a bar 84. Less the 6 inset above and
    // below, the latter card is 72: title from 16 to 36, bar from 46 to 56, 16 left beneath.
    const int height = QFontMetrics(boldFont(option.font)).height() + 48
                       + (index.data(StatisticsRole::FractionRole).isValid() ? 16 : 0);
    return {220, height};
}
