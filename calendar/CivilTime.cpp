/*
 * Splits a Julian day into a whole day number and a fraction, then turns the first into a date and
 * the second into a time with integer arithmetic.
 */
#include "calendar/CivilTime.h"

#include <cmath>

namespace calendar {

CivilTime civilTimeOfJulianDay(double julianDay)
{
    int z = static_cast<int>(std::floor(julianDay + 0.5));
    const double f = julianDay + 0.5 - z;
    if (z >= 2299161) {
        const int a = static_cast<int>((z - 1867216.25) / 36524.25);
        z = z + 1 + a - static_cast<int>(a * 0.25);
    }
    const int b = z + 1524;
    const int c = static_cast<int>((b - 122.1) / 365.25);
    const int d = b - static_cast<int>(365.25 * c);
    const int e = static_cast<int>(d / 30.601);
    CivilTime t;
    t.day = d - static_cast<int>(30.601 * e);
    // Months are counted from March, so January and February belong to the next year: 2451545.0
    // gives e = 14 and c = 6715, hence 1 January 2000.
    if (e < 14) {
        t.month = e - 1;
        t.year = c - 4716;
    } else {
        t.month = e - 13;
        t.year = c - 4715;
    }
    double rest = f * 24;
    t.hour = static_cast<int>(rest);
    rest = (rest - t.hour) * 60;
    t.minute = static_cast<int>(rest);
    t.second = static_cast<int>(std::round((rest - t.minute) * 60));
    return t;
}

} // namespace calendar
