#pragma once

#include "chartview/AccessiblePart.h"
#include "chartview/AccessibleRowsWidget.h"

#include <QPointer>

class QAction;
class QMenu;
class QMenuBar;

// What a menu and a menu bar (Holder: QMenu or QMenuBar) share as a screen
// reader sees them: one entry per action, named by its text without the
// mnemonic marker, with the menu it opens as its one child.

// The text as read: the mnemonic's marker is dropped, a doubled one stands
// for itself.
QString withoutMnemonic(QString text);

// Whether the action opens a menu that is open now.
bool menuOpen(const QAction* action);

// One action of a holder (a separator too, as Qt indexes them); invalid once
// the action left it. Subclasses add their role, focus and actions.
template <class Holder>
class AccessibleMenuItem : public AccessiblePart {
public:
    AccessibleMenuItem(Holder* holder, QAction* action);

    bool isValid() const override;
    // The name, and the tooltip where it says more than the name.
    QString text(QAccessible::Text kind) const override;
    QRect rect() const override;
    QAccessible::Role role() const override;
    // Invalid, or else its menu (popup, expanded), hot-tracked while active,
    // disabled and invisible with its holder or itself, checkable, checked.
    QAccessible::State state() const override;
    // Its menu, the one child, as in Qt's own view of an entry.
    QAccessibleInterface* child(int index) const override;
    int childCount() const override;
    int indexOfChild(const QAccessibleInterface* child) const override;

    // One of actionNames(): opens its menu, else triggers it; nothing while
    // it or its holder is disabled.
    void doAction(const QString& actionName) override;

    QAction* action() const { return action_; }

protected:
    Holder* holder() const;
    // Whether the keyboard or the mouse is on it in its holder.
    bool isActive() const;

private:
    QPointer<QAction> action_;
};

// A holder whose entries are its children, made once each and indexed as
// Qt's own events about it index them: over all of its actions, separators
// and hidden ones too. It is focused only while none of its entries is
// active.
template <class Holder>
class AccessibleMenuEntries : public AccessibleRowsWidget {
public:
    AccessibleMenuEntries(Holder* holder, QAccessible::Role role);

    QAccessible::State state() const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* child(int index) const override;
    int childCount() const override;
    int indexOfChild(const QAccessibleInterface* child) const override;

protected:
    Holder* holder() const;
    // The entry of one of its actions; null for none.
    QAccessibleInterface* entryOf(QAction* action) const;

private:
    virtual AccessibleMenuItem<Holder>* newEntry(QAction* action) const = 0;
};

extern template class AccessibleMenuItem<QMenu>;
extern template class AccessibleMenuItem<QMenuBar>;
extern template class AccessibleMenuEntries<QMenu>;
extern template class AccessibleMenuEntries<QMenuBar>;
