#pragma once

#include <QObject>

class QApplication;

namespace app {

// One way to reach every context menu from the keyboard: Shift+F10 takes the
// road of the Menu key (a keyboard context-menu request through the window to
// its focused control), and a menu opened by either shows with its first
// item selected, so that Enter takes it. Consumes only Shift+F10.
class KeyboardMenus : public QObject {
    Q_OBJECT

public:
    explicit KeyboardMenus(QObject* parent);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool menuPending = false;
};

// Creates the filter as a child of the application and installs it for the
// whole application.
void installKeyboardMenus(QApplication* application);

} // namespace app
