/*
 * Checks Store::restoreFrom, which replaces the content of the open workspace with that of a
 * backup file. A test typically builds a backup in one directory, may damage it with raw SQL,
 * opens a workspace in a sibling directory, restores and compares. After success, content and
 * preferences come from the backup while account and local sync rows stay. After a refusal, the
 * workspace must keep its rows, and several tests also require unchanged file bytes. The store
 * member is shared by the helpers and tests, so openWorkspace or an equivalent must run before
 * workspaceState or requireUnchanged.
 */
#include "StoreFixtures.h"

#include "engine/SnapshotCodec.h"
#include "store/CipherDriver.h"
#include "store/Store.h"
#include "store/StoreStatistics.h"
#include "store/StoredJson.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTimeZone>
#include <QTemporaryDir>
#include <QTest>

#include "support/TestRegistry.h"

#include <memory>

using namespace fixtures;

namespace {

// Minute 50 gives 2024-01-01T00:50:00.000Z. The fixed width matters because SQLite sorts these
// times as text.
QString historyTime(int minute)
{
    return QDateTime(QDate(2024, 1, 1), QTime(0, 0), QTimeZone::utc()).addSecs(minute * 60).toString(Qt::ISODateWithMs);
}

// A backup workspace: folder B1 with b1..b3, group bg = {b1, b2}, a note on
// b1, a draft, `history` casting-history entries, folder order and
// preferences.
void fillBackup(const QString& dir, int history)
{
    // The Store is local to this function, so it is gone before a caller damages or restores the
    // file.
    Store backup(dir, nullptr, QByteArray());
    addFolder(backup, "B1", "备份分类");
    addRecord(backup, "b1", "B1", "甲事", "2024-02-01T00:00:00.000Z", "verified", 0);
    addRecord(backup, "b2", "B1", "乙事", "2024-02-02T00:00:00.000Z", {}, 1);
    addRecord(backup, "b3", "B1", "丙事", "2024-02-03T00:00:00.000Z", "failed", 2);
    addGroup(backup, "bg", "B1", "一组", {"b1", "b2"});
    backup.transact([&] {
        backup.execute("INSERT INTO notes VALUES('n1','b1','批注','2024-02-01T00:00:00.000Z','2024-02-01T00:00:00.000Z')");
        // A draft's payload must repeat the row's id and hold a request object. Two of the damage
        // rows below each break one of these rules.
        backup.execute("INSERT INTO drafts(id,folder,payload) VALUES('d1','B1',?)",
                {storedJsonText(QJsonObject{{"id", "d1"}, {"request", QJsonObject{{"lines", QJsonArray{7, 8}}}}})});
        // Only entry 0 is linked to a record. With 150 entries the minutes run from 0 to 148,
        // because the last index, 149, is capped.
        for (int i = 0; i < history; ++i) {
            // Padding to three digits makes ids sort as text in number order, h099 before h100,
            // which the tie-break and the cut-off check rely on.
            const QJsonObject entry{{"id", QStringLiteral("h%1").arg(i, 3, 10, QLatin1Char('0'))},
                    {"snapshot", engine::compactSnapshot(fullSnapshot(i))}};
            // h148 and h149 share a time; the id decides between them.
            backup.execute("INSERT INTO history(id,created_at,record,payload) VALUES(?,?,?,?)",
                    {entry.value("id").toString(), historyTime(std::min(i, 148)),
                            i == 0 ? QVariant("b1") : QVariant(), storedJsonText(entry)});
        }
        backup.execute("INSERT INTO metadata VALUES('folderOrder','[\"B1\"]')");
        backup.execute("INSERT INTO metadata VALUES('portable.settings','{\"theme\":\"backup\"}')");
        // Sync state of the backup must not come across: this key is absent from the metadata
        // expected after a restore.
        backup.execute("INSERT INTO metadata VALUES('sync.cursor.backup','1')");
    }, false);
}

// Returns the first column of each row as text. No rows give an empty list, so a caller using
// first() needs a query that surely finds one.
QStringList column(Store& store, const QString& sql)
{
    QStringList values;
    QSqlQuery query = store.execute(sql);
    while (query.next()) {
        values.append(query.value(0).toString());
    }
    return values;
}

// The same seed gives the same key and different seeds give different ones. For seed 9 the bytes
// run 9, 14, 19 and so on. Larger sums may wrap in char, which is harmless as long as they repeat.
QByteArray workspaceKey(char seed)
{
    QByteArray key(32, Qt::Uninitialized);
    for (int i = 0; i < key.size(); ++i) {
        key[i] = char(seed + i * 5);
    }
    return key;
}

// Lists the safety copies a restore takes of the open workspace. A missing backups directory also
// gives an empty list.
QStringList restoreCopies(const QString& dataDir)
{
    return QDir(dataDir + "/backups").entryList({"before-restore-*"}, QDir::Files);
}

} // namespace

class RestoreTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> temp;
    QString workspaceDir;
    QString backupDir;
    std::unique_ptr<Store> store;

    // A Store keeps its database under this name in its directory, so the backup and the workspace
    // differ only by directory.
    QString backupFile() const { return backupDir + "/workspace.sqlite"; }

    // The open workspace: folder W1 with w1, two history entries, account
    // and sync rows, its own folder order and preferences.
    void openWorkspace()
    {
        store = std::make_unique<Store>(workspaceDir, nullptr, QByteArray());
        addFolder(*store, "W1", "本机分类");
        addRecord(*store, "w1", "W1", "本机", "2024-05-01T00:00:00.000Z");
        addHistory(*store, "wh1", "2024-05-01T00:00:00.000Z");
        setMetadata(*store, "folderOrder", "[\"W1\"]");
        setMetadata(*store, "portable.settings", "{\"theme\":\"local\"}");
        // Has no counterpart in the backup. It must vanish in a restore, which shows that the
        // portable rows are replaced as a set and not merged.
        setMetadata(*store, "portable.extra", "{}");
        // This row and the next describe the account on this machine and must come through a
        // restore unchanged.
        setMetadata(*store, "sync.local.zeduza", "{\"accountId\":\"a\",\"generation\":\"g\"}");
        setMetadata(*store, "account.guestMerge.done", "true");
    }

    // Rows show the logical content. The raw bytes of the database and its write-ahead log also
    // reveal a write that left the rows equal.
    struct Snapshot {
        QStringList rows;
        QByteArray main;
        QByteArray wal;
    };

    Snapshot workspaceState()
    {
        return {dumpRows(*store), fileBytes(workspaceDir + "/workspace.sqlite"),
                fileBytes(workspaceDir + "/workspace.sqlite-wal")};
    }

    // A failed check returns from this helper only. The failure is recorded, but the calling test
    // goes on.
    void requireUnchanged(const Snapshot& before)
    {
        const Snapshot after = workspaceState();
        QCOMPARE(after.rows, before.rows);
        QVERIFY(after.main == before.main);
        QVERIFY(after.wal == before.wal);
        // The backup must not stay attached as incoming after a refusal, or its file would remain
        // in use.
        QVERIFY(!column(*store, "SELECT name FROM pragma_database_list").contains("incoming"));
    }

