/*
 * Reads and writes the ZIP files of a backup. readArchiveDirectory starts at the end record, walks
 * the central directory and checks each entry against its local header, which also yields the data
 * offset that extractArchiveEntry needs to stream the entry into a file. writeArchive goes the
 * other way: it deflates staged files one after another, patches each local header once the sizes
 * are known, and closes with the directory and the end record. Failed format checks go through
 * requireBackup and give one general text, while failed writes name the place that could not be
 * written.
 */
#include "backup/BackupArchive.h"

#include "backup/BackupLimits.h"
#include "backup/BackupProgress.h"
#include "backup/ZipTime.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QSet>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace backup {

// A const at namespace scope is normally private to its file; the extern declaration in the header
// is what makes this one visible to other files.
const char* const backupErrorText = "备份文件损坏、过大或格式不支持，原资料未改动";

void throwBackupError()
{
    throw std::runtime_error(backupErrorText);
}

void throwStagingWriteError()
{
    throw std::runtime_error(QStringLiteral("临时文件夹无法写入（%1），请检查磁盘空间和文件夹权限，原资料未改动")
                                 .arg(QDir::toNativeSeparators(QDir::tempPath()))
                                 .toStdString());
}

void throwTargetWriteError(const QString& target)
{
    throw std::runtime_error(QStringLiteral("备份文件无法写入（%1），请检查磁盘空间和文件夹权限，原资料未改动")
                                 .arg(QDir::toNativeSeparators(target))
                                 .toStdString());
}

// Tests the type first, then looks for a byte outside ASCII. The second test is needed because
// library errors such as std::system_error also derive from std::runtime_error.
bool carriesUserText(const std::exception& error)
{
    if (!dynamic_cast<const std::runtime_error*>(&error) && !dynamic_cast<const std::invalid_argument*>(&error))
        return false;
    for (const char* at = error.what(); *at; ++at) {
        // Where char is signed, a UTF-8 byte would compare as negative and never reach 0x80, hence
        // the cast.
        if (static_cast<unsigned char>(*at) >= 0x80)
            return true;
    }
    return false;
}

// Must run while an exception is being handled: a bare throw with none active ends the program.
void rethrowWithUserText()
{
    try {
        throw;
    } catch (const std::exception& error) {
        if (carriesUserText(error))
            throw;
    } catch (...) {
    }
    throwBackupError();
}

namespace {

constexpr qint64 maximumArchiveSize = limits::archiveBytes;
constexpr qint64 maximumEntrySize = limits::unpackedBytes;
constexpr qint64 maximumManifestSize = limits::manifestBytes;
constexpr qint64 maximumDirectorySize = limits::directoryBytes;
constexpr qint64 endRecordSize = 22;
// The end record's 22 fixed bytes plus the longest comment its 16-bit length field can state.
constexpr qint64 endSearchWindow = 22 + 65535;
constexpr qint64 chunkSize = 32768;

// An archive the writer makes past what the read takes is said to be too large, with what to
// leave out; it is found as the archive grows, as its size is known only once compressed.
void requireArchiveRoom(qint64 written)
{
    if (written > maximumArchiveSize)
        throw std::runtime_error(QStringLiteral("备份压缩后超过备份能容纳的 256 MiB，备份没有写出。"
                                                "请少选一些分类（或不选八字、塔罗资料），分几次导出。")
                                     .toStdString());
}

// In a 32-bit size or offset field, this value means that the real one stands in a ZIP64
// structure.
constexpr quint32 escape32 = 0xFFFFFFFFu;

// Little-endian: the bytes 50 4B give 0x4B50. Nothing here checks the range, so the caller must
// have made sure that the bytes exist. Reading them as unsigned keeps values from 0x80 up from
// being sign-extended.
quint16 read16(const QByteArray& bytes, qint64 at)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData() + at);
    return quint16(p[0] | (p[1] << 8));
}

quint32 read32(const QByteArray& bytes, qint64 at)
{
    return quint32(read16(bytes, at)) | (quint32(read16(bytes, at + 2)) << 16);
}

quint64 read64(const QByteArray& bytes, qint64 at)
{
    return quint64(read32(bytes, at)) | (quint64(read32(bytes, at + 4)) << 32);
}

