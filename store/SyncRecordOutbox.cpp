#include "store/SyncChangeQueue.h"

#include "engine/QtJsonText.h"

#include "store/SyncMetadata.h"
#include "store/SyncOutboxIndex.h"
#include "store/SyncServerRecord.h"

#include "store/Store.h"
#include "store/StoredJson.h"
#include "store/WorkspaceIds.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <QSqlQuery>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace {

const char* const kUnreadable = "待同步资料格式无效，原资料已保留";
const char* const kChanged = "待同步资料已变化";
const QString kOutboxPrefix = QStringLiteral("sync.outbox.zeduza.");
// The largest sequence ever given, as in the group and history outboxes.
constexpr qint64 kLastSequence = 9007199254740989LL;

bool isOpenReview(const QJsonObject& review)
{
    const QJsonValue resolution = review.value(QStringLiteral("resolutionId"));
    return resolution.isUndefined() || resolution.isNull();
}

// The outbox row holding the mutation, as key and parsed entry.
std::pair<QString, QJsonObject> entryOf(Store& store, const QString& mutationId)
{
    QSqlQuery& row = store.executePrepared(QStringLiteral("SELECT key,value FROM metadata WHERE %1 AND %2=?")
                                                   .arg(tracking::outboxRange(), tracking::outboxField("$.mutation.mutationId")),
            {mutationId});
    if (!row.next()) {
        throw std::runtime_error(kChanged);
    }
    return {row.value(0).toString(), parseJsonObject(row.value(1).toString().toUtf8(), kUnreadable)};
}

bool hasEntry(Store& store, const QString& mutationId)
{
    return store.executePrepared(QStringLiteral("SELECT 1 FROM metadata WHERE %1 AND %2=?")
                                 .arg(tracking::outboxRange(), tracking::outboxField("$.mutation.mutationId")),
                       {mutationId})
            .next();
}

// An outbox entry to be marked sent by its text: its key, the text it must still hold and the
// text it takes.
struct MarkedText {
    QString key;
    QString was;
    QString marked;
};

// Entries marked by their texts in one statement this many at a time (the rows left over are
// bound as NULL, which no key matches): the engine's memory for a row's indexes is made once per
// statement, not once per entry, and with a keyed workspace each piece of it is locked and wiped.
constexpr qsizetype kMarkedTogether = 32;

const QString& markByTextStatement()
{
    // Entry n's key, text and marked text are parameters 3n+1, 3n+2 and 3n+3. Neither a table of
    // the entries nor a journal of the statement is made: one is read where its key is, and no
    // constraint can fail halfway (OR FAIL: with none to undo, the statement keeps no journal).
    static const QString statement = [] {
        QStringList keys;
        QString was;
        QString marked;
        for (qsizetype i = 0; i < kMarkedTogether; ++i) {
            keys.append(QStringLiteral("?%1").arg(3 * i + 1));
            was += QStringLiteral(" WHEN ?%1 THEN ?%2").arg(3 * i + 1).arg(3 * i + 2);
            marked += QStringLiteral(" WHEN ?%1 THEN ?%2").arg(3 * i + 1).arg(3 * i + 3);
        }
        return QStringLiteral("UPDATE OR FAIL metadata SET value=CASE key%1 END WHERE key IN (%2) AND value=CASE key%3 END "
                              "RETURNING key")
                .arg(marked, keys.join(QLatin1Char(',')), was);
    }();
    return statement;
}

// The keys of the entries that still held their texts and now hold the marked ones.
QSet<QString> markByText(Store& store, const QList<MarkedText>& entries)
{
    QSet<QString> marked;
    const QVariant none(QMetaType::fromType<QString>());
    for (qsizetype from = 0; from < entries.size(); from += kMarkedTogether) {
        QVariantList values;
        values.reserve(3 * kMarkedTogether);
        for (qsizetype at = from; at < from + kMarkedTogether; ++at) {
            const bool given = at < entries.size();
            values << (given ? QVariant(entries.at(at).key) : none) << (given ? QVariant(entries.at(at).was) : none)
                   << (given ? QVariant(entries.at(at).marked) : none);
        }
        QSqlQuery& rows = store.executePrepared(markByTextStatement(), values);
        while (rows.next()) {
            marked.insert(rows.value(0).toString());
        }
    }
    return marked;
}

