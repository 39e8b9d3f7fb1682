/*
 * Writes a ZIP file in memory from a list of members. Each member is deflated and appended to one
 * buffer behind its local header, while a matching directory entry with the member's offset goes
 * into a second buffer. Joining local part, directory and end record gives the archive; exceeding
 * a limit or a zlib failure throws instead of returning a partial one.
 */
#include "library/ZipArchive.h"

#include "backup/ZipTime.h"

#include <zlib.h>

#include <stdexcept>

namespace library {

namespace {

// The end record stores the member count in 16 bits.
constexpr qsizetype maxMembers = 65535;
constexpr quint16 zipVersion = 20;
constexpr quint16 utf8Names = 0x0800;
constexpr quint16 deflated = 8;

// ZIP numbers are little-endian, low byte first: the signature 0x04034B50 comes out as bytes 50 4B
// 03 04.
void putU16(QByteArray& out, quint32 value)
{
    out.append(static_cast<char>(value & 0xFF));
    out.append(static_cast<char>((value >> 8) & 0xFF));
}

void putU32(QByteArray& out, quint32 value)
{
    putU16(out, value & 0xFFFF);
    putU16(out, value >> 16);
}

[[noreturn]] void tooLarge()
{
    throw std::runtime_error("导出文件过大，请减少所选内容后重试。");
}

// Raw deflate (no zlib header or trailer) in one call into a buffer of the bound's size.
QByteArray rawDeflate(const QByteArray& data)
{
    z_stream stream{};
    // Negative window bits select raw deflate with a 32 KiB window, the form ZIP method 8 expects.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("无法生成文档压缩包。");
    }
    // The bound is valid only after initialisation with the same settings; a buffer this large
    // lets a single Z_FINISH call complete.
    const uLong bound = deflateBound(&stream, static_cast<uLong>(data.size()));
    QByteArray out(static_cast<qsizetype>(bound), Qt::Uninitialized);
    // zlib does not write through next_in; its interface simply predates const.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(bound);
    const int status = deflate(&stream, Z_FINISH);
    const uLong produced = stream.total_out;
    // Freed before the status check, so the throw below does not leak zlib's state.
    deflateEnd(&stream);
    if (status != Z_STREAM_END) {
        throw std::runtime_error("文档压缩未完成。");
    }
    out.truncate(static_cast<qsizetype>(produced));
    return out;
}

quint32 crcOf(const QByteArray& data)
{
    const uLong start = crc32(0L, Z_NULL, 0);
    return static_cast<quint32>(
            crc32(start, reinterpret_cast<const Bytef*>(data.constData()), static_cast<uInt>(data.size())));
}

} // namespace

QByteArray buildZipArchive(const QList<ZipMember>& members)
{
    if (members.size() > maxMembers) {
        throw std::runtime_error("所选分类过多，请分批导出。");
    }
    // Taken once, so all members and both of their headers carry the same time.
    const backup::ZipTime written = backup::zipTimeOf(QDateTime::currentDateTime());
    QByteArray local;
    QByteArray central;
    for (const ZipMember& member : members) {
        // Checked before compressing, which also keeps the narrowing size casts lossless.
        if (member.data.size() > maxDocumentBytes) {
            tooLarge();
        }
        const QByteArray packed = rawDeflate(member.data);
        // The local part opens the file, so its length before appending is this member's absolute
        // offset. After a first member with a 5-byte name and 20 packed bytes, the second starts
        // at 30 + 5 + 20 = 55.
        const auto offset = static_cast<quint32>(local.size());
        const QByteArray name = member.name.toUtf8();
        const quint32 crc = crcOf(member.data);
        const auto packedSize = static_cast<quint32>(packed.size());
        const auto plainSize = static_cast<quint32>(member.data.size());
        const auto nameSize = static_cast<quint32>(name.size());

        putU32(local, 0x04034B50);
        putU16(local, zipVersion);
        putU16(local, utf8Names);
        putU16(local, deflated);
        putU16(local, written.time);
        putU16(local, written.date);
        putU32(local, crc);
        putU32(local, packedSize);
        putU32(local, plainSize);
        putU16(local, nameSize);
        putU16(local, 0); // extra
        local.append(name);
        local.append(packed);

        putU32(central, 0x02014B50);
        putU16(central, zipVersion); // made by: version 2.0, MS-DOS attributes
        putU16(central, zipVersion);
        putU16(central, utf8Names);
        putU16(central, deflated);
        putU16(central, written.time);
        putU16(central, written.date);
        putU32(central, crc);
        putU32(central, packedSize);
        putU32(central, plainSize);
        putU16(central, nameSize);
        putU16(central, 0); // extra
        putU16(central, 0); // comment
        putU16(central, 0); // disk
        putU16(central, 0); // internal attributes
        putU32(central, 0); // external attributes
        putU32(central, offset);
        central.append(name);

        // 22 is the length of the end record written after the loop. Checking per member stops an
        // oversized export early.
        if (local.size() + central.size() + 22 > maxDocumentBytes) {
            tooLarge();
        }
    }
    QByteArray end;
    putU32(end, 0x06054B50);
    putU16(end, 0);
    putU16(end, 0);
    // The count appears twice: entries on this disk and entries in total, equal for a single-file
    // archive.
    putU16(end, static_cast<quint32>(members.size()));
    putU16(end, static_cast<quint32>(members.size()));
    putU32(end, static_cast<quint32>(central.size()));
    // The directory's offset equals the local part's length, so the order of the final
    // concatenation must not change.
    putU32(end, static_cast<quint32>(local.size()));
    putU16(end, 0);
    return local + central + end;
}

} // namespace library
