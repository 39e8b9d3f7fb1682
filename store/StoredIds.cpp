#include "store/StoredIds.h"

#include "store/Store.h"
#include "store/WorkspaceIds.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QSqlQuery>

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

namespace {

// An id column: a row's own id, or a link to the id of a row of `parent`.
struct Column {
    const char* table;
    const char* column;
    const char* parent;  // null for a row's own id
    bool nullable;
};

// Parents before the links that name them, and of the links a group's folder before a case's:
// a case's move to another folder drops its memberships of groups outside that folder.
const Column kOwnIds[] = {{"folders", "id", nullptr, false}, {"case_groups", "id", nullptr, false},
        {"records", "id", nullptr, false}, {"notes", "id", nullptr, false}, {"history", "id", nullptr, false},
        {"drafts", "id", nullptr, false}};
const Column kLinks[] = {{"case_groups", "folder", "folders", false}, {"records", "folder", "folders", false},
        {"drafts", "folder", "folders", true}, {"case_group_members", "group_id", "case_groups", false},
        {"case_group_members", "record", "records", false}, {"notes", "record", "records", false},
        {"history", "record", "records", true}};

// The rows a backup and sync carry under their ids, with the entity type sync knows them by.
const std::pair<const char*, const char*> kPortableTables[] = {
        {"folders", "folder"}, {"case_groups", "group"}, {"records", "case"}, {"notes", "note"}};

QString kindOf(const QString& table, qint64 count)
{
    static const QHash<QString, std::pair<const char*, const char*>> kinds = {{"folders", {"个", "分类"}},
            {"case_groups", {"个", "卦例组"}}, {"records", {"条", "卦例"}}, {"notes", {"条", "批注"}},
            {"history", {"条", "排盘历史"}}, {"drafts", {"条", "排盘草稿"}},
            {"case_group_members", {"条", "卦例组成员记录"}}};
    const auto kind = kinds.value(table, {"条", "记录"});
    return QStringLiteral("%1 %2%3").arg(count).arg(QString::fromUtf8(kind.first), QString::fromUtf8(kind.second));
}

// "2 条卦例、1 个分类", in the order of the tables above.
QString kindsOf(const QMap<QString, QSet<qint64>>& rows)
{
    QStringList parts;
    for (const Column& column : kOwnIds) {
        const QString table = QString::fromLatin1(column.table);
        if (rows.contains(table)) {
            parts.append(kindOf(table, rows.value(table).size()));
        }
    }
    if (rows.contains(QStringLiteral("case_group_members"))) {
        parts.append(kindOf(QStringLiteral("case_group_members"), rows.value(QStringLiteral("case_group_members")).size()));
    }
    return parts.join(QStringLiteral("、"));
}

// The GLOB pattern of a lower-case version-4 UUID.
const QString& portablePattern()
{
    static const QString pattern = [] {
        const QString hex = QStringLiteral("[0-9a-f]");
        return hex.repeated(8) + QLatin1Char('-') + hex.repeated(4) + QStringLiteral("-4") + hex.repeated(3)
                + QStringLiteral("-[89ab]") + hex.repeated(3) + QLatin1Char('-') + hex.repeated(12);
    }();
    return pattern;
}

bool tableExists(Store& store, const char* table)
{
    return store.execute(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?"),
                        {QString::fromLatin1(table)})
            .next();
}

// Bytes that hold a text name what that text names; other bytes name nothing.
std::optional<QString> textOfBytes(const QByteArray& bytes)
{
    const QString text = QString::fromUtf8(bytes);
    if (text.isEmpty() || text.toUtf8() != bytes || text.contains(QChar::ReplacementCharacter)) {
        return std::nullopt;
    }
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control) {
            return std::nullopt;
        }
    }
    return text;
}

// The rows whose column holds bytes (bytes sort after every text: the column's index finds them).
std::vector<std::pair<qint64, QByteArray>> rowsOfBytes(Store& store, const Column& column)
{
    std::vector<std::pair<qint64, QByteArray>> rows;
    QSqlQuery found = store.execute(
            QStringLiteral("SELECT rowid,%1 FROM %2 WHERE %1>=x''").arg(QLatin1String(column.column), QLatin1String(column.table)));
    while (found.next()) {
        rows.emplace_back(found.value(0).toLongLong(), found.value(1).toByteArray());
    }
    return rows;
}

