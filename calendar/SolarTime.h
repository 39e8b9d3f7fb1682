#pragma once

#include "calendar/SolarDay.h"

#include <string>

namespace calendar {

// A civil date and wall-clock time without zone (the engine passes China Standard Time).
// Term, lunar-hour and pillar views of the time are added beside these members.
class SolarTime : public AbstractCulture {
public:
    // Checks the date first, then hour, minute and second ("illegal hour: <h>" and so on).
    SolarTime(int year, int month, int day, int hour, int minute, int second);

    static SolarTime fromDateTime(int year, int month, int day, int hour, int minute, int second)
    {
        return SolarTime(year, month, day, hour, minute, second);
    }

    SolarDay solarDay() const { return day_; }
    int year() const { return day_.year(); }
    int month() const { return day_.month(); }
    int day() const { return day_.day(); }
    int hour() const { return hour_; }
    int minute() const { return minute_; }
    int second() const { return second_; }

    bool isBefore(const SolarTime& other) const;
    bool isAfter(const SolarTime& other) const;
    // The time n seconds later (earlier when negative).
    SolarTime next(int seconds) const;

    std::string name() const override;
    std::string text() const override;

private:
    SolarDay day_;
    int hour_;
    int minute_;
    int second_;
};

} // namespace calendar
