#include "sync/session/SyncBindingDrop.h"

#include "store/Store.h"
#include "store/SyncChangeQueue.h"
#include "store/SyncGroups.h"
#include "store/SyncHistory.h"
#include "store/SyncMetadata.h"
#include "store/SyncOutboxIndex.h"
#include "store/SyncServerRecord.h"
#include "store/WorkspaceIds.h"
#include "sync/session/SyncRecordAdapter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QSet>
#include <QSqlQuery>

#include <algorithm>
#include <optional>

#include <stdexcept>
#include <utility>

namespace session {

namespace {

// Metadata that ties the workspace to server sessions, and the record
// entities' versions unless the same server gave them (the groups' go with
// them, below). Outbox entries, reviews, the outbox ownership
// ("sync.local.*"), retired copies and "sync.runtime" stay.
const char* const kDroppedPrefixes[] = {"sync.session.", "sync.evidence.", "sync.pages.", "sync.retirement.",
        "sync.fullRound."};

// The first column of every row of a query, read in full before anything
// else writes to the workspace.
QStringList columnOf(Store& store, const QString& sql)
{
    QStringList values;
    QSqlQuery rows = store.execute(sql);
    while (rows.next()) {
        values.append(rows.value(0).toString());
    }
    return values;
}

void step(const std::function<void(const QString&)>& reached, const char* name)
{
    if (reached) {
        reached(QString::fromLatin1(name));
    }
}

// Puts the batch a session had frozen back into its module's outbox; a
// frozen batch without its tracker cannot be released and stops the drop.
void releaseFrozen(Store& store, const QString& module, const QJsonObject& frozen)
{
    if (module == QLatin1String("zeduza") && store.recordChanges() != nullptr) {
        store.recordChanges()->release(frozen, false);
    } else if (module == QLatin1String("zeduza-history") && store.historyChanges() != nullptr) {
        store.historyChanges()->release(store.connection(), frozen);
    } else if (module == QLatin1String("zeduza-groups") && store.groupChanges() != nullptr) {
        store.groupChanges()->release(store.connection(), frozen);
    } else {
        throw std::runtime_error("同步进度无法确认");
    }
}

// Each session that holds a frozen batch: its module and its record.
std::vector<std::pair<QString, QJsonObject>> frozenSessions(Store& store)
{
    std::vector<std::pair<QString, QJsonObject>> frozen;
    QSqlQuery rows = store.execute(QStringLiteral(
            "SELECT key,value FROM metadata WHERE key LIKE 'sync.session.%' AND key>='sync.session.' "
            "AND key<'sync.session/'"));
    while (rows.next()) {
        // A session row that no longer reads holds nothing that can go back; it is dropped below.
        QJsonObject record;
        try {
            record = parseMetadataObject(rows.value(1));
        } catch (const std::exception&) {
            continue;
        }
        if (record.value(QStringLiteral("frozen")).isObject()) {
            frozen.emplace_back(rows.value(0).toString().mid(QStringLiteral("sync.session.").size()), record);
        }
    }
    return frozen;
}

void releaseFrozenBatches(Store& store, const std::vector<std::pair<QString, QJsonObject>>& frozen)
{
    for (const auto& [module, record] : frozen) {
        releaseFrozen(store, module, record.value(QStringLiteral("frozen")).toObject());
    }
}

// The record entities the frozen batches kept change, as "type.id".
QSet<QString> sentRecordEntities(const std::vector<std::pair<QString, QJsonObject>>& frozen)
{
    QSet<QString> sent;
    for (const auto& [module, record] : frozen) {
        const QJsonArray mutations =
                record.value(QStringLiteral("frozen")).toObject().value(QStringLiteral("mutations")).toArray();
        for (const QJsonValue& value : mutations) {
            const QJsonObject mutation = value.toObject();
            sent.insert(mutation.value(QStringLiteral("entityType")).toString() + QLatin1Char('.')
                    + mutation.value(QStringLiteral("entityId")).toString());
        }
    }
    return sent;
}

// Whether the start-up repair stands in for an entity the frozen batch changes: the stand-in's own
// road settles what the server holds of it once the batch goes back to its queue.
bool standsInForSent(Store& store, const QJsonObject& record)
{
    const QJsonArray mutations = record.value(QStringLiteral("frozen")).toObject().value(QStringLiteral("mutations")).toArray();
    return std::any_of(mutations.begin(), mutations.end(), [&](const QJsonValue& value) {
        const QJsonObject mutation = value.toObject();
        return tracking::metadataText(store, QStringLiteral("sync.standin.zeduza.%1.%2")
                                                     .arg(mutation.value(QStringLiteral("entityType")).toString(),
                                                             mutation.value(QStringLiteral("entityId")).toString()))
                .has_value();
    });
}

// A batch sent on the server the workspace stays bound to may have been applied there with its
// reply lost: only the reply tells the versions of what it created and changed, and the changes
// queued after it go on those. The session keeps just what asks the server for that reply
// (its recovery id, sequence, session and the batch); the module recovers it before anything
// else and then opens anew from the start, as after any recovery.
void keepForRecovery(Store& store, const std::vector<std::pair<QString, QJsonObject>>& frozen)
{
    for (const auto& [module, record] : frozen) {
        QJsonObject kept;
        for (const char* member : {"journalVersion", "accountId", "installationId", "module", "serverEpoch", "recoveryId",
                     "sequence", "cursor", "session", "frozen"}) {
            if (record.contains(QLatin1String(member))) {
                kept.insert(QLatin1String(member), record.value(QLatin1String(member)));
            }
        }
        kept.insert(QStringLiteral("recoverFirst"), true);
        tracking::upsertMetadata(store, QStringLiteral("sync.session.") + module, kept);
    }
}

void dropBindingRows(Store& store, bool versionsKept)
{
    QStringList prefixes;
    for (const char* prefix : kDroppedPrefixes) {
        prefixes.append(QString::fromLatin1(prefix));
    }
    if (!versionsKept) {
        prefixes.append(QString::fromLatin1(syncrecord::prefix));
    }
    for (const QString& text : prefixes) {
        QString upper = text;
        upper.back() = QLatin1Char('/');  // the key right after every key of the prefix
        store.execute(QStringLiteral("DELETE FROM metadata WHERE key LIKE ? AND key>=? AND key<?"),
                {text + QLatin1Char('%'), text, upper});
    }
    store.execute(QStringLiteral("DELETE FROM metadata WHERE key='sync.server' OR key='sync.rebuild'"));
}

void writeServerMarker(Store& store, const SyncRebindTarget& target)
{
    tracking::upsertMetadata(store, QStringLiteral("sync.server"),
            QJsonObject{{QStringLiteral("version"), 1}, {QStringLiteral("accountId"), target.accountId},
                    {QStringLiteral("installationId"), target.installationId},
                    {QStringLiteral("serverEpoch"), target.serverEpoch}});
}

// The folder the start-up repair moved the case into, where the case is the user's own and only
// the move was the repair's; empty for every other entity.
QString repairsMoveOf(Store& store, const QString& type, const QString& id)
{
    const std::optional<QString> marker = tracking::metadataText(store, QStringLiteral("sync.standin.zeduza.%1.%2").arg(type, id));
    return marker ? QJsonDocument::fromJson(marker->toUtf8()).object().value(QStringLiteral("movedTo")).toString() : QString();
}

// Every record entity some outbox entry or review already holds, and every stand-in the start-up
// repair made or found gone in place of one the server holds (the server's comes back), also where
// the version record of that case went since. A case made for a creation that waited to go up and
// has since gone with a damaged row is the only copy there is: it is not held, and goes up whole
// like any other case the server never had.
QSet<QString> heldEntities(Store& store)
{
    QSet<QString> held;
    const QString confirmedCase = syncrecord::keySql(QStringLiteral("'case'"),
            QStringLiteral("substr(s.key,length('sync.standin.zeduza.case.')+1)"));
    for (const QString& key : columnOf(store, QStringLiteral("SELECT key FROM metadata s WHERE key>='sync.standin.zeduza.' "
                                                             "AND key<'sync.standin.zeduza/' AND "
                                                             "json_extract(value,'$.movedTo') IS NULL AND (key NOT LIKE "
                                                             "'sync.standin.zeduza.case.%' OR "
                                                             "json_extract(value,'$.confirmed') IS 1 OR EXISTS (SELECT 1 "
                                                             "FROM metadata e WHERE e.key=%1))")
                                                      .arg(confirmedCase))) {
        const QString entity = key.mid(QStringLiteral("sync.standin.zeduza.").size());
        held.insert(entity.section(QLatin1Char('.'), 0, 0) + QLatin1Char(':') + entity.section(QLatin1Char('.'), 1));
    }
    QSqlQuery rows = store.execute(QStringLiteral(
            "SELECT json_extract(value,'$.mutation.entityType'),json_extract(value,'$.mutation.entityId') FROM metadata "
            "WHERE key LIKE 'sync.outbox.zeduza.%' AND key>='sync.outbox.zeduza.' AND key<'sync.outbox.zeduza/' "
            "UNION SELECT json_extract(value,'$.kind'),json_extract(value,'$.targetId') FROM metadata "
            "WHERE key LIKE 'sync.review.zeduza.%' AND key>='sync.review.zeduza.' AND key<'sync.review.zeduza/'"));
    while (rows.next()) {
        held.insert(rows.value(0).toString() + QLatin1Char(':') + rows.value(1).toString());
    }
    return held;
}

// Every record entity held only by changes waiting in the outbox: no review and no stand-in the
// repair made.
QSet<QString> waitingEntities(Store& store)
{
    QSet<QString> waiting;
    QSqlQuery rows = store.execute(QStringLiteral("SELECT DISTINCT %1,%2 FROM metadata WHERE %3 AND %4")
                                           .arg(tracking::outboxField("$.mutation.entityType"),
                                                   tracking::outboxField("$.mutation.entityId"), tracking::outboxRange(),
                                                   tracking::outboxValid()));
    while (rows.next()) {
        const QString type = rows.value(0).toString();
        const QString id = rows.value(1).toString();
        waiting.insert(type + QLatin1Char(':') + id);
    }
    rows.finish();
    for (auto it = waiting.begin(); it != waiting.end();) {
        const QString type = it->section(QLatin1Char(':'), 0, 0);
        const QString id = it->section(QLatin1Char(':'), 1);
        if (tracking::metadataText(store, QStringLiteral("sync.review.zeduza.%1.%2").arg(type, id))
                || (tracking::metadataText(store, QStringLiteral("sync.standin.zeduza.%1.%2").arg(type, id))
                        && repairsMoveOf(store, type, id).isEmpty())) {
            it = waiting.erase(it);
        } else {
            ++it;
        }
    }
    return waiting;
}

// The changes waiting for every record entity the server never had (no
// version row) and that no waiting entry creates: its create was set aside
// with a damaged row, and each change left holds only the fields it touched.
// They go, so that the entity is queued whole as a create below, as any other
// entity the server does not know. A change made over a version the server
// gave, or over content it held, tells that the server had the entity: its
// version row went with a re-sync onto a restored server, and the change
// stays what it is, a change of the user's over what this device last knew.
// Sent whole as a creation instead, it would meet the server's entity with
// nothing to tell the user's change from another device's.
// A batch kept for the recovery may have created an entity on the server although its entry went
// with a damaged row (sent, named in sent as "type.id"): the changes after it wait for its answer.
void dropChangesWithoutCreate(Store& store, const QSet<QString>& sent)
{
    struct Waiting {
        QStringList keys;
        bool created = false;
        bool madeOverServers = false;
    };
    QMap<QString, Waiting> entities;
    QSqlQuery rows = store.execute(QStringLiteral(
            "SELECT key,json_extract(value,'$.mutation.entityType')||'.'||json_extract(value,'$.mutation.entityId'),"
            "json_extract(value,'$.mutation.operation'),ifnull(json_extract(value,'$.mutation.baseServerVersion'),0)>0 "
            "OR json_type(value,'$.madeOver')='object' FROM metadata "
            "WHERE key>='sync.outbox.zeduza.' AND key<'sync.outbox.zeduza/' AND json_valid(value)"));
    while (rows.next()) {
        Waiting& waiting = entities[rows.value(1).toString()];
        waiting.keys.append(rows.value(0).toString());
        waiting.created = waiting.created || rows.value(2).toString() == QLatin1String("create");
        waiting.madeOverServers = waiting.madeOverServers || rows.value(3).toBool();
    }
    rows.finish();
    for (auto it = entities.cbegin(); it != entities.cend(); ++it) {
        if (it->created || it->madeOverServers || sent.contains(it.key()) || syncrecord::knows(store, it.key().section(QLatin1Char('.'), 0, 0), it.key().section(QLatin1Char('.'), 1))
                || tracking::metadataText(store, QStringLiteral("sync.review.zeduza.") + it.key())) {
            continue;
        }
        for (const QString& key : it->keys) {
            store.execute(QStringLiteral("DELETE FROM metadata WHERE key=?"), {key});
        }
    }
}

// An entity the server confirmed goes as an update on the version this
// device last saw, so the server can tell where another device changed it
// since (a review) from where nothing changed; one it never confirmed goes
// as a create.
QString operationFor(Store& store, const QString& type, const QString& id)
{
    return syncrecord::knows(store, type, id)
            ? QStringLiteral("update")
            : QStringLiteral("create");
}

// A metadata row as an object; empty when there is none or it no longer reads.
QJsonObject readableObject(Store& store, const QString& key)
{
    const std::optional<QString> text = tracking::metadataText(store, key);
    const QJsonDocument document = text ? QJsonDocument::fromJson(text->toUtf8()) : QJsonDocument();
    return document.isObject() ? document.object() : QJsonObject();
}

// Whether the workspace's entity versions were given by the server it is bound to anew (the same
// account and server, its data kept): each stays the baseline of its entity, so that a change made
// after the rebuild goes on the version this device last saw, even where the rebuild's pull holds
// the entity back for a change still waiting here.
bool versionsFromTarget(Store& store, const SyncRebindTarget& target)
{
    const QJsonObject marker = readableObject(store, QStringLiteral("sync.server"));
    return target.serverKept && marker.value(QStringLiteral("accountId")) == QJsonValue(target.accountId)
            && marker.value(QStringLiteral("serverEpoch")) == QJsonValue(target.serverEpoch);
}

// Whether the record module's confirmations come from the server the workspace is bound to anew.
bool confirmedByTarget(Store& store, const SyncRebindTarget& target)
{
    const QJsonObject checkpoint = readableObject(store, QStringLiteral("sync.evidence.zeduza.checkpoint"));
    const QJsonObject marker = readableObject(store, QStringLiteral("sync.server"));
    return target.serverKept && checkpoint.value(QStringLiteral("accountId")) == QJsonValue(target.accountId)
            && checkpoint.value(QStringLiteral("serverEpoch")) == QJsonValue(target.serverEpoch)
            && marker.value(QStringLiteral("serverEpoch")) == QJsonValue(target.serverEpoch);
}

// What the server holds of the entity at the version this device knows, when that is known and
// the versions stay (the same server): the baseline a change here is told by.
std::optional<QJsonObject> serverBaseline(const SyncServerRecord& record, bool versionsKept)
{
    if (!versionsKept || !record.live() || !record.version.isDouble() || !record.baseline) {
        return std::nullopt;
    }
    return record.baseline;
}

// The fields of the payload here that differ from what the server holds at the version known,
// with the fields that follow them; empty when none does. Such an entity has nothing of this
// device's own to send, and sending it whole on its old version would ask for a review of
// whatever another device changed since.
QJsonObject changedSince(const QString& type, const QJsonObject& payload, const QJsonObject& server)
{
    QJsonObject patch;
    const QJsonObject compared = syncrecord::baselineOf(type, payload);
    for (auto it = compared.begin(); it != compared.end(); ++it) {
        if (!syncrecord::followsAnotherField(it.key()) && server.value(it.key()) != it.value()) {
            patch.insert(it.key(), it.value());
        }
    }
    if (patch.isEmpty()) {
        return patch;
    }
    if (patch.contains(QStringLiteral("name")) && payload.contains(QStringLiteral("normalizedName"))) {
        patch.insert(QStringLiteral("normalizedName"), payload.value(QStringLiteral("normalizedName")));
    }
    if (type == QLatin1String("case") && patch.contains(QStringLiteral("title"))) {
        for (const char* key : {"titleNormalized", "titleSortKey", "sortKeyVersion"}) {
            patch.insert(QLatin1String(key), payload.value(QLatin1String(key)));
        }
    }
    if (payload.contains(QStringLiteral("updatedAtUtc"))) {
        patch.insert(QStringLiteral("updatedAtUtc"), payload.value(QStringLiteral("updatedAtUtc")));
    }
    return patch;
}

// Whether the server's last word on the entity is a later version this device set aside (it
// cannot store it) while keeping its own: that difference is not this device's to send, and
// sending the entity on its old version would ask for a review nobody made here.
bool onlyASetAsidePull(const SyncServerRecord& record)
{
    return record.live() && record.version.isDouble() && !record.setAside.isEmpty()
            && record.setAside.value(QStringLiteral("known")) == record.version;
}

// What the user changed in an entity since this device set aside the server's version of it: the
// fields that differ from what the library held then. Empty when nothing did.
QJsonObject changedSinceSetAside(const SyncServerRecord& record, const QString& type, const QJsonObject& payload)
{
    return changedSince(type, payload, record.setAside.value(QStringLiteral("payload")).toObject());
}

// Queues the entity, unless the server holds it as it is here at the version known: what differs
// from that version goes, as a change of it; one that differs from it only by a version set aside
// here sends only what the user changed since; one the server never held goes whole. An entity the
// server confirmed that is no longer here (a tool removed its row, or the change deleting it went
// with a damaged row) is not queued at all: the server's comes back with the next pull.
void queueEntity(Store& store, bool versionsKept, const QString& type, const QString& id, const QJsonObject& payload,
        const QString& changed)
{
    SyncChangeQueue& queue = *store.recordChanges();
    const SyncServerRecord record = syncrecord::read(store, type, id);
    // Only what the user changed since goes up, and meets the version set aside as a review.
    if (versionsKept && onlyASetAsidePull(record)) {
        const QJsonObject patch = changedSinceSetAside(record, type, payload);
        if (!patch.isEmpty()) {
            queue.enqueue(type, id, QStringLiteral("update"), patch, changed);
        }
        return;
    }
    if (const std::optional<QJsonObject> server = serverBaseline(record, versionsKept)) {
        const QJsonObject patch = changedSince(type, payload, *server);
        if (!patch.isEmpty()) {
            queue.enqueue(type, id, QStringLiteral("update"), patch, changed);
        }
        return;
    }
    queue.enqueue(type, id, operationFor(store, type, id), payload, changed);
}

// What the server will hold of the entity once every change waiting for it is applied: the payload
// it last confirmed to this device (when that is the version known here) with each waiting patch
// over it, in order. Nothing when the last waiting change deletes it, or when neither what the
// server confirmed nor a waiting creation tells what the changes go over (a re-sync that keeps no
// versions queues everything again anyway).
std::optional<QJsonObject> awaitedPayload(Store& store, bool versionsKept, const QString& type, const QString& id)
{
    const std::optional<QJsonObject> server = serverBaseline(syncrecord::read(store, type, id), versionsKept);
    QJsonObject awaited = server.value_or(QJsonObject());
    bool based = server.has_value();  // the server's content the waiting changes go over is known
    QSqlQuery rows = store.execute(QStringLiteral("SELECT %1,%2 FROM metadata WHERE %3 AND %4=? AND %5=? ORDER BY key")
                                           .arg(tracking::outboxField("$.mutation.operation"),
                                                   tracking::outboxField("$.mutation.patch"), tracking::outboxRange(),
                                                   tracking::outboxField("$.mutation.entityType"),
                                                   tracking::outboxField("$.mutation.entityId")),
            {type, id});
    bool deleted = false;
    while (rows.next()) {
        based = based || rows.value(0).toString() == QLatin1String("create");
        deleted = rows.value(0).toString() == QLatin1String("delete");
        if (deleted) {
            awaited = QJsonObject();
            continue;
        }
        const QJsonObject patch = QJsonDocument::fromJson(rows.value(1).toString().toUtf8()).object();
        for (auto it = patch.begin(); it != patch.end(); ++it) {
            awaited.insert(it.key(), it.value());
        }
    }
    return deleted || !based ? std::nullopt : std::optional<QJsonObject>(awaited);
}

// Whether the last change waiting for the entity deletes it.
bool deletionWaits(Store& store, const QString& type, const QString& id)
{
    QSqlQuery rows = store.execute(QStringLiteral("SELECT %1 FROM metadata WHERE %2 AND %3=? AND %4=? ORDER BY key DESC LIMIT 1")
                                           .arg(tracking::outboxField("$.mutation.operation"), tracking::outboxRange(),
                                                   tracking::outboxField("$.mutation.entityType"),
                                                   tracking::outboxField("$.mutation.entityId")),
            {type, id});
    return rows.next() && rows.value(0).toString() == QLatin1String("delete");
}

// An entity with changes still waiting keeps them, but a change of it may have gone with a
// damaged row: whatever the library holds beyond what the waiting changes will leave on the
// server goes as one more change after them, so that no edit of the user's is lost (for an
// entity never sent, too). Where the versions are not kept, nothing tells what the server holds
// of it: after damage it goes whole after them, as every other entity such a re-sync queues (a
// user's re-sync with every row whole leaves the waiting changes to say what changed). A case the
// start-up repair moved is the user's in the same way, save the move: where what the server last
// confirmed of it is not known, it goes whole but for that.
void queueUnsentRemainder(Store& store, bool versionsKept, const QString& type, const QString& id,
        const QJsonObject& payload, const QString& changed)
{
    const QString movedTo = repairsMoveOf(store, type, id);
    const std::optional<QJsonObject> awaited = awaitedPayload(store, versionsKept, type, id);
    // A moved case whose server version this device set aside differs from it by that version
    // alone: the move stays the repair's, and nothing else of it is this device's to send.
    if (!awaited
            && (movedTo.isEmpty() ? versionsKept || !store.syncRebuildPending() || deletionWaits(store, type, id)
                                  : versionsKept && onlyASetAsidePull(syncrecord::read(store, type, id)))) {
        return;
    }
    QJsonObject patch;
    // A case's chart, which no change carries, is left out of what the server is known to hold.
    const QJsonObject compared = awaited ? syncrecord::baselineOf(type, payload) : payload;
    for (auto it = compared.begin(); it != compared.end(); ++it) {
        if (!awaited || awaited->value(it.key()) != it.value()) {
            patch.insert(it.key(), it.value());
        }
    }
    patch.remove(QStringLiteral("updatedAtUtc"));
    // A move into the start-up repair's own folder is the repair's, not the user's.
    const QString folder = patch.value(QStringLiteral("folderId")).toString();
    if (folder == movedTo || tracking::metadataText(store, QStringLiteral("sync.standin.zeduza.folder.") + folder)) {
        patch.remove(QStringLiteral("folderId"));
    }
    if (patch.isEmpty()) {
        return;
    }
    if (payload.contains(QStringLiteral("updatedAtUtc"))) {
        patch.insert(QStringLiteral("updatedAtUtc"), payload.value(QStringLiteral("updatedAtUtc")));
    }
    store.recordChanges()->enqueue(type, id, QStringLiteral("update"), patch, changed);
}

// What the user wrote in a case the start-up repair made, beyond what the changes waiting for it
// carry, went with a damaged row: it goes up again, as every change of a stand-in does, on no
// version of the server's case. It is told from what the repair wrote by what the stand-in showed
// when it was made, the last one where its row went again (a change that waited from before the
// repair carries what the case held then, not what the user wrote in the stand-in; one written in
// an earlier stand-in is left only in its waiting change). A review of the case holds the user's
// side already.
void queueStandInEdits(Store& store, const QString& id, const QJsonObject& payload, const QString& changed)
{
    SyncChangeQueue& queue = *store.recordChanges();
    auto [carried, from] = queue.standInLastMade(id);
    if (carried.isEmpty() || tracking::metadataText(store, QStringLiteral("sync.review.zeduza.case.") + id)) {
        return;
    }
    QSqlQuery rows = store.execute(QStringLiteral("SELECT value FROM metadata WHERE %1 AND %2='case' AND %3=? ORDER BY key")
                                           .arg(tracking::outboxRange(), tracking::outboxField("$.mutation.entityType"),
                                                   tracking::outboxField("$.mutation.entityId")),
            {id});
    QList<QJsonObject> entries;
    while (rows.next()) {
        entries.append(QJsonDocument::fromJson(rows.value(0).toString().toUtf8()).object());
    }
    rows.finish();
    for (const QJsonObject& entry : entries) {
        if (!queue.editsStandIn(entry) || entry.value(QStringLiteral("sequence")).toInteger(0) <= from) {
            continue;
        }
        const QJsonObject patch =
                entry.value(QStringLiteral("mutation")).toObject().value(QStringLiteral("patch")).toObject();
        for (auto it = patch.begin(); it != patch.end(); ++it) {
            carried.insert(it.key(), it.value());
        }
    }
    QJsonObject patch;
    for (const QString& field : SyncChangeQueue::standInFields) {
        if (payload.value(field) != carried.value(field)) {
            patch.insert(field, payload.value(field));
        }
    }
    if (patch.isEmpty()) {
        return;
    }
    if (patch.contains(QStringLiteral("title"))) {
        for (const char* key : {"titleNormalized", "titleSortKey", "sortKeyVersion"}) {
            patch.insert(QLatin1String(key), payload.value(QLatin1String(key)));
        }
    }
    patch.insert(QStringLiteral("updatedAtUtc"), payload.value(QStringLiteral("updatedAtUtc")));
    queue.enqueue(QStringLiteral("case"), id, QStringLiteral("update"), patch, changed);
}

// A case (or note) the server confirmed whose row is gone here while the deletion of the folder (or
// case) the server holds it in waits, that parent gone here too, went with it: the change deleting
// it went with a damaged row. It is deleted again on the version this device knows, rather than
// brought back only to meet its parent's deletion as a question of the user's own choice; another
// device's change of it since still meets it as a review (the deletion keeps that baseline as what
// it took). Cases go first, so that a note of a case deleted again goes too.
void queueDeletionsLostUnderWaitingParents(Store& store, const QSet<QString>& held)
{
    struct Level {
        const char* kind;
        const char* table;
        const char* parentKind;
        const char* parentTable;
        const char* parentField;
    };
    for (const Level& level : {Level{"case", "records", "folder", "folders", "$.payload.folderId"},
                 Level{"note", "notes", "case", "records", "$.payload.caseId"}}) {
        const QString prefix = QStringLiteral("sync.entity.zeduza.%1.").arg(QLatin1String(level.kind));
        const QString id = QStringLiteral("substr(e.key,%1)").arg(prefix.size() + 1);
        const QString parent = QStringLiteral("json_extract(e.value,'%1')").arg(QLatin1String(level.parentField));
        const QStringList lost = columnOf(store, QStringLiteral(
                "SELECT %1 FROM metadata e WHERE e.key>='%2' AND e.key<'%3' AND json_valid(e.value) AND "
                "json_extract(e.value,'$.deleted')=0 AND NOT EXISTS (SELECT 1 FROM %4 l WHERE l.id=%1) AND "
                "NOT EXISTS (SELECT 1 FROM %5 p WHERE p.id=%6) AND EXISTS (SELECT 1 FROM metadata o WHERE %7 AND "
                "%8='%9' AND %10=%6 AND %11='delete') ORDER BY e.key")
                        .arg(id, prefix, prefix.chopped(1) + QLatin1Char('/'), QLatin1String(level.table),
                                QLatin1String(level.parentTable), parent, tracking::outboxRange(QStringLiteral("o")),
                                tracking::outboxField("$.mutation.entityType", QStringLiteral("o")),
                                QLatin1String(level.parentKind))
                        .arg(tracking::outboxField("$.mutation.entityId", QStringLiteral("o")),
                                tracking::outboxField("$.mutation.operation", QStringLiteral("o"))));
        const QString kind = QString::fromLatin1(level.kind);
        for (const QString& entity : lost) {
            if (held.contains(kind + QLatin1Char(':') + entity)) {
                continue;
            }
            SyncChangeQueue& queue = *store.recordChanges();
            queue.enqueue(kind, entity, QStringLiteral("delete"), QJsonObject(), utcNowText());
            // What the user deleted is what this device last knew the server to hold: sent later
            // on no version (the server was restored meanwhile), the deletion goes again without a
            // question where the server still holds just that.
            const SyncServerRecord record = syncrecord::read(store, kind, entity);
            if (record.baseline) {
                queue.keepWhatDeletionTook(kind, entity, *record.baseline);
            }
        }
    }
}

// Bound anew to a server that lost the state this device knew, the preferences it last saw the
// server hold still tell what its user changed since. They go whole as a creation, for a server
// that holds none (an account's preferences are never made of some of their fields), and what the
// user changed goes as a change after it. Where the server holds preferences, the creation gives
// way to them as a new device's defaults do, and only the change goes over them: every other
// value here is one the lost server gave, which another device may have changed since, and sent
// as this device's it would replace that change unasked. Where nothing was confirmed to this
// device, every value is its own.
void queueLostStatePreferences(Store& store, const QJsonObject& payload)
{
    const QString preferences = QStringLiteral("preferences");
    const SyncServerRecord record = syncrecord::read(store, preferences, preferences);
    if (!record.live() || !record.baseline) {
        queueEntity(store, false, preferences, preferences, payload, utcNowText());
        return;
    }
    SyncChangeQueue& queue = *store.recordChanges();
    queue.enqueue(preferences, preferences, QStringLiteral("create"), payload, utcNowText());
    const QJsonObject patch = changedSince(preferences, payload, *record.baseline);
    if (!patch.isEmpty()) {
        queue.enqueue(preferences, preferences, QStringLiteral("update"), patch, utcNowText());
    }
}

void queueLocalEntities(Store& store, bool versionsKept, const QSet<QString>& sent = {})
{
    SyncChangeQueue* queue = store.recordChanges();
    if (queue == nullptr) {
        return;  // never bound: the first binding queues everything itself
    }
    dropChangesWithoutCreate(store, sent);
    const QSet<QString> held = heldEntities(store);
    const QSet<QString> waiting = waitingEntities(store);
    const std::pair<const char*, const char*> sources[] = {
        {"folder", "SELECT json_set(payload,'$.id',id,'$.name',name) FROM folders ORDER BY seq"},
        {"case", "SELECT json_set(payload,'$.id',id,'$.folder',folder) FROM records ORDER BY seq"},
        {"note", "SELECT json_object('id',id,'caseId',record,'content',content,'createdAtUtc',created_at,"
                 "'updatedAtUtc',updated_at) FROM notes ORDER BY created_at,id"},
    };
    for (const auto& [kind, sql] : sources) {
        for (const QString& body : columnOf(store, QString::fromLatin1(sql))) {
            const QJsonDocument document = QJsonDocument::fromJson(body.toUtf8());
            if (!document.isObject()) {
                throw std::runtime_error("本机资料无法读取");
            }
            const QString type = QString::fromLatin1(kind);
            const QJsonObject row = document.object();
            const QJsonObject payload = SyncChangeQueue::payloadOf(type, row);
            const QString id = row.value(QStringLiteral("id")).toString();
            const QString changed = payload.value(QStringLiteral("updatedAtUtc")).toString();
            const QString changedAt = tracking::isIsoDateTime(changed) ? changed : utcNowText();
            if (held.contains(type + QLatin1Char(':') + id)) {
                if (waiting.contains(type + QLatin1Char(':') + id)) {
                    queueUnsentRemainder(store, versionsKept, type, id, payload, changedAt);
                } else if (type == QLatin1String("case") && queue->standsIn(type, id)) {
                    queueStandInEdits(store, id, payload, changedAt);
                }
                continue;
            }
            // A case the repair moved that no server gave a version of (its record, if any, is
            // the one a move onto a new dataset wrote for its creation), and whose creation no
            // longer waits (it went with a damaged row, and with it the id of the folder it was
            // made in), is the only copy there is: it goes up whole below, created where it shows.
            if (!repairsMoveOf(store, type, id).isEmpty()
                    && (syncrecord::read(store, type, id).serverVersion() > 0 || sent.contains(type + QLatin1Char('.') + id))) {
                queueUnsentRemainder(store, versionsKept, type, id, payload, changedAt);
                continue;
            }
            queueEntity(store, versionsKept, type, id, payload, changedAt);
        }
    }
    const QString preferences = QStringLiteral("preferences");
    if (!held.contains(QStringLiteral("preferences:preferences"))) {
        if (versionsKept) {
            queueEntity(store, versionsKept, preferences, preferences, queue->preferencesPayload(), utcNowText());
        } else {
            queueLostStatePreferences(store, queue->preferencesPayload());
        }
    } else if (waiting.contains(QStringLiteral("preferences:preferences"))) {
        queueUnsentRemainder(store, versionsKept, preferences, preferences, queue->preferencesPayload(), utcNowText());
    }
    if (versionsKept) {
        queueDeletionsLostUnderWaitingParents(store, held);
    }
    queue->carryWaitingMovesIntoUnsentCreates();
}

// A fresh history session pulls a full round, which replaces the local
// history by the server's plus what the history outbox holds: every local
// entry is queued again so none is lost.
void queueLocalHistory(Store& store)
{
    SyncHistory* history = store.historyChanges();
    if (history == nullptr) {
        return;
    }
    for (const QString& id : columnOf(store, QStringLiteral("SELECT id FROM history ORDER BY created_at,id"))) {
        history->enqueueCreate(id);
    }
}

// The folder the start-up repair moved the case group into, where the group is the user's own and
// only the move was the repair's; empty for every other group.
QString repairsGroupMoveOf(Store& store, const QString& id)
{
    return readableObject(store, QStringLiteral("sync.standin.groups.") + id).value(QStringLiteral("movedTo")).toString();
}

// The group snapshot of a fresh session replaces every local group while
// the group outbox is empty. A group that holds just what the same server
// last confirmed has nothing of this device's to send: the snapshot brings
// what another device made of it since. So has one that differs from it by
// the start-up repair's move alone, whoever's the folder it went into is
// now. Every other group is queued whole; bound to the same server it keeps
// its baseline, so that only what this device changed since meets what
// another device changed there, and bound to another it loses it.
void queueLocalGroups(Store& store, bool confirmed, bool versionsKept)
{
    SyncGroups* groups = store.groupChanges();
    if (groups == nullptr) {
        return;
    }
    // Versions another server gave (a restored one, say) tell nothing of what this one holds: each
    // group goes as one it never had, and where it holds one of that id the differences are asked.
    if (!versionsKept) {
        store.execute(QStringLiteral("DELETE FROM metadata WHERE key>='sync.group.version.' AND key<'sync.group.version/'"));
    }
    for (const QString& id : columnOf(store, QStringLiteral("SELECT id FROM case_groups ORDER BY id"))) {
        if (confirmed && groups->unchangedSinceBaseline(id, repairsGroupMoveOf(store, id))) {
            continue;
        }
        // A group the server holds that the start-up repair moved into a folder of its own is a
        // stand-in as its cases are: the move is not the user's, and the snapshot brings the
        // server's group back.
        if (store.execute(QStringLiteral("SELECT 1 FROM case_groups g WHERE g.id=? AND EXISTS (SELECT 1 FROM metadata "
                                         "WHERE key='sync.standin.zeduza.folder.'||g.folder) AND EXISTS (SELECT 1 FROM "
                                         "metadata WHERE key='sync.group.baseline.'||g.id)"),
                    {id})
                        .next()) {
            continue;
        }
        if (!versionsKept) {
            store.execute(QStringLiteral("DELETE FROM metadata WHERE key=?"), {QStringLiteral("sync.group.baseline.") + id});
        }
        groups->reconcile(id);
    }
}

// The key of the record outbox's last entry; empty when it holds none.
QString lastOutboxKey(Store& store)
{
    QSqlQuery row = store.execute(QStringLiteral("SELECT max(key) FROM metadata WHERE %1").arg(tracking::outboxRange()));
    return row.next() ? row.value(0).toString() : QString();
}

// Each update queued after key from, of an entity whose content at the version known here this
// device holds, keeps that content as what the change was made over.
void keepKnownContent(Store& store, const QString& from)
{
    QSqlQuery rows = store.execute(QStringLiteral("SELECT key,%1,%2 FROM metadata WHERE key>? AND %3 AND %4 AND %5='update' "
                                                  "AND json_extract(value,'$.madeOver') IS NULL")
                                           .arg(tracking::outboxField("$.mutation.entityType"),
                                                   tracking::outboxField("$.mutation.entityId"), tracking::outboxRange(),
                                                   tracking::outboxValid(), tracking::outboxField("$.mutation.operation")),
            {from});
    QList<std::pair<QString, QJsonObject>> known;
    while (rows.next()) {
        const SyncServerRecord record = syncrecord::read(store, rows.value(1).toString(), rows.value(2).toString());
        if (record.live() && record.baseline) {
            known.append({rows.value(0).toString(), *record.baseline});
        }
    }
    rows.finish();
    for (const auto& [key, baseline] : known) {
        store.execute(QStringLiteral("UPDATE metadata SET value=json_set(value,'$.madeOver',json(?)) WHERE key=?"),
                {QString::fromUtf8(QJsonDocument(baseline).toJson(QJsonDocument::Compact)), key});
    }
}

// Marks the waiting changes of the operation on the types (a quoted list) queued after key from as
// going on no version: an update or deletion on base 0, a creation as one the server may hold.
void onNoVersion(Store& store, const QString& operation, const QString& types,
        const QString& from = QStringLiteral("sync.outbox.zeduza."))
{
    const QString mark = operation == QLatin1String("create") ? QStringLiteral("json_set(value,'$.noVersion',json('true'))")
                                                             : QStringLiteral("json_set(value,'$.mutation.baseServerVersion',0)");
    store.execute(QStringLiteral("UPDATE metadata SET value=%1 WHERE key>? AND %2 AND %3 AND %4=? AND %5 IN (%6)")
                          .arg(mark, tracking::outboxRange(), tracking::outboxValid(),
                                  tracking::outboxField("$.mutation.operation"),
                                  tracking::outboxField("$.mutation.entityType"), types),
            {from, operation});
}

// Bound anew to another epoch of the server (one restored from a backup), the versions this device
// knew are the lost state's: the restored server may since have given the same number to another
// device's change, over which a change on it would land unseen. Every waiting update and deletion
// therefore goes on no version, whether the re-sync queued it or it waited from before (a judgment
// written here before the restore, on the lost state's number, would otherwise take over another
// device's judgment the restored server gave that number since): where the server holds the same it
// is taken as applied, and anything else it holds is asked about. An update keeps what this device
// last knew the server to hold of the entity: a field the server still holds so meets no other
// device's change, and the change goes up without a question. The preferences' own waiting changes
// go on none too, so that where the server holds none the first goes up whole as their creation (a
// change of preferences the server does not hold has nothing to go over), and where it holds some
// they wait behind them; sent whole on the lost state's version, they would land where the
// restored server had the same number, and a server that versions every field a change sends would
// then hold each preference as changed by this device. (A creation of preferences stays a new
// device's defaults, which the account's replace.) A creation the re-sync queued is marked so: a
// creation of the same entity the server holds is then no sign of this device's own (another
// device's re-sync may have sent it whole first). A deletion on no version is asked about by the
// server, and goes again at once where the server holds just what the user deleted here.
void sendOnNoVersion(Store& store, const QString& after)
{
    onNoVersion(store, QStringLiteral("delete"), QStringLiteral("'folder','case','note'"));
    keepKnownContent(store, QStringLiteral("sync.outbox.zeduza."));
    onNoVersion(store, QStringLiteral("update"), QStringLiteral("'folder','case','note','preferences'"));
    onNoVersion(store, QStringLiteral("create"), QStringLiteral("'folder','case','note'"),
            after.isEmpty() ? QStringLiteral("sync.outbox.zeduza.") : after);
}

// The user's re-sync on the same server sends whole each entity held here whose version this device
// does not know: one the server never had, or one whose version a recovery let go because the
// restored server no longer held it as this device proved it. Finding such an entity on the server,
// made at the same time, is then no sign that it holds only what this device made: another device
// may have made it there whole since, with its own changes (kept over a deletion, or re-synced),
// which this device's stale copy must not overwrite unseen. What differs is asked about.
void sendCreationsOnNoVersion(Store& store, const QString& after)
{
    onNoVersion(store, QStringLiteral("create"), QStringLiteral("'folder','case','note'"),
            after.isEmpty() ? QStringLiteral("sync.outbox.zeduza.") : after);
}

} // namespace

void dropSyncBinding(Store& store, const SyncRebindTarget& target, const std::function<void(const QString&)>& reached)
{
    if (!store.flushEdits()) {
        throw std::runtime_error("修改尚未保存");
    }
    store.transact(
            [&] {
                // Queued while the entity versions still give the bases.
                const bool confirmed = confirmedByTarget(store, target);
                const bool versionsKept = versionsFromTarget(store, target);
                // Only the record module's batch is kept for the recovery: the history and the
                // groups send each change whole, and theirs go back to their queues.
                std::vector<std::pair<QString, QJsonObject>> frozen = frozenSessions(store);
                std::vector<std::pair<QString, QJsonObject>> released;
                const bool keepSent = target.keepSentBatches && versionsKept;
                for (auto it = frozen.begin(); it != frozen.end();) {
                    if (!keepSent || it->first != QLatin1String("zeduza") || standsInForSent(store, it->second)) {
                        released.push_back(std::move(*it));
                        it = frozen.erase(it);
                    } else {
                        ++it;
                    }
                }
                releaseFrozenBatches(store, released);
                step(reached, "released");
                store.carryUnsentCasesIntoTheirFolders();
                const QString lastWaiting = lastOutboxKey(store);
                queueLocalEntities(store, versionsKept, sentRecordEntities(frozen));
                if (!versionsKept) {
                    sendOnNoVersion(store, lastWaiting);
                } else if (!target.keepSentBatches) {
                    sendCreationsOnNoVersion(store, lastWaiting);
                }
                queueLocalHistory(store);
                queueLocalGroups(store, confirmed, versionsKept);
                step(reached, "queued");
                dropBindingRows(store, versionsKept);
                keepForRecovery(store, frozen);
                writeServerMarker(store, target);
                step(reached, "dropped");
            },
            false);
    step(reached, "committed");
}

void queueRebuildBeforeRecovery(Store& store, const SyncRebindTarget& bound)
{
    if (!store.flushEdits()) {
        throw std::runtime_error("修改尚未保存");
    }
    store.transact(
            [&] {
                // A batch frozen in a session stays there: the recovery puts it back in its queue.
                const bool confirmed = confirmedByTarget(store, bound);
                const bool versionsKept = versionsFromTarget(store, bound);
                store.carryUnsentCasesIntoTheirFolders();
                queueLocalEntities(store, versionsKept);
                queueLocalHistory(store);
                queueLocalGroups(store, confirmed, versionsKept);
                store.execute(QStringLiteral("DELETE FROM metadata WHERE key='sync.rebuild'"));
            },
            false);
}

void rebuildDamagedBinding(Store& store, const SyncRebindTarget& current, bool restored, const QString& sourceEpoch)
{
    const QJsonObject marker = readableObject(store, QStringLiteral("sync.server"));
    const bool boundHere = marker.value(QStringLiteral("accountId")) == QJsonValue(current.accountId)
            && marker.value(QStringLiteral("installationId")) == QJsonValue(current.installationId);
    const QString bound = boundHere ? marker.value(QStringLiteral("serverEpoch")).toString() : QString();
    if (restored && !bound.isEmpty() && bound != current.serverEpoch && sourceEpoch == bound) {
        queueRebuildBeforeRecovery(store, {current.accountId, current.installationId, bound, true});
    } else {
        SyncRebindTarget target = current;
        target.keepSentBatches = true;
        dropSyncBinding(store, target);
    }
}

} // namespace session
