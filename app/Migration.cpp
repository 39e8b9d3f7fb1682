/*
 * Moves an earlier version's data to a new root by copying it into a staging folder and renaming
 * the finished copy into place, so the root never appears half filled. Progress is kept on disk:
 * the account file in the root, the marker in the old folder and the PreviousVersion folder tell
 * the next start what remains to be done. The old account lock is held during the copy and
 * released before the old folder is moved. Leftover staging copies are deleted only after an
 * ownership check and a comparison with the source.
 */
#include "app/Migration.h"
#include "platform/PathEntries.h"

#include "app/DataRoot.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QSaveFile>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace app {

namespace {

const QString accountFile = QStringLiteral("account-control.json");
const QString accountLock = QStringLiteral("account-control.lock");
const QString marker = QStringLiteral("migrated-to-roaming");
const QString previousVersion = QStringLiteral("PreviousVersion");
const QString ownerFile = QStringLiteral(".migration-owner");
const QString ownerApplication = QStringLiteral("com.vemu.pelorin");

[[noreturn]] void fail(const char* message)
{
    throw std::runtime_error(message);
}

bool holds(const QString& folder, const QString& name)
{
    return QFileInfo::exists(folder + QLatin1Char('/') + name);
}

QString absolute(const QString& path)
{
    return QFileInfo(path).absoluteFilePath();
}

// Proves that the old version is not running: it holds this lock while it runs.
bool oldVersionStopped(QLockFile& lock)
{
    // Waits at most 100 ms. On success the caller's lock object keeps the old version out until it
    // goes out of scope.
    return lock.tryLock(100);
}

// Moves the old folder into the data root; on failure the system's reason.
QString retireOldFolder(const QString& oldFolder, const QString& dataRoot)
{
    const QByteArray from = QFile::encodeName(oldFolder);
    const QByteArray to = QFile::encodeName(dataRoot + QLatin1Char('/') + previousVersion);
    // A single rename moves the folder whole or not at all, and fails across file systems. The
    // reason has to be read from errno before another call can change it.
    if (std::rename(from.constData(), to.constData()) == 0) {
        return QString();
    }
    return QString::fromLocal8Bit(std::strerror(errno));
}

QString retirementWarning(const QString& reason)
{
    return QStringLiteral("资料已迁移到新目录，但旧资料目录未能移入 PreviousVersion（%1）。"
                          "旧资料仍保留在原处，下次启动时会再次尝试。")
        .arg(reason);
}

// Records which application, source and destination a staging copy belongs to;
// ownedByThisMigration compares all three before a copy may be removed.
void writeOwnerFile(const QString& copy, const QString& oldFolder, const QString& dataRoot)
{
    QJsonObject owner;
    owner.insert(QStringLiteral("application"), ownerApplication);
    owner.insert(QStringLiteral("source"), absolute(oldFolder));
    owner.insert(QStringLiteral("destination"), absolute(dataRoot));
    QSaveFile file(copy + QLatin1Char('/') + ownerFile);
    // Without the fallback, QSaveFile reports an error rather than writing directly into the final
    // file, so no half-written record is left under this name.
    file.setDirectWriteFallback(false);
    const QByteArray bytes = QJsonDocument(owner).toJson(QJsonDocument::Indented);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        fail("无法登记资料迁移，旧资料已保留。");
    }
}

void copyTree(const QString& oldFolder, const QString& copy)
{
    const QDir source(oldFolder);
    QDirIterator it(oldFolder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        rejectLinkedPath(path, oldFolder);
        const QFileInfo info = it.fileInfo();
        // Lock files tell of a running process and are not data; the caller itself holds the
        // account lock in this folder during the copy.
        if (info.fileName().endsWith(QStringLiteral(".lock"))) {
            continue;
        }
        const QString target = copy + QLatin1Char('/') + source.relativeFilePath(path);
        // Stays false for an entry that is neither folder nor regular file, so such an entry stops
        // the migration instead of being dropped silently.
        bool done = false;
        if (info.isDir()) {
            done = QDir().mkpath(target);
        } else if (info.isFile()) {
            // QFile::copy does not overwrite, so an existing target also counts as a failure.
            done = QDir().mkpath(QFileInfo(target).absolutePath()) && QFile::copy(path, target);
        }
        // Anything else (a socket, a device) is not data this program wrote.
        if (!done) {
            fail("资料迁移未完成，旧资料已保留，请重试。");
        }
    }
}

