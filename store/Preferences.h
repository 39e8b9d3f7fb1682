#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

// The chart preferences of a workspace: display, narration and calculation
// options kept under the metadata key "portable.settings", carried in backups
// and synchronised. Machine settings (theme, font size, casting method) live
// in the settings file instead.

// The eighteen preference keys with their defaults.
QJsonObject defaultPreferences();

// Where the line narration may speak the six spirit or the hidden spirit.
const QStringList& narrationPositions();

// Throws std::invalid_argument "设置内容无效" when a member is not a
// preference or its value breaks the preference's rule. An empty object is
// valid.
void validatePreferences(const QJsonObject& values);

// True when the one value is allowed for the preference key.
bool isValidPreference(const QString& key, const QJsonValue& value);
