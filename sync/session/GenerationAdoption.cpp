#include "GroupSnapshot.h"
#include "sync/session/RecoveryEvidence.h"
#include "SyncRecordAdapter.h"

#include "store/FolderHeads.h"
#include "store/Store.h"
#include "store/SyncChangeQueue.h"
#include "store/SyncGroups.h"
#include "store/SyncHistory.h"
#include "store/SyncMetadata.h"
#include "store/SyncOutboxIndex.h"
#include "store/SyncProtocolFailure.h"
#include "store/SyncServerRecord.h"
#include "store/WorkspaceIds.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QSet>
#include <QSqlQuery>
#include <QUuid>

#include <optional>
#include <stdexcept>
#include <utility>

namespace session {

namespace {

QString compact(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QString freshId()
{
    return newId();
}

// The replaced generation's retirement, as stored, must name the one adopted now; true when the
// server cleared the dataset rather than replaced it.
bool checkedRetirement(SyncRecordAdapter& adapter, SyncChangeQueue& queue, const QJsonObject& pull, const QString& old)
{
    const QJsonObject session = pull.value("session").toObject();
    const QString fresh = session.value("generation").toString();
    const QJsonObject retirement = adapter.metadataObject(QStringLiteral("sync.retirement.zeduza"));
    requireRecovery(pull.value("full") == QJsonValue(true));
    requireRecovery(session.value("generation").isString() && tracking::isUuidText(fresh));
    requireRecovery(fresh != old);
    requireRecovery(retirement.value("known") == QJsonValue(true));
    requireRecovery(retirement.value("cleared").isBool());
    requireRecovery(retirement.value("accountId") == QJsonValue(queue.accountId()));
    requireRecovery(retirement.value("serverEpoch") == adapter.metadataObject(QStringLiteral("sync.server")).value("serverEpoch"));
    requireRecovery(retirement.value("sourceGeneration") == QJsonValue(old) && retirement.value("generation") == QJsonValue(fresh));
    requireRecovery(session.value("replacementToken") == retirement.value("replacementToken"));
    const bool cleared = retirement.value("cleared").toBool();
    if (!cleared) {
        const QJsonObject groupsState = adapter.metadataObject(QStringLiteral("sync.session.zeduza-groups"));
        if (groupsState.contains("frozen") || groupsState.contains("ack")) {
            throw SyncProtocolFailure(QStringLiteral("SYNC_GROUP_RECOVERY_REQUIRED"),
                    QStringLiteral("请先核对未确认的分组请求"));
        }
    }
    return cleared;
}

// The first column of every row, read whole before anything is written.
QStringList firstColumn(Store& store, const QString& sql, const QList<QVariant>& bound = {})
{
    QStringList values;
    QSqlQuery rows = store.execute(sql, bound);
    while (rows.next()) {
        values.append(rows.value(0).toString());
    }
    return values;
}

// What this device last knew the server to hold of a note: its record's baseline, or after a
// restore dropped the versions, the row a waiting edit of it was made over; none when unknown.
std::optional<QJsonObject> lastKnownNote(Store& store, const QString& noteId)
{
    const std::optional<QString> text = tracking::metadataText(store, syncrecord::key(QStringLiteral("note"), noteId));
    const SyncServerRecord record = text ? syncrecord::readable(*text) : SyncServerRecord();
    if (record.live() && record.baseline) {
        return record.baseline;
    }
    QSqlQuery madeOver = store.execute(QStringLiteral("SELECT json_extract(value,'$.madeOver') FROM metadata WHERE %1 AND "
                                                      "%2 AND %3='note' AND %4=? AND json_type(value,'$.madeOver')='object' "
                                                      "ORDER BY key LIMIT 1")
                                               .arg(tracking::outboxRange(), tracking::outboxValid(),
                                                       tracking::outboxField("$.mutation.entityType"),
                                                       tracking::outboxField("$.mutation.entityId")),
            {noteId});
    if (!madeOver.next()) {
        return std::nullopt;
    }
    return parseRecoveryObject(madeOver.value(0));
}

// One adoption of a replaced or cleared dataset. The local work the server never confirmed is
// saved in sync_generation_recovery under new ids before the old dataset goes, and comes back
// after the new snapshot as fresh creations queued for upload.
class Adoption {
public:
    Adoption(Store& store, SyncChangeQueue& queue, SyncRecordAdapter& adapter, bool cleared, QString serverTime)
        : store(store), queue(queue), adapter(adapter), cleared(cleared), serverTime(std::move(serverTime))
    {
        store.execute(QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS sync_generation_recovery(kind TEXT,old_id TEXT,"
                                     "new_id TEXT,payload TEXT,PRIMARY KEY(kind,old_id))"));
        store.execute(QStringLiteral("DELETE FROM sync_generation_recovery"));
    }

    void saveUnconfirmedWork(const QSet<QString>& touched);
    void noteSavedStandIns();
    void noteKnownNotes();
    void keepHistoryLinks();
    void retireOldState(const QString& old);
    void wipeOldDataset(const QString& old, const QString& fresh);
    void restoreSavedEntities();
    void restoreSavedGroups();
    void restoreSavedPreferences();
    void restoreHistoryLinks();
    void dropWorkTables();

private:
    void saveQueuedChanges();
    void saveGroupedAndReviewed(const QSet<QString>& touched);
    void saveNotesOfSavedCases();
    void queueLocalPreferences();
    // Saves the entity (and the case or folder it hangs on) with the patch laid over its local payload.
    void remember(const QString& kind, const QString& oldId, const QJsonObject& patch);
    QString newIdOf(const QString& kind, const QString& oldId);
    QJsonObject writtenInWaitingChanges(const QString& caseId);
    QSet<QString> standInsTheSnapshotHolds();
    QSet<QString> standInsLeavingTheirFolders(const QSet<QString>& returning);
    bool neededOnlyByStandIns(const QString& folderId, const QSet<QString>& leaving);
    void keepEditsOfStandIn(const QString& caseId, const QJsonObject& saved);
    void keepEditOfHeldNote(const QString& noteId, const QJsonObject& saved);
    QJsonArray movedFolderOrder(const QJsonArray& saved);
    QJsonObject metadataObject(const QString& key) { return adapter.metadataObject(key); }
    SyncServerRecord serverRecord(const QString& type, const QString& id) { return adapter.serverRecord(type, id); }
    void applyEntity(const QJsonObject& entity, const QString& time, bool versionOnly)
    {
        adapter.applyEntity(entity, time, versionOnly);
    }

    Store& store;
    SyncChangeQueue& queue;
    SyncRecordAdapter& adapter;
    const bool cleared;
    const QString serverTime;
    // The saved cases the start-up repair made in place of the server's, by id, with what each
    // showed when it was made; and the folders it made for them.
    QMap<QString, QJsonObject> standIns;
    QSet<QString> standInFolders;
    // The saved stand-ins whose case's creation still waited here, with what the user wrote in
    // that case: the creation with every later change of it laid over.
    QMap<QString, QJsonObject> written;
    // What this device last knew the server to hold of each saved note of a stand-in, by id.
    QMap<QString, QJsonObject> knownNotes;
};

void Adoption::remember(const QString& kind, const QString& oldId, const QJsonObject& patch)
{
    QSqlQuery saved = store.execute(
            QStringLiteral("SELECT payload FROM sync_generation_recovery WHERE kind=? AND old_id=?"), {kind, oldId});
    const bool exists = saved.next();
    if (exists && patch.isEmpty()) {
        return;
    }
    QJsonObject payload;
    if (exists) {
        payload = parseRecoveryObject(saved.value(0));
    } else if (kind == "case") {
        const QJsonObject record = store.storedRecord(oldId);
        if (!record.isEmpty()) {
            payload = SyncChangeQueue::payloadOf(kind, record);
        }
    } else if (kind == "folder") {
        QSqlQuery row = store.execute(
                QStringLiteral("SELECT json_set(payload,'$.name',name,'$.id',id) FROM folders WHERE id=?"), {oldId});
        if (row.next()) {
            payload = SyncChangeQueue::payloadOf(kind, parseRecoveryObject(row.value(0)));
        }
    } else if (kind != "preferences") {
        QSqlQuery row = store.execute(
                QStringLiteral("SELECT json_object('caseId',record,'content',content,'createdAtUtc',created_at,"
                               "'updatedAtUtc',updated_at) FROM notes WHERE id=?"),
                {oldId});
        if (row.next()) {
            payload = SyncChangeQueue::payloadOf(kind, parseRecoveryObject(row.value(0)));
        }
    }
    if (payload.isEmpty() && kind != "preferences") {
        requireRecovery(patch.isEmpty());
        return;
    }
    for (auto it = patch.begin(); it != patch.end(); ++it) {
        payload.insert(it.key(), it.value());
    }
    store.execute(QStringLiteral("INSERT INTO sync_generation_recovery VALUES(?,?,?,?) "
                                 "ON CONFLICT(kind,old_id) DO UPDATE SET payload=excluded.payload"),
            {kind, oldId, freshId(), compact(payload)});
    if (kind == "note") {
        remember(QStringLiteral("case"), payload.value("caseId").toString(), {});
    } else if (kind == "case") {
        remember(QStringLiteral("folder"), payload.value("folderId").toString(), {});
    }
}

// Local work the server never confirmed: the changes waiting, and while the dataset was replaced
// (not cleared) the cases of touched groups, reviews and the members of waiting groups; the notes
// of every saved case with them.
void Adoption::saveUnconfirmedWork(const QSet<QString>& touched)
{
    saveQueuedChanges();
    if (!cleared) {
        saveGroupedAndReviewed(touched);
    }
    saveNotesOfSavedCases();
}

// The changes waiting; of a cleared dataset only the creations the server never had.
void Adoption::saveQueuedChanges()
{
    QList<QJsonObject> mutations;
    QSqlQuery outbox = store.execute(
            QStringLiteral("SELECT value FROM metadata WHERE key LIKE 'sync.outbox.zeduza.%' ORDER BY key"));
    while (outbox.next()) {
        mutations.append(parseRecoveryObject(outbox.value(0)).value("mutation").toObject());
    }
    for (const QJsonObject& mutation : mutations) {
        const QString type = mutation.value("entityType").toString();
        const QString id = mutation.value("entityId").toString();
        const QString operation = mutation.value("operation").toString();
        if (operation == "delete") {
            continue;
        }
        if (!cleared) {
            remember(type, id, type == "preferences" ? mutation.value("patch").toObject() : QJsonObject());
        } else if (operation == "create" && (type == "folder" || type == "case")
                && serverRecord(type, id).version.toDouble() == 0) {
            remember(type, id, {});
        }
    }
}

// The cases of the groups the replay touched, the reviews with the user's patches, and the members
// of the groups waiting to be sent.
void Adoption::saveGroupedAndReviewed(const QSet<QString>& touched)
{
    for (const QString& caseId : touched) {
        remember(QStringLiteral("case"), caseId, {});
    }
    QList<QJsonObject> reviews;
    QSqlQuery reviewRows = store.execute(
            QStringLiteral("SELECT value FROM metadata WHERE key LIKE 'sync.review.zeduza.%' ORDER BY key"));
    while (reviewRows.next()) {
        reviews.append(parseRecoveryObject(reviewRows.value(0)));
    }
    for (const QJsonObject& review : reviews) {
        remember(review.value("kind").toString(), review.value("targetId").toString(),
                review.value("request").toObject().value("patch").toObject());
    }
    const QStringList members = firstColumn(store,
            QStringLiteral("SELECT DISTINCT m.record FROM sync_recovery_members m WHERE m.group_id IN (SELECT "
                           "json_extract(value,'$.request.groupId') FROM metadata WHERE key LIKE 'sync.outbox.groups.%' "
                           "AND json_type(value,'$.request.group')='object')"));
    for (const QString& caseId : members) {
        remember(QStringLiteral("case"), caseId, {});
    }
}

void Adoption::saveNotesOfSavedCases()
{
    const QStringList notes = firstColumn(store,
            QStringLiteral("SELECT n.id FROM notes n JOIN sync_generation_recovery r ON r.kind='case' AND r.old_id=n.record"));
    for (const QString& noteId : notes) {
        remember(QStringLiteral("note"), noteId, {});
    }
}

// Read before the old dataset goes: the new snapshot's versions take the place of the markers.
void Adoption::noteSavedStandIns()
{
    for (const QString& caseId : firstColumn(store,
                 QStringLiteral("SELECT old_id FROM sync_generation_recovery WHERE kind='case'"))) {
        if (!queue.standsIn(QStringLiteral("case"), caseId)) {
            continue;
        }
        standIns.insert(caseId, queue.standInShown(caseId));
        QJsonObject payload = writtenInWaitingChanges(caseId);
        if (payload.isEmpty()) {
            continue;
        }
        // The case goes back to the folder the user keeps it in, where that folder is here still;
        // otherwise it stays where the stand-in is.
        const QString folderId = payload.value(QStringLiteral("folderId")).toString();
        if (store.execute(QStringLiteral("SELECT 1 FROM folders WHERE id=?"), {folderId}).next()) {
            remember(QStringLiteral("folder"), folderId, {});
        } else {
            QSqlQuery standing = store.execute(QStringLiteral("SELECT folder FROM records WHERE id=?"), {caseId});
            requireRecovery(standing.next());
            payload.insert(QStringLiteral("folderId"), standing.value(0).toString());
        }
        written.insert(caseId, payload);
    }
    for (const QString& folderId : firstColumn(store,
                 QStringLiteral("SELECT old_id FROM sync_generation_recovery r WHERE kind='folder' AND EXISTS(SELECT 1 "
                                "FROM metadata WHERE key='sync.standin.zeduza.folder.'||r.old_id)"))) {
        standInFolders.insert(folderId);
    }
}

// Read before the old dataset's records go: a stand-in's note the new snapshot holds again (a
// backup keeps the ids) is told apart from the user's edit of it by what the server held before.
void Adoption::noteKnownNotes()
{
    for (auto it = standIns.cbegin(); it != standIns.cend(); ++it) {
        const QStringList notes = firstColumn(store, QStringLiteral("SELECT old_id FROM sync_generation_recovery WHERE "
                                                                    "kind='note' AND json_extract(payload,'$.caseId')=?"),
                {it.key()});
        for (const QString& noteId : notes) {
            if (const std::optional<QJsonObject> known = lastKnownNote(store, noteId)) {
                knownNotes.insert(noteId, *known);
            }
        }
    }
}

// What the waiting changes of a case hold, where they begin with its creation: the user's own
// case as written, which the repair's stand-in shows only in part. Empty when no creation waits.
QJsonObject Adoption::writtenInWaitingChanges(const QString& caseId)
{
    QSqlQuery rows = store.execute(QStringLiteral("SELECT %1,%2 FROM metadata WHERE %3 AND %4='case' AND %5=? ORDER BY key")
                                           .arg(tracking::outboxField("$.mutation.operation"),
                                                   tracking::outboxField("$.mutation.patch"), tracking::outboxRange(),
                                                   tracking::outboxField("$.mutation.entityType"),
                                                   tracking::outboxField("$.mutation.entityId")),
            {caseId});
    QJsonObject payload;
    bool created = false;
    while (rows.next()) {
        const QString operation = rows.value(0).toString();
        if (operation == QLatin1String("delete")) {
            return {};
        }
        created = created || operation == QLatin1String("create");
        const QJsonObject patch = parseRecoveryObject(rows.value(1));
        for (auto it = patch.begin(); it != patch.end(); ++it) {
            payload.insert(it.key(), it.value());
        }
    }
    return created ? payload : QJsonObject();
}

// A stand-in kept only the notes and edits of a case the server held, never the case itself: where
// the new snapshot holds that case again (a backup keeps the ids), the saved work hangs on it, and
// the repair's text and folder go with the old dataset, as the server's case takes a stand-in's
// place on every other road.
QSet<QString> Adoption::standInsTheSnapshotHolds()
{
    QSet<QString> returning;
    for (auto it = standIns.cbegin(); it != standIns.cend(); ++it) {
        if (store.execute(QStringLiteral("SELECT 1 FROM records WHERE id=?"), {it.key()}).next()) {
            store.execute(QStringLiteral("UPDATE sync_generation_recovery SET new_id=old_id WHERE kind='case' AND old_id=?"),
                    {it.key()});
            returning.insert(it.key());
        }
    }
    return returning;
}

// The saved stand-ins that leave the folder the repair made them in: those the new snapshot holds
// (the server's case takes their place) and those whose case goes up as the user wrote it, in its
// own folder.
QSet<QString> Adoption::standInsLeavingTheirFolders(const QSet<QString>& returning)
{
    QSet<QString> leaving = returning;
    for (auto it = written.cbegin(); it != written.cend(); ++it) {
        QSqlQuery saved = store.execute(QStringLiteral("SELECT json_extract(payload,'$.folderId') FROM "
                                                       "sync_generation_recovery WHERE kind='case' AND old_id=?"),
                {it.key()});
        if (saved.next() && saved.value(0).toString() != it.value().value(QStringLiteral("folderId")).toString()) {
            leaving.insert(it.key());
        }
    }
    return leaving;
}

// A folder of the repair's that only stand-ins leaving it were saved for.
bool Adoption::neededOnlyByStandIns(const QString& folderId, const QSet<QString>& leaving)
{
    if (!standInFolders.contains(folderId)) {
        return false;
    }
    QSqlQuery cases = store.execute(QStringLiteral("SELECT old_id FROM sync_generation_recovery WHERE kind='case' AND "
                                                   "json_extract(payload,'$.folderId')=?"),
            {folderId});
    while (cases.next()) {
        if (!leaving.contains(cases.value(0).toString())) {
            return false;
        }
    }
    return true;
}

// What the user wrote in the stand-in (a field that no longer shows what the repair put there) is
// the user's change, laid over the server's case here; it stays a change of a stand-in, going up on
// no version of that case, so it meets what the server holds there as it would on every other road.
void Adoption::keepEditsOfStandIn(const QString& caseId, const QJsonObject& saved)
{
    const QJsonObject shown = standIns.value(caseId);
    QJsonObject patch;
    for (const QString& field : SyncChangeQueue::standInFields) {
        if (saved.contains(field) && saved.value(field) != shown.value(field)) {
            patch.insert(field, saved.value(field));
        }
    }
    if (shown.isEmpty() || patch.isEmpty()) {
        return;
    }
    if (patch.contains(QStringLiteral("title"))) {
        for (const char* key : {"titleNormalized", "titleSortKey", "sortKeyVersion"}) {
            patch.insert(QLatin1String(key), saved.value(QLatin1String(key)));
        }
    }
    patch.insert(QStringLiteral("updatedAtUtc"), saved.value(QStringLiteral("updatedAtUtc")));
    QJsonObject payload = SyncChangeQueue::payloadOf(QStringLiteral("case"), store.storedRecord(caseId));
    for (auto it = patch.begin(); it != patch.end(); ++it) {
        payload.insert(it.key(), it.value());
    }
    const SyncRecordAdapter::CaseRow row = SyncRecordAdapter::caseRow(caseId, payload);
    store.execute(QStringLiteral("UPDATE records SET payload=?,title_key=? WHERE id=?"), {row.payload, row.titleKey, caseId});
    QSqlQuery last = store.execute(QStringLiteral("SELECT ifnull(max(json_extract(value,'$.sequence')),0) FROM metadata "
                                                  "WHERE key>='sync.outbox.zeduza.' AND key<'sync.outbox.zeduza/' AND "
                                                  "json_valid(value)"));
    const qint64 after = last.next() ? last.value(0).toLongLong() : 0;
    last.finish();
    tracking::upsertMetadata(store, QStringLiteral("sync.standin.zeduza.case.") + caseId,
            QJsonObject{{"version", 1}, {"shown", shown}, {"after", after}});
    queue.enqueue(QStringLiteral("case"), caseId, QStringLiteral("update"), patch, serverTime);
}

// The user's edit of a stand-in's note (a text that differs from what the server last held) is
// laid over the new snapshot's note and waits to go up again. Where the snapshot holds the note as
// this device last knew it, nobody else changed it and the edit goes on the snapshot's version;
// otherwise it goes on no version, and the server's answer asks the user wherever the texts differ.
void Adoption::keepEditOfHeldNote(const QString& noteId, const QJsonObject& saved)
{
    const QJsonObject held = queue.localPayload(QStringLiteral("note"), noteId);
    const auto known = knownNotes.constFind(noteId);
    const QString content = saved.value(QStringLiteral("content")).toString();
    const QJsonValue before = known != knownNotes.cend() ? known->value(QStringLiteral("content"))
                                                         : held.value(QStringLiteral("content"));
    if (before == QJsonValue(content) || held.value(QStringLiteral("content")) == QJsonValue(content)) {
        return;
    }
    const QString changedAt = saved.value(QStringLiteral("updatedAtUtc")).toString();
    store.execute(QStringLiteral("UPDATE notes SET content=?,updated_at=? WHERE id=?"), {content, changedAt, noteId});
    const QJsonObject patch{{QStringLiteral("content"), content}, {QStringLiteral("updatedAtUtc"), changedAt}};
    if (known != knownNotes.cend() && held.value(QStringLiteral("content")) == before) {
        queue.enqueue(QStringLiteral("note"), noteId, QStringLiteral("update"), patch, serverTime);
    } else {
        queue.append(QStringLiteral("note"), noteId, QStringLiteral("update"), patch, serverTime, 0,
                store.editClock().editStamp());
    }
}

void Adoption::keepHistoryLinks()
{
    store.execute(QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS sync_recovery_links(history TEXT PRIMARY KEY,"
                                 "record TEXT)"));
    store.execute(QStringLiteral("DELETE FROM sync_recovery_links"));
    store.execute(QStringLiteral("INSERT INTO sync_recovery_links SELECT id,record FROM history "
                                 "WHERE record IS NOT NULL"));
}

// The old generation's outbox, reviews and saved entities, kept under the retired prefix.
void Adoption::retireOldState(const QString& old)
{
    const QString prefix = "sync.retired." + old + '.';
    store.execute(QStringLiteral("INSERT INTO metadata(key,value) SELECT ?||key,value FROM metadata WHERE key "
                                 "LIKE 'sync.outbox.%' OR key LIKE 'sync.review.%' ON CONFLICT(key) DO NOTHING"),
            {prefix});
    store.execute(QStringLiteral("INSERT INTO metadata(key,value) SELECT ?||kind||'.'||old_id,payload FROM "
                                 "sync_generation_recovery WHERE 1 ON CONFLICT(key) DO NOTHING"),
            {prefix + "source."});
}

// Wipes the old dataset and its sync state.
void Adoption::wipeOldDataset(const QString& old, const QString& fresh)
{
    for (const QString& table : {QStringLiteral("case_groups"), QStringLiteral("notes"), QStringLiteral("records"),
                 QStringLiteral("folders")}) {
        store.execute(QStringLiteral("DELETE FROM %1").arg(table));
    }
    store.execute(QStringLiteral(
            "DELETE FROM metadata WHERE key='folderOrder' OR key LIKE 'sync.outbox.zeduza.%' OR key LIKE "
            "'sync.review.zeduza.%' OR key LIKE 'sync.entity.zeduza.%' OR key LIKE 'sync.outbox.groups.%' OR key "
            "LIKE 'sync.review.groups.%' OR key LIKE 'sync.group.%'"));
    for (const QString& key : {QStringLiteral("sync.local.zeduza"), QStringLiteral("sync.local.groups")}) {
        QJsonObject owner = metadataObject(key);
        requireRecovery(owner.value("accountId") == QJsonValue(queue.accountId()) && owner.value("generation") == QJsonValue(old));
        owner.insert("generation", fresh);
        tracking::upsertMetadata(store, key, owner);
    }
    if (metadataObject(QStringLiteral("sync.session.zeduza-groups")).value("session").toObject().value("generation")
            != QJsonValue(fresh)) {
        store.execute(QStringLiteral("DELETE FROM metadata WHERE key='sync.session.zeduza-groups' OR key LIKE "
                                     "'sync.pages.zeduza-groups.%'"));
    }
    store.execute(QStringLiteral("DELETE FROM metadata WHERE key='sync.evidence.zeduza-groups.checkpoint' OR key "
                                 "LIKE 'sync.evidence.zeduza-groups.row.%' OR key LIKE "
                                 "'sync.evidence.zeduza-groups.receipt.%'"));
    store.execute(QStringLiteral("DELETE FROM sync_local_changes"));
    if (store.groupChanges()) {
        store.execute(QStringLiteral("DELETE FROM sync_group_changes"));
    }
}

QString Adoption::newIdOf(const QString& kind, const QString& oldId)
{
    QSqlQuery row = store.execute(
            QStringLiteral("SELECT new_id FROM sync_generation_recovery WHERE kind=? AND old_id=?"), {kind, oldId});
    requireRecovery(row.next());
    return row.value(0).toString();
}

// The saved entities, under new ids, queued as creations; a saved folder named like one of the new
// snapshot is that folder, and a stand-in whose case the new snapshot holds is that case. A
// stand-in of a case whose creation still waited goes up as that case, as the user wrote it: the
// repair's text and chart are this device's alone.
void Adoption::restoreSavedEntities()
{
    const QSet<QString> returning = standInsTheSnapshotHolds();
    const QSet<QString> leaving = standInsLeavingTheirFolders(returning);
    for (const QString& kind : {QStringLiteral("folder"), QStringLiteral("case"), QStringLiteral("note")}) {
        struct Saved {
            QString oldId;
            QString newId;
            QJsonObject payload;
        };
        QList<Saved> saved;
        QSqlQuery rows = store.execute(
                QStringLiteral("SELECT old_id,new_id,payload FROM sync_generation_recovery WHERE kind=? ORDER BY old_id"),
                {kind});
        while (rows.next()) {
            saved.append({rows.value(0).toString(), rows.value(1).toString(), parseRecoveryObject(rows.value(2))});
        }
        for (Saved& entity : saved) {
            if (kind == "folder" && neededOnlyByStandIns(entity.oldId, leaving)) {
                continue;
            }
            if (kind == "case" && returning.contains(entity.oldId)) {
                keepEditsOfStandIn(entity.oldId, entity.payload);
                continue;
            }
            if (kind == "case" && written.contains(entity.oldId)) {
                entity.payload = written.value(entity.oldId);
            }
            // A note of such a case that the new snapshot holds as well is already there, the
            // user's unsent edit of it laid over.
            if (kind == "note" && returning.contains(entity.payload.value("caseId").toString())
                    && store.execute(QStringLiteral("SELECT 1 FROM notes WHERE id=?"), {entity.oldId}).next()) {
                keepEditOfHeldNote(entity.oldId, entity.payload);
                continue;
            }
            if (kind == "folder") {
                QSqlQuery same = store.execute(QStringLiteral("SELECT id FROM folders WHERE name=?"),
                        {entity.payload.value("name").toString()});
                if (same.next()) {
                    store.execute(QStringLiteral("UPDATE sync_generation_recovery SET new_id=? WHERE kind='folder' "
                                                 "AND old_id=?"),
                            {same.value(0).toString(), entity.oldId});
                    continue;
                }
            } else if (kind == "case") {
                entity.payload.insert("folderId", newIdOf("folder", entity.payload.value("folderId").toString()));
            } else {
                entity.payload.insert("caseId", newIdOf("case", entity.payload.value("caseId").toString()));
            }
            applyEntity(QJsonObject{{"entityType", kind}, {"entityId", entity.newId}, {"serverVersion", 0},
                                {"fieldVersions", QJsonObject()}, {"deleted", false}, {"payload", entity.payload}},
                    serverTime, false);
            queue.enqueue(kind, entity.newId, QStringLiteral("create"), entity.payload, serverTime);
        }
    }
}

// Saved groups that keep their folder and at least two saved cases.
void Adoption::restoreSavedGroups()
{
    struct Group {
        QString id;
        QString folder;
        QString name;
        QString sortKey;
        QString updatedAt;
    };
    QList<Group> groups;
    QSqlQuery groupRows = store.execute(QStringLiteral(
            "SELECT g.*,p.new_id FROM sync_recovery_groups g JOIN sync_generation_recovery p ON p.kind='folder' AND "
            "p.old_id=g.folder WHERE (SELECT count(*) FROM sync_recovery_members m JOIN sync_generation_recovery r "
            "ON r.kind='case' AND r.old_id=m.record WHERE m.group_id=g.id)>=2"));
    while (groupRows.next()) {
        groups.append({groupRows.value(0).toString(), groupRows.value(5).toString(), groupRows.value(2).toString(),
                groupRows.value(3).toString(), groupRows.value(4).toString()});
    }
    for (const Group& group : groups) {
        const QString id = freshId();
        store.execute(QStringLiteral("INSERT INTO case_groups VALUES(?,?,?,?,?)"),
                {id, group.folder, group.name, group.sortKey, group.updatedAt});
        store.execute(QStringLiteral("INSERT INTO case_group_members SELECT r.new_id,? FROM sync_recovery_members m "
                                     "JOIN sync_generation_recovery r ON r.kind='case' AND r.old_id=m.record "
                                     "WHERE m.group_id=?"),
                {id, group.id});
        SyncGroups* tracker = store.groupChanges();
        requireRecovery(tracker != nullptr);
        tracker->reconcile(id);
    }
}

// The saved folder order with each saved folder under its new id, then every other folder.
QJsonArray Adoption::movedFolderOrder(const QJsonArray& saved)
{
    QMap<QString, QString> moved;
    QSqlQuery map = store.execute(QStringLiteral("SELECT old_id,new_id FROM sync_generation_recovery WHERE kind='folder'"));
    while (map.next()) {
        moved.insert(map.value(0).toString(), map.value(1).toString());
    }
    // The folders by id only, in display order: a library may hold a million of them.
    const QList<FolderHead> current = folderHeads(store);
    QSet<QString> remaining;
    for (const FolderHead& folder : current) {
        remaining.insert(folder.id);
    }
    QJsonArray order;
    for (const QJsonValue& id : saved) {
        const QString now = moved.value(id.toString(), id.toString());
        if (remaining.remove(now)) {
            order.append(now);
        }
    }
    for (const FolderHead& folder : current) {
        if (remaining.remove(folder.id)) {
            order.append(folder.id);
        }
    }
    return order;
}

void Adoption::restoreSavedPreferences()
{
    QSqlQuery preferences =
            store.execute(QStringLiteral("SELECT payload FROM sync_generation_recovery WHERE kind='preferences'"));
    if (!preferences.next()) {
        queueLocalPreferences();
        return;
    }
    QJsonObject saved = parseRecoveryObject(preferences.value(0));
    if (saved.contains("folderOrder")) {
        saved.insert("folderOrder", movedFolderOrder(saved.value("folderOrder").toArray()));
    }
    QJsonObject merged = queue.preferencesPayload();
    for (auto it = saved.begin(); it != saved.end(); ++it) {
        merged.insert(it.key(), it.value());
    }
    const QJsonValue version = serverRecord(QStringLiteral("preferences"), QStringLiteral("preferences")).version;
    const double versionNumber = version.isUndefined() ? 0 : version.toDouble();
    applyEntity(QJsonObject{{"entityType", "preferences"}, {"entityId", "preferences"}, {"serverVersion", versionNumber},
                        {"fieldVersions", QJsonObject()}, {"deleted", false}, {"payload", merged}},
            serverTime, false);
    if (versionNumber != 0) {
        queue.enqueue(QStringLiteral("preferences"), QStringLiteral("preferences"), QStringLiteral("update"), saved,
                serverTime);
    } else {
        queue.enqueue(QStringLiteral("preferences"), QStringLiteral("preferences"), QStringLiteral("create"), merged,
                serverTime);
    }
}

// A new dataset without preferences gets this device's, as a first binding gives them: otherwise
// every device would keep its own and none would ever take another's.
void Adoption::queueLocalPreferences()
{
    const QJsonValue version = serverRecord(QStringLiteral("preferences"), QStringLiteral("preferences")).version;
    if (!version.isUndefined() && version.toDouble() != 0) {
        return;
    }
    const QJsonObject local = queue.preferencesPayload();
    applyEntity(QJsonObject{{"entityType", "preferences"}, {"entityId", "preferences"}, {"serverVersion", 0},
                        {"fieldVersions", QJsonObject()}, {"deleted", false}, {"payload", local}},
            serverTime, false);
    queue.enqueue(QStringLiteral("preferences"), QStringLiteral("preferences"), QStringLiteral("create"), local, serverTime);
}

void Adoption::restoreHistoryLinks()
{
    struct Link {
        QString history;
        QVariant target;
        QString oldCase;
    };
    QList<Link> links;
    QSqlQuery linkRows = store.execute(QStringLiteral(
            "SELECT l.history,coalesce(r.new_id,live.id),l.record FROM sync_recovery_links l LEFT JOIN "
            "sync_generation_recovery r ON r.kind='case' AND r.old_id=l.record LEFT JOIN records live ON "
            "live.id=l.record"));
    while (linkRows.next()) {
        links.append({linkRows.value(0).toString(), linkRows.value(1), linkRows.value(2).toString()});
    }
    for (const Link& link : links) {
        store.execute(QStringLiteral("UPDATE history SET record=? WHERE id=?"), {link.target, link.history});
        SyncHistory* history = store.historyChanges();
        if (history && !link.target.isNull() && link.target.toString() != link.oldCase) {
            history->enqueueLink(link.history, link.target.toString());
        }
    }
}

void Adoption::dropWorkTables()
{
    for (const QString& table : {QStringLiteral("sync_generation_recovery"), QStringLiteral("sync_recovery_links"),
                 QStringLiteral("sync_recovery_groups"), QStringLiteral("sync_recovery_members")}) {
        store.execute(QStringLiteral("DELETE FROM %1").arg(table));
    }
}

} // namespace

// The server replaced (or cleared) the record dataset. Local work it never
// confirmed is saved, the old dataset and its sync state are wiped, the new
// snapshot is applied, and the saved entities come back under new ids as
// fresh creations queued for upload.
qint64 SyncRecordAdapter::adoptGeneration(QSqlDatabase& db, const QJsonObject& pull, const PageReader& readPage)
{
    const QString old = queue.ownedGeneration();
    const QJsonObject session = pull.value("session").toObject();
    const bool cleared = checkedRetirement(*this, queue, pull, old);
    qint64 cursor = 0;
    queue.withoutCapture([&] {
        const QSet<QString> touched = snapshotRecoveryGroups(store, queue, cleared);
        Adoption adoption(store, queue, *this, cleared, session.value("serverTime").toString());
        adoption.saveUnconfirmedWork(touched);
        adoption.noteSavedStandIns();
        adoption.noteKnownNotes();
        adoption.keepHistoryLinks();
        if (!cleared) {
            adoption.retireOldState(old);
        }
        adoption.wipeOldDataset(old, session.value("generation").toString());

        // The new generation's snapshot.
        QJsonObject copy = pull;
        copy.insert("previousCursor", 0);
        cursor = applyPages(db, copy, readPage);

        adoption.restoreSavedEntities();
        adoption.restoreSavedGroups();
        adoption.restoreSavedPreferences();
        adoption.restoreHistoryLinks();
        adoption.dropWorkTables();
    });
    return cursor;
}

} // namespace session
