/*
 * Hands out a file's lines from one buffer that is refilled as it runs out. next and skip both
 * walk a line through nextPiece and share its position, so each call moves past one line, kept or
 * not. A piece points into the buffer and holds only until the following nextPiece call.
 */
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

bool LineReader::nextPiece(const char*& start, qsizetype& length, bool& ended)
{
    if (position >= filled && !refill())
        return false;
    start = buffer.constData() + position;
    const qsizetype available = filled - position;
    const auto* end = static_cast<const char*>(std::memchr(start, '\n', size_t(available)));
    ended = end != nullptr;
    // Counts the line feed, so the position lands on the next line's start.
    length = ended ? qsizetype(end - start) + 1 : available;
    position += length;
    return true;
}

bool LineReader::next(QByteArray& line)
{
    line.clear();
    const char* start = nullptr;
    qsizetype length = 0;
    bool ended = false;
    bool any = false;
    while (nextPiece(start, length, ended)) {
        any = true;
        // Checked before the piece is copied, so an overlong line is refused without being
        // gathered whole.
        requireBackup(fits(line.size() + length));
        const qsizetype kept = ended ? length - 1 : length;
        if (line.isEmpty())
            line = QByteArray(start, kept);
        else
            line.append(start, kept);
        if (ended)
            return true;
    }
    return any;
}

bool LineReader::skip(bool& accepted)
{
    const char* start = nullptr;
    qsizetype length = 0;
    bool ended = false;
    bool any = false;
    qint64 size = 0;
    char last = '\n';
    while (nextPiece(start, length, ended)) {
        any = true;
        size += length;
        const qsizetype kept = ended ? length - 1 : length;
        // Carried across pieces, so a carriage return ending one chunk is still known when the
        // next starts with the line feed.
        if (kept > 0)
            last = start[kept - 1];
        if (ended)
            break;
    }
    // "ab\r\n" has size 4 and text 2; "\r\n" has text 0 and is not accepted.
    const qint64 text = size - (ended ? 1 : 0) - (last == '\r' ? 1 : 0);
    accepted = any && text > 0 && fits(size);
    return any;
}

} // namespace backup
