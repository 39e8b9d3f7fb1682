/*
 * Records local changes to case groups as outbox requests and hands them out one at a time. Temp
 * triggers collect the ids of touched groups, capture passes each to reconcile, and reconcile
 * compares the group with its baseline and its queued changes to add or rewrite a request.
 * prepareBatch marks the first entry as dispatched, and release puts it back if it was not
 * settled. The metadata table holds the owner, sequence, baselines, versions and queue. Local
 * edits must be captured before withoutCapture runs, since it discards the marks it leaves behind.
 */
#include "store/SyncGroups.h"

#include "store/JsonSafeInteger.h"
#include "store/SyncMetadata.h"

#include "store/Store.h"
#include "store/StoredJson.h"
#include "store/WorkspaceIds.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QSqlQuery>
#include <QStringList>

#include <optional>
#include <stdexcept>
#include <utility>

namespace {

const char* const kFailure = "卦例组同步资料无法确认，本机分组已保留";
// Row naming the account and generation this data belongs to, along with the last outbox sequence
// number used.
const QString kOwnershipKey = QStringLiteral("sync.local.groups");
const QString kOutboxPrefix = QStringLiteral("sync.outbox.groups.");
// Marks an entry that was dispatched once and came back, so it still counts as having gone out.
const QString kReturnedMember = QStringLiteral("returned");
// Equals 2^53 - 3, inside the range where a double holds every integer exactly. enqueue stops once
// the stored sequence reaches it, so this is also the highest number given out.
constexpr double kLastSequence = 9007199254740989.0;

[[noreturn]] void fail()
{
    throw std::runtime_error(kFailure);
}

// A null body or an object without caseIds gives an empty list, which lets reconcile treat a
// deleted group as one that lost all its members.
QStringList caseIdsOf(const QJsonValue& group)
{
    QStringList ids;
    for (const QJsonValue& id : group.toObject().value(QStringLiteral("caseIds")).toArray()) {
        ids.append(id.toString());
    }
    return ids;
}

} // namespace

// Binds the store to one account and generation and starts change tracking. On first binding it
// also queues the groups already there, which no trigger has seen.
SyncGroups::SyncGroups(Store& store, QString accountId, QString generation)
    : store(store)
    , account(std::move(accountId))
    , generation(std::move(generation))
{
    // The parameter named generation has been moved from by now, so the member has to be reached
    // through this->.
    if (!tracking::isUuidText(account) || !tracking::isUuidText(this->generation)) {
        fail();
    }
    // readRow returns an empty object for a missing row, so presence is asked separately. A row
    // that exists but lacks its members then fails instead of passing for a first binding.
    const bool bound = tracking::metadataText(store, kOwnershipKey).has_value();
    const QJsonObject owner = readRow(kOwnershipKey);
    if (bound
            && (owner.value(QStringLiteral("version")) != QJsonValue(1)
                    || owner.value(QStringLiteral("accountId")) != QJsonValue(account)
                    || owner.value(QStringLiteral("generation")) != QJsonValue(this->generation)
                    || !tracking::isJsonSafeInteger(owner.value(QStringLiteral("sequence"))))) {
        fail();
    }
    // Temp objects belong to this connection and end with it, so marks not captured by then are
    // lost. Creation fails if the table already exists on the connection.
    store.execute(QStringLiteral("CREATE TEMP TABLE sync_group_changes(id TEXT PRIMARY KEY)"));
    // OR IGNORE keeps one mark per group however often it is touched. Taking a record out of one
    // group and inserting it into another marks both.
    const QString groupTrigger = QStringLiteral("CREATE TEMP TRIGGER sync_groups_%1 AFTER %1 ON main.case_groups "
                                                "BEGIN INSERT OR IGNORE INTO sync_group_changes VALUES(%2); END");
    const QString memberTrigger = QStringLiteral("CREATE TEMP TRIGGER sync_members_%1 AFTER %1 ON main.case_group_members "
                                                 "BEGIN INSERT OR IGNORE INTO sync_group_changes VALUES(%2); END");
    store.execute(groupTrigger.arg(QStringLiteral("INSERT"), QStringLiteral("NEW.id")));
    store.execute(groupTrigger.arg(QStringLiteral("UPDATE"), QStringLiteral("NEW.id")));
    store.execute(groupTrigger.arg(QStringLiteral("DELETE"), QStringLiteral("OLD.id")));
    store.execute(memberTrigger.arg(QStringLiteral("INSERT"), QStringLiteral("NEW.group_id")));
    store.execute(memberTrigger.arg(QStringLiteral("DELETE"), QStringLiteral("OLD.group_id")));
    if (bound) {
        return;
    }
    // Has to be stored before the loop below, because enqueue reads the sequence from this row.
    // Starting at 0 gives the first entry number 1.
    tracking::upsertMetadata(store, kOwnershipKey,
            {{QStringLiteral("version"), 1}, {QStringLiteral("accountId"), account},
                    {QStringLiteral("generation"), this->generation}, {QStringLiteral("sequence"), 0}});
    // The ids are gathered first so that no read is open while reconcile writes.
    QStringList ids;
    QSqlQuery groups = store.execute(QStringLiteral("SELECT id FROM case_groups ORDER BY id"));
    while (groups.next()) {
        ids.append(groups.value(0).toString());
    }
    groups.finish();
    for (const QString& id : ids) {
        reconcile(id);
    }
}

