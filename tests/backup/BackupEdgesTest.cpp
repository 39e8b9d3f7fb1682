#include "BackupFixture.h"
#include "BackupRoads.h"

#include "backup/BackupArchive.h"
#include "backup/BackupLimits.h"
#include "backup/PortableBackup.h"
#include "backup/PortableExport.h"
#include "backup/PortableImport.h"
#include "backup/PortableLine.h"
#include "store/PortableCase.h"
#include "support/ErrorText.h"
#include "support/TestRegistry.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlQuery>
#include <QTest>

#include <functional>

using namespace backupfix;
using shiyuan::test::errorOf;

namespace {

const QString damaged = QStringLiteral("备份文件损坏、过大或格式不支持，原资料未改动");

QString storedValue(Store& store, const QString& sql)
{
    QSqlQuery row = store.execute(sql);
    return row.next() ? row.value(0).toString() : QStringLiteral("(none)");
}

// The members of a backup as another writer (or an older version) would have written them: the
// cases in their full form, without the compact record format of schema 13 and later.
QMap<QString, QByteArray> olderMembers(QMap<QString, QByteArray> members, int schemaVersion)
{
    QByteArray cases;
    for (const QByteArray& line : lines(members.value("cases.ndjson")))
        cases += text(backup::expandPortableCase(object(line))) + '\n';
    members.insert("cases.ndjson", cases);
    editJson(members, "manifest.json", [&](QJsonObject& manifest) {
        manifest.insert("schemaVersion", schemaVersion);
        if (schemaVersion < 10) {
            QJsonObject files = manifest.value("files").toObject();
            files.remove("bazi.ndjson");
            files.remove("tarot.ndjson");
            manifest.insert("files", files);
        }
    });
    if (schemaVersion < 10) {
        members.remove("bazi.ndjson");
        members.remove("tarot.ndjson");
    }
    return members;
}

// Changes the case group of every case in one (the sample holds one group of two cases).
void editGroup(QMap<QString, QByteArray>& members, const std::function<void(QJsonObject&)>& edit)
{
    const QList<QByteArray> rows = lines(members.value("cases.ndjson"));
    for (int i = 0; i < rows.size(); ++i) {
        if (object(rows.at(i)).contains("caseGroup")) {
            editLine(members, "cases.ndjson", i, [&](QJsonObject& record) {
                QJsonObject group = record.value("caseGroup").toObject();
                edit(group);
                record.insert("caseGroup", group);
            });
        }
    }
}

} // namespace

// What the program writes, it reads and imports, at every edge of what a backup may hold: a
// library beyond one of them is refused before anything is written, naming the limit and what
// to leave out; and what another writer or an older version wrote within the format is imported
// once it reads.
class BackupEdgesTest : public QObject {
    Q_OBJECT

    Workspace sample;
    QMap<QString, QByteArray> members;
    QTemporaryDir scratch;

    QString writeBackup(const QString& name, const QMap<QString, QByteArray>& changed)
    {
        const QString path = scratch.filePath(name);
        writeFile(path, buildZip(backupEntries(changed)));
        return path;
    }

private slots:
    void initTestCase()
    {
        seedSample(sample.store());
        const QString exported = scratch.filePath("sample.syq");
        exportAsUser(sample.store(), exported);
        members = unpack(exported);
    }

