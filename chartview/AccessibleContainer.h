#pragma once

#include <QAccessibleWidget>

// A plain container widget (a page, a panel, the plate, a dialog's row of
// buttons) as a screen reader
// sees it. Qt tells a widget focused while its focus proxy has the keyboard,
// and a reader that takes any focused object spoke the container beside the
// control inside it: only the widget that has the keyboard itself is
// focused here.
class AccessibleContainer : public QAccessibleWidget {
public:
    explicit AccessibleContainer(QWidget* widget, QAccessible::Role role = QAccessible::Client);

    QAccessible::State state() const override;

    // Installed once per process, for every widget whose nearest class Qt
    // knows is QWidget itself and which is not a window, and for every
    // dialog button box.
    static void installFactory();
};
