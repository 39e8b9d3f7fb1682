/*
 * Reads and alters a workspace database from outside its Store, so tests can compare what is
 * really on disk. A Workspace owns a temporary folder and the Store opened on it, and its query
 * methods pass the folder path on to the free functions. Each of those opens a connection of its
 * own with an empty key and gives it up on return. The drivers must be registered beforehand,
 * which the Workspace constructor does.
 */
#include "ContentFixture.h"

#include "engine/ChartEngine.h"
#include "store/CipherDriver.h"
#include "store/ScopedConnection.h"

#include <QFile>
#include <QJsonArray>
#include <QSqlRecord>

#include <stdexcept>

namespace content {

namespace {

QString databasePath(const QString& dataDir)
{
    return dataDir + QStringLiteral("/workspace.sqlite");
}

QString rowText(const QSqlQuery& query)
{
    QStringList cells;
    const QSqlRecord record = query.record();
    for (int i = 0; i < record.count(); ++i) {
        // NULL gets its own marker so that it differs from an empty string: the row (1, NULL, '')
        // becomes "1|<null>|".
        cells.append(query.isNull(i) ? QStringLiteral("<null>") : query.value(i).toString());
    }
    return cells.join(QLatin1Char('|'));
}

} // namespace

Workspace::Workspace()
{
    store::registerWorkspaceDrivers();
    reopen();
}

Workspace::~Workspace() = default;

void Workspace::reopen()
{
    // The old Store must be gone first: make_unique alone would build the new one while the old
    // one still held the folder.
    opened.reset();
    opened = std::make_unique<Store>(folder.path(), nullptr, QByteArray());
}

void Workspace::close()
{
    // Until reopen() runs, store() must not be called, because it dereferences this pointer.
    // dump(), sql() and value() need only the folder and keep working.
    opened.reset();
}

QStringList Workspace::dump() const
{
    return dumpDatabase(folder.path());
}

void Workspace::sql(const QStringList& statements) const
{
    runSql(folder.path(), statements);
}

QVariant Workspace::value(const QString& sql) const
{
    return queryValue(folder.path(), sql);
}

QStringList dumpDatabase(const QString& dataDir)
{
    store::ScopedConnection side(store::openProtectedDatabase(databasePath(dataDir), {}, true));
    QStringList lines;
    QStringList tables;
    {
        QSqlQuery schema = store::executeOn(side.db,
                QStringLiteral("SELECT type,name,sql FROM sqlite_master ORDER BY type,name"));
        while (schema.next()) {
            lines.append(rowText(schema));
            // Indexes, views and triggers appear in the dump by their definition alone; only
            // tables are read row by row below.
            if (schema.value(0).toString() == QStringLiteral("table")) {
                tables.append(schema.value(1).toString());
            }
        }
    }
    for (const QString& pragma : {QStringLiteral("PRAGMA user_version"), QStringLiteral("PRAGMA application_id")}) {
        QSqlQuery version = store::executeOn(side.db, pragma);
        while (version.next()) {
            lines.append(pragma + QLatin1Char('=') + rowText(version));
        }
    }
    for (const QString& table : tables) {
        // The fixed order makes two dumps comparable line by line. It relies on rowid, so a
        // WITHOUT ROWID table cannot be dumped this way.
        QSqlQuery rows = store::executeOn(side.db, QStringLiteral("SELECT * FROM \"%1\" ORDER BY rowid").arg(table));
        while (rows.next()) {
            lines.append(table + QLatin1Char(':') + rowText(rows));
        }
    }
    return lines;
}

void runSql(const QString& dataDir, const QStringList& statements)
{
    store::ScopedConnection side(store::openProtectedDatabase(databasePath(dataDir), {}, false));
    for (const QString& statement : statements) {
        store::executeOn(side.db, statement);
    }
}

QVariant queryValue(const QString& dataDir, const QString& sql)
{
    return queryDatabase(databasePath(dataDir), sql);
}

QVariant queryDatabase(const QString& path, const QString& sql)
{
    store::ScopedConnection side(store::openProtectedDatabase(path, {}, true));
    QSqlQuery query = store::executeOn(side.db, sql);
    // No row gives an invalid QVariant, whose toInt() is 0, the same as a stored 0.
    return query.next() ? query.value(0) : QVariant();
}

QJsonObject chartSnapshot(const QString& time, const QList<int>& lines)
{
    QJsonArray values;
    for (const int line : lines) {
        values.append(line);
    }
    return engine::computeChart(QJsonObject{{QStringLiteral("time"), time}, {QStringLiteral("lines"), values}});
}

QJsonObject newRecord(const QString& folderId, const QString& question)
{
    return QJsonObject{{QStringLiteral("folder"), folderId}, {QStringLiteral("question"), question},
            {QStringLiteral("snapshot"), chartSnapshot()}};
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened gives the same empty array as an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // A failed write returns -1 and a short one fewer bytes, so one comparison catches both.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        throw std::runtime_error("cannot write test file");
    }
}

} // namespace content
