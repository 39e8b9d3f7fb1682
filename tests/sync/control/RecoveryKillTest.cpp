// The server recovery killed for real: the run goes on in a process of its
// own against the tests' sync server on 127.0.0.1, the server kills that
// process right after it processed one step of the recovery (before it
// answers), and a new process finishes from what the workspace kept. Every
// write of the recovery (the marker, the rebind) is one transaction: the
// workspace is found either still bound to the source epoch with its
// evidence, or rebound, never in between, and no local record changes.

#include "RestoreRig.h"
#include "support/LoopbackHttp.h"
#include "support/SyncProbeKiller.h"
#include "support/TestRegistry.h"

#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

using restorefix::Device;
using restorefix::RestoredRig;

namespace {

struct KillRig {
    KillRig() : restored(dir.path())
    {
        // The prepared workspace is closed before a process opens it.
        content = restored.device->content();
        restored.device.reset();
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
    RestoredRig restored;
    QString content;
    SyncProbeKiller killer{restored.server};
};

} // namespace

class RecoveryKillTest : public QObject {
    Q_OBJECT

private slots:
    void killedAtEveryStep_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<bool>("rebound");  // the rebind had committed when the process died
        for (const char* step : {"recovery/inspect", "recovery/upload/begin", "recovery/upload/probe",
                     "recovery/upload/batch", "recovery/upload/commit", "recovery/upload/base"}) {
            QTest::newRow(step) << QString::fromLatin1(step) << false;
        }
        QTest::newRow("first pull after the rebind") << "zeduza/pull" << true;
        QTest::newRow("the returned edit pushed") << "zeduza/push" << true;
    }
    void killedAtEveryStep()
    {
        QFETCH(QString, step);
        QFETCH(bool, rebound);
        KillRig rig;
        QCOMPARE(rig.restored.setupFailure, QString());
        QVERIFY(rig.restored.frozenRefused);
        syncserver::SyncServerModel& server = rig.restored.server;
        rig.killAfter(step);
        QVERIFY(!rig.run());
        QVERIFY(rig.killer.killed);
        QCOMPARE(rig.killer.probe->exitStatus(), QProcess::CrashExit);
        {
            Device reopened(server, controlfix::installation, rig.dir.path());
            QCOMPARE(reopened.content(), rig.content);
            const QString bound = reopened.workspace.read("sync.server").value("serverEpoch").toString();
            QCOMPARE(bound, rebound ? server.epoch : rig.restored.sourceEpoch);
            QCOMPARE(reopened.workspace.read("sync.session.zeduza").value("serverEpoch").toString(), bound);
            if (!rebound) {
                // Still bound to the source: evidence and the frozen batch kept.
                QVERIFY(!reopened.keys("sync.evidence.zeduza.row.%").isEmpty());
                QVERIFY(reopened.workspace.read("sync.session.zeduza").contains("frozen"));
            }
        }

        QVERIFY(rig.run());
        QCOMPARE(server.uploadsCommitted.size(), 1);
        Device after(server, controlfix::installation, rig.dir.path());
        QCOMPARE(after.content(), rig.content);
        QCOMPARE(after.workspace.read("sync.server").value("serverEpoch").toString(), server.epoch);
        QCOMPARE(after.keys("sync.outbox.zeduza.%"), QStringList());
        const QMap<QString, QJsonObject> live = server.livePayloads();
        QCOMPARE(live.value("case:" + rig.restored.firstCase).value("judgment").toString(), QStringLiteral("乙"));
        QVERIFY(live.contains("case:" + rig.restored.secondCase));
        for (auto it = server.applied.begin(); it != server.applied.end(); ++it) {
            QVERIFY2(it.value() == 1, qPrintable(it.key()));
        }
    }
};

SHIYUAN_TEST(RecoveryKillTest)

#include "RecoveryKillTest.moc"