void put16(QByteArray& bytes, quint16 value)
{
    bytes.append(char(value & 0xFF));
    bytes.append(char(value >> 8));
}

void put32(QByteArray& bytes, quint32 value)
{
    put16(bytes, quint16(value & 0xFFFF));
    put16(bytes, quint16(value >> 16));
}

// Compares whole names, so an entry with a folder part or different letter case is refused.
bool isAllowedName(const QString& name)
{
    return name == QLatin1String("manifest.json") || portableMemberNames().contains(name);
}

struct EndRecord {
    qint64 position = 0;
    qint64 entries = 0;
    qint64 directorySize = 0;
    qint64 directoryOffset = 0;
};

// Searches backwards for the end record. The caller has made sure that the archive holds at least
// 22 bytes, so the first index is not negative.
EndRecord findEndRecord(QIODevice& archive, qint64 size)
{
    const qint64 tailSize = std::min(size, endSearchWindow);
    const QByteArray tail = readArchiveRange(archive, size - tailSize, tailSize);
    for (qint64 j = tailSize - endRecordSize; j >= 0; --j) {
        // The signature may also turn up inside a comment, so the record's stated comment must
        // reach exactly to the end of the file. In a 1000-byte archive with a 10-byte comment the
        // record is accepted at 968, because 968 + 22 + 10 = 1000.
        if (read32(tail, j) != 0x06054b50u || j + endRecordSize + read16(tail, j + 20) != tailSize)
            continue;
        // Both disk numbers must be 0 and the entry count of this disk must equal the total, which
        // rules out archives split over several disks. A record that fails here ends the search
        // with an error.
        requireBackup(read16(tail, j + 4) == 0 && read16(tail, j + 6) == 0);
        requireBackup(read16(tail, j + 8) == read16(tail, j + 10));
        return {size - tailSize + j, read16(tail, j + 10), read32(tail, j + 12), read32(tail, j + 16)};
    }
    throwBackupError();
}

// Follows the 20-byte locator directly before the end record to the ZIP64 end record, and replaces
// all three values in end, even if just one of them was escaped.
void applyZip64End(QIODevice& archive, EndRecord& end)
{
    requireBackup(end.position >= 20);
    const QByteArray locator = readArchiveRange(archive, end.position - 20, 20);
    requireBackup(read32(locator, 0) == 0x07064b50u && read32(locator, 4) == 0 && read32(locator, 16) == 1);
    const quint64 recordOffset = read64(locator, 8);
    // Compared while still unsigned: a huge 64-bit value cast to qint64 first would turn negative
    // and slip under the limit. The three values below are checked the same way before their
    // casts.
    requireBackup(recordOffset <= quint64(maximumArchiveSize));
    const QByteArray record = readArchiveRange(archive, qint64(recordOffset), 56);
    requireBackup(read32(record, 0) == 0x06064b50u && read32(record, 16) == 0 && read32(record, 20) == 0);
    requireBackup(read64(record, 24) == read64(record, 32));
    const quint64 entries = read64(record, 32);
    const quint64 directorySize = read64(record, 40);
    const quint64 directoryOffset = read64(record, 48);
    requireBackup(entries <= 0xFFFF && directorySize <= quint64(maximumArchiveSize)
                  && directoryOffset <= quint64(maximumArchiveSize));
    end.entries = qint64(entries);
    end.directorySize = qint64(directorySize);
    end.directoryOffset = qint64(directoryOffset);
}