QJsonObject SyncGroups::readRow(const QString& key)
{
    const auto text = tracking::metadataText(store, key);
    return text ? tracking::syncRowObject(*text, kFailure) : QJsonObject();
}

// The stored generation wins over the one given to the constructor and is read afresh on each
// call; the constructor's value serves only while no ownership row exists.
QString SyncGroups::ownedGeneration()
{
    const auto text = tracking::metadataText(store, kOwnershipKey);
    if (!text) {
        return generation;
    }
    const QJsonObject owner = tracking::syncRowObject(*text, kFailure);
    const QString owned = owner.value(QStringLiteral("generation")).toString();
    if (owner.value(QStringLiteral("accountId")) != QJsonValue(account) || !tracking::isUuidText(owned)) {
        throw std::runtime_error("同步资料归属不一致");
    }
    return owned;
}

void SyncGroups::requireCaptured()
{
    if (store.execute(QStringLiteral("SELECT 1 FROM sync_group_changes LIMIT 1")).next()) {
        fail();
    }
}

// The marks are cleared only after every group has been reconciled. If one throws, the deletion is
// not reached and the ids remain marked.
void SyncGroups::capture()
{
    QStringList ids;
    QSqlQuery changed = store.execute(QStringLiteral("SELECT id FROM sync_group_changes ORDER BY id"));
    while (changed.next()) {
        ids.append(changed.value(0).toString());
    }
    changed.finish();
    for (const QString& id : ids) {
        reconcile(id);
    }
    store.execute(QStringLiteral("DELETE FROM sync_group_changes"));
}

// Builds the group as it is sent, or null when it no longer exists, which reconcile queues as a
// deletion.
QJsonValue SyncGroups::groupBody(const QString& groupId)
{
    QSqlQuery row = store.execute(QStringLiteral("SELECT folder,name,updated_at FROM case_groups WHERE id=?"), {groupId});
    if (!row.next()) {
        return QJsonValue(QJsonValue::Null);
    }
    const QString folder = row.value(0).toString();
    const QString name = row.value(1).toString();
    const QDateTime updated = QDateTime::fromString(row.value(2).toString(), Qt::ISODateWithMs);
    row.finish();
    QJsonArray caseIds;
    // The order matters to unchangedSinceBaseline, which compares this list directly with a sorted
    // one.
    QSqlQuery members = store.execute(
            QStringLiteral("SELECT record FROM case_group_members WHERE group_id=? ORDER BY record"), {groupId});
    while (members.next()) {
        caseIds.append(members.value(0).toString());
    }
    // A group with fewer than two members or an unreadable update time is refused, so neither can
    // reach the queue.
    if (caseIds.size() < 2 || !updated.isValid()) {
        fail();
    }
    return QJsonObject{{QStringLiteral("id"), groupId}, {QStringLiteral("folderId"), folder},
            {QStringLiteral("name"), name}, {QStringLiteral("caseIds"), caseIds},
            {QStringLiteral("updatedAtUtcMs"), updated.toMSecsSinceEpoch()}};
}

