#include "SyncRecordAdapter.h"

#include "store/ParallelWork.h"
#include "sync/session/DeletionReviewHoldings.h"

#include "store/JsonSafeInteger.h"
#include "store/Store.h"
#include "store/SyncChangeQueue.h"
#include "store/SyncClock.h"
#include "store/SyncGroups.h"
#include "store/SyncMetadata.h"
#include "store/SyncOutboxIndex.h"
#include "store/SyncProtocolFailure.h"
#include "store/SyncServerRecord.h"
#include "store/TextRules.h"
#include "store/WorkspaceIds.h"

#include <QJsonDocument>
#include <QSqlQuery>
#include <QUuid>

#include <algorithm>
#include <array>
#include <exception>
#include <future>
#include <stdexcept>
#include <tuple>

namespace session {

const char* const kFullRoundKey = "sync.fullRound.zeduza";

namespace {

const char* const kAdapterFailure = "同步资料无法确认，原资料已保留";

void require(bool condition)
{
    if (!condition) {
        throw std::runtime_error(kAdapterFailure);
    }
}

qint64 integer(const QJsonValue& value)
{
    return qint64(value.toDouble());
}

QJsonObject parseBody(const QVariant& text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toString().toUtf8(), &error);
    require(error.error == QJsonParseError::NoError && document.isObject());
    return document.object();
}

// One page of a round being staged: its entities and what the workers made
// of them. The workers' task comes last, so it is waited for before the
// lists it fills go away.
struct PageWork {
    SettledVersions settled;
    std::exception_ptr readFailure;
    QList<QJsonObject> entities;
    QList<SyncRecordAdapter::StagedEntity> staged;
    std::future<void> making;
};

// Reads page n and starts staging its entities on worker threads; a page staged ahead while it
// was staged is taken as it is, and a page that cannot be read fails when the round gets to it.
void startPage(const PageReader& readPage, qint64 n, const SettledVersions& settled, PageWork& work)
{
    work.settled = settled;
    QJsonArray page;
    try {
        if (const QList<StagedEntity>* ready = readPage.staged(int(n))) {
            work.staged = *ready;
            return;
        }
        page = readPage(int(n));
    } catch (...) {
        work.readFailure = std::current_exception();
        return;
    }
    work.entities.reserve(page.size());
    for (const QJsonValue& entry : page) {
        work.entities.append(entry.toObject().value("entity").toObject());
    }
    work.staged.resize(work.entities.size());
    work.making = std::async(std::launch::async, [&work] {
        parallelwork::forEachInParallel(work.entities.size(),
                [&work](qsizetype i) { work.staged[i] = SyncRecordAdapter::stageEntity(work.entities.at(i), work.settled); });
    });
}

// Local rows with pending sync work. Each metadata prefix is also given as a key range, so the scan
// uses the key index instead of reading every version record of a large workspace.
void protectPendingWork(Store& store)
{
    store.execute(QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS sync_protected(kind TEXT,id TEXT,PRIMARY KEY(kind,id))"));
    store.execute(QStringLiteral("DELETE FROM sync_protected"));
    store.execute(QStringLiteral(
            "INSERT OR IGNORE INTO sync_protected SELECT json_extract(value,'$.mutation.entityType'),"
            "json_extract(value,'$.mutation.entityId') FROM metadata WHERE key LIKE 'sync.outbox.zeduza.%' "
            "AND key>='sync.outbox.zeduza.' AND key<'sync.outbox.zeduza/' "
            "UNION SELECT json_extract(value,'$.kind'),json_extract(value,'$.targetId') FROM metadata "
            "WHERE key LIKE 'sync.review.zeduza.%' AND key>='sync.review.zeduza.' AND key<'sync.review.zeduza/'"));
    if (store.groupChanges()) {
        store.execute(QStringLiteral(
                "INSERT OR IGNORE INTO sync_protected SELECT 'case',m.record FROM case_group_members m "
                "JOIN metadata q ON q.key LIKE 'sync.outbox.groups.%' AND q.key>='sync.outbox.groups.' "
                "AND q.key<'sync.outbox.groups/' "
                "AND json_extract(q.value,'$.request.groupId')=m.group_id"));
        for (const QString& path : {QStringLiteral("$.request.group.caseIds"),
                     QStringLiteral("$.request.reconciliation.base.caseIds")}) {
            store.execute(QStringLiteral("INSERT OR IGNORE INTO sync_protected SELECT 'case',j.value FROM metadata q,"
                                         "json_each(q.value,?) j WHERE q.key LIKE 'sync.outbox.groups.%' "
                                         "AND q.key>='sync.outbox.groups.' AND q.key<'sync.outbox.groups/'"),
                    {path});
        }
        store.execute(QStringLiteral(
                "INSERT OR IGNORE INTO sync_protected SELECT 'case',json_extract(value,'$.targetId') FROM metadata "
                "WHERE key LIKE 'sync.review.groups.membership.%' AND key>='sync.review.groups.membership.' "
                "AND key<'sync.review.groups.membership/'"));
    } else {
        store.execute(QStringLiteral("INSERT OR IGNORE INTO sync_protected SELECT 'case',record FROM case_group_members"));
    }
    store.execute(QStringLiteral("INSERT OR IGNORE INTO sync_protected SELECT 'case',n.record FROM notes n "
                                 "JOIN sync_protected p ON p.kind='note' AND p.id=n.id"));
    store.execute(QStringLiteral("INSERT OR IGNORE INTO sync_protected SELECT 'folder',r.folder FROM records r "
                                 "JOIN sync_protected p ON p.kind='case' AND p.id=r.id"));
}

// A case the start-up repair moved into a folder of its own, whose server version this device set
// aside (it cannot store it), goes back to the folder the server holds it in when that is here:
// the move was never the user's, and the repair's folder no longer holds up that folder's
// deletion on another device, nor stays here alone.
void returnSetAsideCasesFromRepairsFolder(Store& store)
{
    store.execute(QStringLiteral(
            "UPDATE records SET folder=(SELECT json_extract(e.body,'$.payload.folderId') FROM sync_incoming e "
            "WHERE e.kind='case' AND e.id=records.id) WHERE EXISTS(SELECT 1 FROM sync_incoming e JOIN metadata m "
            "ON m.key='sync.standin.zeduza.case.'||e.id JOIN folders f ON f.id=json_extract(e.body,'$.payload.folderId') "
            "WHERE e.kind='case' AND e.id=records.id AND e.deleted=0 AND e.blocked=1 AND json_valid(m.value) "
            "AND json_extract(m.value,'$.movedTo')=records.folder AND f.id<>records.folder)"));
}

// A case this device set aside (it cannot store the server's version) with no local work waiting,
// whose server version sits in another folder, as a condition on records: only where it sits is
// taken of that version, so the folder it leaves is not kept here for a case the server holds
// elsewhere (a deletion of that folder would otherwise wait here for good). What the start-up
// repair stood in for stays where the repair put it (see returnSetAsideCasesFromRepairsFolder).
const char* const kFollowsServersFolder =
        "EXISTS(SELECT 1 FROM sync_incoming e WHERE e.kind='case' AND e.id=records.id AND e.deleted=0 "
        "AND e.blocked=1 AND json_extract(e.body,'$.refusal') IS NOT NULL "
        "AND json_extract(e.body,'$.payload.folderId')<>records.folder "
        "AND NOT EXISTS(SELECT 1 FROM sync_protected p WHERE p.kind='case' AND p.id=records.id) "
        "AND NOT EXISTS(SELECT 1 FROM metadata m WHERE m.key='sync.standin.zeduza.case.'||records.id))";

// The server's folder of such a case, where it is here and this round does not delete it.
const char* const kServersFolderHere =
        "(SELECT f.id FROM sync_incoming e JOIN folders f ON f.id=json_extract(e.body,'$.payload.folderId') "
        "WHERE e.kind='case' AND e.id=records.id AND NOT EXISTS(SELECT 1 FROM sync_incoming d WHERE "
        "d.kind='folder' AND d.id=f.id AND d.deleted=1))";

void followServersFolder(Store& store)
{
    store.execute(QStringLiteral("UPDATE records SET folder=%1 WHERE %2 AND %1 IS NOT NULL")
                          .arg(QLatin1String(kServersFolderHere), QLatin1String(kFollowsServersFolder)));
}

// A folder deleted on the server may still hold a local case whose move out of it is blocked this
// round; removing the folder now would take the case and its notes with it, so the deletion waits
// for the case.
void holdDeletionsOfFoldersWithBlockedCases(Store& store)
{
    store.execute(QStringLiteral(
            "UPDATE sync_incoming SET blocked=1 WHERE kind='folder' AND deleted=1 AND EXISTS(SELECT 1 FROM records r "
            "JOIN sync_incoming c ON c.kind='case' AND c.id=r.id AND c.blocked=1 WHERE r.folder=sync_incoming.id)"));
}

// Incoming entities that would touch the protected rows wait (blocked).
void blockTouchedEntities(Store& store, bool full)
{
    store.execute(QStringLiteral("UPDATE sync_incoming SET blocked=1 WHERE EXISTS(SELECT 1 FROM sync_protected p "
                                 "WHERE p.kind=sync_incoming.kind AND p.id=sync_incoming.id)"));
    store.execute(QStringLiteral(
            "UPDATE sync_incoming SET blocked=1 WHERE kind='folder' AND deleted=0 AND EXISTS(SELECT 1 FROM folders f "
            "JOIN sync_protected p ON p.kind='folder' AND p.id=f.id WHERE f.id<>sync_incoming.id "
            "AND f.name=json_extract(sync_incoming.body,'$.payload.name'))"));
    struct Child {
        QString kind;
        QString parent;
        QString table;
        QString path;
    };
    // A case or note whose parent is neither here nor arriving in this round waits with it: the
    // parent was deleted here while that deletion waits to be sent or settled, or it waits itself.
    // A parent here that the round deletes is not here to hold it either, nor, in a full round,
    // one here that the round lacks and no local work keeps: the round drops it.
    for (const Child& child : {Child{"case", "folder", "folders", "$.payload.folderId"},
                 Child{"note", "case", "records", "$.payload.caseId"}}) {
        // The table name is one of two fixed words.
        store.execute(QStringLiteral("UPDATE sync_incoming SET blocked=1 WHERE kind=?1 AND deleted=0 AND NOT EXISTS("
                                     "SELECT 1 FROM sync_incoming parent WHERE parent.kind=?2 AND parent.blocked=0 "
                                     "AND parent.deleted=0 AND parent.id=json_extract(sync_incoming.body,?3)) "
                                     "AND NOT EXISTS(SELECT 1 FROM %1 local WHERE local.id=json_extract(sync_incoming.body,?3) "
                                     "AND NOT EXISTS(SELECT 1 FROM sync_incoming gone WHERE gone.kind=?2 AND "
                                     "gone.id=local.id AND gone.deleted=1 AND gone.blocked=0) "
                                     "AND NOT (?4 AND NOT EXISTS(SELECT 1 FROM sync_incoming e WHERE e.kind=?2 AND "
                                     "e.id=local.id) AND NOT EXISTS(SELECT 1 FROM sync_protected p WHERE p.kind=?2 "
                                     "AND p.id=local.id)))")
                              .arg(child.table),
                {child.kind, child.parent, child.path, full ? 1 : 0});
    }
    followServersFolder(store);
    // A case set aside that follows its server version into a folder this round brings does so when
    // the round has written it (writeRound); the deletion of the folder it leaves does not wait.
    store.execute(QStringLiteral(
            "UPDATE sync_incoming SET blocked=1 WHERE kind='folder' AND deleted=1 AND EXISTS(SELECT 1 FROM records "
            "JOIN sync_incoming c ON c.kind='case' AND c.id=records.id AND c.blocked=1 WHERE records.folder=sync_incoming.id "
            "AND NOT (%1 AND EXISTS(SELECT 1 FROM sync_incoming t WHERE t.kind='folder' AND t.deleted=0 "
            "AND t.blocked=0 AND t.id=json_extract(c.body,'$.payload.folderId'))))")
                          .arg(QLatin1String(kFollowsServersFolder)));
}

// An entity of the table (%1) that a full round lacks and no local work holds, as a condition on
// its rows; its kind is bound twice.
const char* const kLackedByRound = "NOT EXISTS(SELECT 1 FROM sync_incoming e WHERE e.kind=? AND e.id=%1.id) AND "
                                   "NOT EXISTS(SELECT 1 FROM sync_protected p WHERE p.kind=? AND p.id=%1.id)";

// The folders a full round lacks that held only cases the round has now moved elsewhere.
void dropFoldersTheRoundLeft(Store& store)
{
    store.execute(QStringLiteral("DELETE FROM folders WHERE %1 AND id NOT IN (SELECT folder FROM records)")
                          .arg(QString::fromLatin1(kLackedByRound).arg(QStringLiteral("folders"))),
            {QStringLiteral("folder"), QStringLiteral("folder")});
}

// Whether the full round keeps in the library, for local work under it, a folder, case or note it
// lacks that this device holds from the server and has no record of any more (a recovery after a
// restore dropped what the restored server no longer confirmed): nothing tells it from what this
// device made but the missing creation of its own, and nothing but a later full round carries its
// deletion. The start-up repair's folder, which the server never had, is not such a one.
bool keepsUnrecordedLackedEntity(Store& store)
{
    struct Kind {
        QString kind;
        QString table;
    };
    // The candidates first, by keys alone; then each one's own creation, waiting in the outbox or
    // under a review, through the outbox's entity index. A first round against an empty server
    // protects every entity of the library, each with its creation waiting: one query joining the
    // outbox for each of them would cost the square of the library's size.
    QList<std::pair<QString, QString>> candidates;
    for (const Kind& k : {Kind{"note", "notes"}, Kind{"case", "records"}, Kind{"folder", "folders"}}) {
        // The table name is a fixed text.
        QSqlQuery rows = store.execute(QStringLiteral(
                "SELECT p.id FROM sync_protected p JOIN %1 t ON t.id=p.id WHERE p.kind=?1 AND NOT EXISTS(SELECT 1 FROM "
                "sync_incoming e WHERE e.kind=p.kind AND e.id=p.id) AND NOT EXISTS(SELECT 1 FROM metadata m WHERE "
                "m.key='sync.entity.zeduza.'||p.kind||'.'||p.id) AND NOT EXISTS(SELECT 1 FROM metadata m WHERE "
                "m.key='sync.standin.zeduza.'||p.kind||'.'||p.id)")
                                               .arg(k.table),
                {k.kind});
        while (rows.next()) {
            candidates.append({k.kind, rows.value(0).toString()});
        }
    }
    const QString ownCreation = QStringLiteral(
            "SELECT 1 FROM metadata WHERE %1 AND %2=?1 AND %3=?2 AND %4='create' UNION ALL SELECT 1 FROM metadata "
            "WHERE key=?3 AND json_valid(value) AND json_extract(value,'$.request.operation')='create' LIMIT 1")
                                        .arg(tracking::outboxRange(), tracking::outboxField("$.mutation.entityType"),
                                                tracking::outboxField("$.mutation.entityId"),
                                                tracking::outboxField("$.mutation.operation"));
    return std::any_of(candidates.cbegin(), candidates.cend(), [&](const std::pair<QString, QString>& entity) {
        const auto& [kind, id] = entity;
        return !store.executePrepared(ownCreation, {kind, id, QStringLiteral("sync.review.zeduza.%1.%2").arg(kind, id)})
                        .next();
    });
}

// A full round holds every entity of the server: what it lacks goes, unless local work holds it,
// or it holds what the round leaves as it was (a blocked entity: a case set aside stays in the
// start-up repair's folder, which the server never had), or a case or folder still holds what
// stays (its deletion would take them with it). A note the round itself deletes does not stay: a
// round from the start after a restore may carry the deletion of a note above its page of live
// entities while the deletion of its case lies below it, and the case must not outlive its note
// here with no record left to bring that deletion again. Whether it kept an entity the server held
// and no longer does: its deletion, which a full round does not carry, waits like a blocked one, for
// the next full round after the local work is done (a change of it then meets the deletion in a
// review).
bool dropWhatTheServerNoLongerHolds(Store& store)
{
    store.execute(QStringLiteral("INSERT OR IGNORE INTO sync_protected SELECT 'case',n.record FROM notes n JOIN "
                                 "sync_incoming e ON e.kind='note' AND e.id=n.id AND e.blocked=1"));
    store.execute(QStringLiteral("INSERT OR IGNORE INTO sync_protected SELECT 'folder',r.folder FROM records r WHERE "
                                 "EXISTS(SELECT 1 FROM sync_incoming e WHERE e.kind='case' AND e.id=r.id AND e.blocked=1) "
                                 "OR EXISTS(SELECT 1 FROM sync_protected p WHERE p.kind='case' AND p.id=r.id)"));
    const bool keptUnrecorded = keepsUnrecordedLackedEntity(store);
    struct Kind {
        QString kind;
        QString table;
        QString heldBy;
    };
    for (const Kind& k : {Kind{"note", "notes", "SELECT NULL WHERE 0"},
                 Kind{"case", "records",
                         "SELECT record FROM notes WHERE NOT EXISTS(SELECT 1 FROM sync_incoming e WHERE e.kind='note' "
                         "AND e.id=notes.id AND e.deleted=1 AND e.blocked=0)"},
                 Kind{"folder", "folders", "SELECT folder FROM records"}}) {
        // The table name and the held query are fixed texts.
        store.execute(QStringLiteral("DELETE FROM %1 WHERE %2 AND id NOT IN (%3)")
                              .arg(k.table, QString::fromLatin1(kLackedByRound).arg(k.table), k.heldBy),
                {k.kind, k.kind});
    }
    // A case this round moves to another folder no longer holds the one it leaves. That folder
    // goes once the round has moved its cases (dropFoldersTheRoundLeft): gone now, it would take
    // them with it, and with them their notes the round does not write again (one whose version
    // this device's own push already confirmed). Until then its name steps aside.
    store.execute(QStringLiteral("UPDATE folders SET name=?||':'||id WHERE %1 AND id NOT IN (SELECT folder FROM records r "
                                 "WHERE NOT EXISTS(SELECT 1 FROM sync_incoming e WHERE e.kind='case' AND e.id=r.id AND "
                                 "e.blocked=0 AND e.deleted=0 AND json_extract(e.body,'$.payload.folderId')<>r.folder))")
                          .arg(QString::fromLatin1(kLackedByRound).arg(QStringLiteral("folders"))),
            {newId(), QStringLiteral("folder"), QStringLiteral("folder")});
    // A version record's key is "sync.entity.zeduza.<kind>.<id>" and kinds hold no dot: the kind and
    // the id are looked up by the staged tables' keys (a first upload's last round meets a version
    // record for every entity it sent).
    const QString kind = QStringLiteral("substr(metadata.key,20,instr(substr(metadata.key,20),'.')-1)");
    const QString id = QStringLiteral("substr(metadata.key,20+instr(substr(metadata.key,20),'.'))");
    store.execute(QStringLiteral("DELETE FROM metadata WHERE key>='sync.entity.zeduza.' AND key<'sync.entity.zeduza/' "
                                 "AND NOT EXISTS(SELECT 1 FROM sync_incoming e WHERE e.kind=%1 AND e.id=%2) "
                                 "AND NOT EXISTS(SELECT 1 FROM sync_protected p WHERE p.kind=%1 AND p.id=%2)")
                          .arg(kind, id));
    // A record of a deletion counts where the library still holds what it deleted (a recovery
    // after a restore took the deletion as the server's confirmed version while local work kept
    // the row): no round of changes after this one brings that deletion again.
    return keptUnrecorded || store.execute(QStringLiteral(
            "SELECT 1 FROM sync_protected p JOIN metadata m ON m.key='sync.entity.zeduza.'||p.kind||'.'||p.id "
            "WHERE p.kind IN ('note','case','folder') AND json_valid(m.value) AND (json_extract(m.value,'$.deleted')=0 "
            "OR (p.kind='note' AND p.id IN (SELECT id FROM notes)) OR (p.kind='case' AND p.id IN (SELECT id FROM records)) "
            "OR (p.kind='folder' AND p.id IN (SELECT id FROM folders))) "
            "AND NOT EXISTS(SELECT 1 FROM sync_incoming e WHERE e.kind=p.kind AND e.id=p.id) LIMIT 1")).next();
}

// A folder that a full round lacks while local work keeps it here is deleted on the server (or
// was never held there), though the round, carrying no deletions, does not say at which version:
// its last version stands for it. A case kept in it then brings it back first; where the server
// deleted it at another version, the restore is answered with that deletion and the user is asked
// about the folder. Left live, the record would send the case's change alone, which a server that
// never brings a folder back by itself refuses on every run.
void keepFolderDeletionsTheRoundLacks(Store& store, qint64 through)
{
    QSqlQuery lacked = store.execute(QStringLiteral(
            "SELECT p.kind,p.id FROM sync_protected p JOIN metadata m ON m.key='sync.entity.zeduza.'||p.kind||'.'||p.id "
            "WHERE p.kind='folder' AND p.id IN (SELECT id FROM folders) AND json_valid(m.value) "
            "AND json_extract(m.value,'$.deleted')=0 "
            "AND NOT EXISTS(SELECT 1 FROM sync_incoming e WHERE e.kind=p.kind AND e.id=p.id)"));
    QList<std::pair<QString, QString>> rows;
    while (lacked.next()) {
        rows.append({lacked.value(0).toString(), lacked.value(1).toString()});
    }
    lacked.finish();
    for (const auto& [kind, id] : rows) {
        syncrecord::keepDeletionHeldBack(store, kind, id, through);
    }
}

// Folders this round renames or deletes step aside first, so renames that swap or reuse names never
// meet the unique folder name.
void stepAsideRenamedFolders(Store& store)
{
    store.execute(QStringLiteral("UPDATE folders SET name=?||':'||id WHERE EXISTS(SELECT 1 FROM sync_incoming e WHERE "
                                 "e.kind='folder' AND e.id=folders.id AND e.blocked=0 AND (e.deleted=1 OR "
                                 "json_extract(e.body,'$.payload.name')<>folders.name))"),
            {newId()});
}

// A folder or case the server deleted whose deletion waits here behind local work under it: the
// record keeps the deletion's version, which a change kept under it brings it back from.
void keepDeletionsHeldBack(Store& store)
{
    QSqlQuery held = store.execute(QStringLiteral("SELECT kind,id,version FROM sync_incoming WHERE deleted=1 AND blocked=1 "
                                                  "AND kind IN ('folder','case')"));
    QList<std::tuple<QString, QString, qint64>> rows;
    while (held.next()) {
        rows.append({held.value(0).toString(), held.value(1).toString(), held.value(2).toLongLong()});
    }
    held.finish();
    for (const auto& [kind, id, version] : rows) {
        syncrecord::keepDeletionHeldBack(store, kind, id, version);
    }
}

// The cursor stays below the lowest blocked entity, so that the next round delivers it again. A
// full round that kept an entity the server no longer holds (see dropWhatTheServerNoLongerHolds)
// is followed by another full one.
void holdCursorBelowBlocked(Store& store, const QJsonObject& pull, qint64& cursor, bool keptDeleted)
{
    const QJsonObject session = pull.value("session").toObject();
    QSqlQuery lowest = store.execute(QStringLiteral("SELECT MIN(version)-1 FROM sync_incoming WHERE blocked=1"));
    bool raised = false;
    if (lowest.next() && !lowest.value(0).isNull()) {
        const qint64 held = lowest.value(0).toLongLong();
        const qint64 minimum = integer(session.value("minimumCursor"));
        cursor = std::max(minimum, std::min(cursor, held));
        raised = held < minimum;
    }
    // The server's minimum lies above a blocked entity: an incremental round
    // would start past it, so the next round is a full one.
    if (raised || keptDeleted) {
        tracking::upsertMetadata(store, kFullRoundKey, QJsonObject{{"minimumCursor", session.value("minimumCursor")}});
    } else if (pull.value("full").toBool()) {
        store.execute(QStringLiteral("DELETE FROM metadata WHERE key=?"), {QString(kFullRoundKey)});
    }
}

} // namespace

bool fullRoundRequired(Store& store)
{
    return store.execute(QStringLiteral("SELECT 1 FROM metadata WHERE key=?"), {QString(kFullRoundKey)}).next();
}

qint64 SyncRecordAdapter::applyPages(QSqlDatabase& db, const QJsonObject& pull, const PageReader& readPage)
{
    const QJsonObject session = pull.value("session").toObject();
    if (session.value("generation") != QJsonValue(queue.ownedGeneration())) {
        return adoptGeneration(db, pull, readPage);
    }
    require(bool(readPage));
    require(tracking::isJsonSafeInteger(pull.value("pageCount")) && integer(pull.value("pageCount")) > 0);
    require(pull.value("full").isBool());
    require(tracking::isJsonSafeInteger(pull.value("through")));
    require(tracking::isJsonSafeInteger(session.value("minimumCursor")));
    require(tracking::isJsonSafeInteger(pull.value("previousCursor")));
    require(integer(pull.value("through")) >= integer(pull.value("previousCursor")));
    qint64 cursor = integer(pull.value("through"));
    queue.withoutCapture([&] {
        applyRound(pull, readPage, cursor);
        dropStandInsTheServerLacks();
        dropEmptyStandInFolders();
    });
    return cursor;
}

void SyncRecordAdapter::applyRound(const QJsonObject& pull, const PageReader& readPage, qint64& cursor)
{
    const QJsonObject session = pull.value("session").toObject();
    setAside.clear();
    setAsideCases.clear();
    stageRound(pull, readPage, cursor);
    mergeClashingFolders(session.value("serverTime").toString());
    returnSetAsideCasesFromRepairsFolder(store);
    const QJsonObject userPreferences = takeFirstUsePreferences();
    protectPendingWork(store);
    keepParentsOfKeptChildren(pull.value("full").toBool());
    blockTouchedEntities(store, pull.value("full").toBool());
    nameHoldingsUnderDeletionReviews(store);
    const bool keptDeleted = pull.value("full").toBool() && dropWhatTheServerNoLongerHolds(store);
    if (keptDeleted) {
        keepFolderDeletionsTheRoundLacks(store, integer(pull.value("through")));
    }
    stepAsideRenamedFolders(store);
    writeRound(session.value("serverTime").toString());
    dropMovedOutFromFolderReviews(store);
    if (pull.value("full").toBool()) {
        dropFoldersTheRoundLeft(store);
    }
    keepDeletionsHeldBack(store);
    keepUserPreferences(userPreferences, session.value("serverTime").toString());
    holdCursorBelowBlocked(store, pull, cursor, keptDeleted);
    store.execute(QStringLiteral("DELETE FROM sync_incoming"));
    store.execute(QStringLiteral("DELETE FROM sync_protected"));
}

void SyncRecordAdapter::keepParentsOfKeptChildren(bool full)
{
    struct Level {
        const char* parent;
        const char* parentTable;
        const char* child;
        const char* childTable;
        const char* parentColumn;
        const char* parentPath;
    };
    // The parents the server no longer holds: those the round brings deleted, and in a full round
    // those here that it lacks (it would drop them).
    const QString deletedThere = QStringLiteral(
            "SELECT id FROM sync_incoming WHERE kind=?4 AND deleted=1 UNION SELECT id FROM %1 WHERE ?3=1 AND "
            "NOT EXISTS(SELECT 1 FROM sync_incoming e WHERE e.kind=?4 AND e.id=%1.id)");
    // A child the server holds live under the parent: one this round brings live there, or, in a
    // round of changes, one the round does not touch that the server last confirmed live there (a
    // deletion of it would be in the round).
    const QString heldThere = QStringLiteral(
            "(EXISTS(SELECT 1 FROM sync_incoming c WHERE c.kind=?1 AND c.id=local.id AND c.deleted=0 AND "
            "json_extract(c.body,?2)=d.id) OR (?3=0 AND NOT EXISTS(SELECT 1 FROM sync_incoming c WHERE c.kind=?1 AND "
            "c.id=local.id) AND EXISTS(SELECT 1 FROM metadata m WHERE m.key='sync.entity.zeduza.'||?1||'.'||local.id "
            "AND json_valid(m.value) AND json_extract(m.value,'$.deleted')=0 AND json_extract(m.value,?2)=d.id)))");
    // Cases first: a case kept for a note of it keeps its folder with it (protected below).
    for (const Level& level : {Level{"case", "records", "note", "notes", "record", "$.payload.caseId"},
                 Level{"folder", "folders", "case", "records", "folder", "$.payload.folderId"}}) {
        // The table and column names are fixed words.
        QSqlQuery rows = store.execute(QStringLiteral(
                "SELECT DISTINCT d.id FROM (%4) d JOIN %1 local ON local.%2=d.id WHERE "
                "NOT EXISTS(SELECT 1 FROM sync_protected p WHERE p.kind=?4 AND p.id=d.id) AND %3 ORDER BY d.id")
                        .arg(QLatin1String(level.childTable), QLatin1String(level.parentColumn), heldThere,
                                deletedThere.arg(QLatin1String(level.parentTable))),
                {QLatin1String(level.child), QLatin1String(level.parentPath), full ? 1 : 0, QLatin1String(level.parent)});
        QStringList kept;
        while (rows.next()) {
            kept.append(rows.value(0).toString());
        }
        rows.finish();
        const QString type = QLatin1String(level.parent);
        for (const QString& id : kept) {
            const QJsonObject payload = localPayload(type, id);
            if (payload.isEmpty()) {
                continue;
            }
            queue.enqueue(type, id, QStringLiteral("update"), payload, utcNowText());
            store.execute(QStringLiteral("INSERT OR IGNORE INTO sync_protected VALUES(?,?)"), {type, id});
            store.execute(QStringLiteral("INSERT OR IGNORE INTO sync_protected SELECT 'folder',folder FROM records "
                                         "WHERE id=? AND ?='case'"),
                    {id, type});
        }
    }
}

QJsonObject SyncRecordAdapter::takeFirstUsePreferences()
{
    if (!store.execute(QStringLiteral("SELECT 1 FROM sync_incoming WHERE kind='preferences' AND deleted=0")).next()) {
        return {};
    }
    if (serverRecord(QStringLiteral("preferences"), QStringLiteral("preferences")).version.toDouble() > 0) {
        return {};
    }
    // Only changes never sent: anything the server has seen is settled by its receipt.
    QSqlQuery rows = store.execute(QStringLiteral(
            "SELECT key,value FROM metadata WHERE key LIKE 'sync.outbox.zeduza.%' AND key>='sync.outbox.zeduza.' "
            "AND key<'sync.outbox.zeduza/' AND json_extract(value,'$.mutation.entityType')='preferences' ORDER BY key"));
    QStringList keys;
    QJsonObject changed;
    while (rows.next()) {
        const QJsonObject entry = parseBody(rows.value(1));
        const QJsonObject mutation = entry.value("mutation").toObject();
        if (entry.value("unsent") != QJsonValue(true) || integer(mutation.value("baseServerVersion")) != 0) {
            return {};
        }
        keys.append(rows.value(0).toString());
        if (mutation.value("operation") == QJsonValue("update")) {
            const QJsonObject patch = mutation.value("patch").toObject();
            for (auto it = patch.begin(); it != patch.end(); ++it) {
                changed.insert(it.key(), it.value());
            }
        }
    }
    rows.finish();
    for (const QString& key : keys) {
        store.execute(QStringLiteral("DELETE FROM metadata WHERE key=?"), {key});
    }
    return changed;
}

// The changes that waited behind this device's defaults are the user's, but only where they
// differ from the account's preferences just taken: one sent again with the value the server
// holds would still be a change of it there (a server may version every field a change sends),
// which another device's waiting change of that preference would meet as a review of what nobody
// changed. A re-sync from the local data waits the whole preferences behind the defaults this way.
void SyncRecordAdapter::keepUserPreferences(const QJsonObject& waiting, const QString& serverTime)
{
    const SyncServerRecord known = serverRecord(QStringLiteral("preferences"), QStringLiteral("preferences"));
    QJsonObject changed = waiting;
    if (known.baseline) {
        for (const QString& field : waiting.keys()) {
            if (known.baseline->value(field) == waiting.value(field)) {
                changed.remove(field);
            }
        }
    }
    if (changed.isEmpty()) {
        return;
    }
    writeRow(QStringLiteral("preferences"), QStringLiteral("preferences"), changed, serverTime, nullptr);
    queue.append(QStringLiteral("preferences"), QStringLiteral("preferences"), QStringLiteral("update"), changed,
            utcNowText(), integer(known.version), store.editClock().editStamp());
}

// Stages every entity of the round once into sync_incoming. The checks, the case conversions and
// the JSON texts of a page are made on worker threads while the rows of the page before are
// written here, in order, so the first fault in the round's order is the one reported.
void SyncRecordAdapter::stageRound(const QJsonObject& pull, const PageReader& readPage, qint64 cursor)
{
    store.execute(QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS sync_incoming(kind TEXT,id TEXT,version INTEGER,"
                                 "deleted INTEGER,body TEXT,blocked INTEGER NOT NULL DEFAULT 0,row TEXT,title TEXT,"
                                 "settled INTEGER NOT NULL DEFAULT 0,PRIMARY KEY(kind,id))"));
    store.execute(QStringLiteral("DELETE FROM sync_incoming"));
    const qint64 pageCount = integer(pull.value("pageCount"));
    std::array<PageWork, 2> pages;
    startPage(readPage, 0, settled, pages[0]);
    for (qint64 n = 0; n < pageCount; ++n) {
        PageWork& current = pages[n % 2];
        if (current.readFailure) {
            std::rethrow_exception(current.readFailure);
        }
        if (n + 1 < pageCount) {
            startPage(readPage, n + 1, settled, pages[(n + 1) % 2]);
        }
        if (current.making.valid()) {
            current.making.get();
        }
        for (qsizetype i = 0; i < current.staged.size(); ++i) {
            const StagedEntity& made = current.staged.at(i);
            if (!made.settled) {
                stageEntityRow(made, cursor);
                continue;
            }
            const SyncServerRecord stored = serverRecord(made.type, made.id);
            if (stillSettled(made, stored)) {
                stageEntityRow(made, cursor, &stored);
                continue;
            }
            // Written since by another road: staged whole, as any other entity of the round.
            if (current.entities.isEmpty()) {
                for (const QJsonValue& entry : readPage(int(n))) {
                    current.entities.append(entry.toObject().value("entity").toObject());
                }
            }
            require(i < current.entities.size());
            stageEntityRow(stageEntity(current.entities.at(i)), cursor, &stored);
        }
        current = PageWork();
    }
}

void SyncRecordAdapter::stageEntityRow(const StagedEntity& made, qint64 cursor, const SyncServerRecord* known)
{
    if (made.failure) {
        throw SyncProtocolFailure(QStringLiteral("SYNC_RESPONSE_INVALID"),
                QStringLiteral("同步资料无法确认，原资料已保留"));
    }
    require(made.version <= cursor);
    // A repeated entity breaks the primary key: the store's error rolls back the whole application.
    store.executePrepared(QStringLiteral("INSERT INTO sync_incoming(kind,id,version,deleted,body,row,title,settled) "
                                         "VALUES(?,?,?,?,?,?,?,?)"),
            {made.type, made.id, made.version, made.deleted ? 1 : 0, made.body, made.row.payload, made.row.titleKey,
                    made.settled ? 1 : 0});
    if (!made.refusal.isEmpty()) {
        setAsideEntity(made);
    }
    const SyncServerRecord stored = known && made.refusal.isEmpty() ? *known : serverRecord(made.type, made.id);
    if (stored.known) {
        const double storedVersion = stored.version.toDouble();
        require(storedVersion <= double(made.version));
        require(!(storedVersion == double(made.version) && stored.deleted && !made.deleted));
    }
}

bool SyncRecordAdapter::stillSettled(const StagedEntity& made, const SyncServerRecord& stored)
{
    if (!stored.live() || stored.serverVersion() != made.version
            || tracking::metadataText(store, "sync.standin.zeduza." + made.type + '.' + made.id)) {
        return false;
    }
    QSqlQuery& row = store.executePrepared(made.type == QLatin1String("case")
                    ? QStringLiteral("SELECT 1 FROM records WHERE id=?")
                    : QStringLiteral("SELECT 1 FROM notes WHERE id=?"),
            {made.id});
    const bool held = row.next();
    row.finish();
    return held;
}

// Deleted notes and cases, then the live folders, cases and notes, and only then the deleted
// folders: a case that moved out of a folder deleted in the same round is in its new folder before
// the old one goes, so its notes, group place and history links stay.
void SyncRecordAdapter::writeRound(const QString& serverTime)
{
    struct Pass {
        QString kind;
        bool deleted;
    };
    const Pass passes[] = {{"note", true}, {"case", true}, {"folder", false}, {"case", false}, {"note", false},
            {"folder", true}, {"preferences", true}, {"preferences", false}};
    for (const Pass& pass : passes) {
        if (pass.kind == QLatin1String("folder") && pass.deleted) {
            // The folders of this round are here: a case set aside follows its server version into
            // one, and a deletion of a folder that still holds a blocked case waits for it.
            followServersFolder(store);
            holdDeletionsOfFoldersWithBlockedCases(store);
        }
        QSqlQuery rows = store.execute(
                QStringLiteral("SELECT body,row,title FROM sync_incoming WHERE kind=? AND deleted=? AND blocked=0 "
                               "AND settled=0 ORDER BY id"),
                {pass.kind, pass.deleted ? 1 : 0});
        while (rows.next()) {
            // Every staged body passed the entity checks when it was staged;
            // a case converted then is written from its row.
            if (rows.value(1).isNull()) {
                writeCheckedEntity(parseBody(rows.value(0)), serverTime, false);
            } else {
                const CaseRow row{rows.value(1).toString(), rows.value(2).toString()};
                writeCheckedEntity(parseBody(rows.value(0)), serverTime, false, &row);
            }
        }
    }
}

// An entity this device cannot store as it is waits as a blocked one does: the local row stays as it
// was, what hangs on it without a local parent waits with it, and the cursor stays below it, so it
// comes again until a later version on the server can be stored.
void SyncRecordAdapter::setAsideEntity(const StagedEntity& made)
{
    store.executePrepared(QStringLiteral("UPDATE sync_incoming SET blocked=1 WHERE kind=? AND id=?"), {made.type, made.id});
    if (made.type == QLatin1String("case")) {
        setAsideCases.insert(made.id);
    }
    const QString named = QStringLiteral("%1（%2）").arg(nameOf(made), made.refusal);
    if (!setAside.contains(named)) {
        setAside.append(named);
    }
    keepSetAsideBaseline(made);
}

// What the library held of the entity when this device first set aside a server version of it,
// while it still knows the server by the same earlier version: the fields a change waiting then
// carried left out, as those are the user's to send. A rebuild tells from it what the user
// changed since, which is the user's change, from the server's version set aside, which is not.
void SyncRecordAdapter::keepSetAsideBaseline(const StagedEntity& made)
{
    const SyncServerRecord record = serverRecord(made.type, made.id);
    if (!record.version.isDouble() || record.setAside.value("known") == record.version) {
        return;
    }
    QJsonObject held = localPayload(made.type, made.id);
    if (held.isEmpty()) {
        return;
    }
    QSqlQuery& waiting = store.executePrepared(
            QStringLiteral("SELECT j.key FROM metadata o, json_each(o.value,'$.mutation.patch') j WHERE "
                           "o.key>='sync.outbox.zeduza.' AND o.key<'sync.outbox.zeduza/' AND json_valid(o.value) AND "
                           "json_extract(o.value,'$.mutation.entityType')=? AND json_extract(o.value,'$.mutation.entityId')=?"),
            {made.type, made.id});
    while (waiting.next()) {
        held.remove(waiting.value(0).toString());
    }
    waiting.finish();
    syncrecord::keepSetAside(store, made.type, made.id, held);
}

QString SyncRecordAdapter::nameOf(const StagedEntity& made)
{
    const auto caseName = [&](const QString& id, const QString& title) {
        QSqlQuery& row = store.executePrepared(
                QStringLiteral("SELECT json_extract(payload,'$.title') FROM records WHERE id=?"), {id});
        const QString local = row.next() ? row.value(0).toString() : QString();
        row.finish();
        const QString shown = quotedText(title.isEmpty() ? local : title);
        return shown.isEmpty() ? QStringLiteral("一个卦例") : QStringLiteral("卦例「%1」").arg(shown);
    };
    if (made.type == QLatin1String("case")) {
        return caseName(made.id, made.label);
    }
    if (made.type == QLatin1String("note")) {
        return caseName(made.label, QString()) + QStringLiteral("的一条批注");
    }
    if (made.type == QLatin1String("folder")) {
        QSqlQuery& row = store.executePrepared(QStringLiteral("SELECT name FROM folders WHERE id=?"), {made.id});
        const QString local = row.next() ? row.value(0).toString() : QString();
        row.finish();
        const QString shown = quotedText(made.label.isEmpty() ? local : made.label);
        return shown.isEmpty() ? QStringLiteral("一个文件夹") : QStringLiteral("文件夹「%1」").arg(shown);
    }
    return QStringLiteral("应用设置");
}

QString SyncRecordAdapter::setAsideMessage() const
{
    if (setAside.isEmpty()) {
        return {};
    }
    return QStringLiteral("云端的%1未能存入本机，本机原有内容保留，其他资料已照常同步。"
                          "请在保存它的设备上修改后再同步。")
            .arg(setAside.join(QStringLiteral("、")));
}

} // namespace session
