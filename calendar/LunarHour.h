#pragma once

#include "calendar/LunarDay.h"

#include <string>

namespace calendar {

// A point in time within a lunar day; its two-hour period (时辰) follows from the hour.
class LunarHour : public AbstractCulture {
public:
    // Builds the day first, then checks hour, minute and second as a solar time does.
    LunarHour(int year, int month, int day, int hour, int minute, int second);

    LunarDay lunarDay() const { return day_; }
    int hour() const { return hour_; }
    int minute() const { return minute_; }
    int second() const { return second_; }
    // The pair of the two-hour period; from 23:00 the stem follows the next day.
    SixtyCycle sixtyCycle() const;

    std::string name() const override;
    std::string text() const override;

private:
    LunarDay day_;
    int hour_;
    int minute_;
    int second_;
};

} // namespace calendar
