#include "LibraryFixtures.h"

#include "library/DocumentPackage.h"

#include <QRegularExpression>

#include <zlib.h>

namespace libraryfixtures {

quint32 u16(const QByteArray& bytes, qsizetype at)
{
    return static_cast<quint8>(bytes.at(at)) | static_cast<quint8>(bytes.at(at + 1)) << 8;
}

quint32 u32(const QByteArray& bytes, qsizetype at)
{
    return u16(bytes, at) | u16(bytes, at + 2) << 16;
}

namespace {

QByteArray rawInflate(const QByteArray& packed, qsizetype size)
{
    QByteArray out(size, Qt::Uninitialized);
    z_stream stream{};
    inflateInit2(&stream, -15);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.constData()));
    stream.avail_in = static_cast<uInt>(packed.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(size);
    const int status = inflate(&stream, Z_FINISH);
    inflateEnd(&stream);
    return status == Z_STREAM_END ? out : QByteArray("<bad deflate>");
}

} // namespace

QList<ReadMember> readZip(const QByteArray& archive)
{
    QList<ReadMember> members;
    qsizetype at = 0;
    while (at + 30 <= archive.size() && u32(archive, at) == 0x04034B50) {
        const quint32 packed = u32(archive, at + 18);
        const quint32 plain = u32(archive, at + 22);
        const quint32 nameSize = u16(archive, at + 26);
        const QString name = QString::fromUtf8(archive.mid(at + 30, nameSize));
        const qsizetype dataAt = at + 30 + nameSize + u16(archive, at + 28);
        members.append({name, rawInflate(archive.mid(dataAt, packed), plain)});
        at = dataAt + packed;
    }
    return members;
}

QString docxFault(const QByteArray& docx)
{
    const QList<ReadMember> members = readZip(docx);
    const QStringList wanted{"[Content_Types].xml", "_rels/.rels", "word/_rels/document.xml.rels", "word/styles.xml",
            "word/document.xml"};
    QStringList names;
    for (const ReadMember& member : members) {
        names.append(member.name);
    }
    if (names != wanted) {
        return QStringLiteral("members: ") + names.join(QLatin1Char(','));
    }
    const QByteArray declaration(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><)");
    for (const ReadMember& member : members) {
        if (member.name == QLatin1String("word/styles.xml")) {
            if (member.data != library::caseDocumentStyles()) {
                return QStringLiteral("styles differ from the resource");
            }
            continue;
        }
        if (!member.data.startsWith(declaration) || member.data.contains('\n') || member.data.contains('\r')) {
            return member.name + QStringLiteral(": declaration or line break");
        }
    }
    const QByteArray document = members.last().data;
    if (!document.contains(R"(<w:pgSz w:w="11906" w:h="16838"/>)")
            || !document.endsWith("</w:sectPr></w:body></w:document>")) {
        return QStringLiteral("document.xml: page or closing");
    }
    return {};
}

} // namespace libraryfixtures
