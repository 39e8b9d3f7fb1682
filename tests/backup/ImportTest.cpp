#include "BackupFixture.h"

#include "backup/BackupProgress.h"
#include "backup/PortableBackup.h"
#include "backup/PortableExport.h"
#include "backup/PortableImport.h"
#include "store/CipherDriver.h"
#include "support/ChildProcess.h"
#include "support/ErrorText.h"
#include "support/TestRegistry.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlQuery>
#include <QTest>

using namespace backupfix;
using shiyuan::test::errorOf;

namespace {

QList<qint32> countsOf(const BackupImportCounts& c)
{
    return {c.foldersAdded, c.casesAdded,      c.notesAdded,      c.baziTarotAdded,  c.unchanged,
            c.keptLocal,    c.baziFoldersAdded, c.baziChartsAdded, c.baziNotesAdded, c.tarotAdded};
}

QString folderNamed(Store& store, const QString& name)
{
    for (const QJsonValue& folder : store.folders()) {
        if (folder.toObject().value("name").toString() == name)
            return folder.toObject().value("id").toString();
    }
    return {};
}

const QString generic = QStringLiteral("备份内容无效或版本不支持，原资料未改动");

QString scalar(Store& store, const QString& sql, const QList<QVariant>& values = {})
{
    QSqlQuery row = store.execute(sql, values);
    return row.next() ? row.value(0).toString() : QString();
}

// Copies a whole data folder (no Store open on either side).
void copyFolder(const QString& from, const QString& to)
{
    QDir().mkpath(to);
    for (const QString& name : QDir(from).entryList(QDir::Files | QDir::Hidden))
        QFile::copy(from + "/" + name, to + "/" + name);
}

// The child's routine: a replace import of the backup file (second argument) into the workspace
// folder (first argument), stopping after the named step (third argument).
int replaceImportUntil(const QStringList& arguments)
{
    store::registerWorkspaceDrivers();
    Store store(arguments.at(0), nullptr, QByteArray());
    PortableBackup backup;
    backup.read(arguments.at(1));
    importPortable(store, backup, true, false, false, [&](const QString& at) {
        if (at == arguments.at(2))
            childprocess::reached();
    });
    return 3;
}

} // namespace

SHIYUAN_TEST_CHILD(replaceImportUntil)

class ImportTest : public QObject {
    Q_OBJECT

private slots:
    // Renamed folder of the same id, a new folder named like a local one, an edited case with a
    // new note: exact counters and where everything lands.
    void mergeCountsAndPlaces()
    {
        Workspace source;
        seedSample(source.store());
        Workspace target;
        target.store().addFolder("旅行");
        {
            const auto whole = exportPortable(source.store());
            importPortable(target.store(), *whole, false, false, false);
        }
        Store& s = source.store();
        s.renameFolder(folderNamed(s, "工作"), "事务");
        const QString trip = s.addFolder("旅行");
        const QJsonObject chart = s.record(s.recordIds(folderNamed(s, "生活"), false).first()).value("snapshot").toObject();
        const QString newCase = s.addRecord(QJsonObject{{"folder", trip}, {"question", "问路"}, {"snapshot", chart}}, {}, {},
                                            false, {});
        QString edited;
        for (const QString& id : s.recordIds(folderNamed(s, "生活"), false)) {
            if (s.record(id).value("question").toString() == "问出行")
                edited = id;
        }
        s.setRecordField(edited, "question", "问出行吉凶");
        QVERIFY(s.flushEdits());
        s.saveNote(edited, "新批注", {});

        const auto backup = exportPortable(s);
        const BackupImportCounts counts = importPortable(target.store(), *backup, false, false, false);
        QCOMPARE(countsOf(counts), QList<qint32>({0, 1, 1, 0, 2 + 3 + 3 + 3 + 1 - 1, 2, 0, 0, 0, 0}));
        Store& t = target.store();
        QCOMPARE(folderNamed(t, "事务"), QString());
        QVERIFY(!folderNamed(t, "工作").isEmpty());
        QCOMPARE(t.record(newCase).value("folder").toString(), folderNamed(t, "旅行"));
        QCOMPARE(t.record(edited).value("question").toString(), QStringLiteral("问出行"));
        QCOMPARE(t.notes(edited).size(), 2);
    }

