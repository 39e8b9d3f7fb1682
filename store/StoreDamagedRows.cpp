// Rows that fail the workspace's checks at open never keep the library closed,
// and nothing a user wrote leaves it: after one safety copy of the whole
// workspace under "backups", a row whose folder or case is gone is mended
// where it can be read again (see OrphanRows.h); what is bookkeeping only is
// removed: a damaged sync row, which the next run rebuilds from the server,
// a group membership whose case or group is gone. What was done is recorded
// in the same transaction and told at every start until the user has seen it;
// the copy is pruned once the workspace passes its checks. A sync row damaged
// while the program runs is set aside the same way when a sync run or a save
// meets it. A settings row that does not read whole is written again with the
// members that still read, so that one damaged value never hides the others;
// values that read but are not allowed (a newer version may have written them)
// stay, and read as their defaults.
#include "store/Store.h"
#include "platform/PrivateFolder.h"

#include "store/OrphanRows.h"
#include "store/RepairCopies.h"
#include "store/StoredIds.h"
#include "store/StartupRepair.h"
#include "store/StoredJson.h"
#include "store/StoredSettings.h"
#include "store/SyncChangeQueue.h"
#include "store/SyncGroups.h"
#include "store/SyncHistory.h"
#include "store/SyncMetadata.h"
#include "store/SyncOutboxIndex.h"
#include "store/SyncServerRecord.h"
#include "store/TemporaryBackups.h"
#include "store/WorkspaceErrors.h"
#include "store/WorkspaceIds.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QFileInfo>
#include <QMap>
#include <QScopeGuard>
#include <QSqlQuery>

#include <exception>
#include <functional>
#include <optional>
#include <tuple>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

const QString kRebuildKey = QStringLiteral("sync.rebuild");
const QString kRepairNoticeKey = QStringLiteral("repair.notice");

// Sync rows that hold one JSON object each; the other sync rows are plain
// texts (links, counters, staged pages, retired copies) checked where read.
const char* const kObjectKeys[] = {"sync.local.zeduza", "sync.local.groups", "sync.local.history", "sync.server",
        "sync.retirement.zeduza"};
const char* const kObjectPrefixes[] = {"sync.session.", "sync.evidence.", "sync.outbox.", "sync.review.",
        "sync.entity.", "sync.group.version.", "sync.group.baseline.", "sync.notice.", "sync.fullRound."};

// The range of keys that start with prefix, for an index walk of metadata.
QString keyAfter(const QString& prefix)
{
    QString upper = prefix;
    upper.back() = QChar(upper.back().unicode() + 1);
    return upper;
}

