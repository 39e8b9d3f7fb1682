#include "store/SyncChangeQueue.h"

#include "engine/QtJsonText.h"

#include "store/ParallelWork.h"
#include "store/SyncGroups.h"
#include "store/SyncMetadata.h"
#include "store/SyncServerRecord.h"

#include "store/Store.h"
#include "store/StoredJson.h"
#include "store/WorkspaceIds.h"

#include <QJsonDocument>
#include <QScopeGuard>
#include <QSqlQuery>
#include <QStringList>

#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

const QString kOwnershipKey = QStringLiteral("sync.local.zeduza");
const char* const kUnreadable = "待同步资料格式无效，原资料已保留";

QString rowBody(const QString& table, const QString& side)
{
    QString body;
    if (table == QStringLiteral("folders")) {
        body = QStringLiteral("json_set(%1.payload,'$.id',%1.id,'$.name',%1.name)");
    } else if (table == QStringLiteral("records")) {
        body = QStringLiteral("json_set(%1.payload,'$.id',%1.id,'$.folder',%1.folder)");
    } else {
        body = QStringLiteral("json_object('id',%1.id,'caseId',%1.record,'content',%1.content,"
                              "'createdAtUtc',%1.created_at,'updatedAtUtc',%1.updated_at)");
    }
    return body.arg(side);
}

QString triggerStatement(const QString& table, const QString& kind, const QString& operation)
{
    const QString id = operation == QStringLiteral("DELETE") ? QStringLiteral("OLD.id") : QStringLiteral("NEW.id");
    const QString before = operation == QStringLiteral("INSERT") ? QStringLiteral("NULL") : rowBody(table, QStringLiteral("OLD"));
    const QString after = operation == QStringLiteral("DELETE") ? QStringLiteral("NULL") : rowBody(table, QStringLiteral("NEW"));
    return QStringLiteral("CREATE TEMP TRIGGER sync_%1_%2 AFTER %2 ON main.%1 WHEN sync_capturing() BEGIN INSERT INTO "
                          "sync_local_changes(kind,id,old_body,new_body) VALUES('%3',%4,%5,%6); END")
            .arg(table, operation, kind, id, before, after);
}

// The time a change is queued with: the payload's own modification time, or
// now for content stored before times were kept, so that old data never
// blocks sync.
QString changeTimeOf(const QJsonObject& payload)
{
    const QString time = payload.value(QStringLiteral("updatedAtUtc")).toString();
    return tracking::isIsoDateTime(time) ? time : utcNowText();
}

// The rows of a library converted to what goes up a group at a time: bounded memory, and each
// group shared out among the threads.
constexpr qsizetype kConvertedGroup = 512;

struct Converted {
    QString id;
    QJsonObject payload;
    QByteArray payloadText;  // compact, as the outbox entry holds it
    std::exception_ptr failure;
};

// Each row's id and payload, or what failed, in the rows' order: the conversions are pure and
// run on the calling thread and a few others.
std::vector<Converted> converted(const QString& kind, const QStringList& bodies)
{
    std::vector<Converted> out(size_t(bodies.size()));
    parallelwork::forEachInParallel(bodies.size(), [&](qsizetype i) {
        Converted& each = out[size_t(i)];
        try {
            const QJsonObject row = parseJsonObject(bodies.at(i).toUtf8(), kUnreadable);
            each.id = row.value(QStringLiteral("id")).toString();
            each.payload = SyncChangeQueue::payloadOf(kind, row);
            each.payloadText = engine::compactQtJson(each.payload);
        } catch (...) {
            each.failure = std::current_exception();
        }
    });
    return out;
}

// Every key of the new payload whose value differs from the old one's.
QJsonObject changedKeys(const QJsonObject& now, const QJsonObject& before)
{
    QJsonObject patch;
    for (auto it = now.begin(); it != now.end(); ++it) {
        if (!before.contains(it.key()) || before.value(it.key()) != it.value()) {
            patch.insert(it.key(), it.value());
        }
    }
    return patch;
}

// Whether the start-up repair made the entity in place of one the server holds (a case it moved
// is marked too, but stays the user's).
bool madeStandIn(Store& store, const QString& key)
{
    const std::optional<QString> marker = tracking::metadataText(store, key);
    return marker && !QJsonDocument::fromJson(marker->toUtf8()).object().contains(QStringLiteral("movedTo"));
}

} // namespace

