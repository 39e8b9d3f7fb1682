#pragma once

#include <QObject>

class QApplication;

namespace app {

// A menu's entry chosen by the keyboard (Enter on the active entry) is heard
// as what its action leads to: the dialog it opens, or the control the
// keyboard returns to. A menu hands the keyboard back to its window before
// the action runs, and a reader heard that window's control first (see
// reportFocusAfterMenuChoice). Entries that open a submenu are left alone.
class MenuChoiceReport : public QObject {
    Q_OBJECT

public:
    explicit MenuChoiceReport(QObject* parent);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool choosing = false;
};

// Creates the filter as a child of the application and installs it for the
// whole application.
void installMenuChoiceReport(QApplication* application);

} // namespace app
