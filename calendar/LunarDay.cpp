/*
 * Validates and names lunar days, and also holds the conversion from a solar day. That conversion
 * starts at the lunar month with the solar month's number and walks back through previousMonth
 * until the date falls inside.
 */
#include "calendar/LunarDay.h"

#include "calendar/SolarDay.h"
#include "calendar/SolarTime.h"

#include <stdexcept>

namespace calendar {

const std::vector<std::string>& LunarDay::nameTable()
{
    static const std::vector<std::string> table = {
        "初一", "初二", "初三", "初四", "初五", "初六", "初七", "初八", "初九", "初十",
        "十一", "十二", "十三", "十四", "十五", "十六", "十七", "十八", "十九", "二十",
        "廿一", "廿二", "廿三", "廿四", "廿五", "廿六", "廿七", "廿八", "廿九", "三十",
    };
    return table;
}

LunarDay::LunarDay(int year, int month, int day) : month_(year, month), day_(day)
{
    if (day < 1 || day > month_.dayCount())
        throw std::invalid_argument("illegal day " + std::to_string(day) + " in " + month_.text());
}

SixtyCycle LunarDay::sixtyCycle() const
{
    // The first day's number plus day_ - 1 is this day's own number, and 11 less aligns the
    // cycles: 2451545 gives 2451534, stem 4 and branch 6.
    const int x = static_cast<int>(month_.firstJulianDay().value() + day_ - 12);
    return SixtyCycle(HeavenStem(x).name() + EarthBranch(x).name());
}

std::string LunarDay::name() const
{
    return nameTable()[static_cast<std::size_t>(day_ - 1)];
}

std::string LunarDay::text() const
{
    return month_.text() + name();
}

namespace {

double midnight(const SolarTime& time)
{
    return JulianDay::fromDateTime(time.year(), time.month(), time.day(), 0, 0, 0).value();
}

// The month before a lunar month, across the year boundary and leap months.
LunarMonth previousMonth(const LunarMonth& month)
{
    // The zero-based index of a month equals the one-based position of the month before it; 0
    // means the last month of the previous year.
    int p = month.indexInYear();
    LunarYear year = month.lunarYear();
    while (p <= 0) {
        year = year.next(-1);
        p += year.monthCount();
    }
    const int leap = year.leapMonth();
    // With leap month 4, position 5 is the leap month itself, and later positions are one ahead of
    // their month numbers.
    if (leap > 0 && p == leap + 1)
        return LunarMonth::fromYearMonth(year.year(), -leap);
    if (leap > 0 && p > leap)
        return LunarMonth::fromYearMonth(year.year(), p - 1);
    return LunarMonth::fromYearMonth(year.year(), p);
}

} // namespace

LunarDay SolarDay::lunarDay() const
{
    LunarMonth month = LunarMonth::fromYearMonth(year(), this->month());
    const double date = JulianDay::fromDateTime(year(), this->month(), day(), 0, 0, 0).value();
    // The first day is stored as noon, so it is taken back to midnight to make the difference
    // whole days.
    int d = static_cast<int>(date - midnight(month.firstJulianDay().solarTime()));
    // A date 9 days before the month starts gives -9; adding a previous month of 30 days gives 21,
    // hence day 22.
    while (d < 0) {
        month = previousMonth(month);
        d += month.dayCount();
    }
    return LunarDay::fromDate(month.year(), month.signedMonth(), d + 1);
}

} // namespace calendar
