/*
 * Drives the sync runner against a fake transport and checks how a run gets past, or stops at, the
 * server's epoch inquiry. Each run first asks for the epoch; the reply is weighed against the
 * stored marker "sync.server", the stored session records and the workspace's own content, and
 * only then do module or recovery requests go out. Outcome gathers what the runner reports, and
 * byPath fails whatever follows the epoch inquiry, so "NETWORK_TIMEOUT" as a result means that the
 * gate let the run through. The last cases pin the recovery hashes to fixed values and check that
 * a run ended by an account switch stays ended.
 */
#include "ControlFixture.h"
#include "support/TestRegistry.h"
#include "sync/control/SyncRunner.h"
#include "sync/control/SyncServerRecovery.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using namespace synccontrol;
using controlfix::FakeTransport;

namespace {

// Results are kept in a list, not as one value, so that a run reporting twice shows up as a size
// of 2. The started count tells a run stopped at the epoch gate (0) from one that went on (1).
struct Outcome {
    std::vector<AccountReply> results;
    int started = 0;
};

// Runs the runner once; the transport answers the epoch inquiry with epoch
// and every other request with "NETWORK_TIMEOUT".
void runOnce(SyncRunner& runner, Outcome& outcome)
{
    // Both callbacks hold the outcome by reference, so it has to outlive the run, including
    // replies delivered by hand after this function has returned.
    runner.run([&](const AccountReply& r) { outcome.results.push_back(r); }, [&] { ++outcome.started; });
}

AccountReply epochAnswer(const QJsonObject& body)
{
    // An empty code is what marks a reply as successful; the 200 goes with it.
    return AccountReply{body, {}, {}, 200};
}

session::AccountReply byPath(const controlfix::SentRequest& request, const QJsonObject& epoch)
{
    // The match is on the whole path with its query, so the recovery's own request,
    // "sync/session/recovery/inspect", falls through to the timeout below.
    if (request.path == QLatin1String("sync/session/recovery?heads=1")) {
        return epochAnswer(epoch);
    }
    return AccountReply{{}, QStringLiteral("NETWORK_TIMEOUT"), QStringLiteral("连接超时"), 0};
}

} // namespace

class RunnerTest : public QObject {
    Q_OBJECT

private slots:
    // No answer function is set here, so the first run hangs on its epoch inquiry until the test
    // calls done itself. That open request is what makes the second run meet a busy runner.
    void refusesWhileRunningAndWhenSignedOut()
    {
        controlfix::Workspace workspace;
        FakeTransport transport;
        SyncRunner runner(workspace.store(), transport);
        Outcome first;
        Outcome second;
        runOnce(runner, first); // waits for the epoch reply
        runOnce(runner, second);
        QCOMPARE(second.results.size(), size_t(1));
        QCOMPARE(second.results[0].code, QStringLiteral("SYNC_BUSY"));
        QCOMPARE(second.results[0].message, QStringLiteral("同步正在进行"));
        // The refusal of the second run must neither end the first one nor be reported to it.
        QVERIFY(first.results.empty());
        transport.sent.at(0).done(AccountReply{{}, QStringLiteral("NETWORK_UNAVAILABLE"), QStringLiteral("网络"), 0});
        QCOMPARE(first.results.size(), size_t(1));
        QCOMPARE(first.results[0].code, QStringLiteral("NETWORK_UNAVAILABLE"));

        // Signing out comes after the first run has ended. The third run's code then also shows
        // that the runner is free again, as a runner still busy would answer "SYNC_BUSY".
        transport.signOut();
        Outcome third;
        runOnce(runner, third);
        QCOMPARE(third.results.at(0).code, QStringLiteral("AUTHENTICATION_REQUIRED"));
        QCOMPARE(third.results.at(0).message, QStringLiteral("请先登录"));
    }

    void epochReplies_data()
    {
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<QString>("code");
        // The rows that expect "SYNC_RESPONSE_INVALID" each spoil a single field of this good
        // reply, so a failing row points at the check for that field. The paused reply is well
        // formed and has a code of its own.
        const QJsonObject good = controlfix::epochReply();
        QJsonObject nil = good;
        nil.insert("serverEpoch", "00000000-0000-0000-0000-000000000000");
        QJsonObject restoredText = good;
        restoredText.insert("restored", "false");
        QJsonObject closed = good;
        closed.insert("status", "closed");
        QJsonObject protocol = good;
        protocol.insert("protocolVersion", 2);
        QTest::newRow("nil epoch") << nil << "SYNC_RESPONSE_INVALID";
        QTest::newRow("restored as text") << restoredText << "SYNC_RESPONSE_INVALID";
        QTest::newRow("other status") << closed << "SYNC_RESPONSE_INVALID";
        QTest::newRow("protocol 2") << protocol << "SYNC_RESPONSE_INVALID";
        QTest::newRow("paused") << controlfix::epochReply(controlfix::epochOne, false, "paused") << "SYNC_MAINTENANCE";
    }
    void epochReplies()
    {
        QFETCH(QJsonObject, body);
        QFETCH(QString, code);
        controlfix::Workspace workspace;
        FakeTransport transport;
        transport.answer = [&](const controlfix::SentRequest& r) { return byPath(r, body); };
        SyncRunner runner(workspace.store(), transport);
        // The spy is made before the run, so a change signalled at any moment of it is counted.
        QSignalSpy changed(&workspace.store(), &Store::changed);
        Outcome outcome;
        runOnce(runner, outcome);
        QCOMPARE(outcome.results.size(), size_t(1));
        QCOMPARE(outcome.results[0].code, code);
        // A refused reply ends the run at the inquiry: no module starts, no second request goes
        // out, and the server's epoch is not bound to the workspace.
        QCOMPARE(outcome.started, 0);
        QCOMPARE(transport.sent.size(), size_t(1));
        QVERIFY(!workspace.has("sync.server"));
        QCOMPARE(changed.size(), 0); // a failed run leaves the views alone
    }

