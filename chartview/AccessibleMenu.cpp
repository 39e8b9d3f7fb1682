#include "chartview/AccessibleMenu.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

namespace {

// The key that reaches the entry: its shortcut, else Alt with its mnemonic.
QString accelerator(const QAction* action)
{
    if (!action->shortcut().isEmpty()) {
        return action->shortcut().toString(QKeySequence::NativeText);
    }
    const QKeySequence mnemonic = QKeySequence::mnemonic(action->text());
    return mnemonic.isEmpty() ? QString() : mnemonic.toString(QKeySequence::NativeText);
}

} // namespace

AccessibleMenu::AccessibleMenu(QMenu* menu)
    : AccessibleMenuEntries(menu, QAccessible::PopupMenu)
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

void AccessibleMenu::installFactory()
{
    installClassFactory<QMenu, AccessibleMenu>();
}

AccessibleMenuItem<QMenu>* AccessibleMenu::newEntry(QAction* action) const
{
    return new AccessibleMenuEntry(holder(), action);
}

QString AccessibleMenu::text(QAccessible::Text kind) const
{
    if (kind == QAccessible::Name && holder()->accessibleName().isEmpty()) {
        return withoutMnemonic(holder()->title());
    }
    return QAccessibleWidget::text(kind);
}

// The title or entry it opens from, in the menu bar or menu shown with it
// (whose only child it is); a menu of its own belongs to its parent widget.
QAccessibleInterface* AccessibleMenu::parent() const
{
    QAction* opener = holder()->menuAction();
    for (QObject* object : opener->associatedObjects()) {
        auto* widget = qobject_cast<QWidget*>(object);
        if (widget == nullptr || widget == holder() || !widget->isVisible()
                || (qobject_cast<QMenu*>(widget) == nullptr && qobject_cast<QMenuBar*>(widget) == nullptr)) {
            continue;
        }
        if (QAccessibleInterface* outer = QAccessible::queryAccessibleInterface(widget)) {
            if (QAccessibleInterface* entry = outer->child(static_cast<int>(widget->actions().indexOf(opener)))) {
                return entry;
            }
        }
    }
    return QAccessibleWidget::parent();
}

QAccessibleInterface* AccessibleMenu::focusChild() const
{
    return entryOf(holder()->activeAction());
}

QString AccessibleMenuEntry::text(QAccessible::Text kind) const
{
    if (kind == QAccessible::Accelerator) {
        return isValid() ? accelerator(action()) : QString();
    }
    return AccessibleMenuItem::text(kind);
}

QAccessible::Role AccessibleMenuEntry::role() const
{
    return isValid() && action()->isSeparator() ? QAccessible::Separator : QAccessible::MenuItem;
}

QAccessible::State AccessibleMenuEntry::state() const
{
    QAccessible::State state = AccessibleMenuItem::state();
    if (state.invalid) {
        return state;
    }
    QAction* entry = action();
    state.focusable = !entry->isSeparator();
    // The entry stays the one focused while its submenu is open only if the
    // submenu has no entry of its own active yet.
    state.focused = isActive() && holder()->isVisible()
            && !(menuOpen(entry) && entry->menu()->activeAction() != nullptr);
    state.disabled = state.disabled || entry->isSeparator();
    return state;
}

QStringList AccessibleMenuEntry::actionNames() const
{
    if (!isValid() || action()->isSeparator()) {
        return {};
    }
    if (action()->menu() != nullptr) {
        return {showMenuAction()};
    }
    return {pressAction()};
}

QStringList AccessibleMenuEntry::keyBindingsForAction(const QString& actionName) const
{
    if (!isValid() || !actionNames().contains(actionName) || action()->shortcut().isEmpty()) {
        return {};
    }
    return {action()->shortcut().toString(QKeySequence::NativeText)};
}
