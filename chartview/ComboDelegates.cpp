/*
 * Paints the popup rows of the picker combos. Both paint methods follow the same path: copy the
 * option, let initStyleOption fill it from the model index, have the style draw the background and
 * selection without text, then draw the glyph from the row's data roles on top. CenteredValue
 * instead leaves the painting to its base class and changes only the alignment.
 */
#include "chartview/ComboDelegates.h"

#include "chartview/LineGlyphs.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace {

// Background and selection of an initialised item, without its text.
void drawItemBackground(QPainter* painter, QStyleOptionViewItem item)
{
    // The item came by value, so clearing the text here leaves the caller's copy intact.
    item.text.clear();
    const QStyle* style = item.widget != nullptr ? item.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &item, painter, item.widget);
}

} // namespace

void CenteredValue::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    // The base call goes first because it may set the alignment from the model, which would undo
    // the centring.
    ComboValueDelegate::initStyleOption(option, index);
    option->displayAlignment = Qt::AlignCenter;
}

void StateDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem item(option);
    initStyleOption(&item, index);
    drawItemBackground(painter, item);
    const int value = index.data(Qt::UserRole).toInt();
    const bool selected = item.state.testFlag(QStyle::State_Selected);
    drawLineState(painter, QRectF(item.rect.adjusted(8, 2, -8, -2)), value,
                  lineStateColour(item.palette, value, selected));
}

QSize StateDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    return {180, 48};
}

void TrigramDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem item(option);
    initStyleOption(&item, index);
    drawItemBackground(painter, item);
    drawTrigram(painter, QRectF(item.rect.adjusted(8, 4, -8, -4)), index.data(Qt::AccessibleTextRole).toString(),
                index.data(Qt::UserRole).toString(), item.palette, item.font);
}

QSize TrigramDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    // Sizes scale with the font: a height of 20 gives 144 by 68, a height of 25 gives k = 1.25 and
    // so 180 by 85.
    const double k = QFontMetricsF(option.font).height() / 20.0;
    return {static_cast<int>(std::lround(144 * k)), static_cast<int>(std::lround(68 * k))};
}
