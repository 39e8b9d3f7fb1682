#include "calendar/JulianDay.h"

#include "calendar/SolarTime.h"

#include <cmath>
#include <cstdio>

namespace calendar {

JulianDay JulianDay::fromDateTime(int year, int month, int day, int hour, int minute, int second)
{
    const double d = day + ((second / 60.0 + minute) / 60.0 + hour) / 24.0;
    int y = year;
    int m = month;
    if (month <= 2) {
        y = year - 1;
        m = month + 12;
    }
    int b = 0;
    if (year * 372 + month * 31 + static_cast<int>(d) >= 588829) {
        const int a = static_cast<int>(y * 0.01);
        b = 2 - a + static_cast<int>(a / 4);
    }
    return JulianDay(static_cast<int>(365.25 * (y + 4716)) + static_cast<int>(30.6001 * (m + 1)) + d + b - 1524.5);
}

SolarTime JulianDay::solarTime() const
{
    int z = static_cast<int>(std::floor(value_ + 0.5));
    double f = value_ + 0.5 - z;
    if (z >= 2299161) {
        const int a = static_cast<int>((z - 1867216.25) / 36524.25);
        z = z + 1 + a - static_cast<int>(a * 0.25);
    }
    const int b = z + 1524;
    const int c = static_cast<int>((b - 122.1) / 365.25);
    const int d = b - static_cast<int>(365.25 * c);
    const int e = static_cast<int>(d / 30.601);
    const int day = d - static_cast<int>(30.601 * e);
    int month = e - 1;
    int year = c - 4716;
    if (e >= 14) {
        month = e - 13;
        year = c - 4715;
    }
    f *= 24;
    const int hour = static_cast<int>(f);
    f -= hour;
    f *= 60;
    const int minute = static_cast<int>(f);
    f -= minute;
    f *= 60;
    const int second = static_cast<int>(std::round(f));
    if (second < 60)
        return SolarTime(year, month, day, hour, minute, second);
    return SolarTime(year, month, day, hour, minute, second - 60).next(60);
}

std::string JulianDay::name() const
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%f", value_);
    return buffer;
}

} // namespace calendar
