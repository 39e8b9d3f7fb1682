#pragma once

#include "calendar/SolarMonth.h"

#include <string>
#include <vector>

namespace calendar {

// A civil (Gregorian) date. Lunar and solar-term views of the date are added beside these members.
class SolarDay : public AbstractCulture {
public:
    // Checks year, month, then day ("illegal solar day: <y>-<m>-<d>").
    SolarDay(int year, int month, int day);

    static SolarDay fromDate(int year, int month, int day) { return SolarDay(year, month, day); }
    static const std::vector<std::string>& nameTable();

    SolarMonth solarMonth() const { return month_; }
    int year() const { return month_.year(); }
    int month() const { return month_.month(); }
    int day() const { return day_; }

    std::string name() const override;
    std::string text() const override;

private:
    SolarMonth month_;
    int day_;
};

} // namespace calendar
