#include "account/AccountHttp.h"
#include "account/ServiceHost.h"
#include "support/LoopbackHttp.h"
#include "support/TestRegistry.h"
#include "sync/control/SyncScheduler.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace synccontrol;

namespace {

AccountReply coded(const char* code, int status = 0)
{
    return AccountReply{{}, QString::fromLatin1(code), {}, status};
}

// A scheduler whose launches are recorded (time since the rig was made) and
// answered by the test, or at once with success when autoAnswer is set.
struct Rig {
    explicit Rig(SyncSchedulerConfig config = {}, double randomValue = 0.5)
        : value(randomValue)
    {
        clock.start();
        scheduler = std::make_unique<SyncScheduler>(
                [this](SyncScheduler::Done done) {
                    launches.push_back(clock.elapsed());
                    if (autoAnswer) {
                        done(AccountReply{});
                    } else {
                        pending = std::move(done);
                    }
                },
                [this](SyncScheduler::Answer answer) { answer(reachable); }, [this] { return allowed; }, config,
                [this] { return value; });
        scheduler->onSettled = [this](const AccountReply& result) { settled.push_back(result.code); };
    }

    void answer(const AccountReply& result)
    {
        SyncScheduler::Done done = std::move(pending);
        pending = {};
        QVERIFY(done);
        done(result);
    }

    QElapsedTimer clock;
    double value;
    bool reachable = true;
    bool allowed = true;
    bool autoAnswer = true;
    std::vector<qint64> launches;
    std::vector<QString> settled;
    SyncScheduler::Done pending;
    std::unique_ptr<SyncScheduler> scheduler;
};

// Runs the event loop for ms milliseconds.
void spin(int ms)
{
    QTest::qWait(ms);
}

} // namespace

