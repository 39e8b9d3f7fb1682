/*
 * Builds the databases, rows and snapshots the store tests start from, and reads them back for
 * comparison. Raw files are made and inspected through short-lived side connections, while the add
 * functions write through an open Store in a transaction of their own. Both dump functions share
 * dumpWith and differ only in the connection that runs the queries. Older workspaces are built by
 * running the version lists in order, since later lists alter or refer to tables of earlier ones.
 * Snapshots come from the chart engine, except for one assembled by hand.
 */
#include "StoreFixtures.h"

#include "engine/ChartEngine.h"
#include "engine/SnapshotCodec.h"
#include "store/CipherDriver.h"
#include "store/Protection.h"
#include "store/ScopedConnection.h"
#include "store/StoredJson.h"
#include "store/TitleSortKey.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QSqlQuery>
#include <QSqlRecord>

#include <cstdio>
#include <functional>
#include <stdexcept>

#include <unistd.h>

namespace fixtures {

namespace {

QString workspacePath(const QString& dataDir)
{
    return dataDir + QStringLiteral("/workspace.sqlite");
}

// Marks NULL so that it stays distinct from empty text: the values 1, '' and NULL give
// "1||<null>".
QString rowText(const QSqlQuery& query)
{
    QStringList cells;
    const QSqlRecord record = query.record();
    for (int i = 0; i < record.count(); ++i) {
        cells.append(query.isNull(i) ? QStringLiteral("<null>") : query.value(i).toString());
    }
    return cells.join(QLatin1Char('|'));
}

QStringList dumpWith(const std::function<QSqlQuery(const QString&)>& run)
{
    QStringList lines;
    QStringList tables;
    {
        // SQLite lists sqlite_sequence here as a table once an AUTOINCREMENT table exists, so the
        // dump covers those counters too. The block ends the schema query before the tables are
        // read.
        QSqlQuery schema = run(QStringLiteral("SELECT type,name,sql FROM main.sqlite_master ORDER BY type,name"));
        while (schema.next()) {
            lines.append(rowText(schema));
            if (schema.value(0).toString() == QStringLiteral("table")) {
                tables.append(schema.value(1).toString());
            }
        }
    }
    for (const QString& pragma : {QStringLiteral("PRAGMA main.user_version"), QStringLiteral("PRAGMA main.application_id")}) {
        QSqlQuery version = run(pragma);
        while (version.next()) {
            lines.append(pragma + QLatin1Char('=') + rowText(version));
        }
    }
    for (const QString& table : tables) {
        // Ordering by rowid needs tables that have one; a WITHOUT ROWID table would make this
        // query fail.
        QSqlQuery rows = run(QStringLiteral("SELECT * FROM main.\"%1\" ORDER BY rowid").arg(table));
        while (rows.next()) {
            lines.append(table + QLatin1Char(':') + rowText(rows));
        }
    }
    return lines;
}

// The base schema. The CREATE statements have no IF NOT EXISTS, so the list needs a database
// without these tables.
const QStringList kVersion1 = {
    "CREATE TABLE folders(seq INTEGER PRIMARY KEY AUTOINCREMENT,id TEXT NOT NULL UNIQUE,name TEXT NOT NULL UNIQUE,payload TEXT NOT NULL CHECK(json_valid(payload)))",
    "CREATE TABLE records(seq INTEGER PRIMARY KEY AUTOINCREMENT,id TEXT NOT NULL UNIQUE,folder TEXT NOT NULL REFERENCES folders(id) ON DELETE CASCADE,payload TEXT NOT NULL CHECK(json_valid(payload)))",
    "CREATE INDEX records_folder_seq ON records(folder,seq)",
    "CREATE TABLE drafts(seq INTEGER PRIMARY KEY AUTOINCREMENT,id TEXT NOT NULL UNIQUE,folder TEXT REFERENCES folders(id) ON DELETE CASCADE,payload TEXT NOT NULL CHECK(json_valid(payload)))",
    "CREATE TABLE metadata(key TEXT PRIMARY KEY,value TEXT NOT NULL)",
    "PRAGMA application_id=1398359106",
    "PRAGMA user_version=1",
};

// SQLite accepts a new NOT NULL column only with a default that is not NULL, hence the empty
// title_key for rows that already exist.
const QStringList kVersion2 = {
    "ALTER TABLE records ADD COLUMN title_key TEXT NOT NULL DEFAULT ''",
    "CREATE TABLE notes(id TEXT PRIMARY KEY NOT NULL,record TEXT NOT NULL REFERENCES records(id) ON DELETE CASCADE,content TEXT NOT NULL,created_at TEXT NOT NULL,updated_at TEXT NOT NULL)",
    "CREATE INDEX notes_record_time ON notes(record,created_at,id)",
    "CREATE INDEX records_folder_saved ON records(folder,json_extract(payload,'$.createdAt') DESC,id)",
    "CREATE INDEX records_folder_title ON records(folder,title_key,id)",
    "PRAGMA user_version=2",
};

// The triggers keep a group inside one folder and drop it when a deletion leaves fewer than two
// members: a group of three survives losing one, but losing another leaves 1 < 2 and the group row
// goes. Moving a record to another folder removes its membership, which can set off the same
// pruning. If a record or group is missing, the folder comparison yields NULL and the insert
// trigger stays quiet, leaving the refusal to the foreign keys.
const QStringList kVersion3 = {
    "CREATE TABLE case_groups(id TEXT PRIMARY KEY NOT NULL,folder TEXT NOT NULL REFERENCES folders(id) ON DELETE CASCADE,name TEXT NOT NULL,sort_key TEXT NOT NULL,updated_at TEXT NOT NULL)",
    "CREATE INDEX group_folder ON case_groups(folder)",
    "CREATE TABLE case_group_members(record TEXT PRIMARY KEY NOT NULL REFERENCES records(id) ON DELETE CASCADE,group_id TEXT NOT NULL REFERENCES case_groups(id) ON DELETE CASCADE)",
    "CREATE INDEX group_members ON case_group_members(group_id)",
    "CREATE TRIGGER group_member_folder BEFORE INSERT ON case_group_members WHEN (SELECT folder FROM records WHERE id=NEW.record) != (SELECT folder FROM case_groups WHERE id=NEW.group_id) BEGIN SELECT RAISE(ABORT,'卦例和组必须在同一分类'); END",
    "CREATE TRIGGER prune_small_group AFTER DELETE ON case_group_members BEGIN DELETE FROM case_groups WHERE id=OLD.group_id AND (SELECT count(*) FROM case_group_members WHERE group_id=OLD.group_id)<2; END",
    "CREATE TRIGGER detach_moved_member AFTER UPDATE OF folder ON records WHEN OLD.folder != NEW.folder BEGIN DELETE FROM case_group_members WHERE record=NEW.id AND group_id IN (SELECT id FROM case_groups WHERE folder!=NEW.folder); END",
    "CREATE TABLE history(id TEXT PRIMARY KEY NOT NULL,created_at TEXT NOT NULL,record TEXT REFERENCES records(id) ON DELETE SET NULL,payload TEXT NOT NULL CHECK(json_valid(payload)))",
    "CREATE INDEX history_time ON history(created_at DESC,id DESC)",
    "PRAGMA user_version=3",
};

} // namespace

// ---- Files

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, so the result alone does not tell a missing
    // file from an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray fileHead(const QString& path, qint64 size)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(size) : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // A short write counts as a failure, so a test does not go on with part of its input.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        throw std::runtime_error("cannot write test file");
    }
}

