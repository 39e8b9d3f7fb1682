#include "store/StagingFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace store {
namespace {

const QString namePrefix = QStringLiteral("shiyuan-staging-");
const QString lockName = QStringLiteral(".owner.lock");

// Waiting for a lock never helps here: it is free or it belongs to a running process.
std::unique_ptr<QLockFile> lockOf(const QString& folder)
{
    auto lock = std::make_unique<QLockFile>(folder + QLatin1Char('/') + lockName);
    // Age says nothing: a staging folder lives as long as its backup is open. A lock is stale
    // only when no running process holds it.
    lock->setStaleLockTime(0);
    return lock;
}

} // namespace

StagingFolder::StagingFolder() : folder(QDir::tempPath() + QLatin1Char('/') + namePrefix + QStringLiteral("XXXXXX"))
{
    if (!folder.isValid())
        return;
    lock = lockOf(folder.path());
    if (!lock->tryLock(0))
        lock.reset();
}

bool StagingFolder::isValid() const
{
    return folder.isValid() && lock && lock->isLocked();
}

QString StagingFolder::path() const
{
    return folder.path();
}

QString StagingFolder::filePath(const QString& name) const
{
    return folder.filePath(name);
}

int removeStaleStagingFolders()
{
    const QDir temporary(QDir::tempPath());
    const QFileInfoList candidates =
        temporary.entryInfoList({namePrefix + QLatin1Char('*')}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    int removed = 0;
    for (const QFileInfo& candidate : candidates) {
        if (candidate.isSymLink() || !candidate.isDir() || candidate.ownerId() != ::geteuid())
            continue;
        const QString folder = candidate.absoluteFilePath();
        if (!QFileInfo(folder + QLatin1Char('/') + lockName).isFile())
            continue;
        const std::unique_ptr<QLockFile> lock = lockOf(folder);
        if (!lock->tryLock(0))
            continue;
        // The lock is ours now, so no process uses the folder any more: its files go, then the
        // lock, then the folder.
        bool emptied = true;
        const QFileInfoList entries = QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QFileInfo& entry : entries) {
            if (entry.fileName() == lockName)
                continue;
            emptied = (entry.isDir() && !entry.isSymLink() ? QDir(entry.absoluteFilePath()).removeRecursively()
                                                            : QFile::remove(entry.absoluteFilePath()))
                      && emptied;
        }
        lock->unlock();
        if (emptied && temporary.rmdir(candidate.fileName()))
            ++removed;
    }
    return removed;
}

} // namespace store
