/*
 * Turns the tree widget's signals for check, current-row and expansion changes into notices for
 * screen readers. Each item remembers its last check state, which separates real toggles from
 * other edits. With focus, the changes of one toggle are gathered by a zero-delay timer into one
 * announcement; without focus, each changed row is reported by itself.
 */
#include "library/BackupTree.h"

#include "platform/Announcement.h"

#include <QAccessible>
#include <QSignalBlocker>

namespace library {

BackupTree::BackupTree(QWidget* parent) : QTreeWidget(parent)
{
    setItemDelegate(new CheckDelegate(this));
    useCheckTreeAccessible(this);
    announcement_.setSingleShot(true);
    connect(&announcement_, &QTimer::timeout, this, [this] { announceCurrentCheckState(this); });
    connect(this, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) { rowChanged(item); });
    connect(this, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current) { currentRowChanged(current); });
    connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { expansionChanged(item); });
    connect(this, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) { expansionChanged(item); });
}

void BackupTree::toggleRow(const QModelIndex& index)
{
    toggleCheckRow(this, index);
}

void BackupTree::rowChanged(QTreeWidgetItem* item)
{
    const QVariant checkState = item->data(0, Qt::CheckStateRole);
    // A row without a check state counts as 0, the same value as unchecked.
    const int current = checkState.isValid() ? checkState.toInt() : 0;
    const QVariant remembered = item->data(0, rememberedStateRole);
    // itemChanged also fires for edits of text or other roles, which end here.
    if (remembered.isValid() && remembered.toInt() == current) {
        return;
    }
    {
        // Storing the state would emit itemChanged again and re-enter this method. The inner scope
        // lifts the block before anything is reported.
        const QSignalBlocker blocker(this);
        item->setData(0, rememberedStateRole, current);
    }
    // The first change seen for a row only records its state, so filling the tree stays silent, as
    // do changes while it is hidden.
    if (!remembered.isValid() || !isVisible()) {
        return;
    }
    if (hasFocus()) {
        // One toggle changes the row, its children and its ancestors: one announcement for all.
        for (QTreeWidgetItem* row = item; row != nullptr; row = row->parent()) {
            // Only a change to the current row or something below it starts the timer. If the
            // current row is a child, its own change starts it, and the parent's change that
            // follows adds nothing; if it is a parent, each child's change restarts the same
            // timer.
            if (row == currentItem()) {
                announcement_.start(0);
                break;
            }
        }
        return;
    }
    postCheckRowStateChange(this, indexFromItem(item), false);
}

void BackupTree::currentRowChanged(QTreeWidgetItem* current)
{
    // A pending announcement was meant for the row just left and must not fire for the new one.
    announcement_.stop();
    if (current != nullptr && isVisible() && hasFocus()) {
        postCheckRowEvent(this, indexFromItem(current), QAccessible::Focus);
    }
}

void BackupTree::expansionChanged(QTreeWidgetItem* item)
{
    announcement_.stop();
    postCheckRowStateChange(this, indexFromItem(item), true);
    platform::postAccessibleEvent(this, QAccessible::ObjectReorder);
}

void BackupTree::focusInEvent(QFocusEvent* event)
{
    QTreeWidget::focusInEvent(event);
    postFocusedCheckRow(this);
}

void BackupTree::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles)
{
    // The change is spoken by the tree itself while it has focus; the view must not report it again.
    if (hasFocus()) {
        QList<int> others = roles;
        others.removeAll(Qt::CheckStateRole);
        QTreeWidget::dataChanged(topLeft, bottomRight, others);
        return;
    }
    QTreeWidget::dataChanged(topLeft, bottomRight, roles);
}

CheckDelegate::CheckDelegate(BackupTree* tree) : QStyledItemDelegate(tree), tree_(tree) {}

bool CheckDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
        const QModelIndex& index)
{
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

} // namespace library