// The sequence of the outbox's last entry (its keys hold the sequence padded to 16 digits).
qint64 highestSequence(Store& store)
{
    QSqlQuery& row = store.executePrepared(QStringLiteral(
            "SELECT max(key) FROM metadata WHERE key>='sync.outbox.zeduza.' AND key<'sync.outbox.zeduza/'"));
    if (!row.next() || row.value(0).isNull()) {
        return 0;
    }
    bool ok = false;
    const qint64 sequence = row.value(0).toString().mid(kOutboxPrefix.size()).toLongLong(&ok);
    return ok && sequence > 0 ? sequence : 0;
}

// Whether a review's own side, with a later edit folded in, holds the cloud's side in every field
// it asks about: the edit set each back to what the server holds, and nothing is left to ask.
bool asksNothing(const QJsonObject& review, const QJsonObject& patch)
{
    const QJsonObject request = review.value(QStringLiteral("request")).toObject();
    const QJsonObject response = review.value(QStringLiteral("response")).toObject();
    if (request.value(QStringLiteral("operation")) != QJsonValue(QStringLiteral("update"))
            || response.value(QStringLiteral("deleted")) != QJsonValue(false)
            || response.contains(QStringLiteral("unstorable"))
            || !response.value(QStringLiteral("authoritativePayload")).isObject()) {
        return false;
    }
    const QJsonObject cloud = response.value(QStringLiteral("authoritativePayload")).toObject();
    const QStringList fields = patch.keys();
    return std::none_of(fields.cbegin(), fields.cend(), [&](const QString& field) {
        return !syncrecord::followsAnotherField(field) && cloud.value(field) != patch.value(field);
    });
}

// The entry's stored text (as storedJsonText writes it) from its patch's compact text made
// already: the rest is written without the patch, which goes in its place among the change's
// members, right before "patchVersion" (members are written in the order of their names, and
// ',"' never stands inside a text, whose quotes are escaped).
QString entryTextWithPatch(const QJsonObject& entry, const QByteArray& patchText)
{
    QJsonObject mutation = entry.value(QStringLiteral("mutation")).toObject();
    mutation.remove(QStringLiteral("patch"));
    QJsonObject rest = entry;
    rest.insert(QStringLiteral("mutation"), mutation);
    QByteArray text = engine::compactQtJson(rest);
    const qsizetype at = text.indexOf(",\"patchVersion\":");
    if (at < 0) {
        throw std::logic_error("同步变更缺少补丁版本");
    }
    text.insert(at, ",\"patch\":" + patchText);
    return QString::fromUtf8(text);
}

} // namespace