std::optional<QJsonObject> storedObject(Store& store, const QString& key)
{
    const auto text = tracking::metadataText(store, key);
    if (!text) {
        return std::nullopt;
    }
    try {
        return parseStoredObject(*text);
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

// The highest sequence among the outbox rows of a prefix (0 when none).
qint64 highestOutboxSequence(Store& store, const QString& prefix)
{
    QSqlQuery row = store.execute(QStringLiteral("SELECT max(key) FROM metadata WHERE key>=? AND key<?"),
            {prefix, keyAfter(prefix)});
    if (!row.next() || row.value(0).isNull()) {
        return 0;
    }
    bool ok = false;
    const qint64 sequence = row.value(0).toString().mid(prefix.size()).toLongLong(&ok);
    return ok && sequence > 0 ? sequence : 0;
}

bool isDamagedObject(const QString& key, const QString& text)
{
    std::optional<QJsonObject> object;
    try {
        object = parseStoredObject(text);
    } catch (const std::runtime_error&) {
        return true;
    }
    if (object->isEmpty()) {
        return true;
    }
    if (key.startsWith(QLatin1String("sync.outbox.zeduza."))) {
        const QJsonObject mutation = object->value(QStringLiteral("mutation")).toObject();
        return !tracking::isUuidText(object->value(QStringLiteral("generation")).toString())
                || mutation.value(QStringLiteral("mutationId")).toString().isEmpty()
                || mutation.value(QStringLiteral("entityType")).toString().isEmpty()
                || mutation.value(QStringLiteral("entityId")).toString().isEmpty();
    }
    if (key.startsWith(QLatin1String("sync.outbox.history."))) {
        return !object->value(QStringLiteral("action")).isObject();
    }
    if (key.startsWith(QLatin1String("sync.outbox.groups."))) {
        return !object->value(QStringLiteral("request")).isObject();
    }
    return false;
}

bool holdsObject(const QString& key)
{
    for (const char* exact : kObjectKeys) {
        if (key == QLatin1String(exact)) {
            return true;
        }
    }
    for (const char* prefix : kObjectPrefixes) {
        if (key.startsWith(QLatin1String(prefix))) {
            return true;
        }
    }
    return false;
}

std::function<void(const QString&)>& repairObserver()
{
    static std::function<void(const QString&)> observer;
    return observer;
}

using store::repairStep;

// The keys of the sync rows that fail their checks; without everyEntity, of the entity rows
// only those of the entities with changes in the outbox.
QStringList damagedSyncRows(Store& store, bool everyEntity)
{
    QStringList keys;
    // Staged pages and retired copies are large and read only where they are used.
    const QString notStaged = QStringLiteral(" AND key NOT LIKE 'sync.pages.%' AND key NOT LIKE 'sync.retired.%'");
    const QString sql = everyEntity
            ? QStringLiteral("SELECT key,value FROM metadata WHERE key>='sync.' AND key<'sync/'") + notStaged
            : QStringLiteral("SELECT key,value FROM metadata WHERE key>='sync.' AND key<'sync.entity.'") + notStaged
                    + QStringLiteral(" UNION ALL SELECT key,value FROM metadata WHERE key>='sync.entity/' AND "
                                     "key<'sync/'") + notStaged
                    + QStringLiteral(" UNION ALL SELECT key,value FROM metadata WHERE key IN (SELECT "
                                     "'sync.entity.zeduza.'||json_extract(value,'$.mutation.entityType')||'.'||"
                                     "json_extract(value,'$.mutation.entityId') FROM metadata WHERE "
                                     "key>='sync.outbox.zeduza.' AND key<'sync.outbox.zeduza/' AND json_valid(value))");
    QSqlQuery rows = store.execute(sql);
    while (rows.next()) {
        const QString key = rows.value(0).toString();
        if (holdsObject(key) && isDamagedObject(key, rows.value(1).toString())) {
            keys.append(key);
        }
    }
    return keys;
}

// The members of the settings row that still read, when the row does not read whole.
std::optional<QJsonObject> damagedSettings(Store& store)
{
    const std::optional<ObjectMembers> row = readStoredSettings(store);
    if (!row || row->whole) {
        return std::nullopt;
    }
    return row->members;
}

// The copy that holds every row as it was, made before any row goes.
void copyBeforeSetAside(Store& store)
{
    const QString folder = store.dataDirectory() + QStringLiteral("/backups");
    if (!platform::makePrivateFolders(folder)) {
        throw std::runtime_error("无法保留资料恢复副本，原文件已保留");
    }
    store.backupTo(folder + QStringLiteral("/before-set-aside-") + newId() + QStringLiteral(".sqlite"));
    repairStep(QStringLiteral("copied"));
}

// The copy before a repair at start-up. A repair that did not commit (the program was killed, or
// it failed and the library stayed closed) left its copy registered and not completed: the rows
// are still as that copy holds them, so it stands for this repair too, and no start adds another.
void copyBeforeRepair(Store& store)
{
    const QString folder = store.dataDirectory() + QStringLiteral("/backups");
    if (!store::unfinishedRepairCopy(store.dataDirectory()).isEmpty()) {
        repairStep(QStringLiteral("copied"));
        return;
    }
    // A folder marked read-only is meant to stay unchanged, also for the administrator.
    if (!store::backupsTakeCopies(store.dataDirectory()) || !platform::makePrivateFolders(folder)) {
        throw std::runtime_error("无法保留资料恢复副本，原文件已保留");
    }
    repairStep(QStringLiteral("copying"));
    store.backupTo(folder + QStringLiteral("/before-repair-") + newId() + QStringLiteral(".sqlite"));
    repairStep(QStringLiteral("copied"));
}

// A failure of the disk rather than of a row: a full disk, a file that may not grow, a failed
// write or a file that does not open.
bool failedStorage(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const store::DriverError& error) {
        const int primary = error.code() & 0xff;
        return primary == 8 || primary == 10 || primary == 13 || primary == 14;
    } catch (...) {
        return false;
    }
}

// The lines of the repairs not yet shown to the user, oldest first.
QStringList untoldRepairs(Store& store)
{
    const std::optional<QJsonObject> notice = storedObject(store, kRepairNoticeKey);
    QStringList lines;
    for (const QJsonValue& line : notice ? notice->value(QStringLiteral("lines")).toArray() : QJsonArray()) {
        if (line.isString()) {
            lines.append(line.toString());
        }
    }
    return lines;
}

} // namespace

void Store::observeRepairSteps(std::function<void(const QString&)> observer)
{
    repairObserver() = std::move(observer);
}

Store::RowRepairs Store::plannedRepairs()
{
    RowRepairs plan;
    plan.ids = store::idsNeedRepair(*this);
    plan.orphans = store::orphanRows(*this);
    plan.syncRows = damagedSyncRows(*this, true);
    return plan;
}

// The owner of the bindings, as a sound binding row names it or, while the
// program runs, the trackers bound to it.
QString Store::boundAccount()
{
    for (const char* key : {"sync.server", "sync.local.zeduza", "sync.local.groups", "sync.local.history"}) {
        if (const auto row = storedObject(*this, QString::fromLatin1(key))) {
            const QString account = row->value(QStringLiteral("accountId")).toString();
            if (tracking::isUuidText(account)) {
                return account;
            }
        }
    }
    for (const QString& account : {changeQueue ? changeQueue->accountId() : QString(),
                 groupTracker ? groupTracker->accountId() : QString(),
                 historyTracker ? historyTracker->accountId() : QString()}) {
        if (tracking::isUuidText(account)) {
            return account;
        }
    }
    return {};
}