    void everyEdgeRoundTrips()
    {
        struct Row {
            QString name;
            // The backup file; throws what the export says when it refuses.
            std::function<QString()> file;
            // What the export, the read or the import says; empty when all of it works.
            QString refusal;
            // Looks at the workspace the file was imported into, and the file the program
            // writes of that workspace, which reads and imports again.
            std::function<void(Workspace&)> imported;
            // Named in the refusal of the export of what was imported; empty when it works.
            QString refusedAgain;
        };
        const auto groupTime = [this](qint64 milliseconds) {
            return [this, milliseconds] {
                QMap<QString, QByteArray> changed = members;
                editGroup(changed, [&](QJsonObject& group) { group.insert("updatedAtUtcMs", milliseconds); });
                return writeBackup("group.syq", changed);
            };
        };
        const auto storesGroupTime = [](const QString& text) {
            return [text](Workspace& target) {
                QCOMPARE(storedValue(target.store(), "SELECT updated_at FROM case_groups"), text);
            };
        };
        const auto olderSettings = [this](const char* key, const QJsonValue& value) {
            return [this, key, value] {
                QMap<QString, QByteArray> changed = olderMembers(members, 8);
                editJson(changed, "settings.json", [&](QJsonObject& settings) {
                    settings.insert("settingsSchemaVersion", 5);
                    settings.remove("applicationSettingsIncluded");
                    settings.insert("oneShakeEnabled", false);
                    settings.insert(QLatin1String(key), value);
                });
                return writeBackup("older-settings.syq", changed);
            };
        };
        const auto keepsNoRetiredSetting = [](Workspace& target) {
            const QJsonObject stored = object(storedValue(target.store(), "SELECT value FROM metadata WHERE key='portable.settings'").toUtf8());
            for (const QString& key : retiredSettingsKeys())
                QVERIFY2(!stored.contains(key), qPrintable(key));
        };
        // A schema-12 case line of this length (without its line end), made long by a key the
        // record format lets any writer add.
        const auto longCaseLine = [this](qsizetype length) {
            return [this, length] {
                QMap<QString, QByteArray> changed = olderMembers(members, 12);
                QList<QByteArray> rows = lines(changed.value("cases.ndjson"));
                QJsonObject record = object(rows.at(0));
                record.insert("zz", QString());
                const qsizetype room = length - text(record).size();
                record.insert("zz", QString(room, u'x'));
                rows[0] = text(record);
                changed.insert("cases.ndjson", joined(rows));
                return writeBackup("long-line.syq", changed);
            };
        };
        const auto largeSettings = [this](bool settings) {
            return [this, settings] {
                Workspace source;
                importAsUser(source.store(), scratch.filePath("sample.syq"));
                QJsonObject stored = object(
                    storedValue(source.store(), "SELECT value FROM metadata WHERE key='portable.settings'").toUtf8());
                stored.insert("otherVersionKey", QString(140000, u'x'));
                source.store().execute("UPDATE metadata SET value=? WHERE key='portable.settings'",
                                       {QString::fromUtf8(text(stored))});
                const QString path = scratch.filePath("large-settings.syq");
                exportAsUser(source.store(), path, settings);
                return path;
            };
        };
        const QString longCaseTitle = object(lines(members.value("cases.ndjson")).at(0)).value("title").toString();
        const QString lastMoment = QStringLiteral("9999-12-31T23:59:59.999Z");
        const QList<Row> rows{
            {"settings that only version 5 may hold: oneShakeEnabled", olderSettings("oneShakeEnabled", true), {},
             keepsNoRetiredSetting, {}},
            {"settings that only version 5 may hold: androidAppTextScaleMode",
             olderSettings("androidAppTextScaleMode", QStringLiteral("followSystem")), {}, keepsNoRetiredSetting, {}},
            {"a schema-12 case line of 300 KB", longCaseLine(300000), {}, {}, longCaseTitle},
            {"a schema-12 case line of 2 MiB", longCaseLine(2097152), {}, {}, longCaseTitle},
            {"a schema-12 case line a byte over 2 MiB", longCaseLine(2097153), damaged, {}, {}},
            {"a group time of 0", groupTime(0), {}, storesGroupTime("1970-01-01T00:00:00.000Z"), {}},
            {"a group time at the end of the year 9999", groupTime(253402300799999), {}, storesGroupTime(lastMoment), {}},
            {"a group time at the start of the year 10000", groupTime(253402300800000), {}, storesGroupTime(lastMoment), {}},
            {"a group time of 2^53 - 1", groupTime(9007199254740991), {}, storesGroupTime(lastMoment), {}},
            {"settings of 137 KB beside the folder order", largeSettings(true), backup::limits::settingsTooLargeText(), {}, {}},
            {"the same library without its settings", largeSettings(false), {}, {}, {}},
        };
        for (const Row& row : rows) {
            Workspace target;
            const QStringList before = target.dump();
            QString refusal = errorOf([&] { importAsUser(target.store(), row.file()); });
            QCOMPARE(refusal + " | " + row.name, row.refusal + " | " + row.name);
            if (!row.refusal.isEmpty()) {
                QVERIFY2(target.dump() == before, qPrintable(row.name));
                continue;
            }
            if (row.imported)
                row.imported(target);
            // What the program writes of what it imported, it reads and imports again; a case
            // whose line the version written cannot hold is refused by name.
            const QString again = scratch.filePath("again.syq");
            Workspace next;
            const QString second = errorOf([&] {
                exportAsUser(target.store(), again);
                importAsUser(next.store(), again);
            });
            if (!row.refusedAgain.isEmpty()) {
                QVERIFY2(second.contains(row.refusedAgain), qPrintable(second + " | " + row.name));
                continue;
            }
            QCOMPARE(second + " | " + row.name, " | " + row.name);
            if (row.imported)
                row.imported(next);
        }
    }

    // The writer measures a backup as the read does: the members and the manifest together
    // against 768 MiB, exactly at the limit and a byte over it (the members' files made that
    // large without their content, which only their size matters to).
    void totalMeasuredWithTheManifest()
    {
        const auto part = exportPortable(sample.store(), nullptr, false)->selected(everyFolder, true, true, true, true);
        QCOMPARE(errorOf([&] { part->requireWritable(); }), QString());
        const QString notes = part->entryPath("notes.ndjson");
        const qint64 notesSize = QFileInfo(notes).size();
        QFile file(notes);
        QVERIFY(file.resize(backup::limits::unpackedBytes));
        const QString over = errorOf([&] { part->requireWritable(); });
        QVERIFY2(over.startsWith(QStringLiteral("所选资料解压后约")), qPrintable(over));
        qint64 others = 0;
        for (const QString& member : backup::portableMemberNames()) {
            if (member != "notes.ndjson" && member != "settings.json")
                others += QFileInfo(part->entryPath(member)).size();
        }
        const qint64 settings = backup::compactJson(part->settings).size();
        // The smallest room the manifest needs: exactly the manifest write() makes, whose
        // length differs from the sample's own only by the digits of the notes' size.
        qint64 manifest = 0;
        for (qint64 room = 1; room < 4096 && manifest == 0; ++room) {
            QVERIFY(file.resize(backup::limits::unpackedBytes - others - settings - room));
            if (errorOf([&] { part->requireWritable(); }).isEmpty())
                manifest = room;
        }
        const qint64 digitsGained = QByteArray::number(backup::limits::unpackedBytes - others - settings - manifest).size()
                                    - QByteArray::number(notesSize).size();
        QCOMPARE(manifest, members.value("manifest.json").size() + digitsGained);
        QVERIFY(file.resize(backup::limits::unpackedBytes - others - settings - manifest + 1));
        QCOMPARE(errorOf([&] { part->requireWritable(); }), backup::limits::backupTooLargeText(backup::limits::unpackedBytes + 1));
        QVERIFY(file.resize(notesSize));
    }
};

SHIYUAN_TEST(BackupEdgesTest)
#include "BackupEdgesTest.moc"