// The ZIP64 block (id 1) replaces the central fields that hold 0xFFFFFFFF, in its fixed order.
void applyZip64Extra(const QByteArray& extra, quint32 uncompressed, quint32 compressed, quint32 offset,
                     ArchiveEntry& entry)
{
    qint64 at = 0;
    while (at < extra.size()) {
        // Each block has a 4-byte head with id and length. Both the head and the stated length
        // must fit in the extra data, or the reads below would run past its end.
        requireBackup(at + 4 <= extra.size());
        const quint16 id = read16(extra, at);
        const qint64 size = read16(extra, at + 2);
        requireBackup(at + 4 + size <= extra.size());
        if (id == 1) {
            qint64 field = at + 4;
            const qint64 blockEnd = at + 4 + size;
            // Takes the next 8-byte value of the block and moves on. Only escaped fields are
            // present, so position alone tells them apart: with just the compressed size and
            // offset escaped, the first value is the compressed size and the second the offset.
            auto next = [&] {
                requireBackup(field + 8 <= blockEnd);
                const quint64 value = read64(extra, field);
                field += 8;
                requireBackup(value <= quint64(maximumEntrySize) * 4);
                return qint64(value);
            };
            if (uncompressed == escape32)
                entry.uncompressedSize = next();
            if (compressed == escape32)
                entry.compressedSize = next();
            if (offset == escape32)
                entry.localHeaderOffset = next();
        }
        at += 4 + size;
    }
}

// Must run after applyZip64Extra, since it compares and uses the entry's final sizes and offset.
// It fills in entry.dataOffset, on which the overlap check and the extraction depend.
void checkLocalHeader(QIODevice& archive, qint64 size, qint64 directoryOffset, const QByteArray& centralName,
                      ArchiveEntry& entry, quint32 localCompressed, quint32 localUncompressed)
{
    Q_UNUSED(localCompressed);
    Q_UNUSED(localUncompressed);
    const QByteArray header = readArchiveRange(archive, entry.localHeaderOffset, 30);
    requireBackup(read32(header, 0) == 0x04034b50u);
    requireBackup(read16(header, 6) == entry.flags && read16(header, 8) == entry.method);
    const qint64 nameLength = read16(header, 26);
    const qint64 extraLength = read16(header, 28);
    requireBackup(entry.localHeaderOffset + 30 + nameLength <= size);
    requireBackup(readArchiveRange(archive, entry.localHeaderOffset + 30, nameLength) == centralName);
    // Flag bit 3 says that CRC and sizes follow the data in a descriptor, so the local header need
    // not hold them. Without that bit they must agree with the central record, except for sizes
    // escaped to ZIP64.
    if ((entry.flags & 0x0008) == 0) {
        requireBackup(read32(header, 14) == entry.crc32);
        const quint32 compressed = read32(header, 18);
        const quint32 uncompressed = read32(header, 22);
        requireBackup(compressed == escape32 || qint64(compressed) == entry.compressedSize);
        requireBackup(uncompressed == escape32 || qint64(uncompressed) == entry.uncompressedSize);
    }
    // Uses the local header's own extra length, because it may differ from the one in the central
    // record.
    entry.dataOffset = entry.localHeaderOffset + 30 + nameLength + extraLength;
    requireBackup(entry.dataOffset <= directoryOffset);
    // The data must end before the central directory starts. Subtracting from the directory offset
    // is sound because the line above has shown that the difference is not negative.
    requireBackup(entry.compressedSize <= directoryOffset - entry.dataOffset);
    // Stored data is not compressed, so its two sizes must be equal.
    requireBackup(entry.method != 0 || entry.compressedSize == entry.uncompressedSize);
}

// Writes into the archive being made at target.
void writeAll(QIODevice& device, const char* data, qint64 length, const QString& target)
{
    if (device.write(data, length) != length)
        throwTargetWriteError(target);
}

// Counts the lines of extracted bytes against a limit, chunk by chunk.
class LineLimit {
public:
    LineLimit(qint64 limit, const QString& member) : limit(limit), member(member) {}

    // Can be called with pieces cut anywhere: current and start carry an unfinished line over to
    // the next call. A limit of 0 turns the check off. The line feed counts, so with a limit of 10
    // a line of 9 characters and its feed passes, and one of 10 characters and a feed throws.
    void take(const char* data, qint64 length)
    {
        if (limit == 0)
            return;
        const char* at = data;
        const char* const end = data + length;
        while (at < end) {
            const auto* feed = static_cast<const char*>(std::memchr(at, '\n', size_t(end - at)));
            const char* const next = feed ? feed + 1 : end;
            // Tops the kept start up to its maximum: with 500 bytes kept and a piece of 100, it
            // takes 12. An endless line therefore costs no more memory than this.
            if (start.size() < startKept)
                start.append(at, std::min<qsizetype>(startKept - start.size(), next - at));
            current += next - at;
            // The line is named by what its start shows of it.
            if (current > limit)
                throw std::runtime_error(backup::limits::overlongLineText(member, start).toUtf8().toStdString());
            if (feed) {
                current = 0;
                start.clear();
            }
            at = next;
        }
    }

private:
    // Enough of a line's start to hold the ids a record begins with.
    static constexpr qsizetype startKept = 512;
    const qint64 limit;
    const QString member;
    qint64 current = 0;
    QByteArray start;
};

