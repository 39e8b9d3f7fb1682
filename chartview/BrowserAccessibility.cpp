/*
 * Builds the accessible object of a record browser, announces selection changes and turns the
 * requests of assistive tools into changes of the list's selection. Child numbers are the list's
 * row numbers throughout; the events, hit tests and indexOfChild depend on that. In extended mode
 * select-all is only a signal to the owner, while clear sends its signal and also clears the view.
 * Item actions change the selection model, whose signals can run other code, so a press checks the
 * view and the row again before it activates anything.
 */
#include "chartview/BrowserAccessibility.h"

#include "chartview/BrowserRole.h"
#include "chartview/RecordBrowser.h"
#include "chartview/WindowHold.h"
#include "platform/AccessibleValue.h"

#include <QAccessible>
#include <QListWidget>
#include <QWindow>

#include <mutex>

namespace {

bool extended(const QAbstractItemView* list)
{
    return list->selectionMode() == QAbstractItemView::ExtendedSelection;
}

} // namespace

void ensureBrowserAccessibility()
{
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(createBrowserAccessible); });
}

QAccessibleInterface* createBrowserAccessible(const QString& className, QObject* object)
{
    Q_UNUSED(className);
    // Comparing meta-objects demands the exact class, which makes the static cast below valid; a
    // subclass gets null here and is left to other factories.
    if (object != nullptr && object->isWidgetType() && object->metaObject() == &RecordBrowser::staticMetaObject) {
        return new AccessibleBrowser(static_cast<RecordBrowser*>(object));
    }
    return nullptr;
}

void notifyBrowserSelection(QListWidget* list, const QItemSelection& selected, const QItemSelection& deselected)
{
    // Without an assistive tool listening, the walk over a large selection is skipped.
    if (!QAccessible::isActive()) {
        return;
    }
    for (const QModelIndex& index : selected.indexes()) {
        QAccessibleEvent event(list, QAccessible::SelectionAdd);
        // The row serves as the child number, so it must agree with what child() accepts.
        event.setChild(index.row());
        QAccessible::updateAccessibility(&event);
    }
    for (const QModelIndex& index : deselected.indexes()) {
        QAccessibleEvent event(list, QAccessible::SelectionRemove);
        event.setChild(index.row());
        QAccessible::updateAccessibility(&event);
    }
}

AccessibleBrowser::AccessibleBrowser(RecordBrowser* list)
    : AccessibleRowsWidget(list, QAccessible::List)
{
}

AccessibleBrowser::~AccessibleBrowser() = default;

RecordBrowser* AccessibleBrowser::list() const
{
    return static_cast<RecordBrowser*>(widget());
}

QAccessibleInterface* AccessibleBrowser::focusChild() const
{
    // With no focus row, child() is handed a number out of range and gives null, and the list
    // itself then reports the focus.
    return list()->hasFocus() ? child(focusRow(list())) : nullptr;
}

QAccessibleInterface* AccessibleBrowser::childAt(int x, int y) const
{
    const QWidget* viewport = list()->viewport();
    const QPoint point = viewport->mapFromGlobal(QPoint(x, y));
    // Points over the frame or a scroll bar belong to no row, though they lie within the list
    // widget.
    if (!viewport->rect().contains(point)) {
        return nullptr;
    }
    const QModelIndex index = list()->indexAt(point);
    return index.isValid() ? child(index.row()) : nullptr;
}

QAccessibleInterface* AccessibleBrowser::child(int index) const
{
    RecordBrowser* view = list();
    if (index < 0 || index >= view->count()) {
        return nullptr;
    }
    // The match is on the row an item has now, not the one it was made for: an item made for row 2
    // answers for row 3 after an insertion above it.
    return rows.find([index](QAccessibleInterface* item) { return static_cast<BrowserItem*>(item)->row() == index; },
            [view, index] { return new BrowserItem(view, view->model()->index(index, 0)); });
}

int AccessibleBrowser::childCount() const
{
    return list()->count();
}

int AccessibleBrowser::indexOfChild(const QAccessibleInterface* child) const
{
    const auto* item = dynamic_cast<const BrowserItem*>(child);
    // The parent check keeps out rows of another browser, whose row numbers would be valid here
    // but mean a different row.
    if (item == nullptr || !item->isValid() || item->parent() != this) {
        return -1;
    }
    return item->row();
}

QAccessible::State AccessibleBrowser::state() const
{
    QAccessible::State state = AccessibleRowsWidget::state();
    state.multiSelectable = extended(list());
    state.extSelectable = extended(list());
    return state;
}

int AccessibleBrowser::selectedItemCount() const
{
    return static_cast<int>(list()->selectedItems().size());
}

QList<QAccessibleInterface*> AccessibleBrowser::selectedItems() const
{
    QList<QAccessibleInterface*> items;
    const RecordBrowser* view = list();
    for (QListWidgetItem* row : view->selectedItems()) {
        // A row for which child() gives null is left out, so callers get no null entries.
        if (QAccessibleInterface* item = child(view->row(row))) {
            items.append(item);
        }
    }
    return items;
}

void AccessibleBrowser::selectRow(int row)
{
    RecordBrowser* view = list();
    // setCurrentIndex moves the keyboard's row and changes the selection in one step. Select
    // leaves the other selected rows alone; ClearAndSelect drops them.
    view->selectionModel()->setCurrentIndex(view->model()->index(row, 0),
            extended(view) ? QItemSelectionModel::Select : QItemSelectionModel::ClearAndSelect);
}

