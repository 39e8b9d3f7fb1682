#pragma once

#include "calendar/SolarYear.h"

#include <string>
#include <vector>

namespace calendar {

// A month of a Gregorian year.
class SolarMonth : public AbstractCulture {
public:
    // Checks the year first, then the month ("illegal solar month: <month>").
    SolarMonth(int year, int month);

    static SolarMonth fromYearMonth(int year, int month) { return SolarMonth(year, month); }
    static const std::vector<std::string>& nameTable();

    SolarYear solarYear() const { return year_; }
    int year() const { return year_.year(); }
    int month() const { return month_; }
    // 21 for October 1582, the month of the Gregorian reform.
    int dayCount() const;

    std::string name() const override;
    std::string text() const override;

private:
    SolarYear year_;
    int month_;
};

} // namespace calendar
