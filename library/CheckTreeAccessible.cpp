/*
 * Presents a check-box tree to assistive technology as one flat list of children: the header, then
 * the rows currently shown, whatever their depth. CheckTree turns positions, screen points and the
 * current index into rows and hands them out through rowInterface(), which keeps one CheckItem for
 * a row. CheckItem reads its name and state from the model and the view when asked, and carries
 * out its actions on them. Child numbers shift when rows are opened, closed, added or removed, so
 * they should not be kept.
 */
#include "library/CheckTreeAccessible.h"

#include "library/BackupTree.h"
#include "library/CheckTreeRows.h"
#include "library/CheckTreeView.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QWidget>
#include <QWindow>

namespace library {

// The object's type decides, not the class name. Null tells Qt that this factory does not serve
// the object, which leaves other widgets as they were.
QAccessibleInterface* createCheckTreeAccessible(const QString& className, QObject* object)
{
    Q_UNUSED(className);
    if (auto* tree = qobject_cast<BackupTree*>(object)) {
        return new CheckTree(tree);
    }
    if (auto* tree = qobject_cast<CheckTreeView*>(object)) {
        return new CheckTree(tree);
    }
    return nullptr;
}

CheckTree::CheckTree(QTreeView* tree) : AccessibleRowsWidget(tree, QAccessible::Tree) {}

CheckTree::~CheckTree() = default;

QTreeView* CheckTree::tree() const
{
    return static_cast<QTreeView*>(widget());
}

// indexBelow() steps into open rows and passes over closed ones. An empty model gives an invalid
// first index and so an empty list. The walk covers all the shown rows and is repeated by each
// childCount(), indexOfChild() and row lookup in child().
QList<QModelIndex> CheckTree::visibleRows() const
{
    QList<QModelIndex> rows;
    const QTreeView* view = tree();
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
    return rows.find([&index](QAccessibleInterface* row) { return static_cast<CheckItem*>(row)->index() == index; },
            [this, &index] { return new CheckItem(tree(), index); });
}

QAccessibleInterface* CheckTree::focusChild() const
{
    const QTreeView* view = tree();
    return view->hasFocus() ? rowInterface(view->currentIndex()) : nullptr;
}

// The point is in screen coordinates. The header and scroll bars lie outside the viewport and give
// null, and so does the blank space below the last row, where indexAt() is invalid.
QAccessibleInterface* CheckTree::childAt(int x, int y) const
{
    const QTreeView* view = tree();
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
    // The header holds 0, so rows count from 1: with three rows shown, child(3) is rows.at(2) and
    // child(4) is null.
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
    // A row of another tree, or one whose index has gone, has no place here. A valid row under a
    // closed parent passes this test but is not found among the visible rows below, and also gives
    // -1.
    if (row == nullptr || row->tree() != tree() || !row->isValid()) {
        return -1;
    }
    const qsizetype position = visibleRows().indexOf(QModelIndex(row->index()));
    return position < 0 ? -1 : static_cast<int>(position) + 1;
}

CheckItem::CheckItem(QTreeView* tree, const QModelIndex& index) : AccessibleViewRow(tree, index) {}

QTreeView* CheckItem::tree() const
{
    return static_cast<QTreeView*>(rowView());
}

QString CheckItem::text(QAccessible::Text kind) const
{
    if (kind != QAccessible::Name || !isValid()) {
        return {};
    }
    const QString text = index().data(Qt::DisplayRole).toString();
    const auto state = static_cast<Qt::CheckState>(index().data(Qt::CheckStateRole).toInt());
    // Only an unticked top-level row carries its state in its name; other rows leave it to
    // state().
    if (!index().parent().isValid() && state == Qt::Unchecked) {
        return text + QLatin1Char(' ') + checkStateText(Qt::Unchecked);
    }
    return text;
}

QAccessible::Role CheckItem::role() const
{
    return QAccessible::TreeItem;
}

QAccessible::State CheckItem::state() const
{
    QAccessible::State state = viewState();
    if (!isValid()) {
        return state;
    }
    const auto check = static_cast<Qt::CheckState>(index().data(Qt::CheckStateRole).toInt());
    const bool hasChildren = tree()->model()->hasChildren(index());
    state.checkable = true;
    state.selectable = true;
    // A partly ticked row reports checked and mixed together; an unticked one reports neither.
    state.checked = check != Qt::Unchecked;
    state.checkStateMixed = check == Qt::PartiallyChecked;
    state.selected = tree()->selectionModel() != nullptr && tree()->selectionModel()->isSelected(index());
    state.focused = tree()->hasFocus() && tree()->currentIndex() == index();
    state.expandable = hasChildren;
    state.expanded = hasChildren && tree()->isExpanded(index());
    state.collapsed = hasChildren && !tree()->isExpanded(index());
    return state;
}

QStringList CheckItem::actionNames() const
{
    // The menu action stands for opening and closing the row, as doAction() shows, so it is
    // offered only for rows with children.
    QStringList names{setFocusAction(), toggleAction()};
    if (isValid() && tree()->model()->hasChildren(index())) {
        names.append(showMenuAction());
    }
    return names;
}

void CheckItem::doAction(const QString& actionName)
{
    if (!isValid() || !tree()->isEnabled()) {
        return;
    }
    const QModelIndex target = index();
    if (actionName == setFocusAction()) {
        // The row is made current before the tree takes the focus, so the focus arrives on this
        // row and not on the one that was current before.
        tree()->setCurrentIndex(target);
        tree()->setFocus(Qt::OtherFocusReason);
        tree()->scrollTo(target, QAbstractItemView::EnsureVisible);
    } else if (actionName == toggleAction()) {
        toggleCheckRow(tree(), target);
    } else if (actionName == showMenuAction() && tree()->model()->hasChildren(target)) {
        tree()->setExpanded(target, !tree()->isExpanded(target));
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
