#pragma once

#include <string>

// Solar terms and new moons. Day counts are days from J2000.0 (Julian day minus 2451545); instants are
// fractional day counts in China Standard Time; a civil day is the whole day count floor(x + 0.5).

namespace calendar {

double termDay(double dayCount);
double newMoonDay(double dayCount);
double nearestTermTime(double dayCount);
double termTime(double target);
double newMoonTime(double target);
double elongationTime(double target);

// Civil day of the solar term of the given index (0 = the winter solstice in December of year - 1,
// 1..23 the terms of January to December of year), found from the winter-solstice estimate of the year.
double solarTermApproximateDay(int year, int index);

// Estimate of the new moon on or before the winter solstice in December of year - 1: the base from which the
// months of the lunar year are counted.
double lunarYearNewMoonBase(int year);

std::string expandCorrectionData(const std::string& packed);

// The expanded correction digits of the fast-formula eras (one per term, one per new moon).
const std::string& termCorrections();
const std::string& newMoonCorrections();

} // namespace calendar