    // Settings taken from a backup are laid over every local member that still reads: one that
    // no longer does hides none of the others.
    void settingsAreLaidOverWhatStillReads()
    {
        Workspace source;
        seedSample(source.store());
        Workspace target;
        target.store().execute("INSERT OR REPLACE INTO metadata VALUES('portable.settings',?)",
                {R"({"keptByANewerVersion":"x","changedLineIntensity":1e999})"});
        const auto whole = exportPortable(source.store());
        importPortable(target.store(), *whole, false, true, false);
        QSqlQuery row = target.store().execute("SELECT value FROM metadata WHERE key='portable.settings'");
        QVERIFY(row.next());
        const QJsonObject stored = QJsonDocument::fromJson(row.value(0).toString().toUtf8()).object();
        QCOMPARE(stored.value("keptByANewerVersion"), QJsonValue("x"));
        QCOMPARE(stored.value("changedLineIntensity"), whole->settings.value("changedLineIntensity"));
    }

    // New folders join the order after the local ones: first those the backup's order names, in
    // its order, then the others by creation time, by id where the times are the same.
    void newFoldersInOrder()
    {
        QTemporaryDir scratch;
        const QString plain = scratch.filePath("plain.syq");
        writeFolderBackup(plain, 5, 1);
        QMap<QString, QByteArray> members = unpack(plain);
        const auto created = [&](int line, const char* time) {
            editLine(members, "folders.ndjson", line, [&](QJsonObject& folder) {
                folder.insert("createdAtUtc", time);
                folder.insert("updatedAtUtc", "2024-01-01T00:00:00.000Z");
            });
        };
        created(1, "2021-03-01T00:00:00.000Z");
        created(2, "2021-02-01T00:00:00.000Z");
        created(3, "2021-01-01T00:00:00.000Z");
        created(4, "2021-03-01T00:00:00.000Z");
        const QString path = scratch.filePath("order.syq");
        writeFile(path, buildZip(backupEntries(members)));
        Workspace target;
        target.store().addFolder("本机");
        PortableBackup backup;
        backup.read(path);
        QCOMPARE(importPortable(target.store(), backup, false, false, false).foldersAdded, 5);
        QStringList names;
        for (const QJsonValue& folder : target.store().folders())
            names.append(folder.toObject().value("name").toString());
        QCOMPARE(names, QStringList({"本机", "分类0", "分类3", "分类2", "分类1", "分类4"}));
    }

    // The import as the window runs it, handling its events on the way (the folder order and the
    // commit are written on a thread beside it): a cancel at any of its pauses before the commit
    // leaves the workspace as it was; once the commit has begun the import ends whole.
    void cancelAtEveryPauseIsWholeOrNothing()
    {
        Workspace source;
        seedSample(source.store());
        const QString cases = scalar(source.store(), "SELECT count(*) FROM records");
        const QString folders = QString::number(source.store().folders().size() + 1);
        int cancelled = 0;
        int whole = 0;
        for (int at = 1;; ++at) {
            QVERIFY(at < 10000);
            Workspace target;
            target.store().addFolder("本机");
            BackupProgress progress;
            int pulses = 0;
            progress.pulse = [&] {
                if (++pulses == at)
                    progress.cancelled = true;
            };
            const auto backup = exportPortable(source.store());
            backup->progress = &progress;
            const QString error = errorOf([&] { importPortable(target.store(), *backup, false, false, false); });
            if (error.isEmpty()) {
                ++whole;
                QCOMPARE(scalar(target.store(), "SELECT count(*) FROM folders"), folders);
                QCOMPARE(scalar(target.store(), "SELECT count(*) FROM records"), cases);
                QCOMPARE(scalar(target.store(), "SELECT json_array_length(value) FROM metadata WHERE key='folderOrder'"),
                         folders);
            } else {
                ++cancelled;
                QCOMPARE(error, QStringLiteral("操作已取消，原资料未改动"));
                QCOMPARE(scalar(target.store(), "SELECT group_concat(name) FROM folders"), QStringLiteral("本机"));
                QCOMPARE(scalar(target.store(), "SELECT count(*) FROM records"), QStringLiteral("0"));
            }
            if (pulses < at)
                break;  // no pause was cancelled: the whole road was walked
        }
        QVERIFY(cancelled > 0);
        QVERIFY(whole > 0);
    }

