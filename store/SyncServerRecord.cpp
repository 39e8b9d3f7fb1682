/*
 * Keeps what this device knows of the server's entities as JSON texts in the metadata table, one
 * row per entity, and turns them into SyncServerRecord values and back. write builds a row afresh
 * from a server entity, while keepSetAside, keepDeletionHeldBack and markMadeHere change one
 * member of an existing row and do nothing without one. No transaction is opened here, so a caller
 * that needs several steps to hold together provides it. upgradeRecords works in SQL alone and
 * must agree with the C++ side on the form of key and baseline.
 */
#include "store/SyncServerRecord.h"

#include "store/Store.h"
#include "store/StoredJson.h"
#include "store/SyncMetadata.h"

#include <QSqlQuery>

namespace {

const char* const kUnreadable = "待同步资料格式无效，原资料已保留";

// What a case carries that no change of it does: its chart, as it was cast.
const char* const kChartFields[] = {"resultSnapshot", "traditionalPlateText", "accessibilityPlateText"};

// A row without the optional members still reads, as each falls back to its default. known is not
// stored: that a row was there and parsed is what sets it.
SyncServerRecord fromObject(const QJsonObject& object)
{
    SyncServerRecord record;
    record.known = true;
    record.version = object.value(QStringLiteral("serverVersion"));
    record.fieldVersions = object.value(QStringLiteral("fieldVersions")).toObject();
    record.deleted = object.value(QStringLiteral("deleted")).toBool();
    record.serverUpdatedAt = object.value(QStringLiteral("serverUpdatedAt")).toString();
    if (object.value(QStringLiteral("payload")).isObject()) {
        record.baseline = object.value(QStringLiteral("payload")).toObject();
    }
    record.setAside = object.value(QStringLiteral("setAside")).toObject();
    record.deletedThere = object.value(QStringLiteral("deletedThere")).toInteger(0);
    record.madeHere = object.value(QStringLiteral("madeHere")).toBool();
    return record;
}

// Optional members at their default are left out, and fromObject restores the same defaults.
// upgradeRecords relies on this, as it finds records without a baseline by the absent payload.
QJsonObject toObject(const SyncServerRecord& record)
{
    QJsonObject object{{QStringLiteral("serverVersion"), record.version},
            {QStringLiteral("fieldVersions"), record.fieldVersions}, {QStringLiteral("deleted"), record.deleted}};
    if (!record.serverUpdatedAt.isEmpty()) {
        object.insert(QStringLiteral("serverUpdatedAt"), record.serverUpdatedAt);
    }
    if (record.baseline) {
        object.insert(QStringLiteral("payload"), *record.baseline);
    }
    if (!record.setAside.isEmpty()) {
        object.insert(QStringLiteral("setAside"), record.setAside);
    }
    if (record.deletedThere > 0) {
        object.insert(QStringLiteral("deletedThere"), record.deletedThere);
    }
    if (record.madeHere) {
        object.insert(QStringLiteral("madeHere"), true);
    }
    return object;
}

std::optional<QString> stored(Store& store, const QString& key)
{
    // A key lookup: the one row is read ahead, so the kept statement is done.
    QSqlQuery& query = store.executePrepared(QStringLiteral("SELECT value FROM metadata WHERE key=?"), {key});
    std::optional<QString> text;
    if (query.next()) {
        text = query.value(0).toString();
    }
    query.finish();
    return text;
}

} // namespace

// With base 5 and a live record at version 5 that has a baseline, the field's values are compared.
// Otherwise the field's version decides: 7 is above 5 and means changed, 4 means unchanged, and a
// missing one is read as 5+1=6, so it counts as changed.
bool SyncServerRecord::changedSince(const QString& field, qint64 base, const QJsonObject& server) const
{
    if (baseline && known && !deleted && serverVersion() == base) {
        return server.value(field) != baseline->value(field);
    }
    return fieldVersions.value(field).toDouble(double(base) + 1) > double(base);
}

