/*
 * Checks a month number against 1 to 12 and works out the month's length from a fixed table, the
 * year's leap rule and one special month.
 */
#include "calendar/SolarMonth.h"

#include <array>
#include <stdexcept>

namespace calendar {

namespace {

int checkedMonth(int month)
{
    if (month < 1 || month > 12)
        throw std::invalid_argument("illegal solar month: " + std::to_string(month));
    return month;
}

} // namespace

const std::vector<std::string>& SolarMonth::nameTable()
{
    static const std::vector<std::string> table = [] {
        std::vector<std::string> names;
        for (int m = 1; m <= 12; ++m)
            names.push_back(std::to_string(m) + "月");
        return names;
    }();
    return table;
}

SolarMonth::SolarMonth(int year, int month) : year_(year), month_(checkedMonth(month)) {}

int SolarMonth::dayCount() const
{
    static constexpr std::array<int, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Days 1 to 4 and 15 to 31 exist, 4 + 17 = 21. The result is a count of days, not the last day
    // number.
    if (year() == 1582 && month_ == 10)
        return 21;
    int count = days[static_cast<std::size_t>(month_ - 1)];
    // The table holds 28 for February; isLeap picks the rule for the year, so February 1500 has 29
    // days and February 1700 has 28.
    if (month_ == 2 && year_.isLeap())
        ++count;
    return count;
}

std::string SolarMonth::name() const
{
    return nameTable()[static_cast<std::size_t>(month_ - 1)];
}

std::string SolarMonth::text() const
{
    return year_.text() + name();
}

} // namespace calendar