// The record dataset's generation the outboxes belong to, from a sound row
// that names it or, while the program runs, the trackers bound to it (their
// binding rows, when damaged, are gone by now, and each then owns the
// generation it was bound with).
QString Store::boundGeneration()
{
    for (const char* key : {"sync.local.zeduza", "sync.local.groups"}) {
        if (const auto row = storedObject(*this, QString::fromLatin1(key))) {
            const QString generation = row->value(QStringLiteral("generation")).toString();
            if (tracking::isUuidText(generation)) {
                return generation;
            }
        }
    }
    QSqlQuery outbox = execute(QStringLiteral("SELECT json_extract(value,'$.generation') FROM metadata WHERE "
                                              "key>='sync.outbox.zeduza.' AND key<'sync.outbox.zeduza/' AND "
                                              "json_valid(value) AND json_type(value,'$.generation')='text' LIMIT 1"));
    if (outbox.next() && tracking::isUuidText(outbox.value(0).toString())) {
        return outbox.value(0).toString();
    }
    outbox.finish();
    const QString tracked = changeQueue ? changeQueue->ownedGeneration()
            : groupTracker               ? groupTracker->ownedGeneration()
                                         : QString();
    return tracking::isUuidText(tracked) ? tracked : QString();
}

namespace {

// A review answered here whose answer waited in an outbox row that went with damage opens again:
// the answer is asked for once more rather than lost without a word, and the review no longer
// waits for a change that will never be sent.
void reopenReviewsWithoutAnswer(Store& store)
{
    static const std::tuple<const char*, const char*, const char*> families[] = {
            {"sync.review.zeduza.", "sync.outbox.zeduza.", "$.mutation.mutationId"},
            {"sync.review.groups.", "sync.outbox.groups.", "$.request.mutationId"}};
    for (const auto& [reviews, outbox, answer] : families) {
        QString reviewsEnd = QString::fromLatin1(reviews);
        reviewsEnd.back() = QLatin1Char('/');
        QString outboxEnd = QString::fromLatin1(outbox);
        outboxEnd.back() = QLatin1Char('/');
        store.execute(QStringLiteral("UPDATE metadata SET value=json_remove(value,'$.resolutionId') WHERE key>=? AND "
                                     "key<? AND json_valid(value) AND json_type(value,'$.resolutionId')='text' AND NOT "
                                     "EXISTS (SELECT 1 FROM metadata o WHERE o.key>=? AND o.key<? AND json_valid(o.value) "
                                     "AND json_extract(o.value,?)=json_extract(metadata.value,'$.resolutionId'))"),
                {QString::fromLatin1(reviews), reviewsEnd, QString::fromLatin1(outbox), outboxEnd, QString::fromLatin1(answer)});
    }
}

} // namespace

// A damaged binding row is written again from what the sound rows still
// say; one that cannot be is dropped with every other sync row, so that the
// next run binds the workspace afresh and uploads the whole local library.
void Store::rebuildBindings(const QStringList& damaged)
{
    for (const QString& key : damaged) {
        execute(QStringLiteral("DELETE FROM metadata WHERE key=?"), {key});
        // A version row that no longer reads still says the server holds the entity: kept at
        // version 0, the rebuild sends the local entity as a change on a version it does not
        // know, and where the server's differs the user is asked (a review), instead of as a new
        // entity written over the server's.
        if (key.startsWith(QLatin1String(syncrecord::prefix))) {
            const QString entity = key.mid(qsizetype(sizeof(syncrecord::prefix)) - 1);
            syncrecord::write(*this,
                    QJsonObject{{QStringLiteral("entityType"), entity.section(QLatin1Char('.'), 0, 0)},
                            {QStringLiteral("entityId"), entity.section(QLatin1Char('.'), 1)},
                            {QStringLiteral("serverVersion"), 0}, {QStringLiteral("fieldVersions"), QJsonObject()},
                            {QStringLiteral("deleted"), false}},
                    QString(), false);
        }
    }
    reopenReviewsWithoutAnswer(*this);
    const QString account = boundAccount();
    const QString generation = boundGeneration();
    bool unbind = false;
    for (const QString& key : damaged) {
        if (key == QLatin1String("sync.local.zeduza")) {
            unbind = unbind || account.isEmpty() || generation.isEmpty();
            tracking::upsertMetadata(*this, key, {{QStringLiteral("version"), 1}, {QStringLiteral("accountId"), account},
                    {QStringLiteral("generation"), generation}});
        } else if (key == QLatin1String("sync.local.groups")) {
            unbind = unbind || account.isEmpty() || generation.isEmpty();
            tracking::upsertMetadata(*this, key, {{QStringLiteral("version"), 1}, {QStringLiteral("accountId"), account},
                    {QStringLiteral("generation"), generation},
                    {QStringLiteral("sequence"), highestOutboxSequence(*this, QStringLiteral("sync.outbox.groups."))}});
        } else if (key == QLatin1String("sync.local.history")) {
            unbind = unbind || account.isEmpty();
            // Epoch 0: the next history round is a full one, which the rebuild fills from the local entries.
            tracking::upsertMetadata(*this, key, {{QStringLiteral("version"), 1}, {QStringLiteral("accountId"), account},
                    {QStringLiteral("epoch"), 0},
                    {QStringLiteral("sequence"), highestOutboxSequence(*this, QStringLiteral("sync.outbox.history."))}});
        }
    }
    if (unbind) {
        execute(QStringLiteral("DELETE FROM metadata WHERE key>='sync.' AND key<'sync/' AND key<>'sync.runtime'"));
        return;
    }
    // A workspace never bound has nothing to rebuild: its first run binds it afresh.
    if (!account.isEmpty()) {
        tracking::upsertMetadata(*this, kRebuildKey, {{QStringLiteral("version"), 1}});
    }
}

