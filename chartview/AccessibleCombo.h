#pragma once

#include <QAccessibleWidget>

class QComboBox;
class QuietCombo;

// The combo's pop-up list carries the combo's own accessible name (its
// accessible name, or the text of its form label), so that a screen reader
// never meets an unnamed list.
void nameComboList(QComboBox* combo);

// The accessibility interface of every QuietCombo: its value is the current
// item's spoken text (or the placeholder while nothing is chosen), its one
// child is the list, and it is expanded exactly while the list is open.
// (QAccessibleWidget is already an action interface.)
class AccessibleCombo : public QAccessibleWidget {
public:
    explicit AccessibleCombo(QuietCombo* combo);

    QAccessibleInterface* child(int index) const override;
    int childCount() const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QString text(QAccessible::Text type) const override;
    QAccessible::State state() const override;

    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;
    QStringList keyBindingsForAction(const QString& actionName) const override;

    // Installed once per process, on the first QuietCombo.
    static void installFactory();

private:
    QuietCombo* combo() const;
};
