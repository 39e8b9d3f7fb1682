/*
 * Drives SyncRuntime through mode changes, user requests, run results and sign-out, and checks the
 * status texts, signals and stored settings row that follow. A Rig gives the runtime a runner that
 * does no sync: it keeps the run's Done callback, so a run stays open until the test calls
 * finish() with the reply it wants to try. Settings live in the workspace under sync.runtime,
 * which is how a second runtime on the same workspace picks up the first one's mode. Runs may
 * start and settle later than the call that caused them, so tests wait with QTRY macros before
 * checking what followed.
 */
#include "ControlFixture.h"
#include "support/TestRegistry.h"
#include "sync/control/SyncRuntime.h"
#include "sync/control/SyncStatusText.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace synccontrol;
using controlfix::FakeTransport;

namespace {

// Builds a reply with an empty body and status 0, so the runtime can tell these replies apart only
// by code and message. The message is read as UTF-8 because tests pass Chinese text; the code is
// plain Latin-1.
AccountReply coded(const char* code, const char* message = "")
{
    return AccountReply{{}, QString::fromLatin1(code), QString::fromUtf8(message), 0};
}

// A runtime whose runs the test finishes by hand.
struct Rig {
    Rig()
    {
        make();
    }
    // Kept apart from the constructor so that a test can build a second runtime on the same
    // workspace and transport. Reset the old runtime first: the assignment below destroys it only
    // after the new one is constructed, so both would be on one store for a moment.
    void make()
    {
        runtime = std::make_unique<SyncRuntime>(
                workspace.store(), transport, nullptr, [](SyncScheduler::Answer answer) { answer(true); },
                [this](SyncRuntime::Done done, std::function<void()> started) {
                    // Counting comes with taking the callbacks, so once runs has risen both
                    // pending and startedCallback belong to that run. A later run overwrites them.
                    ++runs;
                    pending = std::move(done);
                    startedCallback = std::move(started);
                });
        runtime->setActive(true);
    }
    void finish(const AccountReply& result)
    {
        // The runner may not have been called yet when a test gets here, so this waits for it. On
        // a timeout the macro leaves finish() only, and the calling test goes on to its next line.
        QTRY_VERIFY(bool(pending));
        // The callback is moved out and the member emptied before the call, so that a run started
        // from inside done() can store its own callback without having it wiped afterwards.
        SyncRuntime::Done done = std::move(pending);
        pending = {};
        done(result);
    }
    void putReview(const QString& id, const QString& judgment)
    {
        // The id serves as key suffix, row id and target id at once, so two different ids give two
        // separate reviews, and the same id again writes to the same key.
        workspace.put(QStringLiteral("sync.review.zeduza.case.") + id,
                {{"id", id}, {"kind", "case"}, {"targetId", id},
                        {"request", QJsonObject{{"patch", QJsonObject{{"judgment", judgment}}}}}});
    }

    controlfix::Workspace workspace;
    FakeTransport transport;
    std::unique_ptr<SyncRuntime> runtime;
    SyncRuntime::Done pending;
    std::function<void()> startedCallback;
    int runs = 0;
};

} // namespace

// Qt Test runs the private slots as test functions and takes the slot ending in _data as the row
// source of its namesake. The class holds no state; fixtures are locals of the tests.
class RuntimeTest : public QObject {
    Q_OBJECT

private slots:
    void startsOffWithoutSettings()
    {
        // No settings row is written before construction, so this is the runtime's state on a
        // fresh workspace.
        Rig rig;
        QCOMPARE(rig.runtime->mode(), QString());
        QCOMPARE(rig.runtime->status(), QStringLiteral("云同步已关闭"));
        QCOMPARE(lastSyncText(*rig.runtime), QStringLiteral("尚未同步"));
        QVERIFY(!rig.runtime->busy());
        std::vector<AccountReply> answers;
        rig.runtime->syncNow([&](const AccountReply& r) { answers.push_back(r); });
        // Checked without waiting: the refusal reaches the callback inside syncNow() itself, and
        // the runner is not touched.
        QCOMPARE(answers.size(), size_t(1));
        QCOMPARE(answers[0].code, QStringLiteral("SYNC_DISABLED"));
        QCOMPARE(answers[0].message, QStringLiteral("请先启用云同步"));
        QCOMPARE(rig.runs, 0);
    }