namespace {

// What a case the repair made shows in the fields the user may change: what the user writes in it
// later is told from what the repair wrote by these. Empty when the case does not read as one the
// server could hold (then every change of the user's meets the server's case in a review).
QJsonObject shownByStandIn(Store& store, const QString& caseId)
{
    QSqlQuery row = store.execute(QStringLiteral("SELECT json_set(payload,'$.id',id,'$.folder',folder) FROM records "
                                                 "WHERE id=? AND json_valid(payload)"),
            {caseId});
    if (!row.next()) {
        return {};
    }
    const QByteArray text = row.value(0).toString().toUtf8();
    row.finish();
    try {
        const QJsonObject payload =
                SyncChangeQueue::payloadOf(QStringLiteral("case"), parseJsonObject(text, "卦例资料无法读取"));
        QJsonObject shown;
        for (const QString& field : SyncChangeQueue::standInFields) {
            shown.insert(field, payload.value(field));
        }
        return shown;
    } catch (const std::exception&) {
        return {};
    }
}

// What a waiting change of the entity was made over, where that tells the server had it: the
// content the server held (kept beside each change a re-sync onto a restored server sends on no
// version, as it lets the versions go), or nothing more where the change went on a version the
// server gave. Empty when no waiting change tells so.
std::optional<QJsonObject> madeOverServers(Store& store, const QString& type, const QString& id)
{
    QSqlQuery rows = store.execute(QStringLiteral("SELECT json_extract(value,'$.madeOver') FROM metadata WHERE %1 AND %2 "
                                                  "AND %3=? AND %4=? AND (ifnull(%5,0)>0 OR json_type(value,'$.madeOver')="
                                                  "'object') ORDER BY key DESC LIMIT 1")
                                           .arg(tracking::outboxRange(), tracking::outboxValid(),
                                                   tracking::outboxField("$.mutation.entityType"),
                                                   tracking::outboxField("$.mutation.entityId"),
                                                   tracking::outboxField("$.mutation.baseServerVersion")),
            {type, id});
    if (!rows.next()) {
        return std::nullopt;
    }
    return QJsonDocument::fromJson(rows.value(0).toString().toUtf8()).object();
}

// Whether the creation of the entity ("type.id") still waits to go up: in the outbox, or sent
// without an answer in the batch the record session keeps to ask the server about, its outbox row
// gone with damage meanwhile (the server may hold the case as the user wrote it).
bool creationWaits(Store& store, const QString& entity)
{
    return store.execute(QStringLiteral("SELECT 1 FROM metadata WHERE key>='sync.outbox.zeduza.' AND "
                                        "key<'sync.outbox.zeduza/' AND json_valid(value) AND "
                                        "json_extract(value,'$.mutation.operation')='create' AND "
                                        "json_extract(value,'$.mutation.entityType')||'.'||"
                                        "json_extract(value,'$.mutation.entityId')=? UNION ALL SELECT 1 FROM metadata s, "
                                        "json_each(CASE WHEN json_valid(s.value) THEN s.value ELSE '{}' END,'$.frozen.mutations') m "
                                        "WHERE s.key='sync.session.zeduza' AND json_extract(m.value,'$.operation')='create' AND "
                                        "json_extract(m.value,'$.entityType')||'.'||json_extract(m.value,'$.entityId')=?"),
                   {entity, entity})
            .next();
}

// A case the repair moved whose creation has not gone up yet names, in its waiting changes, a
// folder the server will never get (gone here, never confirmed, no creation of it waiting): sent
// so, the creation would meet a folder the server does not hold and ask about a deletion nobody
// made. The case is the user's only copy, so it goes up where it now is, and the folder the repair
// put it in is the user's from then on: the next run's rebuild sends it first. True when a change
// was carried over.
bool carryIntoRepairFolder(Store& store, const QString& caseId, const QString& folderId)
{
    if (syncrecord::knows(store, QStringLiteral("case"), caseId)) {
        return false;
    }
    QSqlQuery rows = store.execute(
            QStringLiteral("SELECT o.key FROM metadata o WHERE o.key>='sync.outbox.zeduza.' AND "
                           "o.key<'sync.outbox.zeduza/' AND json_valid(o.value) AND "
                           "json_extract(o.value,'$.unsent')=1 AND json_extract(o.value,'$.mutation.entityType')='case' "
                           "AND json_extract(o.value,'$.mutation.entityId')=? AND "
                           "json_extract(o.value,'$.mutation.operation')<>'delete' AND "
                           "json_type(o.value,'$.mutation.patch.folderId')='text' AND "
                           "json_extract(o.value,'$.mutation.patch.folderId')<>? AND NOT EXISTS (SELECT 1 FROM folders "
                           "WHERE id=json_extract(o.value,'$.mutation.patch.folderId')) AND NOT EXISTS (SELECT 1 FROM "
                           "metadata e WHERE e.key='sync.entity.zeduza.folder.'||json_extract(o.value,'$.mutation.patch.folderId')) "
                           "AND NOT EXISTS (SELECT 1 FROM metadata c WHERE c.key>='sync.outbox.zeduza.' AND "
                           "c.key<'sync.outbox.zeduza/' AND json_valid(c.value) AND "
                           "json_extract(c.value,'$.mutation.entityType')='folder' AND "
                           "json_extract(c.value,'$.mutation.operation')='create' AND "
                           "json_extract(c.value,'$.mutation.entityId')=json_extract(o.value,'$.mutation.patch.folderId'))"),
            {caseId, folderId});
    QStringList keys;
    while (rows.next()) {
        keys.append(rows.value(0).toString());
    }
    rows.finish();
    for (const QString& key : keys) {
        store.execute(QStringLiteral("UPDATE metadata SET value=json_set(value,'$.mutation.patch.folderId',?) WHERE key=?"),
                {folderId, key});
    }
    if (!keys.isEmpty()) {
        store.execute(QStringLiteral("DELETE FROM metadata WHERE key=?"), {QStringLiteral("sync.standin.zeduza.folder.") + folderId});
    }
    return !keys.isEmpty();
}

// A case group the server holds that the repair moved (its folder gone) is the user's own, as a
// moved case is: only the move (named by "movedTo") is the repair's, and a rebuild does not send
// it as the user's change, also once the user has taken over the folder it went into.
void markGroupMoves(Store& store, const QMap<QString, QString>& moved)
{
    for (auto it = moved.cbegin(); it != moved.cend(); ++it) {
        if (tracking::metadataText(store, QStringLiteral("sync.group.baseline.") + it.key())) {
            tracking::upsertMetadata(store, QStringLiteral("sync.standin.groups.") + it.key(),
                    {{QStringLiteral("version"), 1}, {QStringLiteral("movedTo"), it.value()}});
        }
    }
}

// A case group the server holds whose row the repair found gone, or dissolved, was not removed by
// the user: nothing of it is sent, and the next run rebinds from the server, whose snapshot brings
// the group back where its cases are here.
void rebindGoneGroups(Store& store, const QStringList& gone)
{
    for (const QString& id : gone) {
        if (tracking::metadataText(store, QStringLiteral("sync.group.baseline.") + id)) {
            tracking::upsertMetadata(store, kRebuildKey, {{QStringLiteral("version"), 1}});
            return;
        }
    }
}

// A folder made here whose row is gone while its creation waits comes back with the server's
// answer to that creation (the repair's own folder of its name folds into it). Where a folder of
// the user's holds its name by now (the repair's next "找回的卦例" the user put a case in, when
// the one removed was the repair's earlier one), it cannot come back beside it: the server would
// hold two folders of one name, which no device can store. Never sent, its changes leave the
// outbox with its stand-in, and its cases go up where they now are.
void dropCreationsOfTakenNames(Store& store)
{
    QSqlQuery rows = store.execute(QStringLiteral(
            "SELECT json_extract(c.value,'$.mutation.entityId') FROM metadata c WHERE c.key>='sync.outbox.zeduza.' AND "
            "c.key<'sync.outbox.zeduza/' AND json_valid(c.value) AND json_extract(c.value,'$.unsent')=1 AND "
            "json_extract(c.value,'$.mutation.entityType')='folder' AND "
            "json_extract(c.value,'$.mutation.operation')='create' AND NOT EXISTS (SELECT 1 FROM folders f WHERE "
            "f.id=json_extract(c.value,'$.mutation.entityId')) AND NOT EXISTS (SELECT 1 FROM metadata e WHERE "
            "e.key='sync.entity.zeduza.folder.'||json_extract(c.value,'$.mutation.entityId')) AND EXISTS (SELECT 1 "
            "FROM folders f WHERE NOT EXISTS (SELECT 1 FROM metadata s WHERE s.key='sync.standin.zeduza.folder.'||f.id) "
            "AND f.name=(SELECT json_extract(n.value,'$.mutation.patch.name') FROM metadata n WHERE "
            "n.key>='sync.outbox.zeduza.' AND n.key<'sync.outbox.zeduza/' AND json_valid(n.value) AND "
            "json_extract(n.value,'$.mutation.entityType')='folder' AND "
            "json_extract(n.value,'$.mutation.entityId')=json_extract(c.value,'$.mutation.entityId') AND "
            "json_type(n.value,'$.mutation.patch.name')='text' ORDER BY n.key DESC LIMIT 1))"));
    QStringList folders;
    while (rows.next()) {
        folders.append(rows.value(0).toString());
    }
    rows.finish();
    for (const QString& folder : folders) {
        store.execute(QStringLiteral("DELETE FROM metadata WHERE key>='sync.outbox.zeduza.' AND key<'sync.outbox.zeduza/' "
                                     "AND json_valid(value) AND json_extract(value,'$.mutation.entityType')='folder' AND "
                                     "json_extract(value,'$.mutation.entityId')=?"),
                {folder});
        store.execute(QStringLiteral("DELETE FROM metadata WHERE key=?"), {QStringLiteral("sync.standin.zeduza.folder.") + folder});
    }
}

} // namespace

