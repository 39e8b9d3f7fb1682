#include "SyncRecordAdapter.h"

#include "engine/SnapshotCodec.h"
#include "store/JsonSafeInteger.h"
#include "store/PortableCase.h"
#include "store/PortableRecordCheck.h"
#include "store/Preferences.h"
#include "store/Store.h"
#include "store/StoredSettings.h"
#include "store/SyncChangeQueue.h"
#include "store/SyncMetadata.h"
#include "store/SyncOutboxIndex.h"
#include "store/SyncServerRecord.h"
#include "store/TextRules.h"
#include "store/TitleSortKey.h"
#include "store/WorkspaceIds.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QSqlQuery>
#include <QUuid>

#include <optional>
#include <stdexcept>
#include <utility>

namespace session {

namespace {

const char* const kAdapterFailure = "同步资料无法确认，原资料已保留";

void require(bool condition)
{
    if (!condition) {
        throw std::runtime_error(kAdapterFailure);
    }
}

QString compact(const QJsonValue& value)
{
    return QString::fromUtf8(value.isArray() ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                                             : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
}

bool isEntityUuid(const QJsonValue& value)
{
    return value.isString() && tracking::isUuidText(value.toString());
}

void checkPreferences(const QJsonObject& record)
{
    require(record.value("showAdditionalInformation").isBool());
    require(record.value("showAllHiddenSpirits").isBool());
    const QJsonObject defaults = defaultPreferences();
    QJsonObject values;
    for (auto it = defaults.begin(); it != defaults.end(); ++it) {
        if (record.contains(it.key())) {
            values.insert(it.key(), record.value(it.key()));
        }
    }
    validatePreferences(values);
    if (record.contains("folderOrder")) {
        require(record.value("folderOrder").isArray());
        QSet<QString> seen;
        for (const QJsonValue& id : record.value("folderOrder").toArray()) {
            require(isEntityUuid(id) && !seen.contains(id.toString()));
            seen.insert(id.toString());
        }
    }
}

// The texts of a pulled payload with a limit, by entity type.
struct Text {
    const char* type;
    const char* member;
    const char* label;
    int limit;
};
const Text texts[] = {{"case", "title", "标题", 100}, {"case", "question", "所问何事", questionLimit},
        {"case", "judgment", "断语", longTextLimit}, {"note", "content", "批注", longTextLimit},
        {"folder", "name", "文件夹名称", 50}};

// Why one text of a pulled payload cannot be stored, or empty.
QString textRefusal(const Text& text, const QJsonValue& value)
{
    if (!value.isString()) {
        return {};
    }
    return checkTextField(value.toString(), QString::fromUtf8(text.label), text.limit, true, false).refusal;
}

// Why a pulled payload cannot be stored, as the user reads it: the text over its limit, or a payload
// this version does not read.
QString refusalOf(const QString& type, const QJsonObject& payload)
{
    for (const Text& text : texts) {
        if (type == QLatin1String(text.type)) {
            const QString refusal = textRefusal(text, payload.value(QLatin1String(text.member)));
            if (!refusal.isEmpty()) {
                return refusal;
            }
        }
    }
    return QStringLiteral("内容不完整或格式不符");
}


// What names a pulled entity to the user, from its own payload: a case's title, a folder's name,
// the case of a note.
QString labelOf(const QString& type, const QJsonObject& payload)
{
    const char* member = type == QLatin1String("case") ? "title" : type == QLatin1String("folder") ? "name" : "caseId";
    return payload.value(QLatin1String(member)).toString();
}

} // namespace

QJsonObject parseMetadataObject(const QVariant& value)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(value.toByteArray(), &error);
    require(error.error == QJsonParseError::NoError && document.isObject());
    return document.object();
}

QString syncEntityKey(const QJsonObject& object)
{
    return object.value("entityType").toString() + ':' + object.value("entityId").toString();
}

SyncRecordAdapter::SyncRecordAdapter(Store& store, SyncChangeQueue& queue) : store(store), queue(queue)
{
    require(&queue.workspace() == &store);
}

QJsonObject SyncRecordAdapter::metadataObject(const QString& key)
{
    // A key lookup: the one row is read ahead, so the kept statement is done.
    QSqlQuery& query = store.executePrepared(QStringLiteral("SELECT value FROM metadata WHERE key=?"), {key});
    return query.next() ? parseMetadataObject(query.value(0)) : QJsonObject();
}

SyncServerRecord SyncRecordAdapter::serverRecord(const QString& type, const QString& id)
{
    try {
        return syncrecord::read(store, type, id);
    } catch (const tracking::DamagedSyncRow&) {
        throw std::runtime_error(kAdapterFailure);
    }
}

void SyncRecordAdapter::checkEntity(const QJsonObject& entity)
{
    checkEnvelope(entity);
    checkContent(entity);
}

// What every entity of the protocol carries, whatever its payload: a fault here is the server's.
void SyncRecordAdapter::checkEnvelope(const QJsonObject& entity)
{
    const QString type = entity.value("entityType").toString();
    require(type == "folder" || type == "case" || type == "note" || type == "preferences");
    const QJsonValue id = entity.value("entityId");
    require(type == "preferences" ? id == QJsonValue("preferences") : isEntityUuid(id));
    require(tracking::isJsonSafeInteger(entity.value("serverVersion")));
    require(entity.value("deleted").isBool() && entity.value("fieldVersions").isObject()
            && entity.value("payload").isObject());
    const QJsonObject fieldVersions = entity.value("fieldVersions").toObject();
    for (auto it = fieldVersions.begin(); it != fieldVersions.end(); ++it) {
        require(tracking::isJsonSafeInteger(it.value()));
    }
}

// The payload of a live entity, as this device stores it.
void SyncRecordAdapter::checkContent(const QJsonObject& entity)
{
    if (entity.value("deleted").toBool()) {
        return;
    }
    const QString type = entity.value("entityType").toString();
    QJsonObject record = entity.value("payload").toObject();
    record.insert("id", entity.value("entityId"));
    if (type == "preferences") {
        checkPreferences(record);
        return;
    }
    // A text an older version stored beyond the byte limit (it counted clusters only) and
    // uploaded is taken as it is: refusing it would stop every pull and lose it on this device.
    backup::validatePortableRecord(type + "s.ndjson", record, backup::TextBytes::AsStored);
    if (type == "folder") {
        require(record.value("normalizedName").isString());
    } else if (type == "case") {
        require(record.value("titleNormalized").isString() && record.value("titleSortKey").isString());
        require(tracking::isJsonSafeInteger(record.value("sortKeyVersion"))
                && tracking::isJsonSafeInteger(record.value("guaLocalDateKey")));
    } else {
        require(tracking::isJsonSafeInteger(record.value("orderKey")));
    }
}

QString SyncRecordAdapter::storageRefusal(const QJsonObject& entity)
{
    try {
        checkContent(entity);
    } catch (const std::exception&) {
        return refusalOf(entity.value("entityType").toString(), entity.value("payload").toObject());
    }
    return {};
}

QString SyncRecordAdapter::overLimitRefusal(const QJsonObject& entity)
{
    const QString type = entity.value("entityType").toString();
    const QJsonObject payload = entity.value("payload").toObject();
    for (const Text& text : texts) {
        if (type == QLatin1String(text.type)) {
            const QString refusal = textRefusal(text, payload.value(QLatin1String(text.member)));
            if (!refusal.isEmpty()) {
                return refusal;
            }
        }
    }
    return {};
}

QJsonObject SyncRecordAdapter::storablePart(const QString& type, const QJsonObject& payload)
{
    QJsonObject part;
    for (const char* link : {"folderId", "caseId"}) {
        if (payload.value(QLatin1String(link)).isString()) {
            part.insert(QLatin1String(link), payload.value(QLatin1String(link)));
        }
    }
    for (const Text& text : texts) {
        const QJsonValue value = payload.value(QLatin1String(text.member));
        if (type == QLatin1String(text.type) && value.isString() && textRefusal(text, value).isEmpty()) {
            part.insert(QLatin1String(text.member), value);
        }
    }
    return part;
}

void SyncRecordAdapter::applyEntity(const QJsonObject& entity, const QString& serverTime, bool versionOnly)
{
    checkEntity(entity);
    writeCheckedEntity(entity, serverTime, versionOnly);
}

SyncRecordAdapter::StagedEntity SyncRecordAdapter::stageEntity(const QJsonObject& entity, const SettledVersions& settled)
{
    StagedEntity staged;
    staged.type = entity.value("entityType").toString();
    staged.id = entity.value("entityId").toString();
    staged.version = qint64(entity.value("serverVersion").toDouble());
    staged.deleted = entity.value("deleted").toBool();
    try {
        checkEnvelope(entity);
    } catch (...) {
        staged.failure = std::current_exception();
        return staged;
    }
    const QJsonObject payload = entity.value("payload").toObject();
    const auto held = settled.constFind(staged.type + ':' + staged.id);
    if (!staged.deleted && held != settled.cend() && *held == staged.version
            && (staged.type == QLatin1String("case") || staged.type == QLatin1String("note"))) {
        QJsonObject head = entity;
        head.insert("payload", syncrecord::baselineOf(staged.type, payload));
        staged.body = compact(head);
        staged.settled = true;
        return staged;
    }
    try {
        checkContent(entity);
        if (staged.type == QLatin1String("case") && !staged.deleted) {
            staged.row = caseRow(staged.id, payload);
            // The row is written from its conversion; the payload stays as the server's baseline.
            QJsonObject head = entity;
            head.insert("payload", syncrecord::baselineOf(staged.type, payload));
            staged.body = compact(head);
            return staged;
        }
    } catch (const std::exception&) {
        // Set aside by itself: the rest of the round is stored.
        staged.refusal = refusalOf(staged.type, payload);
        staged.label = labelOf(staged.type, payload);
        staged.row = CaseRow();
        // A case or note keeps what names it, so that a deletion here of the folder or case it
        // hangs on names it too.
        QJsonObject head = entity;
        const bool named = staged.type == QLatin1String("case") || staged.type == QLatin1String("note");
        head.insert("payload", named ? storablePart(staged.type, payload) : QJsonObject());
        head.insert("refusal", staged.refusal);
        staged.body = compact(head);
        return staged;
    }
    staged.body = compact(entity);
    return staged;
}

SyncRecordAdapter::CaseRow SyncRecordAdapter::caseRow(const QString& id, const QJsonObject& payload)
{
    QJsonObject portable = payload;
    portable.insert("id", id);
    QJsonObject record = backup::fromPortableCase(portable);
    record.remove("id");
    record.remove("folder");
    record.insert("snapshot", engine::compactSnapshot(record.value("snapshot").toObject()));
    return CaseRow{compact(record), titleSortKey(record.value("title").toString())};
}

void SyncRecordAdapter::writeCheckedEntity(const QJsonObject& entity, const QString& serverTime, bool versionOnly,
        const CaseRow* converted)
{
    const QString type = entity.value("entityType").toString();
    const QString id = entity.value("entityId").toString();
    const SyncServerRecord stored = serverRecord(type, id);
    if (stored.known) {
        const double storedVersion = stored.version.toDouble();
        const double version = entity.value("serverVersion").toDouble();
        if (storedVersion > version || (storedVersion == version && stored.deleted)) {
            // A deletion already recorded while local work kept the row (a recovery after a restore
            // recorded it so) takes the row once the round brings that deletion with nothing holding
            // it back: no later round of changes brings it again.
            if (!versionOnly && storedVersion == version && entity.value("deleted").toBool()) {
                removeEntity(type, id);
            }
            sendNamesHeldApart();
            return;
        }
    }
    settled.remove(type + ':' + id);
    if (!versionOnly) {
        if (entity.value("deleted").toBool()) {
            removeEntity(type, id);
        } else {
            writeRow(type, id, entity.value("payload").toObject(), serverTime, converted);
        }
        // The server's version has taken the place of what the start-up repair stood in for it
        // (where only the version is taken, the row still holds what the repair did); the record
        // drops what the library held when a version of it was set aside.
        store.executePrepared(QStringLiteral("DELETE FROM metadata WHERE key=?"), {"sync.standin.zeduza." + type + '.' + id});
    } else if (type == QLatin1String("case") && entity.value("deleted").toBool() && stored.live() && stored.baseline) {
        queue.keepStandInsCase(id, *stored.baseline);
    }
    syncrecord::write(store, entity, serverTime, versionOnly);
    sendNamesHeldApart();
}

// Two folders the server holds under one name (made on two devices before either learned of the
// other) cannot stand here side by side: the one made first keeps the name, the other takes the
// first free "name（2）", "name（3）"…, as every device decides alike, and that name goes up as a
// change of it. Returns the name the folder being written gets.
QString SyncRecordAdapter::nameHeldApart(const QString& id, const QJsonObject& payload)
{
    const QString name = payload.value("name").toString();
    QSqlQuery holder = store.execute(QStringLiteral("SELECT id,coalesce(json_extract(payload,'$.createdAt'),'') FROM folders "
                                                    "WHERE name=? AND id<>?"),
            {name, id});
    if (!holder.next()) {
        return name;
    }
    const QString other = holder.value(0).toString();
    const std::pair<QString, QString> otherMade{holder.value(1).toString(), other};
    holder.finish();
    const std::pair<QString, QString> made{payload.value("createdAtUtc").toString(), id};
    if (otherMade < made) {
        heldApart.append(id);
        return freeNameBeside(name, id);
    }
    store.execute(QStringLiteral("UPDATE folders SET name=? WHERE id=?"), {freeNameBeside(name, other), other});
    heldApart.append(other);
    return name;
}

// The first "name（n）" no other folder holds. The folder that takes it is left out of the search:
// one held apart already in this round (its own version coming after the other folder's) keeps
// the name it was given rather than stepping on to the next.
QString SyncRecordAdapter::freeNameBeside(const QString& name, const QString& takerId)
{
    QString free;
    for (int n = 2; free.isEmpty()
            || store.execute(QStringLiteral("SELECT 1 FROM folders WHERE name=? AND id<>?"), {free, takerId}).next();
            ++n) {
        free = QStringLiteral("%1（%2）").arg(name).arg(n);
    }
    return free;
}

// Whether a name is one the rule above gives a folder held apart from another of the name it had:
// that name with a "（n）", n from 2 on.
bool SyncRecordAdapter::heldApartFrom(const QString& name, const QString& original)
{
    const QString opening = original + QStringLiteral("（");
    if (!name.startsWith(opening) || !name.endsWith(QStringLiteral("）"))) {
        return false;
    }
    const QString counter = name.mid(opening.size(), name.size() - opening.size() - 1);
    bool number = false;
    const int n = counter.toInt(&number);
    return number && n >= 2 && counter == QString::number(n);
}

void SyncRecordAdapter::sendNamesHeldApart()
{
    const QStringList renamed = std::exchange(heldApart, {});
    for (const QString& id : renamed) {
        const QJsonObject local = localPayload(QStringLiteral("folder"), id);
        queue.enqueue(QStringLiteral("folder"), id, QStringLiteral("update"),
                {{"name", local.value("name")}, {"normalizedName", local.value("normalizedName")},
                        {"updatedAtUtc", local.value("updatedAtUtc")}},
                utcNowText());
    }
}

void SyncRecordAdapter::writeRow(const QString& type, const QString& id, const QJsonObject& payload,
        const QString& serverTime, const CaseRow* converted)
{
    if (type == "folder") {
        const QString name = nameHeldApart(id, payload);
        const QJsonObject row{{"id", id},
                {"name", name},
                {"sortMode", payload.value("sortMode")},
                {"includeInStatistics", payload.value("includeInStatistics")},
                {"createdAt", payload.value("createdAtUtc")},
                {"updatedAt", payload.value("updatedAtUtc")}};
        store.execute(QStringLiteral("INSERT INTO folders(id,name,payload) VALUES(?,?,?) "
                                     "ON CONFLICT(id) DO UPDATE SET name=excluded.name,payload=excluded.payload"),
                {id, name, compact(row)});
    } else if (type == "case") {
        const CaseRow row = converted ? *converted : caseRow(id, payload);
        store.executePrepared(QStringLiteral("INSERT INTO records(id,folder,payload,title_key) VALUES(?,?,?,?) "
                                             "ON CONFLICT(id) DO UPDATE SET folder=excluded.folder,"
                                             "payload=excluded.payload,title_key=excluded.title_key "
                                             // A row holding this already (the server's answer to
                                             // this device's own change) is left as it is.
                                             "WHERE records.folder IS NOT excluded.folder OR "
                                             "records.payload IS NOT excluded.payload OR "
                                             "records.title_key IS NOT excluded.title_key"),
                {id, payload.value("folderId").toString(), row.payload, row.titleKey});
    } else if (type == "note") {
        store.executePrepared(QStringLiteral("INSERT INTO notes(id,record,content,created_at,updated_at) VALUES(?,?,?,?,?) "
                                     "ON CONFLICT(id) DO UPDATE SET record=excluded.record,content=excluded.content,"
                                     "created_at=excluded.created_at,updated_at=excluded.updated_at "
                                     // As a case's row: one holding this already is left as it is.
                                     "WHERE notes.record IS NOT excluded.record OR notes.content IS NOT excluded.content "
                                     "OR notes.created_at IS NOT excluded.created_at "
                                     "OR notes.updated_at IS NOT excluded.updated_at"),
                {id, payload.value("caseId").toString(), payload.value("content").toString(),
                        payload.value("createdAtUtc").toString(), payload.value("updatedAtUtc").toString()});
    } else {
        // Laid over every local member that still reads: a damaged one hides no other.
        const std::optional<ObjectMembers> stored = readStoredSettings(store);
        QJsonObject settings = stored ? stored->members : QJsonObject();
        const QJsonObject defaults = defaultPreferences();
        for (auto it = defaults.begin(); it != defaults.end(); ++it) {
            if (payload.contains(it.key())) {
                settings.insert(it.key(), payload.value(it.key()));
            }
        }
        settings.insert("settingsSchemaVersion", 7);
        settings.insert("applicationSettingsIncluded", true);
        if (!settings.contains("updatedAtUtc")) {
            settings.insert("updatedAtUtc", serverTime);
        }
        tracking::upsertMetadata(store, QStringLiteral("portable.settings"), settings);
        if (payload.contains("folderOrder")) {
            store.execute(QStringLiteral("INSERT INTO metadata VALUES('folderOrder',?) "
                                         "ON CONFLICT(key) DO UPDATE SET value=excluded.value"),
                    {compact(payload.value("folderOrder"))});
        }
    }
}

// Such a case stood in for the server's version, whose place a deletion takes as a version does:
// once no note, waiting change, review or group of the user's holds it, nothing of it is anyone's.
void SyncRecordAdapter::dropStandInsTheServerLacks()
{
    // A waiting change of the case, or one naming it as a note's case, is read from the outbox's
    // entity index instead of parsing every waiting change.
    const QString outbox = QStringLiteral("o");
    QSqlQuery rows = store.execute(QStringLiteral(
            "SELECT r.id FROM records r JOIN metadata m ON m.key='sync.standin.zeduza.case.'||r.id "
            "WHERE json_valid(m.value) AND json_extract(m.value,'$.movedTo') IS NULL "
            "AND NOT EXISTS(SELECT 1 FROM notes n WHERE n.record=r.id) "
            "AND NOT EXISTS(SELECT 1 FROM case_group_members g WHERE g.record=r.id) "
            "AND NOT EXISTS(SELECT 1 FROM metadata o WHERE %1 AND (%2=r.id OR %3=r.id)) "
            "AND NOT EXISTS(SELECT 1 FROM metadata v WHERE v.key='sync.review.zeduza.case.'||r.id)")
                    .arg(tracking::outboxRange(outbox), tracking::outboxField("$.mutation.entityId", outbox),
                            tracking::outboxTextField("$.mutation.patch.caseId", outbox)));
    QStringList cases;
    while (rows.next()) {
        cases.append(rows.value(0).toString());
    }
    rows.finish();
    for (const QString& id : cases) {
        const SyncServerRecord known = serverRecord(QStringLiteral("case"), id);
        if (known.known && !known.deleted) {
            continue;
        }
        store.execute(QStringLiteral("DELETE FROM records WHERE id=?"), {id});
        store.execute(QStringLiteral("DELETE FROM metadata WHERE key=?"), {QStringLiteral("sync.standin.zeduza.case.") + id});
    }
}

void SyncRecordAdapter::dropEmptyStandInFolders()
{
    QSqlQuery rows = store.execute(QStringLiteral(
            "SELECT key,substr(key,length('sync.standin.zeduza.folder.')+1) FROM metadata WHERE "
            "key>='sync.standin.zeduza.folder.' AND key<'sync.standin.zeduza.folder/'"));
    QList<std::pair<QString, QString>> folders;
    while (rows.next()) {
        folders.append({rows.value(0).toString(), rows.value(1).toString()});
    }
    rows.finish();
    for (const auto& [key, id] : folders) {
        const bool empty = !store.execute(QStringLiteral("SELECT 1 FROM records WHERE folder=? UNION ALL "
                                                         "SELECT 1 FROM case_groups WHERE folder=?"),
                                         {id, id})
                                    .next();
        if (empty && !syncrecord::knows(store, QStringLiteral("folder"), id)) {
            store.execute(QStringLiteral("DELETE FROM folders WHERE id=?"), {id});
            store.execute(QStringLiteral("DELETE FROM metadata WHERE key=?"), {key});
        }
    }
}

void SyncRecordAdapter::removeEntity(const QString& type, const QString& id)
{
    settled.remove(type + ':' + id);
    if (type == "preferences") {
        store.execute(QStringLiteral("DELETE FROM metadata WHERE key='folderOrder'"));
        return;
    }
    const QString table = type == "folder" ? QStringLiteral("folders")
            : type == "case"               ? QStringLiteral("records")
                                           : QStringLiteral("notes");
    // The table name is one of three fixed words; the id is bound.
    store.execute(QStringLiteral("DELETE FROM %1 WHERE id=?").arg(table), {id});
}

} // namespace session
