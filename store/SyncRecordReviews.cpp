#include "store/SyncChangeQueue.h"

#include "store/SyncMetadata.h"
#include "store/SyncOutboxIndex.h"
#include "store/SyncServerRecord.h"

#include "store/Store.h"
#include "store/StoredJson.h"
#include "store/WorkspaceIds.h"

#include <QJsonDocument>
#include <QSet>
#include <QSqlQuery>
#include <QStringList>

#include <algorithm>
#include <utility>
#include <stdexcept>

namespace {

const char* const kStale = "差异已有变化，请刷新后重新确认。";
const char* const kUnreadable = "待同步资料格式无效，原资料已保留";

// Restoring cloud records the user deleted locally goes parents first.
int settlementOrder(const QJsonObject& review, bool takeLocal)
{
    static const QStringList kinds = {QStringLiteral("folder"), QStringLiteral("case"), QStringLiteral("note"),
            QStringLiteral("preferences")};
    const QString operation = review.value(QStringLiteral("request")).toObject().value(QStringLiteral("operation")).toString();
    if (operation == QStringLiteral("delete") && !takeLocal) {
        const qsizetype position = kinds.indexOf(review.value(QStringLiteral("kind")).toString());
        if (position >= 0) {
            return int(position);
        }
    }
    return 4;
}

bool isDeletionReview(const QJsonObject& review)
{
    return review.value(QStringLiteral("request")).toObject().value(QStringLiteral("operation"))
            == QJsonValue(QStringLiteral("delete"));
}

} // namespace

QJsonArray SyncChangeQueue::reviews()
{
    QJsonArray result;
    QSqlQuery rows = store.execute(QStringLiteral("SELECT value FROM metadata WHERE key LIKE 'sync.review.zeduza.%' ORDER BY key"));
    while (rows.next()) {
        result.append(parseJsonObject(rows.value(0).toString().toUtf8(), "待同步资料格式无效，原资料已保留"));
    }
    return result;
}

// What the cloud's deletion takes with it stops waiting here, except what the same answers keep:
// a case kept (on either side), or a case one of whose notes is kept, goes up with its notes
// although its folder's deletion is taken.
void SyncChangeQueue::supersedeUnsentUnder(const QString& kind, const QString& id, const QSet<QString>& keptHere)
{
    QStringList cases;
    if (kind == QLatin1String("folder")) {
        QSqlQuery rows = store.execute(QStringLiteral("SELECT id FROM records WHERE folder=?"), {id});
        while (rows.next()) {
            cases.append(rows.value(0).toString());
        }
    } else if (kind == QLatin1String("case")) {
        cases.append(id);
    }
    for (const QString& caseId : cases) {
        QStringList notes;
        QSqlQuery rows = store.execute(QStringLiteral("SELECT id FROM notes WHERE record=?"), {caseId});
        while (rows.next()) {
            notes.append(rows.value(0).toString());
        }
        rows.finish();
        const bool caseKept = caseId != id
                && (keptHere.contains(QStringLiteral("case:") + caseId)
                        || std::any_of(notes.cbegin(), notes.cend(), [&](const QString& note) {
                               return keptHere.contains(QStringLiteral("note:") + note);
                           }));
        if (caseKept) {
            continue;
        }
        for (const QString& note : notes) {
            if (!keptHere.contains(QStringLiteral("note:") + note)) {
                supersedeUnsent(QStringLiteral("note"), note);
            }
        }
        if (caseId != id) {
            supersedeUnsent(QStringLiteral("case"), caseId);
        }
    }
}

// The cloud's deletion of a case or folder taken takes what this device holds under it, which its
// review named as going: the open reviews of those cases and notes are settled with it, unless the
// same answers keep them.
void SyncChangeQueue::settleOpenReviewsUnder(const QString& kind, const QString& id, const QSet<QString>& keptHere)
{
    const QString under = kind == QLatin1String("folder")
            ? QStringLiteral("SELECT 'case',id FROM records WHERE folder=?1 UNION ALL SELECT 'note',n.id FROM notes n "
                             "JOIN records r ON r.id=n.record WHERE r.folder=?1")
            : QStringLiteral("SELECT 'note',id FROM notes WHERE record=?1");
    QStringList settled;
    QSqlQuery rows = store.execute(under, {id});
    while (rows.next()) {
        const QString entity = rows.value(0).toString() + QLatin1Char(':') + rows.value(1).toString();
        if (!keptHere.contains(entity)) {
            settled.append(QStringLiteral("sync.review.zeduza.%1.%2").arg(rows.value(0).toString(), rows.value(1).toString()));
        }
    }
    rows.finish();
    for (const QString& key : settled) {
        store.execute(QStringLiteral("DELETE FROM metadata WHERE key=? AND json_valid(value) AND "
                                     "json_extract(value,'$.resolutionId') IS NULL"),
                {key});
    }
}

// The user's answers to the reviews they name, checked before anything is written: a review
// renewed or gone since it was shown, a local side the cloud forbids and a cloud side this device
// cannot store refuse the whole call.
QList<SyncChangeQueue::Answer> SyncChangeQueue::chosenReviews(const QMap<QString, bool>& choices)
{
    QMap<QString, bool> unmatched = choices;
    QList<Answer> answers;
    const QString owned = ownedGeneration();
    for (const QJsonValue& value : reviews()) {
        const QJsonObject review = value.toObject();
        const QString id = review.value(QStringLiteral("id")).toString();
        if (!unmatched.contains(id)) {
            continue;
        }
        const bool takeLocal = unmatched.value(id);
        if (review.value(QStringLiteral("generation")) != QJsonValue(owned)
                || review.value(QStringLiteral("resolutionId")).isString()) {
            throw std::runtime_error(kStale);
        }
        if (takeLocal
                && review.value(QStringLiteral("response")).toObject().value(QStringLiteral("localChoiceAvailable"))
                        == QJsonValue(false)) {
            throw std::runtime_error("云端记录已删除，请先导出本机数据，再逐项核对。");
        }
        if (!takeLocal
                && review.value(QStringLiteral("response")).toObject().value(QStringLiteral("unstorable")).isString()) {
            throw std::runtime_error("云端的内容无法存入本机，只能保留本机的修改；也可暂不处理，"
                                     "待在保存它的设备上修改后再同步。");
        }
        answers.append({review, takeLocal});
        unmatched.remove(id);
    }
    if (!unmatched.isEmpty()) {
        throw std::runtime_error(kStale);
    }
    return answers;
}

