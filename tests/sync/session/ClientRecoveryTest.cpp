// The client's roads out of the ordinary cycle against the tests' sync
// server: a lost session with a batch in flight (processed or not), a push
// refused for capacity, a preferences push the server cannot place, a
// cleared dataset, the generation inspection before "open", and the first
// pull skipped when the module is already current.

#include "JournalFixture.h"
#include "ServerFixture.h"
#include "support/TestRegistry.h"
#include "support/Patience.h"

#include <QJsonDocument>
#include <QTest>

using namespace journalfix;
using session::AccountReply;

namespace {

QString id(int n)
{
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

QString kFailureText()
{
    return QString::fromUtf8(session::kJournalFailure);
}

struct Rig {
    explicit Rig(const QString& module) : w(module)
    {
        server.epoch = epoch;
    }
    syncserver::SyncServerModel server;
    ModelTransport transport{server, account, installation};
    Workspace w;
    session::SyncSessionClient client{transport, w.journal(), nullptr, {}};
    Module module;

    AccountReply run() { return runOnce(client, w.journal(), module); }
};

} // namespace

class ClientRecoveryTest : public QObject {
    Q_OBJECT

private slots:
    void lostSessionWithABatchInFlight_data()
    {
        QTest::addColumn<bool>("processed");
        QTest::newRow("processed, reply lost") << true;
        QTest::newRow("not processed") << false;
    }

    void lostSessionWithABatchInFlight()
    {
        QFETCH(bool, processed);
        Rig rig(QStringLiteral("zeduza-groups"));
        rig.module.pending = {id(1), id(2)};
        if (processed) {
            // The server takes the push, its reply never arrives, and then
            // the server loses the session.
            rig.server.processed = [&](const QString& path) {
                if (path.endsWith("/push")) {
                    rig.transport.timeOuts = 1;
                }
            };
            QCOMPARE(rig.run().code, QStringLiteral("NETWORK_TIMEOUT"));
            rig.server.processed = {};
        } else {
            // The server loses the session before the push arrives: the run
            // recovers at once, the batch returns to the module and goes
            // again in the new session.
            rig.server.processed = [&](const QString& path) {
                if (path.endsWith("/commit-pull")) {
                    rig.server.forgetSessions();
                    rig.server.processed = {};
                }
            };
            QCOMPARE(rig.run().code, QString());
            const QStringList ops = rig.server.ops();
            QCOMPARE(ops.mid(ops.indexOf("push")),
                    (QStringList{"push", "recover", "open", "pull", "commit-pull", "push", "ack", "pull", "commit-pull"}));
            const QJsonObject body = rig.server.bodies.at(ops.indexOf("recover"));
            QCOMPARE(body.value("request").toObject().value("items").toArray().size(), 2);
            QCOMPARE(rig.module.releases, 1);
            QCOMPARE(rig.module.received, (QStringList{id(1), id(2)}));
            return;
        }
        const QJsonObject frozen = rig.w.record().value("frozen").toObject();
        QVERIFY(!frozen.isEmpty());
        const QString oldRecovery = rig.w.record().value("recoveryId").toString();
        rig.server.forgetSessions();
        rig.server.log.clear();
        rig.server.bodies.clear();

        QCOMPARE(rig.run().code, QString());
        const QStringList ops = rig.server.ops();
        const qsizetype recover = ops.indexOf("recover");
        QVERIFY(recover > 0);
        // The recovery asks about exactly the stored batch and its sequence.
        const QJsonObject body = rig.server.bodies.at(recover);
        QCOMPARE(body.value("request").toObject(), frozen);
        QCOMPARE(body.value("sequence").toInt(), 1);
        QCOMPARE(body.value("ack"), QJsonValue(QJsonValue::Null));
        QCOMPARE(body.value("recoveryId"), QJsonValue(oldRecovery));
        // The receipt is taken from the recovery and acknowledged; the batch
        // is never sent again.
        QCOMPARE(ops.mid(recover, 3), (QStringList{"recover", "ack", "open"}));
        QCOMPARE(ops.count("push"), 0);
        QCOMPARE(rig.module.releases, 0);
        // Renewed: a new recovery id, the new session's first batch acknowledged.
        const QJsonObject record = rig.w.record();
        QVERIFY(record.value("recoveryId").toString() != oldRecovery);
        QVERIFY(!record.contains("frozen") && !record.contains("ack") && !record.contains("renew"));
        QCOMPARE(rig.module.received, (QStringList{id(1), id(2)}));
    }

