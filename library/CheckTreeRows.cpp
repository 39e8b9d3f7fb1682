/*
 * Holds what the check-box trees share: the wording and switching of a row's check state, and the
 * announcements and accessibility events about it. useCheckTreeAccessible() comes first, because
 * postCheckRowEvent() and postCheckRowStateChange() look for a CheckTree and do nothing when the
 * tree has a different interface.
 */
#include "library/CheckTreeRows.h"

#include "library/CheckTreeAccessible.h"
#include "platform/Announcement.h"

#include <QAbstractItemView>
#include <QTreeView>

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

void toggleCheckRow(QAbstractItemView* tree, const QModelIndex& index)
{
    if (!index.isValid()) {
        return;
    }
    const auto state = static_cast<Qt::CheckState>(index.data(Qt::CheckStateRole).toInt());
    // A partly ticked row becomes fully ticked; only a fully ticked one is cleared.
    tree->model()->setData(index, state == Qt::Checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
}

void useCheckTreeAccessible(QTreeView* tree)
{
    // The factory serves the whole program, so it is installed once however many trees call this.
    static std::once_flag factoryInstalled;
    std::call_once(factoryInstalled, [] { QAccessible::installFactory(createCheckTreeAccessible); });
    // An interface made before the factory existed would be a plain tree's.
    if (QAccessibleInterface* existing = QAccessible::queryAccessibleInterface(tree);
            existing != nullptr && dynamic_cast<CheckTree*>(existing) == nullptr) {
        // With the old interface dropped, the next query goes through the factory and gets a
        // CheckTree.
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(existing));
    }
}

void announceCurrentCheckState(QTreeView* tree)
{
    const QModelIndex current = tree->currentIndex();
    // Speaks only while the user is on the tree, so changes made elsewhere stay silent.
    if (!tree->isVisible() || !tree->hasFocus() || !current.isValid()) {
        return;
    }
    const auto state = static_cast<Qt::CheckState>(current.data(Qt::CheckStateRole).toInt());
    // The property is true just while announce() runs and has to be reset right after it.
    tree->setProperty("syqLatestSelectionAnnouncement", true);
    platform::announce(tree, checkStateText(state), true);
    tree->setProperty("syqLatestSelectionAnnouncement", false);
}

void postCheckRowEvent(QTreeView* tree, const QModelIndex& index, QAccessible::Event type)
{
    auto* checkTree = dynamic_cast<CheckTree*>(QAccessible::queryAccessibleInterface(tree));
    QAccessibleInterface* row = checkTree != nullptr ? checkTree->rowInterface(index) : nullptr;
    if (row != nullptr) {
        QAccessibleEvent event(row, type);
        platform::postInterfaceEvent(tree, event);
    }
}

void postCheckRowStateChange(QTreeView* tree, const QModelIndex& index, bool expansion)
{
    auto* checkTree = dynamic_cast<CheckTree*>(QAccessible::queryAccessibleInterface(tree));
    QAccessibleInterface* row = checkTree != nullptr ? checkTree->rowInterface(index) : nullptr;
    if (row == nullptr) {
        return;
    }
    // The event names the states that changed, not their new values, so both flags of a pair are
    // set; a listener reads the values from CheckItem::state().
    QAccessible::State changed;
    if (expansion) {
        changed.expanded = true;
        changed.collapsed = true;
    } else {
        changed.checked = true;
        changed.checkStateMixed = true;
    }
    QAccessibleStateChangeEvent event(row, changed);
    platform::postInterfaceEvent(tree, event);
}

void postFocusedCheckRow(QTreeView* tree)
{
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(tree);
    // A CheckTree gives no focus child without the keyboard focus or a current row, and then
    // nothing is posted.
    if (QAccessibleInterface* row = accessible != nullptr ? accessible->focusChild() : nullptr) {
        QAccessibleEvent focus(row, QAccessible::Focus);
        platform::postInterfaceEvent(tree, focus);
    }
}

} // namespace library
