/*
 * Builds the chart snapshot as a JSON value from inputs that were already checked. snapshotChart
 * computes the six lines, lineRecords turns them into JSON, spiritStars looks for stars among
 * those records, and assembleSnapshot joins the parts with the input, calendar and version fields.
 * Line records and chart lines share one index, counted from the bottom, so both must keep the
 * same order. The date helpers at the top serve only the conversion of local time to a UTC text.
 */
#include "engine/ChartSnapshot.h"

#include "engine/HexagramTableText.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

namespace engine {

namespace {

using nlohmann::json;

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    // January and February count as months of the year before, which puts a leap day at the very
    // end of the counted year. 1970-01-01 becomes year 1969 with day of year 306.
    y -= m <= 2;
    // An era is 400 years or 146097 days. Subtracting 399 from a negative year makes the division
    // round down, so that yoe stays within 0..399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // (153 * n + 2) / 5 is the number of days before month n counted from March: 0 for March, 31
    // for April, 61 for May. For 1970-01-01, n is 10, which gives 306.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the count reached at 1970-01-01, so that date gives 0: 4 * 146097 + 135080 -
    // 719468.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// Reverses daysFromCivil step by step. Day 0 becomes 719468, era 4, day of era 135080, year of era
// 369 and day of year 306, and comes back as 1970-01-01.
CivilDate civilFromDays(std::int64_t z)
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // The divisions remove the leap days counted so far, so that 365 divides evenly into years.
    // Day 1460 is the leap day that ends the fourth year: (1460 - 1) / 365 gives 3, where the
    // plain 1460 / 365 would already give 4.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the next calendar year, so the one taken off in daysFromCivil
    // is added back.
    return CivilDate{static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

// C++ division rounds towards zero, which is wrong for moments before 1970. For -1800 / 86400 it
// gives 0, and the correction makes it -1.
std::int64_t floorDiv(std::int64_t a, std::int64_t b)
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// A code that is not in the table throws here instead of yielding an empty entry.
const json& tableEntry(const std::string& code)
{
    return hexagramTable().at(code);
}

// Star values by day-branch group (branch index mod 4): peach blossom, travel horse, canopy.
constexpr std::array<std::array<int, 4>, 3> groupStars{{
    {9, 6, 3, 0},  // you, wu, mao, zi
    {2, 11, 8, 5}, // yin, hai, shen, si
    {4, 1, 10, 7}, // chen, chou, xu, wei
}};

// Star values by day stem: nobleman (two), prosperity, literary.
struct StemStars {
    std::array<int, 2> nobleman;
    int prosperity;
    int literary;
};

// Rows are indexed by day stem, and the numbers are branch indexes. Stem 0 has its nobleman on
// branches 1 and 7, prosperity on 2 and literary on 5.
constexpr std::array<StemStars, 10> stemStars{{
    {{1, 7}, 2, 5},  {{0, 8}, 3, 6},  {{11, 9}, 5, 8}, {{11, 9}, 6, 9}, {{1, 7}, 5, 8},
    {{0, 8}, 6, 9},  {{1, 7}, 8, 11}, {{2, 6}, 9, 0},  {{3, 5}, 11, 2}, {{3, 5}, 0, 3},
}};

// Looks for the star's branches among the visible primary lines only; hidden and changed lines are
// not searched. Several lines may match, and a star without a match keeps an empty list. lines[i]
// must be the record made from chart[i], because the branch test uses the chart while the copied
// fields come from the record.
json spiritStar(const char* code, const char* name, const std::vector<int>& branches, const json& lines,
                const ClassicChart& chart)
{
    json values = json::array();
    for (const int b : branches)
        values.push_back(branchCodes[static_cast<std::size_t>(b)]);
    json matches = json::array();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const json& line = lines[i];
        const int branch = chart[i].mainPillar.branch;
        if (std::find(branches.begin(), branches.end(), branch) == branches.end())
            continue;
        const auto b = static_cast<std::size_t>(branch);
        json match(json::value_t::object);
        match["position"] = line.at("position");
        match["lineKind"] = "primaryVisible";
        match["sixRelation"] = line.at("sixRelation");
        match["stem"] = line.at("stem");
        match["branch"] = line.at("branch");
        match["ganZhiText"] = line.at("ganZhiText");
        std::string matched(linePositionNames[i]);
        matched.append("，").append(chart[i].mainRelative).append(branchNames[b]).append(branchElementNames[b]);
        match["matchedText"] = std::move(matched);
        matches.push_back(std::move(match));
    }
    json star(json::value_t::object);
    star["code"] = code;
    star["name"] = name;
    star["values"] = std::move(values);
    star["matches"] = std::move(matches);
    return star;
}

json spiritStars(const ChartInputs& inputs, const json& lines, const ClassicChart& chart)
{
    // Branches four apart share a column. Day branch 6 gives column 2, so peach blossom is on
    // branch 3, travel horse on 8 and canopy on 10.
    const auto g = static_cast<std::size_t>(inputs.dayBranch % 4);
    const StemStars& s = stemStars.at(static_cast<std::size_t>(inputs.dayStem));
    json stars = json::array();
    stars.push_back(spiritStar("peachBlossom", "桃花", {groupStars[0][g]}, lines, chart));
    stars.push_back(spiritStar("travelHorse", "驿马", {groupStars[1][g]}, lines, chart));
    stars.push_back(spiritStar("nobleman", "天乙贵人", {s.nobleman[0], s.nobleman[1]}, lines, chart));
    stars.push_back(spiritStar("prosperity", "禄神", {s.prosperity}, lines, chart));
    stars.push_back(spiritStar("literary", "文昌", {s.literary}, lines, chart));
    stars.push_back(spiritStar("canopy", "华盖", {groupStars[2][g]}, lines, chart));
    return stars;
}

// Takes the visible relations of all six lines first, because whether one line shows a hidden
// spirit depends on the others as well.
json lineRecords(const ChartInputs& inputs, const ClassicChart& chart, const json& primaryHexagram)
{
    std::vector<std::string> relations;
    for (const ClassicLine& line : chart)
        relations.push_back(line.mainRelative);
    const auto relationShows = [&relations](const std::string& name) {
        return std::find(relations.begin(), relations.end(), name) != relations.end();
    };
    const int shi = primaryHexagram.at("shiPosition").get<int>();
    const int ying = primaryHexagram.at("yingPosition").get<int>();

    json records = json::array();
    for (std::size_t i = 0; i < chart.size(); ++i) {
        const ClassicLine& line = chart[i];
        const int p = static_cast<int>(i) + 1;
        const int v = inputs.lineValues[i];
        const bool moving = v == 6 || v == 9;
        json record = lineGanZhiJson(line.mainPillar, line.mainRelative);
        json hidden = json::array();
        json flying = nullptr;
        // A hidden line is recorded only when its relation appears on none of the six visible
        // lines. The visible line at the same position is then repeated as the flying spirit.
        // Otherwise the list stays empty and flyingSpirit null.
        if (!line.hiddenRelative.empty() && !relationShows(line.hiddenRelative)) {
            json spirit = lineGanZhiJson(line.hiddenPillar, line.hiddenRelative);
            spirit["sourcePurePalacePosition"] = p;
            hidden.push_back(std::move(spirit));
            flying = lineGanZhiJson(line.mainPillar, line.mainRelative);
        }
        json changedTo = nullptr;
        json changedLine = nullptr;
        if (moving) {
            // Only 6 and 9 reach this point, so a value other than 6 is the old yang that turns to
            // yin.
            changedTo = v == 6 ? "yang" : "yin";
            changedLine = lineGanZhiJson(line.changedPillar, line.changedRelative);
            // This copies changedTo, so it has to come before the move into the record below.
            changedLine["yinYang"] = changedTo;
        }
        // The reference stays valid while keys are added, because this JSON type keeps its objects
        // in a std::map. With a type that stores members in a vector, such as ordered_json, it
        // could dangle.
        const std::string& branch = record.at("branch").get_ref<const std::string&>();
        record["position"] = p;
        record["yinYang"] = v % 2 == 1 ? "yang" : "yin";
        record["moving"] = moving;
        record["changedTo"] = std::move(changedTo);
        record["sixSpirit"] = spiritCodes().at(line.spirit);
        record["isShi"] = shi == p;
        record["isYing"] = ying == p;
        // Both sides are texts from branchCodes: setDay fills the void pair and lineGanZhiJson
        // writes the record's branch. Changing the form on one side alone would make isVoid false
        // throughout.
        record["isVoid"] = branch == inputs.voidBranches[0] || branch == inputs.voidBranches[1];
        record["hiddenSpirits"] = std::move(hidden);
        record["flyingSpirit"] = std::move(flying);
        record["changedLine"] = std::move(changedLine);
        records.push_back(std::move(record));
    }
    return records;
}

// Manual pillars take precedence, since distinguish has no effect on them. The other two texts
// record whether the day pillar changed at midnight or at 23:00.
const char* calendarRuleVersion(const ChartInputs& inputs)
{
    if (inputs.manual)
        return "manual-pillars-v2";
    return inputs.distinguish ? "calendar-1.5.0-midnight-next-day-zi-shanghai"
                              : "calendar-1.5.0-zi-initial-next-day-zi-shanghai";
}

} // namespace

// Main, hidden, flying and changed lines are all written through here, so they share the same
// keys. The element is that of the branch, not the stem. An unknown relation name and a stem or
// branch outside its table both throw.
json lineGanZhiJson(const GanZhi& ganZhi, std::string_view relationName)
{
    const auto s = static_cast<std::size_t>(ganZhi.stem);
    const auto b = static_cast<std::size_t>(ganZhi.branch);
    const auto relation = relationCodes().find(relationName);
    if (relation == relationCodes().end())
        throw std::out_of_range("unknown six relation");
    json line(json::value_t::object);
    line["sixRelation"] = relation->second;
    line["stem"] = stemCodes.at(s);
    line["branch"] = branchCodes.at(b);
    line["element"] = branchElementCodes.at(b);
    std::string text(stemNames.at(s));
    text.append(branchNames.at(b));
    line["ganZhiText"] = std::move(text);
    return line;
}

// The lookup supplies the entry, then its trigram names and palace element are replaced by names
// translated from the table's codes. A code without a translation throws.
HexagramEntry hexagramEntryFromTable(const std::string& code)
{
    HexagramEntry entry = lookupHexagram(code);
    const json& row = tableEntry(code);
    entry.lowerTrigram = trigramNamesByCode().at(row.at("lowerTrigram").get<std::string>());
    entry.upperTrigram = trigramNamesByCode().at(row.at("upperTrigram").get<std::string>());
    entry.palaceElement = elementNamesByCode().at(row.at("palaceElement").get<std::string>());
    return entry;
}

std::string utcInstantText(int year, int month, int day, int hour, int minute, int second)
{
    const std::int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    // The local time is taken as eight hours ahead of UTC for all years. 1970-01-01 07:30:00 gives
    // -1800 seconds, which is day -1 and second 84600 of that day, so the text reads
    // 1969-12-31T23:30:00.000Z.
    const std::int64_t seconds = ((days * 24 + (hour - 8)) * 60 + minute) * 60 + second;
    const std::int64_t utcDays = floorDiv(seconds, 86400);
    const std::int64_t ofDay = seconds - utcDays * 86400;
    const CivilDate date = civilFromDays(utcDays);
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02d:%02d:%02d.000Z", static_cast<long long>(date.year),
                  date.month, date.day, static_cast<int>(ofDay / 3600), static_cast<int>(ofDay / 60 % 60),
                  static_cast<int>(ofDay % 60));
    return buffer;
}

