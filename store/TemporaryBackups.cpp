/*
 * Keeps track of database copies in a "backups" folder so that finished ones can be deleted and
 * other files left alone. recordTemporaryBackup enters a copy with its hash as not completed,
 * completeTemporaryBackups marks whole kinds completed, and pruneTemporaryBackups deletes
 * completed copies whose bytes still match. A second list in the same folder names the user's own
 * exports, and registering an export takes its name off the first. Reading and recording throw on
 * failure, while completing and pruning swallow it, so a failed clean-up leaves files behind
 * rather than stopping the caller.
 */
#include "store/TemporaryBackups.h"

#include "platform/PathEntries.h"
#include "store/StoredJson.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSaveFile>

#include <optional>
#include <stdexcept>

namespace {

constexpr qint64 kMaxRegistrySize = 1048576;
constexpr qint64 kMaxMarkerSize = 8192;

const QString kRegistryName = QStringLiteral(".temporary-backups");
const QString kExportsName = QStringLiteral(".user-exports");

[[noreturn]] void fail(const char* message)
{
    throw std::runtime_error(message);
}

QString registryPath(const QString& backupsFolder)
{
    return backupsFolder + QLatin1Char('/') + kRegistryName;
}

// The data folder that holds a "backups" folder.
QString dataFolderOf(const QString& backupsFolder)
{
    return QFileInfo(QFileInfo(backupsFolder).absoluteFilePath()).absolutePath();
}

QString exportsPath(const QString& dataFolder)
{
    return dataFolder + QStringLiteral("/backups/") + kExportsName;
}

// Reads a small file whole; false when it cannot be opened or is too big.
bool readSmallFile(const QString& path, qint64 limit, QByteArray& contents)
{
    QFile file(path);
    if (!platform::openRegularFile(file, QIODevice::ReadOnly) || file.size() > limit) {
        return false;
    }
    // One byte past the limit is asked for, so a file that grew after the size check is noticed:
    // with a limit of 8192, 8193 bytes come back and are refused.
    contents = file.read(limit + 1);
    return contents.size() <= limit && file.error() == QFileDevice::NoError;
}

// The bytes of one of the two registries, or nothing when it does not exist.
std::optional<QByteArray> readRegistryFile(const QString& dataFolder, const QString& path, const char* unreadable)
{
    // Comes before the existence test, which follows links: a dangling link would otherwise pass
    // for a registry that was never written.
    refuseLinkedBackupDir(dataFolder, path);
    if (!QFileInfo::exists(path)) {
        return std::nullopt;
    }
    QByteArray contents;
    if (!readSmallFile(path, kMaxRegistrySize, contents)) {
        fail(unreadable);
    }
    return contents;
}

// QSaveFile fills a temporary file and puts it in place at commit, so the old contents stay until
// the new ones are complete. With the fallback off, opening fails where no such file can be made,
// instead of writing over the old one.
bool writeWholeFile(const QString& path, const QByteArray& contents)
{
    QSaveFile file(path);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    if (file.write(contents) != contents.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

// The name is joined onto the backups path, so a separator or .. could lead out of the folder;
// ../x is refused.
bool isPlainFileName(const QJsonValue& value)
{
    const QString name = value.toString();
    return value.isString() && !name.isEmpty() && name != QStringLiteral(".")
            && name != QStringLiteral("..") && !name.contains(QLatin1Char('/'))
            && !name.contains(QLatin1Char('\\'));
}

// Only names of a known kind pass, which limits what pruning can be pointed at. keptUntil and
// keptUntilShown are not checked here; stillKept reads a missing or malformed one as no reason to
// keep the copy.
bool isValidEntry(const QString& name, const QJsonValue& value)
{
    static const QRegularExpression sha(QStringLiteral("^[0-9a-f]{64}$"));
    if (temporaryBackupKind(name).isEmpty() || !value.isObject()) {
        return false;
    }
    const QJsonObject entry = value.toObject();
    return entry.value(QStringLiteral("completed")).isBool()
            && sha.match(entry.value(QStringLiteral("sha256")).toString()).hasMatch();
}

bool containsName(const QStringList& names, const QString& name)
{
    return names.contains(name, Qt::CaseInsensitive);
}

// A completed copy kept on for the user: until a notice has been shown, or until a time.
bool stillKept(const QJsonObject& entry)
{
    if (entry.value(QStringLiteral("keptUntilShown")).toBool()) {
        return true;
    }
    // A time without an offset is read as local. At the very moment given the copy is no longer
    // kept, as the comparison is strict.
    const QDateTime until = QDateTime::fromString(entry.value(QStringLiteral("keptUntil")).toString(), Qt::ISODate);
    return until.isValid() && until > QDateTime::currentDateTimeUtc();
}

// Looks for a marker in the folder and in those above it up to the root, and removes the ones that
// name this application. Markers of others, or ones that are not JSON objects, stay; one that is
// too big or cannot be read raises an error.
void releaseMigrationClaims(const QString& folder)
{
    QDir dir(QFileInfo(folder).absoluteFilePath());
    while (true) {
        const QString marker = dir.filePath(QStringLiteral(".migration-owner"));
        // exists is false for a dangling link, hence the separate link test. With the marker as
        // both arguments, the refusal below looks at the marker alone.
        if (QFileInfo(marker).isSymLink() || QFileInfo::exists(marker)) {
            refuseLinkedBackupDir(marker, marker);
            QByteArray contents;
            if (!readSmallFile(marker, kMaxMarkerSize, contents)) {
                fail("无法保留导出位置。");
            }
            const QJsonDocument document = QJsonDocument::fromJson(contents);
            if (document.isObject()
                    && document.object().value(QStringLiteral("application")).toString()
                            == QStringLiteral("com.vemu.pelorin")
                    && !QFile::remove(marker)) {
                fail("无法保留导出位置。");
            }
        }
        if (!dir.cdUp()) {
            break;
        }
    }
}

} // namespace

void refuseLinkedBackupDir(const QString& dataFolder, const QString& path)
{
    // Only what the program itself keeps is looked at: the data folder and everything below
    // it. Folders above it (a linked home folder, say) are the user's own arrangement.
    const QString top = QDir::cleanPath(QFileInfo(dataFolder).absoluteFilePath());
    QString current = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    while (true) {
        const QFileInfo entry(current);
        if (entry.isSymLink() || entry.isJunction()) {
            fail("临时备份目录不能使用链接。");
        }
        // Stands after the link check, so the top folder is checked too. For /d/app and
        // /d/app/backups/x the loop checks x, backups and app; for a path outside, only the path
        // itself. The added slash keeps /d/app2 from counting as inside /d/app.
        if (current == top || !current.startsWith(top + QLatin1Char('/'))) {
            return;
        }
        current = entry.absolutePath();
    }
}

// The patterns cover the whole name and exclude one another, so their order is free. before-notes-
// with a lower-case UUID and .sqlite gives upgrade; the same name with -wal added gives an empty
// string.
QString temporaryBackupKind(const QString& fileName)
{
    static const QString uuid = QStringLiteral("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    static const QList<std::pair<QString, QRegularExpression>> kinds = {
        {QStringLiteral("import"), QRegularExpression(QStringLiteral("^before-syq-") + uuid + QStringLiteral("\\.sqlite$"))},
        {QStringLiteral("draft"), QRegularExpression(QStringLiteral("^before-single-draft-") + uuid + QStringLiteral("\\.sqlite$"))},
        {QStringLiteral("set-aside"), QRegularExpression(QStringLiteral("^before-set-aside-") + uuid + QStringLiteral("\\.sqlite$"))},
        {QStringLiteral("repair"), QRegularExpression(QStringLiteral("^before-repair-") + uuid + QStringLiteral("\\.sqlite$"))},
        {QStringLiteral("merge"), QRegularExpression(QStringLiteral("^merged-source-") + uuid + QStringLiteral("\\.sqlite$"))},
        {QStringLiteral("upgrade"), QRegularExpression(QStringLiteral("^before-(notes|metadata|groups)-") + uuid + QStringLiteral("\\.sqlite$"))},
        {QStringLiteral("restore"), QRegularExpression(QStringLiteral("^before-restore-[0-9]{8}-[0-9]{6}-[0-9]{3}-[0-9a-f]{8}\\.sqlite$"))},
    };
    for (const auto& [kind, pattern] : kinds) {
        if (pattern.match(fileName).hasMatch()) {
            return kind;
        }
    }
    return {};
}

// Reads the file through to its end and throws on an error, so the hash of half a file is not
// returned. The 64 lower-case hex digits are the form isValidEntry asks for.
QString hashTemporaryBackup(const QString& path)
{
    refuseLinkedBackupDir(dataFolderOf(QFileInfo(path).absolutePath()), path);
    QFile file(path);
    if (!platform::openRegularFile(file, QIODevice::ReadOnly)) {
        fail("无法读取临时备份。");
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file) || file.error() != QFileDevice::NoError) {
        fail("无法核对临时备份。");
    }
    return QString::fromLatin1(hash.result().toHex());
}

// No file means an empty registry, but one bad entry rejects the whole, so callers do not save
// back a shortened list.
QJsonObject readTemporaryBackups(const QString& backupsFolder)
{
    const auto contents = readRegistryFile(dataFolderOf(backupsFolder), registryPath(backupsFolder), "无法读取临时备份登记，现有资料已保留。");
    if (!contents) {
        return {};
    }
    const QJsonObject registry = parseJsonObject(*contents, "临时备份登记无效，现有资料已保留。");
    for (auto it = registry.begin(); it != registry.end(); ++it) {
        if (!isValidEntry(it.key(), it.value())) {
            fail("临时备份登记无效，现有资料已保留。");
        }
    }
    return registry;
}

// Replaces the file with what is given, so the caller passes the full registry, not a change to
// it. An empty one removes the file, which lets pruneTemporaryBackups remove the folder.
void saveTemporaryBackups(const QString& backupsFolder, const QJsonObject& registry)
{
    const QString path = registryPath(backupsFolder);
    refuseLinkedBackupDir(dataFolderOf(backupsFolder), path);
    if (registry.isEmpty()) {
        if (QFileInfo::exists(path) && !QFile::remove(path)) {
            fail("无法更新临时备份登记。");
        }
        return;
    }
    if (!writeWholeFile(path, QJsonDocument(registry).toJson(QJsonDocument::Compact))) {
        fail("无法保存临时备份登记。");
    }
}

QStringList readUserExports(const QString& dataFolder)
{
    const auto contents = readRegistryFile(dataFolder, exportsPath(dataFolder), "无法读取用户备份登记。");
    if (!contents) {
        return {};
    }
    QStringList names;
    for (const QJsonValue& value : parseJsonArray(*contents, "用户备份登记无效。")) {
        if (!isPlainFileName(value)) {
            fail("用户备份登记无效。");
        }
        // Names whose file has gone are left out of the result only; the list on disk drops them
        // when registerUserExport next writes it.
        if (QFileInfo::exists(dataFolder + QStringLiteral("/backups/") + value.toString())) {
            names.append(value.toString());
        }
    }
    return names;
}

// Called once the copy is fully written: its hash is taken here, and a later change to the file
// makes pruneTemporaryBackups leave the file and forget the entry.
void recordTemporaryBackup(const QString& path)
{
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    if (QFileInfo(folder).fileName() != QStringLiteral("backups")
            || temporaryBackupKind(info.fileName()).isEmpty()) {
        fail("临时备份位置无效。");
    }
    const QString dataFolder = QFileInfo(folder).absolutePath();
    if (containsName(readUserExports(dataFolder), info.fileName())) {
        fail("临时备份位置已有用户导出文件，现有文件已保留。");
    }
    QJsonObject registry = readTemporaryBackups(folder);
    registry.insert(info.fileName(),
            QJsonObject{{QStringLiteral("sha256"), hashTemporaryBackup(path)},
                    {QStringLiteral("completed"), false}});
    saveTemporaryBackups(folder, registry);
}

void pruneTemporaryBackups(const QString& dataFolder)
{
    try {
        const QString folder = dataFolder + QStringLiteral("/backups");
        QJsonObject registry = readTemporaryBackups(folder);
        const QJsonObject before = registry;
        for (const QString& name : before.keys()) {
            const QString path = folder + QLatin1Char('/') + name;
            refuseLinkedBackupDir(dataFolder, path);
            // Also settles the case where an earlier run deleted the file but did not get to save
            // the registry.
            if (!QFileInfo::exists(path)) {
                registry.remove(name);
                continue;
            }
            const QJsonObject entry = before.value(name).toObject();
            if (!entry.value(QStringLiteral("completed")).toBool() || stillKept(entry)) {
                continue;
            }
            QString hash;
            try {
                hash = hashTemporaryBackup(path);
            } catch (const std::exception&) {
                continue;
            }
            // Other bytes under the name mean it is no longer the copy recorded: the file stays
            // and only the entry goes. When deleting fails below, the entry stays for the next
            // run.
            if (hash != entry.value(QStringLiteral("sha256")).toString()) {
                registry.remove(name);
            } else if (QFile::remove(path)) {
                registry.remove(name);
            }
        }
        if (registry != before) {
            saveTemporaryBackups(folder, registry);
        }
        // An empty folder goes, unless it was marked read-only: that one is meant to stay as it is.
        if (platform::isWritablePath(folder)) {
            QDir().rmdir(folder);
        }
    } catch (const std::exception&) {
    }
}

void completeTemporaryBackups(const QString& dataFolder, const QStringList& kinds)
{
    try {
        const QString folder = dataFolder + QStringLiteral("/backups");
        QJsonObject registry = readTemporaryBackups(folder);
        const QJsonObject before = registry;
        for (const QString& name : before.keys()) {
            if (kinds.contains(temporaryBackupKind(name))) {
                QJsonObject entry = registry.value(name).toObject();
                entry.insert(QStringLiteral("completed"), true);
                registry.insert(name, entry);
            }
        }
        if (registry != before) {
            saveTemporaryBackups(folder, registry);
        }
        // Pruning reads the registry from disk again, so the marks have to be saved first; if
        // saving throws, nothing is pruned.
        pruneTemporaryBackups(dataFolder);
    } catch (const std::exception&) {
    }
}

// An export saved under either name in a backups folder would overwrite the registry itself. Case
// is ignored because some file systems treat both spellings as one file.
void refuseRegistryName(const QString& path)
{
    const QFileInfo info(path);
    if (QFileInfo(info.absolutePath()).fileName() == QStringLiteral("backups")
            && (info.fileName().compare(kRegistryName, Qt::CaseInsensitive) == 0
                    || info.fileName().compare(kExportsName, Qt::CaseInsensitive) == 0)) {
        fail("请选择备份登记文件以外的文件名。");
    }
}

void registerUserExport(const QString& path)
{
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    releaseMigrationClaims(folder);
    if (QFileInfo(folder).fileName() != QStringLiteral("backups")) {
        return;
    }
    refuseRegistryName(path);
    const QString dataFolder = QFileInfo(folder).absolutePath();
    // The workspace file tells the program's data folder from another folder that happens to hold
    // one named backups; there no list is written.
    if (QFileInfo::exists(dataFolder + QStringLiteral("/workspace.sqlite"))) {
        QStringList names = readUserExports(dataFolder);
        if (!containsName(names, info.fileName())) {
            names.append(info.fileName());
        }
        const QString listPath = exportsPath(dataFolder);
        refuseLinkedBackupDir(dataFolder, listPath);
        if (!writeWholeFile(listPath,
                    QJsonDocument(QJsonArray::fromStringList(names)).toJson(QJsonDocument::Compact))) {
            fail("无法登记用户备份，请选择其他位置。");
        }
    }
    QJsonObject registry = readTemporaryBackups(folder);
    const QJsonObject before = registry;
    // Once the name is off the registry, pruning no longer deletes the export. Keys are compared
    // one by one since QJsonObject::remove needs the exact case.
    for (const QString& name : before.keys()) {
        if (name.compare(info.fileName(), Qt::CaseInsensitive) == 0) {
            registry.remove(name);
        }
    }
    if (registry != before) {
        saveTemporaryBackups(folder, registry);
    }
}
