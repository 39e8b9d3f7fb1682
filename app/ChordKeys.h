#pragma once

#include <QObject>

class QApplication;

namespace app {

// A key pressed with Alt or Ctrl held is a command, never typing: it still reaches the shortcuts
// and the key bindings of the control that has the keyboard, but it carries no text, so no field,
// text box, spin box or combo takes its character in (on Linux, Alt+Z comes with the text "z",
// and Qt's editors type it). AltGr is no Alt: X11 reports it as a switch of the key's level, so the
// characters it types still arrive, and an input method's text comes by an event of its own.
// Menus and the menu bar keep the text: it picks the entry of that letter.
class ChordKeys : public QObject {
    Q_OBJECT

public:
    explicit ChordKeys(QObject* parent);

    bool eventFilter(QObject* watched, QEvent* event) override;
};

// Creates the filter as a child of the application and installs it for the whole application.
void installChordKeys(QApplication* application);

} // namespace app
