#pragma once

#include <QString>

class QWidget;

// The keyboard help shown by "键盘操作说明" (Shift+F1).
QString keyboardHelpText();

// A modal read-only text dialog "helpText" with a Close button: 450 × 200
// for a short text, 560 × 480 for one of four lines or more.
void showHelpDialog(QWidget* parent, const QString& title, const QString& text);
