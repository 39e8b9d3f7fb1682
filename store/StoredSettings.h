#pragma once

#include "store/JsonObjectMembers.h"

#include <QString>

#include <optional>

class Store;

// The metadata key of the workspace's settings row (one JSON object).
inline const QString kStoredSettingsKey = QStringLiteral("portable.settings");

// The workspace's settings row member by member (readObjectMembers): every
// reader of the row keeps the same members, and one member that no longer
// reads never hides the others. Nothing when there is no row.
std::optional<ObjectMembers> readStoredSettings(Store& store);
