#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace store {

// Called after each named step of encryptDatabaseFile: "verified",
// "originalMoved", "replacementMoved", "beforeCleanup".
using MigrationStepObserver = std::function<void(const QString& step)>;

// Turns a plain SQLite file into one encrypted with key, in place and safe
// against a stop at any moment: a run that stopped anywhere is finished by
// the next call. Encrypted or absent files are left alone. Throws the
// protection failure on any problem.
void encryptDatabaseFile(const QString& path, const QByteArray& key, const MigrationStepObserver& observer = {});

// Protects "workspace.json" and every safety copy in "backups" that is not a
// registered user export.
void protectDataFolder(const QString& dataFolder, const QByteArray& key);

} // namespace store
