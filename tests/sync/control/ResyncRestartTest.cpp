// The way out of a refusal that every run repeats ("以本机资料重新同步") is
// kept in the workspace: each run goes through the sync runtime in a process
// of its own, which is killed right after the run. A process started after
// the refusal offers the way out before any run of its own; once a run has
// succeeded, the next process no longer does.

#include "RestoreRig.h"
#include "support/SyncProbeKiller.h"
#include "support/TestRegistry.h"

#include <QProcess>
#include <QTemporaryDir>

using restorefix::Device;

class ResyncRestartTest : public QObject {
    Q_OBJECT

private slots:
    void stuckStateSurvivesARestartUntilARunSucceeds()
    {
        QTemporaryDir dir;
        syncserver::SyncServerModel server;
        {
            Device device(server, controlfix::installation, dir.path());
            Store& store = device.store();
            const QString folder = store.addFolder(QStringLiteral("出行"));
            const QString caseId = store.addRecord(fixtures::newRecord(folder, QStringLiteral("问出行")), {}, {}, false, {});
            QCOMPARE(device.run().code, QString());
            store.saveJudgment(caseId, QStringLiteral("待定"), QString());
            device.workspace.put(QStringLiteral("sync.runtime"),
                    {{"version", 1}, {"accountId", controlfix::account}, {"mode", "manual"}});
        }
        // A recovery answered from a backup while a local change waits: every
        // run is refused until the user re-syncs or the server changes.
        server.forgetSessions();
        server.backupRestoredRecovery = true;
        SyncProbeKiller killer(server);
        const auto runInANewProcess = [&] {
            killer.run(QStringLiteral(SHIYUAN_SYNC_RUN_PROBE), dir.path(), {QStringLiteral("runtime")});
            return killer.probe->exitStatus() == QProcess::CrashExit
                    ? QString::fromUtf8(killer.probe->readAllStandardOutput()).trimmed()
                    : QStringLiteral("not killed: ") + QString::fromUtf8(killer.probe->readAllStandardError());
        };
        QCOMPARE(runInANewProcess(), QStringLiteral("0 SYNC_BACKUP_PENDING_REVIEW 1"));
        QCOMPARE(runInANewProcess(), QStringLiteral("1 SYNC_BACKUP_PENDING_REVIEW 1"));
        server.backupRestoredRecovery = false;
        QCOMPARE(runInANewProcess(), QStringLiteral("1 - 0"));
        QCOMPARE(runInANewProcess(), QStringLiteral("0 - 0"));
    }
};

SHIYUAN_TEST(ResyncRestartTest)

#include "ResyncRestartTest.moc"
