/*
 * Answers what stands at a path and opens it without being held up by it. entryKind looks at a
 * link itself, while openRegularFile follows links and checks the descriptor it got, so what was
 * checked is what gets read even if the path is replaced meanwhile.
 */
#include "platform/PathEntries.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

EntryKind entryKind(const QString& path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0) {
        // Other failures, such as EACCES on a parent folder, count as Special because something
        // may stand there.
        return errno == ENOENT || errno == ENOTDIR ? EntryKind::Missing : EntryKind::Special;
    }
    if (S_ISLNK(status.st_mode)) {
        return EntryKind::Link;
    }
    if (S_ISREG(status.st_mode)) {
        return EntryKind::File;
    }
    return S_ISDIR(status.st_mode) ? EntryKind::Folder : EntryKind::Special;
}

bool isWritablePath(const QString& path)
{
    const QFileInfo info(path);
    return info.isWritable() && (info.ownerId() != ::geteuid() || info.permission(QFileDevice::WriteOwner));
}

bool openRegularFile(QFile& file, QIODevice::OpenMode mode)
{
    // O_NONBLOCK keeps open from waiting on a named pipe; fcntl clears it again once the file
    // proves regular.
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (mode.testFlag(QIODevice::ReadOnly) && mode.testFlag(QIODevice::WriteOnly)) {
        flags |= O_RDWR;
    } else if (mode.testFlag(QIODevice::WriteOnly)) {
        flags |= O_WRONLY;
    }
    if (mode.testFlag(QIODevice::Truncate)) {
        flags |= O_TRUNC;
    }
    if (mode.testFlag(QIODevice::Append)) {
        flags |= O_APPEND;
    }
    int descriptor = -1;
    do {
        descriptor = ::open(QFile::encodeName(file.fileName()).constData(), flags);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) {
        return false;
    }
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)
            || ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK) != 0) {
        ::close(descriptor);
        return false;
    }
    // Until this open succeeds, the descriptor is still this function's to close.
    if (!file.open(descriptor, mode, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        return false;
    }
    return true;
}

} // namespace platform
