#include "engine/CalendarPillars.h"

#include "calendar/JulianDay.h"

#include <cmath>

namespace engine {

namespace {

int wrap(int value, int size)
{
    return ((value % size) + size) % size;
}

} // namespace

// The calendar's own pillars, taken straight from the Julian day number: the sexagenary day of a civil date is
// its day number minus 11 (the lunar day's pair), and from 23:00 the zi hour and the pillar day belong to the
// next day. The hour stem follows from the day stem by the five-rat rule. The day changes at midnight when
// distinguish is true, at 23:00 when it is false.
DayHourPillars dayAndHourPillars(const calendar::SolarTime& time, bool distinguish)
{
    const int dayNumber = static_cast<int>(
        std::lround(calendar::JulianDay::fromDateTime(time.year(), time.month(), time.day(), 12, 0, 0).value()));
    const int civilDay = wrap(dayNumber - 11, 60);
    const int pillarDay = wrap(civilDay + (time.hour() > 22 ? 1 : 0), 60);
    const int branch = (time.hour() + 1) / 2 % 12;
    const int stem = (branch + pillarDay % 10 % 5 * 2) % 10;
    const int hour = wrap(6 * stem - 5 * branch, 60);
    return DayHourPillars{calendar::SixtyCycle::fromIndex(distinguish ? civilDay : pillarDay),
                          calendar::SixtyCycle::fromIndex(hour)};
}

} // namespace engine
