// The cloud sides a user took in reviews. Each entity becomes this device's as the server holds it
// at the version the review showed, which is already this device's baseline of it; nothing is
// sent. What waits of this device's own changes of the entity (the fields nobody else changed)
// stays laid over it. Whatever the library cannot take at once (a case or note whose folder or case
// is not here, a folder whose name another folder here holds) the next pull brings: a pull from
// the start, as the server's version may lie below where the pulls stand (a deletion here of an
// entity nobody changed since, asked about for what another device changed under it).
#include "SyncRecordAdapter.h"

#include "store/Store.h"
#include "store/SyncChangeQueue.h"
#include "store/SyncMetadata.h"
#include "store/SyncOutboxIndex.h"
#include "store/SyncServerRecord.h"
#include "store/WorkspaceIds.h"

#include <QSqlQuery>

namespace session {

namespace {

// The entity's payload with the patches of its unsent updates laid over it, in order.
QJsonObject withUnsentUpdates(Store& store, const QString& type, const QString& id, QJsonObject payload)
{
    QSqlQuery rows = store.execute(QStringLiteral("SELECT json_extract(value,'$.mutation.patch') FROM metadata WHERE %1 "
                                                  "AND %2=? AND %3=? AND %4='update' ORDER BY key")
                                           .arg(tracking::outboxRange(), tracking::outboxField("$.mutation.entityType"),
                                                   tracking::outboxField("$.mutation.entityId"),
                                                   tracking::outboxField("$.mutation.operation")),
            {type, id});
    while (rows.next()) {
        const QJsonObject patch = parseMetadataObject(rows.value(0));
        for (auto it = patch.begin(); it != patch.end(); ++it) {
            payload.insert(it.key(), it.value());
        }
    }
    return payload;
}

// The cases and notes the cloud's deletion of a folder or case takes from the library here (the
// review showed them going) that the server still holds live under it at the version this device
// knows: a recovery of a restored server may bring one back under a parent deleted since, and then
// no deletion of the server's reaches them. Their removal here is the user's, and it goes up as a
// deletion of each on that version, notes first; a stand-in of the start-up repair never does.
QList<std::pair<QString, QString>> heldLiveUnder(Store& store, const QString& type, const QString& id)
{
    const QString live = QStringLiteral(
            "EXISTS(SELECT 1 FROM metadata m WHERE m.key='sync.entity.zeduza.%1.'||%2 AND json_valid(m.value) AND "
            "json_extract(m.value,'$.deleted')=0 AND coalesce(json_extract(m.value,'$.deletedThere'),0)=0 AND "
            "json_extract(m.value,'$.payload.%3')=%4) AND NOT EXISTS(SELECT 1 FROM metadata s WHERE "
            "s.key='sync.standin.zeduza.%1.'||%2)");
    const QString cases = type == QLatin1String("folder")
            ? QStringLiteral("SELECT r.id FROM records r WHERE r.folder=?1 AND %1")
                      .arg(live.arg(QStringLiteral("case"), QStringLiteral("r.id"), QStringLiteral("folderId"),
                              QStringLiteral("r.folder")))
            : QStringLiteral("SELECT ?1");
    QList<std::pair<QString, QString>> held;
    QSqlQuery notes = store.execute(QStringLiteral("SELECT n.id FROM notes n WHERE n.record IN (%1) AND %2 ORDER BY n.id")
                                            .arg(cases, live.arg(QStringLiteral("note"), QStringLiteral("n.id"),
                                                                QStringLiteral("caseId"), QStringLiteral("n.record"))),
            {id});
    while (notes.next()) {
        held.append({QStringLiteral("note"), notes.value(0).toString()});
    }
    if (type == QLatin1String("folder")) {
        QSqlQuery rows = store.execute(cases + QStringLiteral(" ORDER BY r.id"), {id});
        while (rows.next()) {
            held.append({QStringLiteral("case"), rows.value(0).toString()});
        }
    }
    return held;
}

} // namespace

void SyncRecordAdapter::takeCloudSides(const QJsonArray& entities)
{
    if (entities.isEmpty()) {
        return;
    }
    bool later = false;
    queue.withoutCapture([&] {
        for (const QJsonValue& value : entities) {
            QJsonObject entity = value.toObject();
            const QString type = entity.value("entityType").toString();
            const QString id = entity.value("entityId").toString();
            const SyncServerRecord record = serverRecord(type, id);
            if (!record.known || record.version != entity.value("serverVersion")) {
                later = true;
                continue;
            }
            entity.insert("fieldVersions", record.fieldVersions);
            const QString serverTime = record.serverUpdatedAt.isEmpty() ? utcNowText() : record.serverUpdatedAt;
            if (entity.value("deleted").toBool()) {
                if (type == QLatin1String("folder") || type == QLatin1String("case")) {
                    for (const auto& [kind, child] : heldLiveUnder(store, type, id)) {
                        queue.enqueue(kind, child, QStringLiteral("delete"), QJsonObject(), utcNowText());
                    }
                }
                removeEntity(type, id);
                writeCheckedEntity(entity, serverTime, true);
                continue;
            }
            QJsonObject shown = entity;
            shown.insert("payload", withUnsentUpdates(store, type, id, entity.value("payload").toObject()));
            if (!parentHeld(shown) || !storageRefusal(shown).isEmpty()) {
                later = true;
                continue;
            }
            if (type == QLatin1String("folder")) {
                foldClashingFolder(shown, serverTime, false);
                if (store.execute(QStringLiteral("SELECT 1 FROM folders WHERE name=? AND id<>?"),
                            {shown.value("payload").toObject().value("name").toString(), id})
                                .next()) {
                    later = true;
                    continue;
                }
            }
            writeRow(type, id, shown.value("payload").toObject(), serverTime, nullptr);
            store.execute(QStringLiteral("DELETE FROM metadata WHERE key=?"), {"sync.standin.zeduza." + type + '.' + id});
            writeCheckedEntity(entity, serverTime, true);
        }
        // A cloud side taken may leave a case the start-up repair made with nothing of the user's.
        dropStandInsTheServerLacks();
        dropEmptyStandInFolders();
    });
    if (later) {
        tracking::upsertMetadata(store, kFullRoundKey, QJsonObject{{"minimumCursor", 0}});
    }
}

} // namespace session
