#pragma once

#include <QJsonValue>
#include <QString>

class Store;

// The chart preferences as last published for the whole application (the
// application property "sharedPreferences"), read by everything that paints
// or narrates a chart without touching the workspace.

// Publishes store's preferences and refreshes every chart plate.
void publishSharedPreferences(Store& store);

// One published preference; its default when none was published (a JSON
// null for a key that is not a preference).
QJsonValue sharedPreference(const QString& key);