    // Foreign settings (another account's, a newer program's) refuse the
    // construction; damaged ones never stop sync: it stays on, by hand, and
    // the row is written whole again.
    void damagedOrForeignSettings_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("message");  // empty: the runtime is made, in manual mode
        QTest::newRow("not json") << "{" << QString();
        QTest::newRow("an array") << "[]" << QString();
        QTest::newRow("odd mode") << R"({"version":1,"accountId":"11111111-1111-4111-8111-111111111111","mode":"often"})"
                                  << QString();
        // The version, account and mode are all good here, so the number in resyncNeeded alone
        // makes the row count as damaged. The repaired row must not carry that key.
        QTest::newRow("odd re-sync state")
            << R"({"version":1,"accountId":"11111111-1111-4111-8111-111111111111","mode":"manual","resyncNeeded":1})"
            << QString();
        QTest::newRow("other account") << R"({"version":1,"accountId":"x","mode":""})" << "同步设置与当前账号不一致";
        // The account matches, so the version alone causes the refusal, with the same message as a
        // foreign account.
        QTest::newRow("version 2") << R"({"version":2,"accountId":"11111111-1111-4111-8111-111111111111"})"
                                   << "同步设置与当前账号不一致";
    }
    void damagedOrForeignSettings()
    {
        QFETCH(QString, stored);
        QFETCH(QString, message);
        controlfix::Workspace workspace;
        FakeTransport transport;
        workspace.putText(QStringLiteral("sync.runtime"), stored);
        // One body serves both kinds of row. If a row meant to be refused is accepted, the message
        // check right after construction fails; if a row meant to be repaired throws, its error
        // text is compared with an empty message and fails in the handler.
        try {
            SyncRuntime runtime(workspace.store(), transport);
            QVERIFY2(message.isEmpty(), "constructed");
            QCOMPARE(runtime.mode(), QStringLiteral("manual"));
            // The whole object is compared, so a leftover or additional key in the rewritten row
            // fails the test as surely as a wrong value.
            QCOMPARE(workspace.read(QStringLiteral("sync.runtime")),
                    (QJsonObject{{"version", 1}, {"accountId", controlfix::account}, {"mode", "manual"}}));
        } catch (const std::runtime_error& error) {
            QCOMPARE(QString::fromUtf8(error.what()), message);
        }
    }

    void turningOnRunsAtOnceAndAnnouncesTheFirstSuccess()
    {
        Rig rig;
        QSignalSpy completed(rig.runtime.get(), &SyncRuntime::completed);
        rig.runtime->setMode(QStringLiteral("automatic"));
        QCOMPARE(rig.runtime->status(), QStringLiteral("自动同步已开启"));
        // Read before the run has been answered: the mode is stored by setMode() and does not wait
        // for a successful sync.
        QCOMPARE(rig.workspace.read(QStringLiteral("sync.runtime")).value("mode").toString(), QStringLiteral("automatic"));
        QTRY_COMPARE(rig.runs, 1);
        QVERIFY(rig.runtime->busy());
        // "正在同步" only once the runner reports real work.
        QCOMPARE(rig.runtime->status(), QStringLiteral("自动同步已开启"));
        rig.startedCallback();
        QCOMPARE(rig.runtime->status(), QStringLiteral("正在同步"));
        // A local change during the run leaves the status alone.
        emit rig.workspace.store().syncQueueChanged(false);
        QCOMPARE(rig.runtime->status(), QStringLiteral("正在同步"));
        rig.finish(AccountReply{});
        QTRY_COMPARE(completed.size(), 1);
        // The flag is true for the first success after turning on; a routine success later carries
        // false.
        QCOMPARE(completed[0][0].toBool(), true);
        QCOMPARE(rig.runtime->status(), QStringLiteral("同步完成"));
        QCOMPARE(syncStatusText(*rig.runtime), QStringLiteral("已同步"));
        const QString stored = rig.workspace.read(QStringLiteral("sync.runtime")).value("lastSuccess").toString();
        // The stored text must match to the millisecond, so the runtime has to keep the same
        // instant in memory and in the row.
        QCOMPARE(stored, rig.runtime->lastSuccess().toString(Qt::ISODateWithMs));
        QVERIFY(rig.runtime->lastSuccess().isValid());
    }

    void failuresSignalOncePerSeries()
    {
        Rig rig;
        QSignalSpy completed(rig.runtime.get(), &SyncRuntime::completed);
        QSignalSpy failed(rig.runtime.get(), &SyncRuntime::failed);
        rig.runtime->setMode(QStringLiteral("manual"));
        // Turning on manual mode also starts one run, and this finishes it. It uses up the
        // announced first success, so the next success can be seen to carry false.
        rig.finish(AccountReply{});
        QTRY_COMPARE(completed.size(), 1);
        rig.runtime->syncNow({});
        QCOMPARE(rig.runtime->status(), QStringLiteral("正在同步")); // a user's run shows at once
        rig.finish(AccountReply{});
        QTRY_COMPARE(completed.size(), 2);
        QCOMPARE(completed[1][0].toBool(), false);
        // Three failures in a row must give one failed signal, while status and detail are set
        // each time. Waiting for busy() to clear keeps the next syncNow() from falling into the
        // run that is still settling.
        for (int i = 0; i < 3; ++i) {
            rig.runtime->syncNow({});
            rig.finish(coded("SYNC_LOCAL_STATE_UNAVAILABLE", "同步进度无法确认"));
            QTRY_VERIFY(!rig.runtime->busy());
            QCOMPARE(rig.runtime->status(), QStringLiteral("同步未完成"));
            QCOMPARE(rig.runtime->detail(), QStringLiteral("同步进度无法确认"));
        }
        QCOMPARE(failed.size(), 1);
        rig.runtime->syncNow({});
        rig.finish(AccountReply{});
        QTRY_COMPARE(completed.size(), 3);
        QCOMPARE(completed[2][0].toBool(), true); // first success after a signalled failure
        QCOMPARE(rig.runtime->detail(), QString());
    }

    void reviewAttentionOnlyWhenTheReviewsChange()
    {
        Rig rig;
        QSignalSpy attention(rig.runtime.get(), &SyncRuntime::attentionRequired);
        QSignalSpy failed(rig.runtime.get(), &SyncRuntime::failed);
        rig.putReview(QStringLiteral("a"), QStringLiteral("乙"));
        rig.runtime->setMode(QStringLiteral("manual"));
        // The same reply is used for all three runs, so only the stored reviews differ: first a,
        // then a again, then a and b. The expected attention counts are 1, 1 and 2, and none of
        // the runs counts as a failure.
        const AccountReply review = coded("SYNC_REVIEW_REQUIRED", "同步内容有差异，请先核对");
        rig.finish(review);
        QTRY_COMPARE(attention.size(), 1);
        QCOMPARE(rig.runtime->status(), QStringLiteral("同步需要处理"));
        rig.runtime->syncNow({});
        rig.finish(review);
        // An unchanged count would pass before the run had settled, so the test waits for the end
        // of the run before looking at it.
        QTRY_COMPARE(rig.runtime->busy(), false);
        QCOMPARE(attention.size(), 1);
        rig.putReview(QStringLiteral("b"), QStringLiteral("丙"));
        rig.runtime->syncNow({});
        rig.finish(review);
        QTRY_COMPARE(attention.size(), 2);
        QCOMPARE(failed.size(), 0);
    }

    void supersededOnlyChangesAndResetsTheFailureFlag()
    {
        Rig rig;
        QSignalSpy failed(rig.runtime.get(), &SyncRuntime::failed);
        QSignalSpy completed(rig.runtime.get(), &SyncRuntime::completed);
        rig.runtime->setMode(QStringLiteral("manual"));
        rig.finish(coded("SYNC_LOCAL_STATE_UNAVAILABLE"));
        QTRY_COMPARE(failed.size(), 1);
        rig.runtime->syncNow({});
        rig.finish(coded("SYNC_SUPERSEDED"));
        // The earlier failure left this same text, but syncNow() replaces it with the running
        // text, so seeing it again means the superseded run has settled.
        QTRY_COMPARE(rig.runtime->status(), QStringLiteral("同步未完成"));
        rig.runtime->syncNow({});
        rig.finish(coded("SYNC_LOCAL_STATE_UNAVAILABLE"));
        // No success came between the two failures, yet the second one signals again, because the
        // superseded run ended the series. Without it in between, the count would stay at 1.
        QTRY_COMPARE(failed.size(), 2);
        QCOMPARE(completed.size(), 0);
    }

    void modeChanges()
    {
        Rig rig;
        QSignalSpy changed(rig.runtime.get(), &SyncRuntime::changed);
        // The runtime is already off, so setting the empty mode is no change and must emit
        // nothing.
        rig.runtime->setMode(QString());
        QCOMPARE(changed.size(), 0);
        rig.runtime->setMode(QStringLiteral("automatic"));
        QTRY_COMPARE(rig.runs, 1);
        try {
            // A mode change is refused while a run is open, so the exception is the expected path
            // and reaching QFAIL is the error.
            rig.runtime->setMode(QStringLiteral("manual"));
            QFAIL("mode changed during a run");
        } catch (const std::runtime_error& error) {
            QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("同步正在进行，请稍后重试"));
        }
        rig.finish(AccountReply{});
        QTRY_VERIFY(!rig.runtime->busy());
        rig.runtime->setMode(QStringLiteral("manual"));
        QCOMPARE(rig.runtime->status(), QStringLiteral("手动同步已开启"));
        emit rig.workspace.store().syncQueueChanged(false);
        QCOMPARE(rig.runtime->status(), QStringLiteral("有待同步内容"));
        // The scheduler's default quick start is 750 ms, so a launch caused by the local change
        // would have come within this second.
        QTest::qWait(1000);
        QCOMPARE(rig.runs, 1); // manual: a local change starts nothing
        rig.runtime->setMode(QString());
        QCOMPARE(rig.runtime->status(), QStringLiteral("云同步已关闭"));
        QCOMPARE(rig.workspace.read(QStringLiteral("sync.runtime")).value("mode").toString(), QString());
        // The stored mode comes back with a new runtime.
        rig.runtime->setMode(QStringLiteral("automatic"));
        QTRY_COMPARE(rig.runs, 2);
        rig.finish(AccountReply{});
        QTRY_VERIFY(!rig.runtime->busy());
        // Destroyed before make() so that the new runtime finds only what was written to the
        // store, not state still held by the old one.
        rig.runtime.reset();
        rig.make();
        QCOMPARE(rig.runtime->mode(), QStringLiteral("automatic"));
        QCOMPARE(rig.runtime->status(), QStringLiteral("自动同步已开启"));
        QVERIFY(rig.runtime->lastSuccess().isValid());
    }

    void signedOutRuntimeIsDead()
    {
        Rig rig;
        rig.runtime->setMode(QStringLiteral("manual"));
        QTRY_COMPARE(rig.runs, 1);
        // Taken out of the rig so that the run is still open at sign-out and its result can be
        // delivered afterwards.
        SyncRuntime::Done inFlight = std::move(rig.pending);
        rig.transport.signOut();
        QCOMPARE(rig.runtime->status(), QStringLiteral("未登录"));
        QVERIFY(rig.workspace.store().editClock().signedOutReview());
        std::vector<QString> answers;
        rig.runtime->syncNow([&](const AccountReply& r) { answers.push_back(r.code); });
        QTRY_COMPARE(answers, std::vector<QString>{QStringLiteral("SYNC_SUPERSEDED")});
        // The late success must change nothing. The short wait gives a queued status change time
        // to appear before the text is checked.
        inFlight(AccountReply{});
        QTest::qWait(20);
        QCOMPARE(rig.runtime->status(), QStringLiteral("未登录"));
        // Both calls must fail with the same text. The lambdas have different types, so they are
        // wrapped in std::function to share one list.
        for (const auto& action : {std::function<void()>([&] { rig.runtime->setMode(QString()); }),
                     std::function<void()>([&] { rig.runtime->resolve({}); })}) {
            try {
                action();
                QFAIL("accepted after sign-out");
            } catch (const std::runtime_error& error) {
                QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("请先登录"));
            }
        }
    }

    void resolveRefusesAVanishedReview()
    {
        Rig rig;
        rig.putReview(QStringLiteral("a"), QStringLiteral("乙"));
        const QJsonArray before = rig.runtime->reviews();
        QSignalSpy changed(rig.runtime.get(), &SyncRuntime::changed);
        try {
            // No review with this id was stored, which stands for one that disappeared after the
            // user saw it. The error asks for a refresh, and the stored review a must survive the
            // attempt.
            rig.runtime->resolve({{QStringLiteral("gone"), true}});
            QFAIL("resolved a vanished review");
        } catch (const std::runtime_error& error) {
            QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("差异已有变化，请刷新后重新确认。"));
        }
        // Without a bound record outbox a record choice is refused too.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, rig.runtime->resolve({{QStringLiteral("a"), true}}));
        // Both refusals must leave no trace: the list equals the copy taken before them, and no
        // changed signal was sent.
        QCOMPARE(rig.runtime->reviews(), before);
        QCOMPARE(changed.size(), 0);
    }
};

// The Q_OBJECT class is defined in a source file, so moc's output has to be included after it;
// without that its meta-object would be undefined at link time.
SHIYUAN_TEST(RuntimeTest)

#include "RuntimeTest.moc"
