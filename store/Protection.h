#pragma once

#include <QByteArray>
#include <QList>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

namespace store {

// The one message of every failed keyed database operation.
inline constexpr const char* protectionFailureMessage =
    "本机资料保护未完成，原文件已保留。请登录原账号后重试。";

// Keys are 32 raw bytes, or empty for a plain database. Every function throws
// std::runtime_error with protectionFailureMessage on any problem, and every
// function that opens connections removes them before it returns.

[[noreturn]] void throwProtectionFailure();

// Refuses a symbolic link (the link itself is looked at) and any existing
// path that is not a regular file.
void refuseLinkedPath(const QString& path);

// Opens a private connection ("protected-<uuid>") and keys it; the wrong key
// shows here. Read-only needs an existing file; writable creates it.
QSqlDatabase openProtectedDatabase(const QString& path, const QByteArray& key, bool readOnly);

// Closes the connection and removes it. The caller's handle becomes invalid.
void closeDatabase(QSqlDatabase& db);

void applyDatabaseKey(QSqlDatabase& db, const QByteArray& key);
// The page, cipher and (unless withForeignKeys is false) foreign-key checks of a keyed file.
void checkDatabaseIntegrity(QSqlDatabase& db, bool withForeignKeys = true);
void verifyProtectedDatabase(QSqlDatabase& db);

// True when the file starts with the 16-byte header of an unencrypted
// SQLite database.
bool isPlainSqliteFile(const QString& path);

// Returns only when both databases hold the same schema, versions and rows.
void compareDatabases(const QString& firstPath, const QByteArray& firstKey, const QString& secondPath,
                      const QByteArray& secondKey);

// Writes a copy of source (read with sourceKey) to a new file target keyed
// with targetKey (plain when empty) and proves it equal. An existing target
// is refused; a failed copy's target is left for the caller to clean up.
void exportDatabaseCopy(const QString& source, const QByteArray& sourceKey, const QString& target,
                        const QByteArray& targetKey);

// Prepares forward-only, binds in order and executes.
QSqlQuery executeOn(QSqlDatabase& db, const QString& statement, const QList<QVariant>& values = {});

} // namespace store
