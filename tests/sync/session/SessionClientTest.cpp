// One module's run through the session client against a small in-process
// sync server: the order of the steps, the preflight checks, the epoch echo,
// pull retries, busy and superseded runs, and how exceptions become codes.

#include "JournalFixture.h"
#include "ServerFixture.h"
#include "store/SyncProtocolFailure.h"
#include "store/WorkspaceErrors.h"
#include "support/TestRegistry.h"
#include "sync/session/SyncSessionClient.h"
#include "support/Patience.h"

#include <QSqlError>
#include <QTest>
#include <QTimer>
#include <QUuid>

#include <optional>

using namespace journalfix;
using session::AccountReply;

namespace {

// Zero padding makes text order equal number order for the small positive n used here: id(2) sorts
// before id(10).
QString id(int n)
{
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

} // namespace

// Each test builds its own server model, transport and workspace, so no journal state passes from
// one to another. Replies come through zero-delay timers, so a run moves on only while the event
// loop turns; runOnce() and the local helpers turn it until the run's callback has stored a reply.
class SessionClientTest : public QObject {
    Q_OBJECT

private slots:
    // Two workspaces share one server, and the logged operations show which steps each run took.
    // Module::apply() empties received at every round, so the lists compared here are what the
    // last pull alone brought, not a sum over the rounds.
    void fullRunOrderAndConvergence()
    {
        syncserver::SyncServerModel server;
        server.epoch = epoch;
        ModelTransport transport(server, account, installation);
        Workspace a("zeduza-groups");
        Workspace b("zeduza-groups");
        session::SyncSessionClient clientA(transport, a.journal(), nullptr, preflightOf(server));
        session::SyncSessionClient clientB(transport, b.journal(), nullptr, {});
        // The first list is what waits to be pushed, the second what was received. Freezing a
        // batch empties the first, so a later run of the same module has nothing to push unless a
        // release puts items back.
        Module moduleA{{id(1), id(2)}, {}};
        Module moduleB{{id(3)}, {}};

        AccountReply reply = runOnce(clientA, a.journal(), moduleA);
        QCOMPARE(reply.code, QString());
        // The preflight reply handed over is used, then the run pulls, pushes
        // its batch and pulls once more.
        QCOMPARE(server.ops(), (QStringList{"open", "pull", "commit-pull", "push", "ack", "pull", "commit-pull"}));
        QCOMPARE(moduleA.received, (QStringList{id(1), id(2)}));
        QCOMPARE(a.record().value("sequence").toInt(), 2);

        // Without clearing the log, the first operation would still be the "open" of the other
        // client's run.
        server.log.clear();
        QCOMPARE(runOnce(clientB, b.journal(), moduleB).code, QString());
        QCOMPARE(server.ops().first(), QStringLiteral("recovery"));
        // The client had id(3) to push, so its closing pull has to return its own item along with
        // the two already on the server.
        QCOMPARE(moduleB.received, (QStringList{id(1), id(2), id(3)}));

        // A second run of the first client sends its own preflight now, finds
        // its session through "prepare" (no "open") and picks up what the
        // other workspace pushed.
        server.log.clear();
        // Nothing is pending any more, so there is no push and no second pull after it.
        QCOMPARE(runOnce(clientA, a.journal(), moduleA).code, QString());
        QCOMPARE(server.ops(), (QStringList{"recovery", "prepare", "pull", "commit-pull"}));
        QCOMPARE(moduleA.received, moduleB.received);
    }

