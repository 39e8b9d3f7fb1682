#pragma once

#include <QMessageBox>
#include <QString>

class QDialog;
class QWidget;

// A box that arrives by a timer or a late reply (the update check's outcome and offer, an
// announcement, a sync message, a start-up notice) may find another modal window of the program
// up, or about to show: the progress dialog of long work shows itself a moment after the work
// began. Such a box opens over that window, in front of every window of the program, with the
// keyboard. Opened over the main window instead, it lay beneath the progress dialog, which kept
// the keyboard while the box blocked it.

// The window such a box opens over: the dialog of the work that holds the program (shown now when
// it was still waiting to show itself), else the program's active modal window, else its active
// window, else `fallback`.
QWidget* lateBoxOwner(QWidget* fallback);

// Runs `box` (made over lateBoxOwner) modally, raised and activated once it shows; gives exec()'s
// result.
int execLateBox(QDialog& box);

// Places a box that comes while long work holds the program (see WindowHold) beside the work's
// dialog, below it where the screen has room, else above or to a side: the progress stays in view.
void placeBesideWork(QWidget& box);

// Shows `box` (made over lateBoxOwner) modally without an event loop of its own, beside the work
// that holds the program, raised and activated once it shows.
void openLateBox(QDialog& box);

// A box of plain text with one OK button over lateBoxOwner(fallback). A name in quotes “…” stays
// on one line. While long work holds the program the box is opened beside the work's dialog and
// this returns at once: the work goes on while the box is up.
void showLateMessage(QWidget* fallback, QMessageBox::Icon icon, const QString& title, const QString& text);

// The text with every quoted span “…” of at most 24 characters joined so that no line breaks
// inside it (word joiners between its characters, its spaces no-break spaces); longer spans break
// as they must.
QString keepQuotedWhole(const QString& text);
