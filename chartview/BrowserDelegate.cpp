/*
 * Draws the rows of the list and measures them. paint() gathers what its steps need in a RowPaint,
 * then draws the card, the leading figure, the texts and, by row kind, the folder tag or the
 * status mark, each step handing its end position to the next. sizeHint() computes the same layout
 * without drawing, through the same helpers for title lines, detail roles, widths and gaps. Any
 * change to a margin or gap in painting must be made in sizeHint() too, or texts are clipped or
 * leave empty space.
 */
#include "chartview/BrowserDelegate.h"

#include "chartview/DesktopStyle.h"
#include "chartview/ThemePalettes.h"
#include "chartview/BrowserRole.h"
#include "chartview/BrowserRows.h"
#include "chartview/VerificationStatus.h"

#include <QHelpEvent>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

namespace {

enum class RowKind { Folder, Header, Member, Case };

// The order decides: a folder wins over a header, and both over an ordinal. A row without an
// ordinal reads as 0 and is a plain case; ordinals of members start at 1.
RowKind kindOf(const QModelIndex& index)
{
    if (index.data(BrowserRole::IsFolderRole).toBool()) {
        return RowKind::Folder;
    }
    if (index.data(BrowserRole::GroupHeaderRole).toBool()) {
        return RowKind::Header;
    }
    return index.data(BrowserRole::OrdinalRole).toInt() >= 1 ? RowKind::Member : RowKind::Case;
}

QFont titleFont(const QFont& base)
{
    QFont font = base;
    font.setWeight(QFont::Medium);
    return font;
}

// The width paint() loses to margins, kept here for sizeHint(). For a folder in a row W wide, the
// card starts at 4 and the texts at 4 + 56 = 60; the card's right() is W - 5 and 12 more stay
// free, so W - 5 - 60 - 12 = W - 77. The leading widths 36, 54 and 12 give 57, 75 and 33 the same
// way.
int textIndent(RowKind kind)
{
    switch (kind) {
    case RowKind::Folder: return 77;
    case RowKind::Header: return 57;
    case RowKind::Member: return 75;
    case RowKind::Case: return 33;
    }
    return 33;
}

QString titleText(const QModelIndex& index)
{
    QString text = index.data(Qt::DisplayRole).toString();
    if (index.data(BrowserRole::PartlySelectedRole).toBool()) {
        text += QStringLiteral("（部分选中）");
    }
    return text;
}

// The detail roles a row draws, in order.
QList<int> detailRoles(const QModelIndex& index, RowKind kind, bool cards)
{
    QList<int> roles;
    if (cards) {
        for (int role : {BrowserRole::SummaryRole, BrowserRole::PillarsRole, BrowserRole::DateRole}) {
            // Cards skip empty details, so they cost neither a line nor a gap; the other rows list
            // their roles whether filled or not.
            if (!index.data(role).toString().isEmpty()) {
                roles << role;
            }
        }
    } else if (kind == RowKind::Folder || kind == RowKind::Header) {
        roles << BrowserRole::SummaryRole;
    } else {
        roles << BrowserRole::SummaryRole << BrowserRole::PillarsRole << BrowserRole::DateRole;
    }
    return roles;
}

int detailWidth(int role, int width, bool cards, const QFont& detail)
{
    if (role == BrowserRole::DateRole && !cards) {
        // Outside cards the date line shares its height with the status mark, so it gives up the
        // mark's width and a gap of 8.
        width -= verificationMarkRect(QRect(), detail).width() + 8;
    }
    // A very narrow list would make the width zero or negative; line breaking gets at least 1.
    return std::max(1, width);
}

int detailGap(int role, bool cards)
{
    if (cards) {
        return 4;
    }
    return role == BrowserRole::SummaryRole ? 10 : 6;
}

} // namespace

BrowserDelegate::BrowserDelegate(QListWidget* list)
    : QStyledItemDelegate(list)
    , list(list)
{
}

namespace {

// What every step of a row's painting reads.
struct RowPaint {
    RowPaint(const QStyleOptionViewItem& option, const QModelIndex& index, bool cards);

    // The option and the index are references, so a RowPaint must not outlive the paint() call
    // that made it.
    const QStyleOptionViewItem& option;
    const QModelIndex& index;
    const bool selected;
    const bool dark;
    const bool cards;
    const RowKind kind;
    // Its initializer reads selected, and members are initialized in the order declared, so
    // selected must stay above it.
    const QColor text;
    const QFont title;
    const QFont detail;
};

RowPaint::RowPaint(const QStyleOptionViewItem& option, const QModelIndex& index, bool cards)
    : option(option)
    , index(index)
    , selected(option.state.testFlag(QStyle::State_Selected))
    , dark(isDarkPalette(option.palette))
    , cards(cards)
    , kind(kindOf(index))
    , text(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text))
    , title(titleFont(option.font))
    , detail(detailFont(option.font))
{
}

