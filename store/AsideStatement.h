#pragma once

#include <QByteArray>
#include <QList>

#include <functional>

class QSqlDatabase;

namespace store {

// Runs one statement of a workspace connection on a thread of its own, so that a single long
// write (a text of many megabytes, a commit with the journal's checkpoint that follows it) does
// not hold the calling thread: `waiting` is called on the calling thread every few milliseconds
// until the statement is done (it keeps a window alive). The texts are bound in order.
//
// If `waiting` throws, the statement is interrupted (a write inside a transaction then rolls the
// transaction back) and the exception goes on once the statement has stopped. Throws
// DriverError when the statement fails. On an engine built without locking of its own the
// statement runs on the calling thread.
void executeAside(const QSqlDatabase& connection, const QByteArray& sql, const QList<QByteArray>& texts,
                  const std::function<void()>& waiting);

} // namespace store