void SyncChangeQueue::enqueue(const QString& type, const QString& id, const QString& operation,
        const QJsonObject& patch, const QString& changedAt, const QByteArray& patchText)
{
    if (!tracking::isIsoDateTime(changedAt)) {
        throw std::runtime_error("资料修改时间无效");
    }
    QJsonObject stamp = store.editClock().editStamp();
    const QString reviewKey = QStringLiteral("sync.review.zeduza.%1.%2").arg(type, id);
    if (const auto row = tracking::metadataText(store, reviewKey)) {
        QJsonObject review = tracking::syncRowObject(*row, kUnreadable);
        if (isOpenReview(review)) {
            QJsonObject request = review.value(QStringLiteral("request")).toObject();
            if (request.value(QStringLiteral("reconciliation")).toObject().value(QStringLiteral("signedOutReview"))
                    == QJsonValue(true)) {
                stamp.insert(QStringLiteral("signedOutReview"), true);
            }
            // The review takes the change as this device's side, asked anew.
            const auto keepInReview = [&] {
                request.insert(QStringLiteral("reconciliation"), stamp);
                review.insert(QStringLiteral("request"), request);
                review.insert(QStringLiteral("id"), newId());
                store.execute(QStringLiteral("UPDATE metadata SET value=? WHERE key=?"),
                        {storedJsonText(review), reviewKey});
                store.markSyncQueueChanged();
            };
            if (operation == QStringLiteral("update")) {
                QJsonObject merged = request.value(QStringLiteral("patch")).toObject();
                for (auto it = patch.begin(); it != patch.end(); ++it) {
                    merged.insert(it.key(), it.value());
                }
                if (movesUnsentCaseOutOfReview(type, id, request, patch)) {
                    store.execute(QStringLiteral("DELETE FROM metadata WHERE key=?"), {reviewKey});
                    append(type, id, QStringLiteral("create"), merged, changedAt, 0, stamp);
                    requeueReviewedNoteCreations(id, stamp);
                    return;
                }
                if (asksNothing(review, merged)) {
                    settleAsCloudSide(review);
                    return;
                }
                request.insert(QStringLiteral("patch"), merged);
                keepInReview();
                return;
            }
            // A deletion while the cloud's side is still waiting for the user's choice would go
            // over what the user has not chosen on: it becomes this device's side of the review
            // ("删除差异"). Where the cloud deleted the entity too, there is nothing left to choose.
            const bool cloudKeeps = review.value(QStringLiteral("response")).toObject().value(QStringLiteral("deleted"))
                    == QJsonValue(false);
            if (operation == QStringLiteral("delete") && cloudKeeps) {
                request.insert(QStringLiteral("operation"), operation);
                request.insert(QStringLiteral("patch"), QJsonObject());
                keepInReview();
                return;
            }
            if (operation == QStringLiteral("delete")) {
                store.execute(QStringLiteral("DELETE FROM metadata WHERE key=?"), {reviewKey});
            }
        }
    }
    if (type == QStringLiteral("case") && patch.contains(QStringLiteral("folderId"))) {
        claimStandInFolder(patch.value(QStringLiteral("folderId")).toString());
        if (operation == QStringLiteral("update")) {
            carryMoveIntoUnsentCreate(id, patch.value(QStringLiteral("folderId")).toString());
        }
    }
    qint64 base = 0;
    // What the user changes in a case the start-up repair made stands on no version of the server's
    // case: the server answers with its own, and the user's change goes over it only where the
    // stand-in showed what the server holds (see SyncRecordAdapter::acknowledge).
    const bool overStandIn =
            operation == QStringLiteral("update") && type == QStringLiteral("case") && standsIn(type, id);
    if (operation != QStringLiteral("create") && !overStandIn) {
        const SyncServerRecord known = syncrecord::read(store, type, id);
        if (known.known) {
            const QJsonValue version = known.version;
            const double number = version.toDouble(-1);
            if (!version.isDouble() || !(number >= 0) || number >= 9.2e18 || std::floor(number) != number) {
                throw std::runtime_error("同步版本无效");
            }
            base = static_cast<qint64>(number);
        }
    }
    append(type, id, operation, patch, changedAt, base, stamp, patchText);
}

// An open review a later edit here made equal to the cloud's side settles as that side, as if the
// user took it: the server's version the review showed is already the baseline, nothing is sent,
// and the next pull, from the start, brings what the cloud holds of the entity beside it.
void SyncChangeQueue::settleAsCloudSide(const QJsonObject& review)
{
    takeCloudSide(Answer{review, false}, {});
    tracking::upsertMetadata(
            store, QStringLiteral("sync.fullRound.zeduza"), QJsonObject{{QStringLiteral("minimumCursor"), 0}});
    store.markSyncQueueChanged();
}

// Whether a folder reaches the server before a case's creation naming it: known there, or its own
// creation waiting (a batch holds a case's creation back until its folder's has gone).
bool SyncChangeQueue::folderReachesServerFirst(const QString& folderId)
{
    return knowsEntity(QStringLiteral("folder"), folderId) || folderCreationWaits(folderId);
}

bool SyncChangeQueue::folderCreationWaits(const QString& folderId)
{
    return store.execute(QStringLiteral("SELECT 1 FROM metadata WHERE key>='sync.outbox.zeduza.' AND "
                                        "key<'sync.outbox.zeduza/' AND json_valid(value) AND "
                                        "json_extract(value,'$.mutation.entityType')='folder' AND "
                                        "json_extract(value,'$.mutation.entityId')=? AND "
                                        "json_extract(value,'$.mutation.operation')='create'"),
                   {folderId})
            .next();
}

// A case made here that the server never had meets a review only for the folder it was made in,
// gone there: moved into a folder the server holds (or whose creation waits ahead of it), it has
// nothing left to ask about and is created where it now is.
bool SyncChangeQueue::movesUnsentCaseOutOfReview(const QString& type, const QString& id, const QJsonObject& request,
        const QJsonObject& patch)
{
    if (type != QLatin1String("case") || request.value(QStringLiteral("operation")) != QJsonValue(QStringLiteral("create"))
            || !patch.value(QStringLiteral("folderId")).isString() || serverEverHeld(type, id)) {
        return false;
    }
    const QString folderId = patch.value(QStringLiteral("folderId")).toString();
    return folderId != request.value(QStringLiteral("patch")).toObject().value(QStringLiteral("folderId")).toString()
            && folderReachesServerFirst(folderId);
}

