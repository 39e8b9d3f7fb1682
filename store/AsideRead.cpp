#include "store/AsideRead.h"

#include "store/AsideStatement.h"
#include "store/EngineStatement.h"
#include "store/StoredJson.h"

namespace store {

namespace {

// Runs `take` over the first row of the statement beside the caller; false when there is none.
bool readAside(const QSqlDatabase& connection, const QByteArray& sql, const QString& key,
        const std::function<void()>& waiting, const std::function<void(const EngineStatement&)>& take)
{
    bool found = false;
    runAside(connection, [&](sqlite3* db) {
        EngineStatement row(db, sql);
        row.bindText(1, key);
        found = row.next();
        if (found) {
            take(row);
        }
    }, waiting);
    return found;
}

} // namespace

std::optional<QJsonObject> readObjectAside(const QSqlDatabase& connection, const QByteArray& sql, const QString& key,
        const std::function<void()>& waiting)
{
    QJsonObject object;
    const bool found = readAside(connection, sql, key, waiting, [&](const EngineStatement& row) {
        const QByteArrayView value = row.view(0);
        object = parseJsonObject(QByteArray(value.data(), value.size()), "资料格式损坏");
    });
    return found ? std::optional(object) : std::nullopt;
}

std::optional<QString> readTextAside(const QSqlDatabase& connection, const QByteArray& sql, const QString& key,
        const std::function<void()>& waiting)
{
    QString text;
    const bool found = readAside(connection, sql, key, waiting, [&](const EngineStatement& row) { text = row.text(0); });
    return found ? std::optional(text) : std::nullopt;
}

} // namespace store
