/*
 * Supplies the accessibility interfaces for the navigation rail through a factory that Qt asks for
 * each object. The factory sorts widgets by object name and by button kind, and returns null for
 * the rest so that Qt goes on looking elsewhere. The interfaces keep no state of their own: name,
 * selection and pressed state are read from the live button at each query, and a press ends in the
 * button's own click.
 */
#include "mainwindow/NavigationAccessibility.h"

#include "chartview/WindowHold.h"
#include "mainwindow/NavigationButton.h"

#include <QPointer>

#include <mutex>

void installNavigationAccessibility()
{
    static std::once_flag once;
    // The rail and each button call this from their constructors, so calls after the first do
    // nothing.
    std::call_once(once, [] { QAccessible::installFactory(navigationAccessibleFactory); });
}

QAccessibleInterface* navigationAccessibleFactory(const QString&, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget == nullptr) {
        return nullptr;
    }
    // The container is a plain QWidget, so its object name is the only mark; it must match the one
    // set in the NavigationRail constructor.
    if (widget->objectName() == QLatin1String("navigationCategories")) {
        return new AccessibleCategories(widget);
    }
    auto* button = qobject_cast<NavigationButton*>(widget);
    if (button == nullptr) {
        return nullptr;
    }
    if (button->kind() == NavigationButton::Category) {
        return new AccessibleCategory(button);
    }
    if (button->kind() == NavigationButton::Account) {
        return new AccessibleAccount(button);
    }
    // The settings button ends here and gets Qt's standard push button interface.
    return nullptr;
}

AccessibleCategories::AccessibleCategories(QWidget* widget)
    : QAccessibleWidget(widget, QAccessible::List)
{
}

AccessibleNavigationAction::AccessibleNavigationAction(QWidget* widget, QAccessible::Role role)
    : QAccessibleWidget(widget, role)
{
}

QStringList AccessibleNavigationAction::actionNames() const
{
    return {pressAction(), setFocusAction()};
}

void AccessibleNavigationAction::doAction(const QString& actionName)
{
    // The cast holds because the factory makes these interfaces for NavigationButton widgets only.
    if (actionName == pressAction()) {
        // Pressed while a read or an import holds the program, it is pressed once that is over.
        const QPointer<NavigationButton> button = static_cast<NavigationButton*>(widget());
        WindowHold::afterHold(button, [button] { button->click(); });
        return;
    }
    QAccessibleWidget::doAction(actionName);
}

QStringList AccessibleNavigationAction::keyBindingsForAction(const QString& actionName) const
{
    if (actionName == pressAction()) {
        return {QStringLiteral("Enter"), QStringLiteral("Space")};
    }
    return QAccessibleWidget::keyBindingsForAction(actionName);
}

AccessibleCategory::AccessibleCategory(QWidget* widget)
    : AccessibleNavigationAction(widget, QAccessible::ListItem)
{
}

QAccessible::State AccessibleCategory::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    // The button is checkable for Qt, but being current is reported as selection, so the check
    // flags are cleared.
    state.checkable = false;
    state.checked = false;
    state.selectable = true;
    state.selected = static_cast<NavigationButton*>(widget())->isChecked();
    return state;
}

QString AccessibleCategory::text(QAccessible::Text type) const
{
    if (type == QAccessible::Name) {
        return static_cast<NavigationButton*>(widget())->text();
    }
    return QAccessibleWidget::text(type);
}

AccessibleAccount::AccessibleAccount(QWidget* widget)
    : AccessibleNavigationAction(widget, QAccessible::Button)
{
}

QAccessible::State AccessibleAccount::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    state.pressed = static_cast<NavigationButton*>(widget())->isDown();
    return state;
}

QString AccessibleAccount::text(QAccessible::Text type) const
{
    // The tool tip repeats the label, and the base class would offer it as the description.
    if (type == QAccessible::Description || type == QAccessible::Help) {
        return {};
    }
    return QAccessibleWidget::text(type);
}
