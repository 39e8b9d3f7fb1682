/*
 * Tests writing, reading and importing backup archives, starting from a sample workspace that is
 * seeded and exported once before the tests run. The path of that export and its unpacked members
 * are kept for the later tests, which read them or edit copies, repack the copies as ZIP files and
 * pass them through PortableBackup and importPortable. A refusal is judged by its exact error
 * text, by a dump of the database rows and by the list of safety copies. A file size limit on the
 * process plays the part of a full disk. The shared members must stay unedited, because the
 * expected counts and ids are taken from them.
 */
#include "BackupFixture.h"

#include "backup/BackupArchive.h"
#include "backup/PortableBackup.h"
#include "backup/PortableExport.h"
#include "backup/PortableImport.h"
#include "support/ErrorText.h"
#include "support/TestRegistry.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTest>

#include <csignal>
#include <functional>

#include <sys/resource.h>

using namespace backupfix;
using shiyuan::test::errorOf;

namespace {

// Both texts are compared whole with what the reader or importer reports, so a change of wording
// there has to be made here as well.
const QString damaged = QStringLiteral("备份文件损坏、过大或格式不支持，原资料未改动");
const QString invalid = QStringLiteral("备份内容无效或版本不支持，原资料未改动");

// Reading and importing are separate steps: when read() throws, importPortable is never reached.
// Callers that expect a refusal wrap the whole call in errorOf, so an error from either step is
// caught the same way.
BackupImportCounts importFile(Store& store, const QString& path, bool replace = false, bool strict = false)
{
    PortableBackup backup;
    backup.read(path);
    return importPortable(store, backup, replace, false, strict);
}

// Flattens the counts so that one QCOMPARE covers all ten. The expected lists in the tests depend
// on this order: index 4 is what was unchanged, index 5 what was kept local, and the last four
// split the bazi and tarot items by kind. For the sample, three added at index 3 appear again as
// 1, 1, 1, 0 at the end.
QList<qint32> countsOf(const BackupImportCounts& c)
{
    return {c.foldersAdded, c.casesAdded,      c.notesAdded,      c.baziTarotAdded,  c.unchanged,
            c.keptLocal,    c.baziFoldersAdded, c.baziChartsAdded, c.baziNotesAdded, c.tarotAdded};
}

// For as long as it lives, no file of this process may grow beyond the given size, as on a disk
// that is nearly full: a write past it fails (the signal it would raise is ignored meanwhile).
class SmallDisk {
public:
    // The old limit and the old signal handler are both saved before anything changes, because the
    // destructor puts exactly these back.
    explicit SmallDisk(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &previous);
        // The default action of SIGXFSZ ends the process. With the signal ignored, the oversized
        // write returns an error instead, which the code under test can report.
        previousSignal = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = previous;
        // Only the soft limit is lowered. The hard limit stays as it was, so an unprivileged
        // process may raise the soft one again in the destructor.
        small.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &small);
    }
    // The limit is lifted before the signal handler returns. In the opposite order a write by
    // another thread in between could still hit the small limit and raise the signal with its old
    // action.
    ~SmallDisk()
    {
        ::setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousSignal);
    }
    // A copy would restore the limit and handler when it is destroyed, while the original still
    // counts on the small limit.
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

private:
    rlimit previous{};
    void (*previousSignal)(int) = nullptr;
};

// Text that hardly compresses: random characters of the common CJK block.
QString randomHanzi(int length, quint32 seed)
{
    // A fixed seed gives the same text in each run, so the size of the compressed archive does not
    // vary from run to run.
    QRandomGenerator generator(seed);
    QString text;
    // bounded(0x5000) yields 0 to 0x4FFF, so the characters run from U+4E00 to U+9DFF. None is a
    // surrogate, and each takes three bytes in UTF-8: 3000 characters make 9000 bytes.
    for (int i = 0; i < length; ++i)
        text.append(QChar(char16_t(0x4E00 + generator.bounded(0x5000))));
    return text;
}

// Leaves out the manifest because it carries the time of the export, which differs between two
// exports of the same data. The test compares the manifests on their own, without that field.
QMap<QString, QByteArray> memberHashes(const QMap<QString, QByteArray>& members)
{
    QMap<QString, QByteArray> hashes;
    for (auto it = members.constBegin(); it != members.constEnd(); ++it) {
        if (it.key() != QLatin1String("manifest.json"))
            hashes.insert(it.key(), QCryptographicHash::hash(it.value(), QCryptographicHash::Sha256));
    }
    return hashes;
}

} // namespace

