#include "store/Store.h"

#include "store/Preferences.h"
#include "store/WorkspaceIds.h"

#include <QJsonDocument>
#include <QSettings>

#include <stdexcept>

namespace {

const QString kSettingsKey = QStringLiteral("portable.settings");

// A stored member that is there but not allowed: a damaged row, or a value a
// newer program version wrote.
bool isDamaged(const QJsonObject& stored, const QString& key)
{
    return stored.contains(key) && !isValidPreference(key, stored.value(key));
}

} // namespace

QJsonObject Store::storedPreferences(bool* found)
{
    QSqlQuery row = execute(QStringLiteral("SELECT value FROM metadata WHERE key=?"), {kSettingsKey});
    *found = row.next();
    if (!*found) {
        return {};
    }
    // Text that is not a JSON object counts as an empty object.
    return QJsonDocument::fromJson(row.value(0).toString().toUtf8()).object();
}

QJsonObject Store::preferences()
{
    QJsonObject result = defaultPreferences();
    const QSettings settings;
    result.insert(QStringLiteral("tabletAbbreviateLabels"),
            settings.value(QStringLiteral("tabletAbbreviateLabels"), true).toBool());
    bool found = false;
    const QJsonObject stored = storedPreferences(&found);
    if (!found) {
        result.insert(QStringLiteral("distinguishZiHours"),
                settings.value(QStringLiteral("distinguishEarlyLateZi"), true).toBool());
        return result;
    }
    for (const QString& key : defaultPreferences().keys()) {
        if (stored.contains(key) && isValidPreference(key, stored.value(key))) {
            result.insert(key, stored.value(key));
        }
    }
    return result;
}

void Store::setPreference(const QString& key, const QJsonValue& value)
{
    validatePreferences(QJsonObject{{key, value}});
    QJsonObject inForce = preferences();
    bool found = false;
    // A damaged stored value reads as its default; setting that default must
    // still write, or the settings dialog could never repair the row.
    if (inForce.value(key) == value && !isDamaged(storedPreferences(&found), key)) {
        return;
    }
    inForce.insert(key, value);
    transact([&] {
        bool exists = false;
        QJsonObject stored = storedPreferences(&exists);
        for (auto it = inForce.constBegin(); it != inForce.constEnd(); ++it) {
            if (it.key() == key || !isDamaged(stored, it.key())) {
                stored.insert(it.key(), it.value());
            }
        }
        stored.insert(QStringLiteral("settingsSchemaVersion"), 7);
        stored.insert(QStringLiteral("applicationSettingsIncluded"), true);
        stored.insert(QStringLiteral("updatedAtUtc"), utcNowText());
        stored.remove(QStringLiteral("oneShakeEnabled"));
        execute(QStringLiteral("INSERT OR REPLACE INTO metadata VALUES(?,?)"),
                {kSettingsKey, QString::fromUtf8(QJsonDocument(stored).toJson(QJsonDocument::Compact))});
    }, false);
    emit preferencesChanged();
}
