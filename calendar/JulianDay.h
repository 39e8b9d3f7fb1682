#pragma once

#include "calendar/Culture.h"

namespace calendar {

class SolarTime;

// A Julian day number with its fraction: a whole number is noon, .5 is midnight. Never range-checked.
class JulianDay : public AbstractCulture {
public:
    static JulianDay fromValue(double value) { return JulianDay(value); }
    // The Julian calendar before 15 October 1582, the Gregorian from then on.
    static JulianDay fromDateTime(int year, int month, int day, int hour, int minute, int second);

    double value() const { return value_; }
    SolarTime solarTime() const;
    std::string name() const override;

private:
    explicit JulianDay(double value) : value_(value) {}

    double value_;
};

} // namespace calendar
