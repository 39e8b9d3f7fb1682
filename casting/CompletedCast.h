#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QMetaType>

// A coin cast finished on the home panel: six line values 6..9 (bottom line
// first), the casting time (China Standard Time fields tagged as UTC) and
// whether all six lines came at once. The empty cast has no lines and a null
// time.
struct CompletedCast {
    QJsonArray lines;
    QDateTime time;
    bool oneShake = false;
};
Q_DECLARE_METATYPE(CompletedCast)

// The current casting time: UTC now plus eight hours, still tagged as UTC.
QDateTime defaultCastingClock();
