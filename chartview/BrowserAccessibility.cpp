#include "chartview/BrowserAccessibility.h"

#include "chartview/BrowserRole.h"
#include "chartview/RecordBrowser.h"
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
    if (object != nullptr && object->isWidgetType() && object->metaObject() == &RecordBrowser::staticMetaObject) {
        return new AccessibleBrowser(static_cast<RecordBrowser*>(object));
    }
    return nullptr;
}

void notifyBrowserSelection(QListWidget* list, const QItemSelection& selected, const QItemSelection& deselected)
{
    if (!QAccessible::isActive()) {
        return;
    }
    for (const QModelIndex& index : selected.indexes()) {
        QAccessibleEvent event(list, QAccessible::SelectionAdd);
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
    : QAccessibleWidget(list, QAccessible::List)
{
}

AccessibleBrowser::~AccessibleBrowser() = default;

RecordBrowser* AccessibleBrowser::list() const
{
    return static_cast<RecordBrowser*>(widget());
}

QAccessibleInterface* AccessibleBrowser::focusChild() const
{
    return list()->hasFocus() ? child(focusRow(list())) : nullptr;
}

QAccessibleInterface* AccessibleBrowser::childAt(int x, int y) const
{
    const QWidget* viewport = list()->viewport();
    const QPoint point = viewport->mapFromGlobal(QPoint(x, y));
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
    if (item == nullptr || !item->isValid() || item->parent() != this) {
        return -1;
    }
    return item->row();
}

QAccessible::State AccessibleBrowser::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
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
        if (QAccessibleInterface* item = child(view->row(row))) {
            items.append(item);
        }
    }
    return items;
}

void AccessibleBrowser::selectRow(int row)
{
    RecordBrowser* view = list();
    view->selectionModel()->setCurrentIndex(view->model()->index(row, 0),
            extended(view) ? QItemSelectionModel::Select : QItemSelectionModel::ClearAndSelect);
}

bool AccessibleBrowser::select(QAccessibleInterface* child)
{
    const int row = indexOfChild(child);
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
        emit view->selectAllRequested();
        return true;
    }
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
    : list_(list)
    , index_(index)
{
}

BrowserItem::~BrowserItem() = default;

bool BrowserItem::isValid() const
{
    return list_ != nullptr && index_.isValid();
}

QObject* BrowserItem::object() const
{
    return nullptr;
}

QWindow* BrowserItem::window() const
{
    return list_ != nullptr ? list_->window()->windowHandle() : nullptr;
}

QAccessibleInterface* BrowserItem::childAt(int, int) const
{
    return nullptr;
}

QAccessibleInterface* BrowserItem::parent() const
{
    return list_ != nullptr ? QAccessible::queryAccessibleInterface(list_.data()) : nullptr;
}

QAccessibleInterface* BrowserItem::child(int) const
{
    return nullptr;
}

int BrowserItem::childCount() const
{
    return 0;
}

int BrowserItem::indexOfChild(const QAccessibleInterface*) const
{
    return -1;
}

QString BrowserItem::text(QAccessible::Text kind) const
{
    if (!isValid()) {
        return {};
    }
    switch (kind) {
    case QAccessible::Name: {
        QString name = index_.data(Qt::AccessibleTextRole).toString();
        if (name.isEmpty()) {
            name = index_.data(Qt::DisplayRole).toString();
        }
        if (index_.data(BrowserRole::PartlySelectedRole).toBool()) {
            name += QStringLiteral(" 部分选中");
        }
        return name;
    }
    case QAccessible::Description:
        // The position once more, where this platform's bridge carries it.
        return platform::descriptionWithValue(index_.data(Qt::AccessibleDescriptionRole).toString(),
                rowPositionText(list_, index_.row()));
    case QAccessible::Value:
        return rowPositionText(list_, index_.row());
    default:
        return {};
    }
}

void BrowserItem::setText(QAccessible::Text, const QString&) {}

QRect BrowserItem::rect() const
{
    if (!isValid()) {
        return {};
    }
    return list_->visualRect(index_).translated(list_->viewport()->mapToGlobal(QPoint(0, 0)));
}

QAccessible::Role BrowserItem::role() const
{
    return QAccessible::ListItem;
}

QAccessible::State BrowserItem::state() const
{
    QAccessible::State state;
    if (!isValid()) {
        state.invalid = true;
        return state;
    }
    state.focusable = true;
    state.selectable = true;
    state.selected = list_->selectionModel()->isSelected(index_);
    state.focused = list_->hasFocus() && index_.row() == focusRow(list_);
    state.disabled = !list_->isEnabled();
    state.invisible = !list_->isVisible();
    state.offscreen = !list_->visualRect(index_).intersects(list_->viewport()->rect());
    return state;
}

void* BrowserItem::interface_cast(QAccessible::InterfaceType type)
{
    return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
}

QStringList BrowserItem::actionNames() const
{
    return {setFocusAction(), pressAction(), toggleAction()};
}

void BrowserItem::doAction(const QString& actionName)
{
    if (!isValid() || !list_->isEnabled()) {
        return;
    }
    // Locals only from here: the owner may refill the list while it answers,
    // and a refill may drop this interface.
    const QPointer<RecordBrowser> view = list_;
    QItemSelectionModel* selection = view->selectionModel();
    const QPersistentModelIndex index = index_;
    if (actionName == setFocusAction()) {
        selection->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        view->setFocus(Qt::OtherFocusReason);
        view->scrollTo(index, QAbstractItemView::EnsureVisible);
    } else if (actionName == toggleAction()) {
        if (selection->isSelected(index)) {
            selection->select(index, QItemSelectionModel::Deselect);
        } else {
            selection->select(index, extended(view) ? QItemSelectionModel::Select : QItemSelectionModel::ClearAndSelect);
        }
    } else if (actionName == pressAction()) {
        // Opening one of several selected cases keeps them all selected.
        const bool keep = extended(view) && view->property("selectedRecordCount").toInt() >= 2;
        selection->setCurrentIndex(index, keep ? QItemSelectionModel::NoUpdate : QItemSelectionModel::ClearAndSelect);
        if (view != nullptr && index.isValid()) {
            emit view->itemActivated(view->item(index.row()));
        }
    }
}

QStringList BrowserItem::keyBindingsForAction(const QString&) const
{
    return {};
}
