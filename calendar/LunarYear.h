#pragma once

#include "calendar/Culture.h"

#include <string>

namespace calendar {

// A lunar year -1 to 9999, named by its sexagenary pair (农历甲辰年).
class LunarYear : public AbstractCulture {
public:
    // Decodes the leap-month table on first use, then throws std::invalid_argument "illegal lunar year: <year>"
    // for a year outside -1..9999.
    explicit LunarYear(int year);

    static LunarYear fromYear(int year) { return LunarYear(year); }

    int year() const { return year_; }
    // The leap month of the year, 0 when it has none.
    int leapMonth() const;
    int monthCount() const { return leapMonth() > 0 ? 13 : 12; }
    LunarYear next(int n) const { return LunarYear(year_ + n); }

    std::string name() const override;

private:
    int year_;
};

} // namespace calendar
