#pragma once

#include <QJsonObject>

// Repairs empty "createdAt" and "updatedAt" of a stored payload in place: an
// empty creation time takes the update time, or the epoch when both are
// empty; then an empty update time takes the creation time.
void fillMissingTimes(QJsonObject& payload);
