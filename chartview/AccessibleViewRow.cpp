#include "chartview/AccessibleViewRow.h"

#include <QAbstractItemView>
#include <QWindow>

AccessibleViewRow::AccessibleViewRow(QAbstractItemView* view, const QModelIndex& index)
    : view_(view)
    , index_(index)
{
}

bool AccessibleViewRow::isValid() const
{
    return view_ != nullptr && index_.isValid();
}

QObject* AccessibleViewRow::object() const
{
    return nullptr;
}

QWindow* AccessibleViewRow::window() const
{
    return view_ != nullptr ? view_->window()->windowHandle() : nullptr;
}

QAccessibleInterface* AccessibleViewRow::childAt(int, int) const
{
    return nullptr;
}

QAccessibleInterface* AccessibleViewRow::parent() const
{
    return view_ != nullptr ? QAccessible::queryAccessibleInterface(view_.data()) : nullptr;
}

QAccessibleInterface* AccessibleViewRow::child(int) const
{
    return nullptr;
}

int AccessibleViewRow::childCount() const
{
    return 0;
}

int AccessibleViewRow::indexOfChild(const QAccessibleInterface*) const
{
    return -1;
}

void AccessibleViewRow::setText(QAccessible::Text, const QString&) {}

QRect AccessibleViewRow::rect() const
{
    if (!isValid()) {
        return {};
    }
    return view_->visualRect(index_).translated(view_->viewport()->mapToGlobal(QPoint(0, 0)));
}

void* AccessibleViewRow::interface_cast(QAccessible::InterfaceType type)
{
    return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
}

QAccessible::State AccessibleViewRow::viewState() const
{
    QAccessible::State state;
    if (!isValid()) {
        state.invalid = true;
        return state;
    }
    state.focusable = true;
    state.disabled = !view_->isEnabled();
    state.invisible = !view_->isVisible();
    state.offscreen = !view_->visualRect(index_).intersects(view_->viewport()->rect());
    return state;
}
