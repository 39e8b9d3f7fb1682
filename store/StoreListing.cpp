#include "store/Store.h"

#include "engine/SnapshotCodec.h"
#include "store/RecordProjection.h"
#include "store/StoredJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

#include <algorithm>

namespace {

// Lays the folder out in display order. %1 orders the members of an
// expanded group, %2 the entries, %3 narrows to grouped records. The
// expanded ids travel as one bound JSON array, so no id is ever part of the
// statement text.
const QString& entryTemplate()
{
    static const QString text = QStringList{
        QStringLiteral("WITH base AS ("),
        QStringLiteral("    SELECT r.id rid,r.title_key,r.folder,json_extract(r.payload,'$.createdAt') stamp,"),
        QStringLiteral("           g.id gid,g.name,g.sort_key,coalesce(g.id,r.id) root"),
        QStringLiteral("    FROM records r LEFT JOIN case_group_members m ON m.record=r.id LEFT JOIN case_groups g ON "
                       "g.id=m.group_id WHERE r.folder=?%3),"),
        QStringLiteral("    roots AS (SELECT root,gid,name,coalesce(sort_key,title_key) sortkey,min(stamp) saved,count(*) "
                       "n FROM base GROUP BY root),"),
        QStringLiteral("    entries AS (SELECT root id,root,gid,name,sortkey,saved,n,0 ordinal FROM roots"),
        QStringLiteral("    UNION ALL SELECT b.rid,b.root,b.gid,NULL,h.sortkey,h.saved,0,"),
        QStringLiteral("    row_number() OVER(PARTITION BY b.gid ORDER BY b.stamp %1,b.rid) FROM base b JOIN roots h ON "
                       "h.root=b.root"),
        QStringLiteral("    WHERE b.gid IN (SELECT value FROM json_each(?))),"),
        QStringLiteral("    numbered AS (SELECT *,row_number() OVER(ORDER BY %2,root,ordinal)-1 pos FROM entries) "),
    }.join(QLatin1Char('\n'));
    return text;
}

QString expandedJson(const QSet<QString>& expandedGroups)
{
    QStringList ids(expandedGroups.cbegin(), expandedGroups.cend());
    std::sort(ids.begin(), ids.end());
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(ids)).toJson(QJsonDocument::Compact));
}

int firstInteger(QSqlQuery query)
{
    return query.next() ? query.value(0).toInt() : 0;
}

} // namespace

const QString& recordRowProjection()
{
    static const QString text = QStringList{
        QStringLiteral("json_object('id',r.id,'folder',r.folder,"),
        QStringLiteral("    'question',json_extract(r.payload,'$.question'),'title',json_extract(r.payload,'$.title'),"),
        QStringLiteral("    'chartDate',json_extract(r.payload,'$.snapshot.input.localDateTime'),'createdAt',json_extract("
                       "r.payload,'$.createdAt'),'verificationStatus',json_extract(r.payload,'$.verificationStatus'),"),
        QStringLiteral("    'snapshot',json_object('primaryHexagram',json_extract(r.payload,'$.snapshot.primaryHexagram'),"),
        QStringLiteral("    'changedHexagram',json_extract(r.payload,'$.snapshot.changedHexagram'),"),
        QStringLiteral("    'calendar',json_extract(r.payload,'$.snapshot.calendar')))"),
    }.join(QLatin1Char('\n'));
    return text;
}

QString Store::entryQuery(const QString& folderId, const QSet<QString>& expandedGroups, QList<QVariant>& values,
        bool groupedOnly)
{
    const QString mode = folderSort(folderId);
    const QString memberOrder = mode == QLatin1String("time_desc") ? QStringLiteral("DESC") : QStringLiteral("ASC");
    QString entryOrder;
    if (mode.startsWith(QLatin1String("title"))) {
        entryOrder = QStringLiteral("sortkey %1,saved DESC")
                             .arg(mode == QLatin1String("title_asc") ? QLatin1String("ASC") : QLatin1String("DESC"));
    } else {
        entryOrder = QStringLiteral("saved %1")
                             .arg(mode == QLatin1String("time_asc") ? QLatin1String("ASC") : QLatin1String("DESC"));
    }
    const QString filter = groupedOnly ? QStringLiteral(" AND g.id IS NOT NULL") : QString();
    values.append(folderId);
    values.append(expandedJson(expandedGroups));
    return entryTemplate().arg(memberOrder, entryOrder, filter);
}