class SchedulerTest : public QObject {
    Q_OBJECT

private slots:
    void invalidConfigurationsAreRefused()
    {
        const auto make = [](SyncSchedulerConfig config) {
            SyncScheduler scheduler([](SyncScheduler::Done) {}, [](SyncScheduler::Answer) {}, [] { return true; },
                    config, [] { return 0.0; });
        };
        SyncSchedulerConfig capBelowBase;
        capBelowBase.retryCapMs = capBelowBase.retryBaseMs - 1;
        SyncSchedulerConfig editCapBelowDelay;
        editCapBelowDelay.editDelayCapMs = 10;
        SyncSchedulerConfig negativeStart;
        negativeStart.quickStartMs = -1;
        for (const SyncSchedulerConfig& config : {capBelowBase, editCapBelowDelay, negativeStart}) {
            QVERIFY_THROWS_EXCEPTION(std::invalid_argument, make(config));
        }
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                SyncScheduler({}, [](SyncScheduler::Answer) {}, [] { return true; }));
        SyncSchedulerConfig zeroStart;
        zeroStart.quickStartMs = 0;
        make(zeroStart);
    }

    void backoffTable()
    {
        // Default delays by failures before this one, at random 0 and 1 (and
        // beyond: a source above 1 acts as 1, below 0 as 0).
        const SyncSchedulerConfig config;
        const qint64 low[] = {5000, 10000, 20000, 40000, 80000, 160000, 225000, 225000, 225000};
        const qint64 high[] = {6250, 12500, 25000, 50000, 100000, 200000, 300000, 300000, 300000};
        for (int n = 0; n < 9; ++n) {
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
        QVERIFY(SyncScheduler::isRetryable(coded("X", 429)));
        QVERIFY(SyncScheduler::isRetryable(coded("X", 503)));
        QVERIFY(!SyncScheduler::isRetryable(coded("SYNC_REVIEW_REQUIRED", 409)));
        QVERIFY(!SyncScheduler::isRetryable(coded("X", 499)));
    }

    void tenLocalChangesMakeOneLaunchAfterTheLast()
    {
        Rig rig;
        rig.scheduler->setEnabled(true, false);
        for (int i = 0; i < 10; ++i) {
            rig.scheduler->localChange();
            spin(500);
        }
        const qint64 last = rig.clock.elapsed() - 500;
        QVERIFY(rig.launches.empty());
        QTRY_COMPARE_WITH_TIMEOUT(rig.launches.size(), size_t(1), 3000);
        QVERIFY2(rig.launches[0] - last >= 700, qPrintable(QString::number(rig.launches[0] - last)));
        spin(900);
        QCOMPARE(rig.launches.size(), size_t(1));
    }

    void remoteChangeStartsWithinJitterAndIsNotPushedBack()
    {
        for (const double x : {0.0, 1.0}) {
            Rig rig({}, x);
            rig.scheduler->setEnabled(true, false);
            rig.scheduler->localChange();
            spin(100);
            const qint64 nudged = rig.clock.elapsed();
            rig.scheduler->nudge();
            spin(100);
            rig.scheduler->localChange(); // does not move the remote start
            QTRY_COMPARE_WITH_TIMEOUT(rig.launches.size(), size_t(1), 2000);
            const qint64 delay = rig.launches[0] - nudged;
            // The jitter is read from the delay the start was given; the clock only shows that
            // the local change did not push the start back to its own 750 ms. Coarse timers may
            // fire up to 5 % early and the clock reads whole milliseconds.
            QCOMPARE(rig.scheduler->startDelayMs(), x == 0.0 ? 150 : 300);
            QVERIFY2(delay >= (x == 0.0 ? 140 : 283) && delay < 700, qPrintable(QString::number(delay)));
        }
    }

    void editBurstLaunchesAtTheCapTwice()
    {
        // Time scaled by 1/20: edits every 200 ms for 3 s, quiet 250 ms, cap
        // 1500 ms. The cap restarts with the first edit after a launch, so the
        // runs start at 1500 ms and 3100 ms (30 s and 62 s unscaled).
        SyncSchedulerConfig config;
        config.editDelayMs = 250;
        config.editDelayCapMs = 1500;
        Rig rig(config);
        rig.scheduler->setEnabled(true, false);
        for (int i = 0; i <= 15; ++i) {
            rig.scheduler->textEdited();
            spin(200);
        }
        spin(600);
        QCOMPARE(rig.launches.size(), size_t(2));
        QVERIFY2(rig.launches[0] >= 1400 && rig.launches[0] < 2200, qPrintable(QString::number(rig.launches[0])));
        QVERIFY2(rig.launches[1] >= 2950 && rig.launches[1] < 3800, qPrintable(QString::number(rig.launches[1])));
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
        spin(200);
        QVERIFY(rig.launches.empty());
        QTRY_COMPARE_WITH_TIMEOUT(rig.launches.size(), size_t(1), 2000);
    }

    void failuresBackOffAndSuccessResetsTheCount()
    {
        SyncSchedulerConfig config;
        config.retryBaseMs = 40;
        config.retryCapMs = 100;
        Rig rig(config, 0.0);
        rig.autoAnswer = false;
        rig.scheduler->setEnabled(true, false);
        rig.scheduler->runNow({});
        QCOMPARE(rig.launches.size(), size_t(1));
        for (int i = 0; i < 4; ++i) {
            rig.answer(coded("NETWORK_UNAVAILABLE"));
            QTRY_VERIFY(rig.scheduler->isBackingOff());
            QTRY_COMPARE_WITH_TIMEOUT(rig.launches.size(), size_t(i + 2), 2000);
        }
        // Delays 40, 80, then the cap branch 75 and 75 at random 0.
        QVERIFY(rig.launches[1] - rig.launches[0] >= 38);
        QVERIFY(rig.launches[2] - rig.launches[1] >= 76);
        rig.answer(AccountReply{});
        QTRY_COMPARE(rig.settled.size(), size_t(5));
        QVERIFY(!rig.scheduler->isBackingOff());
        rig.scheduler->runNow({});
        rig.answer(coded("NETWORK_TIMEOUT"));
        QTRY_VERIFY(rig.scheduler->isBackingOff());
        // A success resets the back-off to its first step (read from the delay given, not the
        // clock, which a loaded machine stretches).
        QCOMPARE(rig.scheduler->retryDelayMs(), 40);
        QTRY_COMPARE_WITH_TIMEOUT(rig.launches.size(), size_t(7), 2000);
    }

    void authenticationIsNotRetriedAndDropsPendingWork()
    {
        Rig rig;
        rig.autoAnswer = false;
        rig.scheduler->setEnabled(true, false);
        rig.scheduler->runNow({});
        rig.scheduler->localChange();
        rig.answer(coded("AUTHENTICATION_REQUIRED", 503));
        QTRY_COMPARE(rig.settled.size(), size_t(1));
        QVERIFY(!rig.scheduler->isBackingOff());
        spin(1000);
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
        rig.scheduler->runNow([&](const AccountReply& r) { second.push_back(r.code); });
        QCOMPARE(rig.launches.size(), size_t(1));
        rig.answer(coded("ONE"));
        QTRY_COMPARE(first, std::vector<QString>{QStringLiteral("ONE")});
        QVERIFY(second.empty());
        QCOMPARE(rig.launches.size(), size_t(2));
        rig.answer(coded("TWO"));
        QTRY_COMPARE(second, std::vector<QString>{QStringLiteral("TWO")});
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
        rig.scheduler->runNow([&](const AccountReply& r) { answers.push_back(r); });
        SyncScheduler::Done late = std::move(rig.pending);
        rig.scheduler->shutdown();
        QVERIFY(answers.empty());
        QTRY_COMPARE(answers.size(), size_t(2));
        for (const AccountReply& r : answers) {
            QCOMPARE(r.code, QStringLiteral("SYNC_SUPERSEDED"));
            QVERIFY(r.message.isEmpty());
        }
        late(AccountReply{}); // the run's own late result is ignored
        spin(20);
        QVERIFY(rig.settled.empty());
        rig.scheduler->runNow([&](const AccountReply& r) { answers.push_back(r); });
        QCOMPARE(answers.size(), size_t(3)); // answered at once
        QCOMPARE(answers.back().code, QStringLiteral("SYNC_SUPERSEDED"));
    }

    void manualModeStartsOnlyOnRequest()
    {
        SyncSchedulerConfig config;
        config.periodicMs = 100;
        config.editDelayMs = 50;
        config.editDelayCapMs = 100;
        Rig rig(config);
        rig.scheduler->setEnabled(false, true);
        rig.scheduler->localChange();
        rig.scheduler->textEdited();
        rig.scheduler->nudge();
        spin(400);
        QVERIFY(rig.launches.empty());
        rig.scheduler->runNow({});
        QCOMPARE(rig.launches.size(), size_t(1));
        spin(300);
        QCOMPARE(rig.launches.size(), size_t(1));
    }

    void unreachableHostSettlesAsRetryableOffline()
    {
        Rig rig;
        rig.reachable = false;
        rig.scheduler->setEnabled(true, false);
        rig.scheduler->runNow({});
        QTRY_COMPARE(rig.settled.size(), size_t(1));
        QCOMPARE(rig.settled[0], QStringLiteral("NETWORK_UNAVAILABLE"));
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
        loopback::RoutingManager manager(serviceHost(), server.port());
        AccountHttp http(nullptr, &manager);
        QObject context;
        SyncSchedulerConfig config;
        config.retryBaseMs = 40;
        Rig rig(config, 0.0);
        rig.autoAnswer = false;
        rig.scheduler->setEnabled(false, false);
        rig.scheduler->runNow({});
        QVERIFY(rig.pending);
        http.request("POST", "sync/session/zeduza/push", {}, {}, &context,
                [&rig](const AccountReply& reply) { rig.answer(reply); });
        QTRY_COMPARE(rig.settled.size(), size_t(1));
        QCOMPARE(rig.settled[0], QStringLiteral("NETWORK_UNAVAILABLE"));
        QTRY_COMPARE_WITH_TIMEOUT(rig.launches.size(), size_t(2), 2000);
        http.request("POST", "sync/session/zeduza/push", {}, {}, &context,
                [&rig](const AccountReply& reply) { rig.answer(reply); });
        QTRY_COMPARE(rig.settled.size(), size_t(2));
        QCOMPARE(rig.settled[1], QString());
        QCOMPARE(requests, 2);
    }

    void activationLaunchesOnlyWhenThePeriodHasPassed()
    {
        SyncSchedulerConfig config;
        config.periodicMs = 600;
        Rig rig(config);
        rig.scheduler->setEnabled(true, true);
        QCOMPARE(rig.launches.size(), size_t(1));
        spin(50);
        rig.scheduler->disable();
        rig.scheduler->setEnabled(true, true); // within the period: no launch
        spin(100);
        QCOMPARE(rig.launches.size(), size_t(1));
        QTRY_COMPARE_WITH_TIMEOUT(rig.launches.size(), size_t(2), 2000); // the periodic timer, remaining time
        QVERIFY2(rig.launches[1] - rig.launches[0] >= 560, qPrintable(QString::number(rig.launches[1])));
    }
};

SHIYUAN_TEST(SchedulerTest)

#include "SchedulerTest.moc"