// Releases a zlib stream on every path.
struct InflateStream {
    z_stream stream{};
    bool started = false;
    // Negative window bits select raw deflate data without a zlib header and trailer, which is how
    // ZIP stores it. started records whether there is anything for the destructor to release.
    InflateStream() { started = inflateInit2(&stream, -15) == Z_OK; }
    ~InflateStream()
    {
        if (started)
            inflateEnd(&stream);
    }
};

struct DeflateStream {
    z_stream stream{};
    bool started = false;
    // Raw deflate again, with the same window of 15 bits that InflateStream accepts.
    DeflateStream() { started = deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
    ~DeflateStream()
    {
        if (started)
            deflateEnd(&stream);
    }
};

} // namespace

const QStringList& portableMemberNames()
{
    static const QStringList names{"folders.ndjson", "cases.ndjson", "notes.ndjson",
                                   "settings.json",  "bazi.ndjson",  "tarot.ndjson"};
    return names;
}

QByteArray readArchiveRange(QIODevice& archive, qint64 offset, qint64 length)
{
    // Written as a subtraction so that offset + length cannot overflow. When length exceeds the
    // archive, the right side is negative and no valid offset passes.
    requireBackup(offset >= 0 && length >= 0 && offset <= archive.size() - length);
    requireBackup(archive.seek(offset));
    const QByteArray bytes = archive.read(length);
    requireBackup(bytes.size() == length);
    return bytes;
}

// Checks the entries in directory order and then, sorted by position, for overlaps. No entry data
// is unpacked here.
QList<ArchiveEntry> readArchiveDirectory(QIODevice& archive)
{
    const qint64 size = archive.size();
    requireBackup(size >= endRecordSize && size <= maximumArchiveSize);
    EndRecord end = findEndRecord(archive, size);
    // An escaped value in any of the three fields sends the reader to the ZIP64 records. It must
    // happen before the range checks below, which need the real values.
    if (end.entries == 0xFFFF || end.directorySize == escape32 || end.directoryOffset == escape32)
        applyZip64End(archive, end);
    requireBackup(end.entries >= 5 && end.entries <= 10);
    // The directory has to lie wholly before the end record, and its size is limited before it is
    // read into memory.
    requireBackup(end.directorySize <= maximumDirectorySize && end.directoryOffset <= end.position
                  && end.directorySize <= end.position - end.directoryOffset);
    const QByteArray directory = readArchiveRange(archive, end.directoryOffset, end.directorySize);

    QList<ArchiveEntry> entries;
    QSet<QString> seen;
    qint64 position = 0;
    qint64 total = 0;
    for (qint64 i = 0; i < end.entries; ++i) {
        // 46 bytes is the fixed part of a central record; name, extra data and comment follow it,
        // in that order.
        requireBackup(position + 46 <= directory.size() && read32(directory, position) == 0x02014b50u);
        const qint64 nameLength = read16(directory, position + 28);
        const qint64 extraLength = read16(directory, position + 30);
        const qint64 commentLength = read16(directory, position + 32);
        requireBackup(nameLength != 0 && position + 46 + nameLength + extraLength + commentLength <= directory.size());
        const QByteArray nameBytes = directory.mid(position + 46, nameLength);
        ArchiveEntry entry;
        // Latin-1 maps each byte to one character without failing, so a name with other bytes
        // simply does not match an allowed one.
        entry.name = QString::fromLatin1(nameBytes);
        requireBackup(isAllowedName(entry.name) && !seen.contains(entry.name));
        seen.insert(entry.name);
        entry.flags = read16(directory, position + 8);
        entry.method = read16(directory, position + 10);
        // The mask covers bits 0, 6 and 13, which mark encrypted entries. Method 0 is stored and 8
        // is deflated.
        requireBackup((entry.flags & 0x2041) == 0 && (entry.method == 0 || entry.method == 8));
        // The entry must start on disk 0. The upper half of the external attributes holds a Unix
        // mode: a regular file (0x8000) passes the mask, while a directory (0x4000) or a symbolic
        // link (0xA000) does not.
        requireBackup(read16(directory, position + 34) == 0 && (read32(directory, position + 38) & 0x70000000u) == 0);
        entry.crc32 = read32(directory, position + 16);
        const quint32 compressed = read32(directory, position + 20);
        const quint32 uncompressed = read32(directory, position + 24);
        const quint32 offset = read32(directory, position + 42);
        entry.compressedSize = compressed;
        entry.uncompressedSize = uncompressed;
        entry.localHeaderOffset = offset;
        applyZip64Extra(directory.mid(position + 46 + nameLength, extraLength), uncompressed, compressed, offset,
                        entry);
        requireBackup(entry.compressedSize <= maximumArchiveSize && entry.uncompressedSize <= maximumEntrySize);
        // The limit also applies to the sum, so several entries that each fit cannot exceed it
        // together.
        total += entry.uncompressedSize;
        requireBackup(total <= maximumEntrySize);
        requireBackup(entry.name != QLatin1String("manifest.json") || entry.uncompressedSize <= maximumManifestSize);
        checkLocalHeader(archive, size, end.directoryOffset, nameBytes, entry, compressed, uncompressed);
        entries.append(entry);
        position += 46 + nameLength + extraLength + commentLength;
    }
    // The stated number of records must use up the directory exactly, with no bytes left over.
    requireBackup(position == directory.size());

    std::sort(entries.begin(), entries.end(),
              [](const ArchiveEntry& a, const ArchiveEntry& b) { return a.localHeaderOffset < b.localHeaderOffset; });
    qint64 previousEnd = 0;
    for (const ArchiveEntry& entry : entries) {
        // Each header must start at or after the end of the previous entry's data, so no two
        // entries share bytes. Gaps are allowed: after data ending at 500, a header at 516 passes
        // and one at 499 is refused.
        requireBackup(entry.localHeaderOffset >= previousEnd);
        previousEnd = entry.dataOffset + entry.compressedSize;
    }
    return entries;
}

