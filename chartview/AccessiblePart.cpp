/*
 * Answers the questions that are the same for parts of a widget, taking window and parent from a
 * guarded owner pointer that turns null with the widget.
 */
#include "chartview/AccessiblePart.h"

#include <QWidget>
#include <QWindow>

AccessiblePart::AccessiblePart(QWidget* owner)
    : owner_(owner)
{
}

QObject* AccessiblePart::object() const
{
    return nullptr;
}

QWindow* AccessiblePart::window() const
{
    // The handle comes from the top-level widget, as a child widget usually has no native window
    // of its own.
    return owner_ != nullptr ? owner_->window()->windowHandle() : nullptr;
}

QAccessibleInterface* AccessiblePart::childAt(int, int) const
{
    return nullptr;
}

QAccessibleInterface* AccessiblePart::parent() const
{
    return owner_ != nullptr ? QAccessible::queryAccessibleInterface(owner_.data()) : nullptr;
}

QAccessibleInterface* AccessiblePart::child(int) const
{
    return nullptr;
}

int AccessiblePart::childCount() const
{
    return 0;
}

int AccessiblePart::indexOfChild(const QAccessibleInterface*) const
{
    return -1;
}

void AccessiblePart::setText(QAccessible::Text, const QString&) {}

void* AccessiblePart::interface_cast(QAccessible::InterfaceType type)
{
    // The cast has to happen before the conversion to void*, because the action interface is the
    // second base and lies at a different address.
    return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
}
