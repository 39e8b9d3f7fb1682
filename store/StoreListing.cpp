#include "store/Store.h"

#include "store/RecordProjection.h"

#include "store/BoundedRead.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

#include <algorithm>

namespace {

// The case groups of the folder and the members of the expanded ones, from
// the listing keys. %1 orders the members. The expanded ids travel as one
// bound JSON array, so no id is ever part of the statement text.
const QString& groupTemplate()
{
    static const QString text = QStringList{
        QStringLiteral("WITH heads AS (SELECT k.gid,g.name,g.sort_key sortkey,min(k.stamp) saved,count(*) n"),
        QStringLiteral("    FROM temp.listing_keys k JOIN main.case_groups g ON g.id=k.gid"),
        QStringLiteral("    WHERE k.folder=? AND k.gid IS NOT NULL GROUP BY k.gid),"),
        QStringLiteral("    members AS (SELECT k.id,k.gid,h.sortkey,h.saved,"),
        QStringLiteral("    row_number() OVER(PARTITION BY k.gid ORDER BY k.stamp %1,k.id) ordinal"),
        QStringLiteral("    FROM temp.listing_keys k JOIN heads h ON h.gid=k.gid"),
        QStringLiteral("    WHERE k.folder=? AND k.gid IN (SELECT value FROM json_each(?))),"),
    }.join(QLatin1Char('\n'));
    return text;
}

// Every entry of the folder with its place: sort key, saved stamp, root (the
// group's or the record's own id) and ordinal (0 for a header or a record in
// no group). Kept a plain compound, so that an ORDER BY on it merges the
// groups into the index order of the records in no group instead of sorting
// the folder.
QString entryArms(bool groupedOnly)
{
    QString text = QStringLiteral("SELECT gid id,gid root,gid,name,sortkey,saved,n,0 ordinal FROM heads UNION ALL "
                                  "SELECT id,gid,gid,NULL,sortkey,saved,0,ordinal FROM members");
    if (!groupedOnly) {
        text += QStringLiteral(" UNION ALL SELECT id,id,NULL,NULL,title_key,stamp,1,ordinal FROM temp.listing_keys "
                               "WHERE folder=? AND gid IS NULL");
    }
    return text;
}

// One key of the display order, compared the way ORDER BY compares it
// (nulls first when ascending, last when descending).
struct OrderKey {
    QString column;
    bool descending;
};

QString orderText(const QList<OrderKey>& keys, const QString& alias)
{
    QStringList terms;
    for (const OrderKey& key : keys) {
        terms.append(alias + key.column + (key.descending ? QStringLiteral(" DESC") : QStringLiteral(" ASC")));
    }
    return terms.join(QLatin1Char(','));
}

// True for an entry e that comes before entry t in the order of keys.
QString beforeText(const QList<OrderKey>& keys)
{
    QString text;
    for (auto key = keys.crbegin(); key != keys.crend(); ++key) {
        const QString e = QStringLiteral("e.") + key->column;
        const QString t = QStringLiteral("t.") + key->column;
        QString before = key->descending
                ? QStringLiteral("(%1>%2 OR (%2 IS NULL AND %1 IS NOT NULL))").arg(e, t)
                : QStringLiteral("(%1<%2 OR (%1 IS NULL AND %2 IS NOT NULL))").arg(e, t);
        if (!text.isEmpty()) {
            before = QStringLiteral("(%1 OR (%2 IS %3 AND %4))").arg(before, e, t, text);
        }
        text = before;
    }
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

// The display order of a sort mode: entries by sort key or saved stamp, a
// header directly followed by its members.
QList<OrderKey> entryOrder(const QString& mode)
{
    QList<OrderKey> keys;
    if (mode.startsWith(QLatin1String("title"))) {
        keys.append({QStringLiteral("sortkey"), mode != QLatin1String("title_asc")});
        keys.append({QStringLiteral("saved"), true});
    } else {
        keys.append({QStringLiteral("saved"), mode != QLatin1String("time_asc")});
    }
    keys.append({QStringLiteral("root"), false});
    keys.append({QStringLiteral("ordinal"), false});
    return keys;
}

} // namespace

namespace {

// The listed record's JSON object over a row r with the columns id, folder and payload.
const QString& projectionOverRow()
{
    static const QString text = QStringList{
        QStringLiteral("json_object('id',r.id,'folder',r.folder,"),
        QStringLiteral("    'question',json_extract(r.payload,'$.question'),'title',json_extract(r.payload,'$.title'),"),
        QStringLiteral("    'chartDate',json_extract(r.payload,'$.snapshot.input.localDateTime'),'createdAt',json_extract("
                       "r.payload,'$.createdAt'),'verificationStatus',json_extract(r.payload,'$.verificationStatus'),"),
        QStringLiteral("    'snapshot',json_extract(r.payload,'$.snapshot'))"),
    }.join(QLatin1Char('\n'));
    return text;
}

} // namespace

const QString& recordRowBoundedFlag()
{
    static const QString text = store::boundedReadCondition(QStringLiteral("r.payload"));
    return text;
}

const QString& recordRowProjection()
{
    // The condition reads only the value's length: a payload of megabytes is never loaded here.
    static const QString text
            = QStringLiteral("CASE WHEN %1 THEN NULL ELSE %2 END").arg(recordRowBoundedFlag(), projectionOverRow());
    return text;
}

QString projectedRecord(Store& store, const QVariant& projected, bool bounded, const QVariant& seq)
{
    if (!bounded) {
        return projected.toString();
    }
    const QByteArray payload
            = store::readBoundedColumn(store.connection(), "records", "payload", seq.toLongLong(), true);
    if (payload.isNull()) {
        return QString();
    }
    QSqlQuery row = store.execute(QStringLiteral("SELECT %1 FROM (SELECT id,folder,? payload FROM records WHERE seq=?) r")
                                          .arg(projectionOverRow()),
            {QString::fromUtf8(payload), seq});
    return row.next() ? row.value(0).toString() : QString();
}

QString Store::entryQuery(const QString& folderId, const QString& mode, const QSet<QString>& expandedGroups,
        QList<QVariant>& values, bool groupedOnly)
{
    prepareListingKeys(folderId, mode);
    const QString memberOrder = mode == QLatin1String("time_desc") ? QStringLiteral("DESC") : QStringLiteral("ASC");
    values.append(folderId);
    values.append(folderId);
    values.append(expandedJson(expandedGroups));
    if (!groupedOnly) {
        values.append(folderId);
    }
    return groupTemplate().arg(memberOrder) + QStringLiteral("\n    entries AS (") + entryArms(groupedOnly)
            + QStringLiteral(") ");
}

QString Store::orderClause(const QString& folderId)
{
    const QString mode = folderSort(folderId);
    // Newest first is the order of the folder's index of stamps, which hands the rows out unread.
    // Any other order reads each row's stamp, a very long payload in pieces.
    const bool byTitle = mode == QLatin1String("title_asc") || mode == QLatin1String("title_desc");
    if (mode != QLatin1String("time_asc") && !byTitle) {
        return QStringLiteral("json_extract(r.payload,'$.createdAt') DESC,r.id ASC");
    }
    const QString stamp = QStringLiteral("json_extract(%1,'$.createdAt')")
                                  .arg(store::shownPayloadSql(QStringLiteral("records"), QStringLiteral("r")));
    if (mode == QLatin1String("time_asc")) {
        return stamp + QStringLiteral(" ASC,r.id ASC");
    }
    return QStringLiteral("r.title_key %1,%2 DESC,r.id ASC")
            .arg(mode == QLatin1String("title_asc") ? QLatin1String("ASC") : QLatin1String("DESC"), stamp);
}

int Store::entryCount(const QString& folderId, const QSet<QString>& expandedGroups, bool groupedOnly)
{
    QList<QVariant> values;
    const QString sql = entryQuery(folderId, folderSort(folderId), expandedGroups, values, groupedOnly)
            + QStringLiteral("SELECT count(*) FROM entries");
    return firstInteger(execute(sql, values));
}

int Store::entryPosition(const QString& folderId, const QSet<QString>& expandedGroups, const QString& id,
        bool groupedOnly)
{
    const QString mode = folderSort(folderId);
    QList<QVariant> values;
    const QString sql = entryQuery(folderId, mode, expandedGroups, values, groupedOnly)
            + QStringLiteral("SELECT count(*) FROM entries e JOIN (SELECT * FROM entries WHERE id=?) t ON ")
            + beforeText(entryOrder(mode));
    values.append(id);
    return firstInteger(execute(sql, values));
}

QJsonArray Store::entryPage(const QString& folderId, const QSet<QString>& expandedGroups, int offset, int limit,
        bool groupedOnly)
{
    const QString mode = folderSort(folderId);
    const QList<OrderKey> order = entryOrder(mode);
    QList<QVariant> values;
    const QString sql = entryQuery(folderId, mode, expandedGroups, values, groupedOnly)
            + QStringLiteral("SELECT p.id,p.gid,p.name,p.n,p.ordinal,") + recordRowProjection() + QLatin1Char(',')
            + recordRowBoundedFlag()
            + QStringLiteral(",r.seq FROM (%1 ORDER BY %2 LIMIT ? OFFSET ?) p LEFT JOIN records r ON r.id=p.id ORDER BY %3")
                      .arg(entryArms(groupedOnly), orderText(order, QString()), orderText(order, QStringLiteral("p.")));
    if (!groupedOnly) {
        values.append(folderId);
    }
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
        QJsonObject row = listedRecord(projectedRecord(*this, rows.value(5), rows.value(6).toBool(), rows.value(7)), id,
                folderId, {"question", "title", "verificationStatus"});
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
    const QString mode = folderSort(folderId);
    QList<QVariant> values;
    const QString sql = entryQuery(folderId, mode, groups, values, false)
            + QStringLiteral("SELECT id FROM entries WHERE gid IS NULL OR ordinal>0 ORDER BY ")
            + orderText(entryOrder(mode), QString());
    QSqlQuery rows = execute(sql, values);
    QStringList order;
    while (rows.next()) {
        order.append(rows.value(0).toString());
    }
    return order;
}
