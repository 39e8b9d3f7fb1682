#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

// The registry of automatic safety copies in a data folder's "backups"
// folder (".temporary-backups") and the list of user exports that pruning
// must never touch (".user-exports"). Plain functions over two small JSON
// files; failures throw std::runtime_error with the user's text (UTF-8).

// Registers a safety copy just written, with its SHA-256, as not completed.
void recordTemporaryBackup(const QString& path);

// Marks every registered copy of the given kinds completed and prunes. A completed copy whose
// entry says it is kept ("keptUntilShown", or "keptUntil" a later UTC time) stays until then.
// Never throws.
void completeTemporaryBackups(const QString& dataFolder, const QStringList& kinds);

// Refuses a user export named like one of the two registry files of a "backups" folder.
void refuseRegistryName(const QString& path);

// Keeps a user-chosen export safe from pruning.
void registerUserExport(const QString& path);

// The registered user exports of a data folder whose files still exist.
QStringList readUserExports(const QString& dataFolder);

// Inside the registry, exposed for tests.
QString temporaryBackupKind(const QString& fileName);
QString hashTemporaryBackup(const QString& path);
QJsonObject readTemporaryBackups(const QString& backupsFolder);
void saveTemporaryBackups(const QString& backupsFolder, const QJsonObject& registry);
void pruneTemporaryBackups(const QString& dataFolder);
// Refuses a link at path or at any folder between it and the data folder (both included).
void refuseLinkedBackupDir(const QString& dataFolder, const QString& path);
