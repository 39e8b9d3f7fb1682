#include "support/SyncServer.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace syncserver {

namespace {

QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString nowText()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

QString digest(const QJsonObject& request)
{
    return QString::fromLatin1(
            QCryptographicHash::hash(QJsonDocument(request).toJson(QJsonDocument::Compact), QCryptographicHash::Sha256)
                    .toHex());
}

qint64 integer(const QJsonValue& value)
{
    return qint64(value.toDouble());
}

bool recordModule(const QString& module)
{
    return module == "zeduza";
}

} // namespace

QByteArray answerText(const QJsonObject& body)
{
    // The reply's keys are written in sorted order, so a page's entries come
    // first: the rest of the reply is written with an empty array there, and
    // the entries' texts, made on a few threads, are put in its place.
    const QJsonArray entries = body.value(QLatin1String("entries")).toArray();
    const bool objects = std::all_of(entries.begin(), entries.end(), [](const QJsonValue& v) { return v.isObject(); });
    if (entries.size() < 2 || !objects) {
        return QJsonDocument(body).toJson(QJsonDocument::Compact);
    }
    QJsonObject rest = body;
    rest.insert(QLatin1String("entries"), QJsonArray());
    const QByteArray outline = QJsonDocument(rest).toJson(QJsonDocument::Compact);
    const QByteArray head = QByteArrayLiteral("{\"entries\":[]");
    if (!outline.startsWith(head)) {
        return QJsonDocument(body).toJson(QJsonDocument::Compact);
    }
    std::vector<QByteArray> texts(size_t(entries.size()));
    std::atomic<qsizetype> next{0};
    const auto write = [&] {
        for (qsizetype i = next++; i < entries.size(); i = next++) {
            texts[size_t(i)] = QJsonDocument(entries.at(i).toObject()).toJson(QJsonDocument::Compact);
        }
    };
    std::vector<std::thread> helpers;
    const unsigned count = std::min<unsigned>(std::max(1u, std::thread::hardware_concurrency()) - 1, 7);
    for (unsigned n = 0; n < count; ++n) {
        helpers.emplace_back(write);
    }
    write();
    for (std::thread& helper : helpers) {
        helper.join();
    }
    QByteArray text = QByteArrayLiteral("{\"entries\":[");
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) {
            text.append(',');
        }
        text.append(texts[i]);
    }
    text.append(']');
    text.append(outline.mid(head.size()));
    return text;
}

Answer refusal(int status, const QString& code, const QString& message)
{
    return Answer{status, QJsonObject{{"code", code}, {"message", message}}};
}

SyncServerModel::SyncServerModel()
    : epoch(newId()), generation(newId()), replacementToken(newId())
{
}

QStringList SyncServerModel::ops() const
{
    QStringList last;
    for (const QString& entry : log) {
        last.append(entry.section('/', -1));
    }
    return last;
}

Answer SyncServerModel::ok(QJsonObject body) const
{
    if (echoEpoch) {
        body.insert("serverEpoch", epoch);
    }
    return Answer{200, body};
}

void SyncServerModel::forgetSessions()
{
    for (auto& [id, session] : sessions) {
        session.lost = true;
    }
}

void SyncServerModel::retireGeneration(bool cleared)
{
    const QString old = generation;
    generation = newId();
    replacementToken = newId();
    // Every generation retired before names the one that now stands in for
    // it, so a workspace that slept through several changes moves straight
    // onto the current one.
    for (QJsonObject& answer : clearedGenerations) {
        answer.insert("generation", generation);
        answer.insert("replacementToken", replacementToken);
    }
    clearedGenerations.insert(old, QJsonObject{{"sourceGeneration", old},
                                           {"generation", generation},
                                           {"replacementToken", replacementToken},
                                           {"known", true},
                                           {"cleared", cleared}});
}

void SyncServerModel::clearDataset()
{
    retireGeneration(true);
    entities.clear();
    tombstones.clear();
    deletionReviewed.clear();
    ++revision;
    for (auto& [id, session] : sessions) {
        session.lost = true;
    }
}

void SyncServerModel::replaceDataset(const Backup& content)
{
    retireGeneration(false);
    entities = content.entities;
    tombstones.clear();
    deletionReviewed.clear();
    revision = std::max(revision, content.revision) + 1;
    const QString groups = QStringLiteral("zeduza-groups");
    rows[groups] = content.rows.count(groups) ? content.rows.at(groups) : std::map<QString, QJsonObject>{};
    const qint64 groupsThrough = content.moduleThrough.count(groups) ? content.moduleThrough.at(groups) : 0;
    moduleThrough[groups] = std::max(moduleThrough[groups], groupsThrough) + 1;
    for (auto& [id, session] : sessions) {
        session.lost = true;
    }
}

QMap<QString, QJsonObject> SyncServerModel::livePayloads() const
{
    QMap<QString, QJsonObject> live;
    for (const auto& [key, entity] : entities) {
        if (entity.value("deleted") != QJsonValue(true)) {
            live.insert(key, entity.value("payload").toObject());
        }
    }
    return live;
}

QJsonObject SyncServerModel::lastLivePayload(const QString& key) const
{
    if (isLive(key)) {
        return entities.at(key).value("payload").toObject();
    }
    const auto kept = tombstones.find(key);
    return kept == tombstones.end() ? QJsonObject() : kept->second;
}

void SyncServerModel::writeEntity(const QString& key, const QJsonObject& patch, const QStringList& dropped)
{
    QJsonObject entity = entities.at(key);
    QJsonObject payload = entity.value("payload").toObject();
    QJsonObject fields = entity.value("fieldVersions").toObject();
    const qint64 version = ++revision;
    for (auto it = patch.begin(); it != patch.end(); ++it) {
        payload.insert(it.key(), it.value());
        fields.insert(it.key(), version);
    }
    for (const QString& member : dropped) {
        payload.remove(member);
        fields.remove(member);
    }
    entity.insert("payload", payload);
    entity.insert("fieldVersions", fields);
    entity.insert("serverVersion", version);
    entities[key] = entity;
}

void SyncServerModel::writeHistoryEntry(const QJsonObject& entry)
{
    history[entry.value("id").toString()] = entry;
    ++moduleThrough["zeduza-history"];
}

void SyncServerModel::writeGroup(const QString& id, const QJsonObject& patch, const QStringList& dropped)
{
    QJsonObject& group = rows["zeduza-groups"].at(id);
    for (auto it = patch.begin(); it != patch.end(); ++it) {
        group.insert(it.key(), it.value());
    }
    for (const QString& member : dropped) {
        group.remove(member);
    }
    group.insert("version", integer(group.value("version")) + 1);
    ++moduleThrough["zeduza-groups"];
}

SyncServerModel::Session* SyncServerModel::sessionByRecovery(const QString& module, const QString& recoveryId)
{
    for (auto& [id, session] : sessions) {
        if (session.module == module && session.recoveryId == recoveryId) {
            return &session;
        }
    }
    return nullptr;
}

