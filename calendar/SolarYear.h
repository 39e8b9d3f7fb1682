#pragma once

#include "calendar/Culture.h"

namespace calendar {

// A Gregorian year 1 to 9999 (Julian leap rule before 1600).
class SolarYear : public AbstractCulture {
public:
    // Throws std::invalid_argument "illegal solar year: <year>".
    explicit SolarYear(int year);

    static SolarYear fromYear(int year) { return SolarYear(year); }

    int year() const { return year_; }
    bool isLeap() const;
    std::string name() const override;

private:
    int year_;
};

} // namespace calendar
