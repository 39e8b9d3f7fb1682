/*
 * Fetches the settings row from metadata and splits it into members.
 */
#include "store/StoredSettings.h"

#include "store/Store.h"

#include <QSqlQuery>

std::optional<ObjectMembers> readStoredSettings(Store& store)
{
    QSqlQuery row = store.execute(QStringLiteral("SELECT value FROM metadata WHERE key=?"), {kStoredSettingsKey});
    if (!row.next()) {
        return std::nullopt;
    }
    // A NULL value becomes empty text here, not nullopt.
    return readObjectMembers(row.value(0).toString().toUtf8());
}
