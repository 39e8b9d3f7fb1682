#pragma once

#include <QSize>

class QWidget;

// Resizes the window to the preferred size bounded by its screen's available
// area less 16 pixels of width and 48 of height.
void resizeWindowToScreen(QWidget* window, QSize preferred);

// Keeps a window's frame (title bar included) inside its screen's available
// area: a window about to be shown for the first time is put in the middle of
// that area, unless it was already given a place (a dialog over its parent),
// which is then only pulled inside; a shown one that has grown or been placed
// past an edge is moved back inside it. Before the desktop has framed the
// window, the frame of another shown window (or the room resizeWindowToScreen
// leaves) stands in for its own. WindowPlacement calls it for every window
// but the dialogs that Qt puts over their parents.
void keepWindowOnScreen(QWidget* window);

// Only pulls a window's frame (title bar included) inside its screen's
// available area, leaving a window that is inside where it is.
void pullWindowOnScreen(QWidget* window);

// A dialog that Qt has just put over its parent, before it is on the screen:
// Qt gives the place of its frame, which the desktop adds only once the
// dialog is mapped, so the client area goes down and right by the frame
// expected (as for keepWindowOnScreen); then the frame is pulled inside.
void keepDialogOverParent(QWidget* dialog);

// Whether the window's client area stands where keepWindowOnScreen or
// pullWindowOnScreen last put it (false for a window they never placed).
bool standsWherePlaced(const QWidget* window);

// Puts a shown dialog's frame in the middle of its parent window's frame as
// Qt has it now (the desktop may report where the parent really went only
// after the dialog was placed), then pulls it inside the screen. Like
// keepDialogOverParent, it leaves the dialog without a place of its own.
void centreDialogOverParent(QWidget* dialog);

// resizeWindowToScreen with the width raised so that a chart plate fits
// beside `extra` pixels of other content.
void resizeWindowForPlate(QWidget* window, QSize preferred, int extra);

// Makes a button answer the native accessibility queries of the desktop like
// a standard push button. Only the "windows" platform needs this; elsewhere
// the button stays a plain widget.
void installMouseButtonHandle(QWidget* button);
