#pragma once

#include "chartview/AccessibleMenuEntries.h"

// A window's menu bar as a screen reader sees it: the bar "菜单栏" and one
// menu title per entry, named by its text without the mnemonic marker. Only
// the object with the keyboard reports the focused state: the title the
// keyboard is on while its menu is closed, the bar only while no title is
// active, and neither while a menu of the bar is open (its entry has the
// keyboard then). Qt's own view told the bar, the title and the open menu's
// entry focused at once.
class AccessibleMenuBar : public AccessibleMenuEntries<QMenuBar> {
public:
    explicit AccessibleMenuBar(QMenuBar* bar);
    // Installed once per process, for every menu bar (its subclasses too).
    static void installFactory();

    QString text(QAccessible::Text kind) const override;
    QAccessibleInterface* focusChild() const override;

private:
    AccessibleMenuItem<QMenuBar>* newEntry(QAction* action) const override;
};

// One title of a menu bar; invalid once its entry left the bar. Its menu is
// its one child, as in Qt's own view of a title.
class AccessibleMenuTitle : public AccessibleMenuItem<QMenuBar> {
public:
    using AccessibleMenuItem::AccessibleMenuItem;

    QAccessible::State state() const override;

    QStringList actionNames() const override;
    QStringList keyBindingsForAction(const QString& actionName) const override;
};
