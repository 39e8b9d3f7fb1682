#pragma once

#include <QAccessibleWidget>

class QObject;
class QString;

// Screen readers see the rail's categories as a list of selectable items
// (the current one selected) and the account button as a push button that
// reports pressed while held. Installed once per process.
void installNavigationAccessibility();
QAccessibleInterface* navigationAccessibleFactory(const QString& className, QObject* object);

// The list of categories ("navigationCategories").
class AccessibleCategories : public QAccessibleWidget {
public:
    explicit AccessibleCategories(QWidget* widget);
};

// The press and set-focus actions shared by a category and the account
// button: press clicks, bound to "Enter" and "Space".
class AccessibleNavigationAction : public QAccessibleWidget {
public:
    AccessibleNavigationAction(QWidget* widget, QAccessible::Role role);

    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;
    QStringList keyBindingsForAction(const QString& actionName) const override;
};

// A category button: a list item, selectable, selected while current.
class AccessibleCategory : public AccessibleNavigationAction {
public:
    explicit AccessibleCategory(QWidget* widget);

    QAccessible::State state() const override;
    QString text(QAccessible::Text type) const override;
};

// The account button: pressed while held, no description or help.
class AccessibleAccount : public AccessibleNavigationAction {
public:
    explicit AccessibleAccount(QWidget* widget);

    QAccessible::State state() const override;
    QString text(QAccessible::Text type) const override;
};