// Qt Test makes one object and runs its private slots on it, so the fields below live through all
// tests. Tests that need a workspace of their own create a local one.
class BackupFileTest : public QObject {
    Q_OBJECT

    Workspace source;
    // Path of the sample export. It lies inside the folder of the source workspace and so lasts as
    // long as that workspace.
    QString exported;
    // Uncompressed contents of the sample export by member name. Tests take a copy before editing.
    QMap<QString, QByteArray> members;

private slots:
    // Qt Test calls this slot once, ahead of the other tests. The seeding must come before the
    // export, and the export before the unpacking.
    void initTestCase()
    {
        seedSample(source.store());
        exported = source.path("sample.syq");
        exportPortable(source.store())->write(exported);
        members = unpack(exported);
        // The fuzz target's seed corpus comes from here (SHIYUAN_WRITE_FUZZ_SEEDS=folder).
        const QString seeds = qEnvironmentVariable("SHIYUAN_WRITE_FUZZ_SEEDS");
        // Without the variable nothing is written. The four seeds cover different roads through
        // the reader: the plain export, ZIP64 fields, uncompressed entries and an archive comment.
        if (!seeds.isEmpty()) {
            writeFile(seeds + "/export.syq", fileBytes(exported));
            writeFile(seeds + "/zip64.syq", buildZip(backupEntries(members), {}, true));
            QList<ZipEntry> stored = backupEntries(members);
            // Method 0 means stored: buildZip then puts the data in as it is, without deflating
            // it.
            for (ZipEntry& entry : stored)
                entry.method = 0;
            writeFile(seeds + "/stored.syq", buildZip(stored));
            writeFile(seeds + "/commented.syq", buildZip(backupEntries(members), "note"));
        }
    }

    // An export holds the seven entries in writer order with the manifest, hashes and counts.
    void exportConforms()
    {
        QFile file(exported);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Reads the entries through the production reader, while the members were unpacked by the
        // fixture's own ZIP code. The two therefore check the writer independently.
        const QList<backup::ArchiveEntry> entries = backup::readArchiveDirectory(file);
        QStringList names;
        for (const backup::ArchiveEntry& entry : entries) {
            names.append(entry.name);
            // Method 8 is deflate, and flag bit 0x0800 declares the entry names to be UTF-8. No
            // other flag may be set, so an entry with a trailing data descriptor would fail here.
            QCOMPARE(entry.method, quint16(8));
            QCOMPARE(entry.flags, quint16(0x0800));
        }
        QCOMPARE(names, QStringList({"manifest.json", "folders.ndjson", "cases.ndjson", "notes.ndjson", "settings.json",
                                     "bazi.ndjson", "tarot.ndjson"}));
        const QJsonObject manifest = object(members.value("manifest.json"));
        QCOMPARE(manifest.value("format").toString(), QStringLiteral("com.pelorin.backup"));
        QCOMPARE(manifest.value("schemaVersion").toInt(), 14);
        const QJsonObject files = manifest.value("files").toObject();
        // In the order of portableMemberNames: 2 folders, 4 cases, 3 notes, 1 settings object, 3
        // bazi items and no tarot items. These follow from seedSample and have to change with it.
        const QList<int> expectedRecords{2, 4, 3, 1, 3, 0};
        for (int i = 0; i < 6; ++i) {
            const QString name = backup::portableMemberNames().at(i);
            const QJsonObject info = files.value(name).toObject();
            QCOMPARE(info.value("records").toInt(), expectedRecords.at(i));
            // Size and hash in the manifest describe the uncompressed member, so they are compared
            // with the unpacked bytes.
            QCOMPARE(info.value("bytes").toInteger(), qint64(members.value(name).size()));
            QCOMPARE(info.value("sha256").toString(),
                     QString::fromLatin1(QCryptographicHash::hash(members.value(name), QCryptographicHash::Sha256).toHex()));
        }
        // Lists the version of the case charts alone. The bazi chart in the sample carries engine
        // version 1.0.0, and that must not appear here.
        QCOMPARE(manifest.value("containedVersions").toObject().value("engineVersions").toArray(), QJsonArray({"1.1.0"}));

        QStringList ids;
        QList<QJsonObject> grouped;
        for (const QByteArray& line : lines(members.value("cases.ndjson"))) {
            const QJsonObject record = object(line);
            ids.append(record.value("id").toString());
            QCOMPARE(record.value("_recordFormat").toString(), QStringLiteral("zeduza4"));
            // These keys must be absent altogether; a key present with an empty value would fail
            // too.
            for (const char* key : {"engineVersion", "guaLocalDateTime", "traditionalPlateText", "accessibilityPlateText"})
                QVERIFY(!record.contains(key));
            QVERIFY(!record.contains("judgment"));
            // Collects the group objects of the cases that have one. The sample joins two cases,
            // so two objects are expected, and both must be equal since they describe the same
            // group.
            if (record.contains("caseGroup"))
                grouped.append(record.value("caseGroup").toObject());
        }
        // The ids must already be in ascending order in the file. An import refuses a backup whose
        // ids are out of order, as a row in badInputIsRefused shows.
        QStringList sorted = ids;
        sorted.sort();
        QCOMPARE(ids, sorted);
        QCOMPARE(grouped.size(), 2);
        QCOMPARE(grouped.at(0), grouped.at(1));
        QCOMPARE(std::count_if(ids.begin(), ids.end(), [&](const QString&) { return true; }), 4);
        // The case with empty question and judgment carries neither key.
        int withoutQuestion = 0;
        // seedSample adds one case with an empty question, and an empty text is expressed by
        // leaving the key out rather than by writing "".
        for (const QByteArray& line : lines(members.value("cases.ndjson")))
            withoutQuestion += object(line).contains("question") ? 0 : 1;
        QCOMPARE(withoutQuestion, 1);
    }

