#pragma once

#include "calendar/JulianDay.h"
#include "calendar/LoopCulture.h"

#include <string>
#include <vector>

namespace calendar {

// One of the 24 solar terms of a year: index 0 is the winter solstice in December of year - 1, indexes 1 (小寒)
// to 23 (大雪) fall in January to December of year.
class SolarTerm : public LoopCulture {
public:
    // An index past 23 or below 0 moves into the next or previous year.
    SolarTerm(int year, int index);

    static SolarTerm fromIndex(int year, int index) { return SolarTerm(year, index); }
    static const std::vector<std::string>& nameTable();

    int year() const { return year_; }
    // Days since J2000 of the term's civil day.
    double approximateDay() const { return approximateDay_; }
    // The exact instant of the term, Beijing time.
    JulianDay julianDay() const;
    SolarTerm next(int n) const;

private:
    int year_;
    double approximateDay_;
};

// A day counted within the solar term it lies in (0 for the term's own day).
class SolarTermDay : public AbstractCulture {
public:
    SolarTermDay(const SolarTerm& term, int dayIndex) : term_(term), dayIndex_(dayIndex) {}

    SolarTerm solarTerm() const { return term_; }
    int dayIndex() const { return dayIndex_; }

    std::string name() const override { return term_.name(); }
    std::string text() const override;

private:
    SolarTerm term_;
    int dayIndex_;
};

} // namespace calendar
