#pragma once

#include "chartview/AccessibleRowsWidget.h"
#include "chartview/AccessibleViewRow.h"

#include <QList>
#include <QPersistentModelIndex>
#include <QPointer>

class QTreeView;

namespace library {

// The accessibility factory of check-box trees: a CheckTree for a BackupTree or a CheckTreeView,
// none otherwise.
QAccessibleInterface* createCheckTreeAccessible(const QString& className, QObject* object);

// A check-box tree to screen readers: child 0 is the header, child i the i-th visible row. The
// current row says it is focused while the tree has the keyboard; the tree itself only while it
// has no current row.
class CheckTree : public AccessibleRowsWidget {
public:
    explicit CheckTree(QTreeView* tree);
    ~CheckTree() override;

    QAccessibleInterface* focusChild() const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* child(int index) const override;
    int childCount() const override;
    int indexOfChild(const QAccessibleInterface* child) const override;

    // The one interface of a row, created and registered on first use; none for an invalid index.
    QAccessibleInterface* rowInterface(const QModelIndex& index) const;

private:
    QTreeView* tree() const;
    QList<QModelIndex> visibleRows() const;
};

// One row of a check-box tree: a checkable tree item with Toggle, SetFocus and ShowMenu.
class CheckItem : public AccessibleViewRow {
public:
    CheckItem(QTreeView* tree, const QModelIndex& index);

    QString text(QAccessible::Text kind) const override;
    QAccessible::Role role() const override;
    QAccessible::State state() const override;

    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;
    QStringList keyBindingsForAction(const QString& actionName) const override;

    QTreeView* tree() const;
};

} // namespace library
