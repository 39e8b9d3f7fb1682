#include "store/Store.h"

#include "store/AsideStatement.h"
#include "store/EngineStatement.h"
#include "store/FolderName.h"
#include "store/FolderOrder.h"
#include "store/JsonStringArray.h"
#include "store/StoredJson.h"
#include "store/WorkspaceIds.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QSet>
#include <QSqlQuery>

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
    // The order as it is to be stored (UTF-8 JSON), empty when the folders are shown so already.
    QByteArray text;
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
    store::EngineStatement rows(db, QByteArrayLiteral("SELECT id FROM folders ") + folderMadeOrder);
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

// Whether a stored order lists exactly these ids, in this order: what display order it gives is
// then theirs already.
bool listsSameIds(QByteArrayView stored, const QStringList& folderIds)
{
    qsizetype at = 0;
    bool same = true;
    const bool array = readJsonStringArray(stored, [&](const QString& id) {
        same = same && at < folderIds.size() && folderIds.at(at) == id;
        ++at;
    });
    return array && same && at == folderIds.size();
}

// The ids as a compact JSON array, in UTF-8.
QByteArray orderText(const QStringList& folderIds)
{
    QByteArray text;
    text.reserve(folderIds.size() * 40 + 2);
    text += '[';
    for (const QString& id : folderIds) {
        if (text.size() > 1) {
            text += ',';
        }
        text += '"';
        for (const char c : id.toUtf8()) {
            const auto byte = static_cast<unsigned char>(c);
            if (c == '"' || c == '\\') {
                text += '\\';
                text += c;
            } else if (byte < 0x20) {
                text += "\\u00";
                text += "0123456789abcdef"[byte >> 4];
                text += "0123456789abcdef"[byte & 0xF];
            } else {
                text += c;
            }
        }
        text += '"';
    }
    text += ']';
    return text;
}

// Checks the ids against the folders, and makes the text to store when the folders are not shown
// in this order already: for a million folders all of it is work of seconds, done beside the window.
OrderCheck checkNewOrder(sqlite3* db, const QStringList& folderIds)
{
    OrderCheck check = checkOrder(db, folderIds);
    if (!check.sameFolders) {
        return check;
    }
    store::EngineStatement stored(db, QByteArray(folderOrderQuery));
    if (!(stored.next() ? listsSameIds(stored.view(0), folderIds) : check.madeOrder)) {
        check.text = orderText(folderIds);
    }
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
    QString now = utcNowText();
    // A folder made after another on this device is never made at the same time: the folders
    // show in the order they were made on every device.
    QSqlQuery latest = execute(QStringLiteral("SELECT max(json_extract(payload,'$.createdAt')) FROM folders "
                                              "WHERE json_valid(payload)"));
    if (latest.next() && latest.value(0).toString() >= now) {
        const QDateTime after = QDateTime::fromString(latest.value(0).toString(), Qt::ISODateWithMs);
        if (after.isValid()) {
            now = after.addMSecs(1).toUTC().toString(Qt::ISODateWithMs);
        }
    }
    latest.finish();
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
        execute(QStringLiteral("UPDATE folders SET name=?,payload=json_set(payload,'$.updatedAt',max(?,coalesce(json_extract(payload,'$.createdAt'),''))) WHERE id=?"),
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
    store::runWithEngineOffThread(
            connection(), [&](sqlite3* db) { check = checkNewOrder(db, folderIds); }, waiting);
    if (!check.sameFolders) {
        throw std::invalid_argument("分类已变化，请重试");
    }
    // The order the folders are shown in already is not written again.
    if (check.text.isEmpty()) {
        return;
    }
    // The order of a million folders is a text of megabytes: it is written, and committed,
    // beside the waiting thread.
    transact([&] {
        store::executeAside(connection(),
                QByteArrayLiteral("INSERT INTO metadata(key,value) VALUES('folderOrder',?) "
                                  "ON CONFLICT(key) DO UPDATE SET value=excluded.value"),
                {check.text}, waiting);
    }, false, waiting);
    notifyChanged(QString());
}

void Store::setFolderSort(const QString& folderId, const QString& mode)
{
    if (!isSortMode(mode)) {
        throw std::invalid_argument("排序方式无效");
    }
    transact([&] {
        execute(QStringLiteral("UPDATE folders SET payload=json_set(payload,'$.sortMode',?,'$.updatedAt',max(?,coalesce(json_extract(payload,'$.createdAt'),''))) "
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
                               "'$.updatedAt',max(?,coalesce(json_extract(payload,'$.createdAt'),''))) WHERE id=?"),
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
