#pragma once

#include <functional>

class QMenuBar;
class QWidget;

// What a screen reader is told when the keyboard moves. Only the object with
// the keyboard is to be reported focused, once.

// Reports the child of the widget that has the keyboard (a list's row with
// the keyboard, a tab bar's current tab) as focused, or the widget itself
// when it has none.
void reportFocusChild(QWidget* widget);

// For a widget with rows of its own (a list, a tab bar) that takes the
// keyboard. Qt reports the widget itself: QWidget::setFocus sends the
// widget's focus event after its focus-in, and a reader following the focus
// speaks the list, never the row the keys act on. Called from the widget's
// focus-in, this holds the widget's focus reports until that focus change is
// over and then reports its focus child once (reportFocusChild).
void reportFocusChildOnEntry(QWidget* widget);

// Runs a change that hands the keyboard on more than once (a tab page
// switched under the focused editor: Qt reports the editor focused as it
// takes the focus from it and hides it; a page closed with the keyboard in
// it; a list listed anew under the keyboard, whose new current row Qt
// reports beside the program's own report) and reports only where the
// keyboard ends, once, when that is another object than before. Only the
// reports of the window the change starts in are held: a box the change
// shows (a warning) is heard as it opens, and the keyboard's place is then
// reported again when the change ends.
void reportFocusAfter(const std::function<void()>& change);

// Runs the choice of a menu's entry by the keyboard. The menu hands the
// keyboard back to its window (window) before the entry's action runs, and
// a reader heard the window's control before the dialog the action opens:
// the reports of that window are held while the action runs, and where the
// keyboard ends is reported once when it ends in that window again (the
// reader was in the menu). A window the action showed that has not taken
// the keyboard yet is left to report itself as it takes it.
void reportFocusAfterMenuChoice(QWidget* window, const std::function<void()>& change);

// Runs a key or click on a menu bar (Alt+F, Right while a menu is open, a title clicked). Qt
// reports the title focused as the keyboard reaches it, and then the entry of the menu it opens:
// a reader heard both. The title is reported, once, only when no menu of it opened.
void reportMenuTitleAfter(QMenuBar* bar, const std::function<void()>& change);

// Runs a change in which Qt reports one object focused more than once (a combo's list that
// opens: its current row as the row becomes current, then the list itself as it takes the
// keyboard), and reports it once afterwards: by the last part of it reported (its row), else
// as itself.
void reportOnceAfter(QObject* object, const std::function<void()>& change);