QJsonObject SyncServerModel::sessionObject(const Session& session) const
{
    const qint64 through = recordModule(session.module) ? revision : moduleThrough.count(session.module)
                    ? moduleThrough.at(session.module)
                    : 0;
    QJsonObject object{{"protocolVersion", 1},
            {"sessionId", session.id},
            {"generation", generation},
            {"replacementToken", replacementToken},
            {"state", session.state},
            {"processedSequence", session.processed},
            {"acknowledgedSequence", session.acknowledged},
            {"cursor", session.cursor},
            {"minimumCursor", 0},
            {"serverTime", nowText()},
            {"datasetRevision", through},
            {"signedOutReviewVersion", 1},
            {"prepareSupported", prepareSupported}};
    return object;
}

Answer SyncServerModel::answer(const QByteArray& method, const QString& path, const QJsonObject& body)
{
    const QString rest = path.mid(QStringLiteral("sync/session/").size());
    log.append(rest);
    bodies.append(body);
    if (intercept) {
        const Answer replaced = intercept(rest, body);
        if (replaced.status > 0) {
            return replaced;
        }
    }
    if (method == "GET") {
        QJsonObject reply{{"protocolVersion", 1}, {"serverEpoch", epoch}, {"restored", restored}, {"status", status}};
        if (restored && !sourceEpoch.isEmpty()) {
            reply.insert("sourceEpoch", sourceEpoch);
        }
        if (rest.endsWith("heads=1")) {
            QJsonObject heads;
            for (const QString module : {"zeduza", "zeduza-groups", "zeduza-history"}) {
                const qint64 through = recordModule(module) ? revision
                        : moduleThrough.count(module)        ? moduleThrough.at(module)
                                                             : 0;
                heads.insert(module, QJsonObject{{"present", true},
                                             {"generation", generation},
                                             {"replacementToken", replacementToken},
                                             {"through", through}});
            }
            reply.insert("heads", heads);
        }
        return Answer{200, reply};
    }
    if (status != "active") {
        return refusal(503, "SYNC_MAINTENANCE", "维护中");
    }
    if (rest.startsWith("recovery/")) {
        return recovery(rest.mid(QStringLiteral("recovery/").size()), body);
    }
    if (body.value("protocolVersion") != QJsonValue(1) || body.value("serverEpoch") != QJsonValue(epoch)) {
        return refusal(409, "SYNC_SERVER_RESTORED", "服务已恢复");
    }
    const QString module = rest.section('/', 0, 0);
    const QString op = rest.section('/', 1);
    if (module != "zeduza" && module != "zeduza-groups" && module != "zeduza-history") {
        return refusal(404, "NOT_FOUND", "没有这个模块");
    }
    if (op == "open") {
        return open(module, body);
    }
    if (op == "recover" || op == "recover-backup") {
        return recover(module, body, op == "recover-backup");
    }
    if (op == "prepare" || op == "retirement") {
        return retirement(module, body, op == "prepare");
    }
    // A session that was recovered or lost still takes the acknowledgement
    // of a receipt it gave; nothing else.
    const auto known = sessions.find(body.value("sessionId").toString());
    Session* session = known == sessions.end() || (known->second.lost && op != "ack") ? nullptr : &known->second;
    if (!session || session->module != module) {
        return refusal(409, "SYNC_RECOVERY_REQUIRED", "会话已失效");
    }
    if (op == "push") {
        return push(*session, body);
    }
    if (op == "ack") {
        const qint64 sequence = integer(body.value("sequence"));
        const QJsonObject receipt = session->receipts.value(sequence);
        if (receipt.isEmpty() || receipt.value("requestHash") != body.value("requestHash")) {
            return refusal(409, "SYNC_RECOVERY_REQUIRED", "确认无效");
        }
        session->acknowledged = std::max(session->acknowledged, sequence);
        if (processed) {
            processed(rest);
        }
        return ok({{"acknowledgedSequence", sequence}});
    }
    if (op == "pull") {
        return pull(*session, body);
    }
    if (op == "commit-pull") {
        if (body.value("roundId") != QJsonValue(session->roundId)) {
            return refusal(409, "SYNC_PULL_CHANGED", "拉取已变化");
        }
        session->cursor = integer(body.value("cursor"));
        session->state = QStringLiteral("writable");
        if (processed) {
            processed(rest);
        }
        return ok({{"committed", true}});
    }
    return refusal(404, "NOT_FOUND", "没有这个操作");
}

Answer SyncServerModel::open(const QString& module, const QJsonObject& body)
{
    if (recoveryRequiredOnOpen > 0) {
        --recoveryRequiredOnOpen;
        return refusal(409, "SYNC_RECOVERY_REQUIRED", "会话需要核对");
    }
    const QString recoveryId = body.value("recoveryId").toString();
    Session* found = sessionByRecovery(module, recoveryId);
    if (found && found->lost) {
        return refusal(409, "SYNC_RECOVERY_REQUIRED", "会话已失效");
    }
    if (!found) {
        Session fresh;
        fresh.module = module;
        fresh.id = newId();
        fresh.recoveryId = recoveryId;
        sessions.emplace(fresh.id, fresh);
        found = &sessions.at(fresh.id);
    }
    return ok(sessionObject(*found));
}

namespace {

// The parent an entity hangs on, as "type:id"; empty for a folder or the preferences.
QString parentKey(const QString& type, const QJsonObject& payload)
{
    if (type == "case") {
        return "folder:" + payload.value("folderId").toString();
    }
    if (type == "note") {
        return "case:" + payload.value("caseId").toString();
    }
    return {};
}

// Where a mutation is taken in a batch: every change in its order first, then the deletions, notes
// before cases before folders, so a folder is deleted after what the same batch deleted inside it.
int processingRank(const QJsonObject& mutation)
{
    if (mutation.value("operation") != QJsonValue("delete")) {
        return 0;
    }
    const QString type = mutation.value("entityType").toString();
    return type == "note" ? 1 : type == "case" ? 2 : 3;
}

} // namespace

bool SyncServerModel::isLive(const QString& key) const
{
    return entities.count(key) && entities.at(key).value("deleted") != QJsonValue(true);
}

QStringList SyncServerModel::liveChildren(const QString& key) const
{
    const QString type = key.section(':', 0, 0);
    const QString id = key.section(':', 1);
    const QString childType = type == "folder" ? QStringLiteral("case") : type == "case" ? QStringLiteral("note") : QString();
    QStringList children;
    if (childType.isEmpty()) {
        return children;
    }
    for (const auto& [childKey, entity] : entities) {
        if (childKey.startsWith(childType + ':') && entity.value("deleted") != QJsonValue(true)
                && parentKey(childType, entity.value("payload").toObject()) == key) {
            children.append(childKey);
        }
    }
    return children;
}