    // Replace with one of two folders chosen: only that folder remains, drafts are gone and the
    // safety copy is completed; a strict import that meets a differing note changes nothing and
    // leaves its safety copy registered as not completed.
    void replaceAndFailedStrictImport()
    {
        Workspace source;
        const QStringList folders = seedSample(source.store());
        Workspace target;
        seedSample(target.store());
        target.store().saveDraft(QJsonObject{{"id", "d1"}, {"folder", folderNamed(target.store(), "工作")}});
        const auto whole = exportPortable(source.store());
        const auto part = whole->selected({folders.at(1)}, true, true, true);
        importPortable(target.store(), *part, true, false, false);
        QCOMPARE(target.store().folders().size(), 1);
        QCOMPARE(target.store().folders().at(0).toObject().value("id").toString(), folders.at(1));
        QCOMPARE(scalar(target.store(), "SELECT count(*) FROM drafts"), QStringLiteral("0"));
        QVERIFY(target.backupFiles().filter("before-syq-").isEmpty());

        Workspace account;
        {
            const auto full = exportPortable(source.store());
            importPortable(account.store(), *full, false, false, false);
        }
        account.store().execute("UPDATE notes SET content='改过' WHERE content='应在秋后'");
        const QStringList before = account.dump();
        const auto again = exportPortable(source.store());
        QCOMPARE(errorOf([&] { importPortable(account.store(), *again, false, false, true); }),
                 QStringLiteral("本机与账号中存在内容不同的同一条资料，合并未完成，原资料已保留。"));
        QCOMPARE(account.dump(), before);
        const QStringList files = account.backupFiles();
        QCOMPARE(files.size(), 2);
        const QString copy = files.at(1);
        QVERIFY(copy.startsWith("before-syq-"));
        const QJsonObject registry =
            QJsonDocument::fromJson(fileBytes(account.path("backups/.temporary-backups"))).object();
        const QJsonObject entry = registry.value(copy).toObject();
        QCOMPARE(entry.value("completed").toBool(), false);
        QCOMPARE(entry.value("sha256").toString(),
                 QString::fromLatin1(
                     QCryptographicHash::hash(fileBytes(account.path("backups/" + copy)), QCryptographicHash::Sha256).toHex()));
    }

    // One local eight-characters or tarot row that does not read (not JSON, or JSON of another
    // shape) blocks no import, merge or replace, with the kind chosen or not, and is no fault of
    // the backup or of the workspace: an import of the kind puts the backup's readable copy in
    // its place (a merge counts it as mended, and a second merge finds it unchanged); without the
    // kind it stays as it is.
    void damagedLocalItemsBlockNoImport()
    {
        const QString baziFolder = QStringLiteral("1b9d6bcd-bbfd-1b2d-9b5d-ab8dfbbd4bed");
        const QString baziChart = QStringLiteral("2b9d6bcd-bbfd-4b2d-9b5d-ab8dfbbd4bed");
        const QString tarotFolder = QStringLiteral("5b9d6bcd-bbfd-4b2d-9b5d-ab8dfbbd4bed");
        Workspace source;
        const QStringList folders = seedSample(source.store());
        const QJsonObject tarot{{"id", tarotFolder}, {"kind", "folder"}, {"parentId", QJsonValue::Null},
                                {"data", QJsonObject{{"name", "牌阵"}}}, {"schemaVersion", 1},
                                {"createdAt", 1700000000000.0}, {"updatedAt", 1700000000000.0}};
        source.store().execute("INSERT INTO metadata VALUES(?,?)",
                               {"portable.tarot.ndjson." + tarotFolder, QString::fromUtf8(text(tarot))});
        const auto whole = exportPortable(source.store());
        const struct {
            const char* name;
            QString key;
            QString damaged;
        } rows[] = {
            {"eight-characters chart not JSON", "portable.bazi.ndjson." + baziChart, "{\"kind\":\"chart\",坏"},
            {"eight-characters chart an array", "portable.bazi.ndjson." + baziChart, "[1,2]"},
            {"eight-characters folder not JSON", "portable.bazi.ndjson." + baziFolder, "坏"},
            {"tarot folder not JSON", "portable.tarot.ndjson." + tarotFolder, "坏"},
        };
        for (const auto& row : rows) {
            for (const bool replace : {false, true}) {
                for (const bool kinds : {false, true}) {
                    const QString name = QStringLiteral("%1, %2, %3")
                                                 .arg(row.name, replace ? "replace" : "merge",
                                                      kinds ? "with its kind" : "without its kind");
                    Workspace target;
                    importPortable(target.store(), *whole, false, false, false);
                    const QString good = scalar(target.store(), "SELECT value FROM metadata WHERE key=?", {row.key});
                    target.store().execute("UPDATE metadata SET value=? WHERE key=?", {row.damaged, row.key});
                    const auto part = whole->selected({folders.first()}, kinds, false, kinds);
                    BackupImportCounts counts;
                    QCOMPARE(errorOf([&] { counts = importPortable(target.store(), *part, replace, false, false); })
                                     + " | " + name,
                             " | " + name);
                    const QString now = scalar(target.store(), "SELECT value FROM metadata WHERE key=?", {row.key});
                    QCOMPARE(now + " | " + name, (kinds ? good : row.damaged) + " | " + name);
                    if (replace || !kinds)
                        continue;
                    QCOMPARE(counts.repaired, 1);
                    QCOMPARE(counts.keptLocal, 0);
                    const BackupImportCounts again = importPortable(target.store(), *part, false, false, false);
                    QCOMPARE(again.repaired, 0);
                    QCOMPARE(again.keptLocal, 0);
                }
            }
        }
    }

