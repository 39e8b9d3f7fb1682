#include "store/Store.h"
#include "platform/PathEntries.h"
#include "platform/PrivateFolder.h"

#include "store/BackupCopy.h"
#include "store/LegacyWorkspace.h"
#include "store/PrivateFile.h"
#include "store/SnapshotCheck.h"
#include "store/StoredJson.h"
#include "store/TextRules.h"
#include "store/VerificationStatus.h"
#include "store/WorkspaceErrors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <stdexcept>

namespace {

const QString kFolder = QStringLiteral("folder");
const QString kDefaultFolderId = QStringLiteral("default");

// The bytes of the pre-database file. A plain workspace reads the file as it
// is, so that a damaged file is reported as damaged; a keyed workspace may
// hold it in its protected form.
QByteArray legacyBytes(const QString& path, const QByteArray& key)
{
    if (!key.isEmpty()) {
        return store::readPrivateFile(path, key);
    }
    QFile file(path);
    if (!platform::openRegularFile(file, QIODevice::ReadOnly)) {
        throw std::runtime_error("无法读取旧版资料");
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        throw std::runtime_error("无法读取旧版资料");
    }
    return bytes;
}

const char* const kUnsupportedLegacy = "旧版资料格式不支持，原文件已保留";
const char* const kInvalidRecord = "旧卦例资料无效，原文件已保留";
const char* const kInvalidFolder = "旧分类资料无效";
const char* const kInvalidDraft = "旧草稿资料无效";

// The file's text; bytes that are not UTF-8 would otherwise turn into replacement characters
// and be imported (and the file's digest recorded) as if nothing were wrong.
QString decodedLegacyText(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(bytes);
    if (decoder.hasError()) {
        throw std::runtime_error(kUnsupportedLegacy);
    }
    return text;
}

// A text field of a legacy item: absent or null, or a text within the field's limit.
bool isLegacyText(const QJsonObject& item, const QString& key, int limit)
{
    const QJsonValue value = item.value(key);
    if (value.isUndefined() || value.isNull()) {
        return true;
    }
    if (!value.isString()) {
        return false;
    }
    // The old data counted characters only: a text it holds within its limit is taken whatever
    // its bytes, as every reader takes what an older version stored.
    return checkTextField(value.toString(), key, limit, true, false).refusal.isEmpty();
}

bool hasLegacyTexts(const QJsonObject& item)
{
    return isLegacyText(item, QStringLiteral("title"), 100) && isLegacyText(item, QStringLiteral("question"), 500)
            && isLegacyText(item, QStringLiteral("judgment"), 10000) && isLegacyText(item, QStringLiteral("notes"), 10000);
}

// Runs one insert of the import; a row the tables refuse (a duplicate id or name, a folder
// that was not imported) is damage of the legacy file, reported with that item's message.
template <typename Insert>
void insertLegacyItem(const char* message, Insert&& insert)
{
    try {
        insert();
    } catch (const store::DriverError&) {
        throw std::runtime_error(message);
    }
}

bool isSupportedLegacy(const QJsonObject& legacy)
{
    const QJsonValue schema = legacy.value(QStringLiteral("schema"));
    return schema.isDouble() && schema.toDouble() == 1 && legacy.value(QStringLiteral("folders")).isArray()
            && legacy.value(QStringLiteral("records")).isArray() && legacy.value(QStringLiteral("drafts")).isArray();
}

bool refersToDefaultFolder(const QJsonArray& items)
{
    for (const QJsonValue& item : items) {
        if (item.toObject().value(kFolder) == QJsonValue(kDefaultFolderId)) {
            return true;
        }
    }
    return false;
}

} // namespace

