/*
 * Gives the rows of a PlateRows list their accessible objects. makeRow() builds a PlateReadingRow
 * for a model index, and the row then reads its text from the model and its focus from the list at
 * each query, storing neither. Its one action, taking the focus, goes through the list's selection
 * model, so the row reports itself focused afterwards by the same test that text() uses for the
 * prefix.
 */
#include "chartview/AccessiblePlateRows.h"
#include "chartview/SilentRole.h"

#include "chartview/PlateRows.h"

#include <QItemSelectionModel>
#include <QWindow>


AccessiblePlateRows::AccessiblePlateRows(PlateRows* list)
    : AccessibleListRows(list)
{
}

AccessiblePlateRows::~AccessiblePlateRows() = default;

void AccessiblePlateRows::installFactory()
{
    installExactFactory<PlateRows, AccessiblePlateRows>();
}

QAccessibleInterface* AccessiblePlateRows::makeRow(const QModelIndex& index) const
{
    return new PlateReadingRow(static_cast<PlateRows*>(listWidget()), index);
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
        // The prefix goes only to the row the keyboard is on; a row that is current in a list
        // without focus is read without it.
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
    // Replaces whatever viewState() put there, and tests validity first because list() and index()
    // are used after it.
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
    // The row is made current before the list takes the focus, or else the previous row would
    // count as focused in between. NoUpdate leaves the selection as it was.
    list()->selectionModel()->setCurrentIndex(index(), QItemSelectionModel::NoUpdate);
    list()->setFocus(Qt::OtherFocusReason);
    list()->scrollTo(index(), QAbstractItemView::EnsureVisible);
}

QStringList PlateReadingRow::keyBindingsForAction(const QString&) const
{
    return {};
}
