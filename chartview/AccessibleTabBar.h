#pragma once

#include "chartview/AccessiblePart.h"
#include "chartview/AccessibleRowsWidget.h"

class QTabBar;

// A tab bar as a screen reader sees it: one page tab per tab, named by its
// text and selected while current. Only the object with the keyboard reports
// the focused state: the current tab while the bar has the keyboard, the bar
// itself only while it has no tab. (Qt's own tabs report the current one
// focused wherever the keyboard is, and a reader that takes the deepest
// focused object spoke a tab beside the list the user walked.)
class AccessibleTabBar : public AccessibleRowsWidget {
public:
    explicit AccessibleTabBar(QTabBar* bar);
    ~AccessibleTabBar() override;

    QString text(QAccessible::Text kind) const override;
    QAccessibleInterface* focusChild() const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* child(int index) const override;
    int childCount() const override;
    int indexOfChild(const QAccessibleInterface* child) const override;

    // Installed once per process, for every QTabBar.
    static void installFactory();
    // The factory, and the keyboard entering the bar is heard as its current
    // tab, not as the bar.
    static void follow(QTabBar* bar);

private:
    QTabBar* bar() const;
};

// One tab of a tab bar; invalid once the bar has no tab at its index.
class AccessibleTab : public AccessiblePart {
public:
    AccessibleTab(QTabBar* bar, int index);

    bool isValid() const override;
    QString text(QAccessible::Text kind) const override;
    QRect rect() const override;
    QAccessible::Role role() const override;
    QAccessible::State state() const override;

    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;
    QStringList keyBindingsForAction(const QString& actionName) const override;

    int index() const { return index_; }

private:
    QTabBar* bar() const;

    int index_;
};
