#include "chartview/AccessiblePlateRows.h"
#include "chartview/SilentRole.h"

#include "chartview/PlateRows.h"

#include <QItemSelectionModel>
#include <QWindow>

#include <mutex>

namespace {

QAccessibleInterface* plateRowsFactory(const QString&, QObject* object)
{
    if (object != nullptr && object->metaObject() == &PlateRows::staticMetaObject) {
        return new AccessiblePlateRows(static_cast<PlateRows*>(object));
    }
    return nullptr;
}

} // namespace

AccessiblePlateRows::AccessiblePlateRows(PlateRows* list)
    : QAccessibleWidget(list, QAccessible::List)
{
}

AccessiblePlateRows::~AccessiblePlateRows() = default;

void AccessiblePlateRows::installFactory()
{
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(plateRowsFactory); });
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
    : list(rows)
    , index(row)
{
}

bool PlateReadingRow::isValid() const
{
    return !list.isNull() && index.isValid();
}

QObject* PlateReadingRow::object() const
{
    return nullptr;
}

QWindow* PlateReadingRow::window() const
{
    return list.isNull() ? nullptr : list->window()->windowHandle();
}

QAccessibleInterface* PlateReadingRow::childAt(int, int) const
{
    return nullptr;
}

QAccessibleInterface* PlateReadingRow::parent() const
{
    return list.isNull() ? nullptr : QAccessible::queryAccessibleInterface(list.data());
}

QAccessibleInterface* PlateReadingRow::child(int) const
{
    return nullptr;
}

int PlateReadingRow::childCount() const
{
    return 0;
}

int PlateReadingRow::indexOfChild(const QAccessibleInterface*) const
{
    return -1;
}

QString PlateReadingRow::text(QAccessible::Text type) const
{
    if (!isValid()) {
        return {};
    }
    if (type == QAccessible::Name) {
        const bool current = list->hasFocus() && list->currentIndex().row() == index.row();
        const QString prefix = current ? list->property("syqReadingEntryPrefix").toString() : QString();
        QString body = index.data(Qt::AccessibleTextRole).toString();
        if (body.isEmpty()) {
            body = index.data(Qt::DisplayRole).toString();
        }
        return prefix + body;
    }
    if (type == QAccessible::Description) {
        return index.data(Qt::AccessibleDescriptionRole).toString();
    }
    return {};
}

void PlateReadingRow::setText(QAccessible::Text, const QString&)
{
}

QRect PlateReadingRow::rect() const
{
    if (!isValid()) {
        return {};
    }
    return list->visualRect(index).translated(list->viewport()->mapToGlobal(QPoint(0, 0)));
}

QAccessible::Role PlateReadingRow::role() const
{
    return silentReadingRole;
}

QAccessible::State PlateReadingRow::state() const
{
    QAccessible::State state;
    if (!isValid()) {
        state.invalid = true;
        return state;
    }
    state.focusable = true;
    state.focused = list->hasFocus() && list->currentIndex().row() == index.row();
    state.disabled = !list->isEnabled();
    state.invisible = !list->isVisible();
    state.offscreen = !list->visualRect(index).intersects(list->viewport()->rect());
    return state;
}

void* PlateReadingRow::interface_cast(QAccessible::InterfaceType type)
{
    return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
}

QStringList PlateReadingRow::actionNames() const
{
    return {QAccessibleActionInterface::setFocusAction()};
}

void PlateReadingRow::doAction(const QString& actionName)
{
    if (!isValid() || !list->isEnabled() || actionName != QAccessibleActionInterface::setFocusAction()) {
        return;
    }
    list->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    list->setFocus(Qt::OtherFocusReason);
    list->scrollTo(index, QAbstractItemView::EnsureVisible);
}

QStringList PlateReadingRow::keyBindingsForAction(const QString&) const
{
    return {};
}
