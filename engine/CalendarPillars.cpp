#include "engine/CalendarPillars.h"

#include "calendar/LunarDay.h"
#include "calendar/SixtyCyclePillars.h"

namespace engine {

// The calendar's own pillars: its hour pillar, and either the sexagenary day of the civil date (the day
// changes at midnight) or the pillar day that turns at 23:00.
DayHourPillars dayAndHourPillars(const calendar::SolarTime& time, bool distinguish)
{
    const calendar::SixtyCycleHour pillars = time.sixtyCycleHour();
    const calendar::SixtyCycle day = distinguish ? time.solarDay().lunarDay().sixtyCycle() : pillars.dayPillar();
    return DayHourPillars{day, pillars.hourPillar()};
}

} // namespace engine
