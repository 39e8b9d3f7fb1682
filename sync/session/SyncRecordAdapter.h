#pragma once

#include <QJsonObject>
#include <QString>
#include <QVariant>

class Store;

namespace session {

// Parses a metadata value as a JSON object; anything else is refused.
QJsonObject parseMetadataObject(const QVariant& value);

// The workspace side of the record module "zeduza": checks server entities
// (folders, cases, notes, the preferences) and writes them, with the version
// record ("sync.entity.zeduza.<type>.<id>") the outbox bases later edits on.
// Runs inside the caller's store transaction.
class SyncRecordAdapter {
public:
    explicit SyncRecordAdapter(Store& store);

    static void checkEntity(const QJsonObject& entity);
    void applyEntity(const QJsonObject& entity, const QString& serverTime, bool versionOnly);
    void removeEntity(const QString& type, const QString& id);
    QJsonObject metadataObject(const QString& key);

private:
    void writeRow(const QString& type, const QString& id, const QJsonObject& payload, const QString& serverTime);

    Store& store;
};

} // namespace session
