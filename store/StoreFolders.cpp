#include "store/Store.h"

#include "store/AsideStatement.h"
#include "store/EngineStatement.h"
#include "store/FolderName.h"
#include "store/StoredJson.h"
#include "store/WorkspaceIds.h"

#include <QJsonDocument>
#include <QSet>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace {

// Asked of the names' index: reading every folder to compare names held the window for seconds,
// and gigabytes, in a library of millions of folders.
bool nameTaken(Store& store, const QString& name, const QString& exceptId)
{
    return store.execute(QStringLiteral("SELECT 1 FROM folders WHERE name=? AND id<>coalesce(?,'') LIMIT 1"), {name, exceptId})
            .next();
}

struct OrderCheck {
    // Every folder there is named once, and no other.
    bool sameFolders = false;
    // In the order the folders were made in.
    bool madeOrder = true;
};

// Compares the ids with the folders' ids as they are read, against a sorted copy of views of the
// ids: nothing a folder is kept, for libraries of millions of folders.
OrderCheck checkOrder(sqlite3* db, const QStringList& folderIds)
{
    OrderCheck check;
    std::vector<QStringView> sorted(folderIds.cbegin(), folderIds.cend());
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
        return check;
    }
    store::EngineStatement rows(db, QByteArrayLiteral("SELECT id FROM folders ORDER BY seq"));
    qsizetype count = 0;
    while (rows.next()) {
        const QString id = rows.text(0);
        if (count == folderIds.size() || !std::binary_search(sorted.cbegin(), sorted.cend(), QStringView(id))) {
            return check;
        }
        check.madeOrder = check.madeOrder && folderIds.at(count) == id;
        ++count;
    }
    check.sameFolders = count == folderIds.size();
    return check;
}

bool isSortMode(const QString& mode)
{
    return mode == QStringLiteral("time_desc") || mode == QStringLiteral("time_asc")
            || mode == QStringLiteral("title_asc") || mode == QStringLiteral("title_desc");
}

} // namespace

QString Store::addFolder(const QString& name)
{
    const QString trimmed = validateFolderName(name);
    const QString id = newId();
    if (nameTaken(*this, trimmed, QString())) {
        throw std::invalid_argument("已有同名分类");
    }
    const QString now = utcNowText();
    const QJsonObject payload{{QStringLiteral("createdAt"), now}, {QStringLiteral("updatedAt"), now}};
    transact([&] {
        execute(QStringLiteral("INSERT INTO folders(id,name,payload) VALUES(?,?,?)"),
                {id, trimmed, storedJsonText(payload)});
    }, false);
    notifyChanged(QString());
    return id;
}

void Store::renameFolder(const QString& folderId, const QString& name)
{
    const QString trimmed = validateFolderName(name);
    if (nameTaken(*this, trimmed, folderId)) {
        throw std::invalid_argument("已有同名分类");
    }
    transact([&] {
        execute(QStringLiteral("UPDATE folders SET name=?,payload=json_set(payload,'$.updatedAt',?) WHERE id=?"),
                {trimmed, utcNowText(), folderId});
    }, false);
    notifyChanged(QString());
}

void Store::removeFolder(const QString& folderId)
{
    transact([&] { execute(QStringLiteral("DELETE FROM folders WHERE id=?"), {folderId}); }, false);
    notifyChanged(QString());
}

void Store::setFolderOrder(const QStringList& folderIds, const std::function<void()>& waiting)
{
    OrderCheck check;
    store::runAside(connection(), [&](sqlite3* db) { check = checkOrder(db, folderIds); }, waiting);
    if (!check.sameFolders) {
        throw std::invalid_argument("分类已变化，请重试");
    }
    const QString order = QString::fromUtf8(
            QJsonDocument(QJsonArray::fromStringList(folderIds)).toJson(QJsonDocument::Compact));
    // The order the folders are shown in already is not written again.
    QSqlQuery stored = execute(QStringLiteral("SELECT value FROM metadata WHERE key='folderOrder'"));
    if (stored.next() ? stored.value(0).toString() == order : check.madeOrder) {
        return;
    }
    // The order of a million folders is a text of megabytes: it is written, and committed,
    // beside the waiting thread.
    transact([&] {
        store::executeAside(connection(),
                QByteArrayLiteral("INSERT INTO metadata(key,value) VALUES('folderOrder',?) "
                                  "ON CONFLICT(key) DO UPDATE SET value=excluded.value"),
                {order.toUtf8()}, waiting);
    }, false, waiting);
    notifyChanged(QString());
}

void Store::setFolderSort(const QString& folderId, const QString& mode)
{
    if (!isSortMode(mode)) {
        throw std::invalid_argument("排序方式无效");
    }
    transact([&] {
        execute(QStringLiteral("UPDATE folders SET payload=json_set(payload,'$.sortMode',?,'$.updatedAt',?) "
                               "WHERE id=?"),
                {mode, utcNowText(), folderId});
    }, false);
    notifyChanged(QString());
}

void Store::setFolderStatisticsIncluded(const QString& folderId, bool included)
{
    transact([&] {
        const QSqlQuery update = execute(
                QStringLiteral("UPDATE folders SET payload=json_set(payload,'$.includeInStatistics',json(?),"
                               "'$.updatedAt',?) WHERE id=?"),
                {included ? QStringLiteral("true") : QStringLiteral("false"), utcNowText(), folderId});
        if (update.numRowsAffected() != 1) {
            throw std::invalid_argument("分类已不存在");
        }
    }, false);
    notifyChanged(QString());
}

QString Store::folderSort(const QString& folderId)
{
    QSqlQuery row = execute(QStringLiteral("SELECT json_extract(payload,'$.sortMode') FROM folders WHERE id=?"),
            {folderId});
    if (row.next() && !row.value(0).isNull()) {
        return row.value(0).toString();
    }
    return QStringLiteral("time_desc");
}