SyncChangeQueue::SyncChangeQueue(Store& store, QString accountId, QString generation)
    : store(store)
    , account(std::move(accountId))
    , generation(std::move(generation))
    , captureSwitch(store.connection())
{
    if (!tracking::isUuidText(account) || !tracking::isUuidText(this->generation)) {
        throw std::invalid_argument("同步账号或资料代次无效");
    }
    if (const auto row = tracking::metadataText(store, kOwnershipKey)) {
        const QJsonObject owner = tracking::syncRowObject(*row, kUnreadable);
        if (owner.value(QStringLiteral("version")) != QJsonValue(1)
                || owner.value(QStringLiteral("accountId")) != QJsonValue(account)
                || owner.value(QStringLiteral("generation")) != QJsonValue(this->generation)) {
            throw std::runtime_error("同步资料归属不一致，原资料已保留");
        }
    }
    store.execute(QStringLiteral("CREATE TEMP TABLE sync_local_changes(seq INTEGER PRIMARY KEY,kind TEXT NOT NULL,"
                                 "id TEXT NOT NULL,old_body TEXT,new_body TEXT)"));
    const QList<std::pair<QString, QString>> tables = {
        {QStringLiteral("folders"), QStringLiteral("folder")},
        {QStringLiteral("records"), QStringLiteral("case")},
        {QStringLiteral("notes"), QStringLiteral("note")},
    };
    for (const auto& [table, kind] : tables) {
        for (const QString& operation : {QStringLiteral("INSERT"), QStringLiteral("UPDATE"), QStringLiteral("DELETE")}) {
            store.execute(triggerStatement(table, kind, operation));
        }
    }
}

void SyncChangeQueue::initialize()
{
    const QJsonObject owner{{QStringLiteral("version"), 1}, {QStringLiteral("accountId"), account},
            {QStringLiteral("generation"), ownedGeneration()}};
    store.execute(QStringLiteral("INSERT INTO metadata(key,value) VALUES('sync.local.zeduza',?)"),
            {storedJsonText(owner)});
    // Nothing else writes the outbox or the binding while the library is queued: each change takes
    // the next sequence from here, and the counter is written once at the end.
    const qint64 first = lastSequence();
    queueing = Queueing{first, owner.value(QStringLiteral("generation")).toString()};
    const auto done = qScopeGuard([this] { queueing.reset(); });
    const QList<std::pair<QString, QString>> sources = {
        {QStringLiteral("folder"), QStringLiteral("SELECT json_set(payload,'$.id',id,'$.name',name) FROM folders ORDER BY seq")},
        {QStringLiteral("case"), QStringLiteral("SELECT json_set(payload,'$.id',id,'$.folder',folder) FROM records ORDER BY seq")},
        {QStringLiteral("note"), QStringLiteral("SELECT json_object('id',id,'caseId',record,'content',content,'createdAtUtc',"
                                                "created_at,'updatedAtUtc',updated_at) FROM notes ORDER BY created_at,id")},
    };
    for (const auto& [kind, sql] : sources) {
        QStringList bodies;
        QSqlQuery rows = store.execute(sql);
        while (rows.next()) {
            bodies.append(rows.value(0).toString());
        }
        rows.finish();
        // A library's conversions (a case's whole chart each) run on a few threads, a group at a
        // time; the changes are queued here in the rows' order, and a row that does not read
        // fails at its turn as it would one after another.
        for (qsizetype from = 0; from < bodies.size(); from += kConvertedGroup) {
            const std::vector<Converted> group = converted(kind, bodies.mid(from, kConvertedGroup));
            for (const Converted& each : group) {
                if (each.failure) {
                    std::rethrow_exception(each.failure);
                }
                enqueue(kind, each.id, QStringLiteral("create"), each.payload, changeTimeOf(each.payload),
                        each.payloadText);
            }
        }
    }
    enqueue(QStringLiteral("preferences"), QStringLiteral("preferences"), QStringLiteral("create"),
            preferencesPayload(), utcNowText());
    if (queueing->lastSequence != first) {
        writeLastSequence(queueing->lastSequence);
    }
}

QString SyncChangeQueue::ownedGeneration()
{
    const auto row = tracking::metadataText(store, kOwnershipKey);
    if (!row) {
        return generation;
    }
    const QJsonObject owner = tracking::syncRowObject(*row, kUnreadable);
    const QString owned = owner.value(QStringLiteral("generation")).toString();
    if (owner.value(QStringLiteral("accountId")) != QJsonValue(account) || !tracking::isUuidText(owned)) {
        throw std::runtime_error("同步资料归属不一致");
    }
    return owned;
}

