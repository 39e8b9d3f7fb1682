#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

// Helpers that build and inspect workspace files without a Store, on
// connections of their own.

// A canonical path for a temporary folder (no links above the data root).
QString canonicalPath(const QString& path);

// Creates dataDir/workspace.sqlite at the given schema version (1 to 4) with
// the workspace application id, as earlier program versions left it.
void makeWorkspace(const QString& dataDir, int version);

// Runs statements on dataDir/workspace.sqlite.
void runSql(const QString& dataDir, const QStringList& statements);

// Every row of every table, as text, for before/after comparison.
QStringList dumpRows(const QString& dataDir);

// The first column of the first row, or an invalid QVariant.
QVariant queryValue(const QString& dataDir, const QString& sql);

// A complete chart snapshot that the completeness check accepts.
QJsonObject completeSnapshot();

// Raw bytes of a file.
QByteArray fileBytes(const QString& path);