// The notes made on such a case met the same review for it; they go up after it again.
void SyncChangeQueue::requeueReviewedNoteCreations(const QString& caseId, const QJsonObject& stamp)
{
    QList<std::pair<QString, QJsonObject>> reviewed;
    QSqlQuery rows = store.execute(QStringLiteral("SELECT key,value FROM metadata WHERE key>='sync.review.zeduza.note.' AND "
                                                  "key<'sync.review.zeduza.note/' AND json_valid(value) AND "
                                                  "json_extract(value,'$.request.operation')='create' AND "
                                                  "json_extract(value,'$.request.patch.caseId')=? AND "
                                                  "json_extract(value,'$.resolutionId') IS NULL ORDER BY key"),
            {caseId});
    while (rows.next()) {
        reviewed.append({rows.value(0).toString(), parseJsonObject(rows.value(1).toString().toUtf8(), kUnreadable)});
    }
    rows.finish();
    for (const auto& [key, review] : reviewed) {
        const QString note = review.value(QStringLiteral("targetId")).toString();
        if (serverEverHeld(QStringLiteral("note"), note)) {
            continue;
        }
        const QJsonObject request = review.value(QStringLiteral("request")).toObject();
        store.execute(QStringLiteral("DELETE FROM metadata WHERE key=?"), {key});
        append(QStringLiteral("note"), note, QStringLiteral("create"), request.value(QStringLiteral("patch")).toObject(),
                request.value(QStringLiteral("clientChangedAt")).toString(), 0, stamp);
    }
}

// A case moved before its creation went up is created where it now is: a creation naming the
// folder it left would meet that folder deleted by another device (or never sent, made and
// deleted here) and ask about a deletion nobody made of the case. Only where the folder it went
// to reaches the server first: known there, or its own creation waiting (a batch holds a case's
// creation back until its folder's has gone, however late the folder was made).
void SyncChangeQueue::carryMoveIntoUnsentCreate(const QString& caseId, const QString& folderId)
{
    QSqlQuery rows = store.execute(QStringLiteral("SELECT key,value FROM metadata WHERE key>='sync.outbox.zeduza.' AND "
                                                  "key<'sync.outbox.zeduza/' AND json_valid(value) AND "
                                                  "json_extract(value,'$.mutation.entityType')='case' AND "
                                                  "json_extract(value,'$.mutation.entityId')=? AND "
                                                  "json_extract(value,'$.mutation.operation')='create' AND "
                                                  "json_extract(value,'$.unsent')=1 AND json_extract(value,'$.generation')=?"),
            {caseId, ownedGeneration()});
    if (!rows.next()) {
        return;
    }
    const QString key = rows.value(0).toString();
    QJsonObject entry = parseJsonObject(rows.value(1).toString().toUtf8(), kUnreadable);
    rows.finish();
    const bool folderFirst = folderReachesServerFirst(folderId);
    QJsonObject mutation = entry.value(QStringLiteral("mutation")).toObject();
    QJsonObject created = mutation.value(QStringLiteral("patch")).toObject();
    if (!folderFirst || !created.contains(QStringLiteral("folderId"))) {
        return;
    }
    created.insert(QStringLiteral("folderId"), folderId);
    mutation.insert(QStringLiteral("patch"), created);
    entry.insert(QStringLiteral("mutation"), mutation);
    store.executePrepared(QStringLiteral("UPDATE metadata SET value=? WHERE key=?"), {storedJsonText(entry), key});
}

// A move made while the creation of the folder it went to could not be read (its row damaged) left
// the case's creation in the folder it left.
void SyncChangeQueue::carryWaitingMovesIntoUnsentCreates()
{
    QList<std::pair<QString, QString>> moves;
    QSqlQuery rows = store.execute(QStringLiteral(
            "SELECT DISTINCT r.id,r.folder FROM metadata o JOIN records r ON r.id=json_extract(o.value,'$.mutation.entityId') "
            "WHERE o.key>='sync.outbox.zeduza.' AND o.key<'sync.outbox.zeduza/' AND json_valid(o.value) AND "
            "json_extract(o.value,'$.mutation.entityType')='case' AND json_extract(o.value,'$.mutation.operation')='update' "
            "AND json_extract(o.value,'$.mutation.patch.folderId')=r.folder"));
    while (rows.next()) {
        moves.append({rows.value(0).toString(), rows.value(1).toString()});
    }
    rows.finish();
    for (const auto& [caseId, folderId] : moves) {
        carryMoveIntoUnsentCreate(caseId, folderId);
    }
}