bool AccessibleBrowser::select(QAccessibleInterface* child)
{
    const int row = indexOfChild(child);
    // A disabled list refuses, as it would refuse the mouse; the row is resolved first, so a stale
    // or foreign child is refused too.
    if (row < 0 || !list()->isEnabled()) {
        return false;
    }
    selectRow(row);
    return true;
}

bool AccessibleBrowser::unselect(QAccessibleInterface* child)
{
    const int row = indexOfChild(child);
    if (row < 0 || !list()->isEnabled()) {
        return false;
    }
    list()->item(row)->setSelected(false);
    return true;
}

bool AccessibleBrowser::selectAll()
{
    RecordBrowser* view = list();
    if (!view->isEnabled()) {
        return false;
    }
    if (extended(view)) {
        // True means the request was passed on; the selection itself is up to whoever handles the
        // signal.
        emit view->selectAllRequested();
        return true;
    }
    // Outside extended mode one row at most gets selected here, so "all" can be met only by a list
    // of exactly one row.
    if (view->count() != 1) {
        return false;
    }
    selectRow(0);
    return true;
}

bool AccessibleBrowser::clear()
{
    RecordBrowser* view = list();
    if (extended(view)) {
        emit view->clearSelectionRequested();
    }
    view->clearSelection();
    return true;
}

BrowserItem::BrowserItem(RecordBrowser* list, const QModelIndex& index)
    : AccessibleViewRow(list, index)
{
}

RecordBrowser* BrowserItem::list() const
{
    return static_cast<RecordBrowser*>(rowView());
}

QString BrowserItem::text(QAccessible::Text kind) const
{
    if (!isValid()) {
        return {};
    }
    switch (kind) {
    case QAccessible::Name: {
        // The spoken text comes first; the displayed text stands in when the model has none.
        QString name = index().data(Qt::AccessibleTextRole).toString();
        if (name.isEmpty()) {
            name = index().data(Qt::DisplayRole).toString();
        }
        if (index().data(BrowserRole::PartlySelectedRole).toBool()) {
            name += QStringLiteral(" 部分选中");
        }
        return name;
    }
    case QAccessible::Description:
        // The position once more, where this platform's bridge carries it.
        return platform::descriptionWithValue(index().data(Qt::AccessibleDescriptionRole).toString(),
                rowPositionText(list(), index().row()));
    case QAccessible::Value:
        return rowPositionText(list(), index().row());
    default:
        return {};
    }
}

QAccessible::Role BrowserItem::role() const
{
    return QAccessible::ListItem;
}

QAccessible::State BrowserItem::state() const
{
    QAccessible::State state = viewState();
    // viewState() has already marked a dead row invalid; the lines below would read an index that
    // no longer points anywhere.
    if (!isValid()) {
        return state;
    }
    state.selectable = true;
    state.selected = list()->selectionModel()->isSelected(index());
    // Both conditions are needed: the focus row persists while the keyboard is elsewhere, and the
    // row must not claim the focus then.
    state.focused = list()->hasFocus() && row() == focusRow(list());
    return state;
}

QStringList BrowserItem::actionNames() const
{
    return {setFocusAction(), pressAction(), toggleAction()};
}

void BrowserItem::doAction(const QString& actionName)
{
    // No action starts while a read or an import holds the program (the rows may go meanwhile).
    if (!isValid() || !list()->isEnabled() || WindowHold::held()) {
        return;
    }
    // Locals only from here: the owner may refill the list while it answers,
    // and a refill may drop this interface.
    const QPointer<RecordBrowser> view = list();
    QItemSelectionModel* selection = view->selectionModel();
    const QPersistentModelIndex target = index();
    if (actionName == setFocusAction()) {
        // NoUpdate moves the current row without touching the selection, so focusing a row never
        // selects it.
        selection->setCurrentIndex(target, QItemSelectionModel::NoUpdate);
        view->setFocus(Qt::OtherFocusReason);
        view->scrollTo(target, QAbstractItemView::EnsureVisible);
    } else if (actionName == toggleAction()) {
        if (selection->isSelected(target)) {
            selection->select(target, QItemSelectionModel::Deselect);
        } else {
            // Outside extended mode, toggling a row on must first drop the row selected before it.
            selection->select(target, extended(view) ? QItemSelectionModel::Select : QItemSelectionModel::ClearAndSelect);
        }
    } else if (actionName == pressAction()) {
        // Opening one of several selected cases keeps them all selected.
        const bool keep = extended(view) && view->property("selectedRecordCount").toInt() >= 2;
        // With a selectedRecordCount of 3 in extended mode the selection stays as it is; with 1,
        // or with the property unset (read as 0), the pressed row becomes the only selected one.
        selection->setCurrentIndex(target, keep ? QItemSelectionModel::NoUpdate : QItemSelectionModel::ClearAndSelect);
        // The change of the current row may have led the owner to refill the list; view turns null
        // and target invalid in that case, and there is nothing left to open.
        if (view != nullptr && target.isValid()) {
            emit view->itemActivated(view->item(target.row()));
        }
    }
}

QStringList BrowserItem::keyBindingsForAction(const QString&) const
{
    return {};
}
