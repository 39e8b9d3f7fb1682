// A whole run killed for real: the record module runs in a process of its
// own against the tests' sync server on 127.0.0.1, the server kills that
// process at a named point (after it processed a request, before it
// answers), and a new process finishes the work from what the workspace kept.

#include "JournalFixture.h"
#include "support/LoopbackHttp.h"
#include "support/SyncProbeKiller.h"
#include "support/SyncServer.h"
#include "support/TestRegistry.h"

#include <QJsonDocument>
#include <QProcess>
#include <QSqlQuery>
#include <QTest>

using namespace journalfix;

namespace {

// The server on 127.0.0.1 (plain HTTP) and the probe processes it talks to.
struct KillRig {
    KillRig()
    {
        model.epoch = epoch;
        model.generation = generation;
        model.replacementToken = token;
    }

    // Starts the probe and waits for it to end; true when it succeeded.
    bool run()
    {
        return killer.run(QStringLiteral(SHIYUAN_SYNC_PROBE), dir.path());
    }

    // Kills the probe when the server has processed the named operation.
    void killAfter(const QString& path)
    {
        killer.killAfter(path);
    }

    // The bodies the server received for an operation, as sent.
    QList<QByteArray> bodiesOf(const QString& op) const
    {
        QList<QByteArray> found;
        for (const loopback::Request& request : killer.http->requests) {
            if (request.target.endsWith("/zeduza/" + op)) {
                found.append(request.body);
            }
        }
        return found;
    }

    QTemporaryDir dir;
    syncserver::SyncServerModel model;
    SyncProbeKiller killer{model};
};

} // namespace

class ProbeKillTest : public QObject {
    Q_OBJECT

private slots:
    // Killed after the server processed the push: the next process sends the
    // very same push (the server answers with the same receipt), acknowledges
    // it, and the server holds each entity once.
    void killedAfterThePushWasProcessed()
    {
        KillRig rig;
        {
            Workspace w(rig.dir.path(), "zeduza");
            w.store().trackSyncChanges(account, generation, false);
            w.store().addFolder(QStringLiteral("出行"));
        }
        rig.killAfter("zeduza/push");
        QVERIFY(!rig.run());
        QVERIFY(rig.killer.killed);
        QCOMPARE(rig.killer.probe->exitStatus(), QProcess::CrashExit);
        QVERIFY(!rig.model.applied.isEmpty());

        QVERIFY(rig.run());
        const QList<QByteArray> pushes = rig.bodiesOf("push");
        QVERIFY(pushes.size() >= 2);
        QCOMPARE(pushes.at(1), pushes.at(0));  // byte for byte
        QCOMPARE(QJsonDocument::fromJson(pushes.at(1)).object().value("sequence").toInt(), 1);
        // No mutation changed the server twice.
        for (auto it = rig.model.applied.begin(); it != rig.model.applied.end(); ++it) {
            QVERIFY2(it.value() == 1, qPrintable(it.key()));
        }
        Workspace w(rig.dir.path(), "zeduza");
        QSqlQuery outbox = w.store().execute("SELECT count(*) FROM metadata WHERE key LIKE 'sync.outbox.zeduza.%'");
        QVERIFY(outbox.next());
        QCOMPARE(outbox.value(0).toInt(), 0);
        QVERIFY(!w.record().contains("frozen") && !w.record().contains("ack"));
    }