QString SyncChangeQueue::append(const QString& type, const QString& id, const QString& operation,
        const QJsonObject& patch, const QString& changedAt, qint64 baseVersion, const QJsonObject& reconciliation,
        const QByteArray& patchText)
{
    const QString mutationId = newId();
    const qint64 last = queueing ? queueing->lastSequence : lastSequence();
    if (last >= kLastSequence) {
        throw std::runtime_error("同步队列序号无效");
    }
    const qint64 sequence = last + 1;
    QJsonObject mutation{{QStringLiteral("mutationId"), mutationId}, {QStringLiteral("entityType"), type},
            {QStringLiteral("entityId"), id}, {QStringLiteral("operation"), operation},
            {QStringLiteral("baseServerVersion"), baseVersion}, {QStringLiteral("patchVersion"), 1},
            {QStringLiteral("patch"), patch}, {QStringLiteral("clientChangedAt"), changedAt}};
    if (!reconciliation.isEmpty()) {
        mutation.insert(QStringLiteral("reconciliation"), reconciliation);
    }
    const QJsonObject entry{{QStringLiteral("generation"), queueing ? queueing->owned : ownedGeneration()},
            {QStringLiteral("sequence"), sequence}, {QStringLiteral("unsent"), true},
            {QStringLiteral("mutation"), mutation}};
    store.executePrepared(QStringLiteral("INSERT INTO metadata(key,value) VALUES(?,?)"),
            {tracking::outboxKey(kOutboxPrefix, sequence),
                    patchText.isEmpty() ? storedJsonText(entry) : entryTextWithPatch(entry, patchText)});
    if (queueing) {
        queueing->lastSequence = sequence;
    } else {
        writeLastSequence(sequence);
    }
    store.markSyncQueueChanged();
    return mutationId;
}

qint64 SyncChangeQueue::lastSequence()
{
    // The counter never goes below the outbox's highest entry: a counter that no longer reads
    // (a damaged row) is taken up again from there rather than failing every save.
    qint64 last = highestSequence(store);
    if (const auto counter = tracking::metadataText(store, QStringLiteral("sync.local.sequence"))) {
        static const QRegularExpression digits(QStringLiteral("^[0-9]{1,19}$"));
        bool ok = digits.match(*counter).hasMatch();
        const qint64 stored = ok ? counter->toLongLong(&ok) : 0;
        if (ok) {
            last = std::max(last, stored);
        }
    }
    return last;
}

void SyncChangeQueue::writeLastSequence(qint64 sequence)
{
    store.executePrepared(QStringLiteral("INSERT INTO metadata(key,value) VALUES('sync.local.sequence',?) "
                                 "ON CONFLICT(key) DO UPDATE SET value=excluded.value"),
            {QString::number(sequence)});
}