    // Two exports of an unchanged workspace carry the same members; a merge of the export into
    // its own workspace finds everything unchanged and leaves no safety copy behind; an import
    // into an empty profile re-exports byte for byte.
    void deterministicAndRoundTrip()
    {
        const QString again = source.path("again.syq");
        exportPortable(source.store())->write(again);
        const QMap<QString, QByteArray> second = unpack(again);
        QCOMPARE(memberHashes(second), memberHashes(members));
        QJsonObject first = object(members.value("manifest.json"));
        QJsonObject other = object(second.value("manifest.json"));
        // The export time is the one field allowed to differ; the remaining fields, with the sizes
        // and hashes of the members, must be equal.
        first.remove("exportedAtUtc");
        other.remove("exportedAtUtc");
        QCOMPARE(first, other);

        // Taken after the second export and before the merge, so that the difference below comes
        // from the merge alone.
        const QStringList before = source.dump();
        // The sum counts 2 folders, 4 cases, 3 notes and 3 bazi items, 12 in all, as unchanged.
        // Any other non-zero count would mean that the merge wrote something.
        QCOMPARE(countsOf(importFile(source.store(), exported)), QList<qint32>({0, 0, 0, 0, 2 + 4 + 3 + 3, 0, 0, 0, 0, 0}));
        // Only the folder order is written down, as the folders were already listed.
        QStringList after = source.dump();
        // The row is removed from the later dump only, so the test also requires that no folder
        // order was recorded before the merge.
        after.removeIf([](const QString& row) { return row.startsWith("metadata|folderOrder|"); });
        QCOMPARE(after, before);
        QCOMPARE(source.backupFiles(), QStringList());

        Workspace empty;
        // The 3 at index 3 is the sum of the bazi folder, chart and note that follow as 1, 1, 1.
        // Nothing is unchanged or kept local in an empty workspace.
        QCOMPARE(countsOf(importFile(empty.store(), exported)), QList<qint32>({2, 4, 3, 3, 0, 0, 1, 1, 1, 0}));
        const QString copy = empty.path("copy.syq");
        exportPortable(empty.store())->write(copy);
        const QMap<QString, QByteArray> reexported = unpack(copy);
        // Compares the members that hold records in the sample. The manifest is left out, as it
        // carries its own export time.
        for (const char* name : {"folders.ndjson", "cases.ndjson", "notes.ndjson", "bazi.ndjson"})
            QCOMPARE(reexported.value(name), members.value(name));
        // Checks group membership in the database, not just in the file: the store must report no
        // group for the first case exactly when its line has no caseGroup.
        QCOMPARE(empty.store().groupOfRecord(object(lines(members.value("cases.ndjson")).at(0)).value("id").toString()).isEmpty(),
                 !object(lines(members.value("cases.ndjson")).at(0)).contains("caseGroup"));
    }

