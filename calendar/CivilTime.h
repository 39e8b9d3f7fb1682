#pragma once

namespace calendar {

// A civil date and time read off a Julian day (Julian calendar before
// 15 October 1582, Gregorian from then on).
struct CivilTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    // Rounded half away from zero, so it can be 60: the caller carries it.
    int second = 0;
};

CivilTime civilTimeOfJulianDay(double julianDay);

} // namespace calendar
