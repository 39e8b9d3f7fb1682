#pragma once

#include "chartview/AccessibleMenuEntries.h"

// An open menu as a screen reader sees it: a popup menu named by its title,
// with one entry per action. While an entry is active the entry alone says it
// is focused; the menu says so only while none is (Qt's own view told the
// menu focused beside its entry).
class AccessibleMenu : public AccessibleMenuEntries<QMenu> {
public:
    explicit AccessibleMenu(QMenu* menu);
    // Installed once per process, for every menu (its subclasses too).
    static void installFactory();
    // Tells the entry a closed submenu opened from, where its menu stays open.
    static void reportOpenerAfterClose(QMenu* submenu);

    QString text(QAccessible::Text kind) const override;
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* focusChild() const override;

private:
    AccessibleMenuItem<QMenu>* newEntry(QAction* action) const override;
};

// One entry of a menu (a separator too, as Qt indexes them); invalid once its
// action left the menu. A submenu is its one child.
class AccessibleMenuEntry : public AccessibleMenuItem<QMenu> {
public:
    using AccessibleMenuItem::AccessibleMenuItem;

    QString text(QAccessible::Text kind) const override;
    QAccessible::Role role() const override;
    QAccessible::State state() const override;

    QStringList actionNames() const override;
    QStringList keyBindingsForAction(const QString& actionName) const override;
};
