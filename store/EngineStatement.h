#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

struct sqlite3;
struct sqlite3_stmt;

namespace store {

// One statement on a workspace engine, for work that runs beside the connection's own statements
// (runWithEngineOffThread): a read, or a write in the connection's transaction. Each call locks
// the engine itself, and a failure throws DriverError with the engine's text of its code.
class EngineStatement {
public:
    EngineStatement(sqlite3* db, const QByteArray& sql);
    ~EngineStatement();
    EngineStatement(const EngineStatement&) = delete;
    EngineStatement& operator=(const EngineStatement&) = delete;

    // Binds a text to the 1-based parameter and starts the statement again.
    void bindText(int parameter, const QString& text);
    // Steps to the next row; false after the last.
    bool next();
    // The column's text, holding no more memory than it needs.
    QString text(int column) const;
    // The column's text as the engine keeps it (UTF-8), valid until the statement steps or ends.
    QByteArrayView view(int column) const;
    qint64 integer(int column) const;

private:
    sqlite3_stmt* statement = nullptr;
};

} // namespace store
