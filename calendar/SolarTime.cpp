/*
 * Holds a date with a checked clock time, and compares and shifts such times. Comparison works
 * field by field on integers. Shifting carries seconds into minutes, hours and whole days, and
 * lets the Julian day conversion find the new date.
 */
#include "calendar/SolarTime.h"

#include "calendar/JulianDay.h"

#include <cstdio>
#include <stdexcept>

namespace calendar {

namespace {

int checkedField(int value, int max, const char* what)
{
    if (value < 0 || value > max)
        throw std::invalid_argument(std::string("illegal ") + what + ": " + std::to_string(value));
    return value;
}

// Wide enough for any int count of seconds added to a clock time.
long long floorDiv(long long a, long long b)
{
    // C++ division truncates toward zero, so a negative inexact quotient needs one more step down:
    // -1 / 60 gives 0, and the floor is -1. floorMod relies on this to return 59 for -1 and 60.
    long long q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

int floorMod(long long a, long long b)
{
    return static_cast<int>(a - floorDiv(a, b) * b);
}

// Compares two fields of equal dates or times: -1, 0 or 1.
int compareFields(std::initializer_list<std::pair<int, int>> fields)
{
    for (const auto& [a, b] : fields) {
        if (a != b)
            return a < b ? -1 : 1;
    }
    return 0;
}

int compareTimes(const SolarTime& a, const SolarTime& b)
{
    // The clock fields decide only when the dates are equal; otherwise the date alone gives the
    // order.
    if (a.solarDay().equals(b.solarDay()))
        return compareFields({{a.hour(), b.hour()}, {a.minute(), b.minute()}, {a.second(), b.second()}});
    return compareFields({{a.year(), b.year()}, {a.month(), b.month()}, {a.day(), b.day()}});
}

} // namespace

SolarTime::SolarTime(int year, int month, int day, int hour, int minute, int second)
    : day_(year, month, day)
    , hour_(checkedField(hour, 23, "hour"))
    , minute_(checkedField(minute, 59, "minute"))
    , second_(checkedField(second, 59, "second"))
{
}

bool SolarTime::isBefore(const SolarTime& other) const
{
    return compareTimes(*this, other) < 0;
}

bool SolarTime::isAfter(const SolarTime& other) const
{
    return compareTimes(*this, other) > 0;
}

SolarTime SolarTime::next(int seconds) const
{
    if (seconds == 0)
        return *this;
    // Widened before adding, since second_ plus a large int would overflow.
    const long long s = static_cast<long long>(second_) + seconds;
    const long long mi = minute_ + floorDiv(s, 60);
    const long long h = hour_ + floorDiv(mi, 60);
    // Counting from midnight keeps the clock time out of the floating-point day value; only whole
    // days are added. From 00:00:00, next(-1) gives s, mi and h all -1, so the date moves back one
    // day and the clock reads 23:59:59.
    const double start = JulianDay::fromDateTime(year(), month(), day(), 0, 0, 0).value();
    const SolarTime date = JulianDay::fromValue(start + static_cast<double>(floorDiv(h, 24))).solarTime();
    return SolarTime(date.year(), date.month(), date.day(), floorMod(h, 24), floorMod(mi, 60), floorMod(s, 60));
}

std::string SolarTime::name() const
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", hour_, minute_, second_);
    return buffer;
}

std::string SolarTime::text() const
{
    return day_.text() + " " + name();
}

} // namespace calendar
