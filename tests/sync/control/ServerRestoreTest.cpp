// The server's dataset restored from an older backup while a workspace holds
// confirmed evidence and a batch frozen for push: the next run proves the
// evidence to the restored server, learns which pending changes still rest
// on a valid base, rebinds every session to the new epoch and syncs on,
// with no local record lost.
#include "RestoreRig.h"
#include "support/TestRegistry.h"
#include "sync/control/SyncServerRecovery.h"

using namespace synccontrol;
using restorefix::Device;
using restorefix::RestoredRig;

namespace {

const QString kRestored = QStringLiteral("SYNC_SERVER_RESTORED");

// The position of the first logged request that ends with op, from index from.
int indexOf(const QStringList& log, const QString& op, int from = 0)
{
    for (int i = from; i < log.size(); ++i) {
        if (log.at(i) == op) {
            return i;
        }
    }
    return -1;
}

} // namespace

class ServerRestoreTest : public QObject {
    Q_OBJECT

private slots:
    void restoredServerIsProvenRebindAndSyncOn()
    {
        RestoredRig rig;
        QCOMPARE(rig.setupFailure, QString());
        QVERIFY(rig.frozenRefused);
        Device& a = *rig.device;
        const QString before = a.content();
        QVERIFY(!a.keys("sync.evidence.zeduza.row.%").isEmpty());

        // What the workspace holds the moment the rebind has committed.
        QJsonObject sessionsAtRebind;
        QStringList evidenceAtRebind{QStringLiteral("not seen")};
        // The records of the server's versions kept by the rebind, and the server's versions then.
        QJsonObject recordsAtRebind;
        QJsonObject serverAtRebind;
        QJsonObject markerAtRebind;
        QList<QJsonObject> frozenEntries;
        rig.server.intercept = [&](const QString& path, const QJsonObject&) {
            if (path.startsWith(QLatin1String("zeduza/")) && sessionsAtRebind.isEmpty()) {
                for (const QString& key : a.keys("sync.session.%")) {
                    sessionsAtRebind.insert(key, a.workspace.read(key));
                }
                evidenceAtRebind = a.keys("sync.evidence.%") + a.keys("sync.pages.%");
                for (const QString& key : a.keys("sync.entity.zeduza.%")) {
                    const QString entity = key.mid(QStringLiteral("sync.entity.zeduza.").size()).replace('.', ':');
                    recordsAtRebind.insert(entity, a.workspace.read(key).value("serverVersion"));
                    serverAtRebind.insert(entity, rig.server.entities.count(entity)
                                    ? rig.server.entities.at(entity).value("serverVersion")
                                    : QJsonValue());
                }
                markerAtRebind = a.workspace.read(QStringLiteral("sync.server"));
                for (const QString& key : a.keys("sync.outbox.zeduza.%")) {
                    frozenEntries.append(a.workspace.read(key));
                }
            }
            return syncserver::Answer{};
        };

        a.started = 0;
        QCOMPARE(a.run().code, QString());
        QCOMPARE(a.started, 1);  // once per run, the recovery's start included
        const QStringList log = rig.server.log;
        // heads → inspect → begin → probes and batches → commit → bases → modules.
        QCOMPARE(log.mid(0, 3), (QStringList{"recovery?heads=1", "recovery/inspect", "recovery/upload/begin"}));
        const int commit = indexOf(log, "recovery/upload/commit");
        const int firstBase = indexOf(log, "recovery/upload/base");
        QVERIFY(commit > 3 && firstBase > commit);
        QCOMPARE(log.at(3), QStringLiteral("recovery/upload/probe"));
        QVERIFY(indexOf(log, "recovery/upload/batch") > 3 && indexOf(log, "recovery/upload/batch") < commit);
        for (int i = 3; i < commit; ++i) {
            QVERIFY2(log.at(i) == "recovery/upload/probe" || log.at(i) == "recovery/upload/batch", qPrintable(log.at(i)));
        }
        int moduleStart = firstBase;
        while (log.at(moduleStart) == "recovery/upload/base") {
            ++moduleStart;
        }
        QVERIFY(log.at(moduleStart).startsWith("zeduza/"));
        QCOMPARE(log.filter("recovery/").size(), moduleStart - 1);  // none after the modules began
        QCOMPARE(rig.server.uploadsCommitted.size(), 1);

        // The rebind: fresh sessions on the new epoch, no evidence, frozen
        // work back in the queue.
        QCOMPARE(sessionsAtRebind.keys(), (QStringList{"sync.session.zeduza", "sync.session.zeduza-groups",
                                                  "sync.session.zeduza-history"}));
        QSet<QString> recoveryIds;
        for (const QJsonValue& value : sessionsAtRebind) {
            const QJsonObject state = value.toObject();
            QCOMPARE(state.value("serverEpoch").toString(), rig.server.epoch);
            QCOMPARE(state.value("sequence").toInt(), 1);
            QCOMPARE(state.value("cursor").toInt(), 0);
            QCOMPARE(state.value("journalVersion").toInt(), 1);
            QVERIFY(!state.contains("frozen") && !state.contains("session"));
            QVERIFY(session::isSyncUuid(state.value("recoveryId")));
            recoveryIds.insert(state.value("recoveryId").toString());
        }
        QCOMPARE(recoveryIds.size(), 3);
        QCOMPARE(evidenceAtRebind, QStringList());
        // The baselines kept are those the restored server holds at the version they name: the
        // folder it held as proven, and at the version the server gives them now the case whose
        // waiting change a base answer found unchanged and the case the upload brought back.
        QVERIFY(recordsAtRebind.contains("folder:" + rig.folder));
        QVERIFY(recordsAtRebind.contains("case:" + rig.firstCase));
        QVERIFY(recordsAtRebind.contains("case:" + rig.secondCase));
        QCOMPARE(recordsAtRebind, serverAtRebind);
        QCOMPARE(markerAtRebind.value("serverEpoch").toString(), rig.server.epoch);
        QVERIFY(!frozenEntries.isEmpty());
        for (const QJsonObject& entry : frozenEntries) {
            QCOMPARE(entry.value("unsent"), QJsonValue(true));
        }

        // Nothing local was lost, and the server holds everything: the cases
        // of the lost run came back through the upload, the frozen edit was
        // pushed once under the new epoch.
        QCOMPARE(a.content(), before);
        QCOMPARE(a.judgment(rig.firstCase), QStringLiteral("乙"));
        const QMap<QString, QJsonObject> live = rig.server.livePayloads();
        QCOMPARE(live.value("case:" + rig.firstCase).value("judgment").toString(), QStringLiteral("乙"));
        QVERIFY(live.contains("case:" + rig.secondCase));
        for (auto it = rig.server.applied.begin(); it != rig.server.applied.end(); ++it) {
            QVERIFY2(it.value() == 1, qPrintable(it.key()));
        }
        QCOMPARE(a.keys("sync.outbox.zeduza.%"), QStringList());

        // The next runs are ordinary ones.
        QCOMPARE(a.run().code, QString());
        rig.server.log.clear();
        QCOMPARE(a.run().code, QString());
        QCOMPARE(rig.server.log.filter("recovery/"), QStringList());

        // A second workspace of the account syncs with the restored server
        // from scratch and receives everything.
        Device b(rig.server, QStringLiteral("bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb"));
        QCOMPARE(b.run().code, QString());
        QCOMPARE(b.judgment(rig.firstCase), QStringLiteral("乙"));
        QCOMPARE(b.judgment(rig.secondCase), a.judgment(rig.secondCase));
    }