QString canonicalPath(const QString& path)
{
    // canonicalFilePath returns an empty string for a path that does not exist, so the folder has
    // to be created first.
    return QFileInfo(path).canonicalFilePath();
}

QByteArray key(char seed)
{
    QByteArray bytes(32, Qt::Uninitialized);
    for (int i = 0; i < bytes.size(); ++i) {
        // Steps of 7 stay distinct over 32 bytes: seed 0 gives 0, 7, 14 and so on up to 217.
        // Larger sums wrap within a byte, and another seed shifts every position.
        bytes[i] = char(seed + i * 7);
    }
    return bytes;
}

// ---- Side connections

void runOn(const QString& path, const QStringList& statements)
{
    // No transaction is opened here, so unless the list brings its own BEGIN, statements that ran
    // before a failing one stay in the file.
    store::ScopedConnection side(store::openProtectedDatabase(path, {}, false));
    for (const QString& statement : statements) {
        store::executeOn(side.db, statement);
    }
}

QVariant queryDatabase(const QString& path, const QString& sql)
{
    store::ScopedConnection side(store::openProtectedDatabase(path, {}, true));
    // Declared after the connection, so the query is destroyed first and no statement is left open
    // when the connection closes.
    QSqlQuery query = store::executeOn(side.db, sql);
    return query.next() ? query.value(0) : QVariant();
}

void runSql(const QString& dataDir, const QStringList& statements)
{
    runOn(workspacePath(dataDir), statements);
}

QVariant queryValue(const QString& dataDir, const QString& sql)
{
    return queryDatabase(workspacePath(dataDir), sql);
}