// Expects an entry from readArchiveDirectory, since dataOffset and the sizes are used as already
// checked. A failure partway leaves an incomplete target file behind.
void extractArchiveEntry(QIODevice& archive, const ArchiveEntry& entry, const QString& target,
                         BackupProgress* progress, qint64 lineLimit)
{
    LineLimit lines(lineLimit, entry.name);
    QFile output(target);
    if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throwStagingWriteError();
    requireBackup(archive.seek(entry.dataOffset));
    InflateStream inflater;
    requireBackup(entry.method == 0 || inflater.started);
    qint64 remaining = entry.compressedSize;
    qint64 produced = 0;
    uLong crc = ::crc32(0L, Z_NULL, 0);
    bool streamEnded = false;
    QByteArray out(chunkSize, Qt::Uninitialized);
    // Takes each piece of unpacked data. The size and line checks stand before the write, so the
    // file never grows past the size the entry states, however much the compressed data would
    // expand to.
    auto deliver = [&](const char* data, qint64 length) {
        produced += length;
        requireBackup(produced <= entry.uncompressedSize && produced <= maximumEntrySize);
        crc = ::crc32(crc, reinterpret_cast<const Bytef*>(data), uInt(length));
        lines.take(data, length);
        if (output.write(data, length) != length)
            throwStagingWriteError();
    };
    while (remaining > 0) {
        const QByteArray chunk = archive.read(std::min(remaining, chunkSize));
        // An empty read means an error or an early end of the archive; without this check the loop
        // would never finish.
        requireBackup(!chunk.isEmpty());
        remaining -= chunk.size();
        advanceBytes(progress, chunk.size());
        if (entry.method == 0) {
            deliver(chunk.constData(), chunk.size());
            continue;
        }
        // No input may follow the end of the deflate stream.
        requireBackup(!streamEnded);
        z_stream& stream = inflater.stream;
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.constData()));
        stream.avail_in = uInt(chunk.size());
        bool full = false;
        // One chunk of input can fill the output buffer many times. The loop goes on while input
        // is left, or while the buffer came back full, as zlib may then still hold output.
        do {
            stream.next_out = reinterpret_cast<Bytef*>(out.data());
            stream.avail_out = uInt(chunkSize);
            const int result = inflate(&stream, Z_NO_FLUSH);
            // A full output buffer may have taken the chunk's last input with it: the next call
            // then has nothing to work on, which zlib reports as "no progress", not as a fault.
            if (result == Z_BUF_ERROR && stream.avail_in == 0 && stream.avail_out == uInt(chunkSize))
                break;
            requireBackup(result == Z_OK || result == Z_STREAM_END);
            const qint64 length = chunkSize - stream.avail_out;
            full = stream.avail_out == 0;
            deliver(out.constData(), length);
            if (result == Z_STREAM_END) {
                streamEnded = true;
                // The stream must end on the entry's very last compressed byte, neither earlier in
                // this chunk nor with chunks still to read.
                requireBackup(stream.avail_in == 0 && remaining == 0);
                break;
            }
        } while (stream.avail_in > 0 || full);
    }
    // deliver only guards against too much data; this catches too little, and content that does
    // not match its CRC.
    requireBackup(produced == entry.uncompressedSize && quint32(crc) == entry.crc32);
    // Catches a deflate stream that was cut off, even if the bytes it gave so far have the right
    // size and CRC.
    requireBackup(entry.method == 0 || streamEnded);
    // QFile buffers writes, so a full disk may first show when the buffer is flushed.
    if (!output.flush())
        throwStagingWriteError();
}