qint64 SyncServerModel::shownThrough(const QString& device, const QString& key, qint64 current) const
{
    const auto asked = deletionReviewed.find({device, key});
    return asked == deletionReviewed.end() ? current : asked->second;
}

qint64 SyncServerModel::newestUnder(const QString& key) const
{
    qint64 newest = 0;
    for (const QString& child : liveChildren(key)) {
        newest = std::max({newest, integer(entities.at(child).value("serverVersion")), newestUnder(child)});
    }
    return newest;
}

QJsonObject SyncServerModel::storeEntity(const QString& key, const QJsonObject& payload, const QJsonObject& fields,
        bool deleted)
{
    QJsonObject entity{{"entityType", key.section(':', 0, 0)},
            {"entityId", key.section(':', 1)},
            {"serverVersion", ++revision},
            {"fieldVersions", fields},
            {"payload", deleted ? QJsonObject() : payload},
            {"deleted", deleted}};
    if (deleted && entities.count(key) && isLive(key)) {
        tombstones[key] = entities.at(key).value("payload").toObject();
    }
    entities[key] = entity;
    return entity;
}

QJsonObject SyncServerModel::generatedChange(const QJsonObject& entity, const QString& operation) const
{
    QJsonObject change = entity;
    change.insert("revision", entity.value("serverVersion"));
    change.insert("operation", operation);
    return change;
}

void SyncServerModel::deleteWithChildren(const QString& key, QJsonArray& generated)
{
    for (const QString& child : liveChildren(key)) {
        deleteWithChildren(child, generated);
        generated.append(generatedChange(
                storeEntity(child, {}, entities.at(child).value("fieldVersions").toObject(), true), "delete"));
    }
}

namespace {

// The form folder names are compared in, as every client writes it.
QString comparedName(const QString& name)
{
    return name.normalized(QString::NormalizationForm_KC).trimmed().toLower();
}

// The payload with the folder name given, and its compared form.
QJsonObject named(QJsonObject payload, const QString& name)
{
    payload.insert("name", name);
    payload.insert("normalizedName", comparedName(name));
    return payload;
}

} // namespace

QString SyncServerModel::freeFolderName(const QString& key, const QString& name) const
{
    const auto taken = [&](const QString& candidate) {
        for (const auto& [other, entity] : entities) {
            if (other != key && other.startsWith(QLatin1String("folder:")) && isLive(other)
                    && comparedName(entity.value("payload").toObject().value("name").toString()) == comparedName(candidate)) {
                return true;
            }
        }
        return false;
    };
    QString candidate = name;
    for (int n = 2; taken(candidate); ++n) {
        candidate = QStringLiteral("%1（%2）").arg(name).arg(n);
    }
    return candidate;
}

// Whether a change carries the entity whole (every field a creation of it holds), so that an
// entity the server never held can be made from it: made from some of its fields (a rename of a
// folder, say), it would be an entity no client can store.
bool SyncServerModel::carriesWhole(const QString& type, const QJsonObject& patch)
{
    static const std::map<QString, QStringList> required = {
            {"folder", {"name", "normalizedName", "sortMode", "includeInStatistics", "createdAtUtc", "updatedAtUtc"}},
            {"case", {"folderId", "title", "question", "judgment", "guaLocalDateTime", "guaZoneId", "guaOffsetSeconds",
                             "guaTimeUtc", "savedAtUtc", "updatedAtUtc", "source", "verificationStatus",
                             "inputLinesBottomUp", "resultSnapshot", "traditionalPlateText", "accessibilityPlateText",
                             "engineVersion", "ruleProfile", "calendarRuleVersion", "resultSchemaVersion",
                             "formatterVersion", "titleNormalized", "titleSortKey", "sortKeyVersion",
                             "guaLocalDateKey"}},
            {"note", {"caseId", "content", "createdAtUtc", "updatedAtUtc", "orderKey"}}};
    const auto keys = required.find(type);
    if (keys == required.end()) {
        return true;
    }
    return std::all_of(keys->second.begin(), keys->second.end(), [&](const QString& key) { return patch.contains(key); });
}

bool SyncServerModel::changesPreferencesNotHeld(const QJsonObject& request) const
{
    const QJsonArray mutations = request.value("mutations").toArray();
    return !isLive(QStringLiteral("preferences:preferences"))
            && std::any_of(mutations.begin(), mutations.end(), [](const QJsonValue& value) {
                   const QJsonObject mutation = value.toObject();
                   return mutation.value("entityType") == QJsonValue("preferences")
                           && mutation.value("operation") != QJsonValue("create");
               });
}

void SyncServerModel::restoreParents(const QString& type, const QJsonObject& payload, QJsonArray& generated)
{
    const QString parent = parentKey(type, payload);
    if (parent.isEmpty() || isLive(parent) || !tombstones.count(parent)) {
        return;
    }
    QJsonObject kept = tombstones.at(parent);
    if (parent.startsWith(QLatin1String("folder:"))) {
        kept = named(kept, freeFolderName(parent, kept.value("name").toString()));
    }
    restoreParents(parent.section(':', 0, 0), kept, generated);
    generated.append(generatedChange(
            storeEntity(parent, kept, entities.at(parent).value("fieldVersions").toObject(), false), "create"));
}

bool SyncServerModel::parentsRestorable(const QString& type, const QJsonObject& payload) const
{
    const QString parent = parentKey(type, payload);
    if (parent.isEmpty() || isLive(parent)) {
        return true;
    }
    return tombstones.count(parent) > 0 && parentsRestorable(parent.section(':', 0, 0), tombstones.at(parent));
}

