#pragma once

// A disk with no room left, for the tests of a full disk: a small file system that a ctest entry
// mounts in a private user and mount namespace and names in SHIYUAN_FULL_DISK (there is none in
// an ordinary run, and those tests skip), filled to its last byte by a file of the test's own
// until the filler goes.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace shiyuan::test {

inline QString fullDiskFolder()
{
    return qEnvironmentVariable("SHIYUAN_FULL_DISK");
}

class DiskFiller {
public:
    // Fills the disk, then gives back `room` bytes.
    explicit DiskFiller(const QString& folder, qint64 room = 0) : path(QByteArray(folder.toLocal8Bit() + "/filler"))
    {
        fill(room);
    }
    ~DiskFiller() { release(); }
    DiskFiller(const DiskFiller&) = delete;
    DiskFiller& operator=(const DiskFiller&) = delete;

    // Frees the room again.
    void release() { ::unlink(path.constData()); }

private:
    void fill(qint64 room)
    {
        const int file = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (file < 0) {
            return;
        }
        const QByteArray block(1 << 16, 'x');
        for (qsizetype size = block.size(); size > 0; size /= 2) {
            while (true) {
                const ssize_t written = ::write(file, block.constData(), size_t(size));
                if (written < 0 && errno == EINTR) {
                    continue;
                }
                if (written < size) {
                    break;
                }
            }
        }
        const off_t size = ::lseek(file, 0, SEEK_END);
        if (room > 0 && size >= room && ::ftruncate(file, size - room) != 0) {
            ::unlink(path.constData());
        }
        ::close(file);
    }

    QByteArray path;
};

} // namespace shiyuan::test
