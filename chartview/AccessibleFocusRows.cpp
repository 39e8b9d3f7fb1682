/*
 * Supplies the row objects for a FocusRowList, while finding and keeping them is left to the base
 * class. Each row answers from its model index and from the list's current selection and focus, so
 * nothing here has to be updated when those change. A row whose index is no longer valid gives
 * empty texts and ignores actions.
 */
#include "chartview/AccessibleFocusRows.h"

#include "chartview/FocusRowList.h"

#include <QItemSelectionModel>

AccessibleFocusRows::AccessibleFocusRows(FocusRowList* list)
    : AccessibleListRows(list)
{
}

AccessibleFocusRows::~AccessibleFocusRows() = default;

void AccessibleFocusRows::installFactory()
{
    installExactFactory<FocusRowList, AccessibleFocusRows>();
}

QAccessibleInterface* AccessibleFocusRows::makeRow(const QModelIndex& index) const
{
    // The cast relies on the constructor, which takes only a FocusRowList.
    return new FocusRowItem(static_cast<FocusRowList*>(listWidget()), index);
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
        // An empty spoken text counts as missing, so the row falls back to its visible text.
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
    // An invalid row returns before its index or the list is consulted.
    if (!isValid()) {
        return state;
    }
    const FocusRowList* view = list();
    state.selectable = view->selectionMode() != QAbstractItemView::NoSelection;
    state.selected = view->selectionModel()->isSelected(index());
    // Selection and focus are separate: a selected row is not focused unless it is also the
    // current row and the list has the keyboard.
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
    // The row is made current before the list takes the keyboard; in the opposite order the
    // previous row would briefly be the focused one.
    view->setCurrentRow(row());
    view->setFocus(Qt::OtherFocusReason);
}

QStringList FocusRowItem::keyBindingsForAction(const QString&) const
{
    return {};
}