// The record module decides as a server that keeps one version per entity: a change made on an
// older version than the one it holds, a deletion of an entity that holds what the deleting device
// has not seen, a change of a deleted entity, a creation of an entity it already holds (another
// device made it first) and a change under a deleted folder or case all wait for the user
// (review_required, with the server's side). A change carrying the user's choice on
// the version the server still holds is applied: a kept deletion takes what hangs on the entity
// with it (when something under it was added or changed since the server asked that device, its
// user has not seen it and is asked again, whatever other devices were asked since), a kept change
// of a deleted entity brings it back, and so does one under a deleted folder or case with its
// parents (strict: a change under a deleted folder or case always waits; the client brings the
// folder or case back first), where it holds them deleted: one under a folder or case it never
// held waits again. An entity it never held (a server restored from a state without it)
// is made only by a change carrying it whole: a change of some of its fields waits as a change of
// a deleted entity would.
QJsonObject SyncServerModel::applyRecordRequest(const QJsonObject& request, const QString& device)
{
    const qint64 from = revision;
    const QJsonArray mutations = request.value("mutations").toArray();
    std::vector<qsizetype> order(size_t(mutations.size()));
    for (qsizetype i = 0; i < mutations.size(); ++i) {
        order[size_t(i)] = i;
    }
    std::stable_sort(order.begin(), order.end(), [&](qsizetype left, qsizetype right) {
        return processingRank(mutations.at(left).toObject()) < processingRank(mutations.at(right).toObject());
    });
    std::vector<QJsonObject> answers(size_t(mutations.size()));
    for (const qsizetype index : order) {
        const QJsonObject mutation = mutations.at(index).toObject();
        const QString type = mutation.value("entityType").toString();
        const QString id = mutation.value("entityId").toString();
        const QString key = type + ':' + id;
        const bool held = entities.count(key) > 0;
        const QJsonObject before = held ? entities.at(key)
                                        : QJsonObject{{"entityType", type},
                                                  {"entityId", id},
                                                  {"serverVersion", 0},
                                                  {"fieldVersions", QJsonObject()},
                                                  {"payload", QJsonObject()},
                                                  {"deleted", true}};  // never held (a server restored without it)
        const QString operation = mutation.value("operation").toString();
        const qint64 current = integer(before.value("serverVersion"));
        const bool live = isLive(key);
        const QJsonObject reconciliation = mutation.value("reconciliation").toObject();
        const bool chosen = reconciliation.value("reviewVersion").isDouble()
                && integer(reconciliation.value("reviewVersion")) == current;
        const bool restore = chosen && reconciliation.value("restoreDeleted") == QJsonValue(true);
        const bool onBase = integer(mutation.value("baseServerVersion")) == current;
        const QJsonObject patch = mutation.value("patch").toObject();
        QJsonObject payload = live ? before.value("payload").toObject() : (tombstones.count(key) ? tombstones.at(key) : QJsonObject());
        for (auto it = patch.begin(); it != patch.end(); ++it) {
            payload.insert(it.key(), it.value());
        }
        const QString parent = parentKey(type, payload);
        const bool orphaned = operation != "delete" && !parent.isEmpty() && !isLive(parent);

        QString outcome;
        QString renamedFrom;
        QJsonArray generated;
        QJsonObject entity = before;
        if (operation == "delete") {
            if (!live) {
                entity = storeEntity(key, {}, before.value("fieldVersions").toObject(), true);
                outcome = QStringLiteral("deleted");
            } else if ((!chosen && (!onBase || !liveChildren(key).isEmpty()))
                    || (chosen && newestUnder(key) > shownThrough(device, key, current))) {
                outcome = QStringLiteral("review_required");
                deletionReviewed[{device, key}] = revision;
            } else {
                deleteWithChildren(key, generated);
                entity = storeEntity(key, {}, before.value("fieldVersions").toObject(), true);
                outcome = QStringLiteral("deleted");
            }
        } else if ((!live && held && !restore) || (!held && operation != "create" && !carriesWhole(type, patch))
                || (orphaned && (!chosen || strict || !parentsRestorable(type, payload)))
                || (live && operation != "create" && !onBase && !chosen) || (live && operation == "create" && !chosen)) {
            outcome = QStringLiteral("review_required");
        } else {
            if (orphaned) {
                restoreParents(type, payload, generated);
            }
            QJsonObject fields = live ? before.value("fieldVersions").toObject() : QJsonObject();
            const qint64 version = revision + 1;
            QJsonObject changedPatch = patch;
            if (!strict && type == "folder" && (!live || patch.contains("name"))) {
                const QString free = freeFolderName(key, payload.value("name").toString());
                if (free != payload.value("name").toString()) {
                    renamedFrom = payload.value("name").toString();
                    payload = named(payload, free);
                    changedPatch = named(changedPatch, free);
                }
            }
            // A field's version is the version its value last changed at: a change that sends a
            // field again with the value it holds leaves its version as it was (strict: every
            // field sent takes the change's version).
            const QJsonObject& changed = live ? changedPatch : payload;
            const QJsonObject held = before.value("payload").toObject();
            for (auto it = changed.begin(); it != changed.end(); ++it) {
                if (strict || !live || !fields.contains(it.key()) || held.value(it.key()) != it.value()) {
                    fields.insert(it.key(), version);
                }
            }
            entity = storeEntity(key, payload, fields, false);
            tombstones.erase(key);
            outcome = QStringLiteral("applied");
        }
        if (outcome != "review_required") {
            ++applied[mutation.value("mutationId").toString()];
        } else if (!isLive(key)) {
            // The client learns that the server's side is a deletion from a change of the server's
            // own at the acknowledged version.
            generated.append(generatedChange(before, "delete"));
        }
        answers[size_t(index)] = QJsonObject{{"mutationId", mutation.value("mutationId")},
                {"entityType", type},
                {"entityId", id},
                {"status", outcome},
                {"serverVersion", entity.value("serverVersion")},
                {"fieldVersions", entity.value("fieldVersions")},
                {"authoritativePayload", entity.value("payload")},
                {"generatedChanges", generated}};
        if (!renamedFrom.isEmpty()) {
            answers[size_t(index)].insert("renamedFrom", renamedFrom);
        }
    }
    QJsonArray acknowledgements;
    for (const QJsonObject& answer : answers) {
        acknowledgements.append(answer);
    }
    return QJsonObject{{"protocolVersion", 4},
            {"datasetGeneration", request.value("generation")},
            {"latestRevision", revision},
            {"serverTime", nowText()},
            {"acknowledgements", acknowledgements},
            {"recovery", QJsonObject{{"from", from},
                                 {"through", revision},
                                 {"generation", generation},
                                 {"replacementToken", replacementToken},
                                 {"sourceGeneration", request.value("generation")}}}};
}

QJsonObject SyncServerModel::applyHistoryRequest(const QJsonObject& request)
{
    const QJsonArray operations = request.value("operations").toArray();
    for (const QJsonValue& value : operations) {
        const QJsonObject action = value.toObject();
        const QString operation = action.value("operation").toString();
        const QString id = action.value("id").toString();
        if (operation == "create") {
            const QJsonObject entry = action.value("entry").toObject();
            history.emplace(entry.value("id").toString(), entry);
        } else if (operation == "update" && history.count(id)) {
            QJsonObject entry = history.at(id);
            QJsonObject draft = entry.value("draft").toObject();
            const QJsonObject fields = action.value("fields").toObject();
            for (auto it = fields.begin(); it != fields.end(); ++it) {
                draft.insert(it.key(), it.value());
            }
            entry.insert("draft", draft);
            history[id] = entry;
        } else if (operation == "link" && history.count(id)) {
            history[id].insert("caseId", action.value("caseId"));
        } else if (operation == "delete") {
            history.erase(id);
        } else if (operation == "clear") {
            history.clear();
            ++historyEpoch;
        }
    }
    // The newest 100 stay.
    while (history.size() > 100) {
        auto oldest = history.begin();
        for (auto it = history.begin(); it != history.end(); ++it) {
            if (it->second.value("createdAtUtcMs").toDouble() < oldest->second.value("createdAtUtcMs").toDouble()) {
                oldest = it;
            }
        }
        history.erase(oldest);
    }
    const qint64 revision = ++moduleThrough["zeduza-history"];
    return QJsonObject{{"protocolVersion", 1},
            {"datasetGeneration", request.value("generation")},
            {"acknowledgedSequence", operations.isEmpty() ? QJsonValue(0) : operations.last().toObject().value("sequence")},
            {"epoch", historyEpoch},
            {"revision", revision}};
}

