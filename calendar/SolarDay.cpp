/*
 * Builds a civil date by checking the day against its month, so that name() can index the 31 day
 * names without a range check.
 */
#include "calendar/SolarDay.h"

#include <stdexcept>

namespace calendar {

namespace {

int checkedDay(const SolarMonth& month, int day)
{
    bool bad = day < 1;
    // dayCount() is 21 for this month and cannot bound the day number: 4 is followed directly by
    // 15, so 31 is accepted and 10 is refused.
    if (month.year() == 1582 && month.month() == 10)
        bad = bad || (day > 4 && day < 15) || day > 31;
    else
        bad = bad || day > month.dayCount();
    if (bad) {
        throw std::invalid_argument("illegal solar day: " + std::to_string(month.year()) + "-"
                                    + std::to_string(month.month()) + "-" + std::to_string(day));
    }
    return day;
}

} // namespace

const std::vector<std::string>& SolarDay::nameTable()
{
    static const std::vector<std::string> table = [] {
        std::vector<std::string> names;
        for (int d = 1; d <= 31; ++d)
            names.push_back(std::to_string(d) + "日");
        return names;
    }();
    return table;
}

// month_ is declared before day_ and so is built first, which lets checkedDay read it; keep that
// member order.
SolarDay::SolarDay(int year, int month, int day) : month_(year, month), day_(checkedDay(month_, day)) {}

std::string SolarDay::name() const
{
    return nameTable()[static_cast<std::size_t>(day_ - 1)];
}

std::string SolarDay::text() const
{
    return month_.text() + name();
}

} // namespace calendar
