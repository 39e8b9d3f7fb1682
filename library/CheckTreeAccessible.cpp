#include "library/CheckTreeAccessible.h"

#include "library/BackupTree.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QWidget>
#include <QWindow>

namespace library {

QAccessibleInterface* createCheckTreeAccessible(const QString& className, QObject* object)
{
    Q_UNUSED(className);
    if (auto* tree = qobject_cast<BackupTree*>(object)) {
        return new CheckTree(tree);
    }
    return nullptr;
}

CheckTree::CheckTree(BackupTree* tree) : QAccessibleWidget(tree, QAccessible::Tree) {}

CheckTree::~CheckTree() = default;

BackupTree* CheckTree::tree() const
{
    return static_cast<BackupTree*>(widget());
}

QList<QModelIndex> CheckTree::visibleRows() const
{
    QList<QModelIndex> rows;
    const BackupTree* view = tree();
    for (QModelIndex index = view->model()->index(0, 0); index.isValid(); index = view->indexBelow(index)) {
        rows.append(index);
    }
    return rows;
}

QAccessibleInterface* CheckTree::rowInterface(const QModelIndex& index) const
{
    if (!index.isValid()) {
        return nullptr;
    }
    return rows_.find([&index](QAccessibleInterface* row) { return static_cast<CheckItem*>(row)->index() == index; },
            [this, &index] { return new CheckItem(tree(), index); });
}

QAccessibleInterface* CheckTree::focusChild() const
{
    const BackupTree* view = tree();
    return view->hasFocus() ? rowInterface(view->currentIndex()) : nullptr;
}

QAccessibleInterface* CheckTree::childAt(int x, int y) const
{
    const BackupTree* view = tree();
    const QPoint point = view->viewport()->mapFromGlobal(QPoint(x, y));
    if (!view->viewport()->rect().contains(point)) {
        return nullptr;
    }
    return rowInterface(view->indexAt(point));
}

QAccessibleInterface* CheckTree::child(int index) const
{
    if (index == 0) {
        return QAccessible::queryAccessibleInterface(tree()->header());
    }
    const QList<QModelIndex> rows = visibleRows();
    if (index < 1 || index > rows.size()) {
        return nullptr;
    }
    return rowInterface(rows.at(index - 1));
}

int CheckTree::childCount() const
{
    return static_cast<int>(visibleRows().size()) + 1;
}

int CheckTree::indexOfChild(const QAccessibleInterface* child) const
{
    if (child == nullptr) {
        return -1;
    }
    if (child->object() != nullptr && child->object() == tree()->header()) {
        return 0;
    }
    const auto* row = dynamic_cast<const CheckItem*>(child);
    if (row == nullptr || row->tree() != tree() || !row->isValid()) {
        return -1;
    }
    const qsizetype position = visibleRows().indexOf(QModelIndex(row->index()));
    return position < 0 ? -1 : static_cast<int>(position) + 1;
}

CheckItem::CheckItem(BackupTree* tree, const QModelIndex& index) : tree_(tree), index_(index) {}

CheckItem::~CheckItem() = default;

bool CheckItem::isValid() const
{
    return tree_ != nullptr && index_.isValid();
}

QObject* CheckItem::object() const
{
    return nullptr;
}

QWindow* CheckItem::window() const
{
    return tree_ != nullptr ? tree_->window()->windowHandle() : nullptr;
}

QAccessibleInterface* CheckItem::childAt(int, int) const
{
    return nullptr;
}

QAccessibleInterface* CheckItem::parent() const
{
    return tree_ != nullptr ? QAccessible::queryAccessibleInterface(tree_.data()) : nullptr;
}

QAccessibleInterface* CheckItem::child(int) const
{
    return nullptr;
}

int CheckItem::childCount() const
{
    return 0;
}

int CheckItem::indexOfChild(const QAccessibleInterface*) const
{
    return -1;
}

QString CheckItem::text(QAccessible::Text kind) const
{
    if (kind != QAccessible::Name || !isValid()) {
        return {};
    }
    const QString text = index_.data(Qt::DisplayRole).toString();
    const auto state = static_cast<Qt::CheckState>(index_.data(Qt::CheckStateRole).toInt());
    if (!index_.parent().isValid() && state == Qt::Unchecked) {
        return text + QLatin1Char(' ') + checkStateText(Qt::Unchecked);
    }
    return text;
}

void CheckItem::setText(QAccessible::Text, const QString&) {}

QRect CheckItem::rect() const
{
    if (!isValid()) {
        return {};
    }
    const QRect visual = tree_->visualRect(index_);
    return visual.translated(tree_->viewport()->mapToGlobal(QPoint(0, 0)));
}

QAccessible::Role CheckItem::role() const
{
    return QAccessible::TreeItem;
}

QAccessible::State CheckItem::state() const
{
    QAccessible::State state;
    if (!isValid()) {
        state.invalid = true;
        return state;
    }
    const auto check = static_cast<Qt::CheckState>(index_.data(Qt::CheckStateRole).toInt());
    const bool hasChildren = tree_->model()->hasChildren(index_);
    state.focusable = true;
    state.checkable = true;
    state.selectable = true;
    state.checked = check != Qt::Unchecked;
    state.checkStateMixed = check == Qt::PartiallyChecked;
    state.selected = tree_->selectionModel() != nullptr && tree_->selectionModel()->isSelected(index_);
    state.focused = tree_->hasFocus() && tree_->currentIndex() == index_;
    state.expandable = hasChildren;
    state.expanded = hasChildren && tree_->isExpanded(index_);
    state.collapsed = hasChildren && !tree_->isExpanded(index_);
    state.disabled = !tree_->isEnabled();
    state.invisible = !tree_->isVisible();
    state.offscreen = !tree_->visualRect(index_).intersects(tree_->viewport()->rect());
    return state;
}

void* CheckItem::interface_cast(QAccessible::InterfaceType type)
{
    return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
}

QStringList CheckItem::actionNames() const
{
    QStringList names{setFocusAction(), toggleAction()};
    if (isValid() && tree_->model()->hasChildren(index_)) {
        names.append(showMenuAction());
    }
    return names;
}

void CheckItem::doAction(const QString& actionName)
{
    if (!isValid() || !tree_->isEnabled()) {
        return;
    }
    const QModelIndex index = index_;
    if (actionName == setFocusAction()) {
        tree_->setCurrentIndex(index);
        tree_->setFocus(Qt::OtherFocusReason);
        tree_->scrollTo(index, QAbstractItemView::EnsureVisible);
    } else if (actionName == toggleAction()) {
        tree_->toggleRow(index);
    } else if (actionName == showMenuAction() && tree_->model()->hasChildren(index)) {
        tree_->setExpanded(index, !tree_->isExpanded(index));
    }
}

QStringList CheckItem::keyBindingsForAction(const QString& actionName) const
{
    if (actionName == toggleAction()) {
        return {QStringLiteral("Space")};
    }
    return {};
}

} // namespace library
