// Generates the calendar's derived tables from its own solar-term and new-moon functions:
//   calendar/LeapMonthData.cpp        the packed leap-month lists of the lunar years 0..9999
//   engine/PillarBoundaryTableText.cpp  year and month pillars from each month-opening term instant, 1900..2100
//   casting/SolarTermTable.json       every solar-term instant from the winter solstice of 1899 to that of 2100
// It checks that the lunar months built from the leap lists run on without gap or overlap, and fails loudly
// (exit code 1) when a check does not hold. Build and run it with tools/astro/generate_tables.sh.

#include "calendar/CivilTime.h"
#include "calendar/TermsAndNewMoons.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace calendar;

namespace {

[[noreturn]] void fail(const std::string& message)
{
    std::fprintf(stderr, "TermTables: %s\n", message.c_str());
    std::exit(1);
}

// ------------------------------------------------------------------------------------------------ lunar years

constexpr int FirstYear = 0;
constexpr int LastYear = 9999;

double monthStart(int year, int position)
{
    return newMoonDay(lunarYearNewMoonBase(year) + 29.5306 * position);
}

// Start days of the leap months found by the rule of the missing principal term: in a span from one
// solstice month to the next that holds thirteen months, the first month without a principal term
// (an even solar-term index) is the leap month.
std::set<double> leapMonthStarts()
{
    std::set<double> starts;
    for (int s = FirstYear - 1; s <= LastYear + 1; ++s) {
        std::vector<double> months;
        const double end = monthStart(s + 1, 0);
        for (int k = 0; k < 15; ++k) {
            const double start = monthStart(s, k);
            if (start >= end)
                break;
            months.push_back(start);
        }
        months.push_back(end);
        const int count = static_cast<int>(months.size()) - 1;
        if (count != 12 && count != 13)
            fail("solstice span " + std::to_string(s) + " holds " + std::to_string(count) + " months");
        if (count == 12)
            continue;
        std::vector<double> principal;
        for (int i = 0; i < 24; i += 2)
            principal.push_back(solarTermApproximateDay(s, i));
        principal.push_back(solarTermApproximateDay(s + 1, 0));
        int leap = -1;
        for (int k = 1; k < count && leap < 0; ++k) {
            bool hasPrincipal = false;
            for (double z : principal)
                hasPrincipal = hasPrincipal || (z >= months[k] && z < months[k + 1]);
            if (!hasPrincipal)
                leap = k;
        }
        if (leap < 0)
            fail("solstice span " + std::to_string(s) + " has thirteen months but none lacks a principal term");
        starts.insert(months[leap]);
    }
    return starts;
}

int yearOffset(int year, int previousLeap)
{
    if (year >= 9 && year <= 23)
        return 1;
    if (previousLeap > 10 && year != 239 && year != 240)
        return 3;
    return 2;
}

struct LeapResult {
    std::map<int, int> leap;      // lunar year -> leap month
    std::vector<int> discontinuous; // years whose last month does not end where the next year begins
    std::vector<int> irregular;     // years holding a month of other than 29 or 30 days
};

LeapResult leapMonths()
{
    const std::set<double> leapStarts = leapMonthStarts();
    LeapResult result;
    int previous = 11; // the year -1, fixed by rule
    for (int y = FirstYear; y <= LastYear; ++y) {
        const int offset = yearOffset(y, previous);
        int leap = 0;
        for (int i = 1; i <= 12 && leap == 0; ++i) {
            if (leapStarts.count(monthStart(y, offset + i)))
                leap = i;
        }
        // A leap month found at position 12 belongs to this year only when the year really holds thirteen
        // months; otherwise it is the first month of the next year.
        const int nextOffset = yearOffset(y + 1, leap);
        const double end = monthStart(y + 1, nextOffset);
        if (leap != 0 && monthStart(y, offset + 13) != end) {
            const int without = yearOffset(y + 1, 0);
            if (monthStart(y, offset + 12) == monthStart(y + 1, without))
                leap = 0;
        }
        // Where the year's opening month moves (the years 9..23 open a month early), twelve months leave a
        // month between this year and the next that belongs to neither: the year then takes that month as a leap
        // month, the latest number that keeps the next year's opening where it is.
        if (leap == 0 && monthStart(y, offset + 12) != monthStart(y + 1, yearOffset(y + 1, 0))) {
            for (int candidate = 12; candidate >= 1 && leap == 0; --candidate) {
                if (monthStart(y, offset + 13) == monthStart(y + 1, yearOffset(y + 1, candidate)))
                    leap = candidate;
            }
            if (leap == 0)
                fail("lunar year " + std::to_string(y) + " meets the next year with no choice of leap month");
            std::fprintf(stderr, "lunar year %d takes leap month %d to meet the next year\n", y, leap);
        }
        result.leap[y] = leap;
        previous = leap;
    }
    previous = 11;
    for (int y = FirstYear; y <= LastYear; ++y) {
        const int leap = result.leap[y];
        const int offset = yearOffset(y, previous);
        const int months = leap > 0 ? 13 : 12;
        for (int i = 0; i < months; ++i) {
            const double length = monthStart(y, offset + i + 1) - monthStart(y, offset + i);
            if (length != 29 && length != 30)
                result.irregular.push_back(y);
        }
        if (y < LastYear) {
            const int next = yearOffset(y + 1, leap);
            if (monthStart(y, offset + months) != monthStart(y + 1, next))
                result.discontinuous.push_back(y);
        }
        previous = leap;
    }
    return result;
}

const char Alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_@";

std::string packYears(const std::vector<int>& years)
{
    std::string text;
    int sum = 0;
    for (int y : years) {
        const int step = y - sum;
        if (step < 0 || step > 4095)
            fail("leap-year step out of range: " + std::to_string(step));
        text += Alphabet[step / 64];
        text += Alphabet[step % 64];
        sum = y;
    }
    return text;
}

void writeLeapTable(const std::string& path, const LeapResult& result)
{
    std::vector<std::vector<int>> lists(12);
    for (const auto& [year, leap] : result.leap) {
        if (leap > 0)
            lists[leap - 1].push_back(year);
    }
    std::ofstream out(path);
    out << "// Generated by tools/astro/TermTables.cpp from the calendar's own new moons and solar terms;\n"
           "// do not edit by hand. One text per leap-month number: the lunar years 0..9999 whose leap month it is,\n"
           "// as running differences, two characters of a 64-symbol alphabet each.\n"
           "#include \"calendar/LeapMonthTable.h\"\n\n"
           "namespace calendar {\n\n"
           "const std::string_view LeapMonthPackedTexts[12] = {\n";
    std::fprintf(stderr, "leap years per month:");
    for (const auto& list : lists) {
        std::fprintf(stderr, " %zu", list.size());
        const std::string text = packYears(list);
        out << "    \"";
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (i > 0 && i % 100 == 0)
                out << "\"\n    \"";
            out << text[i];
        }
        out << "\",\n";
    }
    std::fprintf(stderr, "\n");
    out << "};\n\n} // namespace calendar\n";
    if (!out)
        fail("cannot write " + path);
}