QStringList dumpWorkspace(const QString& dataDir)
{
    // A separate connection sees committed data only, which is why tests can use this to prove
    // that a rollback left the file alone.
    store::ScopedConnection side(store::openProtectedDatabase(workspacePath(dataDir), {}, true));
    return dumpWith([&](const QString& sql) { return store::executeOn(side.db, sql); });
}

QStringList dumpRows(Store& store)
{
    // Runs on the Store's own connection, so inside a transaction it also shows rows that are not
    // committed yet.
    return dumpWith([&](const QString& sql) { return store.execute(sql); });
}

// ---- Workspace files

void makeWorkspace(const QString& dataDir, int version)
{
    // The lists accumulate, and each later user_version overrides the one before. Version 2 runs
    // kVersion1 and then kVersion2; version 4 has the same tables as 3 and differs only in the
    // number.
    QStringList statements = kVersion1;
    if (version >= 2) {
        statements += kVersion2;
    }
    if (version >= 3) {
        statements += kVersion3;
    }
    if (version >= 4) {
        statements += QStringLiteral("PRAGMA user_version=4");
    }
    runSql(dataDir, statements);
}

void makeSampleDatabase(const QString& path, const QByteArray& key, int rows)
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
    // One transaction around the rows avoids a separate commit for every insert.
    store::executeOn(db, "BEGIN");
    for (int i = 0; i < rows; ++i) {
        // Every third note is NULL. For i = 1 the row has id 2, a blob of two bytes of value 1,
        // score 0.5, a text note and the tag t1.
        const QVariant note = i % 3 == 0 ? QVariant() : QVariant(QStringLiteral("卦例%1").arg(i));
        store::executeOn(db, "INSERT INTO items(name,data,score,note) VALUES(?,?,?,?)",
                         {QStringLiteral("名称%1").arg(i), QByteArray(i + 1, char(i)), i * 0.5, note});
        // i + 1 matches the id AUTOINCREMENT hands out in a new table, and the foreign key needs
        // that item to exist already.
        store::executeOn(db, "INSERT INTO tags VALUES(?,?)", {i + 1, QStringLiteral("t%1").arg(i % 4)});
    }
    // Leaves a gap in the ids and takes the item's tag with it through the cascade. With the
    // default 40 rows, 39 items and 39 tags remain; with fewer than three rows nothing is deleted.
    store::executeOn(db, "DELETE FROM items WHERE id=3");
    store::executeOn(db, "COMMIT");
    store::executeOn(db, "PRAGMA user_version=4");
    store::executeOn(db, "PRAGMA application_id=1398359106");
}

// The drivers must be registered before reopen creates the first Store.
Workspace::Workspace()
{
    store::registerWorkspaceDrivers();
    reopen();
}

// Members go in reverse order of declaration: the Store closes first, then the temporary folder is
// deleted.
Workspace::~Workspace() = default;

void Workspace::reopen()
{
    // Closes the old Store first. Assigning alone would construct the new one while the old one
    // still had the same folder open.
    opened.reset();
    opened = std::make_unique<Store>(folder.path(), nullptr, QByteArray());
}

// store() must not be used after this until reopen; dir, dump, sql and value go through the folder
// and keep working.
void Workspace::close()
{
    opened.reset();
}

// ---- Charts and content

QJsonObject chartSnapshot(const QString& time, const QList<int>& lines)
{
    QJsonArray values;
    for (const int line : lines) {
        values.append(line);
    }
    return engine::computeChart(QJsonObject{{QStringLiteral("time"), time}, {QStringLiteral("lines"), values}});
}

// The first call computes the three snapshots and later calls reuse them. The variant wraps, so 4
// picks entry 4 % 3 = 1, but it must not be negative, because the remainder would then be a
// negative index. The cache is filled without a lock, so calls belong on one thread.
QJsonObject fullSnapshot(int variant)
{
    static const QList<QJsonArray> lines{{7, 8, 9, 6, 7, 8}, {7, 7, 7, 7, 7, 7}, {8, 8, 6, 8, 9, 7}};
    static const QStringList times{"2024-03-05T08:30:00", "2023-11-20T23:40:00", "2025-06-01T12:00:00"};
    static QList<QJsonObject> cache;
    if (cache.isEmpty()) {
        for (int i = 0; i < lines.size(); ++i) {
            cache.append(engine::computeChart(QJsonObject{{"time", times.at(i)}, {"lines", lines.at(i)}}));
        }
    }
    return cache.at(variant % cache.size());
}

