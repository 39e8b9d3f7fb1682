#pragma once

#include "calendar/LunarMonth.h"

#include <string>
#include <vector>

namespace calendar {

// A day of a lunar month (初一 to 三十).
class LunarDay : public AbstractCulture {
public:
    // Builds the month first; throws std::invalid_argument "illegal day <d> in <month text>".
    LunarDay(int year, int month, int day);

    static LunarDay fromDate(int year, int month, int day) { return LunarDay(year, month, day); }
    static const std::vector<std::string>& nameTable();

    LunarMonth lunarMonth() const { return month_; }
    int day() const { return day_; }
    // The day's pair: its own Julian day number minus 11 in the sixty cycle; it changes at midnight.
    SixtyCycle sixtyCycle() const;

    std::string name() const override;
    std::string text() const override;

private:
    LunarMonth month_;
    int day_;
};

} // namespace calendar