// The rows of a table whose own id no backup holds, id by rowid.
std::vector<std::pair<qint64, QString>> rowsOfForeignIds(Store& store, const char* table)
{
    std::vector<std::pair<qint64, QString>> rows;
    QSqlQuery found = store.execute(
            QStringLiteral("SELECT rowid,id FROM %1 WHERE NOT (id GLOB ?)").arg(QLatin1String(table)), {portablePattern()});
    while (found.next()) {
        rows.emplace_back(found.value(0).toLongLong(), found.value(1).toString());
    }
    return rows;
}

bool idTaken(Store& store, const char* table, const QString& id)
{
    return store.execute(QStringLiteral("SELECT 1 FROM %1 WHERE id=?").arg(QLatin1String(table)), {id}).next();
}

// Whether sync holds the entity under this id: its server version, a group's baseline, or a
// waiting change that names it. Such an id stays as it is (the server knows it so).
bool knownToSync(Store& store, const char* type, const QString& id)
{
    if (store.execute(QStringLiteral("SELECT 1 FROM metadata WHERE key IN (?,?)"),
                     {QStringLiteral("sync.entity.zeduza.%1.%2").arg(QLatin1String(type), id),
                             QStringLiteral("sync.group.baseline.") + id})
                    .next()) {
        return true;
    }
    return store.execute(QStringLiteral("SELECT 1 FROM metadata WHERE key>='sync.outbox.' AND key<'sync.outbox/' AND "
                                        "instr(value,?)>0 LIMIT 1"),
                        {id})
            .next();
}

void setLink(Store& store, const Column& column, qint64 rowid, const QVariant& id)
{
    if (QLatin1String(column.table) == QLatin1String("drafts")) {
        // A draft names its folder in its payload too.
        store.execute(QStringLiteral("UPDATE drafts SET folder=?,payload=CASE WHEN ? IS NULL THEN json_remove(payload,"
                                     "'$.folder') WHEN json_type(payload,'$.folder') IS NOT NULL THEN json_set(payload,"
                                     "'$.folder',?) ELSE payload END WHERE rowid=?"),
                {id, id, id, rowid});
        return;
    }
    store.execute(QStringLiteral("UPDATE %1 SET %2=? WHERE rowid=?").arg(QLatin1String(column.table), QLatin1String(column.column)),
            {id, rowid});
}

class IdRepair {
public:
    explicit IdRepair(Store& store)
        : store(store)
    {
    }

    QStringList run()
    {
        // Links are checked when the repair commits: a link is mended after the id it names.
        store.execute(QStringLiteral("PRAGMA defer_foreign_keys=ON"));
        readBytesAsText();
        renumberForeignIds();
        QStringList told;
        if (!asText.isEmpty()) {
            told.append(QStringLiteral("%1中的编号被其他工具以字节存储，已按其文字读取（内容未变）").arg(kindsOf(asText)));
        }
        if (!unreadable.isEmpty()) {
            told.append(QStringLiteral("%1的编号以无法读取的字节存储，已换用新编号（内容未变）").arg(kindsOf(unreadable)));
        }
        if (notesWithoutCaseId > 0) {
            told.append(QStringLiteral("%1 条批注所属卦例的编号无法读取，为其新建的卦例使用了新编号").arg(notesWithoutCaseId));
        }
        if (!renumbered.isEmpty()) {
            told.append(QStringLiteral("%1的编号不是本程序使用的格式（备份与同步都需要这种格式），已换用新编号（内容未变）")
                                .arg(kindsOf(renumbered)));
        }
        return told;
    }

private:
    void readBytesAsText()
    {
        // What each row's own id stored as bytes is read as now, by table: its links follow it.
        QHash<QString, QHash<QByteArray, QString>> ids;
        for (const Column& column : kOwnIds) {
            if (!tableExists(store, column.table)) {
                continue;
            }
            const QString table = QString::fromLatin1(column.table);
            for (const auto& [rowid, bytes] : rowsOfBytes(store, column)) {
                std::optional<QString> id = textOfBytes(bytes);
                if (id && !idTaken(store, column.table, *id)) {
                    asText[table].insert(rowid);
                } else {
                    id = newId();
                    unreadable[table].insert(rowid);
                }
                store.execute(QStringLiteral("UPDATE %1 SET id=? WHERE rowid=?").arg(table), {*id, rowid});
                ids[table].insert(bytes, *id);
            }
        }
        for (const Column& column : kLinks) {
            if (!tableExists(store, column.table)) {
                continue;
            }
            const QString table = QString::fromLatin1(column.table);
            const QHash<QByteArray, QString> parents = ids.value(QString::fromLatin1(column.parent));
            for (const auto& [rowid, bytes] : rowsOfBytes(store, column)) {
                std::optional<QString> id = parents.contains(bytes) ? parents.value(bytes) : textOfBytes(bytes);
                if (id) {
                    asText[table].insert(rowid);
                    setLink(store, column, rowid, *id);
                } else if (column.nullable) {
                    asText[table].insert(rowid);
                    setLink(store, column, rowid, QVariant());
                } else {
                    // An id of nothing: the row is mended further on as one whose parent is gone (a
                    // note keeps its case all the same: one made for it under this new id).
                    if (table == QLatin1String("notes")) {
                        ++notesWithoutCaseId;
                    } else {
                        asText[table].insert(rowid);
                    }
                    setLink(store, column, rowid, newId());
                }
            }
        }
    }

