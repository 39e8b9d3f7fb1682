#include "BackupFixture.h"
#include "BackupRoads.h"

#include "backup/BackupArchive.h"
#include "backup/BackupLimits.h"
#include "backup/PortableBackup.h"
#include "backup/PortableExport.h"
#include "backup/PortableImport.h"
#include "backup/PortableLine.h"
#include "store/PortableCase.h"
#include "store/TextRules.h"
#include "support/ErrorText.h"
#include "support/TestRegistry.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlQuery>
#include <QTest>

#include <algorithm>
#include <functional>
#include <stdexcept>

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

// A text of this many grapheme clusters one byte past the byte limit of texts a local save
// writes: clusters of three bytes, and the last a letter with as many accents as it takes.
QString pastTheByteLimit(int clusters)
{
    const qsizetype rest = textByteLimit + 1 - 3 * (clusters - 1);
    const QChar letter = rest % 2 == 1 ? QChar(u'e') : QChar(0xE9);
    return QString(clusters - 1, QChar(0x5366)) + letter + QString((rest - (rest % 2 == 1 ? 1 : 2)) / 2, QChar(0x0301));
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

// A code point n times.
QString times(char32_t code, int count)
{
    return QString::fromUcs4(&code, 1).repeated(count);
}

// Puts the lines into a member and counts them in the manifest.
void setMember(QMap<QString, QByteArray>& members, const QString& member, const QList<QJsonObject>& records)
{
    QByteArray text;
    for (const QJsonObject& record : records)
        text += backupfix::text(record) + '\n';
    members.insert(member, text);
    editJson(members, "manifest.json", [&](QJsonObject& manifest) {
        QJsonObject files = manifest.value("files").toObject();
        QJsonObject info = files.value(member).toObject();
        info.insert("records", records.size());
        files.insert(member, info);
        manifest.insert("files", files);
    });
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

    struct Row {
        QString name;
        // The backup file; throws what the export says when it refuses.
        std::function<QString()> file;
        // What the export, the read or the import says; empty when all of it works.
        QString refusal;
        // Looks at the workspace the file was imported into, and the file the program
        // writes of that workspace, which reads and imports again.
        std::function<void(Workspace&)> imported;
        // Said by the export of what was imported (left out, or carried otherwise); empty when all
        // of it is written as it is.
        QString refusedAgain;
    };

    // Each text field one byte past the byte limit of a local save and within its limit of
    // characters, as an older version wrote it, in each schema version read: read, imported,
    // written again and read back as it was.
    QList<Row> longTextRows()
    {
        const QByteArray caseLine = lines(members.value("cases.ndjson")).at(0);
        const QString caseId = object(caseLine).value("id").toString();
        const QString noteId = object(lines(members.value("notes.ndjson")).at(0)).value("id").toString();
        const QString folderId = object(lines(members.value("folders.ndjson")).at(0)).value("id").toString();
        using Edit = std::function<void(QMap<QString, QByteArray>&, const QString&)>;
        const auto member = [](const char* name, const char* key) {
            return Edit([name, key](QMap<QString, QByteArray>& changed, const QString& value) {
                editLine(changed, QString::fromLatin1(name), 0, [&](QJsonObject& record) {
                    record.insert(key, value);
                    // The keys an older writer derived from the title go with the title they were made of.
                    record.remove("titleNormalized");
                    record.remove("titleSortKey");
                });
            });
        };
        const struct {
            const char* field;
            int clusters;
            Edit edit;
            QString stored;
        } fields[] = {
            {"title", 100, member("cases.ndjson", "title"),
             QStringLiteral("SELECT json_extract(payload,'$.title') FROM records WHERE id='%1'").arg(caseId)},
            {"question", questionLimit, member("cases.ndjson", "question"),
             QStringLiteral("SELECT json_extract(payload,'$.question') FROM records WHERE id='%1'").arg(caseId)},
            {"judgment", longTextLimit, member("cases.ndjson", "judgment"),
             QStringLiteral("SELECT json_extract(payload,'$.judgment') FROM records WHERE id='%1'").arg(caseId)},
            {"note", longTextLimit, member("notes.ndjson", "content"),
             QStringLiteral("SELECT content FROM notes WHERE id='%1'").arg(noteId)},
            {"folder name", 50, member("folders.ndjson", "name"),
             QStringLiteral("SELECT name FROM folders WHERE id='%1'").arg(folderId)},
            {"group name", 100,
             [](QMap<QString, QByteArray>& changed, const QString& value) {
                 editGroup(changed, [&](QJsonObject& group) { group.insert("name", value); });
             },
             QStringLiteral("SELECT name FROM case_groups")},
        };
        QList<Row> rows;
        for (const int schema : {7, 9, 12, 13, 14}) {
            for (const auto& field : fields) {
                const QString value = pastTheByteLimit(field.clusters);
                const Edit edit = field.edit;
                const QString stored = field.stored;
                rows.append({QStringLiteral("a %1 past the byte limit in schema %2").arg(field.field).arg(schema),
                             [this, schema, edit, value] {
                                 QMap<QString, QByteArray> changed = schema == 14 ? members : olderMembers(members, schema);
                                 if (schema == 7) {
                                     // Schema 7 carries the settings of version 5 only.
                                     editJson(changed, "settings.json", [](QJsonObject& settings) {
                                         settings.insert("settingsSchemaVersion", 5);
                                         settings.remove("applicationSettingsIncluded");
                                         settings.insert("oneShakeEnabled", false);
                                     });
                                 }
                                 edit(changed, value);
                                 return writeBackup("long-text.syq", changed);
                             },
                             {},
                             [stored, value](Workspace& target) { QCOMPARE(storedValue(target.store(), stored), value); },
                             {}});
            }
        }
        return rows;
    }

    // A folder name the store takes (at the byte limit) goes through every road; a byte past it
    // the store refuses, saying what to do; and a message that names a folder of 100 KB (stored
    // by sync or an older version) quotes the start of it on one line.
    QList<Row> folderNameRows()
    {
        const QString accents(20406, QChar(0x0301));
        const QString atLimit = QString(49, QChar(0x5366)) + u'e' + accents;
        const auto named = [this](const QString& name) {
            return [this, name] {
                Workspace source;
                importAsUser(source.store(), scratch.filePath("sample.syq"));
                source.store().addFolder(name);
                const QString path = scratch.filePath("folder-name.syq");
                exportAsUser(source.store(), path);
                return path;
            };
        };
        // A title of 100 KB in 50 characters (sync or an older version stored it) on a case the
        // export refuses.
        const auto hugeTitle = [this](const QString& title) {
            return [this, title]() -> QString {
                Workspace source;
                importAsUser(source.store(), scratch.filePath("sample.syq"));
                source.store().execute("UPDATE records SET payload=json_set(payload,'$.title',?,'$.judgment',char(1)) "
                                       "WHERE id=(SELECT min(id) FROM records)",
                                       {title});
                const QString path = scratch.filePath("huge-title.syq");
                // What the export says of the case it leaves out stands for the file here.
                const QStringList said = exportAsUser(source.store(), path);
                throw std::runtime_error(said.value(0).toStdString());
            };
        };
        const QString huge = QStringLiteral("远方的卦例") + (QChar(0x5B57) + QString(1100, QChar(0x0301))).repeated(45);
        return {
            {"a folder name at the byte limit", named(atLimit), {},
             [atLimit](Workspace& target) {
                 QVERIFY(target.store().execute("SELECT 1 FROM folders WHERE name=?", {atLimit}).next());
             },
             {}},
            {"a folder name a byte past the byte limit",
             named(QString(49, QChar(0x5366)) + QChar(0xE9) + accents),
             QStringLiteral("分类名称过长，请删去一些文字（表情、组合符号等占用较多空间）"), {}, {}},
            {"a message naming a case of a title of 100 KB", hugeTitle(huge),
             QStringLiteral("卦例「远方的卦例…」无法备份：断语包含不支持的控制字符，它的批注也没有备份；"
                            "可在程序中修改这条卦例的文字后再备份。"),
             {}, {}},
        };
    }

    // A library whose title an older version cut between the two halves of an emoji, exported.
    std::function<QString()> splitTitle()
    {
        return [this] {
            Workspace source;
            importAsUser(source.store(), scratch.filePath("sample.syq"));
            source.store().execute("UPDATE records SET payload=json_set(payload,'$.title',json(?)) "
                                   "WHERE id=(SELECT min(id) FROM records)",
                                   {QStringLiteral("\"%1\\ud83d\"").arg(times(0x0F40, 99))});
            const QString path = scratch.filePath("split-title.syq");
            if (!exportAsUser(source.store(), path).isEmpty())
                throw std::runtime_error("the export said something of the title");
            return path;
        };
    }

    // The settings alone, as large as a backup's settings may be beside the folder order, which
    // is then empty: they take the same room as beside the order of any number of folders.
    std::function<QString()> settingsAlone()
    {
        return [this] {
            Workspace source;
            importAsUser(source.store(), scratch.filePath("sample.syq"));
            const QString stored = storedValue(source.store(), "SELECT value FROM metadata WHERE key='portable.settings'");
            const auto padded = [&](qsizetype length) {
                QJsonObject settings = object(stored.toUtf8());
                settings.insert("otherVersionKey", QString(length, u'x'));
                source.store().execute("UPDATE metadata SET value=? WHERE key='portable.settings'",
                                       {QString::fromUtf8(text(settings))});
                return exportPortable(source.store(), nullptr, false)->selected(QSet<QString>(), false, true, false);
            };
            const qsizetype bare = backup::compactJson(padded(0)->settings).size();
            const auto part = padded(backup::limits::settingsBaseBytes + 2 - bare);
            if (backup::compactJson(part->settings).size() != backup::limits::settingsBaseBytes + 2)
                throw std::runtime_error("the settings are not at their allowance");
            part->requireWritable();
            const QString path = scratch.filePath("settings-alone.syq");
            part->write(path);
            return path;
        };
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
        const QJsonObject firstCase = object(lines(members.value("cases.ndjson")).at(0));
        // Written again without the key that made it too long, and named.
        const QString droppedKey = QStringLiteral("卦例「%1」中其他版本写入的内容（zz）过长，没有写入备份；卦例本身已备份。")
                                           .arg(firstCase.value("title").toString());
        const auto caseWithoutKey = [firstCase](Workspace& target) {
            QVERIFY(!target.store().record(firstCase.value("id").toString()).isEmpty());
        };
        // A case line with one of its texts in a script next to emoji, counted as a user sees it.
        const auto caseText = [this](const char* key, const QString& value) {
            return [this, key, value] {
                QMap<QString, QByteArray> changed = members;
                editLine(changed, "cases.ndjson", 0, [&](QJsonObject& record) {
                    record.insert(QLatin1String(key), value);
                    record.remove("titleNormalized");
                    record.remove("titleSortKey");
                });
                return writeBackup("script.syq", changed);
            };
        };
        const auto storesCaseText = [firstCase](const char* key, const QString& value) {
            return [firstCase, key, value](Workspace& target) {
                QCOMPARE(target.store().record(firstCase.value("id").toString()).value(QLatin1String(key)).toString(), value);
            };
        };
        const QString title61 = QStringLiteral("क") + times(0x1F600, 60);
        const QString judgment6001 = QStringLiteral("ཀ") + times(0x1F600, 6000);
        // A backup refused for one record names it.
        const auto named = [](const QString& record) {
            return QStringLiteral("备份中的%1，备份无法读取，原资料未改动").arg(record);
        };
        const QString chart = QStringLiteral("2b9d6bcd-bbfd-4b2d-9b5d-ab8dfbbd4bed");
        const QString tarotGroup = QStringLiteral("5b9d6bcd-bbfd-4b2d-9b5d-ab8dfbbd4bed");
        const auto edited = [this](const std::function<void(QMap<QString, QByteArray>&)>& edit) {
            return [this, edit] {
                QMap<QString, QByteArray> changed = members;
                edit(changed);
                return writeBackup("edited.syq", changed);
            };
        };
        const auto tarotOwnParent = edited([tarotGroup](QMap<QString, QByteArray>& changed) {
            setMember(changed, "tarot.ndjson",
                      {QJsonObject{{"id", tarotGroup}, {"kind", "group"}, {"parentId", tarotGroup}, {"data", QJsonObject()},
                                   {"schemaVersion", 1}, {"createdAt", 1700000000000.0}, {"updatedAt", 1700000000000.0}}});
        });
        const QJsonObject firstNote = object(lines(members.value("notes.ndjson")).at(0));
        const QString noteCase = firstNote.value("caseId").toString();
        const auto longNote = edited([](QMap<QString, QByteArray>& changed) {
            editLine(changed, "notes.ndjson", 0, [](QJsonObject& note) {
                note.insert("content", (QStringLiteral("e") + QString(8, QChar(0x0301))).repeated(longTextLimit));
            });
        });
        const auto orphanChart = edited([](QMap<QString, QByteArray>& changed) {
            editLine(changed, "bazi.ndjson", 1, [](QJsonObject& item) {
                item.insert("parentId", QStringLiteral("6b9d6bcd-bbfd-4b2d-9b5d-ab8dfbbd4bed"));
            });
        });
        const auto groupOverTwoFolders = edited([](QMap<QString, QByteArray>& changed) {
            const QList<QByteArray> rows = lines(changed.value("cases.ndjson"));
            QStringList folders;
            for (const QByteArray& row : rows)
                folders.append(object(row).value("folderId").toString());
            for (int i = 0; i < rows.size(); ++i) {
                if (!object(rows.at(i)).contains("caseGroup"))
                    continue;
                editLine(changed, "cases.ndjson", i, [&](QJsonObject& record) {
                    const QString own = record.value("folderId").toString();
                    record.insert("folderId", *std::find_if(folders.begin(), folders.end(),
                                                            [&own](const QString& folder) { return folder != own; }));
                });
                return;
            }
        });
        const QString lastMoment = QStringLiteral("9999-12-31T23:59:59.999Z");
        QList<Row> rows{
            {"settings that only version 5 may hold: oneShakeEnabled", olderSettings("oneShakeEnabled", true), {},
             keepsNoRetiredSetting, {}},
            {"settings that only version 5 may hold: androidAppTextScaleMode",
             olderSettings("androidAppTextScaleMode", QStringLiteral("followSystem")), {}, keepsNoRetiredSetting, {}},
            {"a schema-12 case line of 300 KB", longCaseLine(300000), {}, caseWithoutKey, droppedKey},
            {"a schema-12 case line of 2 MiB", longCaseLine(2097152), {}, caseWithoutKey, droppedKey},
            {"a schema-12 case line a byte over 2 MiB", longCaseLine(2097153),
             named(QStringLiteral("一条卦例超出备份一行能容纳的长度")), {}, {}},
            {"a group time of 0", groupTime(0), {}, storesGroupTime("1970-01-01T00:00:00.000Z"), {}},
            {"a group time at the end of the year 9999", groupTime(253402300799999), {}, storesGroupTime(lastMoment), {}},
            {"a group time at the start of the year 10000", groupTime(253402300800000), {}, storesGroupTime(lastMoment), {}},
            {"a group time of 2^53 - 1", groupTime(9007199254740991), {}, storesGroupTime(lastMoment), {}},
            {"a title of a Devanagari letter and 60 emoji", caseText("title", title61), {}, storesCaseText("title", title61), {}},
            {"a judgment of a Tibetan letter and 6,000 emoji", caseText("judgment", judgment6001), {},
             storesCaseText("judgment", judgment6001), {}},
            {"a title cut inside a character by an older version", splitTitle(), {},
             storesCaseText("title", times(0x0F40, 99)), {}},
            {"a case group spread over two folders", groupOverTwoFolders, named(QStringLiteral("卦例组「事业组」的卦例分在不同的分类中")),
             {}, {}},
            {"a note line of 170 KB", longNote, named(QStringLiteral("卦例（%1）的一条批注超出备份一行能容纳的长度").arg(noteCase)),
             {}, {}},
            {"an orphan eight-characters chart", orphanChart, named(QStringLiteral("八字记录（%1）所属的上级记录不存在").arg(chart)), {}, {}},
            {"a tarot group that is its own parent", tarotOwnParent,
             named(QStringLiteral("塔罗记录（%1）所属的上级记录是它自己").arg(tarotGroup)), {}, {}},
            {"settings of 137 KB beside the folder order", largeSettings(true), backup::limits::settingsTooLargeText(), {}, {}},
            {"the same library without its settings", largeSettings(false), {}, {}, {}},
            {"the settings alone at their allowance", settingsAlone(), {}, {}, {}},
        };
        rows += longTextRows();
        rows += folderNameRows();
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
            // whose line the version written cannot hold is left out and named.
            const QString again = scratch.filePath("again.syq");
            Workspace next;
            QStringList said;
            const QString second = errorOf([&] {
                said = exportAsUser(target.store(), again);
                importAsUser(next.store(), again);
            });
            QCOMPARE(second + " | " + row.name, " | " + row.name);
            if (!row.refusedAgain.isEmpty())
                QVERIFY2(said.join(u'\n').contains(row.refusedAgain), qPrintable(said.join(u'\n') + " | " + row.name));
            if (row.imported)
                row.imported(next);
        }
    }

    // A case an older version's backup holds within the limits of characters of its texts, whose
    // line no backup this program writes can hold, is named by the import that takes it, not
    // first by a later export; a case made long by keys of another version only is not (the
    // export writes it without them).
    void casesBeyondTheWrittenLineNamedAtImport()
    {
        const QString judgment = (QStringLiteral("e") + QString(15, QChar(0x0301))).repeated(longTextLimit);
        const QList<QByteArray> rows = lines(members.value("cases.ndjson"));
        int grouped = 0;
        while (!object(rows.at(grouped)).contains("caseGroup"))
            ++grouped;
        const struct {
            const char* name;
            int schema;
            int line;
            const char* key;
            QString value;
            bool named;
        } cases[] = {
            {"a judgment of 310 KB in schema 9", 9, 0, "judgment", judgment, true},
            {"such a judgment on a case of a group in schema 12", 12, grouped, "judgment", judgment, true},
            {"a key of another version of 1.5 MB in schema 12", 12, 0, "zz", QString(1500000, u'x'), false},
        };
        for (const auto& row : cases) {
            QMap<QString, QByteArray> changed = olderMembers(members, row.schema);
            QString title;
            editLine(changed, "cases.ndjson", row.line, [&](QJsonObject& record) {
                record.insert(QLatin1String(row.key), row.value);
                title = record.value("title").toString();
            });
            Workspace target;
            const BackupImportCounts counts = importAsUser(target.store(), writeBackup("older.syq", changed));
            QCOMPARE(counts.beyondBackupLine + QStringList{row.name},
                     (row.named ? QStringList{title} : QStringList()) + QStringList{row.name});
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