// A deletion kept takes what hangs on the entity with it: bringing back a case or a note whose
// folder or case the same answers delete would leave it without its parent, so its deletion is
// kept too.
void SyncChangeQueue::keepDeletionsUnderKeptDeletions(QList<Answer>& answers)
{
    QSet<QString> deletedParents;
    for (const Answer& answer : answers) {
        if (answer.takeLocal && isDeletionReview(answer.review)) {
            deletedParents.insert(answer.review.value(QStringLiteral("targetId")).toString());
        }
    }
    for (Answer& answer : answers) {
        if (!answer.takeLocal && isDeletionReview(answer.review)) {
            const QJsonObject cloud =
                    answer.review.value(QStringLiteral("response")).toObject().value(QStringLiteral("authoritativePayload")).toObject();
            const QString parent = cloud.value(QStringLiteral("folderId")).toString()
                    + cloud.value(QStringLiteral("caseId")).toString();
            answer.takeLocal = deletedParents.contains(parent);
        }
    }
}

// What the answers keep in the library ("kind:id"): the own side, or the cloud's where the cloud
// holds the entity (a case the cloud keeps in another folder lives on there).
QSet<QString> SyncChangeQueue::keptByAnswers(const QList<Answer>& answers)
{
    QSet<QString> keptHere;
    for (const Answer& answer : answers) {
        if (answer.takeLocal
                || answer.review.value(QStringLiteral("response")).toObject().value(QStringLiteral("deleted"))
                        != QJsonValue(true)) {
            keptHere.insert(answer.review.value(QStringLiteral("kind")).toString() + QLatin1Char(':')
                    + answer.review.value(QStringLiteral("targetId")).toString());
        }
    }
    return keptHere;
}

// Keeping a folder's deletion takes the cases its review names with it, also one this device
// shows elsewhere (the start-up repair's stand-in of it): what waits to go up of such a case and
// its notes would only meet that deletion as a question of the user's own choice.
void SyncChangeQueue::dropWhatKeptFolderDeletionsTake(const QList<Answer>& answers, const QSet<QString>& keptHere)
{
    for (const Answer& answer : answers) {
        if (!answer.takeLocal || !isDeletionReview(answer.review)
                || answer.review.value(QStringLiteral("kind")) != QJsonValue(QStringLiteral("folder"))) {
            continue;
        }
        const QJsonArray named =
                answer.review.value(QStringLiteral("response")).toObject().value(QStringLiteral("unseen")).toArray();
        for (const QJsonValue& value : named) {
            const QString caseId = value.toObject().value(QStringLiteral("entityId")).toString();
            if (value.toObject().value(QStringLiteral("entityType")) == QJsonValue(QStringLiteral("case"))
                    && !keptHere.contains(QStringLiteral("case:") + caseId)) {
                supersedeUnsentUnder(QStringLiteral("case"), caseId, keptHere);
                supersedeUnsent(QStringLiteral("case"), caseId);
            }
        }
    }
}

// The folders the kept cases (and the cases of notes kept over their deletion) end up in: a
// folder whose cloud deletion the same answers take comes back as the cloud last held it.
QSet<QString> SyncChangeQueue::foldersKeptCasesNeed(const QList<Answer>& answers, const QSet<QString>& keptHere)
{
    QSet<QString> folders;
    for (const Answer& answer : answers) {
        const QString kind = answer.review.value(QStringLiteral("kind")).toString();
        const QString target = answer.review.value(QStringLiteral("targetId")).toString();
        const QJsonObject response = answer.review.value(QStringLiteral("response")).toObject();
        const QJsonObject own =
                answer.review.value(QStringLiteral("request")).toObject().value(QStringLiteral("patch")).toObject();
        if (kind == QLatin1String("case") && keptHere.contains(QStringLiteral("case:") + target)) {
            const QJsonObject side = answer.takeLocal ? own : response.value(QStringLiteral("authoritativePayload")).toObject();
            QString folder = side.value(QStringLiteral("folderId")).toString();
            if (folder.isEmpty()) {
                QSqlQuery row = store.execute(QStringLiteral("SELECT folder FROM records WHERE id=?"), {target});
                folder = row.next() ? row.value(0).toString() : QString();
            }
            folders.insert(folder);
        } else if (kind == QLatin1String("note") && answer.takeLocal
                && response.value(QStringLiteral("deleted")) == QJsonValue(true)) {
            QSqlQuery row = store.execute(
                    QStringLiteral("SELECT r.folder FROM notes n JOIN records r ON r.id=n.record WHERE n.id=?"), {target});
            if (row.next()) {
                folders.insert(row.value(0).toString());
            }
        }
    }
    return folders;
}

