/*
 * Checks a year against 1 to 9999 and applies the leap rule of its period.
 */
#include "calendar/SolarYear.h"

#include <stdexcept>

namespace calendar {

SolarYear::SolarYear(int year) : year_(year)
{
    if (year < 1 || year > 9999)
        throw std::invalid_argument("illegal solar year: " + std::to_string(year));
}

bool SolarYear::isLeap() const
{
    // 1500 is leap here and 1700 is not; the two rules agree from 1582 to 1599, which holds no
    // century year.
    if (year_ < 1600)
        return year_ % 4 == 0;
    return (year_ % 4 == 0 && year_ % 100 != 0) || year_ % 400 == 0;
}

std::string SolarYear::name() const
{
    return std::to_string(year_) + "年";
}

} // namespace calendar