namespace {

// A local file header of a deflated entry; its CRC and sizes are filled in once the data is written.
QByteArray localHeader(const QByteArray& nameBytes, ZipTime written)
{
    QByteArray header;
    put32(header, 0x04034b50u);
    // Version 2.0 is what deflate needs, flag 0x0800 marks the name as UTF-8, and method 8 is
    // deflate.
    put16(header, 20);
    put16(header, 0x0800);
    put16(header, 8);
    put16(header, written.time);
    put16(header, written.date);
    // Placeholders for CRC, compressed and uncompressed size. They occupy bytes 14 to 25, the 12
    // bytes that writeEntry replaces later.
    put32(header, 0);
    put32(header, 0);
    put32(header, 0);
    put16(header, quint16(nameBytes.size()));
    put16(header, 0);
    return header;
}

// Deflates the staged file into the archive in chunks; returns its CRC.
uLong deflateInto(QFile& staged, QSaveFile& archive, const QString& target, BackupProgress* progress)
{
    QByteArray in(chunkSize, Qt::Uninitialized);
    QByteArray out(chunkSize, Qt::Uninitialized);
    DeflateStream deflater;
    requireBackup(deflater.started);
    z_stream& stream = deflater.stream;
    uLong crc = ::crc32(0L, Z_NULL, 0);
    bool ended = false;
    while (!ended) {
        const qint64 read = staged.read(in.data(), chunkSize);
        requireBackup(read >= 0);
        advanceBytes(progress, read);
        crc = ::crc32(crc, reinterpret_cast<const Bytef*>(in.constData()), uInt(read));
        // An empty file gives read == 0 at once and still goes through deflate with Z_FINISH,
        // which produces a valid stream for no data.
        const bool atEnd = staged.atEnd() || read == 0;
        stream.next_in = reinterpret_cast<Bytef*>(in.data());
        stream.avail_in = uInt(read);
        bool full = false;
        do {
            stream.next_out = reinterpret_cast<Bytef*>(out.data());
            stream.avail_out = uInt(chunkSize);
            const int result = deflate(&stream, atEnd ? Z_FINISH : Z_NO_FLUSH);
            // Z_BUF_ERROR only says that this call could make no progress, for instance when the
            // previous one had filled the buffer exactly, so it is no failure here.
            requireBackup(result == Z_OK || result == Z_STREAM_END || result == Z_BUF_ERROR);
            full = stream.avail_out == 0;
            writeAll(archive, out.constData(), chunkSize - stream.avail_out, target);
            requireArchiveRoom(archive.pos());
            ended = result == Z_STREAM_END;
        } while (stream.avail_in > 0 || full || (atEnd && !ended));
    }
    return crc;
}

// The fixed fields add up to the 46 bytes that readArchiveDirectory expects, with the name length
// at 28 and the header offset at 42. sizes must hold CRC, compressed and uncompressed size, 4
// bytes each, in this order.
void appendDirectoryEntry(QByteArray& directory, const QByteArray& nameBytes, ZipTime written,
        const QByteArray& sizes, qint64 headerOffset)
{
    put32(directory, 0x02014b50u);
    put16(directory, 20);
    put16(directory, 20);
    put16(directory, 0x0800);
    put16(directory, 8);
    put16(directory, written.time);
    put16(directory, written.date);
    directory.append(sizes);
    put16(directory, quint16(nameBytes.size()));
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put32(directory, 0);
    put32(directory, quint32(headerOffset));
    directory.append(nameBytes);
}

// Writes one staged file as an entry and adds its record to the central directory.
void writeEntry(QSaveFile& archive, const QString& target, const QString& stagedPath, const QString& name,
        ZipTime written, QByteArray& directory, BackupProgress* progress)
{
    QFile staged(stagedPath);
    requireBackup(staged.open(QIODevice::ReadOnly));
    const QByteArray nameBytes = name.toUtf8();
    // Taken before anything is written, since both the later patch and the directory record need
    // the header's position.
    const qint64 headerOffset = archive.pos();
    QByteArray header = localHeader(nameBytes, written);
    writeAll(archive, header.constData(), header.size(), target);
    writeAll(archive, nameBytes.constData(), nameBytes.size(), target);
    const qint64 dataStart = archive.pos();
    const uLong crc = deflateInto(staged, archive, target, progress);
    // Measured before the seek below moves the position.
    const qint64 compressedSize = archive.pos() - dataStart;
    const qint64 uncompressedSize = staged.size();
    QByteArray sizes;
    put32(sizes, quint32(crc));
    put32(sizes, quint32(compressedSize));
    put32(sizes, quint32(uncompressedSize));
    // Replaces 12 bytes with 12, so the header keeps its length and can be written over the first
    // one without touching the name behind it.
    header.replace(14, 12, sizes);
    // A seek writes out what the file still buffers.
    if (!archive.seek(headerOffset))
        throwTargetWriteError(target);
    writeAll(archive, header.constData(), header.size(), target);
    // Back to the end, or the next entry would overwrite this one's data.
    if (!archive.seek(archive.size()))
        throwTargetWriteError(target);
    appendDirectoryEntry(directory, nameBytes, written, sizes, headerOffset);
}

} // namespace