    // Every damaged, oversized or invalid file is refused with its exact message, leaves the
    // workspace as it was and writes nothing into "backups".
    void badInputIsRefused()
    {
        // The bytes are made by a function, called when the loop reaches the row, so the list does
        // not hold all the archives at once. The name appears in the failure output.
        struct Row {
            const char* name;
            std::function<QByteArray()> file;
            QString message;
        };
        // Builds a function that packs an edited copy. It works in two stages: `edit` changes
        // member contents before the manifest is refreshed, and `entries` changes ZIP fields
        // afterwards. Either may be empty. The capture by value copies the functions passed in,
        // which would otherwise be gone by the time the row runs.
        auto zip = [&](const std::function<void(QMap<QString, QByteArray>&)>& edit, bool keepManifest = false,
                       const std::function<void(QList<ZipEntry>&)>& entries = {}) {
            return [=, this] {
                QMap<QString, QByteArray> copy = members;
                if (edit)
                    edit(copy);
                // Refreshing the sizes and hashes makes the edited member agree with the manifest,
                // so the refusal is caused by the edit and not by a hash mismatch. The record
                // counts are not refreshed.
                QList<ZipEntry> list = backupEntries(copy, keepManifest);
                if (entries)
                    entries(list);
                return buildZip(list);
            };
        };
        // Edits the first folder line, leaving the others as exported.
        auto folderEdit = [&](const std::function<void(QJsonObject&)>& edit) {
            return zip([=](QMap<QString, QByteArray>& m) { editLine(m, "folders.ndjson", 0, edit); });
        };
        // Replaces the folder order with a single id, the first one in another spelling. It is the
        // same UUID, so this tests that ids are compared as written and not by value.
        auto orderEdit = [&](const std::function<QString(const QString&)>& spell) {
            return zip([=](QMap<QString, QByteArray>& m) {
                editJson(m, "settings.json", [&](QJsonObject& s) {
                    s.insert("folderOrder", QJsonArray{spell(s.value("folderOrder").toArray().at(0).toString())});
                });
            });
        };
        // A well-formed id that belongs to no case in the sample, used for the orphan note.
        const QString otherId = QStringLiteral("9f2b8c1e-5d7a-4c3b-9e1f-0a2b3c4d5e6f");
        // Most edge values sit one step past a limit or rule. For example, 21 bytes is one short
        // of the smallest ZIP end record of 22, and 11 entries are the seven members plus four
        // repeated ones.
        const QList<Row> rows{
            {"21-byte file", [] { return QByteArray(21, 'P'); }, damaged},
            {"garbage after the end record", [&] { return buildZip(backupEntries(members)) + "x"; }, damaged},
            {"11 entries", zip({}, false, [](QList<ZipEntry>& l) { l += l.mid(0, 4); }), damaged},
            {"Manifest.json", zip({}, false, [](QList<ZipEntry>& l) { l[0].name = "Manifest.json"; }), damaged},
            {"extra entry ../x", zip({}, false, [](QList<ZipEntry>& l) { l.append(ZipEntry{"../x", "x"}); }), damaged},
            {"duplicate entry", zip({}, false, [](QList<ZipEntry>& l) { l.append(l.at(6)); }), damaged},
            {"symbolic link", zip({}, false, [](QList<ZipEntry>& l) { l[1].externalAttributes = 0120777u << 16; }), damaged},
            {"encrypted", zip({}, false, [](QList<ZipEntry>& l) { l[1].flags |= 1; }), damaged},
            {"method 12", zip({}, false, [](QList<ZipEntry>& l) { l[1].method = 12; }), damaged},
            {"stored size mismatch",
             zip({}, false, [](QList<ZipEntry>& l) { l[1].method = 0; l[1].declaredSizeDelta = 1; }), damaged},
            {"flipped CRC", zip({}, false, [](QList<ZipEntry>& l) { l[2].crcXor = 1; }), damaged},
            {"manifest of 65537 bytes",
             zip([](QMap<QString, QByteArray>& m) {
                 // The padding starts right after the opening brace. `"pad":"` has 7 characters
                 // and `",` has 2, which is the 9 subtracted, so the total is exactly 65537 bytes
                 // whatever the manifest's own length.
                 QByteArray manifest = m.value("manifest.json");
                 manifest.insert(1, QByteArray("\"pad\":\"") + QByteArray(65537 - manifest.size() - 9, 'x') + "\",");
                 m.insert("manifest.json", manifest);
             }, true),
             damaged},
            {"upper-case sha256",
             [&] {
                 // The hash is changed after backupEntries has run, since that call would write it
                 // afresh in lower case. The digest itself stays right; only its spelling differs.
                 QMap<QString, QByteArray> copy = members;
                 QList<ZipEntry> list = backupEntries(copy);
                 QJsonObject manifest = object(list[0].data);
                 QJsonObject files = manifest.value("files").toObject();
                 QJsonObject info = files.value("notes.ndjson").toObject();
                 info.insert("sha256", info.value("sha256").toString().toUpper());
                 files.insert("notes.ndjson", info);
                 manifest.insert("files", files);
                 // Entry 0 is the manifest, because backupEntries puts it first.
                 list[0].data = text(manifest);
                 return buildZip(list);
             },
             damaged},
            {"records off by one",
             [&] {
                 // Changed in the finished entry list, so the size and hash of the cases still
                 // match and the count alone is wrong: 5 claimed for 4 lines.
                 QList<ZipEntry> list = backupEntries(members);
                 QJsonObject manifest = object(list[0].data);
                 QJsonObject files = manifest.value("files").toObject();
                 QJsonObject info = files.value("cases.ndjson").toObject();
                 info.insert("records", 5);
                 files.insert("cases.ndjson", info);
                 manifest.insert("files", files);
                 list[0].data = text(manifest);
                 return buildZip(list);
             },
             damaged},
            {"trailing blank line", zip([](QMap<QString, QByteArray>& m) { m["notes.ndjson"] += "\n"; }), damaged},
            {"ids not ascending",
             zip([](QMap<QString, QByteArray>& m) {
                 // Both lines stay valid and the hash is refreshed, so nothing but their order is
                 // wrong.
                 QList<QByteArray> rows = lines(m.value("folders.ndjson"));
                 std::swap(rows[0], rows[1]);
                 m.insert("folders.ndjson", joined(rows));
             }),
             damaged},
            {"duplicate folder name",
             zip([](QMap<QString, QByteArray>& m) {
                 // The second folder takes the name of the first but keeps its own id, so the
                 // clash is in the name alone.
                 const QString name = object(lines(m.value("folders.ndjson")).at(0)).value("name").toString();
                 editLine(m, "folders.ndjson", 1, [&](QJsonObject& f) { f.insert("name", name); });
                 editJson(m, "settings.json", [](QJsonObject&) {});
             }),
             damaged},
            {"orphan note", zip([&](QMap<QString, QByteArray>& m) {
                 editLine(m, "notes.ndjson", 0, [&](QJsonObject& n) { n.insert("caseId", otherId); });
             }), damaged},
            {"one-case group", zip([](QMap<QString, QByteArray>& m) {
                 // Removes the group from the first case that has one, and the other member is
                 // left alone in it.
                 QList<QByteArray> rows = lines(m.value("cases.ndjson"));
                 for (int i = 0; i < rows.size(); ++i) {
                     if (object(rows.at(i)).contains("caseGroup")) {
                         editLine(m, "cases.ndjson", i, [](QJsonObject& c) { c.remove("caseGroup"); });
                         // Without this stop both cases would lose their group, and the backup
                         // would be valid.
                         break;
                     }
                 }
             }), damaged},
            {"settings without application settings plus theme",
             zip([](QMap<QString, QByteArray>& m) {
                 // The new object is built from the old values before it replaces them. It claims
                 // to hold no application settings, yet carries a theme.
                 editJson(m, "settings.json", [](QJsonObject& s) {
                     s = QJsonObject{{"settingsSchemaVersion", 7}, {"applicationSettingsIncluded", false},
                                     {"folderOrder", s.value("folderOrder")}, {"updatedAtUtc", s.value("updatedAtUtc")},
                                     {"theme", "dark"}};
                 });
             }),
             damaged},
            {"zeduza4 in a schema-12 backup",
             zip([](QMap<QString, QByteArray>& m) { editJson(m, "manifest.json", [](QJsonObject& v) { v.insert("schemaVersion", 12); }); }),
             damaged},
            {"settings larger than the staged folders allow, whatever the manifest claims",
             [&] {
                 // The padding goes in before the manifest is refreshed, so size and hash of the
                 // settings are right. The folder count is then raised to 100000000 in the
                 // manifest, to show that the size allowed for settings does not follow that
                 // claim.
                 QMap<QString, QByteArray> copy = members;
                 editJson(copy, "settings.json", [](QJsonObject& s) { s.insert("pad", QString(140000, u'x')); });
                 QList<ZipEntry> list = backupEntries(copy);
                 QJsonObject manifest = object(list[0].data);
                 QJsonObject files = manifest.value("files").toObject();
                 QJsonObject info = files.value("folders.ndjson").toObject();
                 info.insert("records", 100000000);
                 files.insert("folders.ndjson", info);
                 manifest.insert("files", files);
                 list[0].data = text(manifest);
                 return buildZip(list);
             },
             damaged},
            {"folder order naming a folder in upper case", orderEdit([](const QString& id) { return id.toUpper(); }), damaged},
            {"folder order naming a folder in braces", orderEdit([](const QString& id) { return "{" + id + "}"; }), damaged},
            {"folder name with a trailing space", folderEdit([](QJsonObject& f) { f.insert("name", f.value("name").toString() + " "); }),
             invalid},
            // A text over its rule names its record, and that nothing changed.
            {"51-character folder name", folderEdit([](QJsonObject& f) { f.insert("name", QString(51, u'名')); }),
             QStringLiteral("备份中的分类「%1…」：分类名称不能超过50个字符，备份无法读取，原资料未改动").arg(QString(40, u'名'))},
            {"501-character question",
             zip([](QMap<QString, QByteArray>& m) {
                 // One character over the limit of 500. The message names the case by its title,
                 // taken from the unedited members.
                 editLine(m, "cases.ndjson", 0, [](QJsonObject& c) { c.insert("question", QString(501, u'问')); });
             }),
             QStringLiteral("备份中的卦例「%1」：所问何事不能超过500个字符，备份无法读取，原资料未改动")
                     .arg(object(lines(members.value("cases.ndjson")).at(0)).value("title").toString())},
            {"10,001-character note",
             zip([](QMap<QString, QByteArray>& m) {
                 // One character over the limit of 10000. A note has no title, so the message
                 // gives its id.
                 editLine(m, "notes.ndjson", 0, [](QJsonObject& n) { n.insert("content", QString(10001, u'注')); });
             }),
             QStringLiteral("备份中的卦例批注（%1）：批注不能超过10000个字符，备份无法读取，原资料未改动")
                     .arg(object(lines(members.value("notes.ndjson")).at(0)).value("id").toString())},
            {"upper-case id", folderEdit([](QJsonObject& f) { f.insert("id", f.value("id").toString().toUpper()); }), invalid},
        };

        // One workspace serves all rows, and each row is compared with the same first dump, so a
        // change by any row is noticed at that row.
        Workspace target;
        seedSample(target.store());
        const QStringList before = target.dump();
        for (const Row& row : rows) {
            const QString path = target.path("bad.syq");
            writeFile(path, row.file());
            // The message is compared before the state. errorOf gives an empty text when nothing
            // is thrown, as lineLimits relies on, so a file that was wrongly accepted fails here.
            QCOMPARE(errorOf([&] { importFile(target.store(), path); }), row.message);
            QVERIFY2(target.dump() == before, row.name);
            QVERIFY2(target.backupFiles().isEmpty(), row.name);
        }
    }