// The parts agree with each other: lines alternate from yang at position 1, matching the code
// 101010, isShi and isYing are three lines apart, and with no moving line the changed hexagram is
// null.
QJsonObject completeSnapshot()
{
    static const char* branches[] = {"zi", "chou", "yin", "mao", "chen", "si"};
    QJsonArray lines;
    for (int i = 0; i < 6; ++i) {
        lines.append(QJsonObject{{"position", i + 1}, {"yinYang", i % 2 ? "yin" : "yang"}, {"branch", branches[i]},
                {"element", "wood"}, {"hiddenSpirits", QJsonArray()}, {"isShi", i == 0}, {"isYing", i == 3},
                {"moving", false}});
    }
    return QJsonObject{{"resultSchemaVersion", 5}, {"linesBottomUp", lines},
            {"primaryHexagram", QJsonObject{{"codeBottomUp", "101010"}, {"palaceElement", "fire"}}},
            {"changedHexagram", QJsonValue::Null},
            {"calendar", QJsonObject{{"monthBuildBranch", "yin"}, {"dayPillar", QJsonObject{{"text", "甲子"}}}}}};
}

QJsonObject newRecord(const QString& folderId, const QString& question)
{
    return QJsonObject{{QStringLiteral("folder"), folderId}, {QStringLiteral("question"), question},
            {QStringLiteral("snapshot"), chartSnapshot()}};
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
    // An invalid status leaves the field out altogether, so tests can also store a record that has
    // none.
    if (status.isValid()) {
        payload.insert("verificationStatus", status.toString());
    }
    return payload;
}

void addFolder(Store& store, const QString& id, const QString& name, const QJsonObject& payload)
{
    // Both timestamps are set after copying, so they replace values of the same name in the
    // caller's payload.
    QJsonObject stored = payload;
    stored.insert("createdAt", "2024-01-01T00:00:00.000Z");
    stored.insert("updatedAt", "2024-01-01T00:00:00.000Z");
    store.transact([&] {
        store.execute("INSERT INTO folders(id,name,payload) VALUES(?,?,?)", {id, name, storedJsonText(stored)});
    }, false);
}

void addRecord(Store& store, const QString& id, const QString& folder, const QString& title,
        const QString& createdAt, const QVariant& status, int variant)
{
    // The title goes into the payload and, through titleSortKey, into the title_key column.
    // Writing one without the other would leave the two out of step. The column exists from
    // version 2 on.
    const QJsonObject payload = recordPayload(title, createdAt, status, variant);
    store.transact([&] {
        store.execute("INSERT INTO records(id,folder,payload,title_key) VALUES(?,?,?,?)",
                {id, folder, storedJsonText(payload), titleSortKey(title)});
    }, false);
}

void addGroup(Store& store, const QString& id, const QString& folder, const QString& name,
        const QStringList& members)
{
    // The group row comes first because members refer to it, and each member's record must already
    // be in the same folder or the trigger aborts the whole transaction. A group of one can be
    // created, as pruning reacts only to deletions.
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
    // The entry stands alone: its record column is NULL, so no record has to exist.
    const QJsonObject entry{{"id", id}, {"snapshot", engine::compactSnapshot(fullSnapshot(variant))}};
    store.transact([&] {
        store.execute("INSERT INTO history(id,created_at,record,payload) VALUES(?,?,NULL,?)",
                {id, createdAt, storedJsonText(entry)});
    }, false);
}

void setMetadata(Store& store, const QString& key, const QString& value)
{
    // Writing a key a second time replaces its value instead of failing on the primary key.
    store.transact([&] {
        store.execute("INSERT INTO metadata(key,value) VALUES(?,?) ON CONFLICT(key) DO UPDATE SET value=excluded.value",
                {key, value});
    }, false);
}

// ---- Process output

StderrCapture::StderrCapture()
{
    // The file must be open before handle() gives a descriptor. The flush then sends text buffered
    // earlier to the old stderr, so it does not end up in the capture.
    file.open();
    std::fflush(stderr);
    saved = ::dup(2);
    ::dup2(file.handle(), 2);
}

StderrCapture::~StderrCapture()
{
    // Restores stderr even when a test returns early without calling stop.
    stop();
}

QByteArray StderrCapture::stop()
{
    // The guard lets stop run more than once: the first call restores the stream, later ones only
    // read the file again. Flushing before the switch keeps buffered text in the capture.
    if (saved >= 0) {
        std::fflush(stderr);
        ::dup2(saved, 2);
        ::close(saved);
        saved = -1;
    }
    // A reader of its own starts at the beginning, whereas the captured descriptor stands at the
    // end of what was written.
    QFile reader(file.fileName());
    return reader.open(QIODevice::ReadOnly) ? reader.readAll() : QByteArray();
}

} // namespace fixtures
