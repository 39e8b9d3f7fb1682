#pragma once

#include "calendar/JulianDay.h"
#include "calendar/LunarYear.h"
#include "calendar/SixtyCycle.h"

#include <string>
#include <vector>

namespace calendar {

// A month of a lunar year, addressed by a signed month number: 1..12, or -1..-12 for the leap month of
// that number. Its first day and length come from the new moons.
class LunarMonth : public AbstractCulture {
public:
    // Throws std::invalid_argument for a bad year, "illegal lunar month: <m>" for 0 or beyond ±12, and
    // "illegal leap month <m> in lunar year<year>" for a leap month the year does not have.
    LunarMonth(int year, int month);

    static LunarMonth fromYearMonth(int year, int month) { return LunarMonth(year, month); }
    static const std::vector<std::string>& nameTable();

    LunarYear lunarYear() const { return year_; }
    int year() const { return year_.year(); }
    int month() const { return month_; }
    bool isLeap() const { return leap_; }
    // The signed month number (negative for the leap month).
    int signedMonth() const { return leap_ ? -month_ : month_; }
    int dayCount() const { return dayCount_; }
    int indexInYear() const { return indexInYear_; }
    // The whole Julian day number (noon) of the first day.
    JulianDay firstJulianDay() const { return firstJulianDay_; }
    // The month's pair; a leap month has the pair of the ordinary month of its number.
    SixtyCycle sixtyCycle() const;

    std::string name() const override;
    std::string text() const override;

private:
    LunarYear year_;
    int month_ = 0;
    bool leap_ = false;
    int dayCount_ = 0;
    int indexInYear_ = 0;
    JulianDay firstJulianDay_;
};

} // namespace calendar