void writeArchive(const QString& target, const QString& stagingFolder, const QStringList& names,
                  BackupProgress* progress)
{
    const ZipTime written = zipTimeOf(QDateTime::currentDateTime());
    QSaveFile archive(target);
    // Without the fallback, open fails where no temporary file can be made beside the target,
    // instead of writing straight into the target. An exception before the commit then discards
    // the temporary file and leaves an existing backup as it was.
    archive.setDirectWriteFallback(false);
    if (!archive.open(QIODevice::WriteOnly))
        throwTargetWriteError(target);
    QByteArray directory;
    for (const QString& name : names)
        writeEntry(archive, target, stagingFolder + QLatin1Char('/') + name, name, written, directory, progress);
    const qint64 directoryOffset = archive.pos();
    writeAll(archive, directory.constData(), directory.size(), target);
    QByteArray end;
    put32(end, 0x06054b50u);
    put16(end, 0);
    put16(end, 0);
    // The entry count is written twice, for this disk and in total; findEndRecord requires the two
    // to be equal.
    put16(end, quint16(names.size()));
    put16(end, quint16(names.size()));
    put32(end, quint32(directory.size()));
    put32(end, quint32(directoryOffset));
    put16(end, 0);
    writeAll(archive, end.constData(), end.size(), target);
    // Checked once more because the directory and end record have been added since the last
    // entry's check.
    requireArchiveRoom(archive.pos());
    if (!archive.commit())
        throwTargetWriteError(target);
}

} // namespace backup