void SyncChangeQueue::requireCaptured()
{
    preferencesSnapshot = preferencesPayload();
    if (store.execute(QStringLiteral("SELECT 1 FROM sync_local_changes LIMIT 1")).next()) {
        throw std::runtime_error("上次资料变更尚未处理，原资料已保留");
    }
}

void SyncChangeQueue::capture()
{
    struct Change {
        QString kind;
        QString id;
        QString oldBody;
        QString newBody;
    };
    QList<Change> changes;
    QSqlQuery groups = store.execute(
            QStringLiteral("SELECT kind,id,MIN(seq),MAX(seq) FROM sync_local_changes GROUP BY kind,id ORDER BY MIN(seq)"));
    while (groups.next()) {
        QSqlQuery first = store.execute(QStringLiteral("SELECT old_body FROM sync_local_changes WHERE seq=?"), {groups.value(2)});
        QSqlQuery last = store.execute(QStringLiteral("SELECT new_body FROM sync_local_changes WHERE seq=?"), {groups.value(3)});
        first.next();
        last.next();
        changes.append({groups.value(0).toString(), groups.value(1).toString(), first.value(0).toString(),
                last.value(0).toString()});
    }
    groups.finish();
    for (const Change& change : changes) {
        captureRecord(change.kind, change.id, change.oldBody, change.newBody);
    }
    capturePreferences();
    store.execute(QStringLiteral("DELETE FROM sync_local_changes"));
}

const QStringList SyncChangeQueue::standInFields{QStringLiteral("title"), QStringLiteral("question"),
        QStringLiteral("judgment"), QStringLiteral("verificationStatus")};

bool SyncChangeQueue::standsIn(const QString& type, const QString& id)
{
    return madeStandIn(store, QStringLiteral("sync.standin.zeduza.%1.%2").arg(type, id));
}

QJsonObject SyncChangeQueue::standInShown(const QString& caseId)
{
    const std::optional<QString> marker =
            tracking::metadataText(store, QStringLiteral("sync.standin.zeduza.case.") + caseId);
    return marker ? QJsonDocument::fromJson(marker->toUtf8()).object().value(QStringLiteral("shown")).toObject()
                  : QJsonObject();
}

std::pair<QJsonObject, qint64> SyncChangeQueue::standInLastMade(const QString& caseId)
{
    const std::optional<QString> text =
            tracking::metadataText(store, QStringLiteral("sync.standin.zeduza.case.") + caseId);
    const QJsonObject marker = text ? QJsonDocument::fromJson(text->toUtf8()).object() : QJsonObject();
    const bool remade = marker.value(QStringLiteral("remade")).isObject();
    return {marker.value(remade ? QStringLiteral("remade") : QStringLiteral("shown")).toObject(),
            marker.value(remade ? QStringLiteral("remadeAfter") : QStringLiteral("after")).toInteger(0)};
}

bool SyncChangeQueue::editsStandIn(const QJsonObject& entry)
{
    const QJsonObject mutation = entry.value(QStringLiteral("mutation")).toObject();
    const QString id = mutation.value(QStringLiteral("entityId")).toString();
    if (mutation.value(QStringLiteral("entityType")) != QJsonValue(QStringLiteral("case"))
            || mutation.value(QStringLiteral("operation")) != QJsonValue(QStringLiteral("update"))
            || !standsIn(QStringLiteral("case"), id)) {
        return false;
    }
    // The marker holds the outbox's last entry when the repair made the case.
    const QString marker = *tracking::metadataText(store, QStringLiteral("sync.standin.zeduza.case.") + id);
    const qint64 after = QJsonDocument::fromJson(marker.toUtf8()).object().value(QStringLiteral("after")).toInteger(0);
    return entry.value(QStringLiteral("sequence")).toInteger(0) > after;
}

void SyncChangeQueue::keepStandInsCase(const QString& caseId, const QJsonObject& held)
{
    const QString key = QStringLiteral("sync.standin.zeduza.case.") + caseId;
    const std::optional<QString> text = tracking::metadataText(store, key);
    if (!text || !standsIn(QStringLiteral("case"), caseId)) {
        return;
    }
    QJsonObject marker = QJsonDocument::fromJson(text->toUtf8()).object();
    marker.insert(QStringLiteral("held"), held);
    tracking::upsertMetadata(store, key, marker);
}

QJsonObject SyncChangeQueue::standInsCase(const QString& caseId)
{
    const std::optional<QString> marker =
            tracking::metadataText(store, QStringLiteral("sync.standin.zeduza.case.") + caseId);
    return marker ? QJsonDocument::fromJson(marker->toUtf8()).object().value(QStringLiteral("held")).toObject()
                  : QJsonObject();
}