// Also at a rebuild: the folder whose creation waited when the repair moved the case may have lost
// that creation with a damaged row since.
void Store::carryUnsentCasesIntoTheirFolders()
{
    dropCreationsOfTakenNames(*this);
    QList<std::pair<QString, QString>> cases;
    QSqlQuery rows = execute(QStringLiteral(
            "SELECT DISTINCT r.id,r.folder FROM metadata o JOIN records r ON "
            "r.id=json_extract(o.value,'$.mutation.entityId') WHERE o.key>='sync.outbox.zeduza.' AND "
            "o.key<'sync.outbox.zeduza/' AND json_valid(o.value) AND "
            "json_extract(o.value,'$.mutation.entityType')='case' AND "
            "json_type(o.value,'$.mutation.patch.folderId')='text' AND NOT EXISTS (SELECT 1 FROM folders f "
            "WHERE f.id=json_extract(o.value,'$.mutation.patch.folderId'))"));
    while (rows.next()) {
        cases.append({rows.value(0).toString(), rows.value(1).toString()});
    }
    rows.finish();
    for (const auto& [caseId, folderId] : cases) {
        carryIntoRepairFolder(*this, caseId, folderId);
    }
}

// In a workspace bound to an account, a case the repair made, or a folder it found gone, that the
// server holds is a stand-in: what the repair did to it is never sent as the user's change
// (neither the made case nor a deletion of it), and the next run rebinds from the server, whose
// version takes its place, notes and all. So is a made case whose creation still waits to go up
// (never sent, or sent without an answer): the creation carries what the user wrote, and the
// server's answer to it takes the stand-in's place. What the user writes in a made case is the
// user's, but written without the server's case in sight: it goes up on no version of it, and
// meets it (the marker keeps what the stand-in showed, and the outbox's last entry before it). A
// case the repair moved is the user's own: only the move (named by "movedTo") is the repair's;
// what the user wrote in it and has not sent goes up.
void Store::standInForServer(const QStringList& madeHere, const QMap<QString, QString>& moved)
{
    bool any = false;
    for (const QString& entity : madeHere) {
        const bool waits = creationWaits(*this, entity);
        const QString type = entity.section(QLatin1Char('.'), 0, 0);
        const QString id = entity.section(QLatin1Char('.'), 1);
        // A re-sync onto a restored server lets every version go: a change it left waiting, made
        // over what the server held, still tells that the server had the entity.
        const std::optional<QJsonObject> madeOver = madeOverServers(*this, type, id);
        const bool known = syncrecord::knows(*this, type, id) || madeOver.has_value();
        if (waits || known) {
            QJsonObject marker{{QStringLiteral("version"), 1}};
            // A stand-in an earlier repair made, removed again, keeps what that one showed and where
            // its user's changes began: what the user wrote in it waits as their change still. What
            // this one shows, and where changes of it begin, tell the repair's text from the user's
            // in the library ("remade", "remadeAfter").
            const QJsonObject earlier = QJsonDocument::fromJson(
                    tracking::metadataText(*this, QStringLiteral("sync.standin.zeduza.") + entity).value_or(QString()).toUtf8())
                                                .object();
            // It stands in for what the server confirmed ("confirmed"): that stays so when the
            // version record goes later (a recovery after a restore keeps only the records the
            // restored server holds, a re-sync to it drops them all), and the stand-in never goes
            // up as a case of the user's own.
            if (known || earlier.value(QStringLiteral("confirmed")) == QJsonValue(true)) {
                marker.insert(QStringLiteral("confirmed"), true);
            }
            // What the server last held of the case (the stand-in shows none of it) stays known
            // beside it, also where the version record goes later.
            const SyncServerRecord record = known && type == QLatin1String("case")
                    ? syncrecord::read(*this, type, id)
                    : SyncServerRecord();
            if (record.live() && record.baseline) {
                marker.insert(QStringLiteral("held"), *record.baseline);
            } else if (type == QLatin1String("case") && madeOver && !madeOver->isEmpty()) {
                marker.insert(QStringLiteral("held"), *madeOver);
            } else if (earlier.value(QStringLiteral("held")).isObject()) {
                marker.insert(QStringLiteral("held"), earlier.value(QStringLiteral("held")));
            }
            if (earlier.value(QStringLiteral("shown")).isObject() && earlier.value(QStringLiteral("after")).isDouble()) {
                marker.insert(QStringLiteral("shown"), earlier.value(QStringLiteral("shown")));
                marker.insert(QStringLiteral("after"), earlier.value(QStringLiteral("after")));
                marker.insert(QStringLiteral("remade"), shownByStandIn(*this, entity.mid(5)));
                marker.insert(QStringLiteral("remadeAfter"),
                        highestOutboxSequence(*this, QStringLiteral("sync.outbox.zeduza.")));
            } else if (entity.startsWith(QLatin1String("case."))) {
                marker.insert(QStringLiteral("shown"), shownByStandIn(*this, entity.mid(5)));
                marker.insert(QStringLiteral("after"),
                        highestOutboxSequence(*this, QStringLiteral("sync.outbox.zeduza.")));
            }
            tracking::upsertMetadata(*this, QStringLiteral("sync.standin.zeduza.") + entity, marker);
            any = true;
        }
    }
    for (auto it = moved.cbegin(); it != moved.cend(); ++it) {
        if (carryIntoRepairFolder(*this, it.key(), it.value())) {
            any = true;
            continue;
        }
        // A stand-in an earlier repair made, moved now, stays a stand-in.
        const std::optional<QString> earlier = tracking::metadataText(*this, QStringLiteral("sync.standin.zeduza.case.") + it.key());
        if (earlier && !QJsonDocument::fromJson(earlier->toUtf8()).object().contains(QStringLiteral("movedTo"))) {
            any = true;
            continue;
        }
        if (syncrecord::knows(*this, QStringLiteral("case"), it.key())) {
            tracking::upsertMetadata(*this, QStringLiteral("sync.standin.zeduza.case.") + it.key(),
                    {{QStringLiteral("version"), 1}, {QStringLiteral("movedTo"), it.value()}});
            any = true;
        }
    }
    if (any) {
        tracking::upsertMetadata(*this, kRebuildKey, {{QStringLiteral("version"), 1}});
    }
    // The folder the repair made (the server never had it, and no change of it waits) is the
    // repair's own too: it is not sent while it holds only what the repair put there, goes up
    // when the user's case goes up in it, and goes once it is left empty after a pull (see
    // SyncChangeQueue::claimStandInFolder and SyncRecordAdapter::dropEmptyStandInFolders). One
    // that a waiting change of a case names was taken over by the user: it stays the user's when
    // its waiting creation was set aside as a damaged row, and the rebuild sends it again.
    QSqlQuery made = execute(QStringLiteral(
            "SELECT f.id FROM folders f WHERE f.name=? AND NOT EXISTS (SELECT 1 FROM metadata WHERE "
            "key='sync.entity.zeduza.folder.'||f.id) AND NOT EXISTS (SELECT 1 FROM metadata WHERE "
            "key>='sync.outbox.zeduza.' AND key<'sync.outbox.zeduza/' AND json_valid(value) AND "
            "json_extract(value,'$.mutation.entityId')=f.id) AND NOT EXISTS (SELECT 1 FROM metadata WHERE "
            "key>='sync.outbox.zeduza.' AND key<'sync.outbox.zeduza/' AND json_valid(value) AND "
            "json_extract(value,'$.mutation.patch.folderId')=f.id)"),
            {QString::fromUtf8(store::recoveryFolderName)});
    QStringList folders;
    while (made.next()) {
        folders.append(made.value(0).toString());
    }
    made.finish();
    for (const QString& folder : folders) {
        tracking::upsertMetadata(*this, QStringLiteral("sync.standin.zeduza.folder.") + folder, {{QStringLiteral("version"), 1}});
    }
}