    // A folder line of exactly 131072 bytes (plus its line feed) is read; one byte more is not.
    // CR LF line ends and a last line without its line end are read too.
    void lineLimits()
    {
        Workspace target;
        const QString path = target.path("long.syq");
        // The first pass fills the line exactly to the limit and must succeed; the second adds one
        // byte and must fail.
        for (const int extra : {0, 1}) {
            QMap<QString, QByteArray> copy = members;
            editLine(copy, "folders.ndjson", 0, [&](QJsonObject& folder) {
                folder.insert("pad", QString());
                // Measures the line with an empty pad already in it, so quotes, key and comma are
                // counted. Since editLine writes with the same compact form and 'x' takes one
                // byte, the line comes to 131072 + extra bytes.
                const int room = 131072 - int(text(folder).size());
                folder.insert("pad", QString(room + extra, u'x'));
            });
            writeFile(path, buildZip(backupEntries(copy)));
            PortableBackup backup;
            // The line's start names its folder.
            const QString named = QStringLiteral("备份中的分类（%1）超出备份一行能容纳的长度，备份无法读取，原资料未改动")
                                          .arg(object(lines(members.value("folders.ndjson")).at(0)).value("id").toString());
            // Only the start of the line is needed for the name: the id sorts before the pad key
            // and is therefore read before the line grows too long.
            QCOMPARE(errorOf([&] { backup.read(path); }), extra == 0 ? QString() : named);
        }
        QMap<QString, QByteArray> copy = members;
        // The carriage returns are added to all lines, then the last two bytes are cut, leaving
        // the final note with no line end. backupEntries refreshes size and hash, so the line ends
        // are what is tested.
        copy["notes.ndjson"].replace("\n", "\r\n");
        copy["notes.ndjson"].chop(2);
        writeFile(path, buildZip(backupEntries(copy)));
        PortableBackup backup;
        QCOMPARE(errorOf([&] { backup.read(path); }), QString());
    }