namespace {

// The named entities of a deletion with the kept case or note first, in place of any earlier
// naming of it, on the server's version its texts are of where that is known: a folder's review
// drops a case named so once a later version moves it out of the folder.
QJsonArray withNamedEntity(const QJsonArray& named, const QString& kind, const QString& id, const QJsonObject& cloud,
        qint64 version)
{
    static const QStringList caseFields{QStringLiteral("folderId"), QStringLiteral("title"), QStringLiteral("question"),
            QStringLiteral("judgment")};
    static const QStringList noteFields{QStringLiteral("caseId"), QStringLiteral("content")};
    QJsonObject shown;
    for (const QString& field : kind == QLatin1String("case") ? caseFields : noteFields) {
        if (cloud.value(field).isString()) {
            shown.insert(field, cloud.value(field));
        }
    }
    QJsonObject kept{{QStringLiteral("entityType"), kind}, {QStringLiteral("entityId"), id},
            {QStringLiteral("payload"), shown}, {QStringLiteral("changed"), true}};
    if (version > 0) {
        kept.insert(QStringLiteral("serverVersion"), version);
    }
    QJsonArray result{kept};
    for (const QJsonValue& entity : named) {
        if (entity.toObject().value(QStringLiteral("entityId")) != QJsonValue(id)) {
            result.append(entity);
        }
    }
    return result;
}

// A server restored from a state without the entity never held it: taking its side leaves nothing
// there that tells another device, which holds the entity from before the restore and sends it
// back (proving the lost state, or re-syncing from its local data), that the user let it go here.
// The deletion goes up, so that the server holds the entity deleted and such a device meets that
// as a review instead of bringing it back unasked. A creation of this device's own that met the
// review is in no other device's hands, and needs none.
void recordDeletionNeverHeld(SyncChangeQueue& queue, const QJsonObject& review)
{
    const QJsonObject response = review.value(QStringLiteral("response")).toObject();
    const QJsonObject request = review.value(QStringLiteral("request")).toObject();
    if (response.value(QStringLiteral("serverVersion")).toInteger(0) != 0
            || request.value(QStringLiteral("operation")) == QJsonValue(QStringLiteral("create"))) {
        return;
    }
    queue.append(review.value(QStringLiteral("kind")).toString(), review.value(QStringLiteral("targetId")).toString(),
            QStringLiteral("delete"), QJsonObject(), utcNowText(), 0,
            {{QStringLiteral("version"), 1}, {QStringLiteral("reviewVersion"), 0}});
}

} // namespace

// An earlier answer keeping the deletion of the folder or case is withdrawn while its change has
// not gone out: a later answer keeps something under it, which that deletion would take although
// the user was never shown it going. The deletion is asked about again, naming what was kept.
void SyncChangeQueue::reopenAnsweredDeletion(const QString& kind, const QString& id)
{
    const QString reviewKey = QStringLiteral("sync.review.zeduza.%1.%2").arg(kind, id);
    QSqlQuery row = store.execute(QStringLiteral("SELECT value FROM metadata WHERE key=? AND json_valid(value) "
                                                 "AND json_extract(value,'$.request.operation')='delete' "
                                                 "AND json_extract(value,'$.resolutionId') IS NOT NULL"),
            {reviewKey});
    if (!row.next()) {
        return;
    }
    QJsonObject review = parseJsonObject(row.value(0).toString().toUtf8(), kUnreadable);
    row.finish();
    QSqlQuery entry = store.execute(QStringLiteral("SELECT key FROM metadata WHERE %1 AND %2=? AND %3=1")
                                            .arg(tracking::outboxRange(), tracking::outboxField("$.mutation.mutationId"),
                                                    tracking::outboxField("$.unsent")),
            {review.value(QStringLiteral("resolutionId")).toString()});
    if (!entry.next()) {
        return;
    }
    const QString entryKey = entry.value(0).toString();
    entry.finish();
    store.execute(QStringLiteral("DELETE FROM metadata WHERE key=?"), {entryKey});
    review.remove(QStringLiteral("resolutionId"));
    store.execute(QStringLiteral("UPDATE metadata SET value=? WHERE key=?"), {storedJsonText(review), reviewKey});
    store.markSyncQueueChanged();
}

// A case or note kept on the cloud's side over this device's deletion may lie in a folder or case
// this device deleted too, whose deletion waits here, is asked about in a review not answered in
// the same answers, or was kept in an earlier answer whose change has not gone out: that deletion
// would take what the user chose to keep, so it is asked about (again) and names it from now on,
// with the texts the cloud keeps of it, as one that keeping the deletion takes. A note kept so is
// named under the deletion of its case's folder too, and a case kept so brings the notes the cloud
// holds under it into its folder's deletion: this device may have answered their own reviews
// earlier, which showed nothing of that deletion.
void SyncChangeQueue::nameKeptUnderWaitingDeletions(const QList<Answer>& answers)
{
    for (const Answer& answer : answers) {
        const QString kind = answer.review.value(QStringLiteral("kind")).toString();
        const QJsonObject response = answer.review.value(QStringLiteral("response")).toObject();
        const bool keptCase = kind == QLatin1String("case") && isDeletionReview(answer.review);
        const bool keptNote = kind == QLatin1String("note") && response.value(QStringLiteral("deleted")) != QJsonValue(true);
        if (answer.takeLocal || !(keptCase || keptNote)) {
            continue;
        }
        const QString id = answer.review.value(QStringLiteral("targetId")).toString();
        const QJsonObject cloud = response.value(QStringLiteral("authoritativePayload")).toObject();
        const qint64 version = response.value(QStringLiteral("serverVersion")).toInteger(0);
        if (keptCase) {
            const QString folderId = cloud.value(QStringLiteral("folderId")).toString();
            nameUnderWaitingDeletion(answers, QStringLiteral("folder"), folderId, kind, id, cloud, version);
            for (const auto& [noteId, note] : cloudNotesUnder(id)) {
                nameUnderWaitingDeletion(answers, QStringLiteral("folder"), folderId, QStringLiteral("note"), noteId, note, 0);
            }
        } else {
            const QString caseId = cloud.value(QStringLiteral("caseId")).toString();
            nameUnderWaitingDeletion(answers, QStringLiteral("case"), caseId, kind, id, cloud, version);
            nameUnderWaitingDeletion(answers, QStringLiteral("folder"), cloudFolderOf(answers, caseId), kind, id, cloud,
                    version);
        }
    }
}

