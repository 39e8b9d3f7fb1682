/*
 * Converts between calendar dates and Julian days; the way back goes through civilTimeOfJulianDay
 * and then builds a SolarTime.
 */
#include "calendar/JulianDay.h"

#include "calendar/CivilTime.h"
#include "calendar/SolarTime.h"

#include <cmath>
#include <cstdio>

namespace calendar {

JulianDay JulianDay::fromDateTime(int year, int month, int day, int hour, int minute, int second)
{
    const double d = day + ((second / 60.0 + minute) / 60.0 + hour) / 24.0;
    int y = year;
    int m = month;
    // January and February count as months 13 and 14 of the year before, which puts the leap day
    // at the end of the counted year.
    if (month <= 2) {
        y = year - 1;
        m = month + 12;
    }
    int b = 0;
    // The threshold is 1582 * 372 + 10 * 31 + 15, the first Gregorian day.
    if (year * 372 + month * 31 + static_cast<int>(d) >= 588829) {
        const int a = static_cast<int>(y * 0.01);
        b = 2 - a + static_cast<int>(a / 4);
    }
    return JulianDay(static_cast<int>(365.25 * (y + 4716)) + static_cast<int>(30.6001 * (m + 1)) + d + b - 1524.5);
}

SolarTime JulianDay::solarTime() const
{
    const CivilTime t = civilTimeOfJulianDay(value_);
    if (t.second < 60)
        return SolarTime(t.year, t.month, t.day, t.hour, t.minute, t.second);
    // Rounding can yield second 60, so 23:59:59.6 is built as 23:59:00 and moved on by 60.
    return SolarTime(t.year, t.month, t.day, t.hour, t.minute, t.second - 60).next(60);
}

std::string JulianDay::name() const
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%f", value_);
    return buffer;
}

} // namespace calendar