    // Killed after the server took the commit of an applied round: the next
    // process sends that commit first, then starts a new round.
    void killedAfterTheCommitWasTaken()
    {
        KillRig rig;
        const QString folder = QStringLiteral("00000000-0000-4000-8000-000000000042");
        rig.model.entities["folder:" + folder] = QJsonObject{{"entityType", "folder"}, {"entityId", folder},
                {"serverVersion", 1}, {"fieldVersions", QJsonObject()}, {"deleted", false},
                {"payload", QJsonObject{{"name", "云端"}, {"normalizedName", "云端"}, {"sortMode", "time_desc"},
                                    {"includeInStatistics", true}, {"createdAtUtc", "2026-05-01T08:00:00.000Z"},
                                    {"updatedAtUtc", "2026-05-01T08:00:00.000Z"}}}};
        rig.model.revision = 1;
        {
            Workspace w(rig.dir.path(), "zeduza");
            w.store().trackSyncChanges(account, generation, false);
        }
        rig.killAfter("zeduza/commit-pull");
        QVERIFY(!rig.run());
        QVERIFY(rig.killer.killed);
        const QByteArray commit = rig.bodiesOf("commit-pull").value(0);
        {
            Workspace w(rig.dir.path(), "zeduza");
            QVERIFY(w.record().contains("pull"));
            QSqlQuery name = w.store().execute("SELECT name FROM folders WHERE id=?", {folder});
            QVERIFY(name.next());
            QCOMPARE(name.value(0).toString(), QStringLiteral("云端"));
        }
        rig.model.log.clear();
        QVERIFY(rig.run());
        QCOMPARE(rig.bodiesOf("commit-pull").value(1), commit);
        const QStringList ops = rig.model.ops();
        QCOMPARE(ops.mid(ops.indexOf("commit-pull"), 2), (QStringList{"commit-pull", "pull"}));
    }

    // Killed after the server took the acknowledgement: the next process
    // sends that acknowledgement again before anything else of the session.
    void killedAfterTheAckWasTaken()
    {
        KillRig rig;
        {
            Workspace w(rig.dir.path(), "zeduza");
            w.store().trackSyncChanges(account, generation, false);
            w.store().addFolder(QStringLiteral("甲"));
        }
        rig.killAfter("zeduza/ack");
        QVERIFY(!rig.run());
        QVERIFY(rig.killer.killed);
        const QByteArray ack = rig.bodiesOf("ack").value(0);
        rig.model.log.clear();
        QVERIFY(rig.run());
        QCOMPARE(rig.bodiesOf("ack").value(1), ack);
        const QStringList ops = rig.model.ops();
        // The preflight and the generation inspection, then the session's
        // first operation is the acknowledgement.
        QCOMPARE(ops.mid(0, 4), (QStringList{"recovery", "retirement", "open", "ack"}));
    }

    // Killed while a round of three pages is being staged: the next process
    // starts a new round, and every entity arrives once.
    void killedWhileStaging()
    {
        KillRig rig;
        for (int i = 1; i <= 250; ++i) {
            const QString id = QStringLiteral("00000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
            rig.model.entities["folder:" + id] = QJsonObject{{"entityType", "folder"}, {"entityId", id},
                    {"serverVersion", i}, {"fieldVersions", QJsonObject()}, {"deleted", false},
                    {"payload", QJsonObject{{"name", QString::number(i)}, {"normalizedName", QString::number(i)},
                                        {"sortMode", "time_desc"}, {"includeInStatistics", true},
                                        {"createdAtUtc", "2026-05-01T08:00:00.000Z"},
                                        {"updatedAtUtc", "2026-05-01T08:00:00.000Z"}}}};
        }
        rig.model.revision = 250;
        {
            Workspace w(rig.dir.path(), "zeduza");
            w.store().trackSyncChanges(account, generation, false);
        }
        int pages = 0;
        rig.model.processed = [&](const QString& path) {
            if (path == "zeduza/pull" && ++pages == 2 && !rig.killer.killed) {
                rig.killer.kill();
            }
        };
        QVERIFY(!rig.run());
        QVERIFY(rig.killer.killed);
        {
            Workspace w(rig.dir.path(), "zeduza");
            QCOMPARE(w.keys("sync.pages.zeduza.page.").size(), 1);
            QSqlQuery folders = w.store().execute("SELECT count(*) FROM folders");
            QVERIFY(folders.next());
            QCOMPARE(folders.value(0).toInt(), 0);
        }
        rig.model.processed = {};
        QVERIFY(rig.run());
        Workspace w(rig.dir.path(), "zeduza");
        QCOMPARE(w.keys("sync.pages.zeduza."), QStringList());
        QSqlQuery folders = w.store().execute("SELECT count(*) FROM folders");
        QVERIFY(folders.next());
        QCOMPARE(folders.value(0).toInt(), 250);
        QCOMPARE(w.record().value("cursor").toInteger(), rig.model.revision);
    }
};

SHIYUAN_TEST(ProbeKillTest)
#include "ProbeKillTest.moc"
