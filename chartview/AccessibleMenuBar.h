#pragma once

#include "chartview/AccessiblePart.h"
#include "chartview/AccessibleRowsWidget.h"

#include <QPointer>

class QAction;
class QMenuBar;

// A window's menu bar as a screen reader sees it: the bar "菜单栏" and one
// menu title per entry, named by its text without the mnemonic marker. Only
// the object with the keyboard reports the focused state: the title the
// keyboard is on while its menu is closed, the bar only while no title is
// active, and neither while a menu of the bar is open (its entry has the
// keyboard then). Qt's own view told the bar, the title and the open menu's
// entry focused at once.
class AccessibleMenuBar : public AccessibleRowsWidget {
public:
    explicit AccessibleMenuBar(QMenuBar* bar);
    ~AccessibleMenuBar() override;

    QString text(QAccessible::Text kind) const override;
    QAccessible::State state() const override;
    QAccessibleInterface* focusChild() const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* child(int index) const override;
    int childCount() const override;
    int indexOfChild(const QAccessibleInterface* child) const override;

    // Installed once per process, for every menu bar (its subclasses too).
    static void installFactory();

private:
    QMenuBar* bar() const;
};

// One title of a menu bar; invalid once its entry left the bar.
class AccessibleMenuTitle : public AccessiblePart {
public:
    AccessibleMenuTitle(QMenuBar* bar, QAction* action);

    bool isValid() const override;
    QString text(QAccessible::Text kind) const override;
    QRect rect() const override;
    QAccessible::Role role() const override;
    QAccessible::State state() const override;
    // Its menu, the one child, as in Qt's own view of a title.
    QAccessibleInterface* child(int index) const override;
    int childCount() const override;
    int indexOfChild(const QAccessibleInterface* child) const override;

    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;
    QStringList keyBindingsForAction(const QString& actionName) const override;

    QAction* action() const { return action_; }

private:
    QMenuBar* bar() const;

    QPointer<QAction> action_;
};
