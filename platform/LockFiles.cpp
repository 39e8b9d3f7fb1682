#include "platform/LockFiles.h"

#include "platform/PathEntries.h"

namespace platform {

bool takeLock(QLockFile& lock, int timeoutMs)
{
    if (lock.tryLock(timeoutMs)) {
        return true;
    }
    // Only a regular file is read for its owner: a read of a named pipe would wait for ever.
    if (lock.error() != QLockFile::LockFailedError || entryKind(lock.fileName()) != EntryKind::File) {
        return false;
    }
    qint64 pid = 0;
    QString host;
    QString application;
    if (lock.getLockInfo(&pid, &host, &application)) {
        return false;
    }
    // The removal holds the file's own lock first: it fails while a running process holds it.
    return lock.removeStaleLockFile() && lock.tryLock(0);
}

} // namespace platform
