#pragma once

#include "chartview/AccessibleListRows.h"
#include "chartview/AccessibleViewRow.h"

class FocusRowList;

// A plain focus row list as a screen reader sees it (a dialog's list of
// pages): a list whose rows are list items named by their text. Only one of
// them says it is focused, the current row, and only while the list has the
// keyboard; the list itself says so only while it has no row.
class AccessibleFocusRows : public AccessibleListRows {
public:
    explicit AccessibleFocusRows(FocusRowList* list);
    ~AccessibleFocusRows() override;

    // Installed once per process, on the first FocusRowList.
    static void installFactory();

private:
    QAccessibleInterface* makeRow(const QModelIndex& index) const override;
};

// One row of a plain focus row list.
class FocusRowItem : public AccessibleViewRow {
public:
    FocusRowItem(FocusRowList* list, const QModelIndex& index);

    QString text(QAccessible::Text type) const override;
    QAccessible::Role role() const override;
    QAccessible::State state() const override;

    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;
    QStringList keyBindingsForAction(const QString& actionName) const override;

private:
    FocusRowList* list() const;
};