    // Each row spoils one field of an otherwise valid status reply. Wrong types, wrong letter case
    // and an unknown protocol count as an invalid response; well-formed values that forbid syncing
    // get a code of their own.
    void preflightChecks_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("code");
        QTest::newRow("protocol 2") << "protocolVersion" << QJsonValue(2) << "SYNC_RESPONSE_INVALID";
        // The text "false" is not the JSON boolean false, so it is refused rather than read as not
        // restored.
        QTest::newRow("restored text") << "restored" << QJsonValue("false") << "SYNC_RESPONSE_INVALID";
        QTest::newRow("epoch upper") << "serverEpoch" << QJsonValue(epoch.toUpper()) << "SYNC_RESPONSE_INVALID";
        QTest::newRow("status Active") << "status" << QJsonValue("Active") << "SYNC_RESPONSE_INVALID";
        QTest::newRow("paused") << "status" << QJsonValue("paused") << "SYNC_MAINTENANCE";
        // Another identifier in the accepted form: it passes the format check that the upper-case
        // epoch fails, and is refused for its value.
        QTest::newRow("other epoch") << "serverEpoch" << QJsonValue(generation) << "SYNC_SERVER_RESTORED";
        QTest::newRow("restored, no record") << "restored" << QJsonValue(true) << "SYNC_SERVER_RESTORED";
    }

