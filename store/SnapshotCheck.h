#pragma once

#include <QJsonObject>

#include <optional>

// Whether a chart snapshot in its full (expanded) form holds everything the
// display, the statistics and sync rely on. Pure; never throws.
bool isCompleteSnapshot(const QJsonObject& snapshot);

// The one check of whether a stored chart can be shown: the full form of a snapshot as the
// workspace stores it (any stored form) when it expands and is complete, std::nullopt otherwise.
// A case or history entry whose chart fails it is listed as an unreadable row everywhere.
// Never throws.
std::optional<QJsonObject> shownSnapshot(const QJsonObject& stored);