namespace {

QStringList caseIdsOf(const QJsonValue& group)
{
    QStringList ids;
    for (const QJsonValue& id : group.toObject().value("caseIds").toArray()) {
        ids.append(id.toString());
    }
    return ids;
}

} // namespace

qint64 SyncServerModel::groupVersion(const QString& id) const
{
    const auto& groups = rows.count("zeduza-groups") ? rows.at("zeduza-groups") : std::map<QString, QJsonObject>{};
    return groups.count(id)                  ? integer(groups.at(id).value("version"))
            : deletedGroupVersions.count(id) ? deletedGroupVersions.at(id)
                                             : 0;
}

QJsonValue SyncServerModel::groupOfCase(const QString& caseId) const
{
    if (rows.count("zeduza-groups")) {
        for (const auto& [id, group] : rows.at("zeduza-groups")) {
            if (caseIdsOf(group).contains(caseId)) {
                return group;
            }
        }
    }
    return QJsonValue::Null;
}

qint64 SyncServerModel::storeGroup(const QString& id, const QJsonValue& group)
{
    auto& groups = rows["zeduza-groups"];
    const qint64 version = groupVersion(id) + 1;
    if (group.isObject() && caseIdsOf(group).size() >= 2) {
        QJsonObject stored = group.toObject();
        stored.insert("version", version);
        stored.insert("deleted", false);
        groups[id] = stored;
    } else {
        // A group of fewer than two cases is no group.
        groups.erase(id);
        deletedGroupVersions[id] = version;
    }
    return version;
}

// A group change on the version the server holds is taken whole. One on an older version is laid
// over what changed since: each case's membership and the name go as the side that changed them
// since the change's base says (a deleted group is one of no cases, a missing base knows of no
// change); where both sides changed one of them differently, or the change adds a case another group
// holds now, the server keeps its own and the user is asked (review_required), while what did not
// meet is taken.
QJsonObject SyncServerModel::applyGroupRequest(const QJsonObject& batch)
{
    const QJsonObject request = batch.value("request").toObject();
    ++moduleThrough["zeduza-groups"];
    QJsonObject result{{"protocolVersion", 1},
            {"datasetGeneration", batch.value("generation")},
            {"mutationId", request.value("mutationId")},
            {"status", "applied"}};
    if (batch.value("operation") == QJsonValue("review-item")) {
        return applyGroupChoice(request, result);
    }
    const QString id = request.value("groupId").toString();
    const auto& groups = rows["zeduza-groups"];
    result.insert("groupId", id);
    result.insert("mergeVersion", 1);
    if (integer(request.value("baseVersion")) == groupVersion(id)) {
        result.insert("version", storeGroup(id, request.value("group")));
        return result;
    }
    const QJsonValue local = request.value("group");
    const QJsonValue remote = groups.count(id) ? QJsonValue(groups.at(id)) : QJsonValue::Null;
    const QJsonValue base = request.value("reconciliation").toObject().value("base");
    const bool known = base.isObject();
    const QStringList localCases = caseIdsOf(local);
    const QStringList remoteCases = caseIdsOf(remote);
    const QStringList baseCases = caseIdsOf(base);
    QJsonObject merged = remote.isObject() ? remote.toObject() : local.toObject();
    QJsonArray reviews;
    QStringList cases = remoteCases;
    QStringList all = remoteCases + localCases;
    all.removeDuplicates();
    for (const QString& caseId : all) {
        const bool inLocal = localCases.contains(caseId);
        const bool inRemote = remoteCases.contains(caseId);
        const bool inBase = baseCases.contains(caseId);
        if (inLocal == inRemote || (known && inBase == inLocal)) {
            continue;
        }
        const QJsonValue elsewhere = groupOfCase(caseId);
        if (known && inBase == inRemote && !(inLocal && elsewhere.isObject())) {
            if (inLocal) {
                cases.append(caseId);
            } else {
                cases.removeAll(caseId);
            }
            continue;
        }
        reviews.append(QJsonObject{{"caseId", caseId},
                {"expectedEditedAtMs", QJsonValue::Null},
                {"local", inLocal ? local : QJsonValue::Null},
                {"remote", inRemote ? remote : elsewhere}});
    }
    QJsonValue nameReview = QJsonValue::Null;
    if (local.isObject() && remote.isObject()) {
        const QJsonValue localName = local.toObject().value("name");
        const QJsonValue remoteName = remote.toObject().value("name");
        const QJsonValue baseName = base.toObject().value("name");
        if (localName != remoteName && !(known && baseName == localName)) {
            if (known && baseName == remoteName) {
                merged.insert("name", localName);
            } else {
                nameReview = QJsonObject{{"groupId", id}, {"local", localName}, {"remote", remoteName}};
            }
        }
    }
    QJsonArray caseIds;
    for (const QString& caseId : cases) {
        caseIds.append(caseId);
    }
    merged.insert("caseIds", caseIds);
    merged.remove("version");
    merged.remove("deleted");
    QJsonObject held = remote.toObject();
    held.remove("version");
    held.remove("deleted");
    const bool changed = remote.isObject() ? merged != held : cases.size() >= 2;
    result.insert("version", changed ? storeGroup(id, merged) : groupVersion(id));
    if (!reviews.isEmpty() || nameReview.isObject()) {
        result.insert("status", "review_required");
        result.insert("memberReviewVersion", 1);
        result.insert("memberReviews", reviews);
        result.insert("relatedGroups", QJsonArray());
        result.insert("nameReview", nameReview);
    }
    return result;
}

// The user's choice of a group review is taken while the server still holds what the review
// showed (the group's name, or the group a case is in); otherwise the review is asked again with
// what the server holds now. A choice about a group that is gone has nothing left to settle.
QJsonObject SyncServerModel::applyGroupChoice(const QJsonObject& request, QJsonObject result)
{
    result.insert("kind", request.value("kind"));
    result.insert("targetId", request.value("targetId"));
    result.insert("memberReviewVersion", 1);
    const QString target = request.value("targetId").toString();
    const QJsonValue desired = request.value("desired");
    auto& groups = rows["zeduza-groups"];
    if (request.value("kind") == QJsonValue("group_name")) {
        if (!groups.count(target)) {
            return result;
        }
        const QJsonObject group = groups.at(target);
        if (group.value("name") != request.value("expected")) {
            result.insert("status", "review_required");
            result.insert("authoritativePayload", QJsonObject{{"name", group.value("name")}});
        } else if (desired.isString() && desired != group.value("name")) {
            QJsonObject renamed = group;
            renamed.insert("name", desired);
            storeGroup(target, renamed);
        }
        return result;
    }
    const QJsonValue current = groupOfCase(target);
    const QJsonValue currentId = current.isObject() ? current.toObject().value("id") : QJsonValue::Null;
    if (currentId != request.value("expected").toObject().value("groupId")) {
        result.insert("status", "review_required");
        result.insert("authoritativePayload", QJsonObject{{"group", current}, {"editedAtMs", QJsonValue::Null}});
        return result;
    }
    if (desired == currentId) {
        return result;
    }
    if (current.isObject()) {
        QJsonObject left = current.toObject();
        QStringList cases = caseIdsOf(left);
        cases.removeAll(target);
        left.insert("caseIds", QJsonArray::fromStringList(cases));
        storeGroup(currentId.toString(), left);
    }
    if (desired.isString() && groups.count(desired.toString())) {
        QJsonObject joined = groups.at(desired.toString());
        QJsonArray cases = joined.value("caseIds").toArray();
        cases.append(target);
        joined.insert("caseIds", cases);
        storeGroup(desired.toString(), joined);
    }
    return result;
}

