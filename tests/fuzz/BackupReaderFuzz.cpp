// Feeds arbitrary bytes to the backup reader: the archive directory over memory, then a whole
// PortableBackup::read from a file. Any outcome but success or a std::exception is a fault
// (sanitizers report the rest).
#include "backup/BackupArchive.h"
#include "backup/PortableBackup.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir scratch;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    try {
        backup::readArchiveDirectory(buffer);
    } catch (const std::exception&) {
    }
    const QString path = scratch.filePath(QStringLiteral("input.syq"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return 0;
    file.close();
    try {
        PortableBackup backup;
        backup.read(path);
    } catch (const std::exception&) {
    }
    return 0;
}
