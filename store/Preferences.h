#pragma once

#include <QJsonObject>

// The eighteen workspace preferences (display, narration and calculation options of six-line
// charts) with their defaults, and the check of preference values that come from outside
// (backups, sync).

// Every preference key with its default value.
QJsonObject defaultPreferences();

// Checks the members of the object that are preference keys (other keys are ignored). Throws
// std::invalid_argument "设置内容无效" for a value of the wrong type or outside its allowed values.
void validatePreferences(const QJsonObject& preferences);