Answer SyncServerModel::push(Session& session, const QJsonObject& body)
{
    const qint64 sequence = integer(body.value("sequence"));
    const QJsonObject request = body.value("request").toObject();
    if (session.receipts.contains(sequence)) {
        // The same batch again (its reply was lost): the same answer.
        if (session.requests.value(sequence) != request) {
            return refusal(409, "SYNC_RECOVERY_REQUIRED", "批次不一致");
        }
        return ok(session.receipts.value(sequence));
    }
    if (sequence != session.processed + 1 || session.state != "writable") {
        return refusal(409, "SYNC_RECOVERY_REQUIRED", "批次顺序不符");
    }
    if (!pushRefusal.isEmpty()) {
        return refusal(pushRefusalStatus, pushRefusal, "云端拒绝");
    }
    if (request.value("generation") != QJsonValue(generation)
            || request.value("datasetToken") != QJsonValue(replacementToken)) {
        return refusal(409, "SYNC_RECOVERY_REQUIRED", "资料代已变化");
    }
    // The preferences are one entity the account holds from its first device's creation on: a
    // change of them where the server holds none has nothing to go over, and the whole batch is
    // refused unprocessed, so that the device sends them whole as their creation instead.
    if (recordModule(session.module) && changesPreferencesNotHeld(request)) {
        return refusal(404, "NOT_FOUND", "没有这份设置");
    }
    QJsonObject result;
    if (recordModule(session.module)) {
        result = applyRecordRequest(request, session.recoveryId);
    } else if (session.module == "zeduza-history") {
        if (integer(request.value("epoch")) != historyEpoch) {
            return refusal(409, "SYNC_RECOVERY_REQUIRED", "历史纪元不符");
        }
        result = applyHistoryRequest(request);
    } else if (request.contains("operation")) {
        result = applyGroupRequest(request);
    } else {
        qint64& through = moduleThrough[session.module];
        ++through;
        for (const QJsonValue& item : request.value("items").toArray()) {
            rows[session.module][item.toString()] = QJsonObject{{"id", item}};
        }
        result = QJsonObject{{"protocolVersion", 1}, {"datasetGeneration", generation}, {"revision", through}};
    }
    const QJsonObject receipt{{"sessionId", session.id},
            {"sequence", sequence},
            {"requestHash", digest(request)},
            {"result", result}};
    session.processed = sequence;
    session.receipts.insert(sequence, receipt);
    session.requests.insert(sequence, request);
    if (processed) {
        processed(session.module + "/push");
    }
    return ok(receipt);
}

Answer SyncServerModel::pull(Session& session, const QJsonObject& body)
{
    const bool records = recordModule(session.module);
    const qint64 through = records ? revision : moduleThrough[session.module];
    if (pullChanged > 0) {
        --pullChanged;
        return refusal(409, "SYNC_PULL_CHANGED", "拉取期间资料已变化");
    }
    const QString roundId = body.value("roundId").toString();
    if (roundId != session.roundId) {
        session.roundId = roundId;
        session.roundThrough = through;
    } else if (session.roundThrough != through) {
        return refusal(409, "SYNC_PULL_CHANGED", "拉取期间资料已变化");
    }
    const qint64 after = integer(body.value("after"));
    const QString afterKey = body.value("afterKey").toString();
    const int limit = int(integer(body.value("limit")));
    QJsonArray entries;
    bool more = false;
    qint64 next = through;
    QString nextKey;
    if (records) {
        std::vector<std::pair<qint64, QString>> order;
        for (const auto& [key, entity] : entities) {
            const qint64 version = integer(entity.value(QLatin1String("serverVersion")));
            if (version > through || version < after || (version == after && (afterKey.isEmpty() || key <= afterKey))) {
                continue;
            }
            if (after == 0 && afterKey.isEmpty() && entity.value(QLatin1String("deleted")) == QJsonValue(true)) {
                continue;  // a snapshot from the start carries live entities only
            }
            order.emplace_back(version, key);
        }
        // Only the page and the one entry after it are needed in order.
        const qsizetype size = qsizetype(order.size());
        const auto needed = order.begin() + (limit >= 0 ? std::min<qsizetype>(size, qsizetype(limit) + 1) : size);
        std::partial_sort(order.begin(), needed, order.end());
        order.erase(needed, order.end());
        for (const auto& [version, key] : order) {
            if (entries.size() == limit) {
                more = true;
                break;
            }
            entries.append(QJsonObject{{"key", key}, {"version", version}, {"entity", entities.at(key)}});
            next = version;
            nextKey = key;
        }
        if (!more) {
            next = through;
            nextKey.clear();
        }
    } else if (session.module == "zeduza-history") {
        for (const auto& [id, entry] : history) {
            if (id <= afterKey) {
                continue;
            }
            if (entries.size() == limit) {
                more = true;
                break;
            }
            QJsonObject staged = entry;
            staged.insert("key", id);
            staged.insert("version", through);
            entries.append(staged);
            nextKey = id;
        }
        if (!more) {
            nextKey.clear();
        }
    } else {
        for (const auto& [id, row] : rows[session.module]) {
            if (id <= afterKey) {
                continue;
            }
            if (entries.size() == limit) {
                more = true;
                break;
            }
            entries.append(QJsonObject{{"group", row}, {"key", id}, {"version", through}});
            nextKey = id;
        }
        if (!more) {
            nextKey.clear();
        }
    }
    QJsonObject reply{{"sessionId", session.id},
            {"roundId", roundId},
            {"generation", generation},
            {"replacementToken", replacementToken},
            {"minimumCursor", 0},
            {"through", through},
            {"next", next},
            {"nextKey", nextKey},
            {"hasMore", more},
            {"entries", entries}};
    if (session.module == "zeduza-history") {
        reply.insert("epoch", historyEpoch);
    }
    if (processed) {
        processed(session.module + "/pull");
    }
    return ok(reply);
}

