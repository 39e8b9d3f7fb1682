#pragma once

#include "store/Store.h"

#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include <exception>
#include <memory>
#include <typeinfo>

// Workspaces for the content tests: a fresh data folder with an open Store,
// side connections to look at or fault the file, and real chart snapshots.
namespace content {

class Workspace {
public:
    Workspace();
    ~Workspace();

    QString dir() const { return folder.path(); }
    Store& store() { return *opened; }
    void reopen();
    void close();

    // Every row of every table plus the schema and the version, as text.
    QStringList dump() const;
    // Statements on a connection of the test's own.
    void sql(const QStringList& statements) const;
    QVariant value(const QString& sql) const;

private:
    QTemporaryDir folder;
    std::unique_ptr<Store> opened;
};

// The same helpers on a data folder that has no open Store.
QStringList dumpDatabase(const QString& dataDir);
void runSql(const QString& dataDir, const QStringList& statements);
QVariant queryValue(const QString& dataDir, const QString& sql);
// The first value of a query on any plain database file.
QVariant queryDatabase(const QString& path, const QString& sql);

// A chart snapshot straight from the chart engine (lines bottom up, 6..9).
QJsonObject chartSnapshot(const QString& time = QStringLiteral("2024-01-01T12:00:00"),
        const QList<int>& lines = {7, 7, 7, 7, 7, 9});

// A record ready for Store::addRecord in the given folder.
QJsonObject newRecord(const QString& folderId, const QString& question = QStringLiteral("问事"));

QByteArray fileBytes(const QString& path);

// The message of the exception the call throws, prefixed with the kind when it
// is not the expected one; "<none>" when the call returns.
template <class Expected, class Call>
QString errorOf(Call&& call)
{
    try {
        call();
    } catch (const Expected& error) {
        return QString::fromUtf8(error.what());
    } catch (const std::exception& error) {
        return QStringLiteral("<other %1> ").arg(QLatin1String(typeid(error).name())) + QString::fromUtf8(error.what());
    }
    return QStringLiteral("<none>");
}
void writeFile(const QString& path, const QByteArray& bytes);

} // namespace content