// The folder the cloud holds a case in: as an answer among these shows it, else as the server last
// confirmed it here.
QString SyncChangeQueue::cloudFolderOf(const QList<Answer>& answers, const QString& caseId)
{
    for (const Answer& answer : answers) {
        if (answer.review.value(QStringLiteral("kind")) == QJsonValue(QStringLiteral("case"))
                && answer.review.value(QStringLiteral("targetId")) == QJsonValue(caseId)) {
            const QJsonObject response = answer.review.value(QStringLiteral("response")).toObject();
            return response.value(QStringLiteral("deleted")) == QJsonValue(true)
                    ? QString()
                    : response.value(QStringLiteral("authoritativePayload")).toObject().value(QStringLiteral("folderId")).toString();
        }
    }
    const SyncServerRecord known = syncrecord::read(store, QStringLiteral("case"), caseId);
    return known.live() && known.baseline ? known.baseline->value(QStringLiteral("folderId")).toString() : QString();
}

// The notes the server last confirmed here under a case, live, with their texts, but for one whose
// deletion waits here or is asked about in an open review of its own, which shows it.
QList<std::pair<QString, QJsonObject>> SyncChangeQueue::cloudNotesUnder(const QString& caseId)
{
    QSqlQuery rows = store.execute(
            QStringLiteral("SELECT substr(e.key,length('sync.entity.zeduza.note.')+1),json_extract(e.value,'$.payload') "
                           "FROM metadata e WHERE e.key>='sync.entity.zeduza.note.' AND e.key<'sync.entity.zeduza.note/' "
                           "AND json_valid(e.value) AND json_extract(e.value,'$.deleted')=0 AND "
                           "json_extract(e.value,'$.payload.caseId')=?1 AND NOT EXISTS(SELECT 1 FROM metadata o WHERE "
                           "o.key>='sync.outbox.zeduza.' AND o.key<'sync.outbox.zeduza/' AND json_valid(o.value) AND "
                           "json_extract(o.value,'$.mutation.entityType')='note' AND json_extract(o.value,'$.mutation.entityId')="
                           "substr(e.key,length('sync.entity.zeduza.note.')+1) AND "
                           "json_extract(o.value,'$.mutation.operation')='delete') AND NOT EXISTS(SELECT 1 FROM metadata r "
                           "WHERE r.key='sync.review.zeduza.note.'||substr(e.key,length('sync.entity.zeduza.note.')+1) "
                           "AND json_valid(r.value) AND json_extract(r.value,'$.resolutionId') IS NULL) ORDER BY e.key"),
            {caseId});
    QList<std::pair<QString, QJsonObject>> notes;
    while (rows.next()) {
        notes.append({rows.value(0).toString(), parseJsonObject(rows.value(1).toString().toUtf8(), kUnreadable)});
    }
    return notes;
}

// The entity kept on the cloud's side (its texts of the server's version given, 0 where not known)
// is named under the deletion of parentId that waits here or is asked about (reopened where an
// earlier answer kept it and its change has not gone out), unless these answers settle that
// deletion themselves.
void SyncChangeQueue::nameUnderWaitingDeletion(const QList<Answer>& answers, const QString& parentKind,
        const QString& parentId, const QString& kind, const QString& id, const QJsonObject& cloud, qint64 version)
{
    const bool answeredHere = std::any_of(answers.cbegin(), answers.cend(), [&](const Answer& other) {
        return other.review.value(QStringLiteral("kind")) == QJsonValue(parentKind)
                && other.review.value(QStringLiteral("targetId")) == QJsonValue(parentId);
    });
    if (parentId.isEmpty() || answeredHere) {
        return;
    }
    reopenAnsweredDeletion(parentKind, parentId);
    QList<std::pair<QString, QJsonObject>> holders;
    QSqlQuery rows = store.execute(
            QStringLiteral("SELECT key,value FROM metadata WHERE (%1 AND %2=?3 AND %3=?1 AND %4='delete') OR "
                           "(key=?2 AND json_valid(value) AND json_extract(value,'$.request.operation')='delete' "
                           "AND json_extract(value,'$.resolutionId') IS NULL)")
                    .arg(tracking::outboxRange(), tracking::outboxField("$.mutation.entityType"),
                            tracking::outboxField("$.mutation.entityId"), tracking::outboxField("$.mutation.operation")),
            {parentId, QStringLiteral("sync.review.zeduza.%1.%2").arg(parentKind, parentId), parentKind});
    while (rows.next()) {
        holders.append({rows.value(0).toString(), parseJsonObject(rows.value(1).toString().toUtf8(), kUnreadable)});
    }
    rows.finish();
    for (auto& [key, value] : holders) {
        // An outbox entry keeps the names itself; a review in its response.
        const bool review = key.startsWith(QLatin1String("sync.review."));
        QJsonObject holder = review ? value.value(QStringLiteral("response")).toObject() : value;
        holder.insert(QStringLiteral("unseen"),
                withNamedEntity(holder.value(QStringLiteral("unseen")).toArray(), kind, id, cloud, version));
        if (review) {
            value.insert(QStringLiteral("response"), holder);
        } else {
            value = holder;
        }
        store.execute(QStringLiteral("UPDATE metadata SET value=? WHERE key=?"), {storedJsonText(value), key});
    }
}