Answer SyncServerModel::recover(const QString& module, const QJsonObject& body, bool backup)
{
    if (backupRestoredRecovery && !backup) {
        return refusal(409, "SYNC_RECOVERY_REQUIRED", "需要按备份核对");
    }
    Session* session = sessionByRecovery(module, body.value("recoveryId").toString());
    const qint64 sequence = integer(body.value("sequence"));
    QJsonObject resolution;
    const QJsonValue request = body.value("request");
    if (request.isObject()) {
        if (session && session->receipts.contains(sequence) && session->requests.value(sequence) == request.toObject()) {
            resolution = QJsonObject{{"status", "processed"}, {"receipt", session->receipts.value(sequence)}};
        } else {
            resolution = QJsonObject{{"status", "notProcessed"}};
        }
    } else if (body.value("ack").isObject()) {
        resolution = QJsonObject{{"status", "acknowledged"}};
        if (session) {
            session->acknowledged = std::max(session->acknowledged, sequence);
        }
    } else {
        resolution = QJsonObject{{"status", "settled"}};
    }
    // The journal compares the id with the session it stored, lost or not.
    QJsonObject reply{{"sessionId", session ? session->id : newId()}, {"sequence", sequence}, {"resolution", resolution}};
    if (backup) {
        reply.insert("backupRestored", true);
    }
    if (session) {
        // The journal renews and opens a new session under a new recovery id.
        // The old id stays with the lost session: when this reply is lost the
        // journal opens and recovers with it again, and must be told to
        // recover, then get the same session back, not a fresh session.
        session->lost = true;
    }
    if (processed) {
        processed(module + (backup ? "/recover-backup" : "/recover"));
    }
    return ok(reply);
}

Answer SyncServerModel::retirement(const QString& module, const QJsonObject& body, bool prepare)
{
    const QString basis = body.value("generation").toString();
    QJsonObject result;
    if (clearedGenerations.contains(basis)) {
        result = clearedGenerations.value(basis);
    } else if (basis == generation) {
        result = QJsonObject{{"sourceGeneration", basis},
                {"generation", generation},
                {"replacementToken", replacementToken},
                {"known", true},
                {"cleared", false}};
    } else {
        result = QJsonObject{{"sourceGeneration", basis},
                {"generation", generation},
                {"replacementToken", replacementToken},
                {"known", false},
                {"cleared", false}};
    }
    if (!prepare) {
        return ok(result);
    }
    if (!prepareSupported) {
        return refusal(404, "NOT_FOUND", "不支持");
    }
    QJsonObject reply{{"retirement", result}};
    Session* session = sessionByRecovery(module, body.value("recoveryId").toString());
    if (session && !session->lost && basis == generation) {
        reply.insert("session", sessionObject(*session));
    }
    return ok(reply);
}

SyncServerModel::Backup SyncServerModel::backup() const
{
    return Backup{entities, revision, history, historyEpoch, rows, moduleThrough, deletedGroupVersions, deletionReviewed};
}

void SyncServerModel::restoreBackup(const Backup& copy)
{
    sourceEpoch = epoch;
    epoch = newId();
    restored = true;
    entities = copy.entities;
    revision = copy.revision;
    history = copy.history;
    historyEpoch = copy.historyEpoch;
    rows = copy.rows;
    moduleThrough = copy.moduleThrough;
    deletedGroupVersions = copy.deletedGroupVersions;
    deletionReviewed = copy.deletionReviewed;
    restoredRevision = copy.revision;
    recovered.clear();
    restoredVersions.clear();
    for (const auto& [key, entity] : entities) {
        restoredVersions[key] = integer(entity.value("serverVersion"));
    }
    restoredGroupVersions = deletedGroupVersions;
    if (rows.count("zeduza-groups")) {
        for (const auto& [id, group] : rows.at("zeduza-groups")) {
            restoredGroupVersions[id] = integer(group.value("version"));
        }
    }
    recoveredGroups.clear();
    sessions.clear();
    uploads.clear();
}

QJsonObject SyncServerModel::serverRow(const QString& scope, const QString& key) const
{
    if (recordModule(scope)) {
        if (!entities.count(key)) {
            return {};
        }
        const QJsonObject entity = entities.at(key);
        return {{"entity", entity}, {"key", key}, {"version", entity.value("serverVersion")}};
    }
    if (scope == "zeduza-history") {
        if (!history.count(key)) {
            return {};
        }
        QJsonObject entry = history.at(key);
        entry.insert("key", key);
        entry.insert("version", moduleThrough.count(scope) ? moduleThrough.at(scope) : 0);
        return entry;
    }
    if (!rows.count(scope) || !rows.at(scope).count(key)) {
        return {};
    }
    const QJsonObject group = rows.at(scope).at(key);
    return {{"group", group}, {"key", key}, {"version", group.value("version")}};
}

Answer SyncServerModel::recovery(const QString& op, const QJsonObject& body)
{
    if (!restored || body.value("protocolVersion") != QJsonValue(1) || body.value("serverEpoch") != QJsonValue(epoch)
            || body.value("sourceEpoch") != QJsonValue(sourceEpoch)) {
        return refusal(409, "SYNC_SERVER_RESTORED", "恢复请求不符");
    }
    if (op == "inspect") {
        QJsonObject scopes;
        for (const QString scope : {"zeduza", "zeduza-groups", "bazi", "tarot", "zeduza-history", "bazi-history"}) {
            if (!scope.startsWith("zeduza")) {
                scopes.insert(scope, QJsonObject{{"present", false}});
                continue;
            }
            const qint64 through = recordModule(scope) ? revision
                    : moduleThrough.count(scope)       ? moduleThrough.at(scope)
                                                       : 0;
            scopes.insert(scope, QJsonObject{{"present", true}, {"generation", generation},
                                         {"replacementToken", replacementToken}, {"through", through}});
        }
        if (processed) {
            processed("recovery/inspect");
        }
        return Answer{200, QJsonObject{{"protocolVersion", 1}, {"sourceEpoch", sourceEpoch}, {"serverEpoch", epoch},
                                   {"scopes", scopes}}};
    }
    if (op.startsWith("upload/")) {
        return uploadPhase(op.mid(QStringLiteral("upload/").size()), body);
    }
    return refusal(404, "NOT_FOUND", "没有这个操作");
}

