#pragma once

#include "chartview/AccessibleRowsWidget.h"

class QListWidget;
class QModelIndex;

// A list widget as a screen reader sees it: a list with one child per row,
// made once each by the subclass (makeRow). Only the current row says it is
// focused, and only while the list has the keyboard; the list itself says so
// only while it has no row.
class AccessibleListRows : public AccessibleRowsWidget {
public:
    explicit AccessibleListRows(QListWidget* list);
    ~AccessibleListRows() override;

    QAccessibleInterface* focusChild() const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* child(int index) const override;
    int childCount() const override;
    int indexOfChild(const QAccessibleInterface* child) const override;

protected:
    QListWidget* listWidget() const;

private:
    // A new row interface (an AccessibleViewRow) for the row at index.
    virtual QAccessibleInterface* makeRow(const QModelIndex& index) const = 0;
};
