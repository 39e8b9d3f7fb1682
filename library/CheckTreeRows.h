#pragma once

#include <QAccessible>
#include <QModelIndex>

class QAbstractItemView;
class QTreeView;

namespace library {

// What the check-box trees (the tree of items, BackupTree, and the tree over a model of its own,
// CheckTreeView) do alike with their rows.

// Check-state texts of rows, spoken and used in row names.
QString checkStateText(Qt::CheckState state);

// Toggles a row as Space does: checked when unchecked or partly checked, else unchecked.
void toggleCheckRow(QAbstractItemView* tree, const QModelIndex& index);

// Makes the tree's accessibility interface a CheckTree (the factory is installed once).
void useCheckTreeAccessible(QTreeView* tree);

// Speaks the current row's check state, when the tree is visible, has focus and a current row.
void announceCurrentCheckState(QTreeView* tree);

// Posts an event (Focus, say) of a row's interface.
void postCheckRowEvent(QTreeView* tree, const QModelIndex& index, QAccessible::Event type);

// Posts a state change of a row: of its expansion, or else of its check state.
void postCheckRowStateChange(QTreeView* tree, const QModelIndex& index, bool expansion);

// Posts the focus event of the tree's focus row, when it has one (after the tree took focus).
void postFocusedCheckRow(QTreeView* tree);

} // namespace library
