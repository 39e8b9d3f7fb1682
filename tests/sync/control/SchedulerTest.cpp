/*
 * Checks when SyncScheduler launches a run, how it retries and whom it answers, to the exact
 * millisecond on a clock that moves only when a test advances it. The Rig supplies the scheduler's
 * launch, reachability, permission and random functions from plain members, so a test can change
 * them between steps. Launch times collect in launches and result codes in settled. A launched run
 * succeeds at once, or stays open until answer() when autoAnswer is off. One test adds a real
 * loopback connection to feed an actual cut-off reply into the same path.
 */
#include "account/AccountHttp.h"
#include "account/ServiceHost.h"
#include "support/LoopbackHttp.h"
#include "support/SteppedClock.h"
#include "support/TestRegistry.h"
#include "sync/control/SyncScheduler.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace synccontrol;

namespace {

// The status matters here because isRetryable() looks at both code and HTTP status.
// RuntimeTest.cpp defines a coded() and a Rig too; the unnamed namespace keeps the two sets apart
// at link time.
AccountReply coded(const char* code, int status = 0)
{
    return AccountReply{{}, QString::fromLatin1(code), {}, status};
}

// A scheduler on a clock of the test whose launches are recorded (the clock's time) and
// answered by the test, or at once with success when autoAnswer is set.
struct Rig {
    // The random value defaults to the middle of its range; tests that check a jittered or
    // back-off delay pass 0 or 1 to get the ends.
    explicit Rig(SyncSchedulerConfig config = {}, double randomValue = 0.5)
        : value(randomValue)
    {
        scheduler = std::make_unique<SyncScheduler>(
                [this](SyncScheduler::Done done) {
                    // Records the time at which the launch fell due, even in the middle of a long
                    // advance(): a launch at 40 during an advance from 0 to 100 is stored as 40.
                    launches.push_back(clock->now());
                    if (autoAnswer) {
                        done(AccountReply{});
                    } else {
                        pending = std::move(done);
                    }
                },
                [this](SyncScheduler::Answer answer) { answer(reachable); }, [this] { return allowed; }, config,
                [this] { return value; }, clock);
        // Success has an empty code, so it appears in settled as an empty string.
        scheduler->onSettled = [this](const AccountReply& result) { settled.push_back(result.code); };
    }

    void answer(const AccountReply& result)
    {
        // Emptied before the call because the result may lead to a new launch, which stores its
        // own callback in pending. The check stops an answer given while no run is open from
        // calling an empty function.
        SyncScheduler::Done done = std::move(pending);
        pending = {};
        QVERIFY(done);
        done(result);
    }

    // A step of 0 lets work queued for the next turn run without moving the time, so delays
    // measured afterwards stay exact.
    void advance(std::int64_t ms) { clock->advance(ms); }

    std::shared_ptr<syncrig::SteppedClock> clock = std::make_shared<syncrig::SteppedClock>();
    double value;
    bool reachable = true;
    bool allowed = true;
    bool autoAnswer = true;
    std::vector<std::int64_t> launches;
    std::vector<QString> settled;
    SyncScheduler::Done pending;
    // Declared last and so destroyed first, while the clock and the members its callbacks write to
    // still exist.
    std::unique_ptr<SyncScheduler> scheduler;
};

using Times = std::vector<std::int64_t>;

} // namespace

