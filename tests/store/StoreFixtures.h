#pragma once

#include "store/Store.h"
#include "support/ErrorText.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QVariant>

#include <memory>

// The one fixture set of the store tests: files, side connections that look
// at or fault a database without the Store, workspaces as earlier versions
// left them, content written through a Store, and real chart snapshots.
namespace fixtures {

using shiyuan::test::errorOf;

// ---- Files

QByteArray fileBytes(const QString& path);
QByteArray fileHead(const QString& path, qint64 size = 16);
void writeFile(const QString& path, const QByteArray& bytes);
// A canonical path for a temporary folder (no links above the data root).
QString canonicalPath(const QString& path);

inline const QByteArray plainHeader("SQLite format 3\0", 16);

// A 32-byte database key that differs with the seed.
QByteArray key(char seed);

// ---- Side connections: plain databases, on short-lived connections of
// their own. A data folder stands for its workspace.sqlite.

void runSql(const QString& dataDir, const QStringList& statements);
QVariant queryValue(const QString& dataDir, const QString& sql);
void runOn(const QString& path, const QStringList& statements);
// The first value of a query on any plain database file, or an invalid QVariant.
QVariant queryDatabase(const QString& path, const QString& sql);

// The schema, both version numbers and every row of every table, as text,
// for before/after comparison: of a data folder's workspace, or read through
// an open Store (which also reads encrypted workspaces).
QStringList dumpWorkspace(const QString& dataDir);
QStringList dumpRows(Store& store);

// ---- Workspace files

// Creates dataDir/workspace.sqlite at the given schema version (1 to 4) with
// the workspace application id, as earlier program versions left it.
void makeWorkspace(const QString& dataDir, int version);

// A small workspace-like database: an AUTOINCREMENT table with every value
// kind, a table with a composite key, an index, a trigger and both version
// numbers, in WAL mode.
void makeSampleDatabase(const QString& path, const QByteArray& key = {}, int rows = 40);

// A fresh data folder with an open Store.
class Workspace {
public:
    Workspace();
    ~Workspace();

    QString dir() const { return folder.path(); }
    Store& store() { return *opened; }
    void reopen();
    void close();

    QStringList dump() const { return dumpWorkspace(dir()); }
    void sql(const QStringList& statements) const { runSql(dir(), statements); }
    QVariant value(const QString& sql) const { return queryValue(dir(), sql); }

private:
    QTemporaryDir folder;
    std::unique_ptr<Store> opened;
};

// ---- Charts and content

// A chart snapshot straight from the chart engine (lines bottom up, 6..9).
QJsonObject chartSnapshot(const QString& time = QStringLiteral("2024-01-01T12:00:00"),
        const QList<int>& lines = {7, 7, 7, 7, 7, 9});
// A full chart snapshot from the engine; the variants differ in time and lines.
QJsonObject fullSnapshot(int variant);
// A hand-made snapshot that the completeness check accepts.
QJsonObject completeSnapshot();

// A record ready for Store::addRecord in the given folder.
QJsonObject newRecord(const QString& folderId, const QString& question = QStringLiteral("问事"));
// A record payload as the workspace stores it (snapshot compacted).
QJsonObject recordPayload(const QString& title, const QString& createdAt, const QVariant& status = {},
        int variant = 0);

// Rows written straight into the workspace through the Store's connection.
void addFolder(Store& store, const QString& id, const QString& name, const QJsonObject& payload = {});
void addRecord(Store& store, const QString& id, const QString& folder, const QString& title,
        const QString& createdAt, const QVariant& status = {}, int variant = 0);
void addGroup(Store& store, const QString& id, const QString& folder, const QString& name,
        const QStringList& members);
void addHistory(Store& store, const QString& id, const QString& createdAt, int variant = 0);
void setMetadata(Store& store, const QString& key, const QString& value);

// ---- Process output

// Collects what is written to the process's stderr between start and stop.
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    QByteArray stop();

private:
    QTemporaryFile file;
    int saved = -1;
};

} // namespace fixtures
