#pragma once

#include <QAccessibleWidget>

// The accessibility interface of every reading label: its name is the entry
// prefix followed by the accessible name, or by the label's text as plain
// text when it has no accessible name; its role is none, heading or static
// text as the label's properties ask.
class AccessibleReading : public QAccessibleWidget {
public:
    explicit AccessibleReading(QWidget* label);

    QString text(QAccessible::Text type) const override;
    QAccessible::Role role() const override;

    // Installed once per process, on the first reading label.
    static void installFactory();
};