// Compares folder, name and members with the baseline and ignores the update time. A missing
// baseline or group counts as changed. A folder change is tolerated only if it leads to movedTo:
// from A to B passes when movedTo is B and fails when it is empty.
bool SyncGroups::unchangedSinceBaseline(const QString& groupId, const QString& movedTo)
{
    const QJsonObject baseline = readRow(QStringLiteral("sync.group.baseline.") + groupId);
    const QJsonValue body = groupBody(groupId);
    if (baseline.isEmpty() || !body.isObject()) {
        return false;
    }
    const QJsonObject group = body.toObject();
    const QString folder = group.value(QStringLiteral("folderId")).toString();
    if (baseline.value(QStringLiteral("folderId")) != group.value(QStringLiteral("folderId"))
            && (movedTo.isEmpty() || folder != movedTo)) {
        return false;
    }
    if (baseline.value(QStringLiteral("name")) != group.value(QStringLiteral("name"))) {
        return false;
    }
    // The baseline's member order is not relied on, so a mere reordering does not count as a
    // change.
    QStringList confirmed = caseIdsOf(baseline);
    confirmed.sort();
    return confirmed == caseIdsOf(group);
}

QJsonArray SyncGroups::outbox()
{
    QJsonArray entries;
    QSqlQuery rows = store.execute(QStringLiteral("SELECT value FROM metadata WHERE key LIKE 'sync.outbox.groups.%' ORDER BY key"));
    while (rows.next()) {
        entries.append(parseJsonObject(rows.value(0).toString().toUtf8(), kFailure));
    }
    return entries;
}

// Lists the group's entries in key order. wentOut is true for an entry that is out now and for one
// that came back.
QList<SyncGroups::QueuedGroupChange> SyncGroups::queuedChanges(const QString& groupId)
{
    QList<QueuedGroupChange> queued;
    // A row that is no longer JSON is read too: the save that meets it sets it aside.
    QSqlQuery rows = store.execute(QStringLiteral("SELECT key,value FROM metadata WHERE key LIKE 'sync.outbox.groups.%' "
                                                  "AND CASE WHEN json_valid(value) THEN "
                                                  "json_extract(value,'$.request.groupId')=? ELSE 1 END ORDER BY key"),
            {groupId});
    while (rows.next()) {
        const QJsonObject entry = tracking::syncRowObject(rows.value(1).toString(), kFailure);
        queued.append({rows.value(0).toString(), entry.value(QStringLiteral("request")).toObject(),
                entry.value(QStringLiteral("dispatched")) == QJsonValue(true)
                        || entry.value(kReturnedMember) == QJsonValue(true)});
    }
    return queued;
}

