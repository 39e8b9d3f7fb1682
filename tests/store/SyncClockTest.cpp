/*
 * Drives SyncClock with two hand-set time sources, so that stamps, calibration limits and expiry
 * can be checked to the exact unit without waiting. Tests move the sources together for normal
 * passing of time and apart to imitate a changed wall clock.
 */
#include "support/TestRegistry.h"
#include "store/SyncClock.h"

#include <QTest>

#include <cstdint>

namespace {

// Steady time counts in nanoseconds, wall time in milliseconds; this converts between them.
constexpr std::int64_t kMs = 1'000'000;

} // namespace

class SyncClockTest : public QObject {
    Q_OBJECT

private:
    // Both values carry over from one test to the next, so tests rely on differences from their
    // own calibration, not on these starting points.
    QDateTime wall = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
    std::int64_t steady = 5'000 * kMs;

    // The lambdas read the fields at each call, so a clock already made sees later calls to
    // advance.
    SyncClock makeClock()
    {
        return SyncClock([this] { return wall; }, [this] { return steady; });
    }

    void advance(std::int64_t wallMs, std::int64_t steadyMs)
    {
        wall = wall.addMSecs(wallMs);
        steady += steadyMs * kMs;
    }

private slots:
    void stampsOnlyWhileEnabled()
    {
        SyncClock clock = makeClock();
        QCOMPARE(clock.editStamp(), QJsonObject());
        clock.stampingEnabled = true;
        QCOMPARE(clock.editStamp(), QJsonObject({{"version", 1}}));
        clock.signedOutReview = [] { return false; };
        QCOMPARE(clock.editStamp(), QJsonObject({{"version", 1}}));
        clock.signedOutReview = [] { return true; };
        QCOMPARE(clock.editStamp(), QJsonObject({{"version", 1}, {"signedOutReview", true}}));
    }

    void calibratedStampsCountOnTheMonotonicClock()
    {
        SyncClock clock = makeClock();
        clock.stampingEnabled = true;
        const QDateTime server = QDateTime::fromMSecsSinceEpoch(1'800'000'000'000, Qt::UTC);
        // The extra 999 nanoseconds are dropped in the stamp, which reports 250 ms.
        clock.calibrate(server, 250 * kMs + 999);
        advance(1000, 1000);
        const QJsonObject edit = clock.editStamp().value("edit").toObject();
        QCOMPARE(edit.value("calibratedAtMs").toInteger(), 1'800'000'000'000);
        QCOMPARE(edit.value("editedAtMs").toInteger(), 1'800'000'001'000);
        QCOMPARE(edit.value("uncertaintyMs").toInteger(), 250);
        // A wall-clock jump of more than two seconds drops the time part.
        advance(2001, 0);
        QVERIFY(!clock.isCalibrated());
        QVERIFY(!clock.editStamp().contains("edit"));
        // Back to a gap of exactly 2000 ms the calibration counts again, so the jump had only
        // suspended it.
        advance(-1, 0);
        QVERIFY(clock.isCalibrated());
    }

    void calibrationsAreCheckedAndOldOnesExpire()
    {
        SyncClock clock = makeClock();
        clock.stampingEnabled = true;
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, clock.calibrate(QDateTime(), 0));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, clock.calibrate(wall, -1));
        // One nanosecond above two seconds is not an error like the calls above; the clock just
        // stays uncalibrated.
        clock.calibrate(wall, 2'000'000'001);
        QVERIFY(!clock.isCalibrated());
        clock.calibrate(wall, 2'000'000'000);
        QVERIFY(clock.isCalibrated());
        // Seven days on both sources, so age alone is tested; the limit itself still counts as
        // valid.
        advance(604'800'000, 604'800'000);
        QVERIFY(clock.editStamp().contains("edit"));
        advance(0, 0);
        // A single nanosecond more ends it.
        steady += 1;
        wall = wall.addMSecs(0);
        QVERIFY(!clock.editStamp().contains("edit"));
    }
};

SHIYUAN_TEST(SyncClockTest)
#include "SyncClockTest.moc"
