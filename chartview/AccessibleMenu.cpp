#include "chartview/AccessibleMenu.h"

#include <QAction>
#include <QKeySequence>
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

// The key that reaches the entry: its shortcut, else Alt with its mnemonic.
QString accelerator(const QAction* action)
{
    if (!action->shortcut().isEmpty()) {
        return action->shortcut().toString(QKeySequence::NativeText);
    }
    const QKeySequence mnemonic = QKeySequence::mnemonic(action->text());
    return mnemonic.isEmpty() ? QString() : mnemonic.toString(QKeySequence::NativeText);
}

bool submenuOpen(const QAction* action)
{
    return action != nullptr && action->menu() != nullptr && action->menu()->isVisible();
}

} // namespace

AccessibleMenu::AccessibleMenu(QMenu* menu)
    : AccessibleRowsWidget(menu, QAccessible::PopupMenu)
{
    // A submenu closed by Left or Escape leaves its entry active in the menu
    // it opened from, so Qt reports no focus change: the entry is told here.
    QObject::connect(menu, &QMenu::aboutToHide, menu, [menu] {
        QMetaObject::invokeMethod(menu, [menu] { reportOpenerAfterClose(menu); }, Qt::QueuedConnection);
    });
}

void AccessibleMenu::reportOpenerAfterClose(QMenu* submenu)
{
    QAction* opener = submenu->menuAction();
    for (QObject* object : opener->associatedObjects()) {
        auto* holder = qobject_cast<QMenu*>(object);
        if (holder == nullptr || holder == submenu || !holder->isVisible() || holder->activeAction() != opener
                || submenu->isVisible()) {
            continue;
        }
        QAccessibleEvent event(holder, QAccessible::Focus);
        event.setChild(static_cast<int>(holder->actions().indexOf(opener)));
        QAccessible::updateAccessibility(&event);
    }
}

AccessibleMenu::~AccessibleMenu() = default;

void AccessibleMenu::installFactory()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Asked class by class from the most derived one up: a subclass Qt
        // knows nothing of is claimed here by the name QMenu.
        QAccessible::installFactory([](const QString& className, QObject* object) -> QAccessibleInterface* {
            auto* menu = className == QLatin1String("QMenu") ? qobject_cast<QMenu*>(object) : nullptr;
            return menu != nullptr ? new AccessibleMenu(menu) : nullptr;
        });
    });
}

QMenu* AccessibleMenu::menu() const
{
    return static_cast<QMenu*>(widget());
}

QString AccessibleMenu::text(QAccessible::Text kind) const
{
    if (kind == QAccessible::Name && menu()->accessibleName().isEmpty()) {
        return withoutMnemonic(menu()->title());
    }
    return QAccessibleWidget::text(kind);
}

QAccessible::State AccessibleMenu::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    state.focused = state.focused && menu()->activeAction() == nullptr;
    return state;
}

// The title or entry it opens from, in the menu bar or menu shown with it
// (whose only child it is); a menu of its own belongs to its parent widget.
QAccessibleInterface* AccessibleMenu::parent() const
{
    QAction* opener = menu()->menuAction();
    for (QObject* object : opener->associatedObjects()) {
        auto* widget = qobject_cast<QWidget*>(object);
        if (widget == nullptr || widget == menu() || !widget->isVisible()
                || (qobject_cast<QMenu*>(widget) == nullptr && qobject_cast<QMenuBar*>(widget) == nullptr)) {
            continue;
        }
        if (QAccessibleInterface* holder = QAccessible::queryAccessibleInterface(widget)) {
            if (QAccessibleInterface* entry = holder->child(static_cast<int>(widget->actions().indexOf(opener)))) {
                return entry;
            }
        }
    }
    return QAccessibleWidget::parent();
}

QAccessibleInterface* AccessibleMenu::focusChild() const
{
    QAction* active = menu()->activeAction();
    if (active == nullptr) {
        return nullptr;
    }
    return child(static_cast<int>(menu()->actions().indexOf(active)));
}

QAccessibleInterface* AccessibleMenu::childAt(int x, int y) const
{
    QAction* action = menu()->actionAt(menu()->mapFromGlobal(QPoint(x, y)));
    return action != nullptr ? child(static_cast<int>(menu()->actions().indexOf(action))) : nullptr;
}

