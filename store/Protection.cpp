/*
 * Opens, checks, compares and copies SQLite databases that may be encrypted with SQLCipher, and
 * reports the failures it detects through one exception. Opening refuses linked paths, registers
 * the drivers, applies the key and then reads the schema, so that a wrong key fails at once. A
 * copy is made by attaching the source to a new target, exporting inside a transaction, then
 * opening both files again to compare schema, versions and rows. Statements run through executeOn
 * and rows are stepped through nextRow, so an SQL error does not pass for an empty result.
 */
#include "store/Protection.h"
#include "platform/PathEntries.h"

#include "store/CipherDriver.h"
#include "store/ScopedConnection.h"
#include "store/SecretText.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlRecord>
#include <QUrl>
#include <QUuid>

#include <stdexcept>

namespace store {

namespace {

const QString cipherDriverName = QStringLiteral("QSQLCIPHER");

// Steps a query; a failed step is a failure, not the end of the rows.
bool nextRow(QSqlQuery& query)
{
    if (query.next())
        return true;
    if (query.lastError().isValid())
        throwProtectionFailure();
    return false;
}

// NULL matches only NULL. The type ids are compared as well, because QVariant compares numbers
// across types: integer 1 and real 1.0 would otherwise count as equal.
bool sameValue(const QVariant& first, const QVariant& second)
{
    if (first.isNull() || second.isNull())
        return first.isNull() && second.isNull();
    return first.typeId() == second.typeId() && first == second;
}

// Steps both results together; they must give the same rows.
void compareResults(QSqlQuery first, QSqlQuery second)
{
    // Both sides step before either answer is judged. With two rows against three, the third pass
    // gives a = false and b = true, which is a failure; both false together is the normal end.
    for (;;) {
        const bool a = nextRow(first);
        const bool b = nextRow(second);
        if (a != b)
            throwProtectionFailure();
        if (!a)
            return;
        const int columns = first.record().count();
        if (columns != second.record().count())
            throwProtectionFailure();
        for (int i = 0; i < columns; ++i) {
            if (first.isNull(i) != second.isNull(i) || !sameValue(first.value(i), second.value(i)))
                throwProtectionFailure();
        }
    }
}

// Table and column names cannot be bound as values, so they go into the statement text as quoted
// identifiers with inner quotes doubled: a"b becomes "a""b".
QString quotedIdentifier(QString name)
{
    name.replace(u'"', QLatin1String("\"\""));
    return u'"' + name + u'"';
}

// Gives both databases one row order, since compareResults pairs rows by position. table_info
// holds the column name in field 1 and its 1-based place in the primary key in field 5, 0 for
// none. The map sorts by that place: PRIMARY KEY(b, a) yields "b","a" whatever the column order. A
// table without a declared key is sorted by all its columns.
QString orderingColumns(QSqlDatabase& db, const QString& quotedTable)
{
    QSqlQuery info = executeOn(db, QStringLiteral("PRAGMA table_info(") + quotedTable + u')');
    QStringList all;
    QMap<int, QString> keyed;
    while (nextRow(info)) {
        const QString column = quotedIdentifier(info.value(1).toString());
        all << column;
        const int keyPosition = info.value(5).toInt();
        if (keyPosition > 0)
            keyed.insert(keyPosition, column);
    }
    if (all.isEmpty())
        throwProtectionFailure();
    return (keyed.isEmpty() ? all : QStringList(keyed.values())).join(u',');
}

qint64 singleInteger(QSqlDatabase& db, const QString& statement)
{
    QSqlQuery query = executeOn(db, statement);
    if (!nextRow(query))
        throwProtectionFailure();
    // A failed conversion also returns 0, so ok is what tells it from a stored 0.
    bool ok = false;
    const qint64 value = query.value(0).toLongLong(&ok);
    if (!ok)
        throwProtectionFailure();
    return value;
}

} // namespace

void throwProtectionFailure()
{
    throw std::runtime_error(protectionFailureMessage);
}

void refuseLinkedPath(const QString& path)
{
    // isSymLink comes first because exists() follows the link: one that leads nowhere would look
    // like a free path. A path with nothing there passes, which lets a writable open create it.
    const QFileInfo info(path);
    if (info.isSymLink() || (info.exists() && !info.isFile()))
        throwProtectionFailure();
}

QSqlQuery executeOn(QSqlDatabase& db, const QString& statement, const QList<QVariant>& values)
{
    if (!db.isValid() || !db.isOpen())
        throwProtectionFailure();
    QSqlQuery query(db);
    // Has to be set before the query executes. Callers can therefore step a result forward once,
    // not go back in it.
    query.setForwardOnly(true);
    if (!query.prepare(statement))
        throwProtectionFailure();
    for (const QVariant& value : values)
        query.addBindValue(value);
    if (!query.exec())
        throwProtectionFailure();
    return query;
}

void applyDatabaseKey(QSqlDatabase& db, const QByteArray& key)
{
    // An empty key means a plain database: no cipher is asked for and the connection stays as
    // opened.
    if (key.isEmpty())
        return;
    if (key.size() != 32)
        throwProtectionFailure();
    {
        QSqlQuery version = executeOn(db, QStringLiteral("PRAGMA cipher_version"));
        if (!nextRow(version) || version.value(0).toString().isEmpty())
            throwProtectionFailure();
    }
    // Same effect as the statement PRAGMA key = "x'…'", without the key text
    // passing through a statement string that could not be wiped.
    auto* driver = dynamic_cast<CipherDriver*>(db.driver());
    if (!driver)
        throwProtectionFailure();
    {
        SecretText keyText;
        SecretText::rawKey(keyText, key);
        if (!driver->applyKeyText(keyText.data(), keyText.size()))
            throwProtectionFailure();
    }
    executeOn(db, QStringLiteral("PRAGMA cipher_memory_security=ON"));
    executeOn(db, QStringLiteral("PRAGMA temp_store=MEMORY"));
}

void closeDatabase(QSqlDatabase& db)
{
    // The name is taken first because the handle loses it below. The handle is then reset before
    // removeDatabase, which expects no remaining QSqlDatabase or open query on the connection.
    const QString name = db.connectionName();
    db.close();
    db = QSqlDatabase();
    if (!name.isEmpty() && QSqlDatabase::contains(name))
        QSqlDatabase::removeDatabase(name);
}

QSqlDatabase openProtectedDatabase(const QString& path, const QByteArray& key, bool readOnly)
{
    refuseLinkedPath(path);
    if (readOnly && !QFileInfo::exists(path))
        throwProtectionFailure();
    registerWorkspaceDrivers();
    const QString name = QStringLiteral("protected-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QSqlDatabase db = QSqlDatabase::addDatabase(cipherDriverName, name);
    try {
        db.setDatabaseName(path);
        // URI support is needed on the writable connection too: exportDatabaseCopy attaches its
        // source there as a file URL with mode=ro.
        db.setConnectOptions(readOnly ? QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_OPEN_READONLY")
                                      : QStringLiteral("QSQLITE_OPEN_URI"));
        if (!db.open())
            throwProtectionFailure();
        applyDatabaseKey(db, key);
        // SQLCipher does not test a key when it is set. This first read of the schema has to
        // decrypt a page, so a wrong key or a file that is no database fails here.
        QSqlQuery probe = executeOn(db, QStringLiteral("SELECT count(*) FROM sqlite_master"));
        if (!nextRow(probe))
            throwProtectionFailure();
    } catch (...) {
        closeDatabase(db);
        throw;
    }
    return db;
}

void checkDatabaseIntegrity(QSqlDatabase& db, bool withForeignKeys)
{
    {
        QSqlQuery integrity = executeOn(db, QStringLiteral("PRAGMA integrity_check"));
        // A sound database gives exactly one row, "ok". Problems come as other text, and the last
        // nextRow refuses any further row.
        if (!nextRow(integrity) || integrity.value(0).toString() != QLatin1String("ok") || nextRow(integrity))
            throwProtectionFailure();
    }
    if (withForeignKeys) {
        QSqlQuery foreignKeys = executeOn(db, QStringLiteral("PRAGMA foreign_key_check"));
        if (nextRow(foreignKeys))
            throwProtectionFailure();
    }
    // Here, as with the foreign keys, each row describes a problem, so no rows means passed.
    QSqlQuery cipher = executeOn(db, QStringLiteral("PRAGMA cipher_integrity_check"));
    if (nextRow(cipher))
        throwProtectionFailure();
}

void verifyProtectedDatabase(QSqlDatabase& db)
{
    checkDatabaseIntegrity(db);
}

bool isPlainSqliteFile(const QString& path)
{
    refuseLinkedPath(path);
    QFile file(path);
    if (!platform::openRegularFile(file, QIODevice::ReadOnly))
        throwProtectionFailure();
    // The length is given because the header's 16th byte is a NUL, which a length taken from the C
    // string would drop. A file shorter than 16 bytes compares unequal and gives false.
    static const QByteArray header("SQLite format 3\0", 16);
    return file.read(16) == header;
}

void compareDatabases(const QString& firstPath, const QByteArray& firstKey, const QString& secondPath,
                      const QByteArray& secondKey)
{
    ScopedConnection first(openProtectedDatabase(firstPath, firstKey, true));
    ScopedConnection second(openProtectedDatabase(secondPath, secondKey, true));
    checkDatabaseIntegrity(first.db);
    checkDatabaseIntegrity(second.db);

    // Compared before any rows, so the table names read from the first database below also hold
    // for the second. Entries without SQL, such as automatic indexes, are left out.
    const QStringList schemaStatements{
        QStringLiteral("PRAGMA user_version"),
        QStringLiteral("PRAGMA application_id"),
        QStringLiteral("SELECT type,name,tbl_name,sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY type,name"),
    };
    for (const QString& statement : schemaStatements)
        compareResults(executeOn(first.db, statement), executeOn(second.db, statement));

    QStringList tables;
    {
        QSqlQuery names =
            executeOn(first.db, QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"));
        while (nextRow(names))
            tables << names.value(0).toString();
    }
    for (const QString& table : tables) {
        const QString quoted = quotedIdentifier(table);
        const QString statement =
            QStringLiteral("SELECT * FROM ") + quoted + QStringLiteral(" ORDER BY ") + orderingColumns(first.db, quoted);
        compareResults(executeOn(first.db, statement), executeOn(second.db, statement));
    }
}

void exportDatabaseCopy(const QString& source, const QByteArray& sourceKey, const QString& target,
                        const QByteArray& targetKey)
{
    refuseLinkedPath(source);
    refuseLinkedPath(target);
    if (QFileInfo::exists(target))
        throwProtectionFailure();

    // sqlcipher_export does not carry these two header values over, so they are read here and set
    // on the copy by hand.
    qint64 userVersion = 0;
    qint64 applicationId = 0;
    {
        ScopedConnection original(openProtectedDatabase(source, sourceKey, true));
        checkDatabaseIntegrity(original.db);
        userVersion = singleInteger(original.db, QStringLiteral("PRAGMA user_version"));
        applicationId = singleInteger(original.db, QStringLiteral("PRAGMA application_id"));
    }
    {
        ScopedConnection copy(openProtectedDatabase(target, targetKey, false));
        executeOn(copy.db, QStringLiteral("PRAGMA journal_mode=DELETE"));
        executeOn(copy.db, QStringLiteral("PRAGMA synchronous=FULL"));

        QUrl url = QUrl::fromLocalFile(QFileInfo(source).absoluteFilePath());
        url.setQuery(QStringLiteral("mode=ro"));
        SecretText keyText;
        QVariant keyValue = QString(QLatin1String(""));
        if (!sourceKey.isEmpty()) {
            if (sourceKey.size() != 32)
                throwProtectionFailure();
            SecretText::rawKey(keyText, sourceKey);
            keyValue = keyText.view();
        }
        executeOn(copy.db, QStringLiteral("ATTACH DATABASE ? AS original KEY ?"),
                  {url.toString(QUrl::FullyEncoded), keyValue});
        keyValue = QVariant();
        executeOn(copy.db, QStringLiteral("BEGIN"));
        executeOn(copy.db, QStringLiteral("SELECT sqlcipher_export('main','original')"));
        executeOn(copy.db, QStringLiteral("PRAGMA user_version=") + QString::number(userVersion));
        executeOn(copy.db, QStringLiteral("PRAGMA application_id=") + QString::number(applicationId));
        executeOn(copy.db, QStringLiteral("COMMIT"));
        // Comes after COMMIT because SQLite refuses to detach a database within a transaction.
        executeOn(copy.db, QStringLiteral("DETACH DATABASE original"));
    }
    // Runs once the writing connection's scope has ended, so it reads what the target file holds
    // under its own key.
    compareDatabases(source, sourceKey, target, targetKey);
}

} // namespace store
