#pragma once

#include <QString>

#include <functional>

class QWidget;

// The one guard of user actions. Runs the action's body; a failure of the
// program (an exception whose text is the user's message) is shown in a
// warning box over parent titled with the action, and never travels into
// Qt's event loop. Returns whether the body completed.
bool guardAction(QWidget* parent, const QString& title, const std::function<void()>& body);
