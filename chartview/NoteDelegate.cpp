/*
 * Lays out and paints a note row as wrapped content with a smaller line for its time, and turns
 * stored times into shown ones. sizeHint and paint both build a fresh text document through
 * layoutNote, one to measure it and the other to draw it. The 8 pixel padding is shared by all
 * three and must be changed in all of them together.
 */
#include "chartview/NoteDelegate.h"

#include "chartview/BrowserRows.h"
#include "chartview/ThemePalettes.h"
#include "store/TextRules.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDateTime>
#include <QListView>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// The note laid out for a width: content, then the time in a smaller line.
std::unique_ptr<QTextDocument> layoutNote(const QStyleOptionViewItem& option, const QString& display, int width)
{
    auto document = std::make_unique<QTextDocument>();
    QFont font = option.font;
    font.setWeight(QFont::Normal);
    document->setDefaultFont(font);
    document->setDocumentMargin(0);
    // Takes off 8 pixels of padding on each side. The floor of 40 keeps the width positive in a
    // very narrow view, where width may be as little as 1.
    document->setTextWidth(std::max(40, width - 16));

    const qsizetype split = noteTimeSplit(display);
    const QString content = shownNoteContent(display);
    const QString time = split < 0 ? QString() : display.mid(split + 1);
    const bool selected = option.state.testFlag(QStyle::State_Selected);

    QTextCursor cursor(document.get());
    QTextBlockFormat block;
    block.setTopMargin(0);
    block.setBottomMargin(6);
    block.setLineHeight(140, QTextBlockFormat::ProportionalHeight);
    cursor.setBlockFormat(block);
    QTextCharFormat contentFormat;
    contentFormat.setFont(font);
    contentFormat.setForeground(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    cursor.insertText(content, contentFormat);

    QTextCharFormat timeFormat;
    QFont timeFont = font;
    // A 12 point font gives an 11 point time. A font sized in pixels reports -1 here, and the
    // floor then gives 9.
    timeFont.setPointSizeF(std::max(9.0, font.pointSizeF() - 1));
    timeFont.setLetterSpacing(QFont::AbsoluteSpacing, 0);
    timeFormat.setFont(timeFont);
    const bool light = option.palette.color(QPalette::Window).lightness() > 127;
    // On a dark palette the time keeps its muted colour even in the selected row.
    timeFormat.setForeground(
            option.palette.color(selected && light ? QPalette::HighlightedText : QPalette::PlaceholderText));
    cursor.insertBlock(QTextBlockFormat(), timeFormat);
    cursor.insertText(time, timeFormat);
    return document;
}

} // namespace

qsizetype noteTimeSplit(const QString& display)
{
    // The last line break is the separator because the content may hold breaks of its own:
    // "a\nb\n2024-01-02 03:04" splits at 3. Without a break the result is -1.
    return display.lastIndexOf(QLatin1Char('\n'));
}

QString shownNoteContent(const QString& display)
{
    const qsizetype split = noteTimeSplit(display);
    // Only what can be shown is copied: a note stored beyond the rules may be megabytes long.
    const qsizetype content = split < 0 ? display.size() : split;
    // The one unit past the bound keeps an overlong text overlong, so shownText still receives
    // more than it may show.
    return shownText(display.left(std::min(content, shownTextUnits + 1)));
}

QString noteTimeText(const QString& createdAt)
{
    const QDateTime time = beijingTime(createdAt);
    return time.isValid() ? time.toString(QStringLiteral("yyyy-MM-dd HH:mm")) : QString();
}

QSize NoteDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto* view = qobject_cast<const QListView*>(option.widget);
    const int viewport = view != nullptr ? view->viewport()->width() : option.rect.width();
    const int spacing = view != nullptr ? view->spacing() : 0;
    // The list leaves its spacing on both sides of a row: a viewport of 300 with spacing 3 gives
    // rows of 294, and text 278 wide.
    int width = viewport - 2 * spacing;
    if (width < 2) {
        width = 1;
    }
    QStyleOptionViewItem copy = option;
    initStyleOption(&copy, index);
    const auto document = layoutNote(copy, index.data(Qt::DisplayRole).toString(), width);
    return {width, static_cast<int>(std::ceil(document->size().height())) + 16};
}

void NoteDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    const QString display = item.text;
    // With its text cleared the style draws just the row's background and state; the document
    // supplies the words.
    item.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &item, painter, widget);

    const auto document = layoutNote(item, display, option.rect.width());
    painter->save();
    painter->setClipRect(option.rect);
    if (option.state.testFlag(QStyle::State_Selected)) {
        painter->setPen(QPen(option.palette.color(QPalette::Mid), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        painter->setBrush(Qt::NoBrush);
        // A one pixel outline reaches a pixel beyond its rect at the right and bottom, where the
        // clip would cut it off.
        painter->drawRect(option.rect.adjusted(0, 0, -1, -1));
    }
    painter->translate(option.rect.topLeft() + QPoint(8, 8));
    document->drawContents(painter);
    painter->restore();
}
