#include "store/StoredIds.h"

#include "store/Store.h"
#include "store/WorkspaceIds.h"

#include <QHash>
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

bool idTaken(Store& store, const char* table, const QString& id)
{
    return store.execute(QStringLiteral("SELECT 1 FROM %1 WHERE id=?").arg(QLatin1String(table)), {id}).next();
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
    IdRepair(Store& store, bool textOnly)
        : store(store), textOnly(textOnly)
    {
    }

    QStringList run()
    {
        // Links are checked when the repair commits: a link is mended after the id it names.
        store.execute(QStringLiteral("PRAGMA defer_foreign_keys=ON"));
        readBytesAsText();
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
                } else if (textOnly) {
                    continue;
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
                if (!id && textOnly) {
                    continue;
                }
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

    Store& store;
    const bool textOnly;
    QMap<QString, QSet<qint64>> asText;
    QMap<QString, QSet<qint64>> unreadable;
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
    return std::any_of(std::begin(kOwnIds), std::end(kOwnIds), holdsBytes)
            || std::any_of(std::begin(kLinks), std::end(kLinks), holdsBytes);
}

QStringList repairStoredIds(Store& store, bool textOnly)
{
    return IdRepair(store, textOnly).run();
}

} // namespace store
