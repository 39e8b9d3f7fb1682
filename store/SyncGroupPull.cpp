#include "store/SyncGroups.h"

#include "store/JsonSafeInteger.h"
#include "store/SyncMetadata.h"
#include "store/SyncServerRecord.h"

#include "store/Store.h"
#include "store/StoredJson.h"
#include "store/TextRules.h"
#include "store/TitleSortKey.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QSet>
#include <QSqlQuery>

#include <algorithm>
#include <stdexcept>

namespace {

const char* const kFailure = "卦例组同步资料无法确认，本机分组已保留";

void require(bool condition)
{
    if (!condition) {
        throw std::runtime_error(kFailure);
    }
}

bool isUuidValue(const QJsonValue& value)
{
    return value.isString() && tracking::isUuidText(value.toString());
}

QString utcText(qint64 milliseconds)
{
    return QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

// What every pulled group carries whatever it holds: a fault here is the server's.
void checkGroupEnvelope(const QJsonObject& group)
{
    const QJsonValue version = group.value(QStringLiteral("version"));
    require(isUuidValue(group.value(QStringLiteral("id"))) && tracking::isJsonSafeInteger(version)
            && version.toInteger() > 0 && group.value(QStringLiteral("deleted")) != QJsonValue(true));
}

// What this device stores of a group: its folder, name, time and cases.
void checkGroupContent(const QJsonObject& group)
{
    require(isUuidValue(group.value(QStringLiteral("folderId"))));
    const QJsonValue name = group.value(QStringLiteral("name"));
    require(name.isString());
    // Its own message when the name breaks a rule; ours when it would change it. A name beyond the
    // byte limit (an older version counted characters only, stored and sent it) is taken as it is.
    require(validateGroupName(name.toString(), false) == name.toString());
    require(tracking::isJsonSafeInteger(group.value(QStringLiteral("updatedAtUtcMs"))));
    const QJsonValue caseIds = group.value(QStringLiteral("caseIds"));
    require(caseIds.isArray() && caseIds.toArray().size() >= 2);
    QSet<QString> seen;
    for (const QJsonValue& id : caseIds.toArray()) {
        require(isUuidValue(id) && !seen.contains(id.toString()));
        seen.insert(id.toString());
    }
}

// Why a pulled group cannot be stored, as the user reads it: the name's rule, or a group this
// version does not read.
QString refusalOf(const std::exception& error)
{
    return dynamic_cast<const std::invalid_argument*>(&error) != nullptr ? QString::fromUtf8(error.what())
                                                                          : QStringLiteral("内容不完整或格式不符");
}

QString jsonText(const QStringList& ids)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(ids)).toJson(QJsonDocument::Compact));
}

} // namespace

void parseServerGroup(const QJsonObject& group)
{
    checkGroupEnvelope(group);
    checkGroupContent(group);
}