QString Store::orderClause(const QString& folderId)
{
    const QString mode = folderSort(folderId);
    if (mode == QLatin1String("title_asc") || mode == QLatin1String("title_desc")) {
        return QStringLiteral("title_key %1,json_extract(payload,'$.createdAt') DESC,id ASC")
                .arg(mode == QLatin1String("title_asc") ? QLatin1String("ASC") : QLatin1String("DESC"));
    }
    return QStringLiteral("json_extract(payload,'$.createdAt') %1,id ASC")
            .arg(mode == QLatin1String("time_asc") ? QLatin1String("ASC") : QLatin1String("DESC"));
}

int Store::entryCount(const QString& folderId, const QSet<QString>& expandedGroups, bool groupedOnly)
{
    QList<QVariant> values;
    const QString sql = entryQuery(folderId, expandedGroups, values, groupedOnly)
            + QStringLiteral("SELECT count(*) FROM entries");
    return firstInteger(execute(sql, values));
}

int Store::entryPosition(const QString& folderId, const QSet<QString>& expandedGroups, const QString& id,
        bool groupedOnly)
{
    QList<QVariant> values;
    const QString sql = entryQuery(folderId, expandedGroups, values, groupedOnly)
            + QStringLiteral("SELECT pos FROM numbered WHERE id=?");
    values.append(id);
    return firstInteger(execute(sql, values));
}

QJsonArray Store::entryPage(const QString& folderId, const QSet<QString>& expandedGroups, int offset, int limit,
        bool groupedOnly)
{
    QList<QVariant> values;
    const QString sql = entryQuery(folderId, expandedGroups, values, groupedOnly)
            + QStringLiteral("SELECT p.id,p.gid,p.name,p.n,p.ordinal,") + recordRowProjection()
            + QStringLiteral(" FROM (SELECT * FROM numbered ORDER BY pos LIMIT ? OFFSET ?) p LEFT JOIN records r ON "
                             "r.id=p.id ORDER BY p.pos");
    values.append(limit);
    values.append(offset);
    QSqlQuery rows = execute(sql, values);
    QJsonArray page;
    while (rows.next()) {
        const QString id = rows.value(0).toString();
        const QString groupId = rows.value(1).toString();
        const int ordinal = rows.value(4).toInt();
        if (!groupId.isEmpty() && ordinal == 0) {
            page.append(QJsonObject{
                    {QStringLiteral("id"), id},
                    {QStringLiteral("folder"), folderId},
                    {QStringLiteral("groupHeader"), true},
                    {QStringLiteral("name"), rows.value(2).toString()},
                    {QStringLiteral("count"), rows.value(3).toLongLong()},
            });
            continue;
        }
        QJsonObject row = parseStoredObject(rows.value(5).toString());
        const auto pending = pendingEdits.constFind(id);
        if (pending != pendingEdits.cend()) {
            for (const char* key : {"question", "title", "verificationStatus"}) {
                const QString name = QLatin1String(key);
                if (pending->contains(name)) {
                    row.insert(name, pending->value(name));
                }
            }
        }
        row = engine::expandRecordSnapshot(row);
        row.insert(QStringLiteral("groupId"), groupId);
        row.insert(QStringLiteral("ordinal"), ordinal);
        page.append(row);
    }
    return page;
}

QStringList Store::folderDisplayOrder(const QString& folderId)
{
    QSet<QString> groups;
    for (const QJsonValue& group : caseGroups(folderId)) {
        groups.insert(group.toObject().value(QStringLiteral("id")).toString());
    }
    QList<QVariant> values;
    const QString sql = entryQuery(folderId, groups, values, false)
            + QStringLiteral("SELECT id FROM numbered WHERE gid IS NULL OR ordinal>0 ORDER BY pos");
    QSqlQuery rows = execute(sql, values);
    QStringList order;
    while (rows.next()) {
        order.append(rows.value(0).toString());
    }
    return order;
}
