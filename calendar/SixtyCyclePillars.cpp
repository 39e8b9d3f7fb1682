#include "calendar/SixtyCyclePillars.h"

#include "calendar/LunarHour.h"
#include "calendar/SolarTerm.h"

#include <cmath>
#include <stdexcept>

namespace calendar {

SixtyCycleYear::SixtyCycleYear(int year) : year_(year)
{
    if (year < -1 || year > 9999)
        throw std::invalid_argument("illegal sixty cycle year: " + std::to_string(year));
}

std::string SixtyCycleYear::name() const
{
    return SixtyCycle(year_ - 4).text() + "年";
}

SixtyCycleHour::SixtyCycleHour(const SolarTime& time) : solarTime_(time)
{
    const int solarYear = time.year();
    const JulianDay springDay = SolarTerm::fromIndex(solarYear, 3).julianDay();
    const SolarTime spring = springDay.solarTime();

    const LunarHour lunarHour = time.lunarHour();
    const LunarDay lunarDay = lunarHour.lunarDay();
    LunarYear lunarYear = lunarDay.lunarMonth().lunarYear();
    const bool beforeSpring = time.isBefore(spring);
    if (lunarYear.year() == solarYear && beforeSpring)
        lunarYear = lunarYear.next(-1);
    else if (lunarYear.year() < solarYear && !beforeSpring)
        lunarYear = lunarYear.next(1);

    // Month-opening terms passed since 立春 of the solar year; the December solstice counts after 大雪.
    const SolarTerm term = time.term();
    const int termIndex = term.index();
    // Compared as Julian days: the solstice before 0001-01-01 has no civil time here, and a
    // solstice is months away from any 立春, so the seconds never decide.
    const bool decemberSolstice = termIndex < 3 && term.julianDay().value() > springDay.value();
    const int passed = static_cast<int>(std::floor((termIndex + (decemberSolstice ? 21 : -3)) * 0.5));

    SixtyCycle dayPillar = lunarDay.sixtyCycle();
    if (time.hour() > 22)
        dayPillar = dayPillar.next(1);
    const SixtyCycle monthPillar = LunarMonth::fromYearMonth(solarYear, 1).sixtyCycle().next(passed);

    day_.emplace(time.solarDay(), SixtyCycleMonth(SixtyCycleYear::fromYear(lunarYear.year()), monthPillar),
                 dayPillar);
    hour_.emplace(lunarHour.sixtyCycle());
}

SixtyCycle SixtyCycleHour::yearPillar() const
{
    return SixtyCycle(day_.value().sixtyCycleMonth().sixtyCycleYear().year() - 4);
}

SixtyCycleHour SolarTime::sixtyCycleHour() const
{
    return SixtyCycleHour(*this);
}

} // namespace calendar
