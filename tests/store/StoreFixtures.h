#pragma once

#include "store/Protection.h"
#include "store/ScopedConnection.h"

#include <QFile>
#include <QSqlDatabase>
#include <QTemporaryFile>

#include <unistd.h>

namespace fixtures {

inline QByteArray key(char seed)
{
    QByteArray bytes(32, Qt::Uninitialized);
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(seed + i * 7);
    return bytes;
}

inline QByteArray fileHead(const QString& path, qint64 size = 16)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(size) : QByteArray();
}

inline const QByteArray plainHeader("SQLite format 3\0", 16);

// A small workspace-like database: an AUTOINCREMENT table with every value
// kind, a table with a composite key, an index, a trigger and both version
// numbers, in WAL mode.
inline void makeSampleDatabase(const QString& path, const QByteArray& key = {}, int rows = 40)
{
    store::ScopedConnection c(store::openProtectedDatabase(path, key, false));
    QSqlDatabase& db = c.db;
    store::executeOn(db, "PRAGMA foreign_keys=ON");
    store::executeOn(db, "PRAGMA journal_mode=WAL");
    store::executeOn(db, "CREATE TABLE items(id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL,"
                         " data BLOB, score REAL, note TEXT)");
    store::executeOn(db, "CREATE TABLE tags(item INTEGER NOT NULL REFERENCES items(id) ON DELETE CASCADE,"
                         " tag TEXT NOT NULL, PRIMARY KEY(tag, item))");
    store::executeOn(db, "CREATE INDEX items_name ON items(name)");
    store::executeOn(db, "CREATE TRIGGER items_touch AFTER UPDATE OF name ON items BEGIN"
                         " UPDATE items SET note='renamed' WHERE id=new.id; END");
    store::executeOn(db, "BEGIN");
    for (int i = 0; i < rows; ++i) {
        const QVariant note = i % 3 == 0 ? QVariant() : QVariant(QStringLiteral("卦例%1").arg(i));
        store::executeOn(db, "INSERT INTO items(name,data,score,note) VALUES(?,?,?,?)",
                         {QStringLiteral("名称%1").arg(i), QByteArray(i + 1, char(i)), i * 0.5, note});
        store::executeOn(db, "INSERT INTO tags VALUES(?,?)", {i + 1, QStringLiteral("t%1").arg(i % 4)});
    }
    store::executeOn(db, "DELETE FROM items WHERE id=3");
    store::executeOn(db, "COMMIT");
    store::executeOn(db, "PRAGMA user_version=4");
    store::executeOn(db, "PRAGMA application_id=1398359106");
}

// Collects what is written to the process's stderr between start and stop.
class StderrCapture {
public:
    StderrCapture()
    {
        file.open();
        std::fflush(stderr);
        saved = ::dup(2);
        ::dup2(file.handle(), 2);
    }
    ~StderrCapture() { stop(); }
    QByteArray stop()
    {
        if (saved >= 0) {
            std::fflush(stderr);
            ::dup2(saved, 2);
            ::close(saved);
            saved = -1;
        }
        QFile reader(file.fileName());
        return reader.open(QIODevice::ReadOnly) ? reader.readAll() : QByteArray();
    }

private:
    QTemporaryFile file;
    int saved = -1;
};

} // namespace fixtures
