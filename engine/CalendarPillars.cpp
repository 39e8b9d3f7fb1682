#include "engine/CalendarPillars.h"

#include "calendar/JulianDay.h"

namespace engine {

// Interim rule until the lunar calendar and its sexagenary hour land: the day pillar of a civil
// date is its Julian day number minus 11 in the sixty cycle, and the hour stem follows the stem of
// the day that the zi hour opens. This is the only place that computes day and hour pillars.
DayHourPillars dayAndHourPillars(const calendar::SolarTime& time, bool distinguish)
{
    const double noon = calendar::JulianDay::fromDateTime(time.year(), time.month(), time.day(), 12, 0, 0).value();
    const int civilDay = static_cast<int>(noon) - 11;
    const int ziDay = time.hour() >= 23 ? civilDay + 1 : civilDay;
    const int branch = ((time.hour() + 1) / 2) % 12;
    const int ziDayStem = ((ziDay % 10) + 10) % 10;
    const int stem = (branch + (ziDayStem % 5) * 2) % 10;
    // The sexagenary index with this stem and branch (they share parity).
    return DayHourPillars{calendar::SixtyCycle(distinguish ? civilDay : ziDay),
                          calendar::SixtyCycle(6 * stem - 5 * branch)};
}

} // namespace engine