namespace syncrecord {

// The type case and the id a.b give sync.entity.zeduza.case.a.b. upgradeRecords splits at the
// first dot after the prefix, so an id may hold dots but a type may not.
QString key(const QString& type, const QString& id)
{
    return QLatin1String(prefix) + type + QLatin1Char('.') + id;
}

// Both arguments go into the statement as they are, so they have to be column names or quoted
// literals, not bare values.
QString keySql(const QString& typeSql, const QString& idSql)
{
    return QStringLiteral("('%1'||%2||'.'||%3)").arg(QLatin1String(prefix), typeSql, idSql);
}

SyncServerRecord read(Store& store, const QString& type, const QString& id)
{
    const std::optional<QString> text = stored(store, key(type, id));
    return text ? fromObject(tracking::syncRowObject(*text, kUnreadable)) : SyncServerRecord();
}

SyncServerRecord readable(const QString& text)
{
    // Damage and absence look alike to the caller here: both give known false. write uses this so
    // that a damaged old row can be replaced by what the server sent.
    try {
        return fromObject(parseStoredObject(text));
    } catch (const std::runtime_error&) {
        return {};
    }
}

// Tests for the row alone and does not parse it, so a deleted entity and a damaged row count as
// known too.
bool knows(Store& store, const QString& type, const QString& id)
{
    QSqlQuery& query = store.executePrepared(QStringLiteral("SELECT 1 FROM metadata WHERE key=?"), {key(type, id)});
    const bool found = query.next();
    query.finish();
    return found;
}

// Starts from an empty record, so whatever is not carried over from the old row is lost, including
// a held-back deletion: deletedThere returns to 0.
void write(Store& store, const QJsonObject& entity, const QString& serverTime, bool versionOnly)
{
    const QString type = entity.value(QStringLiteral("entityType")).toString();
    const QString id = entity.value(QStringLiteral("entityId")).toString();
    SyncServerRecord record;
    const std::optional<QString> text = stored(store, key(type, id));
    const SyncServerRecord before = text ? readable(*text) : SyncServerRecord();
    if (versionOnly) {
        // What the library held when a version was set aside stays while the row stays.
        record.setAside = before.setAside;
    }
    record.known = true;
    record.version = entity.value(QStringLiteral("serverVersion"));
    record.fieldVersions = entity.value(QStringLiteral("fieldVersions")).toObject();
    record.deleted = entity.value(QStringLiteral("deleted")).toBool();
    record.serverUpdatedAt = serverTime;
    // The same version written again (a full round bringing it back) is still this device's change.
    record.madeHere = before.madeHere && !record.deleted && before.version == record.version;
    // A version no server gave (a creation made again here) has no payload of the server's.
    if (!record.deleted && record.serverVersion() > 0) {
        // Where this is skipped the baseline stays unset, and changedSince falls back to the field
        // versions.
        record.baseline = baselineOf(type, entity.value(QStringLiteral("payload")).toObject());
    }
    store.executePrepared(QStringLiteral("INSERT INTO metadata VALUES(?,?) ON CONFLICT(key) DO UPDATE SET value=excluded.value"),
            {key(type, id), storedJsonText(toObject(record))});
}

void remove(Store& store, const QString& type, const QString& id)
{
    store.executePrepared(QStringLiteral("DELETE FROM metadata WHERE key=?"), {key(type, id)});
}

// The version noted is the one in the row at the time of the call, so this comes before the write
// that raises it: with the row at 5, known becomes 5, and a versionOnly write of 6 carries it
// over.
void keepSetAside(Store& store, const QString& type, const QString& id, const QJsonObject& held)
{
    const std::optional<QString> text = stored(store, key(type, id));
    if (!text) {
        return;
    }
    SyncServerRecord record = fromObject(tracking::syncRowObject(*text, kUnreadable));
    record.setAside = QJsonObject{{QStringLiteral("known"), record.version}, {QStringLiteral("payload"), held}};
    store.executePrepared(QStringLiteral("UPDATE metadata SET value=? WHERE key=?"),
            {storedJsonText(toObject(record)), key(type, id)});
}

void keepDeletionHeldBack(Store& store, const QString& type, const QString& id, qint64 version)
{
    const std::optional<QString> text = stored(store, key(type, id));
    if (!text) {
        return;
    }
    SyncServerRecord record = fromObject(tracking::syncRowObject(*text, kUnreadable));
    // With version 5 known, a deletion at 7 is noted, the same one arriving again costs no write,
    // and one at 5 or below is passed over.
    if (record.deleted || record.serverVersion() >= version || record.deletedThere == version) {
        return;
    }
    record.deletedThere = version;
    store.executePrepared(QStringLiteral("UPDATE metadata SET value=? WHERE key=?"),
            {storedJsonText(toObject(record)), key(type, id)});
}

// Comes after write has stored this version: write carries the mark over only from a row of the
// same version, so a row moving from 7 to 8 loses it until this is called with 8.
void markMadeHere(Store& store, const QString& type, const QString& id, qint64 version)
{
    const std::optional<QString> text = stored(store, key(type, id));
    if (!text) {
        return;
    }
    SyncServerRecord record = fromObject(tracking::syncRowObject(*text, kUnreadable));
    if (record.deleted || record.serverVersion() != version || record.madeHere) {
        return;
    }
    record.madeHere = true;
    store.executePrepared(QStringLiteral("UPDATE metadata SET value=? WHERE key=?"),
            {storedJsonText(toObject(record)), key(type, id)});
}

// upgradeRecords strips the same three fields in SQL; the two lists have to change together, or
// moved and newly written baselines would differ.
QJsonObject baselineOf(const QString& type, const QJsonObject& payload)
{
    if (type != QLatin1String("case")) {
        return payload;
    }
    QJsonObject kept = payload;
    for (const char* field : kChartFields) {
        kept.remove(QLatin1String(field));
    }
    return kept;
}

bool followsAnotherField(const QString& field)
{
    static const QStringList following{QStringLiteral("updatedAtUtc"), QStringLiteral("normalizedName"),
            QStringLiteral("titleNormalized"), QStringLiteral("titleSortKey"), QStringLiteral("sortKeyVersion")};
    return following.contains(field);
}

void upgradeRecords(Store& store)
{
    // The type and id of a record, from its key.
    const QString entity = QStringLiteral("substr(r.key,%1)").arg(qsizetype(sizeof(prefix)));
    // The prefix has 19 characters and sizeof counts its closing zero, giving 20, which is where
    // substr, counting from 1, finds the first character after it. In case.a.b the first dot is at
    // 5, so the type is case and the id, from position 6, is a.b.
    const QString type = QStringLiteral("substr(%1,1,instr(%1,'.')-1)").arg(entity);
    const QString id = QStringLiteral("substr(%1,instr(%1,'.')+1)").arg(entity);
    // The slash follows the dot in character order, so the range takes exactly the keys beginning
    // with the prefix. Requiring an absent payload leaves filled records alone and keeps the
    // second source from overwriting the first.
    const QString records = QStringLiteral(
            "r.key>='sync.entity.zeduza.' AND r.key<'sync.entity.zeduza/' AND json_valid(r.value) "
            "AND json_extract(r.value,'$.payload') IS NULL AND json_extract(r.value,'$.deleted')=0 "
            "AND json_extract(r.value,'$.serverVersion')>0");
    const QString baseline = QStringLiteral(
            "json_remove(json_extract(e.value,'$.entity.payload'),'$.resultSnapshot','$.traditionalPlateText',"
            "'$.accessibilityPlateText')");
    // A payload of another version would be a false baseline: evidence at 6 is no use to a record
    // at 7.
    const QString sameVersion = QStringLiteral(
            "json_valid(e.value) AND json_extract(e.value,'$.entity.serverVersion')=json_extract(r.value,'$.serverVersion') "
            "AND json_extract(e.value,'$.entity.deleted')=0 AND json_type(e.value,'$.entity.payload')='object'");
    // The session's evidence of the server it is bound to, then the copy a rebuild kept of it.
    store.execute(QStringLiteral("UPDATE metadata AS r SET value=json_set(r.value,'$.payload',json(%1)) FROM metadata e "
                                 "WHERE %2 AND e.key='sync.evidence.zeduza.row.'||%3||':'||%4 AND %5")
                          .arg(baseline, records, type, id, sameVersion));
    // An account or epoch missing on either side gives NULL, which equals nothing in SQL, so such
    // a copy is not used.
    store.execute(QStringLiteral(
            "UPDATE metadata AS r SET value=json_set(r.value,'$.payload',json(%1)) FROM metadata e, metadata s "
            "WHERE %2 AND e.key='sync.baseline.zeduza.'||%3||':'||%4 AND %5 AND s.key='sync.server' AND json_valid(s.value) "
            "AND json_extract(e.value,'$.accountId')=json_extract(s.value,'$.accountId') "
            "AND json_extract(e.value,'$.serverEpoch')=json_extract(s.value,'$.serverEpoch')")
                          .arg(baseline, records, type, id, sameVersion));
    // json() puts the text in as an object; without it json_set would store a quoted string, which
    // fromObject reads as empty.
    store.execute(QStringLiteral("UPDATE metadata AS r SET value=json_set(r.value,'$.setAside',json(a.value)) FROM metadata a "
                                 "WHERE r.key>='sync.entity.zeduza.' AND r.key<'sync.entity.zeduza/' AND json_valid(r.value) "
                                 "AND a.key='sync.setaside.zeduza.'||%1||'.'||%2 AND json_valid(a.value)")
                          .arg(type, id));
    // Comes last, since the statements above read these rows. The evidence rows are left in place.
    store.execute(QStringLiteral("DELETE FROM metadata WHERE (key>='sync.baseline.zeduza.' AND key<'sync.baseline.zeduza/') "
                                 "OR (key>='sync.setaside.zeduza.' AND key<'sync.setaside.zeduza/')"));
}

} // namespace syncrecord
