#pragma once

#include <QString>

class QWidget;

// A question with a named confirm button (shortcut Y) and Cancel (N, the
// default); true only when the confirm button was clicked.
bool confirmAction(QWidget* parent, const QString& title, const QString& text, const QString& confirmLabel);
