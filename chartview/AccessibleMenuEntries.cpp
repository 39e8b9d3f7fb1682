/*
 * Turns the actions of a QMenu or QMenuBar into accessible children. The holder's interface reads
 * its action list anew on each call and maps between index, action and entry; child() has an entry
 * made through newEntry() when none exists for the action and finds the same one again later. An
 * entry stores only guarded pointers to its widget and its action and reads text, place and state
 * from them on request, so each query has to pass isValid() before it touches either.
 */
#include "chartview/AccessibleMenuEntries.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

QString withoutMnemonic(QString text)
{
    // Doubled markers are parked as \x01 so that removing the single ones cannot take them: "Cut
    // && &Paste" becomes "Cut \x01 &Paste", then "Cut \x01 Paste", and ends as "Cut & Paste".
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    return text;
}

bool menuOpen(const QAction* action)
{
    return action != nullptr && action->menu() != nullptr && action->menu()->isVisible();
}

template <class Holder>
AccessibleMenuItem<Holder>::AccessibleMenuItem(Holder* holder, QAction* action)
    : AccessiblePart(holder)
    , action_(action)
{
}

template <class Holder>
Holder* AccessibleMenuItem<Holder>::holder() const
{
    return static_cast<Holder*>(owner());
}

template <class Holder>
bool AccessibleMenuItem<Holder>::isActive() const
{
    return holder()->activeAction() == action_;
}

template <class Holder>
bool AccessibleMenuItem<Holder>::isValid() const
{
    // The owner is tested first because holder() is null once the widget is gone. Being in the
    // action list counts too, as an action can leave the bar or menu and live on.
    return owner() != nullptr && action_ != nullptr && holder()->actions().contains(action_.data());
}

template <class Holder>
QString AccessibleMenuItem<Holder>::text(QAccessible::Text kind) const
{
    if (!isValid()) {
        return {};
    }
    switch (kind) {
    case QAccessible::Name:
        return withoutMnemonic(action_->text());
    case QAccessible::Description:
        // QAction derives a tooltip from its text when none was set, so one equal to the name is
        // dropped rather than read twice.
        return action_->toolTip() == withoutMnemonic(action_->text()) ? QString() : action_->toolTip();
    default:
        return {};
    }
}

template <class Holder>
QRect AccessibleMenuItem<Holder>::rect() const
{
    if (!isValid()) {
        return {};
    }
    // actionGeometry() is relative to the holder; with the holder at (100, 200) on screen, an
    // entry at (40, 0) is reported at (140, 200).
    return holder()->actionGeometry(action_).translated(holder()->mapToGlobal(QPoint(0, 0)));
}

template <class Holder>
QAccessible::Role AccessibleMenuItem<Holder>::role() const
{
    return QAccessible::MenuItem;
}

template <class Holder>
QAccessible::State AccessibleMenuItem<Holder>::state() const
{
    QAccessible::State state;
    // Returns early, since the lines below dereference both the action and the holder.
    if (!isValid()) {
        state.invalid = true;
        return state;
    }
    state.hasPopup = action_->menu() != nullptr;
    state.expanded = menuOpen(action_);
    state.hotTracked = isActive();
    state.disabled = !holder()->isEnabled() || !action_->isEnabled();
    state.invisible = !holder()->isVisible() || !action_->isVisible();
    state.checkable = action_->isCheckable();
    state.checked = action_->isChecked();
    return state;
}

template <class Holder>
QAccessibleInterface* AccessibleMenuItem<Holder>::child(int index) const
{
    if (index != 0 || !isValid() || action_->menu() == nullptr) {
        return nullptr;
    }
    return QAccessible::queryAccessibleInterface(action_->menu());
}

template <class Holder>
int AccessibleMenuItem<Holder>::childCount() const
{
    return isValid() && action_->menu() != nullptr ? 1 : 0;
}

template <class Holder>
int AccessibleMenuItem<Holder>::indexOfChild(const QAccessibleInterface* child) const
{
    // Qt keeps one interface per object, so comparing pointers is enough to recognise the menu's
    // interface.
    return child != nullptr && child == this->child(0) ? 0 : -1;
}

template <class Holder>
void AccessibleMenuItem<Holder>::doAction(const QString& actionName)
{
    if (!isValid() || !holder()->isEnabled() || !action_->isEnabled() || !actionNames().contains(actionName)) {
        return;
    }
    // An action with a menu is made the active one in its holder; only an action without a menu is
    // triggered.
    if (action_->menu() != nullptr) {
        holder()->setActiveAction(action_);
    } else {
        action_->trigger();
    }
}

template <class Holder>
AccessibleMenuEntries<Holder>::AccessibleMenuEntries(Holder* holder, QAccessible::Role role)
    : AccessibleRowsWidget(holder, role)
{
}

template <class Holder>
Holder* AccessibleMenuEntries<Holder>::holder() const
{
    return static_cast<Holder*>(widget());
}

template <class Holder>
QAccessible::State AccessibleMenuEntries<Holder>::state() const
{
    QAccessible::State state = AccessibleRowsWidget::state();
    state.focused = state.focused && holder()->activeAction() == nullptr;
    return state;
}

template <class Holder>
QAccessibleInterface* AccessibleMenuEntries<Holder>::entryOf(QAction* action) const
{
    // An action of another holder gives index -1, which child() turns into null.
    return action != nullptr ? child(static_cast<int>(holder()->actions().indexOf(action))) : nullptr;
}

template <class Holder>
QAccessibleInterface* AccessibleMenuEntries<Holder>::childAt(int x, int y) const
{
    return entryOf(holder()->actionAt(holder()->mapFromGlobal(QPoint(x, y))));
}

template <class Holder>
QAccessibleInterface* AccessibleMenuEntries<Holder>::child(int index) const
{
    const QList<QAction*> actions = holder()->actions();
    if (index < 0 || index >= actions.size()) {
        return nullptr;
    }
    QAction* action = actions.at(index);
    // Entries are matched by action and not by index, so an entry stays with its action when
    // others are inserted or removed. An entry whose action was deleted holds null and cannot
    // match a new one.
    return rows.find(
            [action](QAccessibleInterface* entry) {
                return static_cast<AccessibleMenuItem<Holder>*>(entry)->action() == action;
            },
            [this, action] { return newEntry(action); });
}

template <class Holder>
int AccessibleMenuEntries<Holder>::childCount() const
{
    return static_cast<int>(holder()->actions().size());
}

template <class Holder>
int AccessibleMenuEntries<Holder>::indexOfChild(const QAccessibleInterface* child) const
{
    // Must come before the cast below, as the caller may pass an interface of some other type.
    if (!rows.holds(child) || !child->isValid()) {
        return -1;
    }
    return static_cast<int>(
            holder()->actions().indexOf(static_cast<const AccessibleMenuItem<Holder>*>(child)->action()));
}

// The member templates are defined only in this file and the header declares these four as extern,
// so a further holder type needs its lines in both places.
template class AccessibleMenuItem<QMenu>;
template class AccessibleMenuItem<QMenuBar>;
template class AccessibleMenuEntries<QMenu>;
template class AccessibleMenuEntries<QMenuBar>;
