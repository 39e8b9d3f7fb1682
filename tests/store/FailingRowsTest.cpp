// Rows that fail the workspace's checks at open (a note whose case is gone,
// a case whose folder is gone, a history entry linked to a missing case,
// damaged sync rows, a settings row that does not read whole) are mended
// after a safety copy, and the library opens; the user is told until the
// notice has been shown. Killed at each step of the repair, the workspace is
// found whole: every row as it was, and the next open finishes the work. The
// safety copies stay bounded: one per damage, none once the repair is done.
#include "StoreFixtures.h"

#include "store/CipherDriver.h"
#include "store/PortableCase.h"
#include "store/PortableRecordCheck.h"
#include "store/StartupRepair.h"
#include "store/StoredIds.h"
#include "platform/PathEntries.h"
#include "store/Store.h"
#include "support/ChildProcess.h"
#include "support/SpecialFiles.h"
#include "support/TestRegistry.h"

#include <QDateTime>
#include <QDir>
#include <QJsonDocument>
#include <QJsonArray>
#include <QMap>
#include <QSet>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstring>
#include <memory>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace fixtures;

namespace {

const QString account = QStringLiteral("11111111-1111-4111-8111-111111111111");
// A note and the case a tool took away from it, under ids the program would have given them.
const QString orphanNote = QStringLiteral("0a0b8c1e-5d7a-4c3b-9e1f-0a2b3c4d5e60");
const QString goneCase = QStringLiteral("1a0b8c1e-5d7a-4c3b-9e1f-0a2b3c4d5e60");

// Opens the workspace in a process of its own, stopping at the named step.
int openUntil(const QStringList& arguments)
{
    store::registerWorkspaceDrivers();
    Store::observeRepairSteps([&arguments](const QString& step) {
        if (step == arguments.at(1)) {
            childprocess::reached();
        }
    });
    Store store(arguments.at(0), nullptr, QByteArray());
    return 3;
}

struct Library {
    QString folder;
    QString kept;
    QString lost;
};

// A bound workspace with a sound case and its note, then the damage a tool
// with foreign keys off leaves, two damaged sync rows and a settings value
// beyond the reader beside a sound one.
Library damagedLibrary(const QString& dataDir)
{
    Library library;
    {
        Store store(dataDir, nullptr, QByteArray());
        library.folder = store.addFolder(QStringLiteral("甲"));
        library.kept = store.addRecord(newRecord(library.folder, QStringLiteral("留下的")), {}, {}, false, {});
        library.lost = store.addRecord(newRecord(library.folder, QStringLiteral("消失的")), {}, {}, false, {});
        store.saveNote(library.kept, QStringLiteral("留下的批注"), QJsonObject());
        store.saveNote(library.lost, QStringLiteral("孤立的批注"), QJsonObject());
        addHistory(store, QStringLiteral("h1"), QStringLiteral("2024-01-01T00:00:00.000Z"));
        addHistory(store, QStringLiteral("h2"), QStringLiteral("2024-01-02T00:00:00.000Z"));
        store.execute(QStringLiteral("UPDATE history SET record=? WHERE id='h1'"), {library.lost});
        setMetadata(store, QStringLiteral("sync.server"),
                QStringLiteral(R"({"version":1,"accountId":"%1","installationId":"%1","serverEpoch":"%1"})").arg(account));
    }
    runSql(dataDir, {"PRAGMA foreign_keys=OFF", "DELETE FROM records WHERE id='" + library.lost + "'",
                            "UPDATE history SET record='gone' WHERE id='h2'",
                            "INSERT INTO metadata VALUES('sync.outbox.zeduza.0000000000000003','{}')",
                            "INSERT INTO metadata VALUES('sync.session.zeduza','{')",
                            R"(INSERT INTO metadata VALUES('portable.settings','{"showNaJia":true,"changedLineIntensity":1e999}'))"});
    return library;
}

QString text(const QVariant& value)
{
    return value.toString();
}

QJsonObject caseOf(const QString& folder, const QString& question, const QString& judgment = {})
{
    QJsonObject record = newRecord(folder, question);
    record.insert("judgment", judgment);
    return record;
}

// Every text of the library as the windows read it: questions and judgments of the cases in
// every folder, their notes, the drafts' questions, and the eight-characters and tarot records
// kept for backups.
QSet<QString> readableTexts(Store& store)
{
    QSet<QString> texts;
    for (const QJsonValue& folder : store.folders()) {
        for (const QString& id : store.recordIds(folder.toObject().value("id").toString(), false)) {
            const QJsonObject record = store.shownRecord(id);
            texts << record.value("question").toString() << record.value("judgment").toString();
            for (const QJsonValue& note : store.shownNotes(id)) {
                texts << note.toObject().value("content").toString();
            }
        }
    }
    for (const QJsonValue& draft : store.drafts()) {
        texts << draft.toObject().value("question").toString();
    }
    QSqlQuery kept = store.execute("SELECT value FROM metadata WHERE key LIKE 'portable.bazi.ndjson.%' OR key LIKE "
                                   "'portable.tarot.ndjson.%'");
    while (kept.next()) {
        texts << kept.value(0).toString();
    }
    texts.remove(QString());
    return texts;
}

const QString tarotRow = R"({"id":"7f2b8c1e-5d7a-4c3b-9e1f-0a2b3c4d5e6f","kind":"note","parentId":)"
                         R"("8f2b8c1e-5d7a-4c3b-9e1f-0a2b3c4d5e6f","data":{"text":"塔罗的笔记"},"schemaVersion":1,)"
                         R"("createdAt":1700000000000,"updatedAt":1700000000000})";
const QString baziRow = R"({"id":"6f2b8c1e-5d7a-4c3b-9e1f-0a2b3c4d5e6f","kind":"note","parentId":)"
                        R"("5f2b8c1e-5d7a-4c3b-9e1f-0a2b3c4d5e6f","data":{"text":"八字的笔记"},"schemaVersion":1,)"
                        R"("createdAt":1700000000000,"updatedAt":1700000000000})";

// A library holding every kind of row whose parent a tool took away with foreign keys off:
// a case with its note and judgment whose folder is gone; a case group whose folder is gone,
// with its two cases; a draft whose folder is gone; notes whose case is gone, one case saved
// from a casting-history entry and one not; a group member whose case is gone; a group of two
// whose other case is gone; eight-characters and tarot records whose parent is gone; and a
// damaged sync row. Returns every text the user wrote but those of the cases the damage deleted
// (the case saved from the history entry comes back with the entry's question).
QSet<QString> everyKindOfOrphan(const QString& dataDir)
{
    QSet<QString> written;
    QStringList damage;
    {
        Store store(dataDir, nullptr, QByteArray());
        const QString kept = store.addFolder("留下的分类");
        const QString gone = store.addFolder("消失的分类");
        const QString grouped = store.addFolder("消失的组分类");
        const QString drafted = store.addFolder("草稿的分类");
        const QString moved = store.addRecord(caseOf(gone, "找回的问", "找回的断语"), {}, {}, false, {});
        store.saveNote(moved, "随卦例的批注", {});
        const QString first = store.addRecord(caseOf(grouped, "组中一问"), {}, {}, false, {});
        store.addRecord(caseOf(grouped, "组中二问"), {}, first, false, "消失分类的组");
        QJsonObject draft = caseOf(drafted, "草稿的问");
        draft.insert("id", "current");
        store.saveDraft(draft);
        const QString history = store.appendHistory(caseOf(QString(), "历史中的问"));
        const QString saved = store.addRecord(caseOf(kept, "历史中的问"), history, {}, false, {});
        store.saveNote(saved, "历史卦例的批注", {});
        const QString plain = store.addRecord(caseOf(kept, "没有历史的问", "没有历史的断语"), {}, {}, false, {});
        store.saveNote(plain, "无历史卦例的批注", {});
        const QString trio = store.addRecord(caseOf(kept, "三人组一"), {}, {}, false, {});
        store.addRecord(caseOf(kept, "三人组二"), {}, trio, false, "三人组");
        const QString third = store.addRecord(caseOf(kept, "三人组三"), {}, store.groupOfRecord(trio), true, {});
        const QString pair = store.addRecord(caseOf(kept, "二人组一"), {}, {}, false, {});
        const QString other = store.addRecord(caseOf(kept, "二人组二"), {}, pair, false, "二人组");
        setMetadata(store, "portable.tarot.ndjson.7f2b8c1e-5d7a-4c3b-9e1f-0a2b3c4d5e6f", tarotRow);
        setMetadata(store, "portable.bazi.ndjson.6f2b8c1e-5d7a-4c3b-9e1f-0a2b3c4d5e6f", baziRow);
        written = readableTexts(store);
        damage = QStringList{"PRAGMA foreign_keys=OFF",
                             "DELETE FROM folders WHERE id IN ('" + gone + "','" + grouped + "','" + drafted + "')",
                             "DELETE FROM records WHERE id IN ('" + saved + "','" + plain + "','" + third + "','"
                                     + other + "')",
                             "INSERT INTO metadata VALUES('sync.outbox.zeduza.0000000000000001','{}')"};
    }
    runSql(dataDir, damage);
    return written.subtract({"没有历史的问", "没有历史的断语", "三人组三", "二人组二"});
}

const QStringList everyKindTold{"1 个卦例组（所属分类已不存在）已移入分类“找回的卦例”",
        "3 条卦例（所属分类已不存在）连同其 1 条批注已移入分类“找回的卦例”",
        "1 条排盘草稿（所属分类已不存在）已保留，不再归入分类",
        "2 条批注（所属卦例已不存在）已保留，在分类“找回的卦例”中为其新建了 2 条卦例",
        "已删除 2 条卦例组成员记录（所属卦例或组已不存在，卦例本身保留）", "已解散 1 个不足两条卦例的卦例组（卦例本身保留）：“二人组”",
        "已删除 1 条同步记录（不影响本机资料）"};


// The questions of the cases a folder lists, its case groups expanded, in the listing's order;
// fails when the listing's count differs from what it lists.
QStringList listedQuestions(Store& store, const QString& folder)
{
    QSet<QString> groups;
    for (const QJsonValue& group : store.caseGroups(folder)) {
        groups.insert(group.toObject().value("id").toString());
    }
    const QJsonArray page = store.entryPage(folder, groups, 0, 10000, false);
    QStringList questions;
    for (const QJsonValue& entry : page) {
        if (!entry.toObject().value("groupHeader").toBool()) {
            questions << store.shownRecord(entry.toObject().value("id").toString()).value("question").toString();
        }
    }
    if (store.entryCount(folder, groups, false) != page.size() || store.recordCount(folder) != questions.size()) {
        questions << QStringLiteral("(counted otherwise than listed)");
    }
    return questions;
}

// How many id columns of the workspace hold bytes.
int idsStoredAsBytes(const QString& dataDir)
{
    return queryValue(dataDir, "SELECT (SELECT count(*) FROM folders WHERE typeof(id)='blob')+(SELECT count(*) FROM "
                               "records WHERE typeof(id)='blob' OR typeof(folder)='blob')+(SELECT count(*) FROM notes "
                               "WHERE typeof(id)='blob' OR typeof(record)='blob')+(SELECT count(*) FROM case_groups WHERE "
                               "typeof(id)='blob' OR typeof(folder)='blob')+(SELECT count(*) FROM case_group_members "
                               "WHERE typeof(record)='blob' OR typeof(group_id)='blob')+(SELECT count(*) FROM history "
                               "WHERE typeof(id)='blob' OR typeof(record)='blob')")
            .toInt();
}


// Opens the workspace in a process of its own and tells, a line each, what the start told
// ("told …"), why its repair waits ("postponed …"), "opened" or "failed …". A second argument
// limits the size of every file the process writes, as a nearly full disk does.
int openAndTell(const QStringList& arguments)
{
    store::registerWorkspaceDrivers();
    if (arguments.size() > 1) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = arguments.at(1).toULongLong();
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    try {
        Store store(arguments.at(0), nullptr, QByteArray());
        for (const QString& line : store.rowsSetAside()) {
            childprocess::report("told " + line.toUtf8());
        }
        if (!store.repairPostponed().isEmpty()) {
            childprocess::report("postponed " + store.repairPostponed().toUtf8());
        }
        childprocess::report("opened");
    } catch (const std::exception& error) {
        childprocess::report(QByteArray("failed ") + error.what());
    }
    return 0;
}

// What a start in a process of its own told; "(the start did not end)" when it sent nothing for
// the given time (it is then killed).
QStringList startInChild(const QString& dataDir, const QString& fileLimit = {}, int patienceMs = 60000)
{
    childprocess::Child child(QStringLiteral("openAndTell"), fileLimit.isEmpty() ? QStringList{dataDir}
                                                                                : QStringList{dataDir, fileLimit});
    QStringList lines;
    while (const std::optional<QByteArray> line = child.next(patienceMs)) {
        lines << QString::fromUtf8(*line);
        if (lines.last() == QLatin1String("opened") || lines.last().startsWith(QLatin1String("failed"))) {
            child.wait();
            return lines;
        }
    }
    return lines << QStringLiteral("(the start did not end)");
}

// A named pipe, or a socket, at path, its folder made first.
bool makeSpecial(const QString& path, bool socket)
{
    QDir().mkpath(QFileInfo(path).path());
    return shiyuan::test::makeSpecialFile(path, socket);
}

} // namespace

