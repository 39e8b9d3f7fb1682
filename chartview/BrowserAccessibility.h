#pragma once

#include "chartview/AccessibleRowsWidget.h"
#include "chartview/AccessibleSelection.h"
#include "chartview/AccessibleViewRow.h"

#include <QAccessibleWidget>
#include <QItemSelection>
#include <QList>
#include <QPersistentModelIndex>
#include <QPointer>

class QListWidget;
class RecordBrowser;

// What screen readers are told about a record browser. The list is exposed
// by AccessibleBrowser and each row by a BrowserItem: a row is named by its
// spoken text (" 部分选中" added for a partly selected case group), its
// value is its spoken position ("第%1项共%2项", see rowPositionText) while
// it is the focused row (repeated at the end of its description, which is
// what reaches screen readers here), and its press, focus and toggle
// actions select the way the list itself does. Select-all and
// clear-selection requests of assistive tools go to the list's owner
// through the list's signals, as the owner's selection spans pages and
// collapsed groups.

// Installs the factory below once per process (the browser's constructor does).
void ensureBrowserAccessibility();
// An AccessibleBrowser for a RecordBrowser itself (not a subclass); none otherwise.
QAccessibleInterface* createBrowserAccessible(const QString& className, QObject* object);
// Posts the selection events of every changed row (the list view posts only its first).
void notifyBrowserSelection(QListWidget* list, const QItemSelection& selected, const QItemSelection& deselected);

class AccessibleBrowser : public AccessibleRowsWidget, public AccessibleSelection {
public:
    explicit AccessibleBrowser(RecordBrowser* list);
    ~AccessibleBrowser() override;

    QAccessibleInterface* focusChild() const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    // The one interface of the row, created and registered on first use.
    QAccessibleInterface* child(int index) const override;
    int childCount() const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessible::State state() const override;

    int selectedItemCount() const override;
    QList<QAccessibleInterface*> selectedItems() const override;
    bool select(QAccessibleInterface* child) override;
    bool unselect(QAccessibleInterface* child) override;
    bool selectAll() override;
    bool clear() override;

private:
    RecordBrowser* list() const;
    // The row becomes current; added to the selection in extended mode, else the only selected row.
    void selectRow(int row);
};

// One row of a record browser; it turns invalid when the row is removed.
class BrowserItem : public AccessibleViewRow {
public:
    BrowserItem(RecordBrowser* list, const QModelIndex& index);

    QString text(QAccessible::Text kind) const override;
    QAccessible::Role role() const override;
    QAccessible::State state() const override;

    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;
    QStringList keyBindingsForAction(const QString& actionName) const override;

    RecordBrowser* list() const;
};
