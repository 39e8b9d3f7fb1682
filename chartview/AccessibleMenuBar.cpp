#include "chartview/AccessibleMenuBar.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include <mutex>

namespace {

QString withoutMnemonic(QString text)
{
    // The mnemonic's marker is not read; a doubled one stands for itself.
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    return text;
}

bool menuOpen(const QAction* action)
{
    return action != nullptr && action->menu() != nullptr && action->menu()->isVisible();
}

} // namespace

AccessibleMenuBar::AccessibleMenuBar(QMenuBar* bar)
    : AccessibleRowsWidget(bar, QAccessible::MenuBar)
{
}

AccessibleMenuBar::~AccessibleMenuBar() = default;

void AccessibleMenuBar::installFactory()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Asked class by class from the most derived one up: a subclass Qt
        // knows nothing of is claimed here by the name QMenuBar.
        QAccessible::installFactory([](const QString& className, QObject* object) -> QAccessibleInterface* {
            auto* bar = className == QLatin1String("QMenuBar") ? qobject_cast<QMenuBar*>(object) : nullptr;
            return bar != nullptr ? new AccessibleMenuBar(bar) : nullptr;
        });
    });
}

QMenuBar* AccessibleMenuBar::bar() const
{
    return static_cast<QMenuBar*>(widget());
}

QString AccessibleMenuBar::text(QAccessible::Text kind) const
{
    if (kind == QAccessible::Name && bar()->accessibleName().isEmpty()) {
        return QStringLiteral("菜单栏");
    }
    return QAccessibleWidget::text(kind);
}

QAccessible::State AccessibleMenuBar::state() const
{
    QAccessible::State state = AccessibleRowsWidget::state();
    state.focused = state.focused && bar()->activeAction() == nullptr;
    return state;
}

QAccessibleInterface* AccessibleMenuBar::focusChild() const
{
    QAction* active = bar()->activeAction();
    if (!bar()->hasFocus() || active == nullptr || menuOpen(active)) {
        return nullptr;
    }
    return child(static_cast<int>(bar()->actions().indexOf(active)));
}

QAccessibleInterface* AccessibleMenuBar::childAt(int x, int y) const
{
    QAction* action = bar()->actionAt(bar()->mapFromGlobal(QPoint(x, y)));
    return action != nullptr ? child(static_cast<int>(bar()->actions().indexOf(action))) : nullptr;
}

// Indexed as Qt's own events about the bar index its entries: over all of them.
QAccessibleInterface* AccessibleMenuBar::child(int index) const
{
    QMenuBar* menuBar = bar();
    const QList<QAction*> actions = menuBar->actions();
    if (index < 0 || index >= actions.size()) {
        return nullptr;
    }
    QAction* action = actions.at(index);
    return rows.find(
            [action](QAccessibleInterface* title) { return static_cast<AccessibleMenuTitle*>(title)->action() == action; },
            [menuBar, action] { return new AccessibleMenuTitle(menuBar, action); });
}

int AccessibleMenuBar::childCount() const
{
    return static_cast<int>(bar()->actions().size());
}

int AccessibleMenuBar::indexOfChild(const QAccessibleInterface* child) const
{
    if (!rows.holds(child) || !child->isValid()) {
        return -1;
    }
    return static_cast<int>(bar()->actions().indexOf(static_cast<const AccessibleMenuTitle*>(child)->action()));
}

AccessibleMenuTitle::AccessibleMenuTitle(QMenuBar* bar, QAction* action)
    : AccessiblePart(bar)
    , action_(action)
{
}

QMenuBar* AccessibleMenuTitle::bar() const
{
    return static_cast<QMenuBar*>(owner());
}

bool AccessibleMenuTitle::isValid() const
{
    return owner() != nullptr && action_ != nullptr && bar()->actions().contains(action_.data());
}

QString AccessibleMenuTitle::text(QAccessible::Text kind) const
{
    if (!isValid()) {
        return {};
    }
    switch (kind) {
    case QAccessible::Name:
        return withoutMnemonic(action_->text());
    case QAccessible::Description:
        return action_->toolTip() == withoutMnemonic(action_->text()) ? QString() : action_->toolTip();
    default:
        return {};
    }
}

QRect AccessibleMenuTitle::rect() const
{
    if (!isValid()) {
        return {};
    }
    return bar()->actionGeometry(action_).translated(bar()->mapToGlobal(QPoint(0, 0)));
}

QAccessible::Role AccessibleMenuTitle::role() const
{
    return QAccessible::MenuItem;
}

QAccessible::State AccessibleMenuTitle::state() const
{
    QAccessible::State state;
    if (!isValid()) {
        state.invalid = true;
        return state;
    }
    const bool active = bar()->activeAction() == action_;
    state.focusable = true;
    state.hasPopup = action_->menu() != nullptr;
    state.expanded = menuOpen(action_);
    state.focused = active && bar()->hasFocus() && !menuOpen(action_);
    state.hotTracked = active;
    state.disabled = !bar()->isEnabled() || !action_->isEnabled();
    state.invisible = !bar()->isVisible() || !action_->isVisible();
    return state;
}

QAccessibleInterface* AccessibleMenuTitle::child(int index) const
{
    if (index != 0 || !isValid() || action_->menu() == nullptr) {
        return nullptr;
    }
    return QAccessible::queryAccessibleInterface(action_->menu());
}

int AccessibleMenuTitle::childCount() const
{
    return isValid() && action_->menu() != nullptr ? 1 : 0;
}

int AccessibleMenuTitle::indexOfChild(const QAccessibleInterface* child) const
{
    return child != nullptr && child == this->child(0) ? 0 : -1;
}

QStringList AccessibleMenuTitle::actionNames() const
{
    return {pressAction(), showMenuAction()};
}

void AccessibleMenuTitle::doAction(const QString& actionName)
{
    if (!isValid() || !bar()->isEnabled() || !action_->isEnabled()) {
        return;
    }
    if (actionName != pressAction() && actionName != showMenuAction()) {
        return;
    }
    if (action_->menu() != nullptr) {
        bar()->setActiveAction(action_);
    } else {
        action_->trigger();
    }
}

QStringList AccessibleMenuTitle::keyBindingsForAction(const QString&) const
{
    return {};
}
