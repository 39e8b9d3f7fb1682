/*
 * Builds SQLite workspace files with plain SQL and reads their contents back for comparison.
 * makeWorkspace picks the statement lists for a schema version and hands them to runSql; dumpRows
 * and queryValue read what is there afterwards. These helpers open a Connection for the length of
 * one call, so no state is carried between calls except the file itself. A statement that fails in
 * runSql throws, while queryValue answers a failed query with an invalid value. The remaining
 * functions supply a sample snapshot, file bytes and a resolved path.
 */
#include "WorkspaceFixture.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUuid>

#include <stdexcept>

namespace {

// One short-lived connection, removed on destruction.
class Connection {
public:
    // Qt keeps connections in a registry by name, and adding a name twice replaces the first, so a
    // fresh UUID keeps two of these apart. Foreign keys are not switched on here, and SQLite by
    // default does not enforce REFERENCES clauses, cascades included.
    explicit Connection(const QString& dataDir)
        : name(QStringLiteral("fixture-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(dataDir + QStringLiteral("/workspace.sqlite"));
        if (!db.open()) {
            throw std::runtime_error(db.lastError().text().toStdString());
        }
    }
    ~Connection()
    {
        // Passing false keeps database() from reopening the connection. The temporary handle is
        // gone before removeDatabase runs; queries must be gone too, which is why callers declare
        // the Connection ahead of them.
        QSqlDatabase::database(name, false).close();
        QSqlDatabase::removeDatabase(name);
    }
    QSqlDatabase db() const { return QSqlDatabase::database(name, false); }
    // Takes one statement at a time, because the SQLite driver refuses several in one exec.
    void run(const QString& sql) const
    {
        QSqlQuery query(db());
        if (!query.exec(sql)) {
            throw std::runtime_error((sql + QStringLiteral(": ") + query.lastError().text()).toStdString());
        }
    }

private:
    QString name;
};

// AUTOINCREMENT keeps seq from reusing the numbers of deleted rows, and makes SQLite add its own
// sqlite_sequence table, which dumpRows lists as well.
const QStringList kVersion1 = {
    "CREATE TABLE folders(seq INTEGER PRIMARY KEY AUTOINCREMENT,id TEXT NOT NULL UNIQUE,name TEXT NOT NULL UNIQUE,payload TEXT NOT NULL CHECK(json_valid(payload)))",
    "CREATE TABLE records(seq INTEGER PRIMARY KEY AUTOINCREMENT,id TEXT NOT NULL UNIQUE,folder TEXT NOT NULL REFERENCES folders(id) ON DELETE CASCADE,payload TEXT NOT NULL CHECK(json_valid(payload)))",
    "CREATE INDEX records_folder_seq ON records(folder,seq)",
    "CREATE TABLE drafts(seq INTEGER PRIMARY KEY AUTOINCREMENT,id TEXT NOT NULL UNIQUE,folder TEXT REFERENCES folders(id) ON DELETE CASCADE,payload TEXT NOT NULL CHECK(json_valid(payload)))",
    "CREATE TABLE metadata(key TEXT PRIMARY KEY,value TEXT NOT NULL)",
    "PRAGMA application_id=1398359106",
    "PRAGMA user_version=1",
};

// Builds on the tables of version 1. SQLite accepts a new NOT NULL column only with a default, so
// records already present get an empty title_key.
const QStringList kVersion2 = {
    "ALTER TABLE records ADD COLUMN title_key TEXT NOT NULL DEFAULT ''",
    "CREATE TABLE notes(id TEXT PRIMARY KEY NOT NULL,record TEXT NOT NULL REFERENCES records(id) ON DELETE CASCADE,content TEXT NOT NULL,created_at TEXT NOT NULL,updated_at TEXT NOT NULL)",
    "CREATE INDEX notes_record_time ON notes(record,created_at,id)",
    "CREATE INDEX records_folder_saved ON records(folder,json_extract(payload,'$.createdAt') DESC,id)",
    "CREATE INDEX records_folder_title ON records(folder,title_key,id)",
    "PRAGMA user_version=2",
};

// The triggers keep a group inside one folder and at two members or more. Inserting a member from
// another folder aborts; moving a record to another folder drops its membership; and when a
// deletion leaves one member of two, the group itself is deleted. A history row outlives its
// record, with the reference set to NULL where foreign keys are enforced.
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

// The path must exist already: Qt returns an empty string for one that does not.
QString canonicalPath(const QString& path)
{
    return QFileInfo(path).canonicalFilePath();
}

// The lists add up: version 3 runs all three in order, and user_version passes through 1 and 2
// before it ends at 3. The tables must not exist yet, or the first CREATE throws.
void makeWorkspace(const QString& dataDir, int version)
{
    QStringList statements = kVersion1;
    if (version >= 2) {
        statements += kVersion2;
    }
    if (version >= 3) {
        statements += kVersion3;
    }
    // Version 4 differs from 3 only in the number; the tables are the same.
    if (version >= 4) {
        statements += QStringLiteral("PRAGMA user_version=4");
    }
    runSql(dataDir, statements);
}

// There is no surrounding transaction, so statements before a failing one stay applied unless the
// caller includes BEGIN and COMMIT.
void runSql(const QString& dataDir, const QStringList& statements)
{
    const Connection connection(dataDir);
    for (const QString& statement : statements) {
        connection.run(statement);
    }
}

// Tables come by name and rows by rowid, so equal contents give equal lists whatever order SQLite
// would choose by itself.
QStringList dumpRows(const QString& dataDir)
{
    const Connection connection(dataDir);
    QStringList tables;
    {
        QSqlQuery names(connection.db());
        names.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"));
        while (names.next()) {
            tables.append(names.value(0).toString());
        }
    }
    QStringList rows;
    for (const QString& table : tables) {
        QSqlQuery query(connection.db());
        query.exec(QStringLiteral("SELECT * FROM \"%1\" ORDER BY rowid").arg(table));
        while (query.next()) {
            QStringList values;
            for (int column = 0; column < query.record().count(); ++column) {
                // NULL turns into empty text and cannot be told from an empty string in the dump.
                values.append(query.value(column).toString());
            }
            // A folder row reads, for example, folders|1|f1|A|{}.
            rows.append(table + QLatin1Char('|') + values.join(QLatin1Char('|')));
        }
    }
    QSqlQuery pragmas(connection.db());
    pragmas.exec(QStringLiteral("PRAGMA user_version"));
    rows.append(QStringLiteral("user_version|") + (pragmas.next() ? pragmas.value(0).toString() : QString()));
    return rows;
}

QVariant queryValue(const QString& dataDir, const QString& sql)
{
    const Connection connection(dataDir);
    QSqlQuery query(connection.db());
    // A query that has just run stands before its first row, so next() has to succeed before
    // value() can be read.
    if (!query.exec(sql) || !query.next()) {
        return {};
    }
    return query.value(0);
}

QJsonObject completeSnapshot()
{
    static const char* branches[] = {"zi", "chou", "yin", "mao", "chen", "si"};
    QJsonArray lines;
    for (int i = 0; i < 6; ++i) {
        // Positions run from 1 to 6 and the lines alternate from yang at the bottom, in step with
        // the code 101010 below. Shi falls on position 1 and ying on position 4.
        lines.append(QJsonObject{{"position", i + 1}, {"yinYang", i % 2 ? "yin" : "yang"}, {"branch", branches[i]},
                {"element", "wood"}, {"hiddenSpirits", QJsonArray()}, {"isShi", i == 0}, {"isYing", i == 3},
                {"moving", false}});
    }
    return QJsonObject{{"resultSchemaVersion", 5}, {"linesBottomUp", lines},
            {"primaryHexagram", QJsonObject{{"codeBottomUp", "101010"}, {"palaceElement", "fire"}}},
            {"changedHexagram", QJsonValue::Null},
            {"calendar", QJsonObject{{"monthBuildBranch", "yin"}, {"dayPillar", QJsonObject{{"text", "甲子"}}}}}};
}

// A file that cannot be opened gives the same empty array as an empty file.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
