/*
 * Keeps a row by its persistent index and asks the view for the rest at each call. Each public
 * answer checks isValid() first, because rowView() is null once the view is gone.
 */
#include "chartview/AccessibleViewRow.h"

#include <QAbstractItemView>

AccessibleViewRow::AccessibleViewRow(QAbstractItemView* view, const QModelIndex& index)
    : AccessiblePart(view)
    , index_(index)
{
}

QAbstractItemView* AccessibleViewRow::rowView() const
{
    return static_cast<QAbstractItemView*>(owner());
}

bool AccessibleViewRow::isValid() const
{
    return owner() != nullptr && index_.isValid();
}

QRect AccessibleViewRow::rect() const
{
    if (!isValid()) {
        return {};
    }
    // visualRect is relative to the viewport, not to the view's frame, so the viewport's screen
    // origin is the shift.
    return rowView()->visualRect(index_).translated(rowView()->viewport()->mapToGlobal(QPoint(0, 0)));
}

QAccessible::State AccessibleViewRow::viewState() const
{
    QAccessible::State state;
    if (!isValid()) {
        state.invalid = true;
        return state;
    }
    const QAbstractItemView* view = rowView();
    state.focusable = true;
    state.disabled = !view->isEnabled();
    state.invisible = !view->isVisible();
    state.offscreen = !view->visualRect(index_).intersects(view->viewport()->rect());
    return state;
}