// What was done goes to setAsideRows, one line each, for the caller to record.
void Store::applyRepairs(const RowRepairs& plan)
{
    // Only a workspace bound to an account gets its sync rows back from the server; in any
    // other they are left over from nothing the library needs, and nothing is rebuilt.
    const bool bound = !boundAccount().isEmpty();
    QStringList& told = setAsideRows;
    store::RepairedEntities repaired;
    // Ids first: an id stored as bytes links nothing until it is read as its text, and once read
    // so, a row whose parent seemed gone may have it after all.
    told = plan.ids ? store::repairStoredIds(*this) : QStringList();
    told.append(store::repairOrphanRows(*this, plan.ids ? store::orphanRows(*this) : plan.orphans, &repaired));
    if (bound) {
        standInForServer(repaired.made, repaired.moved);
        markGroupMoves(*this, repaired.movedGroups);
        rebindGoneGroups(*this, repaired.goneGroups);
    }
    if (!plan.syncRows.isEmpty()) {
        rebuildBindings(plan.syncRows);
        told.append((bound ? QStringLiteral("已删除 %1 条同步记录（下次同步时从云端重建）")
                           : QStringLiteral("已删除 %1 条同步记录（不影响本机资料）"))
                        .arg(plan.syncRows.size()));
    }
    if (!store::orphanRows(*this).isEmpty()) {
        throw std::runtime_error("资料关联检查失败，原文件已保留");
    }
}

