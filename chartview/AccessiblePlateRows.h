#pragma once

#include "chartview/AccessibleListRows.h"
#include "chartview/AccessibleViewRow.h"

class PlateRows;

// The line rows as a screen reader sees them: no role of their own, one
// child per row whose name is the row's narration.
class AccessiblePlateRows : public AccessibleListRows {
public:
    explicit AccessiblePlateRows(PlateRows* list);
    ~AccessiblePlateRows() override;

    // Installed once per process, on the first PlateRows.
    static void installFactory();

private:
    QAccessibleInterface* makeRow(const QModelIndex& index) const override;
};

// One line row for a screen reader.
class PlateReadingRow : public AccessibleViewRow {
public:
    PlateReadingRow(PlateRows* list, const QModelIndex& index);

    QString text(QAccessible::Text type) const override;
    QAccessible::Role role() const override;
    QAccessible::State state() const override;

    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;
    QStringList keyBindingsForAction(const QString& actionName) const override;

private:
    PlateRows* list() const;
};