// A stand-in the start-up repair made for a case the server holds is not the user's to delete
// there, nor are the notes it kept that go with it: the server's case takes its place at the
// next run, its notes attached. A note that goes with a stand-in becomes one until then. A note
// of a stand-in deleted by itself, and a case the repair only moved, are the user's: deleting
// them is the user's change.
bool SyncChangeQueue::deletesStandIn(const QString& kind, const QString& id, const QString& oldBody)
{
    const QString prefix = QStringLiteral("sync.standin.zeduza.");
    if (madeStandIn(store, prefix + kind + QLatin1Char('.') + id)) {
        return true;
    }
    if (kind != QLatin1String("note") || !knowsEntity(kind, id)) {
        return false;
    }
    const QString caseId = parseJsonObject(oldBody.toUtf8(), kUnreadable).value(QStringLiteral("caseId")).toString();
    if (caseId.isEmpty() || !madeStandIn(store, prefix + QStringLiteral("case.") + caseId)
            || store.execute(QStringLiteral("SELECT 1 FROM records WHERE id=?"), {caseId}).next()) {
        return false;
    }
    tracking::upsertMetadata(store, prefix + QStringLiteral("note.") + id, {{QStringLiteral("version"), 1}});
    return true;
}

// A folder the start-up repair made for its stand-ins that the user puts a case into is the
// user's from then on: it goes up before the case.
void SyncChangeQueue::claimStandInFolder(const QString& folderId)
{
    const QString key = QStringLiteral("sync.standin.zeduza.folder.") + folderId;
    if (folderId.isEmpty() || !tracking::metadataText(store, key)) {
        return;
    }
    store.execute(QStringLiteral("DELETE FROM metadata WHERE key=?"), {key});
    QSqlQuery row = store.execute(QStringLiteral("SELECT json_set(payload,'$.id',id,'$.name',name) FROM folders WHERE id=?"),
            {folderId});
    if (!row.next()) {
        return;
    }
    const QJsonObject payload = payloadOf(QStringLiteral("folder"), parseJsonObject(row.value(0).toString().toUtf8(), kUnreadable));
    row.finish();
    enqueue(QStringLiteral("folder"), folderId, QStringLiteral("create"), payload, changeTimeOf(payload));
    // A removed folder of its name whose creation waits can no longer come back beside it.
    store.carryUnsentCasesIntoTheirFolders();
}

// A case whose creation waits names the folder it was made in; the start-up repair may since have
// put it elsewhere here (a stand-in in its place). A user deleting that folder, which shows nothing
// of the case, deletes only the folder: the creation goes up where the case now is (the repair's
// folder taken over first), and the folder's own creation and deletion need never leave.
void SyncChangeQueue::carryCreationsShownElsewhere(const QString& folderId)
{
    QList<std::pair<QString, QString>> cases;
    QSqlQuery rows = store.execute(QStringLiteral(
            "SELECT DISTINCT r.id,r.folder FROM metadata o JOIN records r ON r.id=json_extract(o.value,'$.mutation.entityId') "
            "WHERE o.key>='sync.outbox.zeduza.' AND o.key<'sync.outbox.zeduza/' AND json_valid(o.value) AND "
            "json_extract(o.value,'$.mutation.entityType')='case' AND json_extract(o.value,'$.mutation.operation')='create' "
            "AND json_extract(o.value,'$.unsent')=1 AND json_extract(o.value,'$.mutation.patch.folderId')=? AND r.folder<>?"),
            {folderId, folderId});
    while (rows.next()) {
        cases.append({rows.value(0).toString(), rows.value(1).toString()});
    }
    rows.finish();
    for (const auto& [caseId, shownIn] : cases) {
        claimStandInFolder(shownIn);
        carryMoveIntoUnsentCreate(caseId, shownIn);
    }
}