class SchedulerTest : public QObject {
    Q_OBJECT

private slots:
    void invalidConfigurationsAreRefused()
    {
        const auto make = [](SyncSchedulerConfig config, std::shared_ptr<SchedulerClock> clock) {
            SyncScheduler scheduler([](SyncScheduler::Done) {}, [](SyncScheduler::Answer) {}, [] { return true; },
                    config, [] { return 0.0; }, std::move(clock));
        };
        const auto clock = std::make_shared<syncrig::SteppedClock>();
        SyncSchedulerConfig capBelowBase;
        // One below the base is the smallest violation of the rule that the retry cap may not be
        // under the first delay.
        capBelowBase.retryCapMs = capBelowBase.retryBaseMs - 1;
        SyncSchedulerConfig editCapBelowDelay;
        // Only the cap is changed, and 10 ms lies below the default edit delay of 5 s.
        editCapBelowDelay.editDelayCapMs = 10;
        SyncSchedulerConfig negativeStart;
        negativeStart.quickStartMs = -1;
        for (const SyncSchedulerConfig& config : {capBelowBase, editCapBelowDelay, negativeStart}) {
            QVERIFY_THROWS_EXCEPTION(std::invalid_argument, make(config, clock));
        }
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, make({}, nullptr));
        // An empty launch function is refused even when the configuration and clock are left at
        // their defaults.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                SyncScheduler({}, [](SyncScheduler::Answer) {}, [] { return true; }));
        SyncSchedulerConfig zeroStart;
        // Zero is the lowest accepted quick start. An exception here would fail the test, so
        // returning normally is the check.
        zeroStart.quickStartMs = 0;
        make(zeroStart, clock);
    }

    void backoffTable()
    {
        // Default delays by failures before this one, at random 0 and 1 (and
        // beyond: a source above 1 acts as 1, below 0 as 0).
        const SyncSchedulerConfig config;
        // The delay doubles from 5000 and random 1 adds a quarter, so 5 failures give 160000 to
        // 200000. With 6 failures doubling would give 320000, above the cap of 300000, and the
        // range becomes three quarters of the cap up to the cap, 225000 to 300000.
        const qint64 low[] = {5000, 10000, 20000, 40000, 80000, 160000, 225000, 225000, 225000};
        const qint64 high[] = {6250, 12500, 25000, 50000, 100000, 200000, 300000, 300000, 300000};
        for (int n = 0; n < 9; ++n) {
            // The last column stands for 1000 failures, where plain doubling would overflow a
            // 64-bit value; the delay must stay at the capped range.
            const int failures = n == 8 ? 1000 : n;
            QCOMPARE(SyncScheduler::backoffDelay(config, failures, 0.0), low[n]);
            QCOMPARE(SyncScheduler::backoffDelay(config, failures, -3.0), low[n]);
            QCOMPARE(SyncScheduler::backoffDelay(config, failures, 1.0), high[n]);
            QCOMPARE(SyncScheduler::backoffDelay(config, failures, 7.0), high[n]);
        }
    }

    void retryableTable()
    {
        QVERIFY(SyncScheduler::isRetryable(coded("NETWORK_TIMEOUT")));
        QVERIFY(SyncScheduler::isRetryable(coded("SYNC_GROUP_CASES_PENDING")));
        QVERIFY(SyncScheduler::isRetryable(coded("SYNC_DISK_FULL")));
        // The code X means nothing to the scheduler, so the next two checks pass on status alone.
        // 499 below is the value just under the server errors and must not count as one.
        QVERIFY(SyncScheduler::isRetryable(coded("X", 429)));
        QVERIFY(SyncScheduler::isRetryable(coded("X", 503)));
        QVERIFY(!SyncScheduler::isRetryable(coded("SYNC_REVIEW_REQUIRED", 409)));
        QVERIFY(!SyncScheduler::isRetryable(coded("X", 499)));
    }

    void tenLocalChangesMakeOneLaunchAfterTheLast()
    {
        Rig rig;
        // The first argument turns automatic starts on. The second asks for a run at activation;
        // it is false here so that launches holds only what the changes cause.
        rig.scheduler->setEnabled(true, false);
        for (int i = 0; i < 10; ++i) {
            rig.scheduler->localChange();
            rig.advance(500);
        }
        // The last change came at 4500 ms; the quick start is 750 ms.
        rig.advance(249);
        // The clock now stands at 5249. Each change restarted the 750 ms wait, otherwise the first
        // change would have launched at 750.
        QVERIFY(rig.launches.empty());
        rig.advance(1);
        QCOMPARE(rig.launches, Times{5250});
        rig.advance(10000);
        QCOMPARE(rig.launches, Times{5250});
    }

    void remoteChangeStartsWithinJitterAndIsNotPushedBack()
    {
        for (const double x : {0.0, 1.0}) {
            Rig rig({}, x);
            rig.scheduler->setEnabled(true, false);
            rig.scheduler->localChange();
            rig.advance(100);
            rig.scheduler->nudge(); // at 100 ms: starts within 150 to 300 ms by the jitter
            rig.advance(100);
            rig.scheduler->localChange(); // does not move the remote start
            // Moves the clock to 1200. The change at 200 would have been due at 950, so the single
            // expected launch also shows that the remote start took that change with it.
            rig.advance(1000);
            // The nudge at 100 starts after 150 ms at random 0 and after 300 ms at random 1,
            // giving 250 and 400. Both are earlier than the 750 that the first local change alone
            // would have meant.
            QCOMPARE(rig.launches, Times{x == 0.0 ? 250 : 400});
        }
    }

    void editBurstLaunchesAtTheCapTwice()
    {
        // Edits every 4 s for a minute never leave the 5 s of quiet, so the 30 s cap starts
        // the runs. The cap restarts with the first edit after a launch (at 32 s): the runs
        // start at 30 s and 62 s, and the last edit's quiet (65 s) finds nothing left to do.
        Rig rig;
        rig.scheduler->setEnabled(true, false);
        for (int i = 0; i <= 15; ++i) {
            rig.scheduler->textEdited();
            rig.advance(4000);
        }
        // The loop ends at 64000, so this goes on to 76000, well past the 65000 at which the last
        // edit's quiet time ends.
        rig.advance(12000);
        QCOMPARE(rig.launches, (Times{30000, 62000}));
    }

    void remoteChangeDuringEditsOnlyMarksTheRunExplicit()
    {
        SyncSchedulerConfig config;
        config.editDelayMs = 300;
        config.editDelayCapMs = 3000;
        Rig rig(config);
        rig.allowed = false; // only an explicit launch gets past canRun
        rig.scheduler->setEnabled(true, false);
        rig.scheduler->textEdited();
        rig.scheduler->nudge();
        rig.advance(299);
        // A nudge alone would start between 150 and 300 ms. Nothing has launched at 299, so the
        // pending edit decides the time and the nudge adds only the right to run while canRun says
        // no.
        QVERIFY(rig.launches.empty());
        rig.advance(1);
        QCOMPARE(rig.launches, Times{300});
    }

    void failuresBackOffAndSuccessResetsTheCount()
    {
        SyncSchedulerConfig config;
        config.retryBaseMs = 40;
        config.retryCapMs = 100;
        // With random 0 the delays take their lowest values, which makes the launch times exact.
        Rig rig(config, 0.0);
        rig.autoAnswer = false;
        rig.scheduler->setEnabled(true, false);
        rig.scheduler->runNow({});
        QCOMPARE(rig.launches.size(), size_t(1));
        for (int i = 0; i < 4; ++i) {
            // The answers are given at 0, 100, 200 and 300, since the loop moves the clock 100 ms
            // a round. Adding the waits of 40, 80, 75 and 75 gives the retries at 40, 180, 275 and
            // 375.
            rig.answer(coded("NETWORK_UNAVAILABLE"));
            rig.advance(0);
            QVERIFY(rig.scheduler->isBackingOff());
            rig.advance(100);
        }
        // Each failure, answered at once, waits 40, 80, then the cap branch 75 and 75 at random 0.
        QCOMPARE(rig.launches, (Times{0, 40, 180, 275, 375}));
        rig.answer(AccountReply{});
        rig.advance(0);
        QCOMPARE(rig.settled.size(), size_t(5));
        QVERIFY(!rig.scheduler->isBackingOff());
        // Starts at 400 as launch number 6. It fails at once and the retry comes at 440; without
        // the reset it would still wait the capped 75 ms and miss the advance of 40.
        rig.scheduler->runNow({});
        rig.answer(coded("NETWORK_TIMEOUT"));
        rig.advance(0);
        QVERIFY(rig.scheduler->isBackingOff());
        // A success resets the back-off to its first step.
        rig.advance(40);
        QCOMPARE(rig.launches.size(), size_t(7));
        QCOMPARE(rig.launches.back() - rig.launches.at(5), std::int64_t(40));
    }

    void authenticationIsNotRetriedAndDropsPendingWork()
    {
        Rig rig;
        rig.autoAnswer = false;
        rig.scheduler->setEnabled(true, false);
        rig.scheduler->runNow({});
        rig.scheduler->localChange();
        // Status 503 alone would be retryable, so this shows that the authentication code wins
        // over the status.
        rig.answer(coded("AUTHENTICATION_REQUIRED", 503));
        rig.advance(0);
        QCOMPARE(rig.settled.size(), size_t(1));
        QVERIFY(!rig.scheduler->isBackingOff());
        // The local change made during the run would have launched after 750 ms; a minute without
        // a launch shows that it was dropped together with the retry.
        rig.advance(60000);
        QCOMPARE(rig.launches.size(), size_t(1));
    }

    void runNowDuringARunIsAnsweredByTheNextRun()
    {
        Rig rig;
        rig.autoAnswer = false;
        rig.scheduler->setEnabled(true, false);
        std::vector<QString> first;
        std::vector<QString> second;
        rig.scheduler->runNow([&](const AccountReply& r) { first.push_back(r.code); });
        QCOMPARE(rig.launches.size(), size_t(1));
        // A request is answered only by a run that started after it was made. This one therefore
        // waits, and a second run follows as soon as the first has settled.
        rig.scheduler->runNow([&](const AccountReply& r) { second.push_back(r.code); });
        QCOMPARE(rig.launches.size(), size_t(1));
        rig.answer(coded("ONE"));
        rig.advance(0);
        QCOMPARE(first, std::vector<QString>{QStringLiteral("ONE")});
        // The first result must not reach the second caller, although that caller was already
        // waiting when it came in.
        QVERIFY(second.empty());
        QCOMPARE(rig.launches.size(), size_t(2));
        rig.answer(coded("TWO"));
        rig.advance(0);
        QCOMPARE(second, std::vector<QString>{QStringLiteral("TWO")});
        // A result given twice counts once.
        QCOMPARE(rig.settled.size(), size_t(2));
    }

    void shutdownAnswersWaitersOnTheNextTurn()
    {
        Rig rig;
        rig.autoAnswer = false;
        rig.scheduler->setEnabled(true, false);
        std::vector<AccountReply> answers;
        rig.scheduler->runNow([&](const AccountReply& r) { answers.push_back(r); });
        // One waiter belongs to the open run and one to the run that would have followed; shutdown
        // has to answer both.
        rig.scheduler->runNow([&](const AccountReply& r) { answers.push_back(r); });
        SyncScheduler::Done late = std::move(rig.pending);
        rig.scheduler->shutdown();
        // shutdown() itself calls no waiter, so its caller is not re-entered from inside the call.
        QVERIFY(answers.empty());
        rig.advance(0);
        QCOMPARE(answers.size(), size_t(2));
        for (const AccountReply& r : answers) {
            QCOMPARE(r.code, QStringLiteral("SYNC_SUPERSEDED"));
            QVERIFY(r.message.isEmpty());
        }
        late(AccountReply{}); // the run's own late result is ignored
        rig.advance(0);
        QVERIFY(rig.settled.empty());
        rig.scheduler->runNow([&](const AccountReply& r) { answers.push_back(r); });
        QCOMPARE(answers.size(), size_t(3)); // answered at once
        QCOMPARE(answers.back().code, QStringLiteral("SYNC_SUPERSEDED"));
    }

    void manualModeStartsOnlyOnRequest()
    {
        SyncSchedulerConfig config;
        // The periods are far shorter than the minute below, so an automatic start from the timer,
        // an edit, a local change or a nudge would show up many times over.
        config.periodicMs = 100;
        config.editDelayMs = 50;
        config.editDelayCapMs = 100;
        Rig rig(config);
        // The request for a run at activation has no effect while automatic starts are off.
        rig.scheduler->setEnabled(false, true);
        rig.scheduler->localChange();
        rig.scheduler->textEdited();
        rig.scheduler->nudge();
        rig.advance(60000);
        QVERIFY(rig.launches.empty());
        rig.scheduler->runNow({});
        QCOMPARE(rig.launches, Times{60000});
        // The changes noted before the request must not cause a second run, and a finished run
        // must not start the periodic timer.
        rig.advance(60000);
        QCOMPARE(rig.launches, Times{60000});
    }

    void unreachableHostSettlesAsRetryableOffline()
    {
        Rig rig;
        rig.reachable = false;
        rig.scheduler->setEnabled(true, false);
        rig.scheduler->runNow({});
        rig.advance(0);
        QCOMPARE(rig.settled, std::vector<QString>{QStringLiteral("NETWORK_UNAVAILABLE")});
        // The scheduler makes this result itself: when the reachability check says no, the launch
        // function is not called, but the failure still starts the back-off.
        QVERIFY(rig.launches.empty());
        QVERIFY(rig.scheduler->isBackingOff());
    }

    // A run whose reply is cut off after the headers (status 200, then the
    // connection drops) is retried after the first back-off step, as a
    // connection lost before the headers is.
    void replyCutOffMidBodyIsRetried()
    {
        int requests = 0;
        loopback::Server server([&](const loopback::Request&, const std::shared_ptr<loopback::Exchange>& ex) {
            if (++requests == 1) {
                ex->cutOff(200, "{\"status\":", 40);
            } else {
                ex->respond(200, "{\"status\":\"ok\"}");
            }
        });
        // Sends requests for the service host to the local server's port, so AccountHttp runs its
        // normal path without leaving the machine.
        loopback::RoutingManager manager(serviceHost(), server.port());
        AccountHttp http(nullptr, &manager);
        QObject context;
        SyncSchedulerConfig config;
        config.retryBaseMs = 40;
        Rig rig(config, 0.0);
        rig.autoAnswer = false;
        // Automatic starts are off, yet the failed run is still retried below: a retry continues
        // the user's request and does not depend on automatic mode.
        rig.scheduler->setEnabled(false, false);
        rig.scheduler->runNow({});
        QVERIFY(rig.pending);
        // The request runs in real time on the event loop while the scheduler stays on the stepped
        // clock. The test sends it by hand as the work of the run that is open, and its reply
        // becomes the run's result.
        http.request("POST", "sync/session/zeduza/push", {}, {}, &context,
                [&rig](const AccountReply& reply) { rig.answer(reply); });
        QTRY_COMPARE(rig.settled.size(), size_t(1));
        QCOMPARE(rig.settled[0], QStringLiteral("NETWORK_UNAVAILABLE"));
        // The first back-off step at random 0 is exactly the base of 40 ms.
        rig.advance(40);
        QCOMPARE(rig.launches.size(), size_t(2));
        http.request("POST", "sync/session/zeduza/push", {}, {}, &context,
                [&rig](const AccountReply& reply) { rig.answer(reply); });
        QTRY_COMPARE(rig.settled.size(), size_t(2));
        QCOMPARE(rig.settled[1], QString());
        // Exactly one request per launch: the repeat comes from the scheduler and not from the
        // HTTP layer sending again.
        QCOMPARE(requests, 2);
    }

    void activationLaunchesOnlyWhenThePeriodHasPassed()
    {
        SyncSchedulerConfig config;
        config.periodicMs = 600;
        Rig rig(config);
        rig.scheduler->setEnabled(true, true);
        // Nothing has run before, so the period counts as passed and activation launches at once.
        QCOMPARE(rig.launches, Times{0});
        rig.advance(50);
        rig.scheduler->disable();
        // The clock stands at 50, so 550 ms of the period remain. The time of the last run has to
        // survive disable(), or this call would launch again at once.
        rig.scheduler->setEnabled(true, true); // within the period: no launch
        rig.advance(549);
        QCOMPARE(rig.launches, Times{0});
        // Due at 600, counted from the run at 0. Counting from the second activation would give
        // 650.
        rig.advance(1); // the periodic timer, for the time that remained
        QCOMPARE(rig.launches, (Times{0, 600}));
    }
};

SHIYUAN_TEST(SchedulerTest)

#include "SchedulerTest.moc"