SHIYUAN_TEST_CHILD(openUntil)
SHIYUAN_TEST_CHILD(openAndTell)

class FailingRowsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { store::registerWorkspaceDrivers(); }

    void theLibraryOpensWithTheRowsMended()
    {
        QTemporaryDir dir;
        const Library library = damagedLibrary(dir.path());
        const QStringList told{"1 条批注（所属卦例已不存在）已保留，在分类“找回的卦例”中为其新建了 1 条卦例",
                "1 条排盘历史与已不存在卦例的关联已清除（历史本身保留）", "已删除 2 条同步记录（下次同步时从云端重建）",
                "本机设置中无法读取的项已删除（按默认值）"};
        {
            Store store(dir.path(), nullptr, QByteArray());
            QCOMPARE(store.rowsSetAside(), told);
            QCOMPARE(store.recordIds(library.folder, false), QStringList{library.kept});
            // The lost case is back under its own id, with the chart and question of the history entry it was
            // saved from, in the folder made for it; its note with it.
            const QJsonArray folders = store.folders();
            QCOMPARE(folders.last().toObject().value("name").toString(), QStringLiteral("找回的卦例"));
            QCOMPARE(store.recordIds(folders.last().toObject().value("id").toString(), false), QStringList{library.lost});
            QCOMPARE(store.shownRecord(library.lost).value("title").toString(), QStringLiteral("找回的批注"));
            QCOMPARE(store.shownNotes(library.lost).first().toObject().value("content").toString(),
                    QStringLiteral("孤立的批注"));
            // The other history entry stays, its link to the missing case cleared.
            QCOMPARE(queryValue(dir.path(), "SELECT group_concat(id) FROM history WHERE record IS NULL").toString(),
                    QStringLiteral("h2"));
            QVERIFY(store.syncRebuildPending());
            QCOMPARE(queryValue(dir.path(), "SELECT count(*) FROM metadata WHERE key LIKE 'sync.outbox.%' OR key LIKE "
                                            "'sync.session.%'").toInt(),
                    0);
            QCOMPARE(store.preferences().value("showNaJia"), QJsonValue(true));
        }
        // The copy stays: the notice has not been shown yet.
        QCOMPARE(QDir(dir.filePath("backups")).entryList({QStringLiteral("*.sqlite")}, QDir::Files).size(), 1);
        // Told until shown, then no more.
        {
            Store again(dir.path(), nullptr, QByteArray());
            QCOMPARE(again.rowsSetAside(), told);
            store::repairNoticeShown(again);
        }
        QVERIFY(Store(dir.path(), nullptr, QByteArray()).rowsSetAside().isEmpty());
    }

    // A note whose case is gone gets a case whatever its time: a chart of that time where the
    // chart covers it, else of a fixed time, and the question says which.
    void aNoteGetsItsCaseWhateverItsTime_data()
    {
        QTest::addColumn<QString>("time");
        QTest::addColumn<QString>("question");
        const QString fixed = QStringLiteral("原卦例已不存在，此卦例为保留其批注而建；第一条批注的时间（%1）无法排盘，"
                                             "卦盘按固定时间2000年1月1日12时排出");
        QTest::newRow("a time the chart covers")
                << "2024-01-01T00:00:00.000Z" << "原卦例已不存在，此卦例为保留其批注而建，卦盘按第一条批注的时间排出";
        for (const char* time : {"9999-12-31T00:00:00.000Z", "1800-06-01T00:00:00.000Z", "0001-01-01T00:00:00.000Z",
                     "不是时间"}) {
            QTest::newRow(time) << QString::fromUtf8(time) << fixed.arg(QString::fromUtf8(time));
        }
    }

    void aNoteGetsItsCaseWhateverItsTime()
    {
        QFETCH(QString, time);
        QFETCH(QString, question);
        QTemporaryDir dir;
        Store(dir.path(), nullptr, QByteArray());
        runSql(dir.path(), {"PRAGMA foreign_keys=OFF",
                                   "INSERT INTO notes VALUES('orphan','gone','批注','" + time + "','" + time + "')"});
        Store store(dir.path(), nullptr, QByteArray());
        const QString made = queryValue(dir.path(), "SELECT record FROM notes").toString();
        QCOMPARE(store.shownRecord(made).value("question").toString(), question);
        QCOMPARE(store.shownNotes(made).first().toObject().value("content").toString(), QStringLiteral("批注"));
    }

    // An id a tool stored as bytes is read as its text at the start, wherever it is: the case is
    // listed in its folder with its notes and its group, nothing else of the folder hides, no case
    // is made twice, and the next start finds nothing to mend. Bytes of no text get a new id.
    void anIdStoredAsBytesIsReadAsItsText_data()
    {
        QTest::addColumn<QStringList>("damage");  // #plain, #grouped, #noted, #folder and #groupid name the rows below
        QTest::newRow("a case without notes") << QStringList{"UPDATE records SET id=CAST(id AS BLOB) WHERE id='#plain'"};
        QTest::newRow("a grouped case linked from the history")
                << QStringList{"UPDATE records SET id=CAST(id AS BLOB) WHERE id='#grouped'"};
        QTest::newRow("a case with a note") << QStringList{"UPDATE records SET id=CAST(id AS BLOB) WHERE id='#noted'"};
        QTest::newRow("a folder") << QStringList{"UPDATE folders SET id=CAST(id AS BLOB) WHERE id='#folder'"};
        QTest::newRow("a case group") << QStringList{"UPDATE case_groups SET id=CAST(id AS BLOB) WHERE id='#groupid'"};
        QTest::newRow("every id and link")
                << QStringList{"UPDATE folders SET id=CAST(id AS BLOB)",
                           "UPDATE records SET id=CAST(id AS BLOB),folder=CAST(folder AS BLOB)",
                           "UPDATE notes SET id=CAST(id AS BLOB),record=CAST(record AS BLOB)",
                           "UPDATE case_groups SET id=CAST(id AS BLOB),folder=CAST(folder AS BLOB)",
                           "UPDATE case_group_members SET record=CAST(record AS BLOB),group_id=CAST(group_id AS BLOB)",
                           "UPDATE history SET id=CAST(id AS BLOB),record=CAST(record AS BLOB)"};
        QTest::newRow("a case's id bytes of no text")
                << QStringList{"UPDATE records SET id=CAST(CAST(id AS BLOB)||x'ff' AS BLOB) WHERE id='#plain'"};
    }

    void anIdStoredAsBytesIsReadAsItsText()
    {
        QFETCH(QStringList, damage);
        QTemporaryDir dir;
        QMap<QString, QString> ids;
        {
            Store store(dir.path(), nullptr, QByteArray());
            ids["#folder"] = store.addFolder("甲");
            ids["#plain"] = store.addRecord(caseOf(ids["#folder"], "无批注的问"), {}, {}, false, {});
            const QString history = store.appendHistory(caseOf(QString(), "组一"));
            ids["#grouped"] = store.addRecord(caseOf(ids["#folder"], "组一"), history, {}, false, {});
            store.addRecord(caseOf(ids["#folder"], "组二"), {}, ids["#grouped"], false, "一组");
            ids["#groupid"] = store.groupOfRecord(ids["#grouped"]);
            ids["#noted"] = store.addRecord(caseOf(ids["#folder"], "有批注的问"), {}, {}, false, {});
            store.saveNote(ids["#noted"], "一条批注", {});
            store.addRecord(caseOf(ids["#folder"], "未动的问"), {}, {}, false, {});
        }
        QStringList statements{"PRAGMA foreign_keys=OFF"};
        for (QString statement : damage) {
            for (auto id = ids.cbegin(); id != ids.cend(); ++id) {
                statement.replace(id.key(), id.value());
            }
            statements << statement;
        }
        runSql(dir.path(), statements);
        QStringList mended;
        {
            Store store(dir.path(), nullptr, QByteArray());
            QVERIFY(!store.rowsSetAside().isEmpty());
            QCOMPARE(idsStoredAsBytes(dir.path()), 0);
            QCOMPARE(store.folders().size(), 1);
            const QString folder = store.folders().first().toObject().value("id").toString();
            QStringList listed = listedQuestions(store, folder);
            listed.sort();
            QCOMPARE(listed, (QStringList{"无批注的问", "有批注的问", "未动的问", "组一", "组二"}));
            QCOMPARE(queryValue(dir.path(), "SELECT count(*) FROM records").toInt(), 5);
            const QString noted = queryValue(dir.path(), "SELECT id FROM records WHERE json_extract(payload,'$.question')="
                                                         "'有批注的问'").toString();
            QCOMPARE(store.shownNotes(noted).size(), 1);
            QCOMPARE(store.shownNotes(noted).first().toObject().value("content").toString(), QStringLiteral("一条批注"));
            const QString grouped = queryValue(dir.path(), "SELECT id FROM records WHERE json_extract(payload,'$.question')="
                                                           "'组一'").toString();
            QVERIFY(!store.groupOfRecord(grouped).isEmpty());
            QCOMPARE(queryValue(dir.path(), "SELECT count(*) FROM case_group_members WHERE group_id=(SELECT group_id FROM "
                                            "case_group_members WHERE record='" + grouped + "')").toInt(), 2);
            QCOMPARE(queryValue(dir.path(), "SELECT record FROM history").toString(), grouped);
            mended = dumpWorkspace(dir.path());
        }
        // Nothing is left for the next start to mend.
        Store(dir.path(), nullptr, QByteArray());
        QCOMPARE(dumpWorkspace(dir.path()), mended);
    }

    // The case the repair makes for notes whose case is gone passes every check of a backup, however
    // the notes' times and case id read: a save time no later than its change time and one a backup
    // holds, an id every backup holds (the notes follow it).
    void whatTheRepairMakesPassesEveryCheckOfABackup_data()
    {
        QTest::addColumn<QString>("time");
        QTest::addColumn<QString>("caseId");
        const QString uuid = QStringLiteral("0f2b8c1e-5d7a-4c3b-9e1f-0a2b3c4d5e6f");
        QTest::newRow("dated 9999-12-31") << "9999-12-31T00:00:00.000Z" << uuid;
        QTest::newRow("dated in the year +275760") << "+275760-09-13T00:00:00.000Z" << uuid;
        QTest::newRow("no time") << "" << uuid;
        QTest::newRow("a time with a control character") << QStringLiteral("2024-01-01") + QChar(1) << uuid;
        QTest::newRow("a case id that is no UUID") << "2024-01-01T00:00:00.000Z" << "not-a-uuid";
        QTest::newRow("an upper-case case id") << "2024-01-01T00:00:00.000Z" << uuid.toUpper();
        QTest::newRow("a case id of 100,000 characters") << "2024-01-01T00:00:00.000Z" << QString(100000, 'x');
    }

    void whatTheRepairMakesPassesEveryCheckOfABackup()
    {
        QFETCH(QString, time);
        QFETCH(QString, caseId);
        QTemporaryDir dir;
        Store(dir.path(), nullptr, QByteArray());
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "made");
            db.setDatabaseName(dir.filePath("workspace.sqlite"));
            QVERIFY(db.open());
            QSqlQuery insert(db);
            QVERIFY(insert.exec("PRAGMA foreign_keys=OFF"));
            QVERIFY(insert.prepare("INSERT INTO notes VALUES('orphan',?,'批注',?,?)"));
            insert.addBindValue(caseId);
            insert.addBindValue(time);
            insert.addBindValue(time);
            QVERIFY(insert.exec());
            db.close();
        }
        QSqlDatabase::removeDatabase("made");
        Store store(dir.path(), nullptr, QByteArray());
        QCOMPARE(queryValue(dir.path(), "SELECT count(*) FROM records").toInt(), 1);
        const QString made = queryValue(dir.path(), "SELECT id FROM records").toString();
        QVERIFY2(store::isPortableId(made), qPrintable(made.left(60)));
        QCOMPARE(store.shownNotes(made).size(), 1);
        const QJsonObject record = store.record(made);
        QVERIFY(record.value("createdAt").toString() <= record.value("updatedAt").toString());
        QCOMPARE(errorOf([&] { backup::validatePortableRecord("cases.ndjson", backup::toPortableCase(record)); }),
                QString());
    }

    // Where the workspace keeps a file of its own and finds a named pipe or a socket instead, the
    // start never waits on it: it is set aside under a name of its own and named, and the library
    // opens, an undamaged one and one whose repair needs those files alike. A registered copy
    // that is one is left unread.
    void aSpecialFileNeverHoldsTheStart_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("socket");
        QTest::addColumn<bool>("damaged");
        QTest::addColumn<bool>("setAside");
        for (const bool damaged : {false, true}) {
            const char* library = damaged ? "a library to repair" : "an undamaged library";
            for (const char* path : {"backups/.temporary-backups", "backups/.user-exports", "workspace.lock",
                         "workspace.json", "workspace.sqlite-wal", "backups"}) {
                QTest::addRow("a pipe at %s, %s", path, library) << path << false << damaged << true;
            }
            QTest::addRow("a socket at the registry, %s", library) << "backups/.temporary-backups" << true << damaged << true;
            QTest::addRow("a pipe as a scratch folder's mark, %s", library)
                    << "backups/.zeduza-backup-x/.copy-in-progress" << false << damaged << false;
            QTest::addRow("a pipe as a registered copy, %s", library)
                    << "backups/before-repair-0a0b8c1e-5d7a-4c3b-9e1f-0a2b3c4d5e6f.sqlite" << false << damaged << false;
        }
    }

    void aSpecialFileNeverHoldsTheStart()
    {
        QFETCH(QString, path);
        QFETCH(bool, socket);
        QFETCH(bool, damaged);
        QFETCH(bool, setAside);
        QTemporaryDir dir;
        Store(dir.path(), nullptr, QByteArray());
        if (path.contains(QLatin1String("before-repair-"))) {
            QVERIFY(QDir().mkpath(dir.filePath("backups")));
            writeFile(dir.filePath("backups/.temporary-backups"),
                    R"({"before-repair-0a0b8c1e-5d7a-4c3b-9e1f-0a2b3c4d5e6f.sqlite":{"completed":true,"sha256":")"
                    + QByteArray(64, 'a') + R"("}})");
        }
        if (damaged) {
            runSql(dir.path(), {"PRAGMA foreign_keys=OFF", "INSERT INTO notes VALUES('" + orphanNote + "','" + goneCase
                                                           + "','批注','2024-01-01T00:00:00.000Z','2024-01-01T00:00:00.000Z')"});
        }
        QVERIFY(makeSpecial(dir.filePath(path), socket));
        const QStringList told = startInChild(dir.path(), {}, 20000);
        QCOMPARE(told.last(), QStringLiteral("opened"));
        QCOMPARE(told.filter(QStringLiteral("已保留，在分类“找回的卦例”中为其新建了")).size(), damaged ? 1 : 0);
        if (!setAside) {
            return;
        }
        QCOMPARE(platform::entryKind(dir.filePath(path)) == platform::EntryKind::Special, false);
        const QFileInfo place(dir.filePath(path));
        const QStringList beside = QDir(place.path()).entryList({place.fileName() + ".damaged-*"},
                QDir::AllEntries | QDir::Hidden | QDir::System);
        QCOMPARE(beside.size(), 1);
        QCOMPARE(told.filter(beside.first()).size(), 1);
        // Told once, with the rest of what the start did.
        Store store(dir.path(), nullptr, QByteArray());
        QCOMPARE(store.rowsSetAside().filter(beside.first()).size(), 1);
        store::repairNoticeShown(store);
    }

    // What keeps the repair from making its safety copy never keeps the library closed: it opens
    // as it is, nothing of it changed, and the start says what is in the way and what frees it;
    // a start once the way is free repairs.
    void aCopyThatCannotBeMadeNeverKeepsTheLibraryClosed_data()
    {
        QTest::addColumn<QString>("obstacle");
        QTest::addColumn<QString>("said");
        QTest::newRow("\"backups\" a file") << "file" << "“backups”是一个文件，不是文件夹。本次照常打开其余资料，这些内容暂不显示，也没有改动；请将这个文件移走或改名";
        QTest::newRow("\"backups\" read-only") << "read-only" << "“backups”文件夹不允许写入。本次照常打开其余资料，这些内容暂不显示，也没有改动；请允许写入这个文件夹";
        QTest::newRow("the disk full") << "full" << "副本无法写入资料目录的“backups”文件夹。本次照常打开其余资料，这些内容暂不显示，也没有改动；请检查磁盘空间";
    }

    void aCopyThatCannotBeMadeNeverKeepsTheLibraryClosed()
    {
        QFETCH(QString, obstacle);
        QFETCH(QString, said);
        QTemporaryDir dir;
        {
            Store store(dir.path(), nullptr, QByteArray());
            const QString folder = store.addFolder("甲");
            for (int i = 0; i < 40; ++i) {
                store.addRecord(caseOf(folder, QStringLiteral("问%1").arg(i), QString(200, QChar(0x65ad))), {}, {}, false, {});
            }
        }
        runSql(dir.path(), {"PRAGMA foreign_keys=OFF", "INSERT INTO notes VALUES('" + orphanNote + "','" + goneCase
                                                       + "','批注','2024-01-01T00:00:00.000Z','2024-01-01T00:00:00.000Z')"});
        const QString backups = dir.filePath("backups");
        QDir(backups).removeRecursively();
        if (obstacle == QLatin1String("file")) {
            writeFile(backups, "用户的文件");
        } else if (obstacle == QLatin1String("read-only")) {
            QVERIFY(QDir().mkpath(backups));
            QVERIFY(QFile::setPermissions(backups, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        }
        const QStringList before = dumpWorkspace(dir.path());
        QVERIFY(QFileInfo(dir.filePath("workspace.sqlite")).size() > 100000);
        const QStringList told = startInChild(dir.path(), obstacle == QLatin1String("full") ? QStringLiteral("40960") : QString());
        QCOMPARE(told.last(), QStringLiteral("opened"));
        QCOMPARE(told.filter(QStringLiteral("postponed ")).size(), 1);
        QVERIFY2(told.filter(QStringLiteral("postponed ")).first().contains(said), qPrintable(told.join('\n')));
        QCOMPARE(dumpWorkspace(dir.path()), before);
        if (obstacle == QLatin1String("file")) {
            QCOMPARE(fileBytes(backups), QByteArray("用户的文件"));
            QVERIFY(QFile::remove(backups));
        } else if (obstacle == QLatin1String("read-only")) {
            QVERIFY(QFileInfo(backups).isDir());
            QCOMPARE(QDir(backups).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
            QVERIFY(QFile::setPermissions(backups, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        }
        Store store(dir.path(), nullptr, QByteArray());
        QCOMPARE(store.repairPostponed(), QString());
        QCOMPARE(store.rowsSetAside(), QStringList{"1 条批注（所属卦例已不存在）已保留，在分类“找回的卦例”中为其新建了 1 条卦例"});
    }

    // While the repair waits, a case group whose folder is gone shows where its cases sit, as the
    // repair will put it: its folder lists every case it counts.
    void aGroupWhoseFolderIsGoneListsWithItsCasesWhileTheRepairWaits()
    {
        QTemporaryDir dir;
        QString folder;
        {
            Store store(dir.path(), nullptr, QByteArray());
            folder = store.addFolder("甲");
            const QString first = store.addRecord(caseOf(folder, "一问"), {}, {}, false, {});
            store.addRecord(caseOf(folder, "二问"), {}, first, false, "一组");
            store.addRecord(caseOf(folder, "三问"), {}, {}, false, {});
        }
        runSql(dir.path(), {"PRAGMA foreign_keys=OFF", "UPDATE case_groups SET folder='5'"});
        QDir(dir.filePath("backups")).removeRecursively();
        writeFile(dir.filePath("backups"), "用户的文件");
        Store store(dir.path(), nullptr, QByteArray());
        QVERIFY(!store.repairPostponed().isEmpty());
        QStringList listed = listedQuestions(store, folder);
        listed.sort();
        QCOMPARE(listed, (QStringList{"一问", "三问", "二问"}));
    }

    // A case group stays with its cases: a group whose folder is gone goes to the folder its cases
    // sit in, and a grouped case made again for its notes goes back into its group's folder.
    void aGroupStaysWithItsCases_data()
    {
        QTest::addColumn<QString>("damage");  // %1 the first case, %2 the group
        QTest::addColumn<QString>("told");
        QTest::newRow("the group's folder gone, its cases in one that is there")
                << "UPDATE case_groups SET folder='gone' WHERE id='%2'"
                << "1 个卦例组（所属分类已不存在）已归入其卦例所在的分类：“一组”";
        QTest::newRow("a grouped case gone, its note left")
                << "DELETE FROM records WHERE id='%1'"
                << "1 条批注（所属卦例已不存在）已保留，在其卦例组所在的分类中为其新建了 1 条卦例，仍在原组中";
    }

    void aGroupStaysWithItsCases()
    {
        QFETCH(QString, damage);
        QFETCH(QString, told);
        QTemporaryDir dir;
        QString folder;
        QStringList cases;
        QString group;
        {
            Store store(dir.path(), nullptr, QByteArray());
            folder = store.addFolder("甲");
            cases << store.addRecord(caseOf(folder, "一问"), {}, {}, false, {});
            cases << store.addRecord(caseOf(folder, "二问"), {}, cases.first(), false, "一组");
            group = store.groupOfRecord(cases.first());
            store.saveNote(cases.first(), "一的批注", {});
        }
        runSql(dir.path(), {"PRAGMA foreign_keys=OFF", QString(damage).replace("%1", cases.first()).replace("%2", group)});
        Store store(dir.path(), nullptr, QByteArray());
        QCOMPARE(store.rowsSetAside(), QStringList{told});
        QCOMPARE(store.shownNotes(cases.first()).first().toObject().value("content").toString(), QStringLiteral("一的批注"));
        QStringList shown = store.recordIds(folder, false);
        shown.sort();
        cases.sort();
        QCOMPARE(shown, cases);
        QCOMPARE(store.groupOfRecord(cases.first()), group);
        QCOMPARE(store.groupOfRecord(cases.last()), group);
        QCOMPARE(queryValue(dir.path(), "SELECT folder||' '||name FROM case_groups").toString(), folder + " 一组");
    }

    // The repair's copy is the way back: it stays until the notice has been shown, and a stated
    // time after; then a start prunes it.
    void theRepairCopyStaysUntilShownAndAWhileAfter()
    {
        QTemporaryDir dir;
        Store(dir.path(), nullptr, QByteArray());
        runSql(dir.path(), {"PRAGMA foreign_keys=OFF", "INSERT INTO notes VALUES('" + orphanNote + "','" + goneCase + "','批注',"
                                                       "'2024-01-01T00:00:00.000Z','2024-01-01T00:00:00.000Z')"});
        const auto copies = [&] {
            return QDir(dir.filePath("backups")).entryList({QStringLiteral("before-repair-*.sqlite")}, QDir::Files);
        };
        QCOMPARE(Store(dir.path(), nullptr, QByteArray()).rowsSetAside().size(), 1);
        QCOMPARE(copies().size(), 1);
        // Started again before the notice was seen: still there.
        {
            Store store(dir.path(), nullptr, QByteArray());
            QCOMPARE(copies().size(), 1);
            store::repairNoticeShown(store);
        }
        QCOMPARE(Store(dir.path(), nullptr, QByteArray()).rowsSetAside(), QStringList());
        QCOMPARE(copies().size(), 1);
        QFile registry(dir.filePath("backups/.temporary-backups"));
        QVERIFY(registry.open(QIODevice::ReadOnly));
        QJsonObject entries = QJsonDocument::fromJson(registry.readAll()).object();
        registry.close();
        const QDateTime until = QDateTime::fromString(entries.value(copies().first()).toObject().value("keptUntil").toString(),
                Qt::ISODate);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        QVERIFY2(until > now.addDays(29) && until <= now.addDays(30), qPrintable(until.toString(Qt::ISODate)));
        // Thirty days on, the next start prunes it.
        QJsonObject entry = entries.value(copies().first()).toObject();
        entry.insert("keptUntil", now.addSecs(-1).toString(Qt::ISODate));
        entries.insert(copies().first(), entry);
        QVERIFY(registry.open(QIODevice::WriteOnly | QIODevice::Truncate));
        registry.write(QJsonDocument(entries).toJson());
        registry.close();
        Store(dir.path(), nullptr, QByteArray());
        QCOMPARE(copies(), QStringList());
    }

    // Only what the program marked as its own goes from "backups" at a start: a folder or file of
    // the user's stays, whatever its name, at a start with a repair and at one without.
    void theUsersOwnFilesInBackupsStay_data()
    {
        QTest::addColumn<bool>("damaged");
        QTest::newRow("a start without damage") << false;
        QTest::newRow("a start that repairs") << true;
    }

    void theUsersOwnFilesInBackupsStay()
    {
        QFETCH(bool, damaged);
        QTemporaryDir dir;
        Store(dir.path(), nullptr, QByteArray());
        const QStringList mine{"backups/.zeduza-backup-mine/mine.txt",
                "backups/before-repair-01234567-89ab-4cde-8f01-23456789abcd.sqlite"};
        for (const QString& path : mine) {
            QVERIFY(QDir().mkpath(QFileInfo(dir.filePath(path)).path()));
            QFile file(dir.filePath(path));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("用户的文件");
        }
        if (damaged) {
            runSql(dir.path(), {"PRAGMA foreign_keys=OFF", "INSERT INTO notes VALUES('" + orphanNote + "','" + goneCase + "','批注',"
                                                           "'2024-01-01T00:00:00.000Z','2024-01-01T00:00:00.000Z')"});
        }
        QCOMPARE(Store(dir.path(), nullptr, QByteArray()).rowsSetAside().size(), damaged ? 1 : 0);
        for (const QString& path : mine) {
            QFile file(dir.filePath(path));
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
            QCOMPARE(file.readAll(), QByteArray("用户的文件"));
        }
    }

    // A settings row that does not read whole is written again with every
    // member that reads, values the program does not allow included (they
    // read as their defaults); the safety copy keeps the row as it was.
    void aSettingsRowKeepsWhatReads_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("rewritten");  // empty: the row was sound and stays
        QTest::addColumn<bool>("naJia");         // showNaJia in force (false by default)
        QTest::newRow("sound") << R"({"showNaJia":true})" << QString() << true;
        QTest::newRow("not JSON") << "{" << "{}" << false;
        QTest::newRow("an array") << "[]" << "{}" << false;
        QTest::newRow("a value beyond the reader beside a sound one")
                << R"({"showNaJia":true,"changedLineIntensity":1e999})" << R"({"showNaJia":true})" << true;
        QTest::newRow("cut short after a sound member")
                << R"({"showNaJia":true,"changedLineIntensity":)" << R"({"showNaJia":true})" << true;
        QTest::newRow("a value not allowed kept beside a damaged one")
                << R"({"showNaJia":"yes","x":1e999,"future":[1,{"a":2}]})" << R"({"future":[1,{"a":2}],"showNaJia":"yes"})"
                << false;
    }

    void aSettingsRowKeepsWhatReads()
    {
        QFETCH(QString, row);
        QFETCH(QString, rewritten);
        QFETCH(bool, naJia);
        QTemporaryDir dir;
        Store(dir.path(), nullptr, QByteArray());
        runSql(dir.path(), {QStringLiteral("INSERT INTO metadata VALUES('portable.settings','%1')").arg(row)});
        const QString settings = QStringLiteral("SELECT value FROM metadata WHERE key='portable.settings'");
        {
            Store store(dir.path(), nullptr, QByteArray());
            QCOMPARE(store.rowsSetAside(),
                    rewritten.isEmpty() ? QStringList() : QStringList{"本机设置中无法读取的项已删除（按默认值）"});
            QCOMPARE(store.preferences().value("showNaJia"), QJsonValue(naJia));
            store::repairNoticeShown(store);
        }
        QCOMPARE(text(queryValue(dir.path(), settings)), rewritten.isEmpty() ? row : rewritten);
        // Told once.
        Store again(dir.path(), nullptr, QByteArray());
        QVERIFY(again.rowsSetAside().isEmpty());
        QCOMPARE(again.preferences().value("showNaJia"), QJsonValue(naJia));
    }

    // Only a workspace bound to an account gets its sync rows from the
    // server again; in any other they are dropped and nothing is rebuilt.
    void theSyncNoticeSaysWhatHappens_data()
    {
        QTest::addColumn<bool>("bound");
        QTest::addColumn<QString>("notice");
        QTest::newRow("bound to an account") << true << "已删除 1 条同步记录（下次同步时从云端重建）";
        QTest::newRow("bound to none") << false << "已删除 1 条同步记录（不影响本机资料）";
    }

    void theSyncNoticeSaysWhatHappens()
    {
        QFETCH(bool, bound);
        QFETCH(QString, notice);
        QTemporaryDir dir;
        {
            Store store(dir.path(), nullptr, QByteArray());
            if (bound) {
                setMetadata(store, QStringLiteral("sync.server"),
                        QStringLiteral(R"({"version":1,"accountId":"%1","installationId":"%1","serverEpoch":"%1"})")
                                .arg(account));
            }
        }
        runSql(dir.path(), {"INSERT INTO metadata VALUES('sync.session.zeduza','{')"});
        Store store(dir.path(), nullptr, QByteArray());
        QCOMPARE(store.rowsSetAside(), QStringList{notice});
        QCOMPARE(store.syncRebuildPending(), bound);
    }

    void killedAtEveryStepLeavesTheRowsWhole_data()
    {
        QTest::addColumn<QString>("step");
        QTest::newRow("the safety copy written") << "copied";
        QTest::newRow("the rows taken out, not committed") << "applied";
    }

    void killedAtEveryStepLeavesTheRowsWhole()
    {
        QFETCH(QString, step);
        QTemporaryDir dir;
        const Library library = damagedLibrary(dir.path());
        const QStringList before = dumpWorkspace(dir.path());
        QVERIFY(childprocess::killAtPoint(QStringLiteral("openUntil"), {dir.path(), step}));
        QCOMPARE(dumpWorkspace(dir.path()), before);
        for (const QString& copy :
                QDir(dir.filePath("backups")).entryList({QStringLiteral("before-repair-*.sqlite")}, QDir::Files)) {
            QTemporaryDir copyDir;
            QVERIFY(QFile::copy(dir.filePath("backups/" + copy), copyDir.filePath("workspace.sqlite")));
            QCOMPARE(dumpWorkspace(copyDir.path()), before);
        }
        Store store(dir.path(), nullptr, QByteArray());
        QCOMPARE(store.rowsSetAside().size(), 4);
        QCOMPARE(store.recordIds(library.folder, false), QStringList{library.kept});
        QCOMPARE(store.shownNotes(library.lost).size(), 1);
    }

    void killedAtEachStepEveryTextIsKeptAndToldOnce_data()
    {
        QTest::addColumn<QString>("step");
        QTest::newRow("before the copy") << "copying";
        QTest::newRow("during the copy") << "copy written";
        QTest::newRow("after the copy") << "copied";
        QTest::newRow("before the commit") << "applied";
        QTest::newRow("after the commit, before the notice") << "committed";
    }

    // Each kind of row whose parent is gone, killed at each step of the repair: the next start
    // keeps every text the user wrote where the library reads it, tells where each thing went
    // until it has been shown once, and leaves at most one safety copy and no partial one.
    void killedAtEachStepEveryTextIsKeptAndToldOnce()
    {
        QFETCH(QString, step);
        QTemporaryDir dir;
        const QSet<QString> written = everyKindOfOrphan(dir.path());
        QVERIFY(childprocess::killAtPoint(QStringLiteral("openUntil"), {dir.path(), step}));
        {
            Store store(dir.path(), nullptr, QByteArray());
            QCOMPARE(store.rowsSetAside(), everyKindTold);
            const QSet<QString> readable = readableTexts(store);
            QVERIFY2(readable.contains(written),
                    qPrintable(QStringList(QSet(written).subtract(readable).values()).join(QStringLiteral(" / "))));
            store::repairNoticeShown(store);
        }
        QVERIFY(Store(dir.path(), nullptr, QByteArray()).rowsSetAside().isEmpty());
        const QStringList copies = QDir(dir.filePath("backups")).entryList({QStringLiteral("*.sqlite")}, QDir::Files);
        QVERIFY2(copies.size() <= 1, qPrintable(copies.join(' ')));
        QCOMPARE(QDir(dir.filePath("backups")).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    // A repair that fails (here a tool's trigger refuses the draft's change) keeps the library
    // closed; each later start tries again on the copy made the first time, not on a new one.
    // Rows of a table another tool added are not the program's: they stay as they are.
    void aFailedRepairIsCopiedOnce()
    {
        QTemporaryDir dir;
        Store(dir.path(), nullptr, QByteArray());
        runSql(dir.path(), {"CREATE TABLE extra(folder TEXT REFERENCES folders(id))", "PRAGMA foreign_keys=OFF",
                                   "INSERT INTO extra VALUES('gone')",
                                   R"(INSERT INTO drafts(id,folder,payload) VALUES('current','gone','{"id":"current"}'))",
                                   "CREATE TRIGGER refuse BEFORE UPDATE ON drafts BEGIN SELECT RAISE(ABORT,'no'); END"});
        const QStringList before = dumpWorkspace(dir.path());
        for (int start = 0; start < 3; ++start) {
            QVERIFY(!errorOf([&] { Store(dir.path(), nullptr, QByteArray()); }).isEmpty());
        }
        QCOMPARE(dumpWorkspace(dir.path()), before);
        QCOMPARE(QDir(dir.filePath("backups")).entryList({QStringLiteral("*.sqlite")}, QDir::Files).size(), 1);
        runSql(dir.path(), {"DROP TRIGGER refuse"});
        QCOMPARE(Store(dir.path(), nullptr, QByteArray()).rowsSetAside(),
                QStringList{"1 条排盘草稿（所属分类已不存在）已保留，不再归入分类"});
        QCOMPARE(queryValue(dir.path(), "SELECT folder FROM extra").toString(), QStringLiteral("gone"));
        QCOMPARE(QDir(dir.filePath("backups")).entryList({QStringLiteral("*.sqlite")}, QDir::Files).size(), 1);
    }

    // New damage at every start is mended at every start; each repair keeps one copy of its own,
    // and no more (the copy of an earlier repair is not made again).
    void newDamageAtEveryStartKeepsOneCopyEach()
    {
        QTemporaryDir dir;
        QString folder;
        {
            Store store(dir.path(), nullptr, QByteArray());
            folder = store.addFolder(QStringLiteral("甲"));
        }
        for (int start = 0; start < 3; ++start) {
            const QString id = orphanNote.left(35) + QString::number(start);
            runSql(dir.path(), {"PRAGMA foreign_keys=OFF",
                                       "INSERT INTO notes VALUES('" + id + "','" + goneCase.left(35) + QString::number(start) + "','批注" + id
                                               + "','2024-01-01T00:00:00.000Z','2024-01-01T00:00:00.000Z')"});
            Store store(dir.path(), nullptr, QByteArray());
            const QString made = queryValue(dir.path(), "SELECT record FROM notes WHERE id='" + id + "'").toString();
            QCOMPARE(store.shownNotes(made).first().toObject().value("content").toString(), "批注" + id);
            store::repairNoticeShown(store);
            QCOMPARE(QDir(dir.filePath("backups")).entryList({QStringLiteral("*.sqlite")}, QDir::Files).size(), start + 1);
        }
    }
};

SHIYUAN_TEST(FailingRowsTest)

#include "FailingRowsTest.moc"