void SyncChangeQueue::markDispatched(const QJsonArray& mutations)
{
    // The batch the last nextBatch chose is marked by the entries' texts it was read from: an entry
    // that still holds that very text (of this generation, not yet sent, with the change sent)
    // and ends with its "unsent" member, as this program writes it, has that member's text
    // replaced, with no JSON read or written again. Any other goes the ways below.
    // The entries so marked are kept as parsed for the batch's receipt (see dispatchedEntry).
    const QList<Chosen> batch = std::exchange(chosen, {});
    dispatched.clear();
    const bool chosenBatch = batch.size() == mutations.size();
    const QString tail = QStringLiteral(",\"unsent\":true}");
    QList<MarkedText> byText;
    QList<qsizetype> textOf(mutations.size(), -1);
    for (qsizetype at = 0; chosenBatch && at < mutations.size(); ++at) {
        const Chosen& made = batch.at(at);
        if (!made.text.isEmpty() && made.text.endsWith(tail) && mutations.at(at).toObject() == made.mutation) {
            textOf[at] = byText.size();
            byText.append({made.key, made.text, made.text.chopped(tail.size()) + QStringLiteral(",\"unsent\":false}")});
        }
    }
    const QSet<QString> markedKeys = markByText(store, byText);
    QJsonArray others;
    for (qsizetype at = 0; at < mutations.size(); ++at) {
        if (textOf[at] >= 0 && markedKeys.contains(byText.at(textOf[at]).key)) {
            const Chosen& made = batch.at(at);
            QJsonObject entry = made.entry;
            entry.insert(QStringLiteral("unsent"), false);
            dispatched.insert(made.mutation.value(QStringLiteral("mutationId")).toString(),
                    Dispatched{made.key, byText.at(textOf[at]).marked, entry});
            continue;
        }
        others.append(mutations.at(at));
    }
    // Each other entry is marked in the workspace itself where it holds the very text of the change
    // sent, of this generation and not yet sent; only one whose text differs (written another way,
    // or changed) is read and compared here.
    const QString marked = QStringLiteral("UPDATE metadata SET value=json_set(value,'$.unsent',json('false')) "
                                          "WHERE %1 AND %2=? AND %3=? AND %4='true' AND json_extract(value,'$.mutation')=?")
                                   .arg(tracking::outboxRange(), tracking::outboxField("$.mutation.mutationId"),
                                           tracking::outboxField("$.generation"), tracking::outboxFieldType("$.unsent"));
    const QString owned = ownedGeneration();
    for (const QJsonValue& value : others) {
        const QJsonObject mutation = value.toObject();
        if (store.executePrepared(marked, {mutation.value(QStringLiteral("mutationId")).toString(), owned,
                                                  storedJsonText(mutation)})
                        .numRowsAffected()
                == 1) {
            continue;
        }
        auto [key, entry] = entryOf(store, mutation.value(QStringLiteral("mutationId")).toString());
        if (entry.value(QStringLiteral("generation")) != QJsonValue(ownedGeneration())
                || entry.value(QStringLiteral("unsent")) != QJsonValue(true)
                || entry.value(QStringLiteral("mutation")) != QJsonValue(mutation)) {
            throw std::runtime_error(kChanged);
        }
        entry.insert(QStringLiteral("unsent"), false);
        store.executePrepared(QStringLiteral("UPDATE metadata SET value=? WHERE key=?"), {storedJsonText(entry), key});
    }
}

std::optional<SyncChangeQueue::Dispatched> SyncChangeQueue::dispatchedEntry(const QString& mutationId) const
{
    const auto found = dispatched.constFind(mutationId);
    if (found == dispatched.cend()) {
        return std::nullopt;
    }
    return *found;
}

void SyncChangeQueue::release(const QJsonObject& request, bool rebuilt)
{
    if (request.value(QStringLiteral("generation")) != QJsonValue(ownedGeneration())
            || request.value(QStringLiteral("protocolVersion")) != QJsonValue(4)
            || !request.value(QStringLiteral("mutations")).isArray()) {
        throw std::runtime_error("同步请求与本机资料不一致");
    }
    qint64 previous = 0;  // the sequence of the batch's last entry still here
    for (const QJsonValue& value : request.value(QStringLiteral("mutations")).toArray()) {
        const QJsonObject mutation = value.toObject();
        // An entry that is gone was set aside as a damaged row: the rebuild that follows queues its
        // entity again from what this device holds. A change of an entity the server had, whose
        // entity has later changes waiting, goes back as it was sent, before them: the server may
        // hold it already (its answer was lost), and a later change of the same field then goes
        // over this device's own text instead of meeting it as another device's. Where the
        // rebuild came first (the server answers that the batch never reached it), it left the
        // entity of a creation in the batch to the batch: the creation goes back before the later
        // changes too, which alone would ask about an entity nobody deleted as gone from the cloud.
        // The creation of a case the start-up repair stands in for (a tool removed its row) is
        // all that is left of what the user wrote in it: it goes back where it was, so that the
        // server's case, or this creation where the server never got it, takes the stand-in's
        // place, and the repair's text never goes up as the user's case.
        if (!hasEntry(store, mutation.value(QStringLiteral("mutationId")).toString())) {
            const QJsonValue operation = mutation.value(QStringLiteral("operation"));
            if (operation == QJsonValue(QStringLiteral("create"))
                    && standsIn(mutation.value(QStringLiteral("entityType")).toString(),
                            mutation.value(QStringLiteral("entityId")).toString())) {
                putBackAfter(mutation, previous);
            } else if (operation == QJsonValue(QStringLiteral("update"))
                    || (rebuilt && operation == QJsonValue(QStringLiteral("create")))) {
                putBackSent(mutation);
            }
            continue;
        }
        auto [key, entry] = entryOf(store, mutation.value(QStringLiteral("mutationId")).toString());
        previous = entry.value(QStringLiteral("sequence")).toInteger(previous);
        if (entry.value(QStringLiteral("generation")) != QJsonValue(ownedGeneration())
                || entry.value(QStringLiteral("mutation")) != value) {
            throw std::runtime_error(kChanged);
        }
        entry.insert(QStringLiteral("unsent"), true);
        store.executePrepared(QStringLiteral("UPDATE metadata SET value=? WHERE key=?"), {storedJsonText(entry), key});
    }
}

