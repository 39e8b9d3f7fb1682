#pragma once

#include "chartview/AccessiblePart.h"
#include "chartview/AccessibleRowsWidget.h"

#include <QPointer>

class QAction;
class QMenu;

// An open menu as a screen reader sees it: a popup menu named by its title,
// with one entry per action. While an entry is active the entry alone says it
// is focused; the menu says so only while none is (Qt's own view told the
// menu focused beside its entry).
class AccessibleMenu : public AccessibleRowsWidget {
public:
    explicit AccessibleMenu(QMenu* menu);
    ~AccessibleMenu() override;

    QString text(QAccessible::Text kind) const override;
    QAccessible::State state() const override;
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* focusChild() const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* child(int index) const override;
    int childCount() const override;
    int indexOfChild(const QAccessibleInterface* child) const override;

    // Installed once per process, for every menu (its subclasses too).
    static void installFactory();
    // Tells the entry a closed submenu opened from, where its menu stays open.
    static void reportOpenerAfterClose(QMenu* submenu);

private:
    QMenu* menu() const;
};

// One entry of a menu (a separator too, as Qt indexes them); invalid once its
// action left the menu. A submenu is its one child.
class AccessibleMenuEntry : public AccessiblePart {
public:
    AccessibleMenuEntry(QMenu* menu, QAction* action);

    bool isValid() const override;
    QString text(QAccessible::Text kind) const override;
    QRect rect() const override;
    QAccessible::Role role() const override;
    QAccessible::State state() const override;
    QAccessibleInterface* child(int index) const override;
    int childCount() const override;
    int indexOfChild(const QAccessibleInterface* child) const override;

    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;
    QStringList keyBindingsForAction(const QString& actionName) const override;

    QAction* action() const { return action_; }

private:
    QMenu* menu() const;

    QPointer<QAction> action_;
};
