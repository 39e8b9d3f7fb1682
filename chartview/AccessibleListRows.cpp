/*
 * Maps the rows of a list widget to accessible children by row number. Lookups by screen point and
 * by focus both end in child(), which reuses a kept row or has the subclass make one.
 */
#include "chartview/AccessibleListRows.h"

#include "chartview/AccessibleViewRow.h"

#include <QListWidget>

AccessibleListRows::AccessibleListRows(QListWidget* list)
    : AccessibleRowsWidget(list, QAccessible::List)
{
}

AccessibleListRows::~AccessibleListRows() = default;

QListWidget* AccessibleListRows::listWidget() const
{
    return static_cast<QListWidget*>(widget());
}

QAccessibleInterface* AccessibleListRows::child(int index) const
{
    // Also catches the -1 that focusChild() passes on when the list has no current row.
    if (index < 0 || index >= listWidget()->count()) {
        return nullptr;
    }
    return rows.find(
            [index](QAccessibleInterface* row) { return static_cast<AccessibleViewRow*>(row)->row() == index; },
            [this, index] { return makeRow(listWidget()->model()->index(index, 0)); });
}

QAccessibleInterface* AccessibleListRows::childAt(int x, int y) const
{
    QWidget* viewport = listWidget()->viewport();
    const QPoint point = viewport->mapFromGlobal(QPoint(x, y));
    // Indexes are looked up in viewport coordinates; a point on the frame or a scroll bar lies
    // outside and has no row.
    if (!viewport->rect().contains(point)) {
        return nullptr;
    }
    const QModelIndex index = listWidget()->indexAt(point);
    return index.isValid() ? child(index.row()) : nullptr;
}

int AccessibleListRows::childCount() const
{
    return listWidget()->count();
}

QAccessibleInterface* AccessibleListRows::focusChild() const
{
    return listWidget()->hasFocus() ? child(listWidget()->currentRow()) : nullptr;
}

int AccessibleListRows::indexOfChild(const QAccessibleInterface* child) const
{
    // Must precede the cast: only interfaces held here are known to be AccessibleViewRow objects.
    if (!rows.holds(child)) {
        return -1;
    }
    const auto* row = static_cast<const AccessibleViewRow*>(child);
    return row->isValid() ? row->row() : -1;
}