    void secondRecoveryRequiredEndsTheRun()
    {
        Rig rig(QStringLiteral("zeduza-groups"));
        rig.server.recoveryRequiredOnOpen = 1;
        QCOMPARE(rig.run().code, QString());  // one recovery (settled), then a new session
        QCOMPARE(rig.server.ops().mid(0, 4), (QStringList{"recovery", "open", "recover", "open"}));

        Rig twice(QStringLiteral("zeduza-groups"));
        twice.server.recoveryRequiredOnOpen = 2;
        QCOMPARE(twice.run().code, QStringLiteral("SYNC_RECOVERY_REQUIRED"));
        QCOMPARE(twice.server.ops(), (QStringList{"recovery", "open", "recover", "open"}));

        // A "recover" refused the same way is asked again as "recover-backup";
        // its answer must say the backup was restored.
        Rig backup(QStringLiteral("zeduza-groups"));
        backup.server.recoveryRequiredOnOpen = 1;
        backup.server.backupRestoredRecovery = true;
        QCOMPARE(backup.run().code, QString());
        QCOMPARE(backup.server.ops().mid(0, 5), (QStringList{"recovery", "open", "recover", "recover-backup", "open"}));
    }

    void capacityRefusalKeepsTheBatch()
    {
        Rig rig(QStringLiteral("zeduza"));
        rig.module.pending = {id(1)};
        rig.server.pushRefusal = QStringLiteral("SYNC_NOTE_LIMIT");
        QCOMPARE(rig.run().code, QStringLiteral("SYNC_NOTE_LIMIT"));
        const QJsonObject record = rig.w.record();
        QCOMPARE(record.value("capacityError"), QJsonValue("SYNC_NOTE_LIMIT"));
        const QJsonObject frozen = record.value("frozen").toObject();
        // No record outbox to clean up: the same batch goes again and the
        // accepted receipt removes the code.
        rig.server.pushRefusal.clear();
        rig.server.log.clear();
        rig.server.bodies.clear();
        QCOMPARE(rig.run().code, QString());
        const qsizetype push = rig.server.ops().indexOf("push");
        QCOMPARE(rig.server.bodies.at(push).value("request").toObject(), frozen);
        QVERIFY(!rig.w.record().contains("capacityError"));
        QVERIFY(!rig.server.ops().contains("recover"));

        // Another refusal is not kept.
        Rig other(QStringLiteral("zeduza"));
        other.module.pending = {id(2)};
        other.server.pushRefusal = QStringLiteral("SYNC_STORAGE_ERROR");
        other.server.pushRefusalStatus = 404;
        QCOMPARE(other.run().code, QStringLiteral("SYNC_STORAGE_ERROR"));
        QVERIFY(!other.w.record().contains("capacityError"));
    }

    void preferencesWithoutBaseRecover()
    {
        Rig rig(QStringLiteral("zeduza"));
        bool once = true;
        int released = 0;
        rig.w.journal().initialize();
        // Released, the change goes up again as the preferences' creation, as the record outbox
        // makes it while the server holds none.
        auto hasMore = [&] {
            return rig.w.journal().freezePrepared([&](QSqlDatabase&, const QJsonObject& s) -> QJsonObject {
                if (!once) {
                    return {};
                }
                once = false;
                const QJsonObject mutation{{"mutationId", id(30)}, {"entityType", "preferences"},
                        {"entityId", "preferences"}, {"operation", released == 0 ? "update" : "create"},
                        {"baseServerVersion", 0},
                        {"patch", QJsonObject{{"theme", "dark"}}}};
                return {{"protocolVersion", 4}, {"generation", s.value("generation")},
                        {"datasetToken", s.value("replacementToken")}, {"mutations", QJsonArray{mutation}}};
            });
        };
        std::optional<AccountReply> result;
        rig.client.synchronize(hasMore, noReceipt,
                [&](QSqlDatabase&, const QJsonObject&) {
                    ++released;
                    once = true;
                },
                rig.module.apply(), [&](const AccountReply& reply) { result = reply; });
        QVERIFY(QTest::qWaitFor([&] { return result.has_value(); }, workPatienceMs));
        QCOMPARE(result->code, QString());
        QCOMPARE(released, 1);
        QCOMPARE(rig.server.ops().count("push"), 2);
        QVERIFY(rig.server.ops().contains("recover"));
    }

