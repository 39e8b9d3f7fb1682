#include "backup/LineReader.h"

#include "backup/BackupArchive.h"

#include <cstring>

namespace backup {
namespace {

constexpr qsizetype chunkSize = 65536;

} // namespace

LineReader::LineReader(QIODevice& device, qint64 limit) : device(device), limit(limit), buffer(chunkSize, Qt::Uninitialized)
{
}

bool LineReader::refill()
{
    const qint64 read = device.read(buffer.data(), chunkSize);
    requireBackup(read >= 0);
    position = 0;
    filled = qsizetype(read);
    return read > 0;
}

bool LineReader::next(QByteArray& line)
{
    line.clear();
    bool any = false;
    while (position < filled || refill()) {
        any = true;
        const char* start = buffer.constData() + position;
        const qsizetype available = filled - position;
        const auto* end = static_cast<const char*>(std::memchr(start, '\n', size_t(available)));
        const qsizetype length = end ? qsizetype(end - start) + 1 : available;
        requireBackup(limit == 0 || line.size() + length <= limit);
        const qsizetype kept = end ? length - 1 : length;
        if (line.isEmpty())
            line = QByteArray(start, kept);
        else
            line.append(start, kept);
        position += length;
        if (end)
            return true;
    }
    return any;
}

} // namespace backup