// Starts from the classic chart and then overwrites the stems, branches and relations of the main
// lines, and of the changed lines when there are any.
ClassicChart snapshotChart(const ChartInputs& inputs)
{
    ClassicChart chart = computeClassicChart(inputs.primaryCode, inputs.baZi, inputs.movingPositions);
    // Na jia and relations again from the table's own trigram and element names.
    const HexagramEntry primary = hexagramEntryFromTable(inputs.primaryCode);
    generateTianGanAndDiZhi(chart, primary, PillarMode::Main);
    assignWuXingAndLiuQin(chart, primary.palaceElement, true);
    // Without a moving line the changed pass is skipped, and lineRecords reads the changed fields
    // of moving lines only. Relations of changed lines are worked out against the palace element
    // of the primary hexagram, not that of the changed one.
    if (!inputs.movingPositions.empty()) {
        generateTianGanAndDiZhi(chart, hexagramEntryFromTable(inputs.changedCode), PillarMode::Changed);
        assignWuXingAndLiuQin(chart, primary.palaceElement, false);
    }
    return chart;
}

const char* calendarRuleVersionOf(const ChartInputs& inputs)
{
    return calendarRuleVersion(inputs);
}

json assembleSnapshot(const ChartInputs& inputs)
{
    const ClassicChart chart = snapshotChart(inputs);
    const json& primaryHexagram = tableEntry(inputs.primaryCode);
    const bool anyMoving = !inputs.movingPositions.empty();
    // When no line moves, the changed code equals the primary code, and null tells readers that
    // there is no second hexagram.
    json changedHexagram = anyMoving ? tableEntry(inputs.changedCode) : json(nullptr);

    // The records must exist before the stars, which copy fields from them. Both are moved into
    // the snapshot only at the end, after their last use.
    json lines = lineRecords(inputs, chart, primaryHexagram);
    json stars = spiritStars(inputs, lines, chart);

    json input(json::value_t::object);
    input["lineStatesBottomUp"] = inputs.lineStates;
    input["localDateTime"] = inputs.timeText;
    input["zoneId"] = "Asia/Shanghai";
    // 28800 is 8 * 3600 and has to agree with the eight hours that utcInstantText subtracts.
    input["offsetSeconds"] = 28800;
    input["utcInstant"] =
        utcInstantText(inputs.year, inputs.month, inputs.day, inputs.hour, inputs.minute, inputs.second);
    input["calendarMode"] = inputs.manual ? "manualPillars" : "derivedCivilTime";
    input["manualPillars"] = inputs.manualPillars;

    json calendar(json::value_t::object);
    calendar["yearPillar"] = inputs.yearPillar;
    calendar["monthPillar"] = inputs.monthPillar;
    calendar["dayPillar"] = inputs.dayPillar;
    calendar["hourPillar"] = inputs.hourPillar;
    // Month and day must be objects with a branch here, as a null would throw. Year and hour are
    // copied as they are and may be null with manual pillars.
    calendar["monthBuildBranch"] = inputs.monthPillar.at("branch");
    calendar["dayBranch"] = inputs.dayPillar.at("branch");
    calendar["xunKongBranches"] = json::array({inputs.voidBranches[0], inputs.voidBranches[1]});

    json snapshot(json::value_t::object);
    snapshot["resultSchemaVersion"] = 5;
    snapshot["engineVersion"] = "1.1.0";
    snapshot["ruleProfile"] = "zeduza-cn-v1";
    snapshot["calendarRuleVersion"] = calendarRuleVersion(inputs);
    snapshot["formatterVersion"] = 3;
    snapshot["input"] = std::move(input);
    snapshot["calendar"] = std::move(calendar);
    snapshot["primaryHexagram"] = primaryHexagram;
    snapshot["changedHexagram"] = std::move(changedHexagram);
    snapshot["linesBottomUp"] = std::move(lines);
    snapshot["shenSha"] = std::move(stars);
    return snapshot;
}

} // namespace engine
