#pragma once

#include <QObject>
#include <QPointer>

#include <deque>

class QApplication;
class QKeyEvent;

namespace app {

// A screen reader's bridge holds each key press and release back until the reader has seen it,
// and then hands a copy of it to the window again; it drops the copy when that window is gone.
// Shortcuts and the menu bar act on the Alt key as it arrives, before that: Alt+F opens the File
// menu at once, Alt pressed and let go alone gives the menu bar the keyboard (or takes it back)
// at once. A copy handed on afterwards would do it a second time. Only an open popup (a menu or
// a combo's list) takes the Alt key when it is delivered rather than as it arrives: Alt in an open
// menu closes it. So each Alt press is told apart as it arrives: one that came while a popup had
// the keyboard is handed on, every other copy of the Alt key reaches no window. The copies are
// matched to their presses in the order the presses came, the window that got each and the copies
// dropped with their window taken into account; a press delivered at once (no bridge holding it)
// waits for no copy. Without a bridge nothing is held and the filter changes nothing.
class AltKeyReplay : public QObject {
    Q_OBJECT

public:
    explicit AltKeyReplay(QObject* parent);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Press {
        QPointer<QObject> window; // the window the press came to
        bool handOn = false; // a popup had the keyboard: the press acts when it is delivered
        bool delivered = false; // it reached a widget as it came: no copy of it will follow
    };

    void arrived(QObject* window);
    void deliveredAtOnce();
    bool copyActs(const QObject* window);

    // Alt presses in the order they came whose copy may still be handed on.
    std::deque<Press> travelling;
};

// Creates the filter as a child of the application and installs it for the whole application.
void installAltKeyReplay(QApplication* application);

} // namespace app