void writeMarker(const QString& oldFolder)
{
    QSaveFile file(oldFolder + QLatin1Char('/') + marker);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly) || file.write("1\n", 2) != 2 || !file.commit()) {
        fail("资料已复制，但迁移标记未保存，请重试。");
    }
}

// Reads the file through the hash as a stream. An unreadable file throws, which ends the recovery
// pass in recoverMigrationStaging with the copy still in place.
QByteArray digestOf(const QString& path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!platform::openRegularFile(file, QIODevice::ReadOnly) || !hash.addData(&file)) {
        fail("无法核对迁移临时文件。");
    }
    return hash.result();
}

bool isStagingName(const QString& name)
{
    const QUuid uuid = QUuid::fromString(name);
    // Parsing alone also accepts other spellings, such as one in braces. Comparing with the
    // canonical text admits just the form that migrateToRoaming gives its staging folders.
    return !uuid.isNull() && uuid.toString(QUuid::WithoutBraces) == name;
}

bool ownedByThisMigration(const QString& copy, const QString& oldFolder, const QString& dataRoot)
{
    const QString path = copy + QLatin1Char('/') + ownerFile;
    rejectLinkedPath(path, copy);
    QFile file(path);
    // Bounds what is read; a larger file is taken as no ownership record.
    if (!platform::openRegularFile(file, QIODevice::ReadOnly) || file.size() > 8192) {
        return false;
    }
    const QJsonDocument document = QJsonDocument::fromJson(file.read(8192));
    if (!document.isObject()) {
        return false;
    }
    const QJsonObject owner = document.object();
    return owner.value(QStringLiteral("application")).toString() == ownerApplication
        && owner.value(QStringLiteral("destination")).toString() == absolute(dataRoot)
        && owner.value(QStringLiteral("source")).toString() == absolute(oldFolder);
}

// Removes the copy when every entry equals its counterpart in the source.
void removeDuplicateCopy(const QString& copy, const QString& sourceFolder)
{
    // Works in two passes: everything is compared first and deletion starts afterwards, so a
    // single difference leaves the copy whole. The owner file is skipped because the source has no
    // counterpart for it.
    const QDir copyDir(copy);
    const QString owner = copy + QLatin1Char('/') + ownerFile;
    std::vector<QString> files;
    std::vector<QString> folders;
    QDirIterator it(copy, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path == owner) {
            continue;
        }
        const QString counterpart = sourceFolder + QLatin1Char('/') + copyDir.relativeFilePath(path);
        rejectLinkedPath(path, copy);
        rejectLinkedPath(counterpart, sourceFolder);
        const QFileInfo mine = it.fileInfo();
        const QFileInfo theirs(counterpart);
        if (mine.isDir()) {
            if (!theirs.isDir()) {
                return;
            }
            folders.push_back(path);
        } else {
            if (!mine.isFile() || !theirs.isFile() || digestOf(path) != digestOf(counterpart)) {
                return;
            }
            files.push_back(path);
        }
    }
    for (const QString& file : files) {
        if (!QFile::remove(file)) {
            return;
        }
    }
    // The iterator lists a folder before its contents, so going backwards empties the deepest
    // first: of "a" and "a/b", "a/b" goes before "a". rmdir refuses a folder that is not empty.
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
        if (!QDir().rmdir(*folder)) {
            return;
        }
    }
    // The owner file goes last, so a removal that stops halfway can still be recognised and
    // continued at a later start.
    const QStringList left = copyDir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    if (left == QStringList{ownerFile} && QFile::remove(owner)) {
        QDir().rmdir(copy);
    }
}

} // namespace

QString migrationStagingRoot(const QString& dataRoot)
{
    // cleanPath drops a trailing slash, without which fileName() would be empty: "/x/data/" gives
    // "/x/data.migration". Being a sibling of the data root lets the finished copy be renamed into
    // place.
    const QFileInfo info(QDir::cleanPath(absolute(dataRoot)));
    return info.absolutePath() + QLatin1Char('/') + info.fileName() + QStringLiteral(".migration");
}

