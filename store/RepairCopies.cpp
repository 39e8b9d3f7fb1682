/*
 * Looks after the safety copies a repair makes in the "backups" folder: what blocks them, how long
 * they stay and what an interrupted copy leaves behind. The registry of temporary backups carries
 * the state: an entry starts without "completed", gains it together with "keptUntilShown" once the
 * repair commits, and swaps the latter for a "keptUntil" time when the notice has been shown.
 * Things in the way are renamed beside their old place, not deleted. Scratch folders carry a
 * marker file naming their copy, and cleanup removes just the folders whose marker it can read and
 * accept.
 */
#include "store/RepairCopies.h"

#include "platform/PathEntries.h"
#include "store/TemporaryBackups.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStorageInfo>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>

namespace {

constexpr char kScratchMarker[] = ".copy-in-progress";

// The copy a scratch folder was made for, as its marker names it; nothing when the folder holds
// no marker of the program's (it is not the program's to remove).
std::optional<QString> markedTarget(const QString& scratch)
{
    // The marker is refused when it is a link, is not a regular file or exceeds 4096 bytes, so a
    // foreign file of that name is neither followed nor read at length. The name inside must also
    // be one temporaryBackupKind knows, since cleanup may delete the file it names.
    QFile marker(scratch + QLatin1Char('/') + QLatin1String(kScratchMarker));
    if (QFileInfo(marker.fileName()).isSymLink() || !platform::openRegularFile(marker, QIODevice::ReadOnly)
            || marker.size() > 4096) {
        return std::nullopt;
    }
    const QJsonDocument document = QJsonDocument::fromJson(marker.read(4096));
    const QString target = document.object().value(QStringLiteral("target")).toString();
    if (!document.isObject() || temporaryBackupKind(target).isEmpty()) {
        return std::nullopt;
    }
    return target;
}

// A name beside path that nothing holds yet: path.<label>-<time>, numbered when taken.
QString freeNameBeside(const QString& path, const QString& label)
{
    const QString stem = path + QLatin1Char('.') + label + QLatin1Char('-')
            + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString candidate = stem;
    // isSymLink is asked as well because exists() is false for a link that leads nowhere, and a
    // rename could replace that link. The first name has no number; the next ones end in -2, -3
    // and so on.
    for (int n = 2; QFileInfo(candidate).exists() || QFileInfo(candidate).isSymLink(); ++n) {
        candidate = stem + QLatin1Char('-') + QString::number(n);
    }
    return candidate;
}

QString renameAside(const QString& path, const QString& label)
{
    const QString aside = freeNameBeside(path, label);
    // The link, file or folder itself is renamed, never what a link leads to.
    std::error_code failed;
    // The error_code form reports failure without throwing, so callers get the one message below.
    // Both names lie in the same folder, so the entry moves without its content being copied.
    std::filesystem::rename(std::filesystem::path(path.toStdU16String()), std::filesystem::path(aside.toStdU16String()), failed);
    if (failed) {
        throw std::runtime_error("无法保留资料恢复副本，原文件已保留");
    }
    return QFileInfo(aside).fileName();
}

// Turns a reader that throws into a yes or no; what it read is dropped.
bool reads(const std::function<void()>& read)
{
    try {
        read();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The entries of a data folder where the program keeps one of its own files or folders.
const char* const kOwnEntries[] = {"workspace.lock", "workspace.sqlite-wal", "workspace.sqlite-shm", "workspace.json",
        "backups", "backups/.temporary-backups", "backups/.user-exports"};

// Rounds up, and gives at least 1: 0 and 1048576 bytes both give 1, 1048577 bytes give 2.
QString megabytes(qint64 bytes)
{
    return QString::number(std::max<qint64>(1, (bytes + 1048575) / 1048576));
}

} // namespace

namespace store {

QStringList setAsideSpecialFiles(const QString& dataFolder)
{
    QStringList told;
    for (const char* entry : kOwnEntries) {
        const QString path = dataFolder + QLatin1Char('/') + QLatin1String(entry);
        if (platform::entryKind(path) != platform::EntryKind::Special) {
            continue;
        }
        // Caught for each entry, so one that cannot be renamed does not keep the later ones from
        // being set aside.
        try {
            told.append(QStringLiteral("资料目录中的“%1”既不是文件也不是文件夹（其他程序留下的管道、套接字或设备），"
                                       "已改名为“%2”，程序不读取它")
                                .arg(QLatin1String(entry), renameAside(path, QStringLiteral("damaged"))));
        } catch (const std::exception&) {
            // Left where it is; every reader refuses it.
        }
    }
    return told;
}

bool backupsTakeCopies(const QString& dataFolder)
{
    const QString folder = dataFolder + QStringLiteral("/backups");
    const platform::EntryKind kind = platform::entryKind(folder);
    return kind == platform::EntryKind::Missing || (kind == platform::EntryKind::Folder && platform::isWritablePath(folder));
}

CopyObstacle copyObstacle(const QString& dataFolder, qint64 bytes)
{
    const QString folder = dataFolder + QStringLiteral("/backups");
    // The causes are tried from the most specific to the most general, and the first that holds is
    // reported. The kind of "backups" comes first because the write check below makes sense only
    // for a folder or a free place.
    switch (platform::entryKind(folder)) {
    case platform::EntryKind::File:
        return {QStringLiteral("资料目录中的“backups”是一个文件，不是文件夹"), QStringLiteral("请将这个文件移走或改名")};
    case platform::EntryKind::Link:
    case platform::EntryKind::Special:
        return {QStringLiteral("资料目录中的“backups”不是文件夹，也无法改名"), QStringLiteral("请将它移走或改名")};
    case platform::EntryKind::Folder:
    case platform::EntryKind::Missing:
        break;
    }
    // With no "backups" yet, the data folder is what must be writable, as the new folder would be
    // created in it.
    if (!platform::isWritablePath(QFileInfo::exists(folder) ? folder : dataFolder)) {
        return {QStringLiteral("资料目录中的“backups”文件夹不允许写入"), QStringLiteral("请允许写入这个文件夹")};
    }
    // Asks for 1 MiB beyond the copy itself: a copy of 10485760 bytes needs 11534336 bytes free.
    if (QStorageInfo(dataFolder).bytesAvailable() < bytes + 1048576) {
        return {QStringLiteral("磁盘空间不足"), QStringLiteral("请在资料所在的磁盘上腾出至少 %1 MB 空间").arg(megabytes(bytes))};
    }
    return {QStringLiteral("副本无法写入资料目录的“backups”文件夹"),
            QStringLiteral("请检查磁盘空间（至少需要 %1 MB）和这个文件夹的权限").arg(megabytes(bytes))};
}

QString repairCopyObstacle(const QString& dataFolder, qint64 bytes)
{
    const CopyObstacle obstacle = copyObstacle(dataFolder, bytes);
    return QStringLiteral("资料中有无法通过检查的内容，处理前须先保留一份资料副本（约 %1 MB），但%2。本次照常打开其余资料，"
                          "这些内容暂不显示，也没有改动；%3，下次启动时会自动处理。")
            .arg(megabytes(bytes), obstacle.what, obstacle.freeing);
}

qint64 workspaceBytes(const QString& dataFolder)
{
    // The write-ahead log counts too, as it can hold committed pages that are not yet in the main
    // file. A file that is missing adds 0.
    return QFileInfo(dataFolder + QStringLiteral("/workspace.sqlite")).size()
            + QFileInfo(dataFolder + QStringLiteral("/workspace.sqlite-wal")).size();
}

// A registry that cannot be read counts as holding no such copy, so the answer is then false.
bool repairCopyKeptUntilShown(const QString& dataFolder)
{
    try {
        const QJsonObject registry = readTemporaryBackups(dataFolder + QStringLiteral("/backups"));
        for (auto entry = registry.begin(); entry != registry.end(); ++entry) {
            if (temporaryBackupKind(entry.key()) == QLatin1String("repair")
                    && entry.value().toObject().value(QStringLiteral("keptUntilShown")).toBool()) {
                return true;
            }
        }
    } catch (const std::exception&) {
    }
    return false;
}

QStringList setAsideUnreadableBookkeeping(const QString& dataFolder)
{
    QStringList told;
    const QString folder = dataFolder + QStringLiteral("/backups");
    const QFileInfo backups(folder);
    // A junction is the Windows form of a folder link, which isSymLink does not report.
    if (backups.isSymLink() || backups.isJunction()) {
        told.append(QStringLiteral("资料目录中的“backups”是一个链接，已改名为“%1”（链接指向的文件未动），"
                                   "资料恢复副本改存在新建的“backups”文件夹中")
                            .arg(renameAside(folder, QStringLiteral("link"))));
        // After the rename there is no "backups" left, so there are no registries to look at.
        return told;
    }
    if (!backups.isDir()) {
        return told;
    }
    const QString registry = folder + QStringLiteral("/.temporary-backups");
    // Tested by really reading it. A missing registry is no problem and is left alone; the link
    // test catches a link that leads nowhere, which exists() calls missing.
    if ((QFileInfo::exists(registry) || QFileInfo(registry).isSymLink())
            && !reads([&] { readTemporaryBackups(folder); })) {
        told.append(QStringLiteral("“backups”文件夹中的临时备份登记无法读取，已改名为“%1”（其中登记的副本不再自动清理）")
                            .arg(renameAside(registry, QStringLiteral("damaged"))));
    }
    const QString exports = folder + QStringLiteral("/.user-exports");
    if ((QFileInfo::exists(exports) || QFileInfo(exports).isSymLink()) && !reads([&] { readUserExports(dataFolder); })) {
        told.append(QStringLiteral("“backups”文件夹中的用户备份登记无法读取，已改名为“%1”（文件夹中的文件均未删除）")
                            .arg(renameAside(exports, QStringLiteral("damaged"))));
    }
    return told;
}

namespace {

// Rewrites the entry of every registered repair copy with change; never throws.
void changeRepairEntries(const QString& dataFolder, const std::function<void(QJsonObject&)>& change)
{
    try {
        const QString folder = dataFolder + QStringLiteral("/backups");
        QJsonObject registry = readTemporaryBackups(folder);
        // Keeps the state before the change, so a call that alters nothing, such as a repeated
        // one, does not write the file again.
        const QJsonObject before = registry;
        for (auto entry = registry.begin(); entry != registry.end(); ++entry) {
            if (temporaryBackupKind(entry.key()) == QLatin1String("repair")) {
                QJsonObject value = entry.value().toObject();
                change(value);
                // toObject returned a copy, so the changed object has to be put back into the
                // registry.
                entry.value() = value;
            }
        }
        if (registry != before) {
            saveTemporaryBackups(folder, registry);
        }
    } catch (const std::exception&) {
    }
}

} // namespace

void keepRepairCopiesUntilShown(const QString& dataFolder)
{
    changeRepairEntries(dataFolder, [](QJsonObject& entry) {
        // Entries already completed are skipped, so a copy from an earlier repair keeps its
        // deadline and is not held for a new notice. Setting "completed" also makes
        // unfinishedRepairCopy pass the entry over.
        if (!entry.value(QStringLiteral("completed")).toBool()) {
            entry.insert(QStringLiteral("completed"), true);
            entry.insert(QStringLiteral("keptUntilShown"), true);
        }
    });
}

void repairCopiesShown(const QString& dataFolder)
{
    const QString until = QDateTime::currentDateTimeUtc().addDays(repairCopyDays).toString(Qt::ISODate);
    changeRepairEntries(dataFolder, [&until](QJsonObject& entry) {
        // take removes the flag while reading it. A second call finds none and leaves "keptUntil"
        // as it is, so showing the notice again does not extend the time.
        if (entry.take(QStringLiteral("keptUntilShown")).toBool()) {
            entry.insert(QStringLiteral("keptUntil"), until);
        }
    });
}

// An entry counts only while its file is there. Unlike the functions that change entries, this one
// lets a failure to read the registry reach the caller.
QString unfinishedRepairCopy(const QString& dataFolder)
{
    const QString folder = dataFolder + QStringLiteral("/backups");
    const QJsonObject registry = readTemporaryBackups(folder);
    for (auto entry = registry.begin(); entry != registry.end(); ++entry) {
        const QString path = folder + QLatin1Char('/') + entry.key();
        if (temporaryBackupKind(entry.key()) == QLatin1String("repair")
                && !entry.value().toObject().value(QStringLiteral("completed")).toBool() && QFileInfo(path).isFile()) {
            return path;
        }
    }
    return {};
}

void markScratchFolder(const QString& scratch, const QString& target)
{
    // Only the file name is stored, since removeUnfinishedCopies looks for the target inside
    // "backups". NewOnly makes an existing marker an error instead of overwriting it, and flush
    // brings a write error out before the copying starts.
    QFile marker(scratch + QLatin1Char('/') + QLatin1String(kScratchMarker));
    const QByteArray text = QJsonDocument(QJsonObject{{QStringLiteral("target"), QFileInfo(target).fileName()}})
                                    .toJson(QJsonDocument::Compact);
    if (!marker.open(QIODevice::WriteOnly | QIODevice::NewOnly) || marker.write(text) != text.size() || !marker.flush()) {
        throw std::runtime_error("无法创建备份文件");
    }
}

// Expects the caller to hold the workspace's lock; without it, the scratch folder of a copy still
// being written could be removed.
void removeUnfinishedCopies(const QString& dataFolder)
{
    try {
        const QString folder = dataFolder + QStringLiteral("/backups");
        if (!QFileInfo(folder).isDir()) {
            return;
        }
        // Comes before any listing or deleting, so that a linked "backups" does not lead the
        // removal into another folder.
        refuseLinkedBackupDir(dataFolder, folder);
        QDir backups(folder);
        // Both registries are read before the first deletion. If either cannot be read, the
        // exception ends the cleanup with nothing removed, as it could not tell which copies are
        // still claimed.
        const QJsonObject registry = readTemporaryBackups(folder);
        const QStringList exports = readUserExports(dataFolder);
        // The open workspace's lock says no other copy of it is being written now.
        for (const QString& scratch : backups.entryList({QStringLiteral(".zeduza-backup-*")},
                     QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
            const std::optional<QString> target = markedTarget(backups.filePath(scratch));
            if (!target) {
                continue;
            }
            // The target goes only if it is a repair copy that neither registry lists. When a kill
            // came after registration, the copy stays and just its scratch folder is removed.
            // Names of user exports are matched without regard to case, which errs on the side of
            // keeping a file.
            if (temporaryBackupKind(*target) == QLatin1String("repair") && !registry.contains(*target)
                    && !exports.contains(*target, Qt::CaseInsensitive) && QFileInfo(backups.filePath(*target)).isFile()
                    && !QFileInfo(backups.filePath(*target)).isSymLink()) {
                QFile::remove(backups.filePath(*target));
            }
            // Removed after the target: if the program ends between the two steps, the marker is
            // still there and the next run finds the folder again.
            QDir(backups.filePath(scratch)).removeRecursively();
        }
    } catch (const std::exception&) {
    }
}

} // namespace store
