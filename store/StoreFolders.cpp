#include "store/Store.h"

#include "store/FolderName.h"
#include "store/StoredJson.h"
#include "store/WorkspaceIds.h"

#include <QJsonDocument>
#include <QSet>

#include <stdexcept>

namespace {

bool nameTaken(const QJsonArray& folders, const QString& name, const QString& exceptId)
{
    for (const QJsonValue& folder : folders) {
        const QJsonObject row = folder.toObject();
        if (row.value(QStringLiteral("name")).toString() == name
                && row.value(QStringLiteral("id")).toString() != exceptId) {
            return true;
        }
    }
    return false;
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
    if (nameTaken(folders(), trimmed, QString())) {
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
    if (nameTaken(folders(), trimmed, folderId)) {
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

void Store::setFolderOrder(const QStringList& folderIds)
{
    QStringList current;
    for (const QJsonValue& folder : folders()) {
        current.append(folder.toObject().value(QStringLiteral("id")).toString());
    }
    if (folderIds == current) {
        return;
    }
    const QSet<QString> given(folderIds.cbegin(), folderIds.cend());
    const QSet<QString> present(current.cbegin(), current.cend());
    if (folderIds.size() != current.size() || given != present) {
        throw std::invalid_argument("分类已变化，请重试");
    }
    const QString order = QString::fromUtf8(
            QJsonDocument(QJsonArray::fromStringList(folderIds)).toJson(QJsonDocument::Compact));
    transact([&] {
        execute(QStringLiteral("INSERT INTO metadata(key,value) VALUES('folderOrder',?) "
                               "ON CONFLICT(key) DO UPDATE SET value=excluded.value"),
                {order});
    }, false);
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
