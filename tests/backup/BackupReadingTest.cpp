#include "BackupFixture.h"

#include "backup/BackupArchive.h"
#include "backup/BackupProgress.h"
#include "backup/PortableBackup.h"
#include "backup/PortableExport.h"
#include "backup/PortableImport.h"
#include "support/ErrorText.h"
#include "support/TestRegistry.h"

#include <QBuffer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <functional>
#include <new>
#include <stdexcept>

using namespace backupfix;
using shiyuan::test::errorOf;

namespace {

const QString damaged = QStringLiteral("备份文件损坏、过大或格式不支持，原资料未改动");

// The refusal of a line longer than any version allows whose start names no record.
QString overlongLine(const char* noun)
{
    return QStringLiteral("备份中的一条%1超出备份一行能容纳的长度，备份无法读取，原资料未改动").arg(QString::fromUtf8(noun));
}
const QString invalid = QStringLiteral("备份内容无效或版本不支持，原资料未改动");
const QString cancelled = QStringLiteral("操作已取消，原资料未改动");

QByteArray sampleText(qsizetype size)
{
    return QByteArray("蓍苑卦例 ").repeated(int(size / 13 + 1)).left(size);
}

QByteArray randomLetters(qsizetype size, quint32 seed)
{
    QRandomGenerator generator(seed);
    QByteArray letters(size, Qt::Uninitialized);
    for (char& letter : letters)
        letter = char('a' + generator.bounded(26));
    return letters;
}

// The data of the least eight-characters chart the import can keep: the versions and the pillars.
QJsonObject leastChart()
{
    return QJsonDocument::fromJson(
               R"({"snapshot":{"calendarVersion":"calendar-1.5.0","engineVersion":"1.0.0","ruleVersion":"bazi-cn-v1",
                   "pillars":[{"name":"甲子"},{"name":"丙寅"},{"name":"戊辰"},{"name":"庚申"}],"schemaVersion":1,
                   "solarVersion":"noaa-meeus-eot-v1","timeDataVersion":"iana-2025c"}})")
        .object();
}

void setRecords(QMap<QString, QByteArray>& members, const QString& member, qint64 records)
{
    editJson(members, "manifest.json", [&](QJsonObject& manifest) {
        QJsonObject files = manifest.value("files").toObject();
        QJsonObject info = files.value(member).toObject();
        info.insert("records", records);
        files.insert(member, info);
        manifest.insert("files", files);
    });
}

} // namespace

// Backups that other tools wrote, hostile ones, failures without a text of their own, and
// cancelling while a backup is read or written.
class BackupReadingTest : public QObject {
    Q_OBJECT

    Workspace source;
    QMap<QString, QByteArray> members;
    QTemporaryDir scratch;

    QString writeBackup(const QString& name, const QList<ZipEntry>& entries)
    {
        const QString path = scratch.filePath(name);
        writeFile(path, buildZip(entries));
        return path;
    }

    // The sample with 40 more folders whose random text makes every file phase last over
    // several chunks (about 2.4 MB unpacked).
    QMap<QString, QByteArray> largeMembers()
    {
        QMap<QString, QByteArray> large = members;
        const QJsonObject model = object(lines(members.value("folders.ndjson")).at(0));
        QByteArray folders = members.value("folders.ndjson");
        for (int i = 0; i < 40; ++i) {
            QJsonObject folder = model;
            folder.insert("id", QStringLiteral("ffffffff-ffff-4fff-bfff-%1").arg(i, 12, 10, QLatin1Char('0')));
            folder.insert("name", QStringLiteral("分类%1").arg(i));
            folder.insert("pad", QString::fromLatin1(randomLetters(60000, quint32(i))));
            folders += text(folder) + '\n';
        }
        large.insert("folders.ndjson", folders);
        setRecords(large, "folders.ndjson", 42);
        return large;
    }

private slots:
    void initTestCase()
    {
        seedSample(source.store());
        const QString exported = scratch.filePath("sample.syq");
        exportPortable(source.store())->write(exported);
        members = unpack(exported);
        // The fuzz target's seed corpus gains the files that showed faults here
        // (SHIYUAN_WRITE_FUZZ_SEEDS=folder).
        const QString seeds = qEnvironmentVariable("SHIYUAN_WRITE_FUZZ_SEEDS");
        if (!seeds.isEmpty()) {
            QMap<QString, QByteArray> padded = members;
            editLine(padded, "folders.ndjson", 0, [](QJsonObject& f) { f.insert("pad", QString(70000, u'x')); });
            QList<ZipEntry> entries = backupEntries(padded);
            for (ZipEntry& entry : entries)
                entry.level = 0;
            writeFile(seeds + "/stored-blocks.syq", buildZip(entries));
            QMap<QString, QByteArray> blank = members;
            blank["folders.ndjson"] += QByteArray(5000, '\n');
            blank.insert("settings.json", QByteArray(140000, 'x'));
            writeFile(seeds + "/settings-over-blank-lines.syq", buildZip(backupEntries(blank)));
        }
    }