    // A user edit while rows are being uploaded changes the sync metadata:
    // the recovery stops, and the next attempt is a different upload.
    void anEditDuringTheUploadStopsIt()
    {
        RestoredRig rig;
        QCOMPARE(rig.setupFailure, QString());
        Device& a = *rig.device;
        rig.server.processed = [&](const QString& path) {
            if (path == "recovery/upload/probe") {
                rig.server.processed = {};
                a.store().saveJudgment(rig.secondCase, QStringLiteral("丙"), QString());
            }
        };
        const AccountReply stopped = a.run();
        QCOMPARE(stopped.code, kRestored);
        QCOMPARE(stopped.message, QStringLiteral("云同步暂时暂停，本机资料已保留。"));
        QCOMPARE(rig.server.uploadsCommitted, QStringList());
        // The binding to the source epoch and the evidence are kept.
        QCOMPARE(a.workspace.read("sync.server").value("serverEpoch").toString(), rig.sourceEpoch);
        QVERIFY(!a.keys("sync.evidence.zeduza.row.%").isEmpty());

        QCOMPARE(a.run().code, QString());
        QCOMPARE(rig.server.uploadsBegun.size(), 2);
        QVERIFY(rig.server.uploadsBegun.at(0) != rig.server.uploadsBegun.at(1));
        QCOMPARE(rig.server.uploadsCommitted, QStringList{rig.server.uploadsBegun.at(1)});
        QCOMPARE(rig.server.livePayloads().value("case:" + rig.secondCase).value("judgment").toString(),
                QStringLiteral("丙"));
    }

    // The restored server cannot be shown the proof (a push receipt of the
    // record module is still pending): the run is refused before any upload,
    // every time, with the local records, the pending changes and the
    // binding to the source epoch kept.
    void aRefusedRecoveryKeepsEverything()
    {
        RestoredRig rig;
        QCOMPARE(rig.setupFailure, QString());
        Device& a = *rig.device;
        a.workspace.put("sync.evidence.zeduza.receipt." + controlfix::epochOne + ".2", {{"pending", true}});
        const QString before = a.content();
        const QString fingerprint = syncMetadataFingerprint(a.store());
        for (int run = 0; run < 2; ++run) {
            QCOMPARE(a.run().code, kRestored);
            QCOMPARE(a.content(), before);
            QCOMPARE(syncMetadataFingerprint(a.store()), fingerprint);
        }
        QCOMPARE(rig.server.log.filter("recovery/"), (QStringList{"recovery/inspect", "recovery/inspect"}));
        QCOMPARE(rig.server.uploadsBegun, QStringList());
    }

    // The group module never completed a pull before the restore (its
    // evidence is missing): it had nothing confirmed, so it does not block
    // the recovery; its session starts over with the others.
    void aModuleThatNeverPulledDoesNotBlock()
    {
        RestoredRig rig;
        QCOMPARE(rig.setupFailure, QString());
        Device& a = *rig.device;
        a.store().execute("DELETE FROM metadata WHERE key LIKE 'sync.evidence.zeduza-groups.%'");
        const QString before = a.content();
        QCOMPARE(a.run().code, QString());
        QCOMPARE(rig.server.uploadsCommitted.size(), 1);
        QVERIFY(!rig.server.bodies.at(rig.server.log.indexOf("recovery/upload/begin"))
                        .value("scopes").toObject().contains("zeduza-groups"));
        QCOMPARE(a.workspace.read("sync.session.zeduza-groups").value("serverEpoch").toString(), rig.server.epoch);
        QCOMPARE(a.content(), before);
        QCOMPARE(rig.server.livePayloads().value("case:" + rig.firstCase).value("judgment").toString(),
                QStringLiteral("乙"));
        QCOMPARE(a.run().code, QString());
    }
};

SHIYUAN_TEST(ServerRestoreTest)

#include "ServerRestoreTest.moc"
