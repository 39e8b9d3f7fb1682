// The run that adopts a replaced dataset, killed for real: it runs in a
// process of its own against the tests' sync server on 127.0.0.1, the server
// kills that process right after it processed one step (before it answers),
// and a new process finishes from what the workspace kept. The workspace is
// found either still on the old generation or fully on the new one, and in
// the end every local record is on the server, each change applied once.

#include "ReplacedRig.h"
#include "support/LoopbackHttp.h"
#include "support/SyncProbeKiller.h"
#include "support/TestRegistry.h"

#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

using restorefix::Device;
using namespace replacedfix;

namespace {

struct KillRig {
    KillRig()
    {
        {
            Device a(server, controlfix::installation, dir.path());
            Store& store = a.store();
            const QString folder = store.addFolder(QStringLiteral("出行"));
            caseId = store.addRecord(fixtures::newRecord(folder, QStringLiteral("问出行")), {}, {}, false, {});
            store.saveNote(caseId, QStringLiteral("初记"), {});
            setupOk = a.run().code.isEmpty();

            const OtherDataset other = otherDataset(server.epoch);
            setupOk = setupOk && other.runCode.isEmpty();

            store.saveJudgment(caseId, QStringLiteral("甲"), QString());
            store.addRecord(fixtures::newRecord(store.addFolder(QStringLiteral("本机")), QStringLiteral("问失物")), {}, {},
                    false, {});
            before = byQuestion(store);
            oldGeneration = server.generation;
            server.replaceDataset(other.backup);
        }
        adopted = before + QStringList{QStringLiteral("问婚姻||出行|")};
        adopted.sort();
    }

    // Starts a run in its own process and waits for it to end; true when it succeeded.
    bool run()
    {
        return killer.run(QStringLiteral(SHIYUAN_SYNC_RUN_PROBE), dir.path());
    }

    void killAfter(const QString& path)
    {
        killer.killAfter(path);
    }

    QTemporaryDir dir;
    syncserver::SyncServerModel server;
    QString caseId;
    QString oldGeneration;
    QStringList before;
    QStringList adopted;
    bool setupOk = false;
    SyncProbeKiller killer{server};
};

} // namespace

class ReplacedDatasetKillTest : public QObject {
    Q_OBJECT

private slots:
    void killedAtEveryStep_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<bool>("moved");  // the adoption had committed when the process died
        QTest::newRow("session recovery") << "zeduza/recover" << false;
        QTest::newRow("pull of the new generation") << "zeduza/pull" << false;
        QTest::newRow("pull committed") << "zeduza/commit-pull" << true;
        QTest::newRow("re-created records pushed") << "zeduza/push" << true;
        QTest::newRow("group module after the adoption") << "zeduza-groups/pull" << true;
    }
    void killedAtEveryStep()
    {
        QFETCH(QString, step);
        QFETCH(bool, moved);
        KillRig rig;
        QVERIFY(rig.setupOk);
        rig.killAfter(step);
        QVERIFY(!rig.run());
        QVERIFY(rig.killer.killed);
        QCOMPARE(rig.killer.probe->exitStatus(), QProcess::CrashExit);
        {
            Device reopened(rig.server, controlfix::installation, rig.dir.path());
            QCOMPARE(byQuestion(reopened.store()), moved ? rig.adopted : rig.before);
            QCOMPARE(reopened.workspace.read("sync.local.zeduza").value("generation").toString(),
                    moved ? rig.server.generation : rig.oldGeneration);
            QCOMPARE(value(reopened.store(), "SELECT count(*) FROM records WHERE id=?", {rig.caseId}),
                    QString(moved ? "0" : "1"));
        }

        rig.server.log.clear();
        const bool ok = rig.run();
        QVERIFY2(ok, qPrintable(rig.killer.probe->readAllStandardError() + rig.server.log.join(',')));
        Device after(rig.server, controlfix::installation, rig.dir.path());
        QCOMPARE(byQuestion(after.store()), rig.adopted);
        QCOMPARE(after.keys("sync.outbox.%"), QStringList());
        QCOMPARE(liveKeys(rig.server), syncedKeys(after.store()));
        const QString newCase =
                value(after.store(), "SELECT id FROM records WHERE json_extract(payload,'$.question')='问出行'");
        QCOMPARE(rig.server.livePayloads().value("case:" + newCase).value("judgment").toString(), QStringLiteral("甲"));
        for (auto it = rig.server.applied.begin(); it != rig.server.applied.end(); ++it) {
            QVERIFY2(it.value() == 1, qPrintable(it.key()));
        }
    }
};

SHIYUAN_TEST(ReplacedDatasetKillTest)

#include "ReplacedDatasetKillTest.moc"