void recoverMigrationStaging(const QString& oldFolder, const QString& dataRoot)
{
    const QString stagingRoot = migrationStagingRoot(dataRoot);
    try {
        if (!QFileInfo(stagingRoot).isDir() || !holds(dataRoot, accountFile)) {
            return;
        }
        const QString retired = dataRoot + QLatin1Char('/') + previousVersion;
        // Once the old folder has been retired, its data is found in PreviousVersion; until then
        // it is still at the old path. The marker must be there in either case.
        const QString source = holds(retired, accountFile) ? retired : oldFolder;
        if (!holds(source, marker)) {
            return;
        }
        rejectLinkedPath(stagingRoot);
        rejectLinkedPath(source);
        const QStringList names = QDir(stagingRoot).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
        for (const QString& name : names) {
            if (!isStagingName(name)) {
                continue;
            }
            const QString copy = stagingRoot + QLatin1Char('/') + name;
            rejectLinkedPath(copy);
            // The record names the original old folder, so that path is checked even when the
            // comparison runs against the retired one.
            if (ownedByThisMigration(copy, oldFolder, dataRoot)) {
                removeDuplicateCopy(copy, source);
            }
        }
    } catch (const std::exception&) {
        // Recovery is tidying only: what cannot be checked stays as it is.
    }
    // Removes the staging root only if it is empty; a copy that was kept keeps the root as well.
    QDir().rmdir(stagingRoot);
}

MigrationOutcome migrateToRoaming(const QString& oldFolder, const QString& dataRoot)
{
    rejectLinkedPath(oldFolder);
    rejectLinkedPath(dataRoot);
    recoverMigrationStaging(oldFolder, dataRoot);

    // A migration whose copy is complete but whose old folder is still in place.
    if (holds(dataRoot, accountFile) && holds(oldFolder, marker) && !holds(dataRoot, previousVersion)) {
        {
            // The inner block ends the lock before the move, because QLockFile deletes its file by
            // path on unlocking and that path is gone after the rename.
            QLockFile lock(oldFolder + QLatin1Char('/') + accountLock);
            if (!oldVersionStopped(lock)) {
                fail("请先关闭旧版蓍苑，再完成资料迁移。");
            }
        }
        const QString reason = retireOldFolder(oldFolder, dataRoot);
        recoverMigrationStaging(oldFolder, dataRoot);
        return {reason.isEmpty() ? QString() : retirementWarning(reason)};
    }

    // An existing data root is never merged into or overwritten, even without an account file in
    // it.
    if (QFileInfo::exists(dataRoot) || !holds(oldFolder, accountFile) || holds(oldFolder, marker)) {
        return {};
    }

    {
        QLockFile lock(oldFolder + QLatin1Char('/') + accountLock);
        if (!oldVersionStopped(lock)) {
            fail("请先关闭旧版蓍苑，再启动安装版。账号和资料保持不变。");
        }
        const QString stagingRoot = migrationStagingRoot(dataRoot);
        rejectLinkedPath(stagingRoot);
        const QString copy = stagingRoot + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces);
        if (!QDir().mkpath(copy)) {
            fail("无法创建新的资料目录。");
        }
        // Written before the data, so a copy interrupted at any later point already carries its
        // owner.
        writeOwnerFile(copy, oldFolder, dataRoot);
        copyTree(oldFolder, copy);
        // This rename makes the new data live in one step; before it, a failure leaves the old
        // folder as the only one in use.
        if (!QDir().rename(copy, dataRoot)) {
            fail("无法启用新资料目录，旧资料已保留。");
        }
        QFile::remove(dataRoot + QLatin1Char('/') + ownerFile);
        // Comes after the rename because later starts read the marker as proof of a complete copy.
        writeMarker(oldFolder);
    }
    const QString reason = retireOldFolder(oldFolder, dataRoot);
    // The rename took this run's copy out of the staging root, so this pass clears earlier
    // leftovers and the emptied root.
    recoverMigrationStaging(oldFolder, dataRoot);
    // A failed move is a warning and not an exception, since the new data root is already
    // complete.
    return {reason.isEmpty() ? QString() : retirementWarning(reason)};
}

} // namespace app
