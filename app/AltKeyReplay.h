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
//
// An Alt press that came to a window which closed before the key was let go (the casting window
// closing as its save ends, a dialog taken by Enter) left the menu bar of the window it was let
// go in without its press: the tap was lost. Such a tap, with no other key between its press and
// its release, acts once in the window the release came to, as if pressed there.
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
    // The release of an Alt tap came to `window`: gives its menu bar the press it missed when the
    // press came to another window that is gone or hidden since. True when it did so (the release
    // has then been handed to the menu bar).
    bool finishLostTap(QObject* window);

    // Alt presses in the order they came whose copy may still be handed on.
    std::deque<Press> travelling;
    // The window the last key pressed came to while that key is Alt, not yet let go.
    QPointer<QObject> altDownIn;
    bool altDown = false;
    // A release handed on by this filter itself.
    bool finishing = false;
};

// Creates the filter as a child of the application and installs it for the whole application.
void installAltKeyReplay(QApplication* application);

} // namespace app
