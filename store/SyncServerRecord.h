#pragma once

// What this device knows of the server's version of one entity of the record module (a folder, a
// case, a note or the preferences), one record per entity: the version the server last confirmed
// with its field versions, whether the entity is deleted there, the server's payload at that
// version (the baseline every road tells a change here from a change there by), and what the
// library held when a later version this device cannot store was set aside. Every road (a pulled
// round, a push's receipt, an answer to a review, a rebuild, a re-sync, the start-up repair) reads
// and writes it here. It is kept under the metadata key "sync.entity.zeduza.<type>.<id>"; the
// statements that only test whether the server confirmed an entity join on syncrecord::keySql.

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>

class Store;

struct SyncServerRecord {
    // The server confirmed a version of the entity to this device.
    bool known = false;
    // The version as stored: read through serverVersion(); checks of its form stay with the readers.
    QJsonValue version;
    QJsonObject fieldVersions;
    bool deleted = false;
    QString serverUpdatedAt;
    // The server's payload at that version, a case's chart left out; none where it is not known (a
    // record an older version of the program wrote, a deletion, a version no server gave).
    std::optional<QJsonObject> baseline;
    // {"known": the version known then, "payload": what the library held} when a later version of
    // the server's was set aside; empty otherwise.
    QJsonObject setAside;
    // The version at which the server deleted the entity while that deletion waits here behind
    // local work under it (its pull is held back); 0 when none does.
    qint64 deletedThere = 0;
    // The version known is the one the server gave this device's own change when it applied it: what
    // it holds is this device's work, not only what it learnt of another's.
    bool madeHere = false;

    qint64 serverVersion() const { return version.toInteger(0); }
    // The server holds the entity live at the version this device knows.
    bool live() const { return known && !deleted; }
    // The fields the server changed since the baseline, by the record's baseline when it is the one
    // of base, else by the field versions (a field without one counts as changed).
    bool changedSince(const QString& field, qint64 base, const QJsonObject& server) const;
};

namespace syncrecord {

inline constexpr char prefix[] = "sync.entity.zeduza.";

QString key(const QString& type, const QString& id);
// The key as an SQL expression of the SQL expressions giving the type and the id.
QString keySql(const QString& typeSql, const QString& idSql);

// The record of the entity; DamagedSyncRow when it does not read.
SyncServerRecord read(Store& store, const QString& type, const QString& id);
// The same from a row's text; an empty record when it does not read.
SyncServerRecord readable(const QString& text);
bool knows(Store& store, const QString& type, const QString& id);

// The server's entity ({entityType, entityId, serverVersion, fieldVersions, payload, deleted})
// becomes the record, with the time the server gave. Where only the version is taken (the row
// keeps what it holds), what the library held when a version was set aside stays.
void write(Store& store, const QJsonObject& entity, const QString& serverTime, bool versionOnly);
void remove(Store& store, const QString& type, const QString& id);
// What the library holds now is kept as what it held when a later version was set aside.
void keepSetAside(Store& store, const QString& type, const QString& id, const QJsonObject& held);
// The server's deletion of the entity at version is held back here; the record keeps it until the
// next version is written.
void keepDeletionHeldBack(Store& store, const QString& type, const QString& id, qint64 version);
// The record names version as the one the server gave this device's own change; a record of
// another version is left as it is.
void markMadeHere(Store& store, const QString& type, const QString& id, qint64 version);

// The part of a payload a record keeps as the baseline: a case's chart, which no change of a case
// carries, is left out.
QJsonObject baselineOf(const QString& type, const QJsonObject& payload);
// Fields that follow another field and are no change of their own: a folder's compared name, a
// case's title forms, and the time of the change.
bool followsAnotherField(const QString& field);

// Moves what an older version kept beside the records into them: the server's payload from the
// session's evidence (or from the copy a rebuild kept of it) where it is of the version known, and
// what the library held when a version was set aside. Runs once, in the workspace's upgrade.
void upgradeRecords(Store& store);

} // namespace syncrecord
