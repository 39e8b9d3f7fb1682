#pragma once

#include <QJsonObject>

// Whether a chart snapshot in its full (expanded) form holds everything the
// display, the statistics and sync rely on. Pure; never throws.
bool isCompleteSnapshot(const QJsonObject& snapshot);
