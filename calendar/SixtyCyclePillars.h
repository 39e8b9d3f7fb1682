#pragma once

#include "calendar/SixtyCycle.h"
#include "calendar/SolarTime.h"

#include <optional>
#include <string>

namespace calendar {

// The year of the year pillar (a lunar-calendar year number, -1 to 9999), turning at the spring start.
class SixtyCycleYear : public AbstractCulture {
public:
    // Throws std::invalid_argument "illegal sixty cycle year: <year>".
    explicit SixtyCycleYear(int year);

    static SixtyCycleYear fromYear(int year) { return SixtyCycleYear(year); }

    int year() const { return year_; }
    std::string name() const override;

private:
    int year_;
};

class SixtyCycleMonth : public AbstractCulture {
public:
    SixtyCycleMonth(const SixtyCycleYear& year, const SixtyCycle& month) : year_(year), month_(month) {}

    SixtyCycleYear sixtyCycleYear() const { return year_; }
    SixtyCycle sixtyCycle() const { return month_; }

    std::string name() const override { return month_.text() + "月"; }
    std::string text() const override { return year_.text() + name(); }

private:
    SixtyCycleYear year_;
    SixtyCycle month_;
};

class SixtyCycleDay : public AbstractCulture {
public:
    SixtyCycleDay(const SolarDay& solarDay, const SixtyCycleMonth& month, const SixtyCycle& day)
        : solarDay_(solarDay), month_(month), day_(day)
    {
    }

    SolarDay solarDay() const { return solarDay_; }
    SixtyCycleMonth sixtyCycleMonth() const { return month_.value(); }
    SixtyCycle sixtyCycle() const { return day_.value(); }

    std::string name() const override { return day_.value().text() + "日"; }
    std::string text() const override { return month_.value().text() + name(); }

private:
    SolarDay solarDay_;
    std::optional<SixtyCycleMonth> month_;
    std::optional<SixtyCycle> day_;
};

// The four pillars of a civil time: the year turns at the exact instant of 立春, the month at the exact
// instants of the month-opening terms, the day at 23:00 and the hour every two hours.
class SixtyCycleHour : public AbstractCulture {
public:
    explicit SixtyCycleHour(const SolarTime& time);

    SolarTime solarTime() const { return solarTime_; }
    SixtyCycleDay sixtyCycleDay() const { return day_.value(); }

    SixtyCycle yearPillar() const;
    SixtyCycle monthPillar() const { return day_.value().sixtyCycleMonth().sixtyCycle(); }
    // From 23:00 the day pillar is that of the next civil day.
    SixtyCycle dayPillar() const { return day_.value().sixtyCycle(); }
    SixtyCycle hourPillar() const { return hour_.value(); }

    std::string name() const override { return hour_.value().text() + "时"; }
    std::string text() const override { return day_.value().text() + name(); }

private:
    SolarTime solarTime_;
    std::optional<SixtyCycleDay> day_;
    std::optional<SixtyCycle> hour_;
};

} // namespace calendar
