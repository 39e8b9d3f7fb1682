#pragma once

#include <QByteArray>
#include <QList>

#include <functional>

class QSqlDatabase;
struct sqlite3;

namespace store {

// Work with a workspace's engine beside the calling thread (see store/WorkBeside.h for how these
// differ from runOffThread): runWithEngineOffThread for work of its own statements, executeAside
// for one statement of the connection, a write included.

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

// Runs reading work with a workspace connection's engine on a thread of its own, under the same
// terms (executeAside is one statement run through this): `waiting` is called on the calling
// thread every few milliseconds until the work is done, and the work runs on the calling thread
// when there is nothing to wait with or the engine does not lock itself. The work must use the
// engine only through calls that lock it (statements of its own, not the connection's), so that
// the calling thread may read meanwhile. An exception of the work, or of `waiting` (the work is
// then interrupted and waited for), goes on to the caller.
void runWithEngineOffThread(const QSqlDatabase& connection, const std::function<void(sqlite3*)>& work,
                            const std::function<void()>& waiting);

// Result codes of the engine, as the workspace's driver reports them.
[[noreturn]] void throwEngineError(int code);

} // namespace store
