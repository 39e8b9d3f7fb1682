/*
 * Describes a menu bar and its titles to a screen reader, building on the entry handling shared
 * with menus. Focus is kept consistent between the two classes: neither the bar nor a title claims
 * it while the title's menu is open.
 */
#include "chartview/AccessibleMenuBar.h"

#include <QAction>
#include <QMenuBar>

AccessibleMenuBar::AccessibleMenuBar(QMenuBar* bar)
    : AccessibleMenuEntries(bar, QAccessible::MenuBar)
{
}

void AccessibleMenuBar::installFactory()
{
    installClassFactory<QMenuBar, AccessibleMenuBar>();
}

AccessibleMenuItem<QMenuBar>* AccessibleMenuBar::newEntry(QAction* action) const
{
    return new AccessibleMenuTitle(holder(), action);
}

QString AccessibleMenuBar::text(QAccessible::Text kind) const
{
    // A name set on the widget takes precedence; the fixed one only fills the gap.
    if (kind == QAccessible::Name && holder()->accessibleName().isEmpty()) {
        return QStringLiteral("菜单栏");
    }
    return QAccessibleWidget::text(kind);
}

QAccessibleInterface* AccessibleMenuBar::focusChild() const
{
    QAction* active = holder()->activeAction();
    // With a menu open, the bar names no focused child, matching the !state.expanded test in the
    // title's state.
    if (!holder()->hasFocus() || menuOpen(active)) {
        return nullptr;
    }
    return entryOf(active);
}

QAccessible::State AccessibleMenuTitle::state() const
{
    QAccessible::State state = AccessibleMenuItem::state();
    if (state.invalid) {
        return state;
    }
    state.focusable = true;
    state.focused = isActive() && holder()->hasFocus() && !state.expanded;
    return state;
}

QStringList AccessibleMenuTitle::actionNames() const
{
    return {pressAction(), showMenuAction()};
}

QStringList AccessibleMenuTitle::keyBindingsForAction(const QString&) const
{
    return {};
}
