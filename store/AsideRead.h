#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <optional>

class QSqlDatabase;

namespace store {

// Reads of one long value of a workspace (a text of megabytes) beside the calling thread, through
// runAside (store/AsideStatement.h): the calling thread calls `waiting` meanwhile and keeps a
// window answering. `sql` selects the value as its first column, with one parameter, bound to
// `key`; nothing when there is no such row.

// The value parsed as a stored JSON object on the reading thread; throws "资料格式损坏" when it
// does not read as one.
std::optional<QJsonObject> readObjectAside(const QSqlDatabase& connection, const QByteArray& sql, const QString& key,
        const std::function<void()>& waiting);

// The value as a text.
std::optional<QString> readTextAside(const QSqlDatabase& connection, const QByteArray& sql, const QString& key,
        const std::function<void()>& waiting);

} // namespace store
