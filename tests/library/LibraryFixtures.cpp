/*
 * Builds and checks the material that the library tests compare documents with. One part reads a
 * ZIP archive back through its local headers, inflating each member, and docxFault uses it to
 * check the package's member order, styles and page markup. The other part fills a Store with a
 * sample folder whose times are fixed, and compares produced bytes with a stored golden file, or
 * rewrites that file on request. The checks report by text: an empty string means that nothing was
 * found, so a test can compare the result with an empty string and print the reason.
 */
#include "LibraryFixtures.h"
#include "TestPaths.h"

#include "library/DocumentPackage.h"

#include <QRegularExpression>

#include <zlib.h>

namespace libraryfixtures {

// Reads two bytes, low byte first; at + 1 must lie inside the array. The casts to quint8 keep a
// byte of 0x80 or more from being sign-extended and spoiling the upper bits.
quint32 u16(const QByteArray& bytes, qsizetype at)
{
    return static_cast<quint8>(bytes.at(at)) | static_cast<quint8>(bytes.at(at + 1)) << 8;
}

// Joins two u16 halves, low half first: the bytes 50 4B 03 04 give 0x4B50 | 0x0403 << 16 =
// 0x04034B50.
quint32 u32(const QByteArray& bytes, qsizetype at)
{
    return u16(bytes, at) | u16(bytes, at + 2) << 16;
}

namespace {

// Inflates a whole member in one call, so size must be the unpacked size: with too little room
// inflate does not reach the stream's end and the marker text comes back instead of data.
QByteArray rawInflate(const QByteArray& packed, qsizetype size)
{
    QByteArray out(size, Qt::Uninitialized);
    z_stream stream{};
    // Negative window bits tell zlib to expect raw deflate data, without the zlib header and
    // checksum, as ZIP members hold it.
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
    // 30 bytes is the fixed part of a local header. The walk ends at the first other signature,
    // which in a well-formed archive is the central directory.
    while (at + 30 <= archive.size() && u32(archive, at) == 0x04034B50) {
        const quint32 packed = u32(archive, at + 18);
        const quint32 plain = u32(archive, at + 22);
        const quint32 nameSize = u16(archive, at + 26);
        const QString name = QString::fromUtf8(archive.mid(at + 30, nameSize));
        // The data follow the name and the extra field. A header at 0 with a 19-byte name and no
        // extra field puts them at 49.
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
    // The comparison covers order as well as names. It also guarantees that the list is not empty
    // and that its last member is word/document.xml, which the final check relies on.
    if (names != wanted) {
        return QStringLiteral("members: ") + names.join(QLatin1Char(','));
    }
    // The closing "<" makes the root element follow the declaration directly.
    const QByteArray declaration(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><)");
    for (const ReadMember& member : members) {
        // The styles must equal the resource byte for byte, so the rule about declaration and line
        // breaks is not applied to them.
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

QString seedSampleFolder(Store& store)
{
    const QString folder = store.addFolder(QStringLiteral("工作"));
    const QString verified = addCase(store, folder, QStringLiteral("求财，月内可得否"), 0,
            QStringLiteral("财爻持世，月内可得。\n\n应在月底。"), QStringLiteral("verified"));
    const QString failed = addCase(store, folder, QStringLiteral("问同事 <合作> & \"新项目\""), 1, QString(),
            QStringLiteral("failed"));
    const QString notes = addCase(store, folder, QStringLiteral("问出行"), 2);
    store.joinGroup(failed, verified, false, QStringLiteral("合作之事"));
    // Fixed times: the library and note orders must not depend on the clock or on random ids.
    const QStringList order{verified, failed, notes};
    store.transact([&] {
        for (int i = 0; i < order.size(); ++i) {
            // 3 - i runs backwards: the verified case gets January 3, the failed one January 2 and
            // the one with notes January 1.
            store.execute("UPDATE records SET payload=json_set(payload,'$.createdAt',?) WHERE id=?",
                    {QStringLiteral("2024-01-0%1T00:00:00.000Z").arg(3 - i), order.at(i)});
        }
        for (int i = 1; i <= 10; ++i) {
            // The seconds are padded to two digits, 01 to 10, so the times sort as text in the
            // same order as the notes' numbers.
            const QString time = QStringLiteral("2024-02-01T00:00:%1.000Z").arg(i, 2, 10, QLatin1Char('0'));
            store.execute("INSERT INTO notes VALUES(?,?,?,?,?)",
                    {QStringLiteral("note-%1").arg(i), notes,
                            i == 1 ? QStringLiteral("第一条批注\n\n  第二行  ") : QStringLiteral("批注%1").arg(i), time, time});
        }
    }, false);
    return folder;
}

QString goldenDifference(const QString& name, const QByteArray& actual)
{
    const QString path = QStringLiteral(SHIYUAN_SOURCE_DIR "/tests/library/golden/") + name;
    // In update mode nothing is compared: a complete write counts as success, and a failed or
    // short one is reported.
    if (qEnvironmentVariableIntValue("SHIYUAN_UPDATE_GOLDEN") == 1) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(actual) != actual.size()) {
            return QStringLiteral("cannot write ") + path;
        }
        return {};
    }
    // fileBytes returns a marker text for an unreadable file, so a missing golden file shows up as
    // a difference rather than as a crash.
    const QList<QByteArray> want = fileBytes(path).split('\n');
    const QList<QByteArray> got = actual.split('\n');
    // value() yields empty bytes past the end of the shorter side, so the loop can run to the
    // longer length.
    for (qsizetype i = 0; i < qMax(want.size(), got.size()); ++i) {
        if (want.value(i) != got.value(i)) {
            return QStringLiteral("line %1: want \"%2\", got \"%3\"")
                    .arg(i + 1)
                    .arg(QString::fromUtf8(want.value(i)), QString::fromUtf8(got.value(i)));
        }
    }
    return {};
}

} // namespace libraryfixtures
