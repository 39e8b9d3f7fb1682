#include "calendar/SolarTerm.h"

#include "calendar/SolarTime.h"
#include "calendar/TermsAndNewMoons.h"

#include <cmath>
#include <optional>

namespace calendar {

const std::vector<std::string>& SolarTerm::nameTable()
{
    static const std::vector<std::string> table = {
        "冬至", "小寒", "大寒", "立春", "雨水", "惊蛰", "春分", "清明", "谷雨", "立夏", "小满", "芒种",
        "夏至", "小暑", "大暑", "立秋", "处暑", "白露", "秋分", "寒露", "霜降", "立冬", "小雪", "大雪",
    };
    return table;
}

SolarTerm::SolarTerm(int year, int index) : LoopCulture(nameTable())
{
    index_ = indexOf(index);
    year_ = (index + 24 * year) / 24;
    approximateDay_ = solarTermApproximateDay(year_, index_);
}

JulianDay SolarTerm::julianDay() const
{
    return JulianDay::fromValue(nearestTermTime(approximateDay_) + 2451545);
}

SolarTerm SolarTerm::next(int n) const
{
    return SolarTerm((year_ * 24 + index_ + n) / 24, indexOf(index_ + n));
}

std::string SolarTermDay::text() const
{
    return term_.text() + "第" + std::to_string(dayIndex_ + 1) + "天";
}

namespace {

double midnight(int year, int month, int day)
{
    return JulianDay::fromDateTime(year, month, day, 0, 0, 0).value();
}

// A term's exact instant. Instants before 0001-01-01 (the December solstice that opens year 1)
// have no civil time here; they are kept as Julian days, and every date of the calendar lies
// after them.
struct TermStart {
    double julianDay;
    std::optional<SolarTime> time;

    explicit TermStart(const SolarTerm& term)
        : julianDay(term.julianDay().value())
    {
        if (julianDay >= midnight(1, 1, 1))
            time = JulianDay::fromValue(julianDay).solarTime();
    }

    // Midnight at the start of the instant's civil day.
    double dayStart() const
    {
        return time ? midnight(time->year(), time->month(), time->day()) : std::floor(julianDay - 0.5) + 0.5;
    }
};

bool dateBefore(const SolarDay& a, const TermStart& start)
{
    if (!start.time)
        return false;
    const SolarTime& b = *start.time;
    if (a.year() != b.year())
        return a.year() < b.year();
    if (a.month() != b.month())
        return a.month() < b.month();
    return a.day() < b.day();
}

struct TermOfDate {
    SolarTerm term;
    TermStart start;
};

// The term a date lies in, with the instant it began: the term of the second half of the date's month,
// stepped back while the date lies before the term's date.
TermOfDate termOfDate(const SolarDay& date)
{
    int i = date.month() * 2;
    int y = date.year();
    if (i == 24) {
        y += 1;
        i = 0;
    }
    SolarTerm term = SolarTerm::fromIndex(y, i);
    TermStart start(term);
    while (dateBefore(date, start)) {
        term = term.next(-1);
        start = TermStart(term);
    }
    return TermOfDate{term, start};
}

} // namespace

SolarTermDay SolarDay::solarTermDay() const
{
    const TermOfDate found = termOfDate(*this);
    const double days = midnight(year(), month(), day()) - found.start.dayStart();
    return SolarTermDay(found.term, static_cast<int>(days));
}

SolarTerm SolarTime::term() const
{
    const TermOfDate found = termOfDate(solarDay());
    if (found.start.time && isBefore(*found.start.time))
        return found.term.next(-1);
    return found.term;
}

} // namespace calendar
