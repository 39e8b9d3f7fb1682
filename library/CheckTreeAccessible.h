#pragma once

#include "chartview/AccessibleRowCache.h"
#include "chartview/AccessibleViewRow.h"

#include <QAccessibleWidget>
#include <QList>
#include <QPersistentModelIndex>
#include <QPointer>

class QTreeView;

namespace library {

// The accessibility factory of check-box trees: a CheckTree for a BackupTree or a CheckTreeView,
// none otherwise.
QAccessibleInterface* createCheckTreeAccessible(const QString& className, QObject* object);

// A check-box tree to screen readers: child 0 is the header, child i the i-th visible row.
class CheckTree : public QAccessibleWidget {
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

    mutable AccessibleRowCache rows_;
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
