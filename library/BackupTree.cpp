#include "library/BackupTree.h"

#include "library/CheckTreeAccessible.h"
#include "platform/Announcement.h"

#include <QAccessible>
#include <QSignalBlocker>

#include <mutex>

namespace library {

QString checkStateText(Qt::CheckState state)
{
    switch (state) {
    case Qt::Checked: return QStringLiteral("已选中");
    case Qt::PartiallyChecked: return QStringLiteral("部分选中");
    case Qt::Unchecked: break;
    }
    return QStringLiteral("未选中");
}

BackupTree::BackupTree(QWidget* parent) : QTreeWidget(parent)
{
    setItemDelegate(new CheckDelegate(this));
    static std::once_flag factoryInstalled;
    std::call_once(factoryInstalled, [] { QAccessible::installFactory(createCheckTreeAccessible); });
    // An interface made before the factory existed would be a plain tree's.
    if (QAccessibleInterface* existing = QAccessible::queryAccessibleInterface(this);
            existing != nullptr && dynamic_cast<CheckTree*>(existing) == nullptr) {
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(existing));
    }
    announcement_.setSingleShot(true);
    connect(&announcement_, &QTimer::timeout, this, &BackupTree::announceCurrentRow);
    connect(this, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) { rowChanged(item); });
    connect(this, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current) { currentRowChanged(current); });
    connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { expansionChanged(item); });
    connect(this, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) { expansionChanged(item); });
}

void BackupTree::toggleRow(const QModelIndex& index)
{
    if (!index.isValid()) {
        return;
    }
    const auto state = static_cast<Qt::CheckState>(index.data(Qt::CheckStateRole).toInt());
    model()->setData(index, state == Qt::Checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
}

void BackupTree::appendRows(QTreeWidgetItem* parent, const QList<QTreeWidgetItem*>& rows)
{
    constexpr qsizetype batch = 512;
    for (qsizetype start = 0; start < rows.size(); start += batch) {
        const QList<QTreeWidgetItem*> part = rows.mid(start, batch);
        parent->addChildren(part);
        for (const QTreeWidgetItem* row : part)
            indexFromItem(row);
    }
}

void BackupTree::rowChanged(QTreeWidgetItem* item)
{
    const QVariant checkState = item->data(0, Qt::CheckStateRole);
    const int current = checkState.isValid() ? checkState.toInt() : 0;
    const QVariant remembered = item->data(0, rememberedStateRole);
    if (remembered.isValid() && remembered.toInt() == current) {
        return;
    }
    {
        const QSignalBlocker blocker(this);
        item->setData(0, rememberedStateRole, current);
    }
    if (!remembered.isValid() || !isVisible()) {
        return;
    }
    if (hasFocus()) {
        // One toggle changes the row, its children and its ancestors: one announcement for all.
        for (QTreeWidgetItem* row = item; row != nullptr; row = row->parent()) {
            if (row == currentItem()) {
                announcement_.start(0);
                break;
            }
        }
        return;
    }
    postRowStateChange(indexFromItem(item), false);
}

void BackupTree::announceCurrentRow()
{
    QTreeWidgetItem* current = currentItem();
    if (!isVisible() || !hasFocus() || current == nullptr) {
        return;
    }
    setProperty("syqLatestSelectionAnnouncement", true);
    platform::announce(this, checkStateText(current->checkState(0)), true);
    setProperty("syqLatestSelectionAnnouncement", false);
}

void BackupTree::currentRowChanged(QTreeWidgetItem* current)
{
    announcement_.stop();
    if (current != nullptr && isVisible() && hasFocus()) {
        postRowEvent(indexFromItem(current), QAccessible::Focus);
    }
}

void BackupTree::expansionChanged(QTreeWidgetItem* item)
{
    announcement_.stop();
    postRowStateChange(indexFromItem(item), true);
    platform::postAccessibleEvent(this, QAccessible::ObjectReorder);
}

void BackupTree::postRowEvent(const QModelIndex& index, QAccessible::Event type)
{
    auto* tree = dynamic_cast<CheckTree*>(QAccessible::queryAccessibleInterface(this));
    QAccessibleInterface* row = tree != nullptr ? tree->rowInterface(index) : nullptr;
    if (row != nullptr) {
        QAccessibleEvent event(row, type);
        platform::postInterfaceEvent(this, event);
    }
}

void BackupTree::postRowStateChange(const QModelIndex& index, bool expansion)
{
    auto* tree = dynamic_cast<CheckTree*>(QAccessible::queryAccessibleInterface(this));
    QAccessibleInterface* row = tree != nullptr ? tree->rowInterface(index) : nullptr;
    if (row == nullptr) {
        return;
    }
    QAccessible::State changed;
    if (expansion) {
        changed.expanded = true;
        changed.collapsed = true;
    } else {
        changed.checked = true;
        changed.checkStateMixed = true;
    }
    QAccessibleStateChangeEvent event(row, changed);
    platform::postInterfaceEvent(this, event);
}

void BackupTree::focusInEvent(QFocusEvent* event)
{
    QTreeWidget::focusInEvent(event);
    QAccessibleInterface* tree = QAccessible::queryAccessibleInterface(this);
    if (QAccessibleInterface* row = tree != nullptr ? tree->focusChild() : nullptr) {
        QAccessibleEvent focus(row, QAccessible::Focus);
        platform::postInterfaceEvent(this, focus);
    }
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