    void preflightChecks()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        QFETCH(QString, code);
        syncserver::SyncServerModel server;
        server.epoch = epoch;
        ModelTransport transport(server, account, installation);
        QJsonObject preflight = preflightOf(server);
        // Replaces the field in the handed-over copy only. The server model keeps its valid state,
        // so the failure can come only from checking this reply.
        preflight.insert(key, value);
        Workspace w("zeduza-groups");
        session::SyncSessionClient client(transport, w.journal(), nullptr, preflight);
        Module module;
        QCOMPARE(runOnce(client, w.journal(), module).code, code);
        // The refusal comes before any request is sent and before anything is written to the
        // journal.
        QCOMPARE(server.log, QStringList());
        QVERIFY(w.recordText().isEmpty());
    }

    void epochEchoAndPullRetries()
    {
        syncserver::SyncServerModel server;
        server.epoch = epoch;
        ModelTransport transport(server, account, installation);
        server.echoEpoch = false;
        Workspace w("zeduza-groups");
        session::SyncSessionClient client(transport, w.journal(), nullptr, {});
        Module module;
        // The status itself is accepted here; the missing epoch in the answers ends the run, and
        // no session may be kept from it. The same client then runs again below, so a failed run
        // must leave it usable.
        QCOMPARE(runOnce(client, w.journal(), module).code, QStringLiteral("SYNC_SERVER_RESTORED"));
        QVERIFY(!w.record().contains("session"));

        server.echoEpoch = true;
        // Two changed pulls are survived, since the third attempt succeeds. With three, as set
        // below, the run gives up after its third pull and reports the code.
        server.pullChanged = 2;
        QCOMPARE(runOnce(client, w.journal(), module).code, QString());
        // Cleared so that the count of three covers the last run alone.
        server.log.clear();
        server.pullChanged = 3;
        QCOMPARE(runOnce(client, w.journal(), module).code, QStringLiteral("SYNC_PULL_CHANGED"));
        QCOMPARE(server.ops().count("pull"), 3);
    }

    // A settle run pushes and acknowledges what is frozen, never pulls and
    // never freezes a new batch.
    void settleRunOnlyPushes()
    {
        syncserver::SyncServerModel server;
        server.epoch = epoch;
        ModelTransport transport(server, account, installation);
        Workspace w("zeduza-groups");
        session::SyncSessionClient client(transport, w.journal(), nullptr, {});
        Module module;
        auto settle = [&] {
            std::optional<AccountReply> result;
            client.settle(noReceipt, module.release(), [&](const AccountReply& reply) { result = reply; });
            (void)QTest::qWaitFor([&] { return result.has_value(); }, workPatienceMs);
            // A run that never replies yields TIMEOUT, so it shows up as a wrong code instead of a
            // read of an empty optional.
            return result.value_or(AccountReply{{}, "TIMEOUT", {}, 0});
        };
        // With nothing frozen, a settle run still checks the server and opens a session, but has
        // nothing to push.
        QCOMPARE(settle().code, QString());
        QCOMPARE(server.ops(), (QStringList{"recovery", "open"}));

        QCOMPARE(runOnce(client, w.journal(), module).code, QString());  // the session becomes writable
        // Freezes a batch with id(1) directly in the journal, bypassing the module's pending list,
        // so the frozen item and the waiting one can be told apart.
        QVERIFY(w.journal().freezePrepared([](QSqlDatabase&, const QJsonObject& s) -> QJsonObject {
            return {{"generation", s.value("generation")}, {"datasetToken", s.value("replacementToken")},
                    {"items", QJsonArray{id(1)}}};
        }));
        module.pending = {id(2)};
        server.log.clear();
        QCOMPARE(settle().code, QString());
        QCOMPARE(server.ops(), (QStringList{"recovery", "retirement", "open", "push", "ack"}));
        // Shows two things at once: id(2) was not frozen, and release() did not run, as it would
        // have appended id(1).
        QCOMPARE(module.pending, QStringList{id(2)});
    }

    void busySupersededAndLocalFailures()
    {
        syncserver::SyncServerModel server;
        server.epoch = epoch;
        ModelTransport transport(server, account, installation);
        Workspace w("zeduza-groups");
        session::SyncSessionClient client(transport, w.journal(), nullptr, {});
        Module module;
        std::optional<AccountReply> first;
        std::optional<AccountReply> second;
        // Returns with the run still open, because its first reply needs a turn of the event loop.
        // The calls up to the change of account rely on that and must not wait in between.
        client.synchronize(module.hasMore(w.journal()), noReceipt, module.release(), module.apply(),
                [&](const AccountReply& reply) { first = reply; });
        // An empty apply step is refused even while another run is open, so this check comes
        // before the busy check. The refusal arrives within the call, which is why second is read
        // at once.
        client.synchronize(module.hasMore(w.journal()), noReceipt, module.release(), {},
                [&](const AccountReply& reply) { second = reply; });
        QCOMPARE(second->code, QStringLiteral("SYNC_ADAPTER_REQUIRED"));
        client.synchronize(module.hasMore(w.journal()), noReceipt, module.release(), module.apply(),
                [&](const AccountReply& reply) { second = reply; });
        QCOMPARE(second->code, QStringLiteral("SYNC_BUSY"));
        // The account changes while the first run waits for a reply.
        transport.generationCounter = 2;
        emit transport.changed();
        QCOMPARE(first->code, QStringLiteral("SYNC_SUPERSEDED"));
        // A timer reply to the ended run may still be queued; this lets it arrive while the client
        // and module exist.
        QTest::qWait(20);

        // A module callback's own failure keeps its code; any other error
        // becomes the fixed local-state text.
        syncserver::SyncServerModel again;
        again.epoch = epoch;
        ModelTransport againTransport(again, account, installation);
        Workspace x("zeduza-groups");
        session::SyncSessionClient other(againTransport, x.journal(), nullptr, {});
        std::optional<AccountReply> result;
        // Throws the given exception from the apply step and returns code and message as one text.
        // All three cases use the same client, so each failed run must also free it for the next.
        auto failing = [&](auto thrown) {
            // A reply left from the previous case would end the wait at once and be compared in
            // place of the new one.
            result.reset();
            other.synchronize(module.hasMore(x.journal()), noReceipt, module.release(),
                    [thrown](QSqlDatabase&, const QJsonObject&, const auto&) -> qint64 { throw thrown; },
                    [&](const AccountReply& reply) { result = reply; });
            (void)QTest::qWaitFor([&] { return result.has_value(); }, workPatienceMs);
            return result->code + ' ' + result->message;
        };
        QCOMPARE(failing(SyncProtocolFailure("SYNC_GROUP_CASES_PENDING", "稍后")), QStringLiteral("SYNC_GROUP_CASES_PENDING 稍后"));
        // The exception's own text must not reach the reply.
        QCOMPARE(failing(std::runtime_error("secret detail")),
                QStringLiteral("SYNC_LOCAL_STATE_UNAVAILABLE 同步进度无法确认，本机资料与待同步内容已保留。"));
        // A disk without room for the step's writes is said as such.
        QCOMPARE(failing(store::DriverError(QSqlError({}, "database or disk is full", QSqlError::StatementError, "13"))),
                QStringLiteral("SYNC_DISK_FULL 资料无法写入，请检查磁盘空间和文件夹权限，原资料已保留"));
    }
};

SHIYUAN_TEST(SessionClientTest)
#include "SessionClientTest.moc"
