#pragma once

#include <QMessageBox>
#include <QString>

class QDialog;
class QWidget;

// A box that arrives by a timer or a late reply (the update check's outcome and offer, an
// announcement, a sync message, a start-up notice) may find another modal window of the program
// up, or about to show: the progress dialog of long work shows itself a moment after the work
// began. Such a box opens over that window, in front of every window of the program, with the
// keyboard; the work beneath it goes on once it is closed. Opened over the main window instead, it
// lay beneath the progress dialog, which kept the keyboard while the box blocked it.

// The window such a box opens over: the dialog of the work that holds the program (shown now when
// it was still waiting to show itself), else the program's active modal window, else its active
// window, else `fallback`.
QWidget* lateBoxOwner(QWidget* fallback);

// Runs `box` (made over lateBoxOwner) modally, raised and activated once it shows; gives exec()'s
// result.
int execLateBox(QDialog& box);

// A box of plain text with one OK button over lateBoxOwner(fallback). A name in quotes “…” stays
// on one line.
void showLateMessage(QWidget* fallback, QMessageBox::Icon icon, const QString& title, const QString& text);

// The text with every quoted span “…” of at most 24 characters joined so that no line breaks
// inside it (word joiners between its characters, its spaces no-break spaces); longer spans break
// as they must.
QString keepQuotedWhole(const QString& text);