    void freshWorkspaceIsBoundAndTheRecordModuleStarts()
    {
        controlfix::Workspace workspace;
        FakeTransport transport;
        transport.answer = [](const controlfix::SentRequest& r) { return byPath(r, controlfix::epochReply()); };
        SyncRunner runner(workspace.store(), transport);
        Outcome outcome;
        runOnce(runner, outcome);
        QTRY_COMPARE(outcome.results.size(), size_t(1));
        QCOMPARE(outcome.results[0].code, QStringLiteral("NETWORK_TIMEOUT"));
        QCOMPARE(outcome.started, 1);
        // QVERIFY leaves the test when it fails, which keeps the index 1 below within the list.
        QVERIFY(transport.sent.size() >= 2);
        QVERIFY(transport.sent[1].path.startsWith(QLatin1String("sync/session/zeduza/")));
        // The run itself failed with a timeout, yet the marker is there: binding happens before
        // the module's requests and is not undone by their failure. Comparing the whole object
        // also catches a stray key.
        const QJsonObject marker = workspace.read("sync.server");
        QCOMPARE(marker, (QJsonObject{{"version", 1}, {"accountId", controlfix::account},
                                 {"installationId", controlfix::installation}, {"serverEpoch", controlfix::epochOne}}));
        QVERIFY(workspace.has("sync.session.zeduza"));
    }

    void serverGate_data()
    {
        QTest::addColumn<QString>("marker");     // epoch of a stored marker, or empty
        QTest::addColumn<QString>("session");    // epoch of a stored session record, or empty
        QTest::addColumn<bool>("folder");        // the workspace holds a folder
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QString>("code");       // of the run
        QTest::addColumn<int>("started");
        QTest::addColumn<QString>("markerAfter");
        using namespace controlfix;
        // The server now has epochTwo and names epochOne as the one it was restored from. Only a
        // workspace bound to epochOne can match that source; the next reply names an epoch that no
        // row stores.
        QJsonObject restoredFromOne = epochReply(epochTwo, true);
        restoredFromOne.insert("sourceEpoch", epochOne);
        QJsonObject restoredFromElse = epochReply(epochTwo, true);
        restoredFromElse.insert("sourceEpoch", "55555555-5555-4555-8555-555555555555");
        QTest::newRow("restored, local content, never bound")
                << "" << "" << true << epochReply(epochOne, true) << "SYNC_SERVER_RESTORED" << 0 << "";
        QTest::newRow("restored, empty workspace") << "" << "" << false << epochReply(epochOne, true)
                                                   << "NETWORK_TIMEOUT" << 1 << epochOne;
        QTest::newRow("session binds the marker") << "" << epochOne << true << epochReply(epochOne)
                                                  << "NETWORK_TIMEOUT" << 1 << epochOne;
        // The server's epoch equals the session's here, but the marker says epochOne. Agreement
        // with one of the two is not enough, and the marker is left as it was.
        QTest::newRow("marker and session disagree")
                << epochOne << epochTwo << false << epochReply(epochTwo) << "SYNC_SERVER_RESTORED" << 0 << epochOne;
        QTest::newRow("epochs differ, not restored")
                << epochOne << "" << false << epochReply(epochTwo) << "SYNC_SERVER_RESTORED" << 0 << epochOne;
        QTest::newRow("restored from another epoch")
                << epochOne << "" << false << restoredFromElse << "SYNC_SERVER_RESTORED" << 0 << epochOne;
        // The recovery begins: the source epoch is bound before the inspect
        // goes out, and stays bound when it fails.
        QTest::newRow("restored from ours: source epoch kept")
                << "" << epochOne << false << restoredFromOne << "NETWORK_TIMEOUT" << 1 << epochOne;
    }
    void serverGate()
    {
        QFETCH(QString, marker);
        QFETCH(QString, session);
        QFETCH(bool, folder);
        QFETCH(QJsonObject, reply);
        QFETCH(QString, code);
        QFETCH(int, started);
        QFETCH(QString, markerAfter);
        controlfix::Workspace workspace;
        // An empty epoch in a row means that the record is not stored at all, rather than stored
        // with an empty value.
        if (!marker.isEmpty()) {
            workspace.put("sync.server", {{"version", 1}, {"accountId", controlfix::account},
                                                 {"installationId", controlfix::installation}, {"serverEpoch", marker}});
        }
        if (!session.isEmpty()) {
            // The only session stored is that of "zeduza-history", so the rows that bind from a
            // session show that the record module's own session is not needed for it.
            workspace.put("sync.session.zeduza-history",
                    {{"journalVersion", 1}, {"accountId", controlfix::account},
                            {"installationId", controlfix::installation}, {"module", "zeduza-history"},
                            {"serverEpoch", session}, {"sequence", 1}, {"cursor", 0}});
        }
        if (folder) {
            workspace.store().addFolder(QStringLiteral("本机分类"));
        }
        FakeTransport transport;
        transport.answer = [&](const controlfix::SentRequest& r) { return byPath(r, reply); };
        SyncRunner runner(workspace.store(), transport);
        Outcome outcome;
        runOnce(runner, outcome);
        QTRY_COMPARE(outcome.results.size(), size_t(1));
        QCOMPARE(outcome.results[0].code, code);
        if (code == QLatin1String("SYNC_SERVER_RESTORED")) {
            QCOMPARE(outcome.results[0].message, QStringLiteral("云同步暂时暂停，本机资料已保留。"));
            QCOMPARE(transport.sent.size(), size_t(1)); // nothing beyond the epoch inquiry
        }
        // The recovery sends one request after the inquiry, and byPath times it out. That gives
        // exactly two requests and the row's "NETWORK_TIMEOUT".
        if (reply.value("sourceEpoch") == QJsonValue(controlfix::epochOne)) {
            QCOMPARE(transport.sent.size(), size_t(2));
            QCOMPARE(transport.sent[1].path, QStringLiteral("sync/session/recovery/inspect"));
        }
        QCOMPARE(outcome.started, started);
        // A missing marker reads as an empty string, so the row expecting "" checks that the
        // refused run wrote none.
        QCOMPARE(workspace.read("sync.server").value("serverEpoch").toString(), markerAfter);
    }