    // Other tools write members as stored deflate blocks (zlib's level 0, "store only") or deflate
    // incompressible data into stored blocks; every valid deflate stream is read back whatever
    // the blocks' sizes, and a whole backup written that way reads and imports.
    void foreignDeflateStreams()
    {
        struct Row {
            const char* name;
            qsizetype size;
            int level;
            bool random;
        };
        const QList<Row> rows{
            {"64 KiB in stored blocks", 65536, 0, false},
            {"one byte more", 65537, 0, false},
            {"1 MiB and 17 bytes in stored blocks", (1 << 20) + 17, 0, false},
            {"incompressible 1 MiB at the default level", 1 << 20, -1, true},
            {"1 MiB at the fastest level", 1 << 20, 1, false},
            {"1 MiB at the best level", 1 << 20, 9, false},
        };
        for (const Row& row : rows) {
            const QByteArray data = row.random ? randomLetters(row.size, 11) : sampleText(row.size);
            QList<ZipEntry> entries;
            for (const char* name : {"manifest.json", "folders.ndjson", "cases.ndjson", "notes.ndjson", "settings.json"})
                entries.append(ZipEntry{QString::fromLatin1(name), "{}"});
            entries[2].data = data;
            entries[2].level = row.level;
            QBuffer archive;
            archive.setData(buildZip(entries));
            QVERIFY(archive.open(QIODevice::ReadOnly));
            const QString target = scratch.filePath("member");
            QCOMPARE(errorOf([&] {
                         for (const backup::ArchiveEntry& entry : backup::readArchiveDirectory(archive)) {
                             if (entry.name == QLatin1String("cases.ndjson"))
                                 backup::extractArchiveEntry(archive, entry, target);
                         }
                     }),
                     QString());
            QVERIFY2(fileBytes(target) == data, row.name);
        }

        QMap<QString, QByteArray> padded = members;
        editLine(padded, "folders.ndjson", 0, [](QJsonObject& folder) { folder.insert("pad", QString(120000, u'x')); });
        QList<ZipEntry> entries = backupEntries(padded);
        for (ZipEntry& entry : entries)
            entry.level = 0;
        const QString path = writeBackup("stored-blocks.syq", entries);
        Workspace target;
        PortableBackup backup;
        QCOMPARE(errorOf([&] { backup.read(path); }), QString());
        QCOMPARE(importPortable(target.store(), backup, false, false, false).casesAdded, 4);
    }

    // The settings member is measured against what the folders member really holds before any
    // of it is parsed: blank, over-long and lines shorter than any folder record do not count,
    // and every folder lifts the bound by the 39 bytes its id takes in the folder order, past the
    // order of 262,144 folders too; there only as many values as folders beside the preferences'
    // are read. Settings of invalid text show which happened: a parsed one is refused as invalid,
    // one beyond the bound as damaged.
    void settingsBoundedBeforeReading()
    {
        struct Row {
            const char* name;
            QByteArray extraFolderLines;
            QByteArray settings;
            QString message;
        };
        // The order of n folders: its brackets and n quoted ids with the commas between them.
        const qint64 twoFolders = 131072 + 39 * 2 + 1;
        const QByteArray folderLike = QByteArray(130, 'x') + '\n';
        const qint64 manyFolders = 131072 + 39 * 300002 + 1;
        const QByteArray overLong = QByteArray(131073, 'x') + '\n';
        const QList<Row> rows{
            {"at the bound of two folders", {}, QByteArray(twoFolders, 'x'), invalid},
            {"a byte over it", {}, QByteArray(twoFolders + 1, 'x'), damaged},
            {"blank lines do not count", QByteArray(5000, '\n'), QByteArray(twoFolders + 1, 'x'), damaged},
            {"blank CR LF lines and over-long lines neither", QByteArray("\r\n").repeated(3000) + overLong.repeated(2),
             QByteArray(twoFolders + 1, 'x'), overlongLine("分类")},
            {"lines shorter than any folder record neither", QByteArray("x\n").repeated(300000),
             QByteArray(twoFolders + 1, 'x'), damaged},
            {"a last line without its line feed counts", folderLike.chopped(1), QByteArray(twoFolders + 39, 'x'), invalid},
            {"past the order of 262,144 folders, as far as the folders go", folderLike.repeated(300000),
             QByteArray(manyFolders, 'x'), invalid},
            {"a byte further", folderLike.repeated(300000), QByteArray(manyFolders + 1, 'x'), damaged},
            {"as large, but of more values than folders", folderLike.repeated(300000),
             QByteArray("x,").repeated(manyFolders / 2), damaged},
        };
        for (const Row& row : rows) {
            QMap<QString, QByteArray> copy = members;
            copy["folders.ndjson"] += row.extraFolderLines;
            copy.insert("settings.json", row.settings);
            const QString path = writeBackup("settings.syq", backupEntries(copy));
            PortableBackup backup;
            QCOMPARE(errorOf([&] { backup.read(path); }) + " " + row.name, row.message + " " + row.name);
        }
    }

