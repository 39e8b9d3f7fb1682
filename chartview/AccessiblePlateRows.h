#pragma once

#include "chartview/AccessibleRowCache.h"

#include <QAccessibleWidget>
#include <QPersistentModelIndex>
#include <QPointer>

class PlateRows;

// The line rows as a screen reader sees them: no role of their own, one
// child per row whose name is the row's narration.
class AccessiblePlateRows : public QAccessibleWidget {
public:
    explicit AccessiblePlateRows(PlateRows* list);
    ~AccessiblePlateRows() override;

    QAccessibleInterface* focusChild() const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* child(int index) const override;
    int childCount() const override;
    int indexOfChild(const QAccessibleInterface* child) const override;

    // Installed once per process, on the first PlateRows.
    static void installFactory();

private:
    PlateRows* list() const;

    mutable AccessibleRowCache rows;
};

// One line row for a screen reader. It has no object of its own; it is valid
// while its list lives and its row exists.
class PlateReadingRow : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    PlateReadingRow(PlateRows* list, const QModelIndex& index);

    bool isValid() const override;
    QObject* object() const override;
    QWindow* window() const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int index) const override;
    int childCount() const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QString text(QAccessible::Text type) const override;
    void setText(QAccessible::Text type, const QString& text) override;
    QRect rect() const override;
    QAccessible::Role role() const override;
    QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;
    QStringList keyBindingsForAction(const QString& actionName) const override;

    int row() const { return index.row(); }

private:
    QPointer<PlateRows> list;
    QPersistentModelIndex index;
};
