#pragma once

#include <QString>

class QScrollArea;
class QTextEdit;

// Puts plain text into a multi-line editor with the program's reading style
// (12 pt, loose letter and line spacing, wrapping at word boundaries); the
// editor's undo history and modified flag start afresh.
void setEditorText(QTextEdit* editor, const QString& text);

// The vertical scroll bar always shown, and enabled exactly while there is
// something to scroll.
void keepVerticalScrollBar(QScrollArea* area);
