#pragma once

#include <QDateTime>
#include <QJsonObject>

#include <cstdint>
#include <functional>
#include <optional>

// Stamps local edits with the service's time, estimated from the last
// calibration and measured since then on the monotonic clock, so that a
// change of the computer's wall clock cannot move a stamp.
class SyncClock {
public:
    SyncClock(std::function<QDateTime()> wallClock, std::function<std::int64_t()> monotonicClock);

    void calibrate(const QDateTime& serverTime, std::int64_t roundTripNs);
    bool isCalibrated() const;
    QJsonObject editStamp() const;

    // Written directly by the owner when it binds or unbinds record sync.
    bool stampingEnabled = false;
    std::function<bool()> signedOutReview;

private:
    std::function<QDateTime()> wallClock;
    std::function<std::int64_t()> monotonicClock;
    QDateTime calibratedWallTime;
    std::int64_t calibratedMonotonic = 0;
    std::optional<std::int64_t> serverTimeMs;
    std::int64_t uncertaintyMs = 0;
};
