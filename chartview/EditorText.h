#pragma once

#include <QString>

class QTextEdit;

// Puts plain text into a multi-line editor in the program's reading style
// (12 pt, airy lines, word wrap) and starts its undo history afresh.
void setEditorText(QTextEdit* editor, const QString& text);