private slots:
    // Runs once before the other slots, so the database drivers are registered before the first
    // Store is opened.
    void initTestCase() { store::registerWorkspaceDrivers(); }

    void init()
    {
        temp = std::make_unique<QTemporaryDir>();
        // Resolves symbolic links in the temporary path. The directory exists by now, which
        // canonicalFilePath needs; the workspace part is added afterwards because it doesn't exist
        // yet.
        workspaceDir = QFileInfo(temp->path()).canonicalFilePath() + "/workspace";
        backupDir = QFileInfo(temp->path()).canonicalFilePath() + "/backup";
    }

    void cleanup()
    {
        // Closes the database before its directory is deleted. An open file could keep the
        // directory from being removed on some platforms.
        store.reset();
        temp.reset();
    }

    void restoreSwapsContentAndKeepsAccountRows()
    {
        fillBackup(backupDir, 150);
        openWorkspace();
        // One list for all four signals records their order, which separate spies would not show.
        // It is connected after openWorkspace, so the setup leaves no entries.
        QStringList signalsSeen;
        connect(store.get(), &Store::changed, this, [&](const QString& id) { signalsSeen << "changed:" + id; });
        connect(store.get(), &Store::saveStateChanged, this,
                [&](bool saved, const QString& message) { signalsSeen << QString("save:%1:%2").arg(saved).arg(message); });
        connect(store.get(), &Store::preferencesChanged, this, [&] { signalsSeen << "preferences"; });
        connect(store.get(), &Store::historyChanged, this, [&] { signalsSeen << "history"; });

        store->restoreFrom(backupFile());

        // changed carries an empty id, since no single record stands for the whole swap. The save
        // state, the preferences and the history follow in this order.
        QCOMPARE(signalsSeen, (QStringList{"changed:", "save:1:已保存", "preferences", "history"}));
        QCOMPARE(column(*store, "SELECT id FROM folders"), QStringList{"B1"});
        QCOMPARE(column(*store, "SELECT id FROM records ORDER BY id"), (QStringList{"b1", "b2", "b3"}));
        QCOMPARE(column(*store, "SELECT record FROM case_group_members ORDER BY record"), (QStringList{"b1", "b2"}));
        QCOMPARE(column(*store, "SELECT id FROM notes"), QStringList{"n1"});
        QCOMPARE(column(*store, "SELECT id FROM drafts"), QStringList{"d1"});
        const QStringList history = column(*store, "SELECT id FROM history ORDER BY created_at DESC,id DESC");
        // Of 150 entries the newest 100 stay, h149 down to h050. h149 comes before h148 at the
        // same time because the higher id wins.
        QCOMPARE(history.size(), 100);
        QCOMPARE(history.first(), QString("h149"));
        QCOMPARE(history.at(1), QString("h148"));
        QCOMPARE(history.last(), QString("h050"));
        // folderOrder and the settings come from the backup, account and sync.local rows from the
        // workspace. portable.extra and the backup's sync cursor are both gone.
        QCOMPARE(column(*store, "SELECT key||'='||value FROM metadata ORDER BY key"),
                (QStringList{"account.guestMerge.done=true", "folderOrder=[\"B1\"]",
                        "portable.settings={\"theme\":\"backup\"}",
                        "sync.local.zeduza={\"accountId\":\"a\",\"generation\":\"g\"}"}));
        QCOMPARE(column(*store, "PRAGMA user_version"), QStringList{"5"});
        QVERIFY(!column(*store, "SELECT name FROM pragma_database_list").contains("incoming"));
        // The safety copy is removed once the restore has succeeded.
        QCOMPARE(restoreCopies(workspaceDir), QStringList());
        // The restored content is served like any other.
        QCOMPARE(store->folderDisplayOrder("B1"), (QStringList{"b3", "b2", "b1"}));
        QCOMPARE(store->statisticsCounts("", "").total, 3);
        // The backup file itself was only read.
        QCOMPARE(queryDatabase(backupFile(), "SELECT count(*) FROM history").toInt(), 150);
    }

    void olderBackupIsUpgradedOnTheCopy()
    {
        QDir().mkpath(backupDir);
        const QJsonObject payload = recordPayload("旧卦", "2023-03-05T01:02:03.000Z", "verified", 1);
        QJsonObject withNotes = payload;
        // In this schema a note is a field of the record's payload. The upgrade has to turn it
        // into a row of the notes table.
        withNotes.insert("notes", "旧批注");
        // A version 1 layout: no title_key column and no notes, history or group tables. The
        // payload is spliced into a quoted SQL literal, so it must not contain an apostrophe.
        runOn(backupFile(),
                {"CREATE TABLE folders(seq INTEGER PRIMARY KEY AUTOINCREMENT,id TEXT NOT NULL UNIQUE,name TEXT NOT NULL "
                 "UNIQUE,payload TEXT NOT NULL CHECK(json_valid(payload)))",
                        "CREATE TABLE records(seq INTEGER PRIMARY KEY AUTOINCREMENT,id TEXT NOT NULL UNIQUE,folder TEXT "
                        "NOT NULL REFERENCES folders(id) ON DELETE CASCADE,payload TEXT NOT NULL CHECK(json_valid(payload)))",
                        "CREATE INDEX records_folder_seq ON records(folder,seq)",
                        "CREATE TABLE drafts(seq INTEGER PRIMARY KEY AUTOINCREMENT,id TEXT NOT NULL UNIQUE,folder TEXT "
                        "REFERENCES folders(id) ON DELETE CASCADE,payload TEXT NOT NULL CHECK(json_valid(payload)))",
                        "CREATE TABLE metadata(key TEXT PRIMARY KEY,value TEXT NOT NULL)",
                        "INSERT INTO folders(id,name,payload) VALUES('V1','旧分类','{\"createdAt\":"
                        "\"2023-01-01T00:00:00.000Z\",\"updatedAt\":\"2023-01-01T00:00:00.000Z\"}')",
                        "INSERT INTO records(id,folder,payload) VALUES('v1','V1','"
                                + storedJsonText(withNotes) + "')",
                        "PRAGMA application_id=1398359106", "PRAGMA user_version=1"});
        // Read before the restore and compared at the end, since the upgrade may alter only a copy
        // and not the user's file.
        const QByteArray original = fileBytes(backupFile());
        openWorkspace();
        store->restoreFrom(backupFile());
        QCOMPARE(column(*store, "SELECT id FROM records"), QStringList{"v1"});
        QCOMPARE(column(*store, "SELECT content FROM notes WHERE record='v1'"), QStringList{"旧批注"});
        // The old table had no such column, so a filled value shows that the upgrade computed it
        // from the stored record.
        QVERIFY(!column(*store, "SELECT title_key FROM records").first().isEmpty());
        // The backup has no history, and the workspace's own entry must not survive in its place.
        // The same holds for the folder order checked next.
        QCOMPARE(column(*store, "SELECT id FROM history"), QStringList());
        QCOMPARE(column(*store, "SELECT key FROM metadata WHERE key='folderOrder'"), QStringList());
        QCOMPARE(store->entryPage("V1", {}, 0, -1, false).at(0).toObject().value("title").toString(), QString("旧卦"));
        QVERIFY(fileBytes(backupFile()) == original);
    }

    void badBackupsLeaveTheWorkspaceAlone_data()
    {
        // Each row damages a good backup and names the expected message. copyKept tells whether
        // the restore gets far enough to leave a safety copy behind.
        QTest::addColumn<QStringList>("damage");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("copyKept");
        QTest::newRow("blank folder name") << QStringList{"UPDATE folders SET name=' '"} << "备份中的分类无效" << false;
        // Valid JSON, but an array where an object is needed, so a mere JSON validity check would
        // let it through.
        QTest::newRow("folder payload") << QStringList{"UPDATE folders SET payload='[1]'"} << "资料格式损坏" << false;
        QTest::newRow("incomplete chart")
                << QStringList{"UPDATE records SET payload=json_set(payload,'$.snapshot',json('{}')) WHERE id='b2'"}
                << "备份中的卦盘无效" << false;
        // A bad status is reported with the same message as a bad chart.
        QTest::newRow("unknown status")
                << QStringList{"UPDATE records SET payload=json_set(payload,'$.verificationStatus','maybe') WHERE id='b3'"}
                << "备份中的卦盘无效" << false;
        QTest::newRow("history chart")
                << QStringList{"UPDATE history SET payload=json_set(payload,'$.snapshot',json('{\"linesBottomUp\":[]}'))"}
                << "备份中的排盘历史无效" << false;
        // b3 belongs to no group yet, so the new group has exactly one member, and that is too
        // few.
        QTest::newRow("one-member group")
                << QStringList{"INSERT INTO case_groups VALUES('g2','B1','单','dan','2024-01-01T00:00:00.000Z')",
                           "INSERT INTO case_group_members VALUES('b3','g2')"}
                << "备份中的卦例组无效" << false;
        QTest::newRow("blank group name") << QStringList{"UPDATE case_groups SET name='  '"} << "备份中的卦例组无效"
                                          << false;
        QTest::newRow("draft of another id")
                << QStringList{"UPDATE drafts SET payload='{\"id\":\"other\",\"request\":{}}'"} << "备份中的草稿无效"
                << false;
        QTest::newRow("draft without request") << QStringList{"UPDATE drafts SET payload='{\"id\":\"d1\"}'"}
                                               << "备份中的草稿无效" << false;
        // Versions 1 and 5 are restored elsewhere in these tests. 0 and 6 lie just outside that
        // range.
        QTest::newRow("version 0") << QStringList{"PRAGMA user_version=0"} << "不是可用的蓍苑桌面备份" << false;
        QTest::newRow("version 6") << QStringList{"PRAGMA user_version=6"} << "不是可用的蓍苑桌面备份" << false;
        QTest::newRow("foreign file") << QStringList{"PRAGMA application_id=7"} << "不是可用的蓍苑桌面备份" << false;
        // Enforcement has to be off, or SQLite would refuse the update that leaves b3 pointing to
        // no folder.
        QTest::newRow("dangling folder")
                << QStringList{"PRAGMA foreign_keys=OFF", "UPDATE records SET folder='nowhere' WHERE id='b3'"}
                << "资料关联检查失败，原文件已保留" << false;
        // The backup's own folder key ignores letter case, so its reference
        // check passes there but not in the workspace: the copy stops at the
        // swap, after the safety copy was taken.
        QTest::newRow("reference only valid in the backup")
                << QStringList{"PRAGMA writable_schema=ON",
                           "UPDATE sqlite_master SET sql=replace(sql,'id TEXT NOT NULL UNIQUE,','id TEXT NOT NULL UNIQUE "
                           "COLLATE NOCASE,') WHERE name='folders'",
                           "PRAGMA writable_schema=OFF"}
                << "备份中的分类关联无效" << true;
    }

    void badBackupsLeaveTheWorkspaceAlone()
    {
        QFETCH(QStringList, damage);
        QFETCH(bool, copyKept);
        fillBackup(backupDir, 3);
        runOn(backupFile(), damage);
        // The ids b1 and B1 differ only in letter case. The altered folder column ignores case and
        // accepts the reference; the workspace compares exactly and finds no such folder.
        if (QTest::currentDataTag() == QLatin1String("reference only valid in the backup")) {
            runOn(backupFile(), {"PRAGMA foreign_keys=OFF", "UPDATE records SET folder='b1' WHERE id='b3'"});
        }
        openWorkspace();
        const Snapshot before = workspaceState();
        // A refusal must be silent, because a signal would make listeners reload although nothing
        // changed.
        int signalCount = 0;
        connect(store.get(), &Store::changed, this, [&] { ++signalCount; });
        connect(store.get(), &Store::historyChanged, this, [&] { ++signalCount; });
        // QTEST compares with the data column named in its second argument, here the expected
        // message.
        QTEST(errorOf([&] { store->restoreFrom(backupFile()); }), "message");
        requireUnchanged(before);
        QCOMPARE(signalCount, 0);
        QCOMPARE(restoreCopies(workspaceDir).size(), copyKept ? 1 : 0);
        // The workspace goes on working.
        addRecord(*store, "w2", "W1", "之后", "2024-05-02T00:00:00.000Z");
        QCOMPARE(store->folderDisplayOrder("W1"), (QStringList{"w2", "w1"}));
    }

    void encryptedWorkspaces_data()
    {
        // The value is a seed for workspaceKey, with 0 meaning no encryption. The workspace itself
        // uses seed 9, so 9 is the same key and 42 a different one.
        QTest::addColumn<char>("backupKey");
        QTest::addColumn<QString>("message");
        QTest::newRow("plain backup") << char(0) << "";
        QTest::newRow("same key") << char(9) << "";
        QTest::newRow("another key") << char(42) << "不是可用的蓍苑桌面备份";
    }

    void encryptedWorkspaces()
    {
        QFETCH(char, backupKey);
        {
            // The enclosing block ends the backup's Store before the restore reads the file.
            Store backup(backupDir, nullptr, backupKey ? workspaceKey(backupKey) : QByteArray());
            addFolder(backup, "B1", "备份分类");
            addRecord(backup, "b1", "B1", "甲事", "2024-02-01T00:00:00.000Z", "verified", 0);
        }
        store = std::make_unique<Store>(workspaceDir, nullptr, workspaceKey(9));
        addFolder(*store, "W1", "本机分类");
        addRecord(*store, "w1", "W1", "本机", "2024-05-01T00:00:00.000Z");
        const QStringList before = dumpRows(*store);
        QTEST(errorOf([&] { store->restoreFrom(backupFile()); }), "message");
        // Checked before the outcomes part: the backup must be detached after a success as well as
        // after a refusal.
        QVERIFY(!column(*store, "SELECT name FROM pragma_database_list").contains("incoming"));
        QFETCH(QString, message);
        // An empty expected message marks a restore that should succeed.
        if (message.isEmpty()) {
            QCOMPARE(column(*store, "SELECT id FROM records"), QStringList{"b1"});
            QCOMPARE(restoreCopies(workspaceDir), QStringList());
        } else {
            QCOMPARE(dumpRows(*store), before);
        }
        store.reset();
        // The workspace is still encrypted with its own key.
        Store reopened(workspaceDir, nullptr, workspaceKey(9));
        // One record is right either way, b1 after a restore and w1 after a refusal. Reading it at
        // all shows that the file still opens with the workspace's key, even after content came
        // from a plain backup.
        QCOMPARE(column(reopened, "SELECT count(*) FROM records"), QStringList{"1"});
    }

    void theOpenWorkspaceIsNoBackup()
    {
        openWorkspace();
        const Snapshot before = workspaceState();
        QCOMPARE(errorOf([&] { store->restoreFrom(workspaceDir + "/workspace.sqlite"); }), QString("请选择备份文件"));
        // A link has a different path but leads to the same file, so comparing path strings would
        // miss it. The spelling with dots below is a second such case.
        const QString link = temp->path() + "/link.sqlite";
        QVERIFY(QFile::link(workspaceDir + "/workspace.sqlite", link));
        QCOMPARE(errorOf([&] { store->restoreFrom(link); }), QString("请选择备份文件"));
        QCOMPARE(errorOf([&] { store->restoreFrom(workspaceDir + "/../workspace/./workspace.sqlite"); }),
                QString("请选择备份文件"));
        requireUnchanged(before);
    }

    void stagedEditsAreWrittenBeforeTheSafetyCopy()
    {
        fillBackup(backupDir, 0);
        openWorkspace();
        // Staged only, not yet in the database. A safety copy made without writing it first would
        // lose the user's latest edit.
        store->setRecordField("w1", "question", "改过的问题");
        // Keep the safety copy: make the restore fail at the swap.
        runOn(backupFile(), {"PRAGMA writable_schema=ON",
                                    "UPDATE sqlite_master SET sql=replace(sql,'id TEXT NOT NULL UNIQUE,','id TEXT NOT NULL "
                                    "UNIQUE COLLATE NOCASE,') WHERE name='folders'",
                                    "PRAGMA writable_schema=OFF", "PRAGMA foreign_keys=OFF",
                                    "UPDATE records SET folder='b1' WHERE id='b3'"});
        QCOMPARE(errorOf([&] { store->restoreFrom(backupFile()); }), QString("备份中的分类关联无效"));
        const QStringList copies = restoreCopies(workspaceDir);
        QCOMPARE(copies.size(), 1);
        // The name holds date, time, milliseconds and eight hex digits, for example
        // before-restore-20240501-093000-123-0a1b2c3d.sqlite.
        QVERIFY(QRegularExpression("^before-restore-[0-9]{8}-[0-9]{6}-[0-9]{3}-[0-9a-f]{8}\\.sqlite$")
                        .match(copies.first())
                        .hasMatch());
        // Read from the copy itself, so the edit is known to have reached the file and not just
        // the open Store.
        QCOMPARE(queryDatabase(workspaceDir + "/backups/" + copies.first(),
                         "SELECT json_extract(payload,'$.question') FROM records WHERE id='w1'")
                         .toString(),
                QString("改过的问题"));
    }
};

SHIYUAN_TEST(RestoreTest)
#include "RestoreTest.moc"
