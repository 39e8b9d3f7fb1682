/*
 * Turns a server time reading into stamps for later edits. A calibration stores that time beside
 * simultaneous wall and monotonic readings, and a stamp adds the monotonic time elapsed since
 * then. The wall clock serves only as a check: once it and the monotonic clock disagree too far,
 * stamps go out without an edit time until the next calibration.
 */
#include "store/SyncClock.h"

#include <stdexcept>
#include <utility>

namespace {

constexpr std::int64_t kMaxRoundTripNs = 2'000'000'000;
constexpr std::int64_t kMaxDriftMs = 2000;
constexpr std::int64_t kFreshForNs = 604'800'000'000'000;
constexpr std::int64_t kNsPerMs = 1'000'000;

} // namespace

SyncClock::SyncClock(std::function<QDateTime()> wallClock, std::function<std::int64_t()> monotonicClock)
    : wallClock(std::move(wallClock))
    , monotonicClock(std::move(monotonicClock))
{
}

void SyncClock::calibrate(const QDateTime& serverTime, std::int64_t roundTripNs)
{
    if (!serverTime.isValid()) {
        throw std::invalid_argument("同步服务时间无效");
    }
    // A round trip of zero skips both range checks and records zero uncertainty.
    if (roundTripNs != 0) {
        if (roundTripNs < 0) {
            throw std::invalid_argument("同步服务时间无效");
        }
        if (roundTripNs > kMaxRoundTripNs) {
            // Too slow a reply is ignored without an error, so an earlier calibration stays in
            // force.
            return;
        }
    }
    serverTimeMs = serverTime.toUTC().toMSecsSinceEpoch();
    uncertaintyMs = roundTripNs / kNsPerMs;
    calibratedWallTime = wallClock();
    calibratedMonotonic = monotonicClock();
}

bool SyncClock::isCalibrated() const
{
    if (!calibratedWallTime.isValid()) {
        return false;
    }
    const QDateTime wall = wallClock();
    const std::int64_t monotonicMs = (monotonicClock() - calibratedMonotonic) / kNsPerMs;
    // If the wall clock advanced 65000 ms while the monotonic clock advanced 60000 ms, the drift
    // is 5000 and the calibration no longer counts.
    const std::int64_t drift = calibratedWallTime.msecsTo(wall) - monotonicMs;
    return drift >= -kMaxDriftMs && drift <= kMaxDriftMs;
}

QJsonObject SyncClock::editStamp() const
{
    if (!stampingEnabled) {
        return {};
    }
    QJsonObject stamp{{QStringLiteral("version"), 1}};
    if (signedOutReview && signedOutReview()) {
        stamp.insert(QStringLiteral("signedOutReview"), true);
    }
    if (serverTimeMs && isCalibrated() && monotonicClock() - calibratedMonotonic <= kFreshForNs) {
        const std::int64_t edited = *serverTimeMs + (monotonicClock() - calibratedMonotonic) / kNsPerMs;
        stamp.insert(QStringLiteral("edit"),
                QJsonObject{{QStringLiteral("calibratedAtMs"), static_cast<qint64>(*serverTimeMs)},
                        {QStringLiteral("editedAtMs"), static_cast<qint64>(edited)},
                        {QStringLiteral("uncertaintyMs"), static_cast<qint64>(uncertaintyMs)}});
    }
    return stamp;
}
