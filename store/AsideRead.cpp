/*
 * Runs one keyed query through runWithEngineOffThread and finishes the object inside that work, so
 * that parsing and adding members do not hold the calling thread either.
 */
#include "store/AsideRead.h"

#include "store/AsideStatement.h"
#include "store/EngineStatement.h"
#include "store/StoredJson.h"

namespace store {

std::optional<QJsonObject> readObjectAside(const QSqlDatabase& connection, const QByteArray& sql, const QString& key,
        const QJsonObject& laid, const std::function<void()>& waiting)
{
    std::optional<QJsonObject> object;
    runWithEngineOffThread(connection, [&](sqlite3* db) {
        EngineStatement row(db, sql);
        row.bindText(1, key);
        if (row.next()) {
            const QByteArrayView value = row.view(0);
            object = parseJsonObject(QByteArray(value.data(), value.size()), "资料格式损坏");
            // A member of the same name is replaced: {"a":2} laid over {"a":1,"b":3} gives
            // {"a":2,"b":3}.
            for (auto it = laid.begin(); it != laid.end(); ++it) {
                object->insert(it.key(), it.value());
            }
        }
    }, waiting);
    return object;
}

} // namespace store
