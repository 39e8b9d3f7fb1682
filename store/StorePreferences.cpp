#include "store/Store.h"

#include "store/Preferences.h"
#include "store/StoredSettings.h"
#include "store/WorkspaceIds.h"

#include <QJsonDocument>
#include <QSettings>

#include <stdexcept>

namespace {

// A stored member that is there but not allowed: a damaged row, or a value a
// newer program version wrote.
bool isDamaged(const QJsonObject& stored, const QString& key)
{
    return stored.contains(key) && !isValidPreference(key, stored.value(key));
}

} // namespace

QJsonObject Store::storedPreferences(bool* found)
{
    const std::optional<ObjectMembers> row = readStoredSettings(*this);
    *found = row.has_value();
    // A member that no longer reads is left out (its preference reads as its default); a text
    // that is no object at all counts as an empty object.
    return row ? row->members : QJsonObject();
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
                {kStoredSettingsKey, QString::fromUtf8(QJsonDocument(stored).toJson(QJsonDocument::Compact))});
    }, false);
    emit preferencesChanged();
}