// A group this device cannot store as it is stays as it was here: its local row, its cases and its
// version wait, and the next run pulls again until a later version of it can be stored. Every
// other group of the snapshot replaces the local ones.
qint64 SyncGroups::applyPages(QSqlDatabase&, const QJsonObject& context, const std::function<QJsonArray(int)>& pages)
{
    require(context.value(QStringLiteral("session")).toObject().value(QStringLiteral("generation"))
            == QJsonValue(ownedGeneration()));
    store.execute(QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS sync_group_snapshot(id TEXT PRIMARY KEY,folder TEXT,"
                                 "name TEXT,updated TEXT,version INTEGER,body TEXT)"));
    store.execute(QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS sync_group_members(record TEXT PRIMARY KEY,group_id TEXT)"));
    const auto emptyStaging = [this] {
        store.execute(QStringLiteral("DELETE FROM sync_group_snapshot"));
        store.execute(QStringLiteral("DELETE FROM sync_group_members"));
    };
    emptyStaging();
    setAside.clear();
    lookAgain = false;
    QStringList held = stagePulledGroups(context.value(QStringLiteral("pageCount")).toInt(), pages);
    if (store.execute(QStringLiteral("SELECT 1 FROM metadata WHERE key LIKE 'sync.outbox.groups.%' LIMIT 1")).next()) {
        emptyStaging();
        setAside.clear();
        return context.value(QStringLiteral("initial")).toInteger();
    }
    held.append(holdGroupsWithCasesMissing());
    require(!store.execute(QStringLiteral("SELECT 1 FROM sync_group_snapshot g JOIN metadata v ON v.key='sync.group.version.'||g.id "
                                          "WHERE json_extract(v.value,'$.version')>g.version LIMIT 1"))
                    .next());
    withoutCapture([&] { replaceGroups(held); });
    emptyStaging();
    // While a group waits or left out a case the next run pulls again, so that a later version of
    // it arrives and, until then, the user is told again of a group set aside.
    const qint64 through = context.value(QStringLiteral("through")).toInteger();
    return held.isEmpty() && !lookAgain ? through : std::max<qint64>(0, through - 1);
}

// A pulled group holding a case this device does not hold where the group is waits alone: the
// local group stays as it is, every other group is stored, and the next run pulls it again. Such
// cases are on their way (deleted or moved here and not yet sent, in a review, not yet pulled, in
// a folder deleted here), and the group waits silently until they arrive or the group changes;
// only a case this device cannot store names the group. The ids of the groups held.
QStringList SyncGroups::holdGroupsWithCasesMissing()
{
    dropCasesTheServerDeleted();
    leaveOutCasesConfirmedElsewhere();
    QStringList held;
    QList<QJsonObject> bodies;
    QList<bool> named;
    QSqlQuery waiting = store.execute(QStringLiteral("SELECT g.id,g.body,m.record FROM sync_group_members m JOIN "
                                                     "sync_group_snapshot g ON g.id=m.group_id LEFT JOIN records r ON "
                                                     "r.id=m.record WHERE r.id IS NULL OR r.folder<>g.folder ORDER BY g.id"));
    while (waiting.next()) {
        const QString id = waiting.value(0).toString();
        const bool unstorable = casesSetAside.contains(waiting.value(2).toString());
        if (!held.isEmpty() && held.last() == id) {
            named.last() = named.last() || unstorable;
            continue;
        }
        held.append(id);
        bodies.append(parseJsonObject(waiting.value(1).toString().toUtf8(), kFailure));
        named.append(unstorable);
    }
    waiting.finish();
    for (qsizetype i = 0; i < held.size(); ++i) {
        store.execute(QStringLiteral("DELETE FROM sync_group_snapshot WHERE id=?"), {held.at(i)});
        store.execute(QStringLiteral("DELETE FROM sync_group_members WHERE group_id=?"), {held.at(i)});
        if (named.at(i)) {
            setAside.append(QStringLiteral("%1（其中有卦例未能存入本机）").arg(nameOf(bodies.at(i))));
        }
    }
    return held;
}

// A case the server deleted (this device applied the deletion) has left its group there too,
// though the group's version may still name it until the device that deleted it sends the group:
// it is left out of the staged group. A group left with fewer than two cases (by such deletions,
// or by cases that stay in another group) is dissolved here, as on every device. Such a group is
// never held for a case that will not come.
void SyncGroups::dropCasesTheServerDeleted()
{
    store.execute(QStringLiteral(
            "DELETE FROM sync_group_members WHERE NOT EXISTS(SELECT 1 FROM records r WHERE r.id=sync_group_members.record) "
            "AND EXISTS(SELECT 1 FROM metadata v WHERE v.key='sync.entity.zeduza.case.'||sync_group_members.record "
            "AND json_extract(v.value,'$.deleted')=1)"));
    store.execute(QStringLiteral("DELETE FROM sync_group_snapshot WHERE (SELECT COUNT(*) FROM sync_group_members m "
                                 "WHERE m.group_id=sync_group_snapshot.id)<2"));
    store.execute(QStringLiteral("DELETE FROM sync_group_members WHERE group_id NOT IN (SELECT id FROM sync_group_snapshot)"));
}

// A case the server last confirmed to this device in another folder than the group's, and that is
// there unchanged, has left the group on the server too (a group sent by a device that had not
// seen the move yet, or moved apart from its cases): it is left out of the staged group, as the
// group's device leaves it out when the move reaches it, and a group left with fewer than two
// cases is dissolved, alike on every device. The next run pulls the groups again, so that a
// group changed meanwhile is not missed.
void SyncGroups::leaveOutCasesConfirmedElsewhere()
{
    const QString elsewhere = QStringLiteral(
            "FROM sync_group_members m JOIN sync_group_snapshot g ON g.id=m.group_id JOIN records r ON r.id=m.record "
            "JOIN metadata v ON v.key=%1 WHERE r.folder<>g.folder AND json_valid(v.value) AND "
            "json_extract(v.value,'$.deleted')=0 AND json_extract(v.value,'$.payload.folderId')=r.folder")
            .arg(syncrecord::keySql(QStringLiteral("'case'"), QStringLiteral("r.id")));
    if (!store.execute(QStringLiteral("SELECT 1 ") + elsewhere + QStringLiteral(" LIMIT 1")).next()) {
        return;
    }
    lookAgain = true;
    store.execute(QStringLiteral("DELETE FROM sync_group_members WHERE record IN (SELECT m.record ") + elsewhere
            + QStringLiteral(")"));
    store.execute(QStringLiteral("DELETE FROM sync_group_snapshot WHERE (SELECT COUNT(*) FROM sync_group_members m "
                                 "WHERE m.group_id=sync_group_snapshot.id)<2"));
    store.execute(QStringLiteral("DELETE FROM sync_group_members WHERE group_id NOT IN (SELECT id FROM sync_group_snapshot)"));
}

// Stages every pulled group that this device can store; the ids of those set aside.
QStringList SyncGroups::stagePulledGroups(int pageCount, const std::function<QJsonArray(int)>& pages)
{
    QStringList held;
    for (int i = 0; i < pageCount; ++i) {
        for (const QJsonValue& element : pages(i)) {
            const QJsonValue value = element.toObject().value(QStringLiteral("group"));
            require(value.isObject());
            const QJsonObject group = value.toObject();
            checkGroupEnvelope(group);
            try {
                checkGroupContent(group);
            } catch (const std::exception& error) {
                held.append(group.value(QStringLiteral("id")).toString());
                setAside.append(QStringLiteral("%1（%2）").arg(nameOf(group), refusalOf(error)));
                continue;
            }
            stageGroup(group);
        }
    }
    return held;
}

void SyncGroups::stageGroup(const QJsonObject& group)
{
    const QString id = group.value(QStringLiteral("id")).toString();
    store.execute(QStringLiteral("INSERT INTO sync_group_snapshot VALUES(?,?,?,?,?,?)"),
            {id, group.value(QStringLiteral("folderId")).toString(), group.value(QStringLiteral("name")).toString(),
                    utcText(group.value(QStringLiteral("updatedAtUtcMs")).toInteger()),
                    group.value(QStringLiteral("version")).toInteger(), storedJsonText(group)});
    // Two devices that grouped the same case at once leave it in two groups of the server: it stays
    // in the one changed last (by its time, then its id), on every device alike, and the other
    // group goes when fewer than two cases stay in it.
    for (const QJsonValue& caseId : group.value(QStringLiteral("caseIds")).toArray()) {
        store.execute(QStringLiteral("INSERT INTO sync_group_members VALUES(?,?) ON CONFLICT(record) DO UPDATE SET "
                                     "group_id=excluded.group_id WHERE (SELECT (n.updated,n.id)>(o.updated,o.id) FROM "
                                     "sync_group_snapshot n,sync_group_snapshot o WHERE n.id=excluded.group_id AND "
                                     "o.id=sync_group_members.group_id)"),
                {caseId.toString(), id});
    }
}

// The staged groups replace every local one but those held. A case that a stored group now holds
// leaves a held group, which goes when fewer than two cases stay in it.
void SyncGroups::replaceGroups(const QStringList& held)
{
    const QString heldIds = jsonText(held);
    store.execute(QStringLiteral("DELETE FROM case_groups WHERE id NOT IN (SELECT value FROM json_each(?))"), {heldIds});
    store.execute(QStringLiteral("DELETE FROM case_group_members WHERE record IN (SELECT record FROM sync_group_members)"));
    store.execute(QStringLiteral("DELETE FROM metadata WHERE key LIKE 'sync.group.baseline.%' AND substr(key,21) NOT IN "
                                 "(SELECT value FROM json_each(?))"),
            {heldIds});
    // The server's group has taken the place of what the start-up repair moved.
    store.execute(QStringLiteral("DELETE FROM metadata WHERE key LIKE 'sync.standin.groups.%' AND substr(key,21) NOT IN "
                                 "(SELECT value FROM json_each(?))"),
            {heldIds});
    struct Row {
        QString id, folder, name, updated;
        qint64 version;
        QString body;
    };
    QList<Row> rows;
    QSqlQuery staged = store.execute(QStringLiteral("SELECT id,folder,name,updated,version,body FROM sync_group_snapshot ORDER BY id"));
    while (staged.next()) {
        rows.append({staged.value(0).toString(), staged.value(1).toString(), staged.value(2).toString(),
                staged.value(3).toString(), staged.value(4).toLongLong(), staged.value(5).toString()});
    }
    staged.finish();
    for (const Row& row : rows) {
        store.execute(QStringLiteral("INSERT INTO case_groups VALUES(?,?,?,?,?)"),
                {row.id, row.folder, row.name, titleSortKey(row.name), row.updated});
        tracking::upsertMetadata(store, QStringLiteral("sync.group.version.") + row.id, {{QStringLiteral("version"), row.version}});
        tracking::upsertMetadata(store, QStringLiteral("sync.group.baseline.") + row.id, parseJsonObject(row.body.toUtf8(), kFailure));
    }
    store.execute(QStringLiteral("INSERT INTO case_group_members SELECT record,group_id FROM sync_group_members"));
}

// How the user knows a pulled group: by the name it has where it was saved, else by the one it
// has here.
QString SyncGroups::nameOf(const QJsonObject& group)
{
    QString name = group.value(QStringLiteral("name")).toString();
    if (name.isEmpty()) {
        QSqlQuery row = store.execute(QStringLiteral("SELECT name FROM case_groups WHERE id=?"),
                {group.value(QStringLiteral("id")).toString()});
        name = row.next() ? row.value(0).toString() : QString();
    }
    const QString shown = quotedText(name);
    return shown.isEmpty() ? QStringLiteral("一个卦例组") : QStringLiteral("卦例组「%1」").arg(shown);
}

QString SyncGroups::setAsideMessage() const
{
    if (setAside.isEmpty()) {
        return {};
    }
    return QStringLiteral("云端的%1未能存入本机，本机原有内容保留，其他资料已照常同步。"
                          "请在保存它的设备上修改后再同步。")
            .arg(setAside.join(QStringLiteral("、")));
}