    void clearedDatasetRebuildsTheJournal()
    {
        Rig rig(QStringLiteral("zeduza"));
        QCOMPARE(rig.run().code, QString());
        const QString oldGeneration = rig.w.record().value("session").toObject().value("generation").toString();
        rig.w.journal().writeEvidence("row.x", {{"key", "x"}});
        rig.server.clearDataset();
        rig.server.log.clear();

        QCOMPARE(rig.run().code, QString());
        QCOMPARE(rig.server.ops(), (QStringList{"recovery", "prepare", "open", "pull", "commit-pull"}));
        const QJsonObject record = rig.w.record();
        QVERIFY(!record.contains("cloudClear"));
        QCOMPARE(record.value("session").toObject().value("generation"), QJsonValue(rig.server.generation));
        QVERIFY(rig.w.journal().readEvidence("row.x").isEmpty());
        QVERIFY(!rig.w.journal().readEvidence("control.retirement." + oldGeneration).isEmpty());
        QSqlQuery retirement = rig.w.store().execute("SELECT value FROM metadata WHERE key='sync.retirement.zeduza'");
        QVERIFY(retirement.next());
        QCOMPARE(QJsonDocument::fromJson(retirement.value(0).toString().toUtf8()).object().value("cleared"),
                QJsonValue(true));
    }

    void inspectionChoosesPrepareOnlyWhenNothingIsPending()
    {
        Rig rig(QStringLiteral("zeduza-groups"));
        QCOMPARE(rig.run().code, QString());
        QCOMPARE(rig.server.ops().mid(0, 2), (QStringList{"recovery", "open"}));  // no basis yet

        // A download left over: "retirement", then "open".
        rig.w.journal().beginPull(false);
        rig.server.log.clear();
        QCOMPARE(rig.run().code, QString());
        QCOMPARE(rig.server.ops().mid(0, 3), (QStringList{"recovery", "retirement", "open"}));

        // A server that answers "prepare" with 404 NOT_FOUND is asked again
        // with "retirement".
        rig.server.prepareSupported = false;
        rig.server.log.clear();
        QCOMPARE(rig.run().code, QString());
        QCOMPARE(rig.server.ops().mid(0, 4), (QStringList{"recovery", "prepare", "retirement", "open"}));

        // The history module never inspects.
        Rig history(QStringLiteral("zeduza-history"));
        QCOMPARE(history.run().code, QString());
        history.server.log.clear();
        QCOMPARE(history.run().code, QString());
        QCOMPARE(history.server.ops().mid(0, 2), (QStringList{"recovery", "open"}));

        // A new generation the server does not know ends the run before anything is kept.
        Rig unknown(QStringLiteral("zeduza-groups"));
        QCOMPARE(unknown.run().code, QString());
        unknown.server.generation = id(77);
        unknown.server.prepareSupported = false;
        QCOMPARE(unknown.run().code, QStringLiteral("SYNC_CLEAR_HISTORY_UNKNOWN"));
        QCOMPARE(unknown.w.keys("sync.retirement."), QStringList());
    }

    void retirementAnswersAreChecked_data()
    {
        QTest::addColumn<QString>("variant");
        QTest::addColumn<QString>("code");
        QTest::newRow("prepare without retirement") << "none" << "SYNC_RESPONSE_INVALID";
        QTest::newRow("cleared, same generation") << "clearedSame" << "SYNC_RESPONSE_INVALID";
        QTest::newRow("other source") << "otherSource" << "SYNC_RESPONSE_INVALID";
        QTest::newRow("known as text") << "knownText" << "SYNC_RESPONSE_INVALID";
        QTest::newRow("new generation, unknown") << "unknown" << "SYNC_CLEAR_HISTORY_UNKNOWN";
    }

    void retirementAnswersAreChecked()
    {
        QFETCH(QString, variant);
        QFETCH(QString, code);
        Rig rig(QStringLiteral("zeduza-groups"));
        QCOMPARE(rig.run().code, QString());
        const QString basis = rig.server.generation;
        QJsonObject result{{"sourceGeneration", basis}, {"generation", basis},
                {"replacementToken", rig.server.replacementToken}, {"known", true}, {"cleared", false}};
        if (variant == "clearedSame") {
            result.insert("cleared", true);
        } else if (variant == "otherSource") {
            result.insert("sourceGeneration", id(70));
        } else if (variant == "knownText") {
            result.insert("known", "true");
        } else if (variant == "unknown") {
            result.insert("generation", id(71));
            result.insert("known", false);
        }
        rig.server.intercept = [&](const QString& path, const QJsonObject&) {
            if (path != "zeduza-groups/prepare") {
                return syncserver::Answer{};
            }
            QJsonObject body{{"serverEpoch", epoch}};
            if (variant != "none") {
                body.insert("retirement", result);
            }
            return syncserver::Answer{200, body};
        };
        const QString before = rig.w.recordText();
        const AccountReply reply = rig.run();
        QCOMPARE(reply.code, code);
        QCOMPARE(reply.message, code == "SYNC_RESPONSE_INVALID" ? QStringLiteral("云端清空依据无效")
                                                                : QStringLiteral("云端旧资料状态无法确认，本机资料已保留，请先核对"));
        QCOMPARE(rig.w.keys("sync.retirement."), QStringList());
        QCOMPARE(rig.w.recordText(), before);
    }

