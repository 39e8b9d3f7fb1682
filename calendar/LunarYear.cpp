/*
 * Checks the year range and derives the leap month and the name from the year number alone.
 */
#include "calendar/LunarYear.h"

#include "calendar/LeapMonthTable.h"
#include "calendar/SixtyCycle.h"

#include <stdexcept>

namespace calendar {

LunarYear::LunarYear(int year) : year_(year)
{
    ensureLunarYearTable();
    if (year < -1 || year > 9999)
        throw std::invalid_argument("illegal lunar year: " + std::to_string(year));
}

int LunarYear::leapMonth() const
{
    return leapMonthOf(year_);
}

std::string LunarYear::name() const
{
    // Year 4 opens a sixty-year cycle, so 2024 gives 2020, position 40.
    return "农历" + SixtyCycle(year_ - 4).text() + "年";
}

} // namespace calendar
