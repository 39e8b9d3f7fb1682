#pragma once

#include <QAccessibleInterface>
#include <QList>

// How assistive tools select the children of a container. This Qt has no
// selection interface type for interface_cast, so a container interface
// that offers one derives from this class as well, and callers reach it
// through accessibleSelection() instead of interface_cast.
class AccessibleSelection {
public:
    virtual ~AccessibleSelection() = default;

    virtual int selectedItemCount() const = 0;
    virtual QList<QAccessibleInterface*> selectedItems() const = 0;
    // The selectionIndex-th of selectedItems(), or null.
    virtual QAccessibleInterface* selectedItem(int selectionIndex) const;
    // Whether the child is among selectedItems().
    virtual bool isSelected(QAccessibleInterface* child) const;
    virtual bool select(QAccessibleInterface* child) = 0;
    virtual bool unselect(QAccessibleInterface* child) = 0;
    virtual bool selectAll() = 0;
    virtual bool clear() = 0;
};

// The selection interface of an accessible container, or null when it has none.
AccessibleSelection* accessibleSelection(QAccessibleInterface* container);