    // A file of a backup that cannot be written (the disk full) says so and names where: the
    // temporary folder the members are staged in, or the target. The backup already at the
    // target and the workspace stay as they were. The disk is made full by a limit on the size of
    // this process's files, below what the staged notes and the archive need.
    void fullDisks_data()
    {
        // `road` picks the operation that runs under the limit, and `staging` tells which of the
        // two messages is expected.
        QTest::addColumn<QString>("road");
        QTest::addColumn<bool>("staging");
        QTest::newRow("import, temporary folder full") << "import" << true;
        QTest::newRow("export, temporary folder full") << "export" << true;
        QTest::newRow("export, target full") << "write" << false;
    }
    void fullDisks()
    {
        QFETCH(QString, road);
        QFETCH(bool, staging);
        Workspace ws;
        // seedSample returns the folder ids, and the first folder holds cases, so a record to
        // attach notes to is at hand.
        const QString folder = seedSample(ws.store()).at(0);
        const QString record = ws.store().recordIds(folder, false).at(0);
        // Eight notes of 9000 UTF-8 bytes each come to 72000 bytes. The different seeds keep them
        // from repeating each other, which deflate would shrink.
        for (int i = 0; i < 8; ++i)
            ws.store().saveNote(record, randomHanzi(3000, quint32(i)), {});
        const QString target = ws.path("kept.syq");
        exportPortable(ws.store())->write(target);
        const QByteArray older = fileBytes(target);
        // Makes sure that the compressed archive is more than twice the 16384-byte limit.
        // Otherwise the operations below might finish without meeting the limit.
        QVERIFY(older.size() > 32768);
        const QStringList before = ws.dump();
        // For the "write" road the members are staged before the limit applies, so the failure can
        // come only from writing the target.
        const auto written = road == "write" ? exportPortable(ws.store()) : nullptr;
        QString error;
        {
            // The block ends the limit before the checks, which read files and the database and
            // must not be disturbed by it.
            const SmallDisk disk(16384);
            error = errorOf([&] {
                if (road == "import") {
                    PortableBackup backup;
                    backup.read(target);
                    importPortable(ws.store(), backup, false, false, false);
                } else if (road == "export") {
                    exportPortable(ws.store(), nullptr, false)->write(target);
                } else {
                    written->write(target);
                }
            });
        }
        const QString expected =
            staging ? QStringLiteral("临时文件夹无法写入（%1），请检查磁盘空间和文件夹权限，原资料未改动").arg(QDir::tempPath())
                    : QStringLiteral("备份文件无法写入（%1），请检查磁盘空间和文件夹权限，原资料未改动").arg(target);
        QCOMPARE(error, expected);
        // The failed export aimed at this same path, so equal bytes show that the older backup was
        // not overwritten or cut short.
        QCOMPARE(fileBytes(target), older);
        QCOMPARE(ws.dump(), before);
    }

    // A backup in ZIP64 form with entries named by their central directory reads like any other.
    void zip64ArchiveReads()
    {
        Workspace target;
        const QString path = target.path("zip64.syq");
        // With the last argument set, sizes and offsets in the central directory are placeholders,
        // and the reader must take the real values from the ZIP64 fields.
        writeFile(path, buildZip(backupEntries(members), {}, true));
        QCOMPARE(countsOf(importFile(target.store(), path)).mid(0, 3), QList<qint32>({2, 4, 3}));
    }
};

// The moc file is included below because the Q_OBJECT class is defined in this source file and not
// in a header.
SHIYUAN_TEST(BackupFileTest)
#include "BackupFileTest.moc"