    // A text holding a lone UTF-16 surrogate, written as an escape, is no Unicode text: kept, two
    // folder names differing only there would both be stored as "分类?" (one folder) and a note
    // would read back as "记?录". Such a backup is refused as a whole, whichever member holds the
    // text, before anything is written; a surrogate pair is one character and arrives intact.
    void textsThatAreNotUnicode()
    {
        Workspace source;
        seedSample(source.store());
        const QString exported = source.path("sample.syq");
        exportPortable(source.store())->write(exported);
        const QMap<QString, QByteArray> members = unpack(exported);
        // One text of a member, given as written in JSON (escapes and all).
        struct Text {
            QString member;
            int line;
            std::function<void(QJsonObject&, const QString&)> place;
            QByteArray written;
        };
        const auto named = [](const char* key) {
            return [key](QJsonObject& record, const QString& text) { record.insert(key, text); };
        };
        const auto backupWith = [&](const QList<Text>& texts) {
            QMap<QString, QByteArray> changed = members;
            for (int i = 0; i < texts.size(); ++i) {
                const QString mark = QStringLiteral("@text%1@").arg(i);
                editLine(changed, texts.at(i).member, texts.at(i).line,
                         [&](QJsonObject& record) { texts.at(i).place(record, mark); });
                changed[texts.at(i).member].replace(mark.toUtf8(), texts.at(i).written);
            }
            const QString path = source.path("edited.syq");
            writeFile(path, buildZip(backupEntries(changed)));
            return path;
        };
        const QList<QPair<const char*, QList<Text>>> refused{
            {"two folder names",
             {{"folders.ndjson", 0, named("name"), "分类\\ud800"}, {"folders.ndjson", 1, named("name"), "分类\\udbff"}}},
            {"note", {{"notes.ndjson", 1, named("content"), "记\\udfff录"}}},
            {"high surrogate before another escape", {{"notes.ndjson", 1, named("content"), "记\\ud800\\u0041"}}},
            {"eight-characters data",
             {{"bazi.ndjson", 0, [](QJsonObject& r, const QString& t) { r.insert("data", QJsonObject{{"name", t}}); },
               "命例\\ud800"}}},
        };
        Workspace target;
        const QStringList before = target.dump();
        for (const auto& [name, texts] : refused) {
            PortableBackup backup;
            QCOMPARE(errorOf([&] { backup.read(backupWith(texts)); }) + " " + name, generic + " " + name);
            QCOMPARE(target.dump(), before);
        }

        PortableBackup paired;
        paired.read(backupWith({{"folders.ndjson", 0, named("name"), "分类\\ud83d\\ude00"}}));
        importPortable(target.store(), paired, false, false, false);
        QVERIFY(!folderNamed(target.store(), QStringLiteral("分类\U0001F600")).isEmpty());
    }

