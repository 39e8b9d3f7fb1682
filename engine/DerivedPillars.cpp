/*
 * Decides whether stored pillars agree with a casting time by computing the acceptable ones and
 * looking the stored ones up. The rule name is turned into day-boundary settings, and the time is
 * parsed and checked for canonical form. Pillars are then computed for the time itself and for the
 * moments a tolerance before and after it, and collected in one set per pillar kind. Each stored
 * pillar is looked up in its own set, independently of the other three.
 */
#include "engine/DerivedPillars.h"

#include "calendar/SolarTime.h"
#include "engine/CalendarPillars.h"
#include "engine/HexagramTables.h"
#include "engine/PillarBoundaryTable.h"

#include <array>
#include <cstdio>
#include <set>
#include <utility>
#include <vector>

namespace engine {

namespace {

// Seconds either side of the casting time within which a neighbouring pillar is still taken.
constexpr int boundaryTolerance = 300;

using Pillar = std::pair<int, int>; // stem, branch

struct DayRules {
    std::vector<bool> distinguish; // true: the day changes at midnight; false: at 23:00
    bool sameDayLateZi = false;    // older rules: from 23:00 the zi hour of the same day
};

// Names must match exactly; for an unknown one rules is left as it was.
bool rulesOf(const std::string& rule, DayRules& rules)
{
    if (rule == "calendar-1.5.0-midnight-next-day-zi-shanghai") {
        rules = {{true}, false};
    } else if (rule == "calendar-1.5.0-zi-initial-next-day-zi-shanghai") {
        rules = {{false}, false};
    } else if (rule == "calendar-1.5.0-midnight-shanghai") {
        rules = {{true}, true};
    } else if (rule == "calendar-1.5.0-sect1-shanghai") {
        // The first rule's day boundary is not recorded with the chart; either is taken.
        rules = {{true, false}, true};
    } else {
        return false;
    }
    return true;
}

// A missing key, a wrong JSON type or a code whose index comes back negative gives false.
bool readPillar(const nlohmann::json& pillars, const char* key, Pillar& pillar)
{
    const auto it = pillars.find(key);
    if (it == pillars.end() || !it->is_object())
        return false;
    const auto stem = it->find("stem");
    const auto branch = it->find("branch");
    if (stem == it->end() || branch == it->end() || !stem->is_string() || !branch->is_string())
        return false;
    pillar = {stemIndexOfCode(stem->get_ref<const std::string&>()),
              branchIndexOfCode(branch->get_ref<const std::string&>())};
    return pillar.first >= 0 && pillar.second >= 0;
}

// Zero padding gives four-digit years a fixed width, so comparing two such texts as strings
// compares the times.
std::string timeText(const calendar::SolarTime& time)
{
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", time.year(), time.month(), time.day(),
                  time.hour(), time.minute(), time.second());
    return text;
}

// The stem repeats every 10 steps and the branch every 12: index 13 is stem 3, branch 1.
Pillar pillarOf(const calendar::SixtyCycle& cycle)
{
    return {cycle.index() % 10, cycle.index() % 12};
}

// Sets merge equal pillars, so away from a boundary the three moments add just one year and one
// month pillar.
struct Candidates {
    std::set<Pillar> year, month, day, hour;
};

void addCandidates(const calendar::SolarTime& time, const DayRules& rules, Candidates& candidates)
{
    const std::string text = timeText(time);
    // A moment outside the range adds nothing: for 2100-12-31T23:58:00 the later one falls in
    // 2101, and the other two decide.
    if (text < "1900-01-01T00:00:00" || text > "2100-12-31T23:59:59")
        return;
    const YearMonthPillars yearMonth = pillarBoundaryAt(text);
    candidates.year.insert({yearMonth.yearStem, yearMonth.yearBranch});
    candidates.month.insert({yearMonth.monthStem, yearMonth.monthBranch});
    for (const bool distinguish : rules.distinguish) {
        const DayHourPillars dayHour = dayAndHourPillars(time, distinguish);
        candidates.day.insert(pillarOf(dayHour.day));
        candidates.hour.insert(pillarOf(dayHour.hour));
    }
    // This hour pillar is added beside those from the loop, so from 23:00 either reading is
    // accepted.
    if (rules.sameDayLateZi && time.hour() == 23) {
        // The zi hour counted from the civil day's own stem (five rats: 甲己 start at 甲子).
        const int dayStem = pillarOf(dayAndHourPillars(time, true).day).first;
        // Day stems 2 and 7 both leave 2, which gives hour stem 4 with branch 0.
        candidates.hour.insert({dayStem % 5 * 2, 0});
    }
}

} // namespace

bool storedPillarsFitCastingTime(const std::string& castingTime, const std::string& calendarRule,
                                 const nlohmann::json& storedCalendar) noexcept
{
    try {
        DayRules rules;
        int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
        if (!rulesOf(calendarRule, rules) || !storedCalendar.is_object()
            || std::sscanf(castingTime.c_str(), "%d-%d-%dT%d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6)
            return false;
        const calendar::SolarTime time(y, mo, d, h, mi, s);
        // sscanf also accepts missing zeros and trailing text; writing the time out again and
        // comparing refuses both "2024-1-5T8:00:00" and a final "Z".
        if (timeText(time) != castingTime)
            return false;
        Candidates candidates;
        // With the day changing at 23:00, a casting time of 22:57:00 also tries 22:52:00 and
        // 23:02:00, so the next day's pillar is allowed too.
        for (const int offset : {-boundaryTolerance, 0, boundaryTolerance})
            addCandidates(time.next(offset), rules, candidates);
        const std::array<std::pair<const char*, const std::set<Pillar>*>, 4> pillars{{
            {"yearPillar", &candidates.year},
            {"monthPillar", &candidates.month},
            {"dayPillar", &candidates.day},
            {"hourPillar", &candidates.hour},
        }};
        for (const auto& [key, allowed] : pillars) {
            Pillar stored;
            if (!readPillar(storedCalendar, key, stored) || allowed->count(stored) == 0)
                return false;
        }
        return true;
    } catch (const std::exception&) {
        // Code called above may throw only types derived from std::exception; anything else would
        // reach noexcept and end the program.
        return false;
    }
}

} // namespace engine