    // Long lines are read and worked on a bounded amount at a time: never the whole member.
    void longLinesBoundedUnderWay()
    {
        PortableBackup backup;
        backup.schemaVersion = 12;
        const QString pad(1536 * 1024, u'x');
        for (int i = 0; i < 24; ++i)
            backup.appendLine("cases.ndjson", QJsonObject{{"pad", pad}});
        std::atomic<qint64> underWay{0};
        std::atomic<qint64> most{0};
        int taken = 0;
        backup.forEachLine(
            "cases.ndjson", 512,
            [&](PortableBackup::Line& line) {
                const qint64 now = underWay += line.text.size();
                qint64 seen = most.load();
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
            },
            [&](PortableBackup::Line& line) {
                underWay -= line.text.size();
                ++taken;
            });
        QCOMPARE(taken, 24);
        QVERIFY2(most.load() <= 16 << 20, QByteArray::number(most.load()));
    }

    // A line longer than its member allows is refused while its member is unpacked: no more of it
    // is staged than the longest line any version allows, however long the line.
    void longLineRefusedWhileUnpacked_data()
    {
        QTest::addColumn<QString>("member");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("folders") << "folders.ndjson" << qint64(131073) << overlongLine("分类");
        QTest::newRow("cases, in any version") << "cases.ndjson" << qint64(2097153) << overlongLine("卦例");
    }
    void longLineRefusedWhileUnpacked()
    {
        QFETCH(QString, member);
        QFETCH(qint64, limit);
        QFETCH(QString, refusal);
        QMap<QString, QByteArray> changed = members;
        changed.insert(member, members.value(member) + QByteArray(24 << 20, ' ') + "{}\n");
        PortableBackup backup;
        QCOMPARE(errorOf([&] { backup.read(writeBackup("long-line.syq", backupEntries(changed))); }), refusal);
        const qint64 staged = QFileInfo(backup.entryPath(member)).size();
        QVERIFY2(staged <= members.value(member).size() + limit, QByteArray::number(staged));
    }

    // An eight-characters chart the import could not keep (its compact form is rebuilt from its
    // pillars) is refused with the read, before anyone chooses what to import; the least chart it
    // can keep is read and imported.
    void chartsTheImportCanKeep_data()
    {
        QTest::addColumn<QJsonObject>("data");
        QTest::addColumn<bool>("accepted");
        QJsonObject noPillar = leastChart();
        QJsonObject snapshot = noPillar.value("snapshot").toObject();
        snapshot.insert("pillars", QJsonArray{QJsonObject{{"name", "甲丑"}}});
        noPillar.insert("snapshot", snapshot);
        QTest::newRow("no chart") << QJsonObject() << false;
        QTest::newRow("a pillar that is none") << noPillar << false;
        QTest::newRow("the least chart") << leastChart() << true;
    }
    void chartsTheImportCanKeep()
    {
        QFETCH(QJsonObject, data);
        QFETCH(bool, accepted);
        QMap<QString, QByteArray> changed = members;
        const QList<QByteArray> items = lines(members.value("bazi.ndjson"));
        const int chart = int(std::find_if(items.begin(), items.end(), [](const QByteArray& line) {
                                  return object(line).value("kind") == QJsonValue("chart");
                              }) - items.begin());
        editLine(changed, "bazi.ndjson", chart, [&](QJsonObject& item) {
            item.remove("_recordFormat");
            item.insert("data", data);
        });
        PortableBackup backup;
        const QString error = errorOf([&] { backup.read(writeBackup("chart.syq", backupEntries(changed))); });
        QCOMPARE(error, accepted ? QString() : QStringLiteral("备份中的八字资料无效"));
        if (!accepted)
            return;
        Workspace target;
        QCOMPARE(importPortable(target.store(), backup, false, false, false).baziChartsAdded, 1);
    }

