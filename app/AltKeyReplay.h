#pragma once

#include <QObject>

class QApplication;

namespace app {

// A screen reader's bridge holds each key press and release back until the reader has seen it,
// and then hands it to the window again. Shortcuts and the menu bar act on the Alt key as it
// arrives, before that: Alt+F opens the File menu at once, Alt pressed and let go alone gives the
// menu bar the keyboard at once. The Alt key handed on afterwards then did it a second time: it
// closed the menu just opened, or took the keyboard from the menu bar (or gave it to the menu
// bar after Alt+M had moved the focus). So the Alt key of a hold that already acted as it arrived
// reaches no window when it is handed on again; one that did nothing then (Alt in an open menu,
// which closes it) still does.
class AltKeyReplay : public QObject {
    Q_OBJECT

public:
    explicit AltKeyReplay(QObject* parent);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void noteKeyArriving(const QEvent* event);
    void holdActed();
    bool handedOnAgain(const QObject* watched, const QEvent* event);

    // A key other than Alt went down with Alt held: a shortcut that follows is its chord's.
    bool chordKey = false;
    // Alt went down and no release of it has come to a window yet.
    bool holding = false;
    // The Alt key held now already counts among `acted`.
    bool holdCounted = false;
    // Alt keys that acted as they arrived and whose release has not come to a window yet.
    int acted = 0;
};

// Creates the filter as a child of the application and installs it for the whole application.
void installAltKeyReplay(QApplication* application);

} // namespace app
