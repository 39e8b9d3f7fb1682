// The disk fills while a sync run writes what the server answered: the run says that the
// workspace could not be written (the store's own text), keeps every local change and what waits
// to be sent, sets nothing aside as damaged, and sync goes on by itself once there is room again,
// where the run stopped: each change reaches the server once and the server's changes arrive.
// The workspace lies on the small file system of the ctest entry test_sync_control_disks; in an
// ordinary run the test is skipped.
#include "ServerFixture.h"
#include "StoreFixtures.h"
#include "store/WorkspaceErrors.h"
#include "support/FullDisk.h"
#include "support/SyncRig.h"
#include "support/SyncServer.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using syncrig::AccountReply;

namespace {

using Device = syncrig::RuntimeDevice<journalfix::ModelTransport>;

int count(Device& device, const QString& sql)
{
    return device.value(sql).toInt();
}

} // namespace

class FullDiskSyncTest : public QObject {
    Q_OBJECT

private slots:
    // Skipped test by test: a skip in initTestCase would keep Qt 6.4 from running the classes
    // after this one in the same program.
    void init()
    {
        disk = shiyuan::test::fullDiskFolder();
        if (disk.isEmpty()) {
            QSKIP("needs the small disk of test_sync_control_disks");
        }
    }

    void diskFillsDuringARun_data()
    {
        QTest::addColumn<QString>("step");  // the server's step after which the disk is full
        QTest::newRow("pulled pages") << "zeduza/pull";
        QTest::newRow("a push's receipt") << "zeduza/push";
        QTest::newRow("an acknowledgement") << "zeduza/ack";
    }

    void diskFillsDuringARun()
    {
        QFETCH(QString, step);
        const QTemporaryDir place(QDir(disk).filePath("row-XXXXXX"));
        syncserver::SyncServerModel server;
        // The scheduler's clock steps over its waits: the run after the failure waits out the back-off.
        Device a(syncrig::OnClock{std::make_shared<syncrig::SteppedClock>()}, syncrig::KeptIn{place.filePath("a")}, server,
                syncrig::account, syncrig::installationA);
        Store& store = a.store();
        const QString folder = store.addFolder(QStringLiteral("甲"));
        const QString first = store.addRecord(fixtures::newRecord(folder, QStringLiteral("问出行")), {}, {}, false, {});
        store.saveNote(first, QStringLiteral("应在午后"), {});
        a.turnOn();
        QCOMPARE(a.status(), QStringLiteral("已同步"));

        // Changes of this device waiting to be sent, and one of another device waiting to arrive.
        for (const QString& question : {QStringLiteral("问归程"), QStringLiteral("问官运")}) {
            store.saveNote(store.addRecord(fixtures::newRecord(folder, question), {}, {}, false, {}),
                    QStringLiteral("后来的批注"), {});
        }
        server.writeEntity("case:" + first, {{"judgment", QStringLiteral("云端的断语")}});
        const QStringList backups = QDir(place.filePath("a/backups")).entryList(QDir::Files);

        std::unique_ptr<shiyuan::test::DiskFiller> filler;
        server.processed = [&](const QString& path) {
            if (path == step && !filler) {
                filler = std::make_unique<shiyuan::test::DiskFiller>(place.path());
            }
        };
        const AccountReply full = a.syncNow();
        QVERIFY(filler);
        QCOMPARE(full.code, QStringLiteral("SYNC_DISK_FULL"));
        QCOMPARE(full.message, QString::fromUtf8(store::workspaceWriteMessage));
        QCOMPARE(a.detail(), full.message);
        // Nothing lost, nothing set aside as damaged.
        QCOMPARE(count(a, "SELECT count(*) FROM records"), 3);
        QCOMPARE(count(a, "SELECT count(*) FROM notes"), 3);
        QVERIFY(!store.syncRebuildPending());
        QCOMPARE(QDir(place.filePath("a/backups")).entryList(QDir::Files), backups);

        // With room again, sync goes on by itself (after its back-off), and takes up what waited.
        server.processed = {};
        filler.reset();
        QVERIFY(syncrig::stepUntil([&] { return a.status() == QStringLiteral("已同步"); }, *a.clock,
                [&] { return a.runtime->busy(); }));
        QCOMPARE(a.judgment(first), QStringLiteral("云端的断语"));
        QCOMPARE(count(a, "SELECT count(*) FROM metadata WHERE key LIKE 'sync.outbox.zeduza.%'"), 0);
        int cases = 0;
        int notes = 0;
        for (const QString& key : server.livePayloads().keys()) {
            cases += key.startsWith("case:") ? 1 : 0;
            notes += key.startsWith("note:") ? 1 : 0;
        }
        QCOMPARE(cases, 3);
        QCOMPARE(notes, 3);
        for (const int times : server.applied) {
            QCOMPARE(times, 1);
        }
    }

private:
    QString disk;
};

SHIYUAN_TEST(FullDiskSyncTest)
#include "FullDiskSyncTest.moc"
