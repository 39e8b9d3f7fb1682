#pragma once

#include <QListWidget>

// A list that tells assistive tools its current row has the focus only while
// the list itself has the keyboard. Qt's list view reports every change of
// the current row as a focus change, also when an owner moves the row of a
// list the user is not in (a case shown beside the list the user walks),
// and a screen reader then follows that row instead of the keyboard.
class FocusRowList : public QListWidget {
    Q_OBJECT

public:
    // A list of exactly this class, with plain rows (text, accessible text,
    // description), is seen as AccessibleFocusRows.
    explicit FocusRowList(QWidget* parent = nullptr);

protected:
    // A reader hears the row with the keyboard once, when the focus change
    // that brought the keyboard here is over, not the bare list.
    void focusInEvent(QFocusEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
};
