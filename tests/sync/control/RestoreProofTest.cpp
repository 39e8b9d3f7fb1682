// Two devices of one account and a server restored from an older backup: what a
// device can no longer prove to the restored server stays its own, never
// replaced by the server's older rows without a word.
#include "RestoreRig.h"
#include "support/TestRegistry.h"

using restorefix::Device;

namespace {

const QString kOther = QStringLiteral("bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb");

} // namespace

class RestoreProofTest : public QObject {
    Q_OBJECT

private slots:
    // A deletes a case on the version it knew; B's later judgment reached the server, which is
    // then restored from before it. A's proof and deletion come first and stand; B's proof of
    // the judgment is refused (a change made since the restore stands over it), so B keeps the
    // case and asks about the deletion instead of taking it over its judgment unseen.
    void aRefusedProofStaysThisDevicesChange()
    {
        syncserver::SyncServerModel server;
        Device a(server, controlfix::installation);
        Device b(server, kOther);
        const QString folder = a.store().addFolder(QStringLiteral("出行"));
        const QString caseId = a.store().addRecord(fixtures::newRecord(folder, QStringLiteral("问出行")), {}, {}, false, {});
        QCOMPARE(a.run().code, QString());
        QCOMPARE(b.run().code, QString());
        const syncserver::SyncServerModel::Backup backup = server.backup();

        b.store().saveJudgment(caseId, QStringLiteral("乙"), QString());
        QCOMPARE(b.run().code, QString());
        a.store().removeRecord(caseId);
        server.restoreBackup(backup);

        QCOMPARE(a.run().code, QString());
        QVERIFY(!server.livePayloads().contains("case:" + caseId));
        const synccontrol::AccountReply asked = b.run();
        QCOMPARE(asked.code, QStringLiteral("SYNC_REVIEW_REQUIRED"));
        QCOMPARE(b.judgment(caseId), QStringLiteral("乙"));
        QCOMPARE(b.keys("sync.review.zeduza.case.%"), QStringList{"sync.review.zeduza.case." + caseId});
    }

    // The first run after a restore proves the device's rows and rebinds, but its pull never
    // completes; the server is then restored again. What the device proved the first time it
    // can no longer prove: the run stops (the user re-syncs from the local data), and the
    // judgment stays rather than giving way to the older server's case.
    void rowsProvenOnceAndRestoredAgainAreKept()
    {
        syncserver::SyncServerModel server;
        Device a(server, controlfix::installation);
        const QString folder = a.store().addFolder(QStringLiteral("出行"));
        const QString caseId = a.store().addRecord(fixtures::newRecord(folder, QStringLiteral("问出行")), {}, {}, false, {});
        QCOMPARE(a.run().code, QString());
        const syncserver::SyncServerModel::Backup older = server.backup();
        a.store().saveJudgment(caseId, QStringLiteral("甲"), QString());
        QCOMPARE(a.run().code, QString());
        const syncserver::SyncServerModel::Backup later = server.backup();

        server.restoreBackup(later);
        server.intercept = [](const QString& path, const QJsonObject&) {
            return path.startsWith(QLatin1String("zeduza/"))
                    ? syncserver::refusal(503, QStringLiteral("SYNC_UNAVAILABLE"), QStringLiteral("服务暂不可用"))
                    : syncserver::Answer{};
        };
        QVERIFY(!a.run().code.isEmpty());
        QCOMPARE(a.keys("sync.evidence.zeduza.%"), QStringList());
        QCOMPARE(a.workspace.read("sync.server").value("serverEpoch").toString(), server.epoch);
        server.intercept = nullptr;

        server.restoreBackup(older);
        for (int run = 0; run < 2; ++run) {
            QCOMPARE(a.run().code, QStringLiteral("SYNC_SERVER_RESTORED"));
            QCOMPARE(a.judgment(caseId), QStringLiteral("甲"));
        }
    }
};

SHIYUAN_TEST(RestoreProofTest)

#include "RestoreProofTest.moc"