void SyncChangeQueue::putBackSent(const QJsonObject& mutation)
{
    QSqlQuery first = store.execute(QStringLiteral(
            "SELECT min(key) FROM metadata WHERE key>='sync.outbox.zeduza.' AND key<'sync.outbox.zeduza/' AND "
            "json_valid(value) AND json_extract(value,'$.mutation.entityType')=? AND "
            "json_extract(value,'$.mutation.entityId')=?"),
            {mutation.value(QStringLiteral("entityType")).toString(), mutation.value(QStringLiteral("entityId")).toString()});
    bool later = false;
    qint64 sequence = 0;
    if (first.next() && !first.value(0).isNull()) {
        sequence = first.value(0).toString().mid(kOutboxPrefix.size()).toLongLong(&later);
    }
    first.finish();
    if (!later) {
        return;  // nothing of the entity waits: the rebuild sends what differs from the library
    }
    // The free sequence right before the entity's first later change: where the damaged row was,
    // or a gap nearer still (sequences are never given twice).
    do {
        --sequence;
    } while (sequence > 0 && tracking::metadataText(store, tracking::outboxKey(kOutboxPrefix, sequence)));
    if (sequence <= 0) {
        return;
    }
    insertSent(mutation, sequence);
}

// The first free sequence after the batch's entry before it: where the damaged row was, or a gap
// nearer still (sequences are never given twice), so it goes before every change queued after it.
void SyncChangeQueue::putBackAfter(const QJsonObject& mutation, qint64 previous)
{
    qint64 sequence = previous + 1;
    while (tracking::metadataText(store, tracking::outboxKey(kOutboxPrefix, sequence))) {
        ++sequence;
    }
    insertSent(mutation, sequence);
}

void SyncChangeQueue::insertSent(const QJsonObject& mutation, qint64 sequence)
{
    const QJsonObject entry{{QStringLiteral("generation"), ownedGeneration()}, {QStringLiteral("sequence"), sequence},
            {QStringLiteral("unsent"), true}, {QStringLiteral("mutation"), mutation}};
    store.execute(QStringLiteral("INSERT INTO metadata(key,value) VALUES(?,?)"),
            {tracking::outboxKey(kOutboxPrefix, sequence), storedJsonText(entry)});
    store.markSyncQueueChanged();
}

bool SyncChangeQueue::knowsEntity(const QString& type, const QString& id)
{
    return syncrecord::knows(store, type, id);
}

// Whether the server ever held the entity: a review of a creation it refused records version 0.
bool SyncChangeQueue::serverEverHeld(const QString& type, const QString& id)
{
    return store.execute(QStringLiteral("SELECT 1 FROM metadata WHERE key=? AND json_valid(value) AND "
                                        "json_extract(value,'$.serverVersion')>0"),
                   {syncrecord::key(type, id)})
            .next();
}

// A folder made and deleted between two runs still goes up, and its deletion after it, when a
// waiting change of a case or group names it: that case was made in it and moved out, and its
// creation would name a folder the server never had.
bool SyncChangeQueue::namedByWaitingChange(const QString& type, const QString& id)
{
    return type == QStringLiteral("folder")
            && store.execute(QStringLiteral("SELECT 1 FROM metadata WHERE key LIKE 'sync.outbox.zeduza.%' "
                                            "AND json_extract(value,'$.mutation.entityType')<>'folder' "
                                            "AND json_extract(value,'$.mutation.patch.folderId')=? LIMIT 1"),
                       {id})
                       .next();
}

