#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <optional>

class QSqlDatabase;

namespace store {

// One long value of a workspace (a row of megabytes) read and parsed as a stored JSON object beside
// the calling thread, through runWithEngineOffThread (store/AsideStatement.h): the calling thread calls
// `waiting` meanwhile and keeps a window answering. `sql` selects the value as its first column,
// with one parameter, bound to `key`. The members of `laid` are laid over the object there too
// (a member added to an object of megabytes may copy it). Nothing when there is no such row;
// throws "资料格式损坏" when the value does not read as an object.
std::optional<QJsonObject> readObjectAside(const QSqlDatabase& connection, const QByteArray& sql, const QString& key,
        const QJsonObject& laid, const std::function<void()>& waiting);

} // namespace store