    // A user export in "backups" is registered and survives a later import's pruning; the
    // registry files themselves are refused as export names before anything is written.
    void userExportsInBackups()
    {
        Workspace ws;
        seedSample(ws.store());
        QDir().mkpath(ws.path("backups"));
        const QString mine = ws.path("backups/my.syq");
        exportPortable(ws.store())->write(mine);
        QCOMPARE(QJsonDocument::fromJson(fileBytes(ws.path("backups/.user-exports"))).array(), QJsonArray({"my.syq"}));
        PortableBackup backup;
        backup.read(mine);
        importPortable(ws.store(), backup, false, false, false);
        QVERIFY(QFile::exists(mine));
        QCOMPARE(errorOf([&] { exportPortable(ws.store())->write(ws.path("backups/.User-Exports")); }),
                 QStringLiteral("请选择备份登记文件以外的文件名。"));
        QVERIFY(!QFile::exists(ws.path("backups/.User-Exports")));
    }

    // Texts stored outside their normal form leave normalised; a record that still cannot pass
    // is named in the message.
    void exportNormalisesAndNamesRecords()
    {
        Workspace ws;
        seedSample(ws.store());
        Store& s = ws.store();
        s.execute("UPDATE notes SET content=content||' \r\n ' WHERE content='路上平安'");
        s.execute("UPDATE records SET payload=json_set(payload,'$.question',' 问事业 ') WHERE json_extract(payload,'$.question')='问事业'");
        const auto backup = exportPortable(s);
        QStringList contents;
        backup->forEach("notes.ndjson", [&](const QJsonObject& note) { contents.append(note.value("content").toString()); });
        QVERIFY(contents.contains("路上平安"));
        int trimmed = 0;
        backup->forEach("cases.ndjson", [&](const QJsonObject& c) { trimmed += c.value("question") == QJsonValue("问事业"); });
        QCOMPARE(trimmed, 1);

        const QString id = scalar(s, "SELECT id FROM notes WHERE content LIKE '路上平安%'");
        s.execute("UPDATE notes SET content='   ' WHERE id=?", {id});
        // A note is named by the title of its case.
        const QString owner = scalar(s, QStringLiteral("SELECT json_extract(r.payload,'$.title') FROM notes n "
                                                       "JOIN records r ON r.id=n.record WHERE n.id='%1'").arg(id));
        // One note is left out and named, with what the user can do; the rest is written.
        const auto said = [&] {
            QList<ExportNote> notes;
            exportPortable(s, nullptr, true, &notes);
            QStringList texts;
            for (const ExportNote& note : notes)
                texts << note.text;
            return texts;
        };
        QCOMPARE(said(), QStringList{QStringLiteral("卦例「%1」的一条批注无法备份：批注不能为空；可在卦例中修改这条批注后再备份。")
                                             .arg(owner)});
        s.execute("UPDATE notes SET content='路上平安' WHERE id=?", {id});

        // A case that fails its own check is left out and named, whichever case of the export it
        // is; so are both when two fail.
        const QString first = scalar(s, "SELECT id FROM records ORDER BY id LIMIT 1");
        const QString last = scalar(s, "SELECT id FROM records ORDER BY id DESC LIMIT 1");
        const auto titleOf = [&](const QString& record) {
            return scalar(s, QStringLiteral("SELECT json_extract(payload,'$.title') FROM records WHERE id='%1'").arg(record));
        };
        const auto breakCase = [&](const QString& record) {
            s.execute("UPDATE records SET payload=json_set(payload,'$.judgment',char(7)) WHERE id=?", {record});
        };
        const QString named = QStringLiteral("卦例「%1」无法备份：断语包含不支持的控制字符，它的批注也没有备份；"
                                             "可在程序中修改这条卦例的文字后再备份。");
        breakCase(last);
        QCOMPARE(said().filter(QStringLiteral("无法备份")), QStringList{named.arg(titleOf(last))});
        breakCase(first);
        QCOMPARE(said().filter(QStringLiteral("无法备份")), (QStringList{named.arg(titleOf(first)), named.arg(titleOf(last))}));
    }

