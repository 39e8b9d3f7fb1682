/*
 * Places a lunar month by counting new moons from a base for its year. The constructor validates
 * the number, works out the month's position, and reads the first day and length from two
 * successive new moons; the pair and the names then follow from the stored numbers.
 */
#include "calendar/LunarMonth.h"

#include "calendar/TermsAndNewMoons.h"

#include <cstdlib>
#include <stdexcept>

namespace calendar {

namespace {

// Years that open at another month than usual: under the calendar of the years 9 to 23 the year began one
// month earlier, and 239 and 240 keep the usual start even after a leap month at the year's end.
int firstMonthOffset(int year)
{
    if (year >= 9 && year <= 23)
        return 1;
    // A leap month 11 or 12 in the year before pushes the start one new moon later. Year 0 looks
    // back to year -1, whose leap month is 11, and so gets 3.
    if (LunarYear(year - 1).leapMonth() > 10 && year != 239 && year != 240)
        return 3;
    return 2;
}

} // namespace

const std::vector<std::string>& LunarMonth::nameTable()
{
    static const std::vector<std::string> table = {
        "正月", "二月", "三月", "四月", "五月", "六月", "七月", "八月", "九月", "十月", "十一月", "十二月",
    };
    return table;
}

LunarMonth::LunarMonth(int year, int month) : year_(year), firstJulianDay_(JulianDay::fromValue(0))
{
    if (month == 0 || month < -12 || month > 12)
        throw std::invalid_argument("illegal lunar month: " + std::to_string(month));
    leap_ = month < 0;
    month_ = std::abs(month);
    const int leapMonth = year_.leapMonth();
    if (leap_ && month_ != leapMonth)
        throw std::invalid_argument("illegal leap month " + std::to_string(month_) + " in lunar year"
                                    + std::to_string(year));
    const double base = lunarYearNewMoonBase(year);
    const int offset = firstMonthOffset(year);
    // With leap month 4, month 4 has index 3, the leap month 4 and month 5 index 5.
    indexInYear_ = month_ - 1 + ((leap_ || (leapMonth > 0 && month_ > leapMonth)) ? 1 : 0);
    // The mean month length gives only an estimate; newMoonDay turns it into the actual day,
    // counted from 2451545.
    const double estimate = base + 29.5306 * (offset + indexInYear_);
    const double first = newMoonDay(estimate);
    firstJulianDay_ = JulianDay::fromValue(first + 2451545);
    dayCount_ = static_cast<int>(newMoonDay(estimate + 29.5306) - first);
}

SixtyCycle LunarMonth::sixtyCycle() const
{
    const int yearStem = SixtyCycle(year() - 4).heavenStem().index();
    // Each year stem shifts the months by two stems: 2024 has year stem 0, so month 1 gets stem 2
    // and branch 2.
    const HeavenStem stem(2 * yearStem + month_ + 1);
    const EarthBranch branch(month_ + 1);
    return SixtyCycle(stem.name() + branch.name());
}

std::string LunarMonth::name() const
{
    return (leap_ ? "闰" : "") + nameTable()[static_cast<std::size_t>(month_ - 1)];
}

std::string LunarMonth::text() const
{
    return year_.text() + name();
}

} // namespace calendar