// ------------------------------------------------------------------------------------------------ term instants

// Civil date and time of a Julian day, seconds rounded half away from zero and carried on.
CivilTime civilOf(double j)
{
    CivilTime t = civilTimeOfJulianDay(j);
    if (t.second == 60) {
        t.second = 0;
        if (++t.minute == 60) {
            t.minute = 0;
            if (++t.hour == 24)
                fail("term instant rounds into the next day; carry not handled");
        }
    }
    return t;
}

std::string timeText(const CivilTime& t)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return buffer;
}

const char* const TermNames[24] = {"冬至", "小寒", "大寒", "立春", "雨水", "惊蛰", "春分", "清明",
                                   "谷雨", "立夏", "小满", "芒种", "夏至", "小暑", "大暑", "立秋",
                                   "处暑", "白露", "秋分", "寒露", "霜降", "立冬", "小雪", "大雪"};

struct TermInstant {
    std::string time;
    int index;
};

std::vector<TermInstant> termInstants()
{
    std::vector<TermInstant> terms;
    auto add = [&](int year, int index) {
        const double instant = nearestTermTime(solarTermApproximateDay(year, index));
        terms.push_back({timeText(civilOf(instant + 2451545)), index});
    };
    add(1900, 0);
    for (int year = 1900; year <= 2100; ++year) {
        for (int index = 1; index < 24; ++index)
            add(year, index);
        add(year + 1, 0);
    }
    for (std::size_t i = 1; i < terms.size(); ++i) {
        if (!(terms[i - 1].time < terms[i].time))
            fail("term instants out of order at " + terms[i].time);
    }
    return terms;
}

