#include "SyncRecordAdapter.h"
#include "sync/session/DeletionReviewHoldings.h"

#include "store/JsonSafeInteger.h"
#include "store/ParallelWork.h"
#include "store/Store.h"
#include "store/SyncChangeQueue.h"
#include "store/SyncMetadata.h"
#include "store/SyncOutboxIndex.h"
#include "store/WorkspaceIds.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QSqlQuery>
#include <QUuid>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <vector>

namespace session {

namespace {

const char* const kAdapterFailure = "同步资料无法确认，原资料已保留";

void require(bool condition)
{
    if (!condition) {
        throw std::runtime_error(kAdapterFailure);
    }
}

const QStringList kStatuses{"applied", "deleted", "conflict_copy", "review_required"};

} // namespace

namespace {

using Waiting = QList<std::pair<QString, QJsonObject>>;

// The patches of the entity's later waiting changes laid over patch, in order; their outbox
// entries go, as the one change now carries them.
QJsonObject foldWaiting(Store& store, QJsonObject patch, const Waiting& later)
{
    for (const auto& [key, value] : later) {
        const QJsonObject laterPatch = value.value("mutation").toObject().value("patch").toObject();
        for (auto it = laterPatch.begin(); it != laterPatch.end(); ++it) {
            patch.insert(it.key(), it.value());
        }
        store.execute(QStringLiteral("DELETE FROM metadata WHERE key=?"), {key});
    }
    return patch;
}

// The key and text of the outbox entry of a change; nothing when there is none.
std::optional<std::pair<QString, QString>> entryText(Store& store, const QJsonObject& mutation)
{
    QSqlQuery& found = store.executePrepared(QStringLiteral("SELECT key,value FROM metadata WHERE %1 AND %2=?")
                                                     .arg(tracking::outboxRange(),
                                                             tracking::outboxField("$.mutation.mutationId")),
            {mutation.value("mutationId").toString()});
    std::optional<std::pair<QString, QString>> text;
    if (found.next()) {
        text.emplace(found.value(0).toString(), found.value(1).toString());
    }
    found.finish();
    return text;
}

// Whether an outbox entry holds the change sent, of this generation, marked sent.
bool holdsSent(const QJsonObject& entry, const QJsonObject& mutation, const QString& owned)
{
    return entry.value("mutation").toObject() == mutation && entry.value("unsent") == QJsonValue(false)
            && entry.value("generation") == QJsonValue(owned);
}

// The outbox entry the server acknowledged: its key and its value, which must be the mutation sent.
// An entry still holding the text read before the receipt's steps is taken as parsed then. One that
// is gone was set aside as a damaged row while its batch's answer was outstanding: the answer still
// gives the entity's version, and the changes waiting after it go on that (no key, no entry).
std::pair<QString, QJsonObject> sentEntry(Store& store, const QJsonObject& mutation, const QString& owned,
        const AcknowledgedEntity& ahead)
{
    const auto found = entryText(store, mutation);
    if (!found) {
        return {QString(QLatin1String("")), QJsonObject()};  // a key no entry has, not a null one
    }
    const auto& [entryKey, text] = *found;
    if (ahead.entrySent && entryKey == ahead.entryKey && text == ahead.entryText) {
        return {entryKey, ahead.entry};
    }
    const QJsonObject entry = parseMetadataObject(text.toUtf8());
    require(holdsSent(entry, mutation, owned));
    return {entryKey, entry};
}

// Whether the server's own changes of the acknowledgement delete the entity; each change's envelope
// is checked (a payload this device cannot store is left to the pulls, which set it aside).
bool deletedByGeneratedChanges(const QJsonObject& acknowledgement, const QJsonArray& generated)
{
    bool deleted = false;
    for (const QJsonValue& value : generated) {
        const QJsonObject change = value.toObject();
        SyncRecordAdapter::checkEnvelope(change);
        require(tracking::isJsonSafeInteger(change.value("revision")));
        const QString operation = change.value("operation").toString();
        require(operation == "create" || operation == "update" || operation == "delete");
        if (syncEntityKey(change) == syncEntityKey(acknowledgement)
                && change.value("serverVersion") == acknowledgement.value("serverVersion")
                && change.value("deleted") == QJsonValue(true)) {
            deleted = true;
        }
    }
    return deleted;
}

// The entity an acknowledgement answers with, as the receipt's steps take it.
QJsonObject acknowledgedEntity(const QJsonObject& acknowledgement, bool deleted)
{
    return QJsonObject{{"entityType", acknowledgement.value("entityType")},
            {"entityId", acknowledgement.value("entityId")},
            {"serverVersion", acknowledgement.value("serverVersion")},
            {"fieldVersions", acknowledgement.value("fieldVersions")},
            {"payload", acknowledgement.value("authoritativePayload")},
            {"deleted", deleted}};
}

// What a worker thread makes of one acknowledgement (see AcknowledgedEntity); whatever does not
// read leaves it unmade.
AcknowledgedEntity madeAhead(const QJsonObject& acknowledgement)
{
    AcknowledgedEntity made;
    try {
        made.deleted = acknowledgement.value("status") == QJsonValue("deleted")
                || deletedByGeneratedChanges(acknowledgement, acknowledgement.value("generatedChanges").toArray());
        const QJsonObject entity = acknowledgedEntity(acknowledgement, made.deleted);
        SyncRecordAdapter::checkEnvelope(entity);
        made.refusal = made.deleted ? QString() : SyncRecordAdapter::storageRefusal(entity);
        if (!made.deleted && made.refusal.isEmpty() && entity.value("entityType") == QJsonValue("case")) {
            made.row = SyncRecordAdapter::caseRow(entity.value("entityId").toString(), entity.value("payload").toObject());
        }
        made.made = true;
    } catch (...) {
        made = AcknowledgedEntity();
    }
    return made;
}

// The entity's later changes, not yet sent, in their order.
Waiting laterChanges(Store& store, const QJsonObject& mutation, const QString& entryKey, const QJsonObject& entry)
{
    Waiting later;
    QSqlQuery& laterRows = store.executePrepared(
            QStringLiteral("SELECT key,value FROM metadata WHERE %1 AND %2=? AND %3=? AND key<>? ORDER BY key")
                    .arg(tracking::outboxRange(), tracking::outboxField("$.mutation.entityType"),
                            tracking::outboxField("$.mutation.entityId")),
            {mutation.value("entityType").toString(), mutation.value("entityId").toString(), entryKey});
    while (laterRows.next()) {
        const QJsonObject value = parseMetadataObject(laterRows.value(1));
        require(value.value("sequence").toDouble() > entry.value("sequence").toDouble()
                && value.value("unsent") == QJsonValue(true));
        later.append({laterRows.value(0).toString(), value});
    }
    return later;
}

// Whether the server already holds what a change asked for review sends (the same device's change
// went up before and its answer was lost, and a rebuild sent it again on the old version): there
// is nothing for the user to choose between, and the server's version is taken as applied.
bool holdsTheSame(const QJsonObject& mutation, const QJsonObject& acknowledgement, bool deleted, const QString& refusal)
{
    if (deleted || !refusal.isEmpty() || mutation.value("operation") == QJsonValue("delete")) {
        return false;
    }
    const QJsonObject patch = mutation.value("patch").toObject();
    const QJsonObject held = acknowledgement.value("authoritativePayload").toObject();
    for (auto it = patch.begin(); it != patch.end(); ++it) {
        if (it.key() != QLatin1String("updatedAtUtc") && held.value(it.key()) != it.value()) {
            return false;
        }
    }
    return !patch.isEmpty();
}

// Whether a change the server asks about is replaced whole by changes of the same entity waiting
// behind it, which go up in its place and meet the server on their own. A deletion waiting here
// replaces every field, whatever the server holds: what the user changed before deleting the
// entity is asked about by the deletion where another device changed it too, and by nothing where
// only this device did. Later updates replace a change when nobody changed the entity since the
// version it went on (a move into a folder deleted there since, and the user moved the case on).
bool supersededByLater(const QJsonObject& mutation, const QJsonObject& acknowledgement,
        const QList<std::pair<QString, QJsonObject>>& later, bool deleted, const QString& refusal)
{
    if (deleted || !refusal.isEmpty() || mutation.value("operation") != QJsonValue("update")) {
        return false;
    }
    const bool deletionWaits = std::any_of(later.begin(), later.end(), [](const auto& waiting) {
        return waiting.second.value("mutation").toObject().value("operation") == QJsonValue("delete");
    });
    if (deletionWaits) {
        return true;
    }
    if (acknowledgement.value("serverVersion") != mutation.value("baseServerVersion")) {
        return false;
    }
    QStringList replaced;
    for (const auto& waiting : later) {
        const QJsonObject laterMutation = waiting.second.value("mutation").toObject();
        if (laterMutation.value("operation") != QJsonValue("update")) {
            return false;
        }
        replaced.append(laterMutation.value("patch").toObject().keys());
    }
    const QStringList sent = mutation.value("patch").toObject().keys();
    return !later.isEmpty() && std::all_of(sent.begin(), sent.end(), [&](const QString& key) {
        return key == QLatin1String("updatedAtUtc") || replaced.contains(key);
    });
}

// Whether a later change of the entity waiting here touches a field the server changed since the
// version the answered change went on, to something else than that change sent (another device's
// change, not this device's own): a later deletion touches every field. A change a recovery sent
// on no version is told by the row it was made over: a field the server holds as that row had it
// was changed by nobody since.
bool laterMeetsOthersChange(const QJsonObject& mutation, const QJsonObject& acknowledgement, const QJsonObject& entry,
        const QList<std::pair<QString, QJsonObject>>& later)
{
    const double base = mutation.value("baseServerVersion").toDouble();
    const QJsonObject own = mutation.value("patch").toObject();
    const QJsonObject held = acknowledgement.value("authoritativePayload").toObject();
    const QJsonObject fields = acknowledgement.value("fieldVersions").toObject();
    const QJsonObject madeOver = base == 0 ? entry.value("madeOver").toObject() : QJsonObject();
    const auto changedThere = [&](const QString& key) {
        return madeOver.isEmpty() ? fields.value(key).toDouble(base + 1) > base : held.value(key) != madeOver.value(key);
    };
    const auto othersChanged = [&](const QString& key) {
        return key != QLatin1String("updatedAtUtc") && changedThere(key)
                && !(own.contains(key) && own.value(key) == held.value(key));
    };
    for (const auto& waiting : later) {
        const QJsonObject laterMutation = waiting.second.value("mutation").toObject();
        const QJsonObject patch = laterMutation.value("patch").toObject();
        const bool deletion = laterMutation.value("operation") == QJsonValue("delete");
        for (const QString& key : deletion ? held.keys() : patch.keys()) {
            if (othersChanged(key) && (deletion || held.value(key) != patch.value(key))) {
                return true;
            }
        }
    }
    return false;
}

// The patch with the entity's later waiting updates laid over it, their entries left in place.
QJsonObject withWaiting(QJsonObject patch, const Waiting& later)
{
    for (const auto& waiting : later) {
        const QJsonObject laterPatch = waiting.second.value("mutation").toObject().value("patch").toObject();
        for (auto it = laterPatch.begin(); it != laterPatch.end(); ++it) {
            patch.insert(it.key(), it.value());
        }
    }
    return patch;
}

// The part of a patch that changes the fields given, with what follows them (a folder's compared
// name, a case's title forms) and the time of the change.
QJsonObject patchOfFields(const QJsonObject& patch, const QStringList& fields)
{
    static const QMap<QString, QStringList> following{{"name", {"normalizedName"}},
            {"title", {"titleNormalized", "titleSortKey", "sortKeyVersion"}}};
    QJsonObject part;
    for (const QString& field : fields) {
        for (const QString& key : QStringList{field} + following.value(field)) {
            if (patch.contains(key)) {
                part.insert(key, patch.value(key));
            }
        }
    }
    if (!part.isEmpty() && patch.contains("updatedAtUtc")) {
        part.insert("updatedAtUtc", patch.value("updatedAtUtc"));
    }
    return part;
}

// The fields a patch changes, those that only follow another left out.
QStringList ownFields(const QJsonObject& patch)
{
    QStringList fields;
    for (auto it = patch.begin(); it != patch.end(); ++it) {
        if (!syncrecord::followsAnotherField(it.key())) {
            fields.append(it.key());
        }
    }
    return fields;
}

// A deletion's answer with what the cloud holds under the entity that this device never held, as
// the pulls named it while the deletion waited to be sent.
QJsonObject withUnseen(QJsonObject response, const QJsonArray& unseen)
{
    if (!unseen.isEmpty()) {
        response.insert("unseen", unseen);
    }
    return response;
}

} // namespace

void SyncRecordAdapter::applyReceipt(QSqlDatabase&, const QJsonObject& request, const QJsonObject& receipt)
{
    const QString owned = queue.ownedGeneration();
    require(request.value("generation") == QJsonValue(owned));
    require(receipt.value("datasetGeneration") == request.value("generation"));
    require(receipt.value("protocolVersion") == QJsonValue(4));
    require(tracking::isJsonSafeInteger(receipt.value("latestRevision")));
    require(tracking::isIsoDateTime(receipt.value("serverTime").toString()));
    require(request.value("mutations").isArray() && receipt.value("acknowledgements").isArray());
    const QJsonArray mutations = request.value("mutations").toArray();
    const QJsonArray acknowledgements = receipt.value("acknowledgements").toArray();
    require(!mutations.isEmpty() && mutations.size() == acknowledgements.size());

    QMap<QString, QJsonObject> pending;
    for (const QJsonValue& value : mutations) {
        const QString id = value.toObject().value("mutationId").toString();
        require(tracking::isUuidText(id) && !pending.contains(id));
        pending.insert(id, value.toObject());
    }
    // The checks and conversions of the entities answered (a case's whole chart each) are pure:
    // they run on a few threads first, and the steps below take their results in order.
    // So are the readings of the changes' outbox entries, read here first. An entry its batch marked
    // sent by its text is not read here: it was parsed when its batch was chosen, and each step
    // reads the entry anyway to see that it still holds that text (see sentEntry).
    std::vector<std::pair<QString, QString>> entries(size_t(acknowledgements.size()));
    std::vector<QJsonObject> sent(size_t(acknowledgements.size()));
    std::vector<std::optional<SyncChangeQueue::Dispatched>> marked(size_t(acknowledgements.size()));
    for (qsizetype i = 0; i < acknowledgements.size(); ++i) {
        sent[size_t(i)] = pending.value(acknowledgements.at(i).toObject().value("mutationId").toString());
        if (sent[size_t(i)].isEmpty()) {
            continue;
        }
        marked[size_t(i)] = queue.dispatchedEntry(sent[size_t(i)].value("mutationId").toString());
        if (marked[size_t(i)]) {
            entries[size_t(i)] = {marked[size_t(i)]->key, marked[size_t(i)]->text};
        } else if (const auto found = entryText(store, sent[size_t(i)])) {
            entries[size_t(i)] = *found;
        }
    }
    std::vector<AcknowledgedEntity> ahead(size_t(acknowledgements.size()));
    parallelwork::forEachInParallel(acknowledgements.size(), [&](qsizetype i) {
        AcknowledgedEntity made = madeAhead(acknowledgements.at(i).toObject());
        const auto& [key, text] = entries[size_t(i)];
        std::optional<QJsonObject> entry;
        if (marked[size_t(i)]) {
            entry = marked[size_t(i)]->entry;
        } else if (!text.isEmpty()) {
            QJsonParseError error{};
            const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
            if (error.error == QJsonParseError::NoError && document.isObject()) {
                entry = document.object();
            }
        }
        if (entry && holdsSent(*entry, sent[size_t(i)], owned)) {
            made.entryKey = key;
            made.entryText = text;
            made.entry = *entry;
            made.entrySent = true;
        }
        ahead[size_t(i)] = std::move(made);
    });
    const qint64 latest = qint64(receipt.value("latestRevision").toDouble());
    const QString serverTime = receipt.value("serverTime").toString();
    queue.withoutCapture([&] {
        for (qsizetype i = 0; i < acknowledgements.size(); ++i) {
            const QJsonObject acknowledgement = acknowledgements.at(i).toObject();
            const QString id = acknowledgement.value("mutationId").toString();
            require(pending.contains(id));
            acknowledge(pending.take(id), acknowledgement, serverTime, latest, owned, ahead[size_t(i)]);
        }
        require(pending.isEmpty());
    });
}

// Whether what a live case or note hangs on (its folder, its case) is held here; a deletion and
// any other entity hang on nothing.
bool SyncRecordAdapter::parentHeld(const QJsonObject& entity)
{
    if (entity.value("deleted").toBool()) {
        return true;
    }
    const QString type = entity.value("entityType").toString();
    const QJsonObject payload = entity.value("payload").toObject();
    const QString sql = type == "case" ? QStringLiteral("SELECT 1 FROM folders WHERE id=?")
            : type == "note"           ? QStringLiteral("SELECT 1 FROM records WHERE id=?")
                                       : QString();
    if (sql.isEmpty()) {
        return true;
    }
    // Asked for every acknowledged case and note: the statement is kept.
    return store.executePrepared(sql, {payload.value(type == "case" ? "folderId" : "caseId").toString()}).next();
}

namespace {

// The change's own entry went with a damaged row, and the rebuild that followed queued the entity
// whole again as a creation: that is this device's content over what its own change made, and goes
// as a change of the version the server now holds, not as a second creation.
void carryRecreationOver(Store& store, Waiting& later)
{
    for (auto& [key, next] : later) {
        QJsonObject nextMutation = next.value("mutation").toObject();
        if (nextMutation.value("operation") == QJsonValue("create")) {
            nextMutation.insert("operation", "update");
            next.insert("mutation", nextMutation);
            tracking::upsertMetadata(store, key, next);
        }
    }
}

} // namespace

// One acknowledged mutation: its outbox entry goes, the version record takes
// the server's version, and what the server decided is applied or, when it
// needs the user, kept as a review with the local content left in place.
void SyncRecordAdapter::acknowledge(const QJsonObject& mutation, const QJsonObject& acknowledgement,
        const QString& serverTime, qint64 latestRevision, const QString& owned, const AcknowledgedEntity& ahead)
{
    require(syncEntityKey(acknowledgement) == syncEntityKey(mutation));
    const auto [entryKey, entry] = sentEntry(store, mutation, owned, ahead);
    const QString status = acknowledgement.value("status").toString();
    require(acknowledgement.value("status").isString() && kStatuses.contains(status));
    require(acknowledgement.value("generatedChanges").isArray());
    const QJsonArray generated = acknowledgement.value("generatedChanges").toArray();
    const bool deletedByServer = deletedByGeneratedChanges(acknowledgement, generated);
    const bool deleted = status == "deleted" || deletedByServer;
    const QJsonObject entity = acknowledgedEntity(acknowledgement, deleted);
    checkEnvelope(entity);
    const bool madeAlike = ahead.made && ahead.deleted == deleted;
    require(latestRevision >= qint64(entity.value("serverVersion").toDouble()));
    // The server's side may be one this device cannot store (another client wrote a text over its
    // limit): it is kept aside as a pulled one is, the entity's version stays where it was, and
    // the pull names it until a version that can be stored arrives.
    const QString refusal = deleted ? QString() : madeAlike ? ahead.refusal : storageRefusal(entity);
    const CaseRow* converted = madeAlike && ahead.row ? &*ahead.row : nullptr;

    Waiting later = laterChanges(store, mutation, entryKey, entry);
    if (entryKey.isEmpty() && status == "applied") {
        carryRecreationOver(store, later);
    }
    // Another device made the account's preferences first: this device's were its defaults.
    const bool firstUse = mutation.value("entityType") == QJsonValue("preferences")
            && mutation.value("operation") == QJsonValue("create") && !deleted && refusal.isEmpty();
    if (status == "review_required" && firstUse) {
        takeAccountPreferences(entity, later, serverTime);
    } else if (status == "review_required" && createsStandInHeldThere(mutation, deleted, refusal)) {
        applyDecision(mutation, acknowledgement, entity, later, serverTime, true, true, converted);
    } else if (status == "review_required" && serverChangesHeldHere(mutation, acknowledgement, entry, deleted, refusal)) {
        rebaseOwnChange(mutation, entity, later, serverTime);
    } else if (status == "review_required" && deletesOnlyWhatWasHeld(mutation, acknowledgement, entry, deleted, refusal)) {
        rebaseDeletion(mutation, entity, entry, serverTime);
    } else if (status == "review_required" && supersededByLater(mutation, acknowledgement, later, deleted, refusal)) {
        // What waits goes on the server's version only where it meets no other device's change.
        applyDecision(mutation, acknowledgement, entity, later, serverTime, true,
                !laterMeetsOthersChange(mutation, acknowledgement, entry, later), converted);
    } else if (status == "review_required" && !holdsTheSame(mutation, acknowledgement, deleted, refusal)
            && mergesByField(mutation, acknowledgement, entry, later, deleted, refusal)
            && fieldsMeetingOthers(mutation, acknowledgement, entry, later).isEmpty()) {
        mergeOwnChange(mutation, entity, later, serverTime);
    } else if (status == "review_required" && !holdsTheSame(mutation, acknowledgement, deleted, refusal)) {
        const bool byField = mergesByField(mutation, acknowledgement, entry, later, deleted, refusal);
        keepReview(mutation, acknowledgement, later, deleted, owned, entry.value("unseen").toArray(), refusal,
                byField ? fieldsMeetingOthers(mutation, acknowledgement, entry, later) : QStringList());
        if (refusal.isEmpty()) {
            writeCheckedEntity(entity, serverTime, true);
        }
        takeStandInEdit(entry, deleted, refusal);
    } else {
        // The server holding what this change sent may hold another device's change beside it,
        // made since the version this device's later changes were made on: those go on that
        // version, and the server sets them beside it.
        const bool rebase = status != "review_required" || !laterMeetsOthersChange(mutation, acknowledgement, entry, later);
        applyDecision(mutation, acknowledgement, entity, later, serverTime, refusal.isEmpty(), rebase, converted);
        // A change made over what the entity held here is this device's work; its creation is not
        // told so: every device that holds the entity at all holds what it made, or a change of
        // it.
        if (status == "applied" && !deleted && refusal.isEmpty() && mutation.value("operation") == QJsonValue("update")) {
            syncrecord::markMadeHere(store, entity.value("entityType").toString(), entity.value("entityId").toString(),
                    qint64(entity.value("serverVersion").toDouble()));
        }
    }
    store.executePrepared(QStringLiteral("DELETE FROM metadata WHERE key=?"), {entryKey});
}

namespace {

// The server's side of a review; one this device cannot store is kept as the reason, with only
// what names the entity.
QJsonObject responseOf(const QJsonObject& acknowledgement, bool deleted, const QString& refusal)
{
    QJsonObject response{{"serverVersion", acknowledgement.value("serverVersion")},
            {"authoritativePayload", acknowledgement.value("authoritativePayload")}, {"deleted", deleted}};
    if (!refusal.isEmpty()) {
        response.insert("authoritativePayload",
                SyncRecordAdapter::storablePart(acknowledgement.value("entityType").toString(),
                        acknowledgement.value("authoritativePayload").toObject()));
        response.insert("unstorable", refusal);
    }
    return response;
}

} // namespace

// A change the user must look at: the mutation, with the later changes of the same entity folded in,
// is kept with the server's answer; the local content stays as it is.
void SyncRecordAdapter::keepReview(const QJsonObject& mutation, const QJsonObject& acknowledgement,
        const QList<std::pair<QString, QJsonObject>>& later, bool deleted, const QString& owned,
        const QJsonArray& unseen, const QString& refusal, const QStringList& meeting)
{
    QJsonObject reviewed = mutation;
    QJsonObject patch = reviewed.value("patch").toObject();
    bool folded = false;
    for (const auto& [key, value] : later) {
        const QJsonObject laterMutation = value.value("mutation").toObject();
        if (laterMutation.value("operation") != QJsonValue("update")) {
            continue;
        }
        const QJsonObject laterPatch = laterMutation.value("patch").toObject();
        for (auto it = laterPatch.begin(); it != laterPatch.end(); ++it) {
            patch.insert(it.key(), it.value());
        }
        store.execute(QStringLiteral("DELETE FROM metadata WHERE key=?"), {key});
        folded = true;
    }
    QJsonObject stamp = mutation.value("reconciliation").toObject();
    if (folded) {
        stamp = store.editClock().editStamp();
        if (mutation.value("reconciliation").toObject().value("signedOutReview") == QJsonValue(true)) {
            stamp.insert("signedOutReview", true);
        }
        reviewed.insert("reconciliation", stamp);
    }
    // Only the fields another device changed too are asked about; the change of the others goes on
    // the server's version once the review is settled (it waits behind it, as every batch does).
    if (!meeting.isEmpty()) {
        QStringList others = ownFields(patch);
        for (const QString& field : meeting) {
            others.removeAll(field);
        }
        const QJsonObject rest = patchOfFields(patch, others);
        patch = patchOfFields(patch, meeting);
        if (!rest.isEmpty()) {
            if (stamp.contains("reviewVersion")) {
                stamp = store.editClock().editStamp();
            }
            queue.append(mutation.value("entityType").toString(), mutation.value("entityId").toString(),
                    QStringLiteral("update"), rest, mutation.value("clientChangedAt").toString(),
                    acknowledgement.value("serverVersion").toInteger(0), stamp);
        }
    }
    reviewed.insert("patch", patch);
    const QJsonArray named = mutation.value("entityType") == QJsonValue("folder")
            ? stillUnderFolder(store, mutation.value("entityId").toString(), unseen)
            : unseen;
    tracking::upsertMetadata(store,
            "sync.review.zeduza." + mutation.value("entityType").toString() + '.'
                    + mutation.value("entityId").toString(),
            QJsonObject{{"id", newId()},
                    {"kind", mutation.value("entityType")},
                    {"targetId", mutation.value("entityId")},
                    {"generation", owned},
                    {"request", reviewed},
                    {"response", withUnseen(responseOf(acknowledgement, deleted, refusal), named)}});
}

// The creation of a case the start-up repair made, sent again by a rebuild after the waiting
// creation of the user's case went with a damaged row, meets the server's case when that creation
// had gone up after all (its answer lost): the server's case, as the user wrote it, takes the
// stand-in's place, as it does for every stand-in of a case the server holds.
bool SyncRecordAdapter::createsStandInHeldThere(const QJsonObject& mutation, bool deleted, const QString& refusal)
{
    return !deleted && refusal.isEmpty() && mutation.value("operation") == QJsonValue("create")
            && mutation.value("entityType") == QJsonValue("case")
            && queue.standsIn(QStringLiteral("case"), mutation.value("entityId").toString());
}

// What the user wrote in a case the start-up repair made went up on no version of the server's
// case, and comes back with the server's beside it. Where the server's case holds in every field
// the user changed what the stand-in showed there, the user overwrote nothing they had not seen:
// the change is the user's own, and goes over the server's version at once. Otherwise the review
// shows the user's text beside the server's.
void SyncRecordAdapter::takeStandInEdit(const QJsonObject& entry, bool deleted, const QString& refusal)
{
    const QString id = entry.value("mutation").toObject().value("entityId").toString();
    if (deleted || !refusal.isEmpty() || !queue.editsStandIn(entry)) {
        return;
    }
    const QJsonObject shown = queue.standInShown(id);
    const QJsonObject review = metadataObject(QStringLiteral("sync.review.zeduza.case.") + id);
    const QJsonObject patch = review.value("request").toObject().value("patch").toObject();
    const QJsonObject held = review.value("response").toObject().value("authoritativePayload").toObject();
    if (shown.isEmpty() || review.value("resolutionId").isString()) {
        return;
    }
    for (const QString& field : SyncChangeQueue::standInFields) {
        if (patch.contains(field) && held.value(field) != shown.value(field)) {
            return;
        }
    }
    queue.resolve({{review.value("id").toString(), true}});
}

QJsonObject SyncRecordAdapter::localPayload(const QString& type, const QString& id)
{
    if (type == QLatin1String("preferences")) {
        return queue.preferencesPayload();
    }
    if (type == QLatin1String("case")) {
        const QJsonObject record = store.storedRecord(id);
        return record.isEmpty() ? QJsonObject() : SyncChangeQueue::payloadOf(type, record);
    }
    const QString sql = type == QLatin1String("folder")
            ? QStringLiteral("SELECT json_set(payload,'$.name',name,'$.id',id) FROM folders WHERE id=?")
            : QStringLiteral("SELECT json_object('id',id,'caseId',record,'content',content,'createdAtUtc',created_at,"
                             "'updatedAtUtc',updated_at) FROM notes WHERE id=?");
    QSqlQuery row = store.execute(sql, {id});
    return row.next() ? SyncChangeQueue::payloadOf(type, parseMetadataObject(row.value(0))) : QJsonObject();
}

// Whether every field the server changed since the version a change went on already holds here
// what the server holds (this device's own earlier change went up, its answer was lost, and the
// row that waited to send it again went with damage): the server's side differs from this
// device's only by what this device changed, and nobody else's change stands in the way.
bool SyncRecordAdapter::serverChangesHeldHere(const QJsonObject& mutation, const QJsonObject& acknowledgement,
        const QJsonObject& entry, bool deleted, const QString& refusal)
{
    const QString type = mutation.value("entityType").toString();
    const QString id = mutation.value("entityId").toString();
    const bool creation = mutation.value("operation") == QJsonValue("create");
    const QJsonObject local = localPayload(type, id);
    const QJsonObject held = acknowledgement.value("authoritativePayload").toObject();
    const QJsonObject fields = acknowledgement.value("fieldVersions").toObject();
    // A creation the server already holds of this very entity (the same id, made at the same
    // time) whose version this device never learned: its own creation went up and the answer was
    // lost, the row that waited to send it again went with damage, and the rebuild sent the
    // entity whole. The server's fields not changed since their creation hold what this device
    // made; only the others can hold another device's change. A creation a re-sync onto a
    // restored server sent on no version tells nothing of the kind: another device's re-sync may
    // have made the entity there whole, with its own changes, before it.
    const QString made = type == QLatin1String("case") ? QStringLiteral("savedAtUtc") : QStringLiteral("createdAtUtc");
    const double base =
            creation ? fields.value(made).toDouble(-1) : mutation.value("baseServerVersion").toDouble(-1);
    const bool madeHere = creation && held.value(made).isString() && held.value(made) == local.value(made)
            && !queue.knowsEntity(type, id) && entry.value("noVersion") != QJsonValue(true);
    if (deleted || !refusal.isEmpty() || (mutation.value("operation") != QJsonValue("update") && !madeHere)
            || base <= 0 || acknowledgement.value("serverVersion").toDouble() < base
            || (!creation && acknowledgement.value("serverVersion").toDouble() == base) || queue.editsStandIn(entry)
            || mutation.value("reconciliation").toObject().contains("reviewVersion")
            || tracking::metadataText(store, "sync.review.zeduza." + type + '.' + id)) {
        return false;
    }
    if (local.isEmpty() || held.isEmpty()) {
        return false;
    }
    for (auto it = held.begin(); it != held.end(); ++it) {
        // A field without a version of its own counts as changed.
        const bool changed = fields.value(it.key()).toDouble(base + 1) > base;
        if (changed && it.key() != QLatin1String("updatedAtUtc") && local.value(it.key()) != it.value()) {
            return false;
        }
    }
    return true;
}

// Whether a deletion the server asks about only because its version moved on holds there just
// what the user deleted here: another device sent the same content again (a re-sync from its local
// data after the server was restored), or this device never learned the version of what it held
// (a run whose answer was lost). Nobody changed what the user saw, so there is nothing to ask. What
// the pulls named under it as unseen, and a deletion met again on the version it went on, are asked.
bool SyncRecordAdapter::deletesOnlyWhatWasHeld(const QJsonObject& mutation, const QJsonObject& acknowledgement,
        const QJsonObject& entry, bool deleted, const QString& refusal)
{
    const QString type = mutation.value("entityType").toString();
    const QJsonObject held = SyncChangeQueue::heldWhenDeleted(entry);
    if (deleted || !refusal.isEmpty() || mutation.value("operation") != QJsonValue("delete")
            || acknowledgement.value("serverVersion").toDouble() <= mutation.value("baseServerVersion").toDouble()
            || mutation.value("reconciliation").toObject().contains("reviewVersion")
            || !entry.value("unseen").toArray().isEmpty()
            || tracking::metadataText(store, "sync.review.zeduza." + type + '.' + mutation.value("entityId").toString())) {
        return false;
    }
    // The answer to this device's own change sent just before it (in the same push) put the
    // waiting deletion on the version the server now holds: nobody else changed the entity since.
    if (entry.value("mutation").toObject().value("baseServerVersion") == acknowledgement.value("serverVersion")) {
        return true;
    }
    if (held.isEmpty()) {
        return false;
    }
    const QJsonObject server = syncrecord::baselineOf(type, acknowledgement.value("authoritativePayload").toObject());
    // A folder another device held apart from one of its name (a rule of the devices, not a user's
    // rename) is still the folder the user saw here.
    const auto heldApart = [&](const QString& field) {
        return type == QLatin1String("folder") && field == QLatin1String("name")
                && heldApartFrom(server.value(field).toString(), held.value(field).toString());
    };
    for (const QJsonObject* side : {&server, &held}) {
        for (auto it = side->begin(); it != side->end(); ++it) {
            if (!syncrecord::followsAnotherField(it.key()) && server.value(it.key()) != held.value(it.key())
                    && !heldApart(it.key())) {
                return false;
            }
        }
    }
    return true;
}

// The deletion goes again on the server's version, with what it took kept beside it.
void SyncRecordAdapter::rebaseDeletion(const QJsonObject& mutation, const QJsonObject& entity, const QJsonObject& entry,
        const QString& serverTime)
{
    const QString type = mutation.value("entityType").toString();
    const QString id = mutation.value("entityId").toString();
    writeCheckedEntity(entity, serverTime, true);
    queue.append(type, id, QStringLiteral("delete"), QJsonObject(), mutation.value("clientChangedAt").toString(),
            entity.value("serverVersion").toInteger(0), store.editClock().editStamp());
    queue.keepWhatDeletionTook(type, id, SyncChangeQueue::heldWhenDeleted(entry));
}

// Whether a change the server asks about is one of the fields of an entity that another device
// changed since the version it went on, so that the two may stand side by side: a change of a live
// entity this device can store, sent on an older version than the server's, with only changes of
// the same kind waiting behind it (a waiting deletion is the user's to meet with a review).
bool SyncRecordAdapter::mergesByField(const QJsonObject& mutation, const QJsonObject& acknowledgement,
        const QJsonObject& entry, const Waiting& later, bool deleted, const QString& refusal)
{
    if (deleted || !refusal.isEmpty() || mutation.value("operation") != QJsonValue("update") || queue.editsStandIn(entry)
            || acknowledgement.value("serverVersion").toDouble() <= mutation.value("baseServerVersion").toDouble()) {
        return false;
    }
    return std::all_of(later.begin(), later.end(), [](const auto& waiting) {
        return waiting.second.value("mutation").toObject().value("operation") == QJsonValue("update");
    });
}

// The fields of the change (with the updates waiting behind it) that another device changed too
// since the version it went on, to another value: what the server changed since is told by what
// it held at that version where this device knows it, else by the field versions. A change a
// recovery sent on no version, made over a row the restored server no longer holds as it was, is
// told by that row: a field the server holds as the change found it meets no other change.
QStringList SyncRecordAdapter::fieldsMeetingOthers(const QJsonObject& mutation, const QJsonObject& acknowledgement,
        const QJsonObject& entry, const Waiting& later)
{
    SyncServerRecord known = serverRecord(mutation.value("entityType").toString(), mutation.value("entityId").toString());
    known.fieldVersions = acknowledgement.value("fieldVersions").toObject();
    const qint64 base = mutation.value("baseServerVersion").toInteger(0);
    const QJsonObject server = acknowledgement.value("authoritativePayload").toObject();
    const QJsonObject own = withWaiting(mutation.value("patch").toObject(), later);
    const QJsonObject madeOver = base == 0 ? entry.value("madeOver").toObject() : QJsonObject();
    QStringList meeting;
    for (const QString& field : ownFields(own)) {
        const bool changedThere = madeOver.isEmpty() ? known.changedSince(field, base, server)
                                                     : server.value(field) != madeOver.value(field);
        if (server.value(field) != own.value(field) && changedThere) {
            meeting.append(field);
        }
    }
    return meeting;
}

// A change that meets no other device's change goes again on the server's version: the row takes
// what the server changed since beside it, and the change, with the updates waiting behind it,
// waits to go up on that version. An answer of the user's it carried is settled with it.
void SyncRecordAdapter::mergeOwnChange(const QJsonObject& mutation, const QJsonObject& entity, const Waiting& later,
        const QString& serverTime)
{
    const QString type = mutation.value("entityType").toString();
    const QString id = mutation.value("entityId").toString();
    const QJsonObject own = foldWaiting(store, mutation.value("patch").toObject(), later);
    QJsonObject merged = entity;
    QJsonObject payload = entity.value("payload").toObject();
    for (auto it = own.begin(); it != own.end(); ++it) {
        payload.insert(it.key(), it.value());
    }
    merged.insert("payload", payload);
    // A case whose folder the server moved it into is not here yet stays where it is until the
    // pulls bring that folder; the change waits the same.
    if (parentHeld(merged) && storageRefusal(merged).isEmpty()) {
        writeRow(type, id, payload, serverTime, nullptr);
    }
    writeCheckedEntity(entity, serverTime, true);
    store.execute(QStringLiteral("DELETE FROM metadata WHERE key LIKE 'sync.review.zeduza.%' "
                                 "AND json_extract(value,'$.resolutionId')=?"),
            {mutation.value("mutationId").toString()});
    QJsonObject stamp = mutation.value("reconciliation").toObject();
    if (stamp.contains("reviewVersion")) {
        stamp = store.editClock().editStamp();
    }
    queue.append(type, id, QStringLiteral("update"), own, mutation.value("clientChangedAt").toString(),
            entity.value("serverVersion").toInteger(0), stamp);
}

// The change, with the entity's later changes folded in, goes again on the server's version; the
// local content stays, as it holds every change of the server's since.
void SyncRecordAdapter::rebaseOwnChange(const QJsonObject& mutation, const QJsonObject& entity, const Waiting& later,
        const QString& serverTime)
{
    QJsonObject patch = foldWaiting(store, mutation.value("patch").toObject(), later);
    // A creation goes again as the fields it holds other than the server's.
    if (mutation.value("operation") == QJsonValue("create")) {
        const QJsonObject held = entity.value("payload").toObject();
        for (const QString& key : patch.keys()) {
            if (key != QLatin1String("updatedAtUtc") && held.value(key) == patch.value(key)) {
                patch.remove(key);
            }
        }
        // Nothing but the time of a change is left: the server holds what this device made, and a
        // change of that time alone would only raise the server's version under another device's
        // waiting change, which would then meet it as a change to ask about.
        if (patch.isEmpty() || (patch.size() == 1 && patch.contains(QLatin1String("updatedAtUtc")))) {
            writeCheckedEntity(entity, serverTime, false);
            return;
        }
    }
    writeCheckedEntity(entity, serverTime, true);
    queue.append(mutation.value("entityType").toString(), mutation.value("entityId").toString(),
            QStringLiteral("update"), patch, utcNowText(), qint64(entity.value("serverVersion").toDouble()),
            store.editClock().editStamp());
}

void SyncRecordAdapter::takeAccountPreferences(const QJsonObject& entity, const Waiting& later, const QString& serverTime)
{
    const QJsonObject changed = foldWaiting(store, QJsonObject(), later);
    writeCheckedEntity(entity, serverTime, false);
    keepUserPreferences(changed, serverTime);
}

// The server's decision applied: its version and its own changes, a conflict copy, the next waiting
// change rebased on the new version, and a notice of a conflict copy or a rename.
void SyncRecordAdapter::applyDecision(const QJsonObject& mutation, const QJsonObject& acknowledgement,
        const QJsonObject& entity, const QList<std::pair<QString, QJsonObject>>& later, const QString& serverTime,
        bool storable, bool rebaseLater, const CaseRow* converted)
{
    const QString mutationId = mutation.value("mutationId").toString();
    const bool deleted = entity.value("deleted").toBool();
    const QJsonArray generated = acknowledgement.value("generatedChanges").toArray();
    store.executePrepared(QStringLiteral("DELETE FROM metadata WHERE key>='sync.review.zeduza.' AND key<'sync.review.zeduza/' "
                                 "AND json_extract(value,'$.resolutionId')=?"),
            {mutationId});
    // What the server brought back with the entity (the folder of a restored case, the case of a
    // restored note) is written before it; what it deleted with it (a kept deletion's notes and
    // cases) after.
    // A case or note whose folder or case is not here (deleted here while that deletion waits to
    // be sent or settled) is left to the pulls, which keep it waiting with its parent: neither its
    // row nor its version is written. So is a change this device cannot store (a case the server
    // brought back with a text over this device's limit): the pulls set it aside and name it.
    // A folder written here meets a local one of its name as a pulled one does: one the server
    // never had (the start-up repair's own) is folded into it.
    // (The acknowledged entity itself passed its checks in acknowledge when it is storable and
    // live: it is not checked again.)
    const auto apply = [&](const QJsonObject& change, bool versionOnly) {
        const bool checked = &change == &entity && storable && !deleted;
        if (parentHeld(change) && (checked || storageRefusal(change).isEmpty())) {
            if (!versionOnly && change.value("entityType") == QJsonValue("folder") && !change.value("deleted").toBool()) {
                foldClashingFolder(change, serverTime, false);
            }
            if (checked) {
                writeCheckedEntity(change, serverTime, versionOnly, converted);
                // The row and the record now hold the server's version of this device's change.
                if (!versionOnly) {
                    settled.insert(syncEntityKey(change), qint64(change.value("serverVersion").toDouble()));
                }
            } else {
                applyEntity(change, serverTime, versionOnly);
            }
        }
    };
    // What the server brought back of an entity this device changed too (a case with a judgment
    // waiting here, or in a review) meets that change as a pulled one does: it is left to the
    // pulls, which hold it until the change is settled, and the local content stays.
    const auto changedHere = [&](const QJsonObject& change) {
        const QString type = change.value("entityType").toString();
        const QString id = change.value("entityId").toString();
        return tracking::metadataText(store, "sync.review.zeduza." + type + '.' + id).has_value()
                || store.executePrepared(QStringLiteral("SELECT 1 FROM metadata WHERE %1 AND %2=? AND %3=? LIMIT 1")
                                                 .arg(tracking::outboxRange(), tracking::outboxField("$.mutation.entityType"),
                                                         tracking::outboxField("$.mutation.entityId")),
                                {type, id})
                           .next();
    };
    const auto applyGenerated = [&](bool deletions) {
        for (const QJsonValue& change : generated) {
            if ((change.toObject().value("operation") == QJsonValue("delete")) == deletions
                    && (deletions || !changedHere(change.toObject()))) {
                apply(change.toObject(), false);
            }
        }
    };
    applyGenerated(false);
    const bool deletionWaits = std::any_of(later.begin(), later.end(), [](const auto& waiting) {
        return waiting.second.value("mutation").toObject().value("operation") == QJsonValue("delete");
    });
    if (storable && !parentHeld(entity) && deletionWaits) {
        // Deleted here with its parent since it went out: its version is kept for the deletion.
        if (deleted) {
            applyEntity(entity, serverTime, true);
        } else {
            writeCheckedEntity(entity, serverTime, true);
        }
    } else if (storable) {
        apply(entity, !later.isEmpty() && !deleted);
    }
    applyGenerated(true);
    const QJsonValue conflict = acknowledgement.value("conflictEntity");
    if (!conflict.isUndefined() && !conflict.isNull()) {
        require(conflict.isObject());
        applyEntity(conflict.toObject(), serverTime, false);
    }
    // Every waiting change of the entity goes on the version the server now holds, not only the
    // next one: a change that waits behind another keeps its place when the other goes (set aside
    // as damaged), and would otherwise go up on a version older than this device knows, meeting
    // this device's own change as another's.
    for (auto [key, next] : rebaseLater ? later : Waiting()) {
        QJsonObject nextMutation = next.value("mutation").toObject();
        // What the user changed in a stand-in of the start-up repair meets the server's case, also
        // when changes that waited from before the repair (its creation) just went up. What waits
        // behind a creation goes on the version the creation makes.
        const bool onNoVersion = nextMutation.value("operation") == QJsonValue("create") || queue.editsStandIn(next);
        nextMutation.insert("baseServerVersion", onNoVersion ? QJsonValue(0) : acknowledgement.value("serverVersion"));
        next.insert("mutation", nextMutation);
        tracking::upsertMetadata(store, key, next);
        if (onNoVersion) {
            break;
        }
    }
    for (const QString& field : {QStringLiteral("conflictId"), QStringLiteral("renamedFrom")}) {
        if (acknowledgement.value(field).toString().isEmpty()) {
            continue;
        }
        tracking::upsertMetadata(store,
                "sync.notice.zeduza." + mutationId + '.' + field,
                QJsonObject{{"kind", field == "conflictId" ? "conflict_copy" : "renamed"},
                        {"entityType", mutation.value("entityType")},
                        {"entityId", mutation.value("entityId")}});
    }
}

} // namespace session
