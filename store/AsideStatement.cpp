#include "store/AsideStatement.h"

#include "store/CipherDriver.h"
#include "store/WorkBeside.h"
#include "store/WorkspaceErrors.h"

#include <QSqlDatabase>
#include <QSqlError>

#include <sqlcipher/sqlite3.h>

namespace store {

namespace {

struct Outcome {
    int code = SQLITE_OK;
    QString text;
};

// Prepares, binds and steps the statement to its end, holding the connection's lock from the
// step to the error text, so that another thread's call cannot replace the text in between.
Outcome runStatement(sqlite3* db, const QByteArray& sql, const QList<QByteArray>& texts)
{
    sqlite3_mutex* lock = sqlite3_db_mutex(db);
    sqlite3_mutex_enter(lock);
    Outcome outcome;
    sqlite3_stmt* statement = nullptr;
    outcome.code = sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &statement, nullptr);
    for (qsizetype i = 0; outcome.code == SQLITE_OK && i < texts.size(); ++i)
        outcome.code = sqlite3_bind_text64(statement, int(i + 1), texts.at(i).constData(),
                                           sqlite3_uint64(texts.at(i).size()), SQLITE_STATIC, SQLITE_UTF8);
    if (outcome.code == SQLITE_OK) {
        int stepped = SQLITE_ROW;
        while (stepped == SQLITE_ROW)
            stepped = sqlite3_step(statement);
        outcome.code = stepped == SQLITE_DONE ? SQLITE_OK : stepped;
    }
    if (outcome.code != SQLITE_OK)
        outcome.text = QString::fromUtf8(sqlite3_errmsg(db));
    sqlite3_finalize(statement);
    sqlite3_mutex_leave(lock);
    return outcome;
}

void requireDone(const Outcome& outcome)
{
    if (outcome.code != SQLITE_OK)
        throw DriverError(QSqlError(QString(), outcome.text, QSqlError::StatementError,
                                    QString::number(outcome.code & 0xff)));
}

} // namespace

void throwEngineError(int code)
{
    // The engine's own text of the code: the connection's last message may be another thread's.
    throw DriverError(QSqlError(QString(), QString::fromUtf8(sqlite3_errstr(code)), QSqlError::StatementError,
                                QString::number(code & 0xff)));
}

void runWithEngineOffThread(const QSqlDatabase& connection, const std::function<void(sqlite3*)>& work,
                            const std::function<void()>& waiting)
{
    sqlite3* db = engineOf(connection);
    // Without a lock of the connection's own, a call of the calling thread while the work runs
    // would race with it.
    runOffThread([&] { work(db); }, sqlite3_db_mutex(db) ? waiting : std::function<void()>(),
                 [db] { sqlite3_interrupt(db); });
}

void executeAside(const QSqlDatabase& connection, const QByteArray& sql, const QList<QByteArray>& texts,
                  const std::function<void()>& waiting)
{
    Outcome outcome;
    runWithEngineOffThread(connection, [&](sqlite3* db) { outcome = runStatement(db, sql, texts); }, waiting);
    requireDone(outcome);
}

} // namespace store
