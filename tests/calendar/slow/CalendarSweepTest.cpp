#include "TestPaths.h"
#include "calendar/JulianDay.h"
#include "calendar/LunarDay.h"
#include "calendar/SixtyCyclePillars.h"
#include "calendar/SolarTerm.h"
#include "engine/CalendarPillars.h"
#include "engine/PillarBoundaryTable.h"
#include "support/TestRegistry.h"

#include <QFile>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace calendar;

namespace {

std::string timeText(const SolarTime& t)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", t.year(), t.month(), t.day(), t.hour(),
                  t.minute(), t.second());
    return buffer;
}

int sixtyIndex(int stem, int branch)
{
    return (6 * stem - 5 * branch + 60) % 60;
}

int wrap(int value, int size)
{
    return ((value % size) + size) % size;
}

// The pillars that the chart engine derives for a civil time, checked against the day count and the
// hour rule; returns false (after recording the failure) when any differs.
bool derivedRoadHolds(const SolarTime& time, int julianDayNumber)
{
    const std::string text = timeText(time);
    const engine::YearMonthPillars yearMonth = engine::pillarBoundaryAt(text);
    if ((yearMonth.yearStem + yearMonth.yearBranch) % 2 != 0 || (yearMonth.monthStem + yearMonth.monthBranch) % 2 != 0)
        return false;
    const int civilDay = wrap(julianDayNumber - 11, 60);
    const int nextDay = wrap(civilDay + (time.hour() == 23 ? 1 : 0), 60);
    const int branch = (time.hour() + 1) / 2 % 12;
    const int hourIndex = sixtyIndex((branch + nextDay % 10 % 5 * 2) % 10, branch);
    for (bool distinguish : {true, false}) {
        const engine::DayHourPillars pillars = engine::dayAndHourPillars(time, distinguish);
        if (pillars.day.index() != (distinguish ? civilDay : nextDay) || pillars.hour.index() != hourIndex)
            return false;
        if (time.hour() != 23)
            break; // both rules agree before 23:00
    }
    return true;
}

// Checks the dates of one range (Julian day numbers); the day before the range only seeds the continuity
// check when it has one. Records at most ten failing dates.
void sweepDates(int from, int to, bool seedWithDayBefore, std::vector<std::string>& failures)
{
    std::optional<LunarDay> previous;
    if (seedWithDayBefore)
        previous = JulianDay::fromValue(from - 1).solarTime().solarDay().lunarDay();
    for (int jdn = from; jdn <= to && failures.size() < 10; ++jdn) {
        const SolarTime noon = JulianDay::fromValue(jdn).solarTime();
        const LunarDay lunar = noon.solarDay().lunarDay();
        const LunarMonth month = lunar.lunarMonth();
        bool ok = static_cast<int>(month.firstJulianDay().value()) + lunar.day() - 1 == jdn;
        ok = ok && (month.dayCount() == 29 || month.dayCount() == 30);
        ok = ok && (!month.isLeap() || month.lunarYear().leapMonth() == month.month());
        ok = ok && lunar.sixtyCycle().index() == wrap(jdn - 11, 60);
        if (previous) {
            const LunarMonth before = previous->lunarMonth();
            if (lunar.day() == 1)
                ok = ok && previous->day() == before.dayCount()
                    && before.firstJulianDay().value() + before.dayCount() == month.firstJulianDay().value();
            else
                ok = ok && lunar.day() == previous->day() + 1 && before.text() == month.text();
        }
        for (int hour : {0, 1, 11, 12, 22, 23})
            ok = ok && derivedRoadHolds(SolarTime(noon.year(), noon.month(), noon.day(), hour, 0, 0), jdn);
        if (!ok)
            failures.push_back(timeText(noon));
        previous = lunar;
    }
}

} // namespace

class CalendarSweepTest : public QObject {
    Q_OBJECT

private slots:
    // Every civil date of the chart range: the lunar date runs on day by day without gap, months of 29 or
    // 30 days, at most the year's one leap month; the derived road answers at six hours of the day with the
    // day pillar of the Julian day number. The range is split over a few threads.
    void everyDateFrom1900To2100()
    {
        const int first = static_cast<int>(JulianDay::fromDateTime(1900, 1, 1, 12, 0, 0).value());
        const int last = static_cast<int>(JulianDay::fromDateTime(2100, 12, 31, 12, 0, 0).value());
        constexpr int Workers = 4;
        std::vector<std::vector<std::string>> failures(Workers);
        std::vector<std::thread> threads;
        const int span = (last - first) / Workers + 1;
        for (int w = 0; w < Workers; ++w) {
            const int from = first + w * span;
            const int to = std::min(last, from + span - 1);
            threads.emplace_back([from, to, first, &found = failures[static_cast<std::size_t>(w)]] {
                sweepDates(from, to, from > first, found);
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        for (const auto& found : failures) {
            for (const std::string& date : found)
                qWarning("calendar differs on %s", date.c_str());
            QVERIFY(found.empty());
        }
    }

    // At each boundary of the year and month pillars, and one second before it, the table and the calendar's
    // own pillars agree, and the derived road answers.
    void everyPillarBoundary()
    {
        const nlohmann::json& table = engine::pillarBoundaryTable();
        QCOMPARE(table.size(), std::size_t(2413));
        int failures = 0;
        for (std::size_t i = 1; i < table.size() && failures < 10; ++i) {
            const nlohmann::json& row = table[i];
            const std::string start = row[0].get<std::string>();
            int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
            std::sscanf(start.c_str(), "%d-%d-%dT%d:%d:%d", &y, &mo, &d, &h, &mi, &s);
            const SolarTime at(y, mo, d, h, mi, s);
            const int jdn = static_cast<int>(JulianDay::fromDateTime(y, mo, d, 12, 0, 0).value());
            bool ok = true;
            for (const SolarTime& time : {at, at.next(-1)}) {
                const SixtyCycleHour pillars = time.sixtyCycleHour();
                const engine::YearMonthPillars fromTable = engine::pillarBoundaryAt(timeText(time));
                ok = ok && pillars.yearPillar().index() == sixtyIndex(fromTable.yearStem, fromTable.yearBranch)
                    && pillars.monthPillar().index() == sixtyIndex(fromTable.monthStem, fromTable.monthBranch);
                ok = ok && derivedRoadHolds(time, jdn);
            }
            // The start is the term's own instant, to the second.
            const int index = (mo * 2 - 1) % 24;
            ok = ok && timeText(SolarTerm::fromIndex(y, index).julianDay().solarTime()) == start;
            if (!ok) {
                ++failures;
                qWarning("pillar boundary differs at %s", start.c_str());
            }
        }
        QCOMPARE(failures, 0);
    }

    // The casting window's list of solar-term instants is the calendar's own, term by term.
    void solarTermListMatchesTheCalendar()
    {
        QFile file(QStringLiteral(SHIYUAN_SOURCE_DIR "/casting/SolarTermTable.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const nlohmann::json list = nlohmann::json::parse(file.readAll().toStdString());
        QCOMPARE(list.size(), std::size_t(4825));
        SolarTerm term = SolarTerm::fromIndex(1900, 0);
        for (const nlohmann::json& entry : list) {
            QCOMPARE(entry[1].get<std::string>(), term.name());
            QCOMPARE(entry[0].get<std::string>(), timeText(term.julianDay().solarTime()));
            term = term.next(1);
        }
    }
};

SHIYUAN_TEST(CalendarSweepTest)
#include "CalendarSweepTest.moc"