    // Times the store holds in another ISO 8601 form (as written through SQL by hand, or by older
    // writers) leave in the backup's own: the same instant in UTC, with milliseconds and "Z".
    void exportWritesTimesInBackupForm_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("written");
        QTest::newRow("offset +00:00") << "2025-03-01T09:30:00.000+00:00" << "2025-03-01T09:30:00.000Z";
        QTest::newRow("offset +08:00") << "2025-03-01T17:30:00.250+08:00" << "2025-03-01T09:30:00.250Z";
        QTest::newRow("no milliseconds") << "2025-03-01T09:30:00Z" << "2025-03-01T09:30:00.000Z";
        QTest::newRow("no zone") << "2025-03-01T09:30:00.125" << "2025-03-01T09:30:00.125Z";
    }
    void exportWritesTimesInBackupForm()
    {
        QFETCH(QString, stored);
        QFETCH(QString, written);
        Workspace ws;
        const QStringList folders = seedSample(ws.store());
        Store& s = ws.store();
        s.execute("UPDATE records SET payload=json_set(payload,'$.createdAt',?,'$.updatedAt',?)", {stored, stored});
        s.execute("UPDATE notes SET created_at=?,updated_at=?", {stored, stored});
        s.execute("UPDATE folders SET payload=json_set(payload,'$.createdAt',?,'$.updatedAt',?)", {stored, stored});
        s.execute("UPDATE case_groups SET updated_at=?", {stored});
        const auto backup = exportPortable(s);
        QStringList times;
        backup->forEach("folders.ndjson", [&](const QJsonObject& f) { times << f.value("createdAtUtc").toString(); });
        backup->forEach("cases.ndjson", [&](const QJsonObject& c) {
            times << c.value("savedAtUtc").toString() << c.value("updatedAtUtc").toString();
            if (c.contains("caseGroup")) {
                const qint64 ms = qint64(c.value("caseGroup").toObject().value("updatedAtUtcMs").toDouble());
                times << QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
            }
        });
        backup->forEach("notes.ndjson", [&](const QJsonObject& n) { times << n.value("updatedAtUtc").toString(); });
        QCOMPARE(times, QStringList(2 + 4 * 2 + 2 + 3, written));
        Q_UNUSED(folders);
    }

    // The export that goes on past its faults (the backup command's, which asks for the folders
    // first): a case it cannot write is left out of every part, named under its folder, and every
    // part is written, the one with that folder too.
    void exportPartsAroundAFault()
    {
        Workspace ws;
        const QStringList folders = seedSample(ws.store());
        Store& s = ws.store();
        s.execute("UPDATE records SET payload=json_set(payload,'$.judgment',char(7)) "
                  "WHERE json_extract(payload,'$.question')='问出行'");
        QList<ExportNote> notes;
        const auto whole = exportPortable(s, nullptr, false, &notes);
        QCOMPARE(notes.size(), 1);
        QCOMPARE(notes.first().choice, folders.at(1));
        QVERIFY(notes.first().text.startsWith(QStringLiteral("卦例「问出行」无法备份：断语包含不支持的控制字符")));
        for (const QString& folder : folders) {
            const QString path = ws.path("work.syq");
            whole->selected({folder}, true, true, true)->write(path);
            PortableBackup read;
            read.read(path);
            QCOMPARE(read.recordCounts.value("cases.ndjson"), folder == folders.at(0) ? 2 : 1);
        }
    }

    // Cases whose lines carry the derived keys other writers of the format add (index and
    // fingerprint values, which the workspace does not keep as such): importing the same backup
    // again finds every item unchanged, in strict mode too, and a guest holding the same content
    // merges into the account.
    void derivedKeysMakeNoDifference()
    {
        Workspace source;
        seedSample(source.store());
        const QString exported = source.path("sample.syq");
        exportPortable(source.store())->write(exported);
        QMap<QString, QByteArray> members = unpack(exported);
        for (int i = 0; i < lines(members.value("cases.ndjson")).size(); ++i) {
            editLine(members, "cases.ndjson", i, [](QJsonObject& c) {
                c.insert("titleSortKey", "wen");
                c.insert("titleNormalized", "问");
                c.insert("sortKeyVersion", 2);
                c.insert("guaLocalDateKey", "2024-02-10");
                c.insert("inputSnapshotHash", "e3b0c442");
                c.insert("resultSnapshotHash", "98fc1c14");
            });
        }
        const QString file = source.path("derived.syq");
        writeFile(file, buildZip(backupEntries(members)));
        const auto importFile = [&](Store& store, bool strict) {
            PortableBackup backup;
            backup.read(file);
            return importPortable(store, backup, false, false, strict);
        };
        Workspace account;
        QCOMPARE(countsOf(importFile(account.store(), false)).mid(0, 3), QList<qint32>({2, 4, 3}));
        QCOMPARE(countsOf(importFile(account.store(), true)), QList<qint32>({0, 0, 0, 0, 2 + 4 + 3 + 3, 0, 0, 0, 0, 0}));

        Workspace guest;
        importFile(guest.store(), false);
        auto backup = exportPortable(guest.store());
        backup->includesTarot = false;
        QCOMPARE(countsOf(importPortable(account.store(), *backup, false, false, true)).at(5), 0);
    }

    // Eight-characters folders of one backup keep their own identity whatever their names: only a
    // folder the workspace held before the import takes in backup folders of its (trimmed) name,
    // and a folder without a name is never taken in.
    void baziFoldersOfOneBackup_data()
    {
        QTest::addColumn<bool>("replace");
        QTest::addColumn<bool>("localFamily");
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("joined");
        QTest::newRow("replace into an empty workspace") << true << false << 4 << 0;
        QTest::newRow("merge beside a local 家人") << false << true << 3 << 2;
    }
    void baziFoldersOfOneBackup()
    {
        QFETCH(bool, replace);
        QFETCH(bool, localFamily);
        QFETCH(int, stored);
        QFETCH(int, joined);
        const auto id = [](char c) { return QString(8, QLatin1Char(c)) + "-0000-4000-8000-000000000000"; };
        const QJsonObject chart = QJsonDocument::fromJson(
            R"({"snapshot":{"calendarVersion":"calendar-1.5.0","engineVersion":"1.0.0","ruleVersion":"bazi-cn-v1",
                "pillars":[{"name":"甲子"},{"name":"丙寅"},{"name":"戊辰"},{"name":"庚申"}],"schemaVersion":1,
                "solarVersion":"noaa-meeus-eot-v1","timeDataVersion":"iana-2025c"}})").object();
        const auto item = [&](char itemId, const char* kind, const QJsonValue& parent, const QJsonObject& data) {
            return QJsonObject{{"id", id(itemId)}, {"kind", kind}, {"parentId", parent}, {"data", data},
                               {"schemaVersion", 1}, {"createdAt", 1}, {"updatedAt", 1}};
        };
        // Folders a to d: "家人", "家人 " and two without a name; charts 5 to 8, one in each.
        const QList<QJsonObject> items{
            item('a', "folder", QJsonValue::Null, {{"name", "家人"}}), item('b', "folder", QJsonValue::Null, {{"name", "家人 "}}),
            item('c', "folder", QJsonValue::Null, {}),                  item('d', "folder", QJsonValue::Null, {}),
            item('5', "chart", id('a'), chart), item('6', "chart", id('b'), chart),
            item('7', "chart", id('c'), chart), item('8', "chart", id('d'), chart),
        };
        const auto insert = [](Store& store, const QJsonObject& value) {
            store.execute("INSERT INTO metadata VALUES(?,?)",
                          {"portable.bazi.ndjson." + value.value("id").toString(), QString::fromUtf8(text(value))});
        };
        Workspace source;
        for (const QJsonObject& value : items)
            insert(source.store(), value);
        Workspace target;
        if (localFamily)
            insert(target.store(), item('1', "folder", QJsonValue::Null, {{"name", "家人"}}));

        const BackupImportCounts counts = importPortable(target.store(), *exportPortable(source.store()), replace, false, false);
        QCOMPARE(scalar(target.store(), "SELECT count(*) FROM metadata WHERE key LIKE 'portable.bazi.ndjson.%' "
                                        "AND json_extract(value,'$.kind')='folder'"),
                 QString::number(stored));
        QCOMPARE(counts.unchanged, joined);
        QCOMPARE(counts.baziFoldersAdded, 4 - joined);
        QStringList parents;
        for (const char chartId : {'5', '6', '7', '8'})
            parents << scalar(target.store(), "SELECT json_extract(value,'$.parentId') FROM metadata WHERE key=?",
                              {"portable.bazi.ndjson." + id(chartId)});
        const QString family = localFamily ? id('1') : QString();
        QCOMPARE(parents, QStringList({localFamily ? family : id('a'), localFamily ? family : id('b'), id('c'), id('d')}));
    }

    // The guest merge: the account holds the guest's content, the guest keeps its drafts
    // (without their folder), its tarot rows and nothing else; finishing twice does nothing.
    void guestMerge()
    {
        Workspace guest;
        seedSample(guest.store());
        Store& g = guest.store();
        g.saveDraft(QJsonObject{{"id", "d1"}, {"folder", folderNamed(g, "工作")}});
        const QString tarot = QStringLiteral(R"({"id":"%1","kind":"folder","parentId":null,"data":{},"schemaVersion":1,)"
                                             R"("createdAt":1,"updatedAt":2})");
        g.execute("INSERT INTO metadata VALUES(?,?)", {"portable.tarot.ndjson.7f2b8c1e-5d7a-4c3b-9e1f-0a2b3c4d5e6f",
                                                      tarot.arg("7f2b8c1e-5d7a-4c3b-9e1f-0a2b3c4d5e6f")});
        const QString fingerprint = mergeFingerprint(g);
        QCOMPARE(fingerprint.size(), 64);
        QCOMPARE(mergeFingerprint(g), fingerprint);
        g.execute("INSERT INTO metadata VALUES(?,?)", {"portable.tarot.ndjson.8f2b8c1e-5d7a-4c3b-9e1f-0a2b3c4d5e6f",
                                                      tarot.arg("8f2b8c1e-5d7a-4c3b-9e1f-0a2b3c4d5e6f")});
        QCOMPARE(mergeFingerprint(g), fingerprint);

        Workspace account;
        auto backup = exportPortable(g);
        backup->includesTarot = false;
        importPortable(account.store(), *backup, false, false, true);
        QCOMPARE(account.store().folders().size(), 2);

        const QString mergeId = QStringLiteral("5f2b8c1e-5d7a-4c3b-9e1f-0a2b3c4d5e6f");
        QCOMPARE(errorOf([&] { finishGuestMerge(g, mergeId, QString(64, u'0')); }),
                 QStringLiteral("本机资料已变化，请重新确认合并。"));
        finishGuestMerge(g, mergeId, fingerprint);
        QVERIFY(guestMergeFinished(g, mergeId));
        QVERIFY(!hasPortableData(g));
        QCOMPARE(scalar(g, "SELECT count(*) FROM drafts WHERE folder IS NULL"), QStringLiteral("1"));
        QCOMPARE(scalar(g, "SELECT count(*) FROM metadata WHERE key LIKE 'portable.tarot.ndjson.%'"), QStringLiteral("2"));
        finishGuestMerge(g, mergeId, QString(64, u'0'));
        QVERIFY(hasPortableData(account.store()));
    }

    // A replace import killed after each of its steps leaves the old or the new workspace.
    void replaceImportSurvivesAKill_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<bool>("replaced");
        QTest::newRow("safety copy") << "safetyCopy" << false;
        QTest::newRow("transaction") << "transaction" << false;
        QTest::newRow("committed") << "committed" << true;
        QTest::newRow("completed") << "completed" << true;
    }
    void replaceImportSurvivesAKill()
    {
        QFETCH(QString, step);
        QFETCH(bool, replaced);
        Workspace source;
        const QStringList folders = seedSample(source.store());
        const QString file = source.path("part.syq");
        exportPortable(source.store())->selected({folders.at(0)}, false, true, false)->write(file);

        Workspace target;
        seedSample(target.store());
        const QStringList before = target.dump();
        target.close();
        const QString finished = target.path("finished");
        copyFolder(target.dir(), finished);
        QStringList after;
        {
            Store reference(finished, nullptr, QByteArray());
            PortableBackup backup;
            backup.read(file);
            importPortable(reference, backup, true, false, false);
            after = dumpRows(reference);
        }

        QVERIFY(childprocess::killAtPoint("replaceImportUntil", {target.dir(), file, step}));

        target.reopen();
        const QStringList now = target.dump();
        if (!replaced) {
            QCOMPARE(now, before);
        } else {
            QCOMPARE(now, after);
            QCOMPARE(target.store().folders().size(), 1);
        }
    }
};

SHIYUAN_TEST(ImportTest)
#include "ImportTest.moc"
