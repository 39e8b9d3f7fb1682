#include "chartview/AccessibleFocusRows.h"

#include "chartview/FocusRowList.h"

#include <QItemSelectionModel>

AccessibleFocusRows::AccessibleFocusRows(FocusRowList* list)
    : AccessibleRowsWidget(list, QAccessible::List)
{
}

AccessibleFocusRows::~AccessibleFocusRows() = default;

void AccessibleFocusRows::installFactory()
{
    installExactFactory<FocusRowList, AccessibleFocusRows>();
}

FocusRowList* AccessibleFocusRows::list() const
{
    return static_cast<FocusRowList*>(widget());
}

QAccessibleInterface* AccessibleFocusRows::child(int index) const
{
    if (index < 0 || index >= list()->count()) {
        return nullptr;
    }
    return rows.find([index](QAccessibleInterface* row) { return static_cast<FocusRowItem*>(row)->row() == index; },
            [this, index] { return new FocusRowItem(list(), list()->model()->index(index, 0)); });
}

QAccessibleInterface* AccessibleFocusRows::childAt(int x, int y) const
{
    QWidget* viewport = list()->viewport();
    const QPoint point = viewport->mapFromGlobal(QPoint(x, y));
    if (!viewport->rect().contains(point)) {
        return nullptr;
    }
    const QModelIndex index = list()->indexAt(point);
    return index.isValid() ? child(index.row()) : nullptr;
}

int AccessibleFocusRows::childCount() const
{
    return list()->count();
}

QAccessibleInterface* AccessibleFocusRows::focusChild() const
{
    return list()->hasFocus() ? child(list()->currentRow()) : nullptr;
}

int AccessibleFocusRows::indexOfChild(const QAccessibleInterface* child) const
{
    if (!rows.holds(child)) {
        return -1;
    }
    auto* item = static_cast<const FocusRowItem*>(child);
    return item->isValid() ? item->row() : -1;
}

FocusRowItem::FocusRowItem(FocusRowList* list, const QModelIndex& index)
    : AccessibleViewRow(list, index)
{
}

FocusRowList* FocusRowItem::list() const
{
    return static_cast<FocusRowList*>(rowView());
}

QString FocusRowItem::text(QAccessible::Text type) const
{
    if (!isValid()) {
        return {};
    }
    if (type == QAccessible::Name) {
        const QString spoken = index().data(Qt::AccessibleTextRole).toString();
        return spoken.isEmpty() ? index().data(Qt::DisplayRole).toString() : spoken;
    }
    if (type == QAccessible::Description) {
        return index().data(Qt::AccessibleDescriptionRole).toString();
    }
    return {};
}

QAccessible::Role FocusRowItem::role() const
{
    return QAccessible::ListItem;
}

QAccessible::State FocusRowItem::state() const
{
    QAccessible::State state = viewState();
    if (!isValid()) {
        return state;
    }
    const FocusRowList* view = list();
    state.selectable = view->selectionMode() != QAbstractItemView::NoSelection;
    state.selected = view->selectionModel()->isSelected(index());
    state.focused = view->hasFocus() && view->currentIndex().row() == row();
    return state;
}

QStringList FocusRowItem::actionNames() const
{
    return {QAccessibleActionInterface::setFocusAction()};
}

void FocusRowItem::doAction(const QString& actionName)
{
    FocusRowList* view = list();
    if (!isValid() || !view->isEnabled() || actionName != QAccessibleActionInterface::setFocusAction()) {
        return;
    }
    view->setCurrentRow(row());
    view->setFocus(Qt::OtherFocusReason);
}

QStringList FocusRowItem::keyBindingsForAction(const QString&) const
{
    return {};
}
