// Rows that fail the workspace's checks at open (a note whose case is gone,
// a case whose folder is gone, a history entry linked to a missing case,
// damaged sync rows) are set aside after a safety copy, and the library
// opens. Killed at each step of setting them aside, the workspace is found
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
// with foreign keys off leaves, and two damaged sync rows.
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
                            "INSERT INTO metadata VALUES('sync.session.zeduza','{')"});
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
                        "2 条同步记录（下次同步时从云端重建）"}));
        QCOMPARE(store.recordIds(library.folder, false), QStringList{library.kept});
        QCOMPARE(text(queryValue(dir.path(), "SELECT group_concat(content) FROM notes")), QStringLiteral("留下的批注"));
        // The history entry stays, its link to the missing case cleared.
        QCOMPARE(queryValue(dir.path(), "SELECT count(*) FROM history WHERE id='h1' AND record IS NULL").toInt(), 1);
        QVERIFY(store.syncRebuildPending());
        QCOMPARE(queryValue(dir.path(), "SELECT count(*) FROM metadata WHERE key LIKE 'sync.outbox.%' OR key LIKE "
                                        "'sync.session.%'").toInt(),
                0);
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
        QCOMPARE(store.rowsSetAside().size(), 3);
        QCOMPARE(store.recordIds(library.folder, false), QStringList{library.kept});
    }
};

SHIYUAN_TEST(FailingRowsTest)

#include "FailingRowsTest.moc"
