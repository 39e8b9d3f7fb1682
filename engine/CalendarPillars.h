#pragma once

#include "calendar/SixtyCycle.h"
#include "calendar/SolarTime.h"

namespace engine {

// The derived day and hour pillars of a civil time.
struct DayHourPillars {
    calendar::SixtyCycle day;
    calendar::SixtyCycle hour;
};

// The hour pillar is always the calendar's own: from 23:00 it is the zi hour of the next day.
// The day pillar changes at midnight when distinguish is true, at 23:00 when it is false.
DayHourPillars dayAndHourPillars(const calendar::SolarTime& time, bool distinguish);

} // namespace engine