    // A failure without a text of its own (an allocation failure, a standard library exception,
    // anything else thrown) reaches the reader's caller as the backup error; the program's own
    // texts pass unchanged.
    void failuresWithoutUserText()
    {
        struct Row {
            const char* name;
            std::function<void()> fail;
            QString message;
        };
        const QList<Row> rows{
            {"allocation failure", [] { throw std::bad_alloc(); }, damaged},
            {"standard exception", [] { throw std::out_of_range("vector::_M_range_check"); }, damaged},
            {"runtime error in English", [] { throw std::runtime_error("basic_string::_M_create"); }, damaged},
            {"no standard kind", [] { throw 7; }, damaged},
            {"the program's own text", [] { throw std::runtime_error("磁盘空间不足"); }, QStringLiteral("磁盘空间不足")},
        };
        const QString path = writeBackup("sample.syq", backupEntries(members));
        for (const Row& row : rows) {
            BackupProgress progress;
            progress.pulse = row.fail;
            PortableBackup backup;
            backup.progress = &progress;
            QCOMPARE(errorOf<std::runtime_error>([&] { backup.read(path); }) + " " + row.name, row.message + " " + row.name);
        }
    }

    // A cancel stops reading and writing in whatever phase it comes, within that phase: the
    // archive's unpacking, the hashing, the settings and the records; when writing, the hashing
    // and the packing. A cancel asked before a read stops it before any check can fail.
    void cancelStopsEveryPhase()
    {
        using Phase = BackupProgress::Phase;
        QList<ZipEntry> wrong = backupEntries(members);
        wrong[3].data += "\n";  // notes: no longer the bytes the manifest describes
        {
            BackupProgress progress;
            progress.cancelled = true;
            PortableBackup backup;
            backup.progress = &progress;
            const QString path = writeBackup("wrong.syq", wrong);
            QCOMPARE(errorOf([&] { backup.read(path); }), cancelled);
        }

        const QString large = writeBackup("large.syq", backupEntries(largeMembers()));
        {
            PortableBackup backup;
            QCOMPARE(errorOf([&] { backup.read(large); }), QString());
        }
        for (const Phase phase : {Phase::Unpacking, Phase::Hashing, Phase::Settings, Phase::Records, Phase::Links}) {
            BackupProgress progress;
            const bool bytes = phase == Phase::Unpacking || phase == Phase::Hashing;
            progress.pulse = [&] {
                if (progress.phase == phase && (!bytes || progress.done > 0))
                    progress.cancelled = true;
            };
            PortableBackup backup;
            backup.progress = &progress;
            QCOMPARE(errorOf([&] { backup.read(large); }), cancelled);
            QVERIFY(progress.phase == phase);
            if (bytes)
                QVERIFY2(progress.done < progress.total, QByteArray::number(progress.done.load()));
        }

        PortableBackup read;
        read.read(large);
        // A cancel that comes once every record was counted, while the rules across records run,
        // still stops the read: a cancelled read never reports success.
        qint64 records = 0;
        for (const QString& member : read.members)
            records += member == "settings.json" ? 0 : read.recordCounts.value(member);
        QVERIFY(records % 32 != 0);  // no pulse of its own at the last record
        {
            BackupProgress progress;
            progress.pulse = [&] {
                if (progress.records == records)
                    progress.cancelled = true;
            };
            PortableBackup backup;
            backup.progress = &progress;
            QCOMPARE(errorOf([&] { backup.read(large); }), cancelled);
        }
        for (const Phase phase : {Phase::Hashing, Phase::Packing}) {
            const QString target = scratch.filePath("written.syq");
            writeFile(target, "kept");
            BackupProgress progress;
            progress.pulse = [&] {
                if (progress.phase == phase && progress.done > 0)
                    progress.cancelled = true;
            };
            read.progress = &progress;
            QCOMPARE(errorOf([&] { read.write(target); }), cancelled);
            QVERIFY(progress.phase == phase);
            QVERIFY(progress.done < progress.total);
            QCOMPARE(fileBytes(target), QByteArray("kept"));
        }
        read.progress = nullptr;
    }