bool SyncChangeQueue::supersedeUnsent(const QString& type, const QString& id)
{
    QList<std::pair<QString, QJsonObject>> chain;
    QSqlQuery rows = store.execute(QStringLiteral("SELECT key,value FROM metadata WHERE key LIKE 'sync.outbox.zeduza.%' "
                                                  "AND json_extract(value,'$.mutation.entityType')=? "
                                                  "AND json_extract(value,'$.mutation.entityId')=? ORDER BY key"),
            {type, id});
    while (rows.next()) {
        chain.append({rows.value(0).toString(), parseJsonObject(rows.value(1).toString().toUtf8(), kUnreadable)});
    }
    rows.finish();
    if (chain.isEmpty() || namedByWaitingChange(type, id)) {
        return false;
    }
    // An earlier deletion leaves the chain as it is; a change that went out (its answer not yet
    // taken) stays, and the deletion follows it.
    const QString owned = ownedGeneration();
    bool dispatched = false;
    for (const auto& [key, entry] : chain) {
        if (entry.value(QStringLiteral("generation")) != QJsonValue(owned)
                || entry.value(QStringLiteral("mutation")).toObject().value(QStringLiteral("operation"))
                        == QJsonValue(QStringLiteral("delete"))) {
            return false;
        }
        dispatched = dispatched || entry.value(QStringLiteral("unsent")) != QJsonValue(true);
    }
    for (const auto& [key, entry] : chain) {
        if (entry.value(QStringLiteral("unsent")) != QJsonValue(true)) {
            continue;
        }
        store.execute(QStringLiteral("DELETE FROM metadata WHERE key=?"), {key});
        store.execute(QStringLiteral("DELETE FROM metadata WHERE key=? AND json_extract(value,'$.resolutionId')=?"),
                {QStringLiteral("sync.review.zeduza.%1.%2").arg(type, id),
                        entry.value(QStringLiteral("mutation")).toObject().value(QStringLiteral("mutationId")).toString()});
    }
    store.markSyncQueueChanged();
    const bool created = chain.first().second.value(QStringLiteral("mutation")).toObject().value(QStringLiteral("operation"))
            == QJsonValue(QStringLiteral("create"));
    return created && !dispatched && !knowsEntity(type, id);
}

// What the user deleted is kept beside the deletion waiting to go up, as the library held it (the
// fields a change carries): where the server's side differs from it by nothing, the deletion took
// what the user saw, whatever version the server now gives that content.
void SyncChangeQueue::keepWhatDeletionTook(const QString& kind, const QString& id, const QJsonObject& before)
{
    store.execute(QStringLiteral("UPDATE metadata SET value=json_set(value,'$.held',json(?)) WHERE key=(SELECT max(key) "
                                 "FROM metadata WHERE %1 AND %2=? AND %3=? AND %4='delete' AND %5=1)")
                          .arg(tracking::outboxRange(), tracking::outboxField("$.mutation.entityType"),
                                  tracking::outboxField("$.mutation.entityId"),
                                  tracking::outboxField("$.mutation.operation"), tracking::outboxField("$.unsent")),
            {storedJsonText(syncrecord::baselineOf(kind, before)), kind, id});
}

// What the user saw of the server's side of an entity they delete: the server's payload at the
// version this device last knew, else, where this device knows no version of it (a re-sync from
// the local data dropped the versions, or the answer to its creation was lost), the library's row
// the user deleted, also where a change of it waits: a server that holds just that row took
// nothing the user did not see. Empty where neither tells it.
QJsonObject SyncChangeQueue::serverSideShown(const QString& kind, const QString& id, const QString& oldBody)
{
    const std::optional<QString> text = tracking::metadataText(store, syncrecord::key(kind, id));
    const SyncServerRecord record = text ? syncrecord::readable(*text) : SyncServerRecord();
    if (record.live() && record.baseline) {
        return *record.baseline;
    }
    if (record.known) {
        return {};
    }
    QJsonParseError error{};
    const QJsonDocument row = QJsonDocument::fromJson(oldBody.toUtf8(), &error);
    return error.error == QJsonParseError::NoError && row.isObject()
            ? syncrecord::baselineOf(kind, payloadOf(kind, row.object()))
            : QJsonObject();
}

QJsonObject SyncChangeQueue::heldWhenDeleted(const QJsonObject& entry)
{
    return entry.value(QStringLiteral("held")).toObject();
}
