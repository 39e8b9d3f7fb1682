#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1StringView>
#include <QString>

namespace charttext {

// A preference in force: the member of the JSON object held in the application's dynamic property
// "sharedPreferences", else its default. Read on every call, so a published change shows at once;
// never fails (an unknown key gives an undefined value, read as false, 0 or empty).
QJsonValue sharedPreference(const QString& key);

// The preferences in force at one moment, for code that reads several of them in one go.
class SharedPreferences {
public:
    SharedPreferences();

    QJsonValue value(QLatin1StringView key) const;
    bool flag(QLatin1StringView key) const { return value(key).toBool(); }
    QString text(QLatin1StringView key) const { return value(key).toString(); }

private:
    QJsonObject published_;
};

} // namespace charttext