void Store::setAsideFailingRows()
{
    const RowRepairs plan = plannedRepairs();
    const std::optional<QJsonObject> settings = damagedSettings(*this);
    QStringList aside = std::exchange(filesSetAside, QStringList());
    const auto tell = [&](const QStringList& lines) {
        // Told with what was done: a start that ends before the notice shows tells it next time.
        tracking::upsertMetadata(*this, kRepairNoticeKey,
                QJsonObject{{QStringLiteral("lines"), QJsonArray::fromStringList(untoldRepairs(*this) + lines)}});
    };
    if (plan.ids || !plan.orphans.isEmpty() || !plan.syncRows.isEmpty() || settings) {
        try {
            reachOpeningStage(OpeningStage::Copying);
            // A registry that does not read, or a linked "backups", would keep the copy from being made.
            aside.append(store::setAsideUnreadableBookkeeping(dataDir));
            copyBeforeRepair(*this);
            reachOpeningStage(OpeningStage::Repairing);
            transact([&] {
                applyRepairs(plan);
                setAsideRows.append(aside);
                if (settings) {
                    execute(QStringLiteral("UPDATE metadata SET value=? WHERE key=?"),
                            {storedJsonText(*settings), kStoredSettingsKey});
                    setAsideRows.append(QStringLiteral("本机设置中无法读取的项已删除（按默认值）"));
                }
                tell(setAsideRows);
                repairStep(QStringLiteral("applied"));
            }, false);
            aside.clear();
            repairStep(QStringLiteral("committed"));
        } catch (const store::OpeningStopped&) {
            throw;
        } catch (const std::exception&) {
            // What keeps the copy from being made (or the repair from being written: a full disk)
            // never keeps the library closed: it opens as it is, the damaged rows kept apart as an
            // undamaged start shows them, and a later start repairs once the way is free. A repair
            // that fails on a row of its own keeps the library closed, its copy made once.
            const bool copied = [this] {
                try {
                    return !store::unfinishedRepairCopy(dataDir).isEmpty();
                } catch (const std::exception&) {
                    return false;
                }
            }();
            if (copied && !failedStorage(std::current_exception())) {
                throw;
            }
            setAsideRows.clear();
            postponedRepair = store::repairCopyObstacle(dataDir, store::workspaceBytes(dataDir));
            // An id stored as bytes of its own text breaks every listing of its folder; read as
            // that text it is the same id, and no copy is needed for that.
            if (plan.ids) {
                try {
                    transact([this] { store::repairStoredIds(*this, true); }, false);
                } catch (const store::OpeningStopped&) {
                    throw;
                } catch (const std::exception&) {
                    // Not written (a full disk): the folders read as they can until the repair.
                }
            }
        }
    }
    if (!aside.isEmpty()) {
        try {
            transact([&] { tell(aside); }, false);
            aside.clear();
        } catch (const std::exception&) {
            // Not written (the disk is full): told now all the same, and found again next time.
        }
    }
    // The workspace passes its checks now, or the repair waits. The copy of a repair stays until
    // the user has seen what the repair did, and some time after (see repairNoticeShown): it is
    // the way back.
    setAsideRows = untoldRepairs(*this) + aside;
    if (!setAsideRows.isEmpty()) {
        store::keepRepairCopiesUntilShown(dataDir);
    }
    if (postponedRepair.isEmpty()) {
        completeTemporaryBackups(dataDir, {QStringLiteral("repair")});
    }
}

void store::repairNoticeShown(Store& store)
{
    // The clock of the copies starts first: a kill in between tells the notice again, no harm.
    store::repairCopiesShown(store.dataDirectory());
    store.transact([&] { store.execute(QStringLiteral("DELETE FROM metadata WHERE key=?"), {kRepairNoticeKey}); }, false);
}

void store::repairStep(const QString& name)
{
    if (repairObserver()) {
        repairObserver()(name);
    }
}

bool Store::setAsideDamagedSyncRows(bool everyEntity)
{
    const QStringList damaged = damagedSyncRows(*this, everyEntity);
    if (damaged.isEmpty()) {
        return false;
    }
    // Edits still staged wait meanwhile: their write may be what met the damaged row, and the copy
    // holds the rows as stored.
    const bool staged = std::exchange(editsPending, false);
    const auto restore = qScopeGuard([&] { editsPending = staged; });
    copyBeforeSetAside(*this);
    transact([&] {
        rebuildBindings(damaged);
        repairStep(QStringLiteral("applied"));
    }, false);
    return true;
}

bool Store::syncRebuildPending()
{
    return tracking::metadataText(*this, kRebuildKey).has_value();
}