void Store::importLegacyWorkspace()
{
    const QString legacyPath = dataDir + QStringLiteral("/workspace.json");
    if (!QFileInfo::exists(legacyPath)) {
        return;
    }
    const QJsonObject legacy = parseStoredObject(decodedLegacyText(legacyBytes(legacyPath, databaseKey)));
    if (!isSupportedLegacy(legacy)) {
        throw std::runtime_error(kUnsupportedLegacy);
    }
    const QString digest = legacyFileSha256(legacyPath, databaseKey);
    const QString copyPath = dataDir + QStringLiteral("/backups/before-sqlite-") + digest.left(16)
            + QStringLiteral(".json");
    if (!platform::makePrivateFolders(QFileInfo(copyPath).absolutePath())) {
        throw std::runtime_error("无法创建迁移备份目录");
    }
    // A copy left by an earlier, failed attempt carries the same contents
    // under the same name and is reused.
    if (!QFileInfo::exists(copyPath)) {
        copyBackupFile(legacyPath, copyPath);
    }
    if (legacyFileSha256(copyPath, databaseKey) != digest) {
        throw std::runtime_error("迁移备份核对失败，原文件已保留");
    }
    importLegacyFolders(legacy);
    importLegacyRecords(legacy);
    importLegacyDrafts(legacy);
    execute(QStringLiteral("INSERT INTO metadata(key,value) VALUES('legacySha256',?)"), {digest});
    execute(QStringLiteral("INSERT INTO metadata(key,value) VALUES('legacyBackup',?)"), {copyPath});
}

void Store::importLegacyFolders(const QJsonObject& legacy)
{
    const QJsonArray records = legacy.value(QStringLiteral("records")).toArray();
    const QJsonArray drafts = legacy.value(QStringLiteral("drafts")).toArray();
    for (const QJsonValue& item : legacy.value(QStringLiteral("folders")).toArray()) {
        QJsonObject folder = item.toObject();
        const QString id = folder.take(QStringLiteral("id")).toString();
        const QString name = folder.take(QStringLiteral("name")).toString();
        if (id.isEmpty() || trimmedText(name).isEmpty() || !isLegacyText(QJsonObject{{"name", name}}, "name", 50)) {
            throw std::runtime_error(kInvalidFolder);
        }
        // The file format always carried this folder; it only moves over when
        // something lives in it.
        if (id == kDefaultFolderId && name == QStringLiteral("默认分类") && !refersToDefaultFolder(records)
                && !refersToDefaultFolder(drafts)) {
            continue;
        }
        insertLegacyItem(kInvalidFolder, [&] {
            execute(QStringLiteral("INSERT INTO folders(id,name,payload) VALUES(?,?,?)"),
                    {id, name, storedJsonText(folder)});
        });
    }
}

void Store::importLegacyRecords(const QJsonObject& legacy)
{
    const QString statusKey = QStringLiteral("verificationStatus");
    for (const QJsonValue& item : legacy.value(QStringLiteral("records")).toArray()) {
        const QJsonObject record = item.toObject();
        const bool valid = !record.value(QStringLiteral("id")).toString().isEmpty()
                && isCompleteSnapshot(record.value(QStringLiteral("snapshot")).toObject())
                && (!record.contains(statusKey) || isVerificationStatus(record.value(statusKey).toString()))
                && record.value(kFolder).isString() && hasLegacyTexts(record);
        if (!valid) {
            throw std::runtime_error(kInvalidRecord);
        }
        insertLegacyItem(kInvalidRecord, [&] { insertRecord(record); });
    }
}

void Store::importLegacyDrafts(const QJsonObject& legacy)
{
    for (const QJsonValue& item : legacy.value(QStringLiteral("drafts")).toArray()) {
        QJsonObject draft = item.toObject();
        const QString id = draft.value(QStringLiteral("id")).toString();
        const QJsonValue folderValue = draft.value(kFolder);
        if (id.isEmpty() || !draft.value(QStringLiteral("request")).isObject()
                || !(folderValue.isUndefined() || folderValue.isNull() || folderValue.isString())
                || !hasLegacyTexts(draft)) {
            throw std::runtime_error(kInvalidDraft);
        }
        if (!draft.contains(kFolder)) {
            draft.insert(kFolder, QJsonValue::Null);
        }
        const QString folder = draft.value(kFolder).toString();
        insertLegacyItem(kInvalidDraft, [&] {
            execute(QStringLiteral("INSERT INTO drafts(id,folder,payload) VALUES(?,?,?)"),
                    {id, folder.isEmpty() ? QVariant() : QVariant(folder), storedJsonText(draft)});
        });
    }
}
