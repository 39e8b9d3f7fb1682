#pragma once

#include "chartview/AccessibleRowCache.h"

#include <QAccessibleWidget>
#include <QPointer>

class QTabBar;

// A tab bar as a screen reader sees it: one page tab per tab, named by its
// text and selected while current. Only the object with the keyboard reports
// the focused state: the current tab while the bar has the keyboard, the bar
// itself only while it has no tab. (Qt's own tabs report the current one
// focused wherever the keyboard is, and a reader that takes the deepest
// focused object spoke a tab beside the list the user walked.)
class AccessibleTabBar : public QAccessibleWidget {
public:
    explicit AccessibleTabBar(QTabBar* bar);
    ~AccessibleTabBar() override;

    QString text(QAccessible::Text kind) const override;
    QAccessible::State state() const override;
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

    mutable AccessibleRowCache tabs;
};

// One tab of a tab bar; invalid once the bar has no tab at its index.
class AccessibleTab : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    AccessibleTab(QTabBar* bar, int index);

    bool isValid() const override;
    QObject* object() const override;
    QWindow* window() const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int index) const override;
    int childCount() const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QString text(QAccessible::Text kind) const override;
    void setText(QAccessible::Text kind, const QString& text) override;
    QRect rect() const override;
    QAccessible::Role role() const override;
    QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;
    QStringList keyBindingsForAction(const QString& actionName) const override;

    int index() const { return index_; }

private:
    QPointer<QTabBar> bar_;
    int index_;
};
