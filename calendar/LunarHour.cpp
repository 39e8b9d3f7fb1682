/*
 * Derives the two-hour period and its pair from the hour, and converts a solar time by way of its
 * lunar day.
 */
#include "calendar/LunarHour.h"

#include "calendar/SolarTime.h"

#include <stdexcept>

namespace calendar {

LunarHour::LunarHour(int year, int month, int day, int hour, int minute, int second)
    : day_(year, month, day), hour_(hour), minute_(minute), second_(second)
{
    if (hour < 0 || hour > 23)
        throw std::invalid_argument("illegal hour: " + std::to_string(hour));
    if (minute < 0 || minute > 59)
        throw std::invalid_argument("illegal minute: " + std::to_string(minute));
    if (second < 0 || second > 59)
        throw std::invalid_argument("illegal second: " + std::to_string(second));
}

SixtyCycle LunarHour::sixtyCycle() const
{
    SixtyCycle day = day_.sixtyCycle();
    if (hour_ > 22)
        day = day.next(1);
    // Hours 23 and 0 both give branch 0, as the second term removes the 12 that hour 23 would
    // yield.
    const int branch = (hour_ + 1) / 2 - ((hour_ + 1) / 24) * 12;
    // The day stem adds an even offset, so stem and branch keep equal parity, as a valid pair
    // needs. On a day with stem 0, 23:30 uses stem 1 and gets 0 + 2 = 2.
    const HeavenStem stem(branch + (day.heavenStem().index() % 5) * 2);
    return SixtyCycle(stem.name() + EarthBranch(branch).name());
}

std::string LunarHour::name() const
{
    return EarthBranch((hour_ + 1) / 2).name() + "时";
}

std::string LunarHour::text() const
{
    return day_.text() + sixtyCycle().name() + "时";
}

LunarHour SolarTime::lunarHour() const
{
    const LunarDay day = solarDay().lunarDay();
    const LunarMonth month = day.lunarMonth();
    // The signed month number carries the leap flag; month() would select the ordinary month
    // instead.
    return LunarHour(month.year(), month.signedMonth(), day.day(), hour(), minute(), second());
}

} // namespace calendar