namespace {

// A case kept over the cloud's deletion that the start-up repair moved into its own folder goes
// back to the folder the user put it in, where that is here: only the move was the repair's, and
// it never goes up. Returns the folder the case goes up in.
QString undoRepairsMove(Store& store, SyncChangeQueue& queue, const QString& caseId, const QString& own, const QString& shown)
{
    const QString key = QStringLiteral("sync.standin.zeduza.case.") + caseId;
    const std::optional<QString> marker = tracking::metadataText(store, key);
    const QJsonObject moved = marker ? QJsonDocument::fromJson(marker->toUtf8()).object() : QJsonObject();
    if (own.isEmpty() || own == shown || moved.value(QStringLiteral("movedTo")) != QJsonValue(shown)
            || !store.execute(QStringLiteral("SELECT 1 FROM folders WHERE id=?"), {own}).next()) {
        return shown;
    }
    queue.withoutCapture([&] {
        store.execute(QStringLiteral("UPDATE records SET folder=? WHERE id=?"), {own, caseId});
        store.execute(QStringLiteral("DELETE FROM metadata WHERE key=?"), {key});
    });
    return own;
}

// A kept case goes up in a folder that reaches the server before it: the one its change names where
// this device holds it or its creation waits here, else the one it shows in. A named folder that is
// gone here (a tool removed its row, and the start-up repair moved the case into its own folder)
// may be gone from the server too (restored from a state without it): a case sent into it would
// reach no other device, and the user kept the case as this device shows it.
QString folderKeptIn(Store& store, SyncChangeQueue& queue, const QString& caseId, const QString& named)
{
    const bool reaches = named.isEmpty() || store.execute(QStringLiteral("SELECT 1 FROM folders WHERE id=?"), {named}).next()
            || queue.folderCreationWaits(named);
    if (reaches) {
        return named;
    }
    QSqlQuery shown = store.execute(QStringLiteral("SELECT folder FROM records WHERE id=?"), {caseId});
    return shown.next() ? shown.value(0).toString() : named;
}

// A case the start-up repair made in place of one the server held shows the repair's text in every
// field the user has not written in since, and none of what the user wrote in the case before its
// row went (that waits in the changes kept): kept over the cloud's deletion, it goes up with the
// user's changes, what the user wrote in it, and elsewhere what the server last held there. Where
// that is not known, nothing else tells the case's text.
QJsonObject withoutRepairsText(Store& store, SyncChangeQueue& queue, const QString& caseId, QJsonObject payload,
        const QJsonObject& changes)
{
    if (!queue.standsIn(QStringLiteral("case"), caseId)) {
        return payload;
    }
    const SyncServerRecord record = syncrecord::read(store, QStringLiteral("case"), caseId);
    const QJsonObject server = record.live() && record.baseline ? *record.baseline : queue.standInsCase(caseId);
    const QJsonObject shown = queue.standInShown(caseId);
    const QJsonObject remade = queue.standInLastMade(caseId).first;
    for (const QString& field : SyncChangeQueue::standInFields) {
        const QJsonValue held = payload.value(field);
        const QJsonObject* source = changes.contains(field) ? &changes
                : server.contains(field) && (held == shown.value(field) || held == remade.value(field)) ? &server
                : nullptr;
        if (source == nullptr) {
            continue;
        }
        payload.insert(field, source->value(field));
        for (const char* key : {"titleNormalized", "titleSortKey", "sortKeyVersion"}) {
            if (field == QLatin1String("title") && source->contains(QLatin1String(key))) {
                payload.insert(QLatin1String(key), source->value(QLatin1String(key)));
            }
        }
    }
    return payload;
}

} // namespace

// The local side chosen goes up as one change carrying the answer, on the version the review
// showed; the review stays, marked, until the server's receipt settles it. A folder whose cloud
// deletion is taken while a kept case needs it comes back the same way, restored as the cloud last
// held it.
void SyncChangeQueue::sendChoice(Answer& answer, bool broughtBack)
{
    static const QStringList caseKeys = {QStringLiteral("folderId"), QStringLiteral("title"),
            QStringLiteral("titleNormalized"), QStringLiteral("titleSortKey"), QStringLiteral("sortKeyVersion"),
            QStringLiteral("question"), QStringLiteral("judgment"), QStringLiteral("verificationStatus"),
            QStringLiteral("updatedAtUtc")};
    QJsonObject& review = answer.review;
    const QString kind = review.value(QStringLiteral("kind")).toString();
    const QString target = review.value(QStringLiteral("targetId")).toString();
    const QJsonObject request = review.value(QStringLiteral("request")).toObject();
    const QJsonObject response = review.value(QStringLiteral("response")).toObject();
    const bool cloudDeleted = response.value(QStringLiteral("deleted")) == QJsonValue(true);
    const bool created = request.value(QStringLiteral("operation")) == QJsonValue(QStringLiteral("create"));
    QJsonObject patch = broughtBack ? QJsonObject() : request.value(QStringLiteral("patch")).toObject();
    QString operation = broughtBack ? QStringLiteral("update")
            : request.value(QStringLiteral("operation")) == QJsonValue(QStringLiteral("delete"))
            ? QStringLiteral("delete")
            : created ? QStringLiteral("create")
                      : QStringLiteral("update");
    // What of the entity waits behind the review (the fields nobody else changed) goes with it.
    if (operation == QLatin1String("update")) {
        patch = foldUnsentUpdates(kind, target, patch);
    }
    // Kept over the cloud's deletion (or a server that never held it, restored from an older
    // state), the entity goes up whole, as a creation: the server has nothing of it that the
    // changed fields alone would complete.
    bool whole = created;
    if (cloudDeleted && !broughtBack && operation == QLatin1String("update")) {
        const QJsonObject local = localPayload(kind, target);
        if (!local.isEmpty()) {
            const QString own = patch.value(QStringLiteral("folderId")).toString();
            const QJsonObject changes = patch;
            patch = local;
            if (kind == QLatin1String("case")) {
                patch = withoutRepairsText(store, *this, target, patch, changes);
                patch.insert(QStringLiteral("folderId"),
                        undoRepairsMove(store, *this, target, own, local.value(QStringLiteral("folderId")).toString()));
            }
            operation = QStringLiteral("create");
            whole = true;
        }
    }
    // A stand-in's creation kept over the cloud's deletion (sent as such by a re-sync that kept
    // no versions) carries the repair's text where the user wrote nothing, as above.
    if (kind == QLatin1String("case") && created && cloudDeleted && !broughtBack) {
        patch = withoutRepairsText(store, *this, target, patch, QJsonObject());
    }
    // A kept addition goes up whole, as it was made.
    if (kind == QStringLiteral("case") && !whole) {
        for (const QString& key : patch.keys()) {
            if (!caseKeys.contains(key)) {
                patch.remove(key);
            }
        }
    }
    // A case kept where it shows here may sit in the start-up repair's own folder, which the server
    // never had: keeping it there takes that folder over as the user's, and it goes up first.
    if (kind == QStringLiteral("case") && operation != QLatin1String("delete")) {
        if (patch.contains(QStringLiteral("folderId"))) {
            patch.insert(QStringLiteral("folderId"),
                    folderKeptIn(store, *this, target, patch.value(QStringLiteral("folderId")).toString()));
        }
        claimStandInFolder(patch.value(QStringLiteral("folderId")).toString());
    }
    QJsonObject reconciliation{{QStringLiteral("version"), 1},
            {QStringLiteral("reviewVersion"), response.value(QStringLiteral("serverVersion"))}};
    if (cloudDeleted) {
        reconciliation.insert(QStringLiteral("restoreDeleted"), true);
    }
    const QString mutationId = append(kind, target, operation, patch, utcNowText(),
            response.value(QStringLiteral("serverVersion")).toInteger(0), reconciliation);
    review.insert(QStringLiteral("resolutionId"), mutationId);
    store.execute(QStringLiteral("UPDATE metadata SET value=? WHERE key=?"),
            {storedJsonText(review), QStringLiteral("sync.review.zeduza.%1.%2").arg(kind, target)});
    if (kind == QStringLiteral("note") && answer.takeLocal && cloudDeleted) {
        requeueNotesBroughtBack(target);
    }
}