    // Eight-characters and tarot records name a parent of an allowed kind in their own member,
    // wherever in the member it stands (before or after them); a backup where one does not is
    // refused, naming it.
    void itemParents()
    {
        const auto item = [](char id, const char* kind, char parent, int schema = 1) {
            const auto idText = [](char c) { return QString(8, QLatin1Char(c)) + "-0000-4000-8000-000000000000"; };
            return text(QJsonObject{{"createdAt", 1},
                                    {"data", QLatin1String(kind) == QLatin1String("chart") ? leastChart() : QJsonObject()},
                                    {"id", idText(id)},
                                    {"kind", kind},
                                    {"parentId", parent ? QJsonValue(idText(parent)) : QJsonValue(QJsonValue::Null)},
                                    {"schemaVersion", schema},
                                    {"updatedAt", 1}});
        };
        // The refusal names the first record that stands wrong.
        const auto refused = [](const char* record, char id, const char* fault) {
            return QStringLiteral("备份中的%1（%2-0000-4000-8000-000000000000）%3，备份无法读取，原资料未改动")
                    .arg(QString::fromUtf8(record), QString(8, QLatin1Char(id)), QString::fromUtf8(fault));
        };
        struct Row {
            const char* name;
            QString member;
            QList<QByteArray> items;
            QString refusal;
        };
        const QList<Row> rows{
            {"parents after their records", "bazi.ndjson",
             {item('1', "chart", 'f', 2), item('2', "note", '1'), item('f', "folder", 0)}, {}},
            {"chart without a parent", "bazi.ndjson", {item('1', "chart", 0, 2)}, {}},
            {"missing parent", "bazi.ndjson", {item('1', "chart", 'e', 2), item('f', "folder", 0)},
             refused("八字记录", '1', "所属的上级记录不存在")},
            {"note under a folder", "bazi.ndjson", {item('2', "note", 'f'), item('f', "folder", 0)},
             refused("八字记录", '2', "所属的上级记录类型不对")},
            {"chart under a chart", "bazi.ndjson", {item('1', "chart", '2', 2), item('2', "chart", 'f', 2), item('f', "folder", 0)},
             refused("八字记录", '1', "所属的上级记录类型不对")},
            {"chart under itself", "bazi.ndjson", {item('1', "chart", '1', 2)}, refused("八字记录", '1', "所属的上级记录是它自己")},
            {"tarot chart in a group", "tarot.ndjson",
             {item('a', "group", 'f'), item('b', "chart", 'a'), item('f', "folder", 0)}, {}},
            {"tarot group in a group", "tarot.ndjson",
             {item('a', "group", 'b'), item('b', "group", 'f'), item('f', "folder", 0)},
             refused("塔罗记录", 'a', "所属的上级记录类型不对")},
        };
        for (const Row& row : rows) {
            QMap<QString, QByteArray> changed = members;
            changed.insert(row.member, joined(row.items));
            setRecords(changed, row.member, row.items.size());
            PortableBackup backup;
            const QString error = errorOf([&] { backup.read(writeBackup("items.syq", backupEntries(changed))); });
            QCOMPARE(error + " | " + row.name, row.refusal + " | " + row.name);
        }
    }

    // Every entry of a written backup carries the time it was written, a valid date.
    void entriesDated()
    {
        PortableBackup backup;
        backup.read(writeBackup("sample.syq", backupEntries(members)));
        const QDateTime before = zipTimeFloor(QDateTime::currentDateTime());
        const QString path = scratch.filePath("dated.syq");
        backup.write(path);
        const QDateTime after = QDateTime::currentDateTime();
        const QList<QDateTime> times = entryTimes(fileBytes(path));
        QCOMPARE(times.size(), 14);
        for (const QDateTime& time : times)
            QVERIFY2(time.isValid() && time >= before && time <= after, qPrintable(time.toString(Qt::ISODate)));
    }
};

SHIYUAN_TEST(BackupReadingTest)
#include "BackupReadingTest.moc"
