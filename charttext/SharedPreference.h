#pragma once

#include <QJsonValue>
#include <QString>

namespace charttext {

// A preference in force: the member of the JSON object held in the application's dynamic property
// "sharedPreferences", else its default. Read on every call, so a published change shows at once;
// never fails (an unknown key gives an undefined value, read as false, 0 or empty).
QJsonValue sharedPreference(const QString& key);

} // namespace charttext