// The cloud side chosen is taken as it is: the server's version the review showed becomes this
// device's baseline and nothing is sent. What the cloud's deletion takes with it stops waiting
// here. The review goes; the entity as the cloud holds it is returned for the library to take
// (the pulls bring it where that cannot be done at once, and whatever the cloud changed since).
QJsonObject SyncChangeQueue::takeCloudSide(const Answer& answer, const QSet<QString>& keptHere)
{
    const QString kind = answer.review.value(QStringLiteral("kind")).toString();
    const QString target = answer.review.value(QStringLiteral("targetId")).toString();
    const QJsonObject response = answer.review.value(QStringLiteral("response")).toObject();
    const bool cloudDeleted = response.value(QStringLiteral("deleted")) == QJsonValue(true);
    if (cloudDeleted) {
        if (kind == QLatin1String("folder")) {
            returnCasesHeldElsewhere(target);
        }
        supersedeUnsentUnder(kind, target, keptHere);
        supersedeUnsent(kind, target);
        settleOpenReviewsUnder(kind, target, keptHere);
        recordDeletionNeverHeld(*this, answer.review);
    }
    store.execute(QStringLiteral("DELETE FROM metadata WHERE key=?"),
            {QStringLiteral("sync.review.zeduza.%1.%2").arg(kind, target)});
    if (kind == QLatin1String("folder") && !cloudDeleted) {
        requeueCasesLeftUnsent(target);
    }
    return QJsonObject{{QStringLiteral("entityType"), kind}, {QStringLiteral("entityId"), target},
            {QStringLiteral("serverVersion"), response.value(QStringLiteral("serverVersion"))},
            {QStringLiteral("payload"), cloudDeleted ? QJsonObject() : response.value(QStringLiteral("authoritativePayload"))},
            {QStringLiteral("deleted"), cloudDeleted}};
}

namespace {

// The later change's fields over the earlier's.
void layOver(QJsonObject& patch, const QJsonObject& later)
{
    for (auto it = later.begin(); it != later.end(); ++it) {
        patch.insert(it.key(), it.value());
    }
}

} // namespace

// The entity's unsent updates in the order they were made: the key of each entry and its mutation.
QList<std::pair<QString, QJsonObject>> SyncChangeQueue::unsentUpdates(const QString& type, const QString& id)
{
    QList<std::pair<QString, QJsonObject>> waiting;
    QSqlQuery rows = store.execute(QStringLiteral("SELECT key,json_extract(value,'$.mutation') FROM metadata WHERE %1 "
                                                  "AND %2=? AND %3=? AND %4='update' AND %5=1 ORDER BY key")
                                           .arg(tracking::outboxRange(), tracking::outboxField("$.mutation.entityType"),
                                                   tracking::outboxField("$.mutation.entityId"),
                                                   tracking::outboxField("$.mutation.operation"),
                                                   tracking::outboxField("$.unsent")),
            {type, id});
    while (rows.next()) {
        waiting.append({rows.value(0).toString(), parseJsonObject(rows.value(1).toString().toUtf8(), kUnreadable)});
    }
    rows.finish();
    return waiting;
}

// The patch with the entity's unsent updates laid over it; their entries go, as the patch now
// carries them.
QJsonObject SyncChangeQueue::foldUnsentUpdates(const QString& type, const QString& id, QJsonObject patch)
{
    const QList<std::pair<QString, QJsonObject>> waiting = unsentUpdates(type, id);
    for (const auto& entry : waiting) {
        if (!entry.second.value(QStringLiteral("patch")).isObject()) {
            throw std::runtime_error(kUnreadable);
        }
    }
    for (const auto& [key, mutation] : waiting) {
        layOver(patch, mutation.value(QStringLiteral("patch")).toObject());
        store.execute(QStringLiteral("DELETE FROM metadata WHERE key=?"), {key});
    }
    return patch;
}