Answer SyncServerModel::uploadPhase(const QString& phase, const QJsonObject& body)
{
    const QString requestId = body.value("requestId").toString();
    if (QUuid::fromString(requestId).isNull()) {
        return refusal(400, "SYNC_REQUEST_INVALID", "上传编号无效");
    }
    if (phase == "begin") {
        Upload& upload = uploads[requestId];
        if (!upload.committed) {
            upload = Upload{body.value("scopes").toObject(), false, {}, {}};
        }
        uploadsBegun.append(requestId);
    } else if (!uploads.count(requestId)) {
        return refusal(409, "SYNC_SERVER_RESTORED", "没有这次上传");
    }
    Upload& upload = uploads.at(requestId);
    QJsonObject reply{{"protocolVersion", 1}, {"sourceEpoch", sourceEpoch}, {"serverEpoch", epoch},
            {"requestId", requestId}};
    const QString scope = body.value("scope").toString();
    if (phase == "probe" || phase == "batch") {
        if (upload.committed || !upload.scopes.contains(scope)) {
            return refusal(409, "SYNC_SERVER_RESTORED", "上传范围不符");
        }
    }
    if (phase == "probe") {
        // Needed: the rows this server does not hold as they are, unless
        // this upload already brought them.
        QJsonArray needed;
        for (const QJsonValue& value : body.value("rows").toArray()) {
            const QJsonObject probe = value.toObject();
            const QString key = probe.value("key").toString();
            const QJsonObject own = serverRow(scope, key);
            const bool held = !own.isEmpty() && digest(own) == probe.value("hash").toString();
            if (!held && !upload.rows[scope].count(key)) {
                needed.append(key);
            }
        }
        reply.insert("scope", scope);
        reply.insert("needed", needed);
    } else if (phase == "batch") {
        for (const QJsonValue& value : body.value("rows").toArray()) {
            const QJsonObject row = value.toObject();
            upload.rows[scope][row.value("key").toString()] = row;
        }
    } else if (phase == "commit") {
        if (!upload.committed) {
            upload.committed = true;
            mergeUpload(upload);
            uploadsCommitted.append(requestId);
        }
    } else if (phase == "base") {
        if (!upload.committed) {
            return refusal(409, "SYNC_SERVER_RESTORED", "上传尚未完成");
        }
        const QJsonObject own =
                provesCurrentGeneration(upload, scope) ? serverRow(scope, body.value("key").toString()) : QJsonObject();
        reply.insert("scope", scope);
        reply.insert("key", body.value("key"));
        reply.insert("row", own.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(own));
    } else if (phase != "begin") {
        return refusal(404, "NOT_FOUND", "没有这个阶段");
    }
    reply.insert("status", upload.committed ? "committed" : "uploading");
    if (upload.committed) {
        reply.insert("refused", upload.refused);
    }
    if (processed) {
        processed("recovery/upload/" + phase);
    }
    return Answer{200, reply};
}

bool SyncServerModel::provesCurrentGeneration(const Upload& upload, const QString& scope) const
{
    return upload.scopes.value(scope).toObject().value("generation") == QJsonValue(generation);
}

std::optional<qint64> SyncServerModel::lostStateVersion(const QString& key) const
{
    if (const auto proven = recovered.find(key); proven != recovered.end()) {
        return proven->second.first;
    }
    if (const auto held = restoredVersions.find(key); held != restoredVersions.end()) {
        return held->second;
    }
    return std::nullopt;
}

void SyncServerModel::mergeUpload(Upload& upload)
{
    // What the client proves it had confirmed comes back where the backup
    // holds nothing newer. A proof of a dataset generation the server has
    // since cleared or replaced speaks of data it no longer holds: nothing of
    // it comes back (the client learns of the new generation from its runs).
    for (const auto& [scope, proven] : upload.rows) {
        if (!provesCurrentGeneration(upload, scope)) {
            continue;
        }
        for (const auto& [key, row] : proven) {
            const qint64 version = integer(row.value("version"));
            if (recordModule(scope)) {
                // A proof speaks of the lost state only: it fills in what the restored server
                // lacks of it, or what it holds older of it, never a change made since the
                // restore. A newer proof of the lost state replaces an older one nothing changed
                // since.
                const auto held = entities.find(key);
                const qint64 current = held == entities.end() ? 0 : integer(held->second.value("serverVersion"));
                const auto proven = recovered.find(key);
                const bool lostState = held == entities.end() || (current <= restoredRevision && current < version)
                        || (proven != recovered.end() && proven->second.second == current
                                && proven->second.first < version);
                // A folder or case deleted in the lost state held nothing live there: its deletion
                // takes what the restored server holds under it, as a deletion does, unless some
                // of that changed since the restore (then the deletion does not come back).
                const bool deletion = row.value("entity").toObject().value("deleted") == QJsonValue(true);
                if (lostState && deletion && newestUnder(key) > restoredRevision) {
                    continue;
                }
                if (lostState) {
                    if (deletion) {
                        QJsonArray generated;
                        deleteWithChildren(key, generated);
                        if (held != entities.end() && isLive(key)) {
                            tombstones[key] = held->second.value("payload").toObject();
                        }
                    }
                    // The row comes back at a new version: the one the lost state gave it may
                    // have been given since the restore to another change, which a device that
                    // pulled past it would never take.
                    QJsonObject entity = row.value("entity").toObject();
                    entity.insert("serverVersion", ++revision);
                    entities[key] = entity;
                    recovered[key] = {version, revision};
                } else if (version > lostStateVersion(key).value_or(version)
                        && (held->second.value("deleted") != row.value("entity").toObject().value("deleted")
                                || held->second.value("payload")
                                        != row.value("entity").toObject().value("payload"))) {
                    // A later state of the row than the one a change made since the restore
                    // rests on: the client keeps it as a change of its own (a review where the
                    // server holds something else), never takes the server's row over it. A row
                    // made since the restore by a change on no version (a re-sync from a device's
                    // data) rests on a state this server cannot tell, and is not refused so.
                    upload.refused.append(key);
                }
            } else if (scope == "zeduza-history") {
                if (!history.count(key)) {
                    QJsonObject entry = row;
                    entry.remove("key");
                    entry.remove("version");
                    history.emplace(key, entry);
                }
            } else if (scope == "zeduza-groups") {
                // As with the rows: a group of the lost state comes back where the restored server
                // lacks it or holds it older and unchanged since the restore (a group changed or
                // dissolved since stays as it is now), at a version above every one given since.
                QJsonObject group = row.value("group").toObject();
                const qint64 lost = integer(group.value("version"));
                const qint64 current = groupVersion(key);
                const qint64 atRestore = restoredGroupVersions.count(key) ? restoredGroupVersions.at(key) : 0;
                const auto proven = recoveredGroups.find(key);
                if ((current == atRestore && current < lost)
                        || (proven != recoveredGroups.end() && proven->second.second == current && proven->second.first < lost)) {
                    const qint64 given = std::max(current, lost) + 1;
                    group.insert("version", given);
                    rows[scope][key] = group;
                    recoveredGroups[key] = {lost, given};
                }
            } else {
                const QJsonObject group = row.value("group").toObject();
                auto& groups = rows[scope];
                if (!groups.count(key) || integer(groups.at(key).value("version")) < integer(group.value("version"))) {
                    groups[key] = group;
                }
            }
        }
        if (!recordModule(scope)) {
            ++moduleThrough[scope];
        }
    }
}

} // namespace syncserver