// Indexed as Qt's own events about the menu index its entries: over all of
// its actions, separators and hidden ones too.
QAccessibleInterface* AccessibleMenu::child(int index) const
{
    QMenu* owner = menu();
    const QList<QAction*> actions = owner->actions();
    if (index < 0 || index >= actions.size()) {
        return nullptr;
    }
    QAction* action = actions.at(index);
    return rows.find(
            [action](QAccessibleInterface* entry) { return static_cast<AccessibleMenuEntry*>(entry)->action() == action; },
            [owner, action] { return new AccessibleMenuEntry(owner, action); });
}

int AccessibleMenu::childCount() const
{
    return static_cast<int>(menu()->actions().size());
}

int AccessibleMenu::indexOfChild(const QAccessibleInterface* child) const
{
    if (!rows.holds(child) || !child->isValid()) {
        return -1;
    }
    return static_cast<int>(menu()->actions().indexOf(static_cast<const AccessibleMenuEntry*>(child)->action()));
}

AccessibleMenuEntry::AccessibleMenuEntry(QMenu* menu, QAction* action)
    : AccessiblePart(menu)
    , action_(action)
{
}

QMenu* AccessibleMenuEntry::menu() const
{
    return static_cast<QMenu*>(owner());
}

bool AccessibleMenuEntry::isValid() const
{
    return owner() != nullptr && action_ != nullptr && menu()->actions().contains(action_.data());
}

QString AccessibleMenuEntry::text(QAccessible::Text kind) const
{
    if (!isValid()) {
        return {};
    }
    switch (kind) {
    case QAccessible::Name:
        return withoutMnemonic(action_->text());
    case QAccessible::Accelerator:
        return accelerator(action_);
    case QAccessible::Description:
        return action_->toolTip() == withoutMnemonic(action_->text()) ? QString() : action_->toolTip();
    default:
        return {};
    }
}

QRect AccessibleMenuEntry::rect() const
{
    if (!isValid()) {
        return {};
    }
    return menu()->actionGeometry(action_).translated(menu()->mapToGlobal(QPoint(0, 0)));
}

QAccessible::Role AccessibleMenuEntry::role() const
{
    return isValid() && action_->isSeparator() ? QAccessible::Separator : QAccessible::MenuItem;
}

QAccessible::State AccessibleMenuEntry::state() const
{
    QAccessible::State state;
    if (!isValid()) {
        state.invalid = true;
        return state;
    }
    const bool active = menu()->activeAction() == action_;
    state.focusable = !action_->isSeparator();
    state.hasPopup = action_->menu() != nullptr;
    state.expanded = submenuOpen(action_);
    // The entry stays the one focused while its submenu is open only if the
    // submenu has no entry of its own active yet.
    state.focused = active && menu()->isVisible()
            && !(submenuOpen(action_) && action_->menu()->activeAction() != nullptr);
    state.hotTracked = active;
    state.disabled = !menu()->isEnabled() || !action_->isEnabled() || action_->isSeparator();
    state.invisible = !menu()->isVisible() || !action_->isVisible();
    state.checkable = action_->isCheckable();
    state.checked = action_->isChecked();
    return state;
}

QAccessibleInterface* AccessibleMenuEntry::child(int index) const
{
    if (index != 0 || !isValid() || action_->menu() == nullptr) {
        return nullptr;
    }
    return QAccessible::queryAccessibleInterface(action_->menu());
}

int AccessibleMenuEntry::childCount() const
{
    return isValid() && action_->menu() != nullptr ? 1 : 0;
}

int AccessibleMenuEntry::indexOfChild(const QAccessibleInterface* child) const
{
    return child != nullptr && child == this->child(0) ? 0 : -1;
}

QStringList AccessibleMenuEntry::actionNames() const
{
    if (!isValid() || action_->isSeparator()) {
        return {};
    }
    if (action_->menu() != nullptr) {
        return {showMenuAction()};
    }
    return {pressAction()};
}

void AccessibleMenuEntry::doAction(const QString& actionName)
{
    if (!isValid() || !menu()->isEnabled() || !action_->isEnabled() || !actionNames().contains(actionName)) {
        return;
    }
    if (action_->menu() != nullptr) {
        menu()->setActiveAction(action_);
    } else {
        action_->trigger();
    }
}

QStringList AccessibleMenuEntry::keyBindingsForAction(const QString& actionName) const
{
    if (!isValid() || !actionNames().contains(actionName) || action_->shortcut().isEmpty()) {
        return {};
    }
    return {action_->shortcut().toString(QKeySequence::NativeText)};
}