    void renumberForeignIds()
    {
        for (const auto& [table, type] : kPortableTables) {
            if (!tableExists(store, table)) {
                continue;
            }
            for (const auto& [rowid, id] : rowsOfForeignIds(store, table)) {
                if (knownToSync(store, type, id)) {
                    continue;
                }
                const QString lower = id.toLower();
                const QString fresh = store::isPortableId(lower) && !idTaken(store, table, lower) ? lower : newId();
                renumber(QString::fromLatin1(table), rowid, id, fresh);
                renumbered[QString::fromLatin1(table)].insert(rowid);
            }
        }
    }

    // Gives the row its new id, and every link to it along.
    void renumber(const QString& table, qint64 rowid, const QString& from, const QString& to)
    {
        store.execute(QStringLiteral("UPDATE %1 SET id=? WHERE rowid=?").arg(table), {to, rowid});
        for (const Column& link : kLinks) {
            if (QLatin1String(link.parent) != table || !tableExists(store, link.table)) {
                continue;
            }
            QList<qint64> rows;
            QSqlQuery found = store.execute(
                    QStringLiteral("SELECT rowid FROM %1 WHERE %2=?").arg(QLatin1String(link.table), QLatin1String(link.column)),
                    {from});
            while (found.next()) {
                rows.append(found.value(0).toLongLong());
            }
            found.finish();
            for (const qint64 row : rows) {
                setLink(store, link, row, to);
            }
        }
        if (table == QLatin1String("folders")) {
            renameInFolderOrder(from, to);
        }
    }

    void renameInFolderOrder(const QString& from, const QString& to)
    {
        QSqlQuery row = store.execute(QStringLiteral("SELECT value FROM metadata WHERE key='folderOrder'"));
        if (!row.next()) {
            return;
        }
        const QJsonDocument order = QJsonDocument::fromJson(row.value(0).toString().toUtf8());
        row.finish();
        if (!order.isArray()) {
            return;
        }
        QJsonArray ids = order.array();
        for (auto id = ids.begin(); id != ids.end(); ++id) {
            if (*id == QJsonValue(from)) {
                *id = to;
            }
        }
        store.execute(QStringLiteral("UPDATE metadata SET value=? WHERE key='folderOrder'"),
                {QString::fromUtf8(QJsonDocument(ids).toJson(QJsonDocument::Compact))});
    }

    Store& store;
    QMap<QString, QSet<qint64>> asText;
    QMap<QString, QSet<qint64>> unreadable;
    QMap<QString, QSet<qint64>> renumbered;
    qint64 notesWithoutCaseId = 0;
};

} // namespace

namespace store {

bool isPortableId(const QString& text)
{
    static const QRegularExpression version4(
            QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    return version4.match(text).hasMatch();
}

bool idsNeedRepair(Store& store)
{
    const auto holdsBytes = [&store](const Column& column) {
        return tableExists(store, column.table)
                && store.execute(QStringLiteral("SELECT 1 FROM %1 WHERE %2>=x'' LIMIT 1")
                                         .arg(QLatin1String(column.table), QLatin1String(column.column)))
                           .next();
    };
    if (std::any_of(std::begin(kOwnIds), std::end(kOwnIds), holdsBytes)
            || std::any_of(std::begin(kLinks), std::end(kLinks), holdsBytes)) {
        return true;
    }
    for (const auto& [table, type] : kPortableTables) {
        if (!tableExists(store, table)) {
            continue;
        }
        for (const auto& [rowid, id] : rowsOfForeignIds(store, table)) {
            if (!knownToSync(store, type, id)) {
                return true;
            }
        }
    }
    return false;
}

QStringList repairStoredIds(Store& store)
{
    return IdRepair(store).run();
}

} // namespace store