    void restoredServerStopsBeforeAnythingIsStored()
    {
        Rig rig(QStringLiteral("zeduza-groups"));
        rig.module.pending = {id(1)};
        QCOMPARE(rig.run().code, QString());
        const QString before = rig.w.recordText();

        // The server was restored from a backup: a new epoch. The run stops
        // at the preflight and the journal of the old epoch stays as it was.
        rig.server.epoch = id(60);
        rig.server.restored = true;
        rig.server.log.clear();
        QCOMPARE(rig.run().code, QStringLiteral("SYNC_SERVER_RESTORED"));
        QCOMPARE(rig.server.ops(), QStringList{"recovery"});
        QCOMPARE(rig.w.recordText(), before);

        // The epoch changes while a run is under way: the first reply that
        // echoes another epoch ends it before the journal sees it.
        Rig moving(QStringLiteral("zeduza-groups"));
        QCOMPARE(moving.run().code, QString());
        moving.module.pending = {id(2)};
        moving.server.log.clear();
        int answered = 0;
        moving.server.processed = [&](const QString& path) {
            if (path.endsWith("/commit-pull") && ++answered == 1) {
                moving.server.epoch = id(61);
            }
        };
        QCOMPARE(moving.run().code, QStringLiteral("SYNC_SERVER_RESTORED"));
        QCOMPARE(moving.server.ops().last(), QStringLiteral("commit-pull"));
        // The applied round waits for its commit; nothing was pushed.
        QVERIFY(moving.w.record().contains("pull"));
        QVERIFY(!moving.w.record().contains("frozen"));
    }

    // After the workspace was rebound to a restored server (every journal
    // reset to sequence 1 and cursor 0 under the new epoch), the module opens
    // a new session there; a journal of the old epoch can no longer read it.
    void reboundJournalStartsOverOnTheNewEpoch()
    {
        Rig rig(QStringLiteral("zeduza-groups"));
        rig.module.pending = {id(1)};
        QCOMPARE(rig.run().code, QString());
        const QString restored = id(62);
        rig.server.epoch = restored;
        rig.server.restored = true;
        rig.server.sourceEpoch = epoch;
        rig.server.forgetSessions();
        rig.w.putRecord({{"journalVersion", 1}, {"accountId", account}, {"installationId", installation},
                {"module", "zeduza-groups"}, {"serverEpoch", restored}, {"recoveryId", id(63)}, {"sequence", 1},
                {"cursor", 0}});
        QCOMPARE(errorOf([&] { rig.w.journal().state(); }), kFailureText());
        // The rebind also removes the evidence of the old epoch, which the
        // journal would refuse to extend.
        QVERIFY(!rig.w.keys("sync.evidence.").isEmpty());
        rig.w.store().execute("DELETE FROM metadata WHERE key LIKE 'sync.evidence.%'");
        session::SyncSessionJournal journal(rig.w.store(), account, installation, "zeduza-groups", restored,
                [] { return true; });
        session::SyncSessionClient client(rig.transport, journal, nullptr, preflightOf(rig.server));
        rig.server.log.clear();
        QCOMPARE(runOnce(client, journal, rig.module).code, QString());
        QCOMPARE(rig.server.ops().mid(0, 3), (QStringList{"open", "pull", "commit-pull"}));
        QCOMPARE(rig.module.received, QStringList{id(1)});
        QCOMPARE(journal.state().value("session").toObject().value("state"), QJsonValue("writable"));
    }

    void currentRecordModuleSkipsTheFirstPull()
    {
        Rig rig(QStringLiteral("zeduza"));
        QCOMPARE(rig.run().code, QString());
        // Current by every proof: the ownership row names this generation.
        const QString gen = rig.server.generation;
        rig.w.store().execute("INSERT INTO metadata VALUES('sync.local.zeduza',?)",
                {QString::fromUtf8(
                        QJsonDocument(QJsonObject{{"accountId", account}, {"generation", gen}}).toJson(QJsonDocument::Compact))});
        rig.server.log.clear();
        rig.module.pending = {id(5)};
        QCOMPARE(rig.run().code, QString());
        QCOMPARE(rig.server.ops(), (QStringList{"recovery", "prepare", "push", "ack", "pull", "commit-pull"}));
    }
};

SHIYUAN_TEST(ClientRecoveryTest)
#include "ClientRecoveryTest.moc"
