#pragma once

#include <QJsonValue>

namespace tracking {

// True for a JSON number holding a whole value 0..9007199254740990 (times in milliseconds,
// versions, sequences); false for anything else. Never throws.
bool isJsonSafeInteger(const QJsonValue& value);

} // namespace tracking
