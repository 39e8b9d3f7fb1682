/*
 * Builds test content by inserting folders, records, groups, history and metadata through a Store,
 * and reads it back as values, text or bytes. Record and history rows carry compacted charts from
 * the engine, computed on first use and shared by later calls. The insert helpers run their SQL
 * inside the store's transact, while the helpers that take a path open a separate SQLite
 * connection, so their statements bypass the Store object.
 */
#include "LibraryFixture.h"

#include "engine/ChartEngine.h"
#include "engine/SnapshotCodec.h"
#include "store/Store.h"
#include "store/StoredJson.h"
#include "store/TitleSortKey.h"

#include <QFile>
#include <QJsonArray>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUuid>

#include <stdexcept>

namespace libfix {

namespace {

// Holds one named SQLite connection for its own lifetime. The random name keeps two instances from
// replacing each other in Qt's global list of connections. Queries returned by run must be gone
// before the object is, since they depend on the connection it removes.
class Connection {
public:
    explicit Connection(const QString& path)
        : name(QStringLiteral("libfix-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (!db.open()) {
            throw std::runtime_error(db.lastError().text().toStdString());
        }
    }
    ~Connection()
    {
        // This handle is a temporary that dies with the statement, so removeDatabase finds no copy
        // of it in use. The false stops the lookup from opening the database again.
        QSqlDatabase::database(name, false).close();
        QSqlDatabase::removeDatabase(name);
    }
    QSqlQuery run(const QString& sql) const
    {
        QSqlQuery query(QSqlDatabase::database(name, false));
        if (!query.exec(sql)) {
            throw std::runtime_error((sql + QStringLiteral(": ") + query.lastError().text()).toStdString());
        }
        return query;
    }

private:
    QString name;
};

} // namespace

QJsonObject fullSnapshot(int variant)
{
    static const QList<QJsonArray> lines{{7, 8, 9, 6, 7, 8}, {7, 7, 7, 7, 7, 7}, {8, 8, 6, 8, 9, 7}};
    static const QStringList times{"2024-03-05T08:30:00", "2023-11-20T23:40:00", "2025-06-01T12:00:00"};
    static QList<QJsonObject> cache;
    // The charts are computed together on the first call and kept for the rest of the process.
    if (cache.isEmpty()) {
        for (int i = 0; i < lines.size(); ++i) {
            cache.append(engine::computeChart(QJsonObject{{"time", times.at(i)}, {"lines", lines.at(i)}}));
        }
    }
    // Variants wrap around the three charts, so 4 gives the chart of 1. The number must not be
    // negative, as the remainder would then be no valid index.
    return cache.at(variant % cache.size());
}

QJsonObject recordPayload(const QString& title, const QString& createdAt, const QVariant& status, int variant)
{
    QJsonObject payload{
            {"question", title + QStringLiteral("？")},
            {"title", title},
            {"createdAt", createdAt},
            {"updatedAt", createdAt},
            {"judgment", ""},
            {"snapshot", engine::compactSnapshot(fullSnapshot(variant))},
    };
    // An invalid status leaves the key out altogether, which differs from storing an empty text.
    if (status.isValid()) {
        payload.insert("verificationStatus", status.toString());
    }
    return payload;
}

void addFolder(Store& store, const QString& id, const QString& name, const QJsonObject& payload)
{
    QJsonObject stored = payload;
    // These fixed times replace any createdAt or updatedAt in the caller's payload.
    stored.insert("createdAt", "2024-01-01T00:00:00.000Z");
    stored.insert("updatedAt", "2024-01-01T00:00:00.000Z");
    store.transact([&] {
        store.execute("INSERT INTO folders(id,name,payload) VALUES(?,?,?)", {id, name, storedJsonText(stored)});
    }, false);
}

void addRecord(Store& store, const QString& id, const QString& folder, const QString& title,
        const QString& createdAt, const QVariant& status, int variant)
{
    const QJsonObject payload = recordPayload(title, createdAt, status, variant);
    store.transact([&] {
        store.execute("INSERT INTO records(id,folder,payload,title_key) VALUES(?,?,?,?)",
                {id, folder, storedJsonText(payload), titleSortKey(title)});
    }, false);
}

void addGroup(Store& store, const QString& id, const QString& folder, const QString& name,
        const QStringList& members)
{
    store.transact([&] {
        store.execute("INSERT INTO case_groups(id,folder,name,sort_key,updated_at) VALUES(?,?,?,?,?)",
                {id, folder, name, titleSortKey(name), "2024-01-01T00:00:00.000Z"});
        for (const QString& member : members) {
            store.execute("INSERT INTO case_group_members(record,group_id) VALUES(?,?)", {member, id});
        }
    }, false);
}

void addHistory(Store& store, const QString& id, const QString& createdAt, int variant)
{
    const QJsonObject entry{{"id", id}, {"snapshot", engine::compactSnapshot(fullSnapshot(variant))}};
    store.transact([&] {
        store.execute("INSERT INTO history(id,created_at,record,payload) VALUES(?,?,NULL,?)",
                {id, createdAt, storedJsonText(entry)});
    }, false);
}

void setMetadata(Store& store, const QString& key, const QString& value)
{
    store.transact([&] {
        store.execute("INSERT INTO metadata(key,value) VALUES(?,?) ON CONFLICT(key) DO UPDATE SET value=excluded.value",
                {key, value});
    }, false);
}

void runOn(const QString& path, const QStringList& statements)
{
    const Connection connection(path);
    // Each statement runs by itself, so when one throws, the later ones are skipped and the
    // earlier ones stay done.
    for (const QString& statement : statements) {
        connection.run(statement);
    }
}

QVariant valueOn(const QString& path, const QString& sql)
{
    // Declared before the query so that it is destroyed after it.
    const Connection connection(path);
    QSqlQuery query = connection.run(sql);
    return query.next() ? query.value(0) : QVariant();
}

QStringList dumpRows(Store& store)
{
    QStringList tables;
    {
        // The main prefix leaves out temporary tables, which belong to one connection and not to
        // the workspace file.
        QSqlQuery names = store.execute("SELECT name FROM main.sqlite_master WHERE type='table' ORDER BY name");
        while (names.next()) {
            tables.append(names.value(0).toString());
        }
    }
    QStringList rows;
    for (const QString& table : tables) {
        QSqlQuery query = store.execute(QStringLiteral("SELECT * FROM main.\"%1\" ORDER BY 1").arg(table));
        while (query.next()) {
            QStringList cells;
            for (int i = 0; i < query.record().count(); ++i) {
                // NULL and empty text both become an empty cell, so a dump cannot tell them apart.
                cells.append(query.value(i).toString());
            }
            rows.append(table + QLatin1Char(':') + cells.join(QLatin1Char('|')));
        }
    }
    return rows;
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened gives the same empty result as an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace libfix