void writeText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out)
        fail("cannot write " + path);
}

std::string solarTermTable(const std::vector<TermInstant>& terms)
{
    std::string text = "[";
    for (std::size_t i = 0; i < terms.size(); ++i) {
        if (i > 0)
            text += ',';
        text += "[\"" + terms[i].time + "\",\"" + TermNames[terms[i].index] + "\"]";
    }
    return text + "]";
}

std::string pillarBoundaryTable(const std::vector<TermInstant>& terms)
{
    // 1900-01-01 lies in the 己亥 year and the 丙子 month; each month-opening term moves the month on by one,
    // and the spring start (立春) moves the year on by one.
    int yearStem = 5, yearBranch = 11, monthStem = 2, monthBranch = 0;
    std::string text;
    auto row = [&](const std::string& start) {
        text += text.empty() ? "[" : ",";
        text += "[\"" + start + "\"," + std::to_string(yearStem) + "," + std::to_string(yearBranch) + ","
            + std::to_string(monthStem) + "," + std::to_string(monthBranch) + "]";
    };
    row("1900-01-01T00:00:00");
    int rows = 1;
    for (const TermInstant& term : terms) {
        if (term.index % 2 == 0 || term.time < "1900")
            continue;
        monthStem = (monthStem + 1) % 10;
        monthBranch = (monthBranch + 1) % 12;
        if (term.index == 3) {
            yearStem = (yearStem + 1) % 10;
            yearBranch = (yearBranch + 1) % 12;
        }
        row(term.time);
        ++rows;
    }
    if (rows != 2413)
        fail("pillar boundary table holds " + std::to_string(rows) + " rows");
    return text + "]";
}

// The months must run on exactly everywhere. Only around the calendar reform of 237 (a change of mean month in
// the historical new-moon table, and the years 239 and 240 that keep the usual opening) may a month have other
// than 29 or 30 days.
void checkYears(const char* what, const std::vector<int>& years, bool reformTolerated)
{
    if (years.empty())
        return;
    std::string list;
    for (int y : years)
        list += " " + std::to_string(y);
    std::fprintf(stderr, "%s:%s\n", what, list.c_str());
    for (int y : years) {
        if (!reformTolerated || y < 236 || y > 241)
            fail(std::string(what) + ": " + std::to_string(y));
    }
}

// The table as a C++ source: raw-string pieces of at most 16000 characters (within every compiler's limit for
// one literal), joined once on first use.
std::string pillarBoundarySource(const std::string& json)
{
    std::string source = "// Generated by tools/astro/TermTables.cpp from the calendar's own solar terms; do not edit.\n"
                         "// Year and month pillars from 1900-01-01 and from each month-opening solar term of 1900..2100.\n"
                         "#include \"engine/PillarBoundaryTable.h\"\n\n"
                         "#include <string>\n\n"
                         "namespace engine {\n\n"
                         "std::string_view pillarBoundaryTableText()\n"
                         "{\n"
                         "    static constexpr std::string_view pieces[] = {\n";
    for (std::size_t i = 0; i < json.size(); i += 16000)
        source += "        R\"json(" + json.substr(i, 16000) + ")json\",\n";
    source += "    };\n"
              "    static const std::string text = [] {\n"
              "        std::string joined;\n"
              "        for (std::string_view piece : pieces)\n"
              "            joined += piece;\n"
              "        return joined;\n"
              "    }();\n"
              "    return text;\n"
              "}\n\n"
              "} // namespace engine\n";
    return source;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        fail("usage: TermTables <project root>");
    const std::string root = argv[1];

    const std::vector<TermInstant> terms = termInstants();
    if (terms.size() != 4825)
        fail("solar-term table holds " + std::to_string(terms.size()) + " terms");
    writeText(root + "/casting/SolarTermTable.json", solarTermTable(terms));
    writeText(root + "/engine/PillarBoundaryTableText.cpp", pillarBoundarySource(pillarBoundaryTable(terms)));

    const LeapResult leap = leapMonths();
    checkYears("lunar years whose months do not meet the next year's", leap.discontinuous, false);
    checkYears("lunar years with a month of other than 29 or 30 days", leap.irregular, true);
    writeLeapTable(root + "/calendar/LeapMonthData.cpp", leap);
    return 0;
}
