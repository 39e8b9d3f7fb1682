#pragma once

#include <QString>

#include <exception>
#include <functional>

class QWidget;

// The one guard of user actions. Runs the action's body; a failure of the
// program is shown in a warning box over parent titled with the action, and
// never travels into Qt's event loop. Returns whether the body completed.
bool guardAction(QWidget* parent, const QString& title, const std::function<void()>& body);

// What the user reads of a failure: the program's own Chinese text, "内存不足"
// when memory ran out, and the action's own text for anything else (the
// English texts of libraries and of the system never reach the user).
QString userMessageOf(const std::exception& error, const QString& actionText);
