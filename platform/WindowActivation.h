#pragma once

class QWidget;

namespace platform {

// Whether the window that has the user's input belongs to this program. On
// this platform the program can only know its own windows: it is ours when
// the application is active.
bool foregroundIsOurs();

// Raises the window, asks the window system to activate it, and gives the
// focus widget (when given, visible and enabled) the keyboard focus.
void activateNativeWindow(QWidget* window, QWidget* focus);

// Brings the widget's window forward; when a modal dialog blocks it, that
// dialog comes forward instead (restored when minimised).
void bringToFront(QWidget* widget);

} // namespace platform