// Brings the queue in line with the group's current state, leaving at most one unsent change
// behind those that went out.
void SyncGroups::reconcile(const QString& groupId)
{
    const QJsonValue body = groupBody(groupId);
    const QJsonObject baseline = readRow(QStringLiteral("sync.group.baseline.") + groupId);
    const QList<QueuedGroupChange> queued = queuedChanges(groupId);
    // Only the last change queued is rewritten, and only while it never went out. Every change
    // ahead of it (out now, or back in the queue after its batch went out, which the server may
    // have taken) is what this device's next change of the group is made over.
    const bool rewrite = !queued.isEmpty() && !queued.last().wentOut;
    const QString unsentKey = rewrite ? queued.last().key : QString();
    const QJsonObject unsent = rewrite ? queued.last().request : QJsonObject();
    // With a dispatched entry followed by an unsent one, the unsent one is rewritten over the
    // dispatched one. With only a dispatched entry, nothing is rewritten and a new change is
    // queued over it. With only an unsent entry, nothing is ahead.
    const qsizetype aheadCount = queued.size() - (rewrite ? 1 : 0);
    const std::optional<QJsonObject> ahead =
            aheadCount > 0 ? std::optional<QJsonObject>(queued.at(aheadCount - 1).request) : std::nullopt;
    const qint64 version = readRow(QStringLiteral("sync.group.version.") + groupId).value(QStringLiteral("version")).toInteger(0);
    // A group gone here that the server never held has nothing to send. One this device knew the
    // server to hold (its baseline) goes up as deleted, also where its version is no longer known
    // (after a restore or a re-sync): the server's group would come back otherwise.
    if (version == 0 && baseline.isEmpty() && body.isNull() && !ahead) {
        // A group created and deleted before its change ever went out just loses its queued entry.
        if (!unsentKey.isEmpty()) {
            store.execute(QStringLiteral("DELETE FROM metadata WHERE key=?"), {unsentKey});
        }
        return;
    }
    QJsonObject reconciliation = store.editClock().editStamp();
    reconciliation.insert(QStringLiteral("version"), 1);
    reconciliation.insert(QStringLiteral("memberReviewVersion"), 1);
    // The reconciliation object is built anew, so this flag would be lost on a rewrite unless
    // carried over.
    if (unsent.value(QStringLiteral("reconciliation")).toObject().value(QStringLiteral("signedOutReview")) == QJsonValue(true)) {
        reconciliation.insert(QStringLiteral("signedOutReview"), true);
    }
    if (!baseline.isEmpty()) {
        reconciliation.insert(QStringLiteral("base"), baseline);
        const QStringList before = caseIdsOf(baseline);
        const QStringList now = caseIdsOf(body);
        // Collects the members that left or joined since the baseline: from a, b, c to b, c, d
        // gives a and d.
        QStringList moved;
        for (const QString& id : before) {
            if (!now.contains(id)) {
                moved.append(id);
            }
        }
        for (const QString& id : now) {
            if (!before.contains(id)) {
                moved.append(id);
            }
        }
        // Newer local edits make open reviews on these members outdated. Answered ones stay,
        // because their receipt still has to find them.
        const QString dropOpen = QStringLiteral("DELETE FROM metadata WHERE key=? AND json_extract(value,'$.resolutionId') IS NULL");
        for (const QString& id : moved) {
            store.execute(dropOpen, {QStringLiteral("sync.review.groups.membership.") + id});
        }
        const QJsonValue baselineName = baseline.value(QStringLiteral("name"));
        if (baselineName.isUndefined() || baselineName != body.toObject().value(QStringLiteral("name"))) {
            store.execute(dropOpen, {QStringLiteral("sync.review.groups.group_name.") + groupId});
        }
    }
    // Replaces the baseline as base, since the change ahead may already be on the server. Its
    // group is null if that change was a deletion.
    if (ahead) {
        reconciliation.insert(QStringLiteral("base"), ahead->value(QStringLiteral("group")));
    }
    // A rewritten entry keeps its mutationId and baseVersion and takes only the new content; a new
    // entry gets a fresh id and the version last confirmed.
    const QJsonObject request{{QStringLiteral("protocolVersion"), 1},
            {QStringLiteral("datasetGeneration"), ownedGeneration()},
            {QStringLiteral("mutationId"), unsentKey.isEmpty() ? newId() : unsent.value(QStringLiteral("mutationId"))},
            {QStringLiteral("groupId"), groupId},
            {QStringLiteral("baseVersion"), unsentKey.isEmpty() ? QJsonValue(version) : unsent.value(QStringLiteral("baseVersion"))},
            {QStringLiteral("group"), body}, {QStringLiteral("reconciliation"), reconciliation}};
    if (unsentKey.isEmpty()) {
        enqueue(request);
        return;
    }
    // Writing under the same key keeps the entry's place in the queue.
    tracking::upsertMetadata(store, unsentKey, {{QStringLiteral("dispatched"), false}, {QStringLiteral("request"), request}});
    store.markSyncQueueChanged();
}

// Takes the next sequence number, stores it in the ownership row and files the request under a key
// made from it. prepareBatch sends in key order, so keys must sort in the order they were queued.
void SyncGroups::enqueue(const QJsonObject& request)
{
    QJsonObject owner = readRow(kOwnershipKey);
    const QJsonValue sequence = owner.value(QStringLiteral("sequence"));
    if (!tracking::isJsonSafeInteger(sequence) || sequence.toDouble() >= kLastSequence) {
        fail();
    }
    const qint64 next = sequence.toInteger() + 1;
    owner.insert(QStringLiteral("sequence"), next);
    tracking::upsertMetadata(store, kOwnershipKey, owner);
    tracking::upsertMetadata(store, tracking::outboxKey(kOutboxPrefix, next),
            {{QStringLiteral("dispatched"), false}, {QStringLiteral("request"), request}});
    store.markSyncQueueChanged();
}

