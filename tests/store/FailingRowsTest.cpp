// Rows that fail the workspace's checks at open (a note whose case is gone,
// a case whose folder is gone, a history entry linked to a missing case,
// damaged sync rows, a settings row that does not read whole) are set aside
// after a safety copy, and the library opens. Killed at each step of setting them aside, the workspace is found
// whole: every row as it was, and the next open finishes the work.
#include "StoreFixtures.h"

#include "store/CipherDriver.h"
#include "store/Store.h"
#include "support/ChildProcess.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace fixtures;

namespace {

const QString account = QStringLiteral("11111111-1111-4111-8111-111111111111");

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
        store.execute(QStringLiteral("UPDATE history SET record=? WHERE id='h1'"), {library.lost});
        setMetadata(store, QStringLiteral("sync.server"),
                QStringLiteral(R"({"version":1,"accountId":"%1","installationId":"%1","serverEpoch":"%1"})").arg(account));
    }
    runSql(dataDir, {"PRAGMA foreign_keys=OFF", "DELETE FROM records WHERE id='" + library.lost + "'",
                            "INSERT INTO metadata VALUES('sync.outbox.zeduza.0000000000000003','{}')",
                            "INSERT INTO metadata VALUES('sync.session.zeduza','{')",
                            R"(INSERT INTO metadata VALUES('portable.settings','{"showNaJia":true,"changedLineIntensity":1e999}'))"});
    return library;
}

QString text(const QVariant& value)
{
    return value.toString();
}

} // namespace

SHIYUAN_TEST_CHILD(openUntil)

class FailingRowsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { store::registerWorkspaceDrivers(); }

    void theLibraryOpensWithTheRowsSetAside()
    {
        QTemporaryDir dir;
        const Library library = damagedLibrary(dir.path());
        const QStringList before = dumpWorkspace(dir.path());
        auto opened = std::make_unique<Store>(dir.path(), nullptr, QByteArray());
        Store& store = *opened;
        QCOMPARE(store.rowsSetAside(),
                (QStringList{"1 条排盘历史与已不存在卦例的关联（历史本身保留）", "1 条批注（所属卦例已不存在）",
                        "2 条同步记录（下次同步时从云端重建）", "本机设置中无法读取的项（已按默认值）"}));
        QCOMPARE(store.recordIds(library.folder, false), QStringList{library.kept});
        QCOMPARE(text(queryValue(dir.path(), "SELECT group_concat(content) FROM notes")), QStringLiteral("留下的批注"));
        // The history entry stays, its link to the missing case cleared.
        QCOMPARE(queryValue(dir.path(), "SELECT count(*) FROM history WHERE id='h1' AND record IS NULL").toInt(), 1);
        QVERIFY(store.syncRebuildPending());
        QCOMPARE(queryValue(dir.path(), "SELECT count(*) FROM metadata WHERE key LIKE 'sync.outbox.%' OR key LIKE "
                                        "'sync.session.%'").toInt(),
                0);
        QCOMPARE(store.preferences().value("showNaJia"), QJsonValue(true));
        // The safety copy holds every row as it was.
        const QStringList copies =
                QDir(dir.filePath("backups")).entryList({QStringLiteral("before-set-aside-*.sqlite")}, QDir::Files);
        QCOMPARE(copies.size(), 1);
        QTemporaryDir copyDir;
        QVERIFY(QFile::copy(dir.filePath("backups/" + copies.front()), copyDir.filePath("workspace.sqlite")));
        QCOMPARE(dumpWorkspace(copyDir.path()), before);
        // Told once: the next open finds nothing to set aside.
        opened.reset();
        QVERIFY(Store(dir.path(), nullptr, QByteArray()).rowsSetAside().isEmpty());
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
                    rewritten.isEmpty() ? QStringList() : QStringList{"本机设置中无法读取的项（已按默认值）"});
            QCOMPARE(store.preferences().value("showNaJia"), QJsonValue(naJia));
        }
        QCOMPARE(text(queryValue(dir.path(), settings)), rewritten.isEmpty() ? row : rewritten);
        const QStringList copies =
                QDir(dir.filePath("backups")).entryList({QStringLiteral("before-set-aside-*.sqlite")}, QDir::Files);
        QCOMPARE(copies.size(), rewritten.isEmpty() ? 0 : 1);
        for (const QString& copy : copies) {
            QCOMPARE(text(queryDatabase(dir.filePath("backups/" + copy), settings)), row);
        }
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
        QTest::newRow("bound to an account") << true << "1 条同步记录（下次同步时从云端重建）";
        QTest::newRow("bound to none") << false << "1 条同步记录（不影响本机资料）";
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
                QDir(dir.filePath("backups")).entryList({QStringLiteral("before-set-aside-*.sqlite")}, QDir::Files)) {
            QTemporaryDir copyDir;
            QVERIFY(QFile::copy(dir.filePath("backups/" + copy), copyDir.filePath("workspace.sqlite")));
            QCOMPARE(dumpWorkspace(copyDir.path()), before);
        }
        Store store(dir.path(), nullptr, QByteArray());
        QCOMPARE(store.rowsSetAside().size(), 4);
        QCOMPARE(store.recordIds(library.folder, false), QStringList{library.kept});
    }
};

SHIYUAN_TEST(FailingRowsTest)

#include "FailingRowsTest.moc"
