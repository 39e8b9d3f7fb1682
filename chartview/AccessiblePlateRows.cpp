#include "chartview/AccessiblePlateRows.h"
#include "chartview/SilentRole.h"

#include "chartview/PlateRows.h"

#include <QItemSelectionModel>
#include <QWindow>


AccessiblePlateRows::AccessiblePlateRows(PlateRows* list)
    : AccessibleRowsWidget(list, QAccessible::List)
{
}

AccessiblePlateRows::~AccessiblePlateRows() = default;

void AccessiblePlateRows::installFactory()
{
    installExactFactory<PlateRows, AccessiblePlateRows>();
}

PlateRows* AccessiblePlateRows::list() const
{
    return static_cast<PlateRows*>(widget());
}

QAccessibleInterface* AccessiblePlateRows::child(int index) const
{
    if (index < 0 || index >= list()->count()) {
        return nullptr;
    }
    return rows.find([index](QAccessibleInterface* row) { return static_cast<PlateReadingRow*>(row)->row() == index; },
            [this, index] { return new PlateReadingRow(list(), list()->model()->index(index, 0)); });
}

QAccessibleInterface* AccessiblePlateRows::childAt(int x, int y) const
{
    QWidget* viewport = list()->viewport();
    const QPoint point = viewport->mapFromGlobal(QPoint(x, y));
    if (!viewport->rect().contains(point)) {
        return nullptr;
    }
    const QModelIndex index = list()->indexAt(point);
    return index.isValid() ? child(index.row()) : nullptr;
}

int AccessiblePlateRows::childCount() const
{
    return list()->count();
}

QAccessibleInterface* AccessiblePlateRows::focusChild() const
{
    return list()->hasFocus() ? child(list()->currentRow()) : nullptr;
}

int AccessiblePlateRows::indexOfChild(const QAccessibleInterface* child) const
{
    if (!rows.holds(child)) {
        return -1;
    }
    auto* reading = static_cast<const PlateReadingRow*>(child);
    return reading->isValid() ? reading->row() : -1;
}

PlateReadingRow::PlateReadingRow(PlateRows* rows, const QModelIndex& row)
    : AccessibleViewRow(rows, row)
{
}

PlateRows* PlateReadingRow::list() const
{
    return static_cast<PlateRows*>(rowView());
}

QString PlateReadingRow::text(QAccessible::Text type) const
{
    if (!isValid()) {
        return {};
    }
    if (type == QAccessible::Name) {
        const bool current = list()->hasFocus() && list()->currentIndex().row() == row();
        const QString prefix = current ? list()->property("syqReadingEntryPrefix").toString() : QString();
        QString body = index().data(Qt::AccessibleTextRole).toString();
        if (body.isEmpty()) {
            body = index().data(Qt::DisplayRole).toString();
        }
        return prefix + body;
    }
    if (type == QAccessible::Description) {
        return index().data(Qt::AccessibleDescriptionRole).toString();
    }
    return {};
}

QAccessible::Role PlateReadingRow::role() const
{
    return silentReadingRole;
}

QAccessible::State PlateReadingRow::state() const
{
    QAccessible::State state = viewState();
    state.focused = isValid() && list()->hasFocus() && list()->currentIndex().row() == row();
    return state;
}

QStringList PlateReadingRow::actionNames() const
{
    return {QAccessibleActionInterface::setFocusAction()};
}

void PlateReadingRow::doAction(const QString& actionName)
{
    if (!isValid() || !list()->isEnabled() || actionName != QAccessibleActionInterface::setFocusAction()) {
        return;
    }
    list()->selectionModel()->setCurrentIndex(index(), QItemSelectionModel::NoUpdate);
    list()->setFocus(Qt::OtherFocusReason);
    list()->scrollTo(index(), QAbstractItemView::EnsureVisible);
}

QStringList PlateReadingRow::keyBindingsForAction(const QString&) const
{
    return {};
}