// Hands out the first queued entry, or an empty object when the queue is empty. It throws if the
// context or the sync.local.zeduza row disagrees with the owner.
QJsonObject SyncGroups::prepareBatch(QSqlDatabase&, const QJsonObject& context)
{
    const QString owned = ownedGeneration();
    if (context.value(QStringLiteral("generation")) != QJsonValue(owned)) {
        fail();
    }
    const QJsonObject records = readRow(QStringLiteral("sync.local.zeduza"));
    if (records.value(QStringLiteral("accountId")) != QJsonValue(account)
            || records.value(QStringLiteral("generation")) != QJsonValue(owned)) {
        fail();
    }
    QSqlQuery row = store.execute(QStringLiteral("SELECT key,value FROM metadata WHERE key LIKE 'sync.outbox.groups.%' ORDER BY key LIMIT 1"));
    if (!row.next()) {
        return {};
    }
    const QString key = row.value(0).toString();
    QJsonObject entry = parseJsonObject(row.value(1).toString().toUtf8(), kFailure);
    row.finish();
    const QJsonObject request = entry.value(QStringLiteral("request")).toObject();
    // An entry still out at the head of the queue throws instead of being skipped, so one change
    // is in flight at a time and later ones cannot overtake it.
    if (entry.value(QStringLiteral("dispatched")) != QJsonValue(false)
            || request.value(QStringLiteral("datasetGeneration")) != QJsonValue(owned)) {
        fail();
    }
    // Saved before the batch is returned, so that a later reconcile no longer rewrites a request
    // that may be on its way.
    entry.insert(QStringLiteral("dispatched"), true);
    tracking::upsertMetadata(store, key, entry);
    // The operation follows from targetId, the same test applyReceipt uses to choose its branch.
    return {{QStringLiteral("protocolVersion"), 1}, {QStringLiteral("generation"), owned},
            {QStringLiteral("datasetToken"), context.value(QStringLiteral("replacementToken"))},
            {QStringLiteral("operation"),
                    request.contains(QStringLiteral("targetId")) ? QStringLiteral("review-item") : QStringLiteral("group")},
            {QStringLiteral("request"), request}};
}

// Puts a dispatched entry back at its old place, to go out again with the same mutationId. The
// stored request must still equal the batch's and be marked as out.
void SyncGroups::release(QSqlDatabase&, const QJsonObject& batch)
{
    const QJsonObject request = batch.value(QStringLiteral("request")).toObject();
    QSqlQuery row = store.execute(QStringLiteral("SELECT key,value FROM metadata WHERE key LIKE 'sync.outbox.groups.%' "
                                                 "AND json_extract(value,'$.request.mutationId')=?"),
            {request.value(QStringLiteral("mutationId")).toString()});
    if (!row.next()) {
        // Set aside as a damaged row: the rebuild that follows queues the group again.
        return;
    }
    const QString key = row.value(0).toString();
    QJsonObject entry = parseJsonObject(row.value(1).toString().toUtf8(), kFailure);
    row.finish();
    if (entry.value(QStringLiteral("request")) != QJsonValue(request)
            || entry.value(QStringLiteral("dispatched")) != QJsonValue(true)) {
        fail();
    }
    tracking::upsertMetadata(store, key, returnedToQueue(entry));
}

QJsonObject SyncGroups::returnedToQueue(QJsonObject entry)
{
    entry.insert(QStringLiteral("dispatched"), false);
    // With dispatched false alone the entry would look unsent, and reconcile would rewrite a
    // change the server may already have taken.
    entry.insert(kReturnedMember, true);
    return entry;
}

// Runs changes that must not be queued as local edits. Marks present beforehand are refused, since
// the final deletion would drop them along with those the body made. If the body throws, its marks
// stay.
void SyncGroups::withoutCapture(const std::function<void()>& body)
{
    requireCaptured();
    body();
    store.execute(QStringLiteral("DELETE FROM sync_group_changes"));
}
