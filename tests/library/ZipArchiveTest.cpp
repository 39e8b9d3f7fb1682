/*
 * Checks the bytes that buildZipArchive returns against fixed offsets of the ZIP layout. The main
 * test walks one archive front to back with a running offset: local headers with their data, then
 * the central directory, then the end record. Positions noted in the first pass are what the
 * directory must point to in the second, so the order of the passes matters. The other tests cover
 * an empty member list and the messages given for input over the limits.
 */
#include "BackupFixture.h"
#include "LibraryFixtures.h"
#include "library/ZipArchive.h"
#include "support/TestRegistry.h"

#include <QTest>

#include <zlib.h>

using namespace libraryfixtures;
using library::buildZipArchive;
using library::ZipMember;

class ZipArchiveTest : public QObject {
    Q_OBJECT

private slots:
    // Every header field of a two-member archive, byte by byte, and the data read back.
    void headersAreExact()
    {
        const QByteArray text = QByteArray("卦例文档 ").repeated(40);
        const QList<ZipMember> members{{QStringLiteral("空.txt"), QByteArray()}, {QStringLiteral("word/文档.xml"), text}};
        // ZIP times count in two-second steps, so an archive built at 12:00:05 is stamped
        // 12:00:04. Without rounding this bound down, the stamp could seem older than the start of
        // the test.
        const QDateTime before = backupfix::zipTimeFloor(QDateTime::currentDateTime());
        const QByteArray zip = buildZipArchive(members);
        const QDateTime after = QDateTime::currentDateTime();

        QList<qsizetype> localAt;
        qsizetype at = 0;
        for (const ZipMember& member : members) {
            const QByteArray name = member.name.toUtf8();
            localAt.append(at);
            QCOMPARE(u32(zip, at), 0x04034B50u);
            QCOMPARE(u16(zip, at + 4), 20u);
            // Bit 11 alone is set: names are UTF-8. Bit 3 is clear, so the CRC and sizes stand in
            // this header and not in a descriptor after the data.
            QCOMPARE(u16(zip, at + 6), 0x0800u);
            QCOMPARE(u16(zip, at + 8), 8u);
            // Dated when the archive was built, as a valid local date and time.
            const QDateTime written = backupfix::zipTime(quint16(u16(zip, at + 10)), quint16(u16(zip, at + 12)));
            QVERIFY2(written.isValid() && written >= before && written <= after, qPrintable(written.toString(Qt::ISODate)));
            QCOMPARE(u32(zip, at + 14),
                    static_cast<quint32>(crc32(0, reinterpret_cast<const Bytef*>(member.data.constData()),
                            static_cast<uInt>(member.data.size()))));
            QCOMPARE(u32(zip, at + 22), static_cast<quint32>(member.data.size()));
            QCOMPARE(u16(zip, at + 26), static_cast<quint32>(name.size()));
            QCOMPARE(u16(zip, at + 28), 0u);
            QCOMPARE(zip.mid(at + 30, name.size()), name);
            // Offset 18 holds the compressed size. The empty member takes 30 + 7 name bytes + 2
            // data bytes, so the second header starts at 39.
            at += 30 + name.size() + u32(zip, at + 18);
        }
        // An empty member deflates to the two-byte final empty block.
        QCOMPARE(zip.mid(30 + QByteArray("空.txt").size(), 2), QByteArray("\x03\x00", 2));

        const qsizetype centralAt = at;
        for (int i = 0; i < members.size(); ++i) {
            const QByteArray name = members.at(i).name.toUtf8();
            const qsizetype local = localAt.at(i);
            QCOMPARE(u32(zip, at), 0x02014B50u);
            QCOMPARE(u16(zip, at + 4), 20u);
            QCOMPARE(u16(zip, at + 6), 20u);
            QCOMPARE(zip.mid(at + 8, 18), zip.mid(local + 6, 18)); // flags, method, time, date, CRC, sizes
            QCOMPARE(u16(zip, at + 28), static_cast<quint32>(name.size()));
            QCOMPARE(zip.mid(at + 30, 12), QByteArray(12, '\0')); // extra, comment, disk, attributes
            QCOMPARE(u32(zip, at + 42), static_cast<quint32>(local));
            QCOMPARE(zip.mid(at + 46, name.size()), name);
            at += 46 + name.size();
        }
        // 22 bytes is an end record without a comment, so nothing may follow it.
        QCOMPARE(zip.size() - at, 22);
        QCOMPARE(u32(zip, at), 0x06054B50u);
        QCOMPARE(u32(zip, at + 4), 0u);
        QCOMPARE(u16(zip, at + 8), 2u);
        QCOMPARE(u16(zip, at + 10), 2u);
        // The directory's size: 46 + 7 and 46 + 15 name bytes, 114 in all.
        QCOMPARE(u32(zip, at + 12), static_cast<quint32>(at - centralAt));
        QCOMPARE(u32(zip, at + 16), static_cast<quint32>(centralAt));
        QCOMPARE(u16(zip, at + 20), 0u);

        const QList<ReadMember> read = readZip(zip);
        QCOMPARE(read.size(), 2);
        QCOMPARE(read.at(1).name, members.at(1).name);
        QCOMPARE(read.at(1).data, text);
    }

    void emptyArchiveIsTheEndRecordAlone()
    {
        QCOMPARE(buildZipArchive({}), QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'));
    }

    void limits()
    {
        // One more than the end record's 16-bit entry count can hold.
        QCOMPARE(errorOf([] { buildZipArchive(QList<ZipMember>(65536)); }), QStringLiteral("所选分类过多，请分批导出。"));
        const QList<ZipMember> huge{{QStringLiteral("a"), QByteArray(library::maxDocumentBytes + 1, 'a')}};
        QCOMPARE(errorOf([&] { buildZipArchive(huge); }), QStringLiteral("导出文件过大，请减少所选内容后重试。"));
    }
};

SHIYUAN_TEST(ZipArchiveTest)
#include "ZipArchiveTest.moc"