// The row's rounded card, in the selection's colour when selected; returns its rectangle.
QRect paintCard(QPainter& painter, const RowPaint& row)
{
    const QPalette& palette = row.option.palette;
    if (row.selected) {
        painter.setPen(QPen(palette.color(QPalette::Mid), 1));
        painter.setBrush(palette.color(QPalette::Highlight));
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(paintedColour(palette, QPalette::Base));
    }
    // Leaving 3 above and below puts a gap of 6 between the cards of neighbouring rows. Clicks and
    // selection still use the full row.
    const QRect card = row.option.rect.adjusted(4, 3, -4, -3);
    painter.drawRoundedRect(card, 6, 6);
    return card;
}

// What stands before the texts: a group header's arrow, a member's ordinal or a folder's outline.
// Returns where the texts start.
int paintLeading(QPainter& painter, const RowPaint& row, const QRect& card, QWidget* list)
{
    const QPalette& palette = row.option.palette;
    const int l = card.left();
    const int o = card.top();
    // History cards have no leading figure whatever their kind; sizeHint() mirrors this by taking
    // the indent of a plain case.
    if (row.cards) {
        return l + 12;
    }
    if (row.kind == RowKind::Header) {
        QStyleOption arrow;
        arrow.rect = QRect(l + 12, o + 15, 16, 16);
        arrow.palette = palette;
        list->style()->drawPrimitive(row.index.data(BrowserRole::ExpandedRole).toBool() ? QStyle::PE_IndicatorArrowDown
                                                                                       : QStyle::PE_IndicatorArrowRight,
                &arrow, &painter, list);
        return l + 36;
    }
    if (row.kind == RowKind::Member) {
        const QRect box(l + 16, o + 12, 34, 26);
        painter.setPen(palette.color(QPalette::Mid));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box, 5, 5);
        painter.setPen(row.text);
        painter.setFont(row.title);
        painter.drawText(box, Qt::AlignCenter, QString::number(row.index.data(BrowserRole::OrdinalRole).toInt()));
        return l + 54;
    }
    if (row.kind == RowKind::Folder) {
        QColor glyph;
        // Folders left out of the statistics get a muted outline, in a shade chosen for the dark
        // or light palette.
        if (row.index.data(BrowserRole::ExcludedFromStatisticsRole).toBool()) {
            glyph = QColor(row.dark ? "#756f66" : "#938b80");
        } else {
            glyph = row.dark ? palette.color(QPalette::Link) : row.text;
        }
        painter.setPen(QPen(glyph, 1.5));
        painter.setBrush(Qt::NoBrush);
        // The outline reaches from l + 12 to l + 42, which leaves 14 before the texts at l + 56.
        const QPointF outline[] = {{l + 12.0, o + 19.0}, {l + 22.0, o + 19.0}, {l + 26.0, o + 24.0},
                                   {l + 42.0, o + 24.0}, {l + 42.0, o + 44.0}, {l + 12.0, o + 44.0}};
        painter.drawPolygon(outline, 6);
        return l + 56;
    }
    return l + 12;
}

// The title's lines, then each detail's; returns the line under the last.
int paintTexts(QPainter& painter, const RowPaint& row, int x, int y, int w)
{
    painter.setFont(row.title);
    painter.setPen(row.text);
    const int titleHeight = QFontMetrics(row.title).height();
    // Lines are broken for the width w, the same one sizeHint() assumes; a different width here
    // could give more lines than the row has height for.
    for (const QString& line : titleLines(titleText(row.index), row.title, w, row.kind == RowKind::Folder)) {
        painter.drawText(QRect(x, y, w, titleHeight), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += titleHeight + 2;
    }
    painter.setFont(row.detail);
    // The muted placeholder colour is replaced by the selection's text colour only on a selected
    // row of a light palette.
    painter.setPen(row.selected && !row.dark ? row.text : row.option.palette.color(QPalette::PlaceholderText));
    const int detailHeight = QFontMetrics(row.detail).height();
    for (int role : detailRoles(row.index, row.kind, row.cards)) {
        const int width = detailWidth(role, w, row.cards, row.detail);
        // The gap is added before a detail and not after it, so the returned y lies right under
        // the last line, where the folder tag starts.
        y += detailGap(role, row.cards);
        for (const QString& line : detailLines(row.index, role, row.detail, width, row.cards)) {
            painter.drawText(QRect(x, y, width, detailHeight), Qt::AlignLeft | Qt::AlignVCenter, line);
            y += detailHeight;
        }
    }
    return y;
}

// A history card's folder, as a small tag under its texts.
void paintFolderBadge(QPainter& painter, const RowPaint& row, int x, int y, int w)
{
    const QString badge = row.index.data(BrowserRole::BadgeRole).toString();
    if (badge.isEmpty()) {
        return;
    }
    const QPalette& palette = row.option.palette;
    const QFontMetrics metrics(row.detail);
    const int h = metrics.height();
    // The tag is h + 18 wider than its text: 6, the folder glyph of width h, 6 more before the
    // text and 6 after it. With h = 16 that makes 34, so the text may take w - 34 before it is
    // elided and the box stays within w.
    const QString shown = metrics.elidedText(badge, Qt::ElideRight, std::max(1, w - h - 18));
    // With the offset of 4 and the height h + 6, the tag takes h + 10 below the texts, the amount
    // sizeHint() adds for it.
    const QRect box(x, y + 4, std::min(w, metrics.horizontalAdvance(shown) + h + 18), h + 6);
    painter.setPen(Qt::NoPen);
    painter.setBrush(row.dark ? QColor("#4b4228")
                              : (isPaperPalette(palette) ? QColor("#f0ddb2") : palette.color(QPalette::AlternateBase)));
    painter.drawRoundedRect(box, 4, 4);
    painter.setPen(palette.color(QPalette::PlaceholderText));
    painter.setBrush(Qt::NoBrush);
    const QRectF f(x + 6, y + 7, h, h);
    const QPointF folder[] = {{f.left(), f.top() + 0.2 * h}, {f.left() + 0.35 * h, f.top() + 0.2 * h},
                              {f.left() + 0.5 * h, f.top() + 0.35 * h}, {f.right(), f.top() + 0.35 * h},
                              {f.right(), f.bottom() - 0.1 * h}, {f.left(), f.bottom() - 0.1 * h}};
    painter.drawPolygon(folder, 6);
    painter.drawText(box.adjusted(h + 12, 3, -6, -3), Qt::AlignLeft | Qt::AlignVCenter, shown);
}

} // namespace

void BrowserDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const RowPaint row(option, index, list->property("historyCards").toBool());
    painter->save();
    // Keeps long words and the outlines from spilling into neighbouring rows; restore() at the end
    // lifts the clip and resets pen, brush and font for the next row.
    painter->setClipRect(option.rect);
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect card = paintCard(*painter, row);
    const int x = paintLeading(*painter, row, card, list);
    const int w = std::max(1, card.right() - x - 12);
    const int y = paintTexts(*painter, row, x, card.top() + 12, w);
    if (row.cards) {
        paintFolderBadge(*painter, row, x, y, w);
    }
    const bool unreadable = index.data(BrowserRole::UnreadableRole).toBool();
    // Folders, headers, history cards and unreadable cases carry no status mark.
    if (!row.cards && (row.kind == RowKind::Case || row.kind == RowKind::Member) && !unreadable) {
        const QString status = index.data(BrowserRole::StatusRole).toString();
        // The mark's rectangle is shrunk by 3 on each side for drawing only.
        const QRect mark = verificationMarkRect(option.rect, row.detail).adjusted(3, 3, -3, -3);
        paintVerificationMark(*painter, mark, status, verificationStatusColor(status, option.palette));
    }
    if (option.state.testFlag(QStyle::State_HasFocus)) {
        QStyleOptionFocusRect focus;
        focus.initFrom(list);
        focus.rect = card.adjusted(2, 2, -2, -2);
        // The style needs to know what lies behind the frame to draw it visibly, and that differs
        // for a selected card.
        focus.backgroundColor = paintedColour(option.palette, row.selected ? QPalette::Highlight : QPalette::Base);
        list->style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, list);
    }
    painter->restore();
}

QSize BrowserDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const int viewportWidth = list->viewport()->width();
    const bool cards = list->property("historyCards").toBool();
    const RowKind kind = kindOf(index);
    // Measured from the viewport, so a change of its width calls for new size hints: texts may
    // then break into other lines.
    const int width = std::max(1, viewportWidth - textIndent(cards ? RowKind::Case : kind));
    const QFont title = titleFont(option.font);
    const QFont detail = detailFont(option.font);
    const int detailHeight = QFontMetrics(detail).height();
    // The fixed 32 is 15 above the title (3 of margin, 12 of padding) and 17 below the last line.
    // With a title height of 20, a title of two lines takes 2 * 22 + 32 = 76 before any details.
    int height = static_cast<int>(titleLines(titleText(index), title, width, kind == RowKind::Folder).size())
                    * (QFontMetrics(title).height() + 2)
                + 32;
    // Follows the loop of paintTexts() term by term: gap, then line count times line height. An
    // unequal role list or width would shift the rest of the row.
    for (int role : detailRoles(index, kind, cards)) {
        height += detailGap(role, cards)
                  + detailHeight
                            * static_cast<int>(
                                    detailLines(index, role, detail, detailWidth(role, width, cards, detail), cards)
                                            .size());
    }
    if (cards && !index.data(BrowserRole::BadgeRole).toString().isEmpty()) {
        height += detailHeight + 10;
    }
    return QSize(viewportWidth, height);
}

bool BrowserDelegate::helpEvent(
        QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option, const QModelIndex& index)
{
    const RowKind kind = kindOf(index);
    // Tests for event and index come first, as the later conditions use both. Over the mark of a
    // readable case or member the status is spelled out; everything else falls through to the base
    // class and its usual tooltip.
    if (event != nullptr && index.isValid() && !list->property("plainLibraryRows").toBool() && kind != RowKind::Folder
            && kind != RowKind::Header && !index.data(BrowserRole::UnreadableRole).toBool()
            && verificationMarkRect(option.rect, detailFont(option.font)).contains(event->pos())) {
        QToolTip::showText(
                event->globalPos(), verificationStatusText(index.data(BrowserRole::StatusRole).toString()), view);
        // True marks the event as handled, so the ordinary tooltip does not replace the one just
        // shown.
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}