void SyncChangeQueue::captureRecord(const QString& kind, const QString& id, const QString& oldBody,
        const QString& newBody)
{
    // A NULL body reads as a null QString.
    const bool created = oldBody.isNull();
    const bool deleted = newBody.isNull();
    if (created && deleted) {
        return;
    }
    if (deleted && deletesStandIn(kind, id, oldBody)) {
        // What the user wrote in it and never sent goes with it.
        supersedeUnsent(kind, id);
        return;
    }
    if (deleted && kind == QLatin1String("folder")) {
        carryCreationsShownElsewhere(id);
    }
    // Told before the deletion drops the changes that never left this device.
    const QJsonObject shownOfServer = deleted ? serverSideShown(kind, id, oldBody) : QJsonObject();
    if (deleted && supersedeUnsent(kind, id)) {
        return;
    }
    // The repair's own folder renamed or changed by the user is the user's from then on: it goes
    // up whole, as the server never had it.
    if (!deleted && kind == QStringLiteral("folder")
            && tracking::metadataText(store, QStringLiteral("sync.standin.zeduza.folder.") + id)) {
        claimStandInFolder(id);
        return;
    }
    const QJsonObject before = created ? QJsonObject() : payloadOf(kind, parseJsonObject(oldBody.toUtf8(), kUnreadable));
    const QJsonObject after = deleted ? QJsonObject() : payloadOf(kind, parseJsonObject(newBody.toUtf8(), kUnreadable));
    if (before == after) {
        return;
    }
    if (!created && !deleted && kind == QStringLiteral("case")
            && before.value(QStringLiteral("resultSnapshot")) != after.value(QStringLiteral("resultSnapshot"))) {
        throw std::runtime_error("同步中的卦盘替换需要先核对，原资料已保留");
    }
    QJsonObject patch = deleted ? QJsonObject() : changedKeys(after, before);
    if (!created && !deleted) {
        QJsonObject substantive = patch;
        substantive.remove(QStringLiteral("updatedAtUtc"));
        if (substantive.isEmpty()) {
            return;
        }
        if (kind == QStringLiteral("folder") && patch.contains(QStringLiteral("name"))) {
            patch.insert(QStringLiteral("normalizedName"), after.value(QStringLiteral("normalizedName")));
        }
        if (kind == QStringLiteral("case") && patch.contains(QStringLiteral("title"))) {
            for (const char* key : {"titleNormalized", "titleSortKey", "sortKeyVersion"}) {
                patch.insert(QLatin1String(key), after.value(QLatin1String(key)));
            }
        }
        patch.insert(QStringLiteral("updatedAtUtc"), after.value(QStringLiteral("updatedAtUtc")));
    }
    const QString operation = deleted ? QStringLiteral("delete") : created ? QStringLiteral("create") : QStringLiteral("update");
    enqueue(kind, id, operation, patch, changeTimeOf(deleted ? before : after));
    if (deleted && !shownOfServer.isEmpty()) {
        keepWhatDeletionTook(kind, id, shownOfServer);
    }
}

void SyncChangeQueue::capturePreferences()
{
    const QJsonObject current = preferencesPayload();
    QJsonObject difference;
    for (auto it = current.begin(); it != current.end(); ++it) {
        const QJsonValue previous = preferencesSnapshot.contains(it.key()) ? preferencesSnapshot.value(it.key()) : QJsonValue();
        if (previous != it.value()) {
            difference.insert(it.key(), it.value());
        }
    }
    if (difference.isEmpty()) {
        return;
    }
    const bool known =
            syncrecord::read(store, QStringLiteral("preferences"), QStringLiteral("preferences")).serverVersion() > 0;
    const bool pending = store.execute(QStringLiteral(
            "SELECT 1 FROM metadata WHERE key LIKE 'sync.outbox.zeduza.%' AND "
            "json_extract(value,'$.mutation.entityType')='preferences' LIMIT 1")).next();
    if (!known && !pending) {
        // The whole preferences go as a create for a server that holds none. Where the server
        // holds the account's already (the create the binding queued went with a damaged row),
        // the first pull takes the account's and keeps only the changes waiting as updates: the
        // user's change waits as one too, or it would read as this device's defaults.
        enqueue(QStringLiteral("preferences"), QStringLiteral("preferences"), QStringLiteral("create"), current, utcNowText());
    }
    enqueue(QStringLiteral("preferences"), QStringLiteral("preferences"), QStringLiteral("update"), difference,
            utcNowText());
}

void SyncChangeQueue::withoutCapture(const std::function<void()>& work)
{
    if (store.execute(QStringLiteral("SELECT 1 FROM sync_local_changes LIMIT 1")).next()) {
        throw std::runtime_error("本机变更尚未保存");
    }
    {
        // What the work writes is dropped below: the triggers need not copy it.
        const tracking::SyncCaptureSwitch::Pause paused(captureSwitch);
        if (SyncGroups* groups = store.groupChanges()) {
            groups->withoutCapture(work);
        } else {
            work();
        }
    }
    store.execute(QStringLiteral("DELETE FROM sync_local_changes"));
    preferencesSnapshot = preferencesPayload();
}