    void recoveryFingerprintRequestIdAndRowHash()
    {
        controlfix::Workspace workspace;
        workspace.putText("sync.runtime", R"({"accountId":"11111111-1111-4111-8111-111111111111","lastSuccess":)"
                                          R"("2024-05-01T08:00:00.000Z","mode":"automatic","version":1})");
        workspace.putText("sync.server", R"({"accountId":"11111111-1111-4111-8111-111111111111","installationId":)"
                                         R"("22222222-2222-4222-8222-222222222222","serverEpoch":)"
                                         R"("33333333-3333-4333-8333-333333333333","version":1})");
        workspace.putText("folderOrder", "[]"); // not a sync row: not counted
        const QString fingerprint = syncMetadataFingerprint(workspace.store());
        // The expected values here are fixed literals: a change in which rows are counted or how
        // they are put together alters the fingerprint, and with it the request id made from it
        // below.
        QCOMPARE(fingerprint, QStringLiteral("f90d8011c5a43b1b354cf416b91ba227ed2947849acb962a2aada7370827b34d"));
        QCOMPARE(recoveryRequestId(controlfix::account, controlfix::epochOne, controlfix::epochTwo, fingerprint),
                QStringLiteral("9e8339c1-173f-5e32-b755-7a53d318294f"));
        // A deleted case with empty payload and field versions, so the hash is pinned for a row
        // that carries no content.
        const QJsonObject row = QJsonDocument::fromJson(
                R"({"entity":{"deleted":true,"entityId":"55555555-5555-4555-8555-555555555555","entityType":"case",)"
                R"("fieldVersions":{},"payload":{},"serverVersion":7},"key":"case:55555555-5555-4555-8555-555555555555",)"
                R"("version":7})").object();
        QCOMPARE(evidenceRowHash(row), QStringLiteral("0129bcab6db1b9d75db86a5aeaa8f8f29fd7d60642ab8c7b621427e58e82c571"));
    }

    void accountSwitchEndsTheRunAndLateRepliesAreIgnored()
    {
        controlfix::Workspace workspace;
        FakeTransport transport;
        SyncRunner runner(workspace.store(), transport);
        Outcome outcome;
        runOnce(runner, outcome);
        // The switch ends the run at once, while its inquiry is still unanswered; the result is
        // checked without waiting for the event loop.
        transport.switchAccount(QStringLiteral("99999999-9999-4999-8999-999999999999"));
        QCOMPARE(outcome.results.size(), size_t(1));
        QCOMPARE(outcome.results[0].code, QStringLiteral("SYNC_SUPERSEDED"));
        QCOMPARE(outcome.results[0].message, QStringLiteral("账号已切换"));
        // This late reply is a good one that would bind a fresh workspace if the ended run still
        // listened. The short wait lets queued work run before the checks that no second result
        // and no marker appeared.
        transport.sent.at(0).done(epochAnswer(controlfix::epochReply()));
        QTest::qWait(10);
        QCOMPARE(outcome.results.size(), size_t(1));
        QVERIFY(!workspace.has("sync.server"));
    }
};

SHIYUAN_TEST(RunnerTest)

#include "RunnerTest.moc"
