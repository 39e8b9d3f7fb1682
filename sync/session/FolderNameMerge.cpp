#include "SyncRecordAdapter.h"

#include "store/Store.h"
#include "store/SyncChangeQueue.h"
#include "store/SyncMetadata.h"
#include "store/SyncServerRecord.h"
#include "store/WorkspaceIds.h"

#include <QJsonDocument>
#include <QSet>
#include <QSqlQuery>
#include <QUuid>

#include <stdexcept>
#include <utility>

namespace session {

namespace {

const char* const kAdapterFailure = "同步资料无法确认，原资料已保留";

void require(bool condition)
{
    if (!condition) {
        throw std::runtime_error(kAdapterFailure);
    }
}

} // namespace

QJsonArray replaceFolderInOrder(const QString& from, const QString& to, const QJsonArray& order)
{
    QJsonArray result;
    QSet<QString> added;
    for (const QJsonValue& element : order) {
        QString id = element.isString() ? element.toString() : QString();
        if (id == from) {
            id = to;
        }
        if (!added.contains(id)) {
            added.insert(id);
            result.append(id);
        }
    }
    return result;
}

// A folder made here and never pushed, named like an incoming server folder,
// is folded into it before the round is applied: its cases, groups and draft
// move over, its create leaves the outbox, and pending mutations that name it
// name the server folder instead.
void SyncRecordAdapter::mergeClashingFolders(const QString& serverTime)
{
    QSqlQuery incoming = store.execute(
            QStringLiteral("SELECT body FROM sync_incoming WHERE kind='folder' AND deleted=0 ORDER BY id"));
    QList<QJsonObject> bodies;
    while (incoming.next()) {
        bodies.append(parseMetadataObject(incoming.value(0)));
    }
    for (const QJsonObject& body : bodies) {
        foldClashingFolder(body, serverTime, true);
    }
}

void SyncRecordAdapter::foldClashingFolder(const QJsonObject& body, const QString& serverTime, bool pulled)
{
    const QString server = body.value("entityId").toString();
    const QString name = body.value("payload").toObject().value("name").toString();
    // The local folder of its name, and every folder made here whose creation waits under that
    // name while its row is gone (a tool removed it and the start-up repair moved its cases away):
    // sent, it would stand beside the server's folder under the same name, which no device can
    // store.
    QStringList clashing;
    QSqlQuery clash = store.execute(
            QStringLiteral("SELECT id FROM folders WHERE name=? AND id<>? UNION ALL "
                           "SELECT json_extract(value,'$.mutation.entityId') FROM metadata WHERE key LIKE "
                           "'sync.outbox.zeduza.%' AND json_extract(value,'$.mutation.entityType')='folder' "
                           "AND json_extract(value,'$.mutation.operation')='create' "
                           "AND json_extract(value,'$.mutation.patch.name')=? "
                           "AND json_extract(value,'$.mutation.entityId')<>? AND NOT EXISTS(SELECT 1 FROM folders f "
                           "WHERE f.id=json_extract(metadata.value,'$.mutation.entityId'))"),
            {name, server, name, server});
    while (clash.next()) {
        clashing.append(clash.value(0).toString());
    }
    clash.finish();
    for (const QString& local : clashing) {
        const bool neverSent =
                store.execute(QStringLiteral(
                                      "SELECT 1 FROM metadata WHERE key LIKE 'sync.outbox.zeduza.%' "
                                      "AND json_extract(value,'$.unsent')=1 "
                                      "AND json_extract(value,'$.mutation.entityType')='folder' "
                                      "AND json_extract(value,'$.mutation.entityId')=? "
                                      "AND json_extract(value,'$.mutation.operation')='create' "
                                      "AND json_extract(value,'$.mutation.baseServerVersion')=0"),
                             {local})
                        .next()
                && serverRecord(QStringLiteral("folder"), local).version.toDouble() <= 0;
        // The start-up repair's own folder was never sent either: another device's of the same name
        // takes its place.
        // (One whose row is gone is folded only while its creation was never sent.)
        const bool repairsOwn = tracking::metadataText(store, "sync.standin.zeduza.folder." + local).has_value()
                && !syncrecord::knows(store, QStringLiteral("folder"), local)
                && store.execute(QStringLiteral("SELECT 1 FROM folders WHERE id=?"), {local}).next();
        if (!neverSent && !repairsOwn) {
            continue;
        }
        // A pulled folder with a change of it waiting here is held back this round (a receipt's
        // folder is the one its change made).
        if (pulled
                && store.execute(QStringLiteral("SELECT 1 FROM metadata WHERE key LIKE 'sync.outbox.zeduza.%' "
                                                "AND json_extract(value,'$.mutation.entityType')='folder' "
                                                "AND json_extract(value,'$.mutation.entityId')=?"),
                            {server})
                           .next()) {
            continue;
        }
        const QString owned = queue.ownedGeneration();

        QList<std::pair<QString, QJsonObject>> rewrites;
        QStringList removals;
        QSqlQuery outbox = store.execute(
                QStringLiteral("SELECT key,value FROM metadata WHERE key LIKE 'sync.outbox.zeduza.%' ORDER BY key"));
        while (outbox.next()) {
            QJsonObject entry = parseMetadataObject(outbox.value(1));
            QJsonObject mutation = entry.value("mutation").toObject();
            QJsonObject patch = mutation.value("patch").toObject();
            const QString type = mutation.value("entityType").toString();
            bool touched = false;
            if (type == "folder" && mutation.value("entityId") == QJsonValue(local)) {
                removals.append(outbox.value(0).toString());
                touched = true;
            } else if (type == "case" && patch.value("folderId") == QJsonValue(local)) {
                patch.insert("folderId", server);
                touched = true;
            } else if (type == "preferences" && patch.value("folderOrder").toArray().contains(QJsonValue(local))) {
                patch.insert("folderOrder", replaceFolderInOrder(local, server, patch.value("folderOrder").toArray()));
                touched = true;
            }
            if (!touched) {
                continue;
            }
            require(entry.value("unsent") == QJsonValue(true) && entry.value("generation") == QJsonValue(owned));
            mutation.insert("patch", patch);
            entry.insert("mutation", mutation);
            rewrites.append({outbox.value(0).toString(), entry});
        }
        QSqlQuery groups = store.execute(
                QStringLiteral("SELECT key,value FROM metadata WHERE key LIKE 'sync.outbox.groups.%' ORDER BY key"));
        QList<std::pair<QString, QJsonObject>> groupRewrites;
        while (groups.next()) {
            QJsonObject entry = parseMetadataObject(groups.value(1));
            QJsonObject request = entry.value("request").toObject();
            QJsonObject group = request.value("group").toObject();
            if (group.value("folderId") != QJsonValue(local)) {
                continue;
            }
            require(entry.value("dispatched") == QJsonValue(false)
                    && request.value("datasetGeneration") == QJsonValue(owned));
            group.insert("folderId", server);
            request.insert("group", group);
            entry.insert("request", request);
            groupRewrites.append({groups.value(0).toString(), entry});
        }
        const QJsonArray order =
                replaceFolderInOrder(local, server, queue.preferencesPayload().value("folderOrder").toArray());

        store.execute(QStringLiteral("UPDATE folders SET name=? WHERE id=?"),
                {newId() + ':' + local, local});
        applyEntity(body, serverTime, false);
        for (const QString& table : {QStringLiteral("case_groups"), QStringLiteral("records"), QStringLiteral("drafts")}) {
            // One of three fixed table names; the ids are bound.
            store.execute(QStringLiteral("UPDATE %1 SET folder=? WHERE folder=?").arg(table), {server, local});
        }
        for (const auto& [key, entry] : rewrites + groupRewrites) {
            if (!removals.contains(key)) {
                tracking::upsertMetadata(store, key, entry);
            }
        }
        for (const QString& key : removals) {
            store.execute(QStringLiteral("DELETE FROM metadata WHERE key=?"), {key});
        }
        store.execute(QStringLiteral("INSERT INTO metadata VALUES('folderOrder',?) "
                                     "ON CONFLICT(key) DO UPDATE SET value=excluded.value"),
                {QString::fromUtf8(QJsonDocument(order).toJson(QJsonDocument::Compact))});
        syncrecord::remove(store, QStringLiteral("folder"), local);
        store.execute(QStringLiteral("DELETE FROM metadata WHERE key=?"), {"sync.standin.zeduza.folder." + local});
        store.execute(QStringLiteral("DELETE FROM folders WHERE id=?"), {local});
    }
}

} // namespace session
