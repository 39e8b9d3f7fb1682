#pragma once

#include <Qt>

class QKeyEvent;
class QTranslator;

namespace shell {

// The event's modifiers without the keypad flag, so keypad keys compare like
// the main keys.
Qt::KeyboardModifiers keyModifiers(const QKeyEvent* event);

// Loads Qt's own Simplified Chinese texts (dialogs, menus, command-line
// messages): the embedded copy when the program carries one, else the copy
// installed with Qt.
bool loadQtTranslation(QTranslator& translator);

} // namespace shell
