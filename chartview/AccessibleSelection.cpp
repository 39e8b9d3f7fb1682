/*
 * Answers both queries from a fresh selectedItems() list, so each call pays for building it; the
 * cast gives null for a container without the class.
 */
#include "chartview/AccessibleSelection.h"

QAccessibleInterface* AccessibleSelection::selectedItem(int selectionIndex) const
{
    const QList<QAccessibleInterface*> items = selectedItems();
    return selectionIndex >= 0 && selectionIndex < items.size() ? items.at(selectionIndex) : nullptr;
}

bool AccessibleSelection::isSelected(QAccessibleInterface* child) const
{
    return child != nullptr && selectedItems().contains(child);
}

AccessibleSelection* accessibleSelection(QAccessibleInterface* container)
{
    return dynamic_cast<AccessibleSelection*>(container);
}
