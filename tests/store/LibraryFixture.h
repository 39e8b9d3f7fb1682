#pragma once

#include "support/ErrorText.h"
#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVariant>

class Store;

// Content for listing, statistics and restore tests, written straight into
// a workspace through its Store, with chart snapshots from the engine.
namespace libfix {

// A full chart snapshot from the engine; variants differ in time and lines.
QJsonObject fullSnapshot(int variant);

// A record payload as the workspace stores it (snapshot compacted).
QJsonObject recordPayload(const QString& title, const QString& createdAt, const QVariant& status = {},
        int variant = 0);

void addFolder(Store& store, const QString& id, const QString& name, const QJsonObject& payload = {});
void addRecord(Store& store, const QString& id, const QString& folder, const QString& title,
        const QString& createdAt, const QVariant& status = {}, int variant = 0);
void addGroup(Store& store, const QString& id, const QString& folder, const QString& name,
        const QStringList& members);
void addHistory(Store& store, const QString& id, const QString& createdAt, int variant = 0);
void setMetadata(Store& store, const QString& key, const QString& value);

// Statements on any database file, on a short-lived connection of its own.
void runOn(const QString& path, const QStringList& statements);
QVariant valueOn(const QString& path, const QString& sql);

// Every row of every table of the workspace, as text.
QStringList dumpRows(Store& store);

QByteArray fileBytes(const QString& path);

using shiyuan::test::errorOf;

} // namespace libfix
