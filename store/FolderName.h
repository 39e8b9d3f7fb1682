#pragma once

#include <QString>

// The folder-name rule: no line breaks or control characters anywhere (checked
// before trimming), then 1 to 50 characters once trimmed. Returns the trimmed
// name or throws std::invalid_argument with the user's message.
QString validateFolderName(const QString& name);