QJsonArray SyncChangeQueue::resolve(const QMap<QString, bool>& choices)
{
    QList<Answer> answers = chosenReviews(choices);
    keepDeletionsUnderKeptDeletions(answers);
    const QSet<QString> keptHere = keptByAnswers(answers);
    dropWhatKeptFolderDeletionsTake(answers, keptHere);
    const QSet<QString> needed = foldersKeptCasesNeed(answers, keptHere);
    std::stable_sort(answers.begin(), answers.end(), [](const Answer& left, const Answer& right) {
        return settlementOrder(left.review, left.takeLocal) < settlementOrder(right.review, right.takeLocal);
    });
    nameKeptUnderWaitingDeletions(answers);
    bringBackDeletedParents(answers);
    QJsonArray taken;
    for (Answer& answer : answers) {
        const QString kind = answer.review.value(QStringLiteral("kind")).toString();
        const bool broughtBack = !answer.takeLocal && kind == QLatin1String("folder")
                && answer.review.value(QStringLiteral("response")).toObject().value(QStringLiteral("deleted")) == QJsonValue(true)
                && needed.contains(answer.review.value(QStringLiteral("targetId")).toString());
        if (answer.takeLocal || broughtBack) {
            if (broughtBack) {
                supersedeUnsentUnder(kind, answer.review.value(QStringLiteral("targetId")).toString(), keptHere);
            }
            sendChoice(answer, broughtBack);
            if (broughtBack) {
                requeueCasesLeftUnsent(answer.review.value(QStringLiteral("targetId")).toString());
            }
        } else {
            taken.append(takeCloudSide(answer, keptHere));
        }
    }
    return taken;
}

// The patches of the case's unsent updates laid over each other; the entries go, and so does the
// answered review whose answer one of them carried.
QJsonObject SyncChangeQueue::dropUnsentUpdates(const QString& caseId)
{
    QJsonObject patch;
    for (const auto& [key, mutation] : unsentUpdates(QStringLiteral("case"), caseId)) {
        layOver(patch, mutation.value(QStringLiteral("patch")).toObject());
        store.execute(QStringLiteral("DELETE FROM metadata WHERE key=?"), {key});
        store.execute(QStringLiteral("DELETE FROM metadata WHERE key=? AND json_extract(value,'$.resolutionId')=?"),
                {QStringLiteral("sync.review.zeduza.case.%1").arg(caseId),
                        mutation.value(QStringLiteral("mutationId")).toString()});
    }
    return patch;
}

// A case this device moved into a folder whose deletion on the cloud's side is taken, while the
// server still holds the case live in another folder, is no part of what that deletion takes: the
// move, never sent, goes with the folder, and the case returns to the folder the server holds it in
// with whatever else of it waits to go up. Deleted here, no change would ever tell the server or
// bring it back, and the devices would differ.
void SyncChangeQueue::returnCasesHeldElsewhere(const QString& folderId)
{
    QStringList cases;
    QSqlQuery rows = store.execute(QStringLiteral("SELECT id FROM records WHERE folder=?"), {folderId});
    while (rows.next()) {
        cases.append(rows.value(0).toString());
    }
    rows.finish();
    for (const QString& caseId : cases) {
        const SyncServerRecord known = syncrecord::read(store, QStringLiteral("case"), caseId);
        if (!known.live() || known.deletedThere != 0 || !known.baseline) {
            continue;
        }
        const QString there = known.baseline->value(QStringLiteral("folderId")).toString();
        if (there.isEmpty() || there == folderId
                || !store.execute(QStringLiteral("SELECT 1 FROM folders WHERE id=?"), {there}).next()) {
            continue;
        }
        QJsonObject rest = dropUnsentUpdates(caseId);
        rest.remove(QStringLiteral("folderId"));
        const QStringList fields = rest.keys();
        if (std::any_of(fields.cbegin(), fields.cend(),
                    [](const QString& field) { return !syncrecord::followsAnotherField(field); })) {
            append(QStringLiteral("case"), caseId, QStringLiteral("update"), rest,
                    rest.value(QStringLiteral("updatedAtUtc")).toString(utcNowText()), known.serverVersion(),
                    QJsonObject());
        }
        withoutCapture([&] {
            store.execute(QStringLiteral("UPDATE records SET folder=? WHERE id=?"), {there, caseId});
        });
    }
}

// A change kept under a folder or case the server deleted (a move into a folder deleted there, a
// note written in a case deleted there) cannot stand there without it: the folder or case goes up
// first, brought back as the server last held it, unless a review of its own asks the user about it.
void SyncChangeQueue::bringBackDeletedParents(const QList<Answer>& answers)
{
    QSet<QString> reviewed;
    QSqlQuery rows = store.execute(QStringLiteral("SELECT substr(key,20) FROM metadata WHERE key LIKE 'sync.review.zeduza.%'"));
    while (rows.next()) {
        reviewed.insert(rows.value(0).toString().replace(QLatin1Char('.'), QLatin1Char(':')));
    }
    rows.finish();
    const auto valueOf = [this](const QString& sql, const QString& id) {
        QSqlQuery row = store.execute(sql, {id});
        return row.next() ? row.value(0).toString() : QString();
    };
    QStringList folders;
    QStringList cases;
    for (const Answer& answer : answers) {
        const QString kind = answer.review.value(QStringLiteral("kind")).toString();
        const QString target = answer.review.value(QStringLiteral("targetId")).toString();
        if (!answer.takeLocal || isDeletionReview(answer.review)) {
            continue;
        }
        QString caseId;
        if (kind == QLatin1String("note")) {
            caseId = valueOf(QStringLiteral("SELECT record FROM notes WHERE id=?"), target);
            cases.append(caseId);
        } else if (kind == QLatin1String("case")) {
            caseId = target;
        }
        if (!caseId.isEmpty()) {
            folders.append(valueOf(QStringLiteral("SELECT folder FROM records WHERE id=?"), caseId));
        }
    }
    folders.removeDuplicates();
    cases.removeDuplicates();
    for (const auto& [type, ids] : {std::pair{QStringLiteral("folder"), folders}, std::pair{QStringLiteral("case"), cases}}) {
        for (const QString& id : ids) {
            if (id.isEmpty() || reviewed.contains(type + QLatin1Char(':') + id)) {
                continue;
            }
            const SyncServerRecord known = syncrecord::read(store, type, id);
            if (!known.known || (!known.deleted && known.deletedThere == 0)) {
                continue;
            }
            const qint64 version = known.deleted ? known.serverVersion() : known.deletedThere;
            append(type, id, QStringLiteral("update"), QJsonObject(), utcNowText(), version,
                    {{QStringLiteral("version"), 1}, {QStringLiteral("reviewVersion"), version},
                            {QStringLiteral("restoreDeleted"), true}});
        }
    }
}

// A folder that stays after the answers (the cloud keeps it, or a kept case brings it back) may
// hold cases made here whose creation an earlier answer, taking the folder's deletion, dropped:
// the server never had them and no change carries them any more. They go up with their notes
// rather than stay on this device alone.
void SyncChangeQueue::requeueCasesLeftUnsent(const QString& folderId)
{
    const QString unsent = QStringLiteral(
            "NOT EXISTS (SELECT 1 FROM metadata WHERE key='sync.entity.zeduza.%1.'||%2) "
            "AND NOT EXISTS (SELECT 1 FROM metadata WHERE key='sync.review.zeduza.%1.'||%2) "
            "AND NOT EXISTS (SELECT 1 FROM metadata WHERE key>='sync.outbox.zeduza.' AND key<'sync.outbox.zeduza/' "
            "AND json_valid(value) AND json_extract(value,'$.mutation.entityType')='%1' AND "
            "json_extract(value,'$.mutation.entityId')=%2)");
    QList<std::pair<QString, QString>> rows;
    const auto collect = [&](const QString& sql) {
        QSqlQuery found = store.execute(sql, {folderId});
        while (found.next()) {
            rows.append({found.value(0).toString(), found.value(1).toString()});
        }
    };
    collect(QStringLiteral("SELECT 'case',json_set(payload,'$.id',id,'$.folder',folder) FROM records "
                           "WHERE folder=?1 AND %1 ORDER BY seq")
                    .arg(unsent.arg(QStringLiteral("case"), QStringLiteral("records.id"))));
    collect(QStringLiteral("SELECT 'note',json_object('id',n.id,'caseId',n.record,'content',n.content,'createdAtUtc',"
                           "n.created_at,'updatedAtUtc',n.updated_at) FROM notes n JOIN records r ON r.id=n.record "
                           "WHERE r.folder=?1 AND %1 ORDER BY n.created_at,n.id")
                    .arg(unsent.arg(QStringLiteral("note"), QStringLiteral("n.id"))));
    for (const auto& [kind, body] : rows) {
        const QJsonObject row = parseJsonObject(body.toUtf8(), "待同步资料格式无效，原资料已保留");
        const QJsonObject payload = payloadOf(kind, row);
        const QString changedAt = payload.value(QStringLiteral("updatedAtUtc")).toString();
        enqueue(kind, row.value(QStringLiteral("id")).toString(), QStringLiteral("create"), payload,
                tracking::isIsoDateTime(changedAt) ? changedAt : utcNowText());
    }
}

// A note kept over the cloud's deletion of its case brings the case back: the notes written here
// on that case that the server never had and that no change carries any more (the cloud's
// deletion of the case, taken, dropped them) go up with it rather than stay here alone.
void SyncChangeQueue::requeueNotesBroughtBack(const QString& keptNote)
{
    QList<std::pair<QString, QJsonObject>> notes;
    QSqlQuery rows = store.execute(QStringLiteral(
            "SELECT n.id,json_object('id',n.id,'caseId',n.record,'content',n.content,'createdAtUtc',n.created_at,"
            "'updatedAtUtc',n.updated_at) FROM notes n JOIN notes kept ON kept.record=n.record AND kept.id=? "
            "WHERE n.id<>kept.id AND NOT EXISTS (SELECT 1 FROM metadata WHERE key='sync.entity.zeduza.note.'||n.id) "
            "AND NOT EXISTS (SELECT 1 FROM metadata WHERE key='sync.review.zeduza.note.'||n.id) "
            "AND NOT EXISTS (SELECT 1 FROM metadata WHERE key>='sync.outbox.zeduza.' AND key<'sync.outbox.zeduza/' "
            "AND json_valid(value) AND json_extract(value,'$.mutation.entityType')='note' AND "
            "json_extract(value,'$.mutation.entityId')=n.id) ORDER BY n.created_at,n.id"),
            {keptNote});
    while (rows.next()) {
        notes.append({rows.value(0).toString(), payloadOf(QStringLiteral("note"),
                                                        parseJsonObject(rows.value(1).toString().toUtf8(), "待同步资料格式无效，原资料已保留"))});
    }
    rows.finish();
    for (const auto& [id, payload] : notes) {
        const QString changedAt = payload.value(QStringLiteral("updatedAtUtc")).toString();
        enqueue(QStringLiteral("note"), id, QStringLiteral("create"), payload,
                tracking::isIsoDateTime(changedAt) ? changedAt : utcNowText());
    }
}
