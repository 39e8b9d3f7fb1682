/*
 * Writes a chart snapshot, or just its derived parts, directly as compact JSON text without
 * building a document first. The chart is computed once from the inputs, then the line records and
 * stars are appended to a string, while hexagram entries are copied from texts prepared on first
 * use. Keys are written by hand in byte order and commas are placed explicitly, so the sequence of
 * calls is the output format. A new member has to go in at its sorted place, with the first-member
 * flag on the first key of each object.
 */
#include "engine/SnapshotText.h"

#include "engine/CompactJson.h"
#include "engine/HexagramTableText.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <initializer_list>
#include <map>
#include <stdexcept>
#include <string_view>

namespace engine {

namespace {

using nlohmann::json;

// Small writer over the output: every object below spells its keys out in byte order.
class Text {
public:
    // Keeps a reference and appends to whatever the string already holds. The string has to
    // outlive the writer.
    explicit Text(std::string& out) : out_(out) {}

    Text& raw(std::string_view text)
    {
        out_.append(text);
        return *this;
    }
    // ,"key": (the comma left out for the first member of an object)
    Text& key(std::string_view name, bool first = false)
    {
        // Keys are short literals: gathered first, then appended in one piece.
        char piece[64];
        std::size_t n = 0;
        if (!first)
            piece[n++] = ',';
        piece[n++] = '"';
        // Comma, two quotes and colon take 4 bytes, so names of up to 60 bytes fit the 64-byte
        // buffer; longer ones are appended directly. Names are not escaped, so they must need no
        // escaping.
        if (name.size() > sizeof piece - 4) {
            out_.append(piece, n).append(name).append("\":");
            return *this;
        }
        std::memcpy(piece + n, name.data(), name.size());
        n += name.size();
        piece[n++] = '"';
        piece[n++] = ':';
        out_.append(piece, n);
        return *this;
    }
    Text& string(std::string_view text)
    {
        appendJsonString(text, out_);
        return *this;
    }
    Text& number(int value)
    {
        // The longest int, -2147483648, takes 11 characters, so the conversion cannot run out of
        // room and its error code is not examined.
        char buffer[16];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
        out_.append(buffer, static_cast<std::size_t>(result.ptr - buffer));
        return *this;
    }
    Text& boolean(bool value) { return raw(value ? "true" : "false"); }
    Text& value(const json& value)
    {
        appendCompactJson(value, out_);
        return *this;
    }

private:
    std::string& out_;
};

// The written form of each hexagram table entry, made once.
const std::string& tableEntryText(const std::string& code)
{
    // Held in a static map, so the returned references stay valid for the rest of the program.
    static const std::map<std::string, std::string, std::less<>> texts = [] {
        std::map<std::string, std::string, std::less<>> result;
        for (const auto& [entryCode, entry] : hexagramTable().items()) {
            std::string text;
            appendCompactJson(entry, text);
            result.emplace(entryCode, std::move(text));
        }
        return result;
    }();
    const auto found = texts.find(code);
    // The texts cover every code in the table, so a code missing here is missing there too, and
    // at() throws before the end iterator could be dereferenced.
    if (found == texts.end())
        (void)hexagramTable().at(code); // the table's own error
    return found->second;
}

std::string_view relationCode(std::string_view relationName)
{
    // An unknown relation throws instead of producing text with an empty code.
    const auto relation = relationCodes().find(relationName);
    if (relation == relationCodes().end())
        throw std::out_of_range("unknown six relation");
    return relation->second;
}

// The members of a pillar's line form ({"branch","element","ganZhiText","sixRelation","stem"}) one by one:
// other keys of the objects around them fall in between.
void branchMember(Text& text, const GanZhi& pillar, bool first)
{
    // A negative index turns into a huge size_t in the cast, so at() throws for it just as for one
    // that is too large.
    text.key("branch", first).string(branchCodes.at(static_cast<std::size_t>(pillar.branch)));
}

void ganZhiText(Text& text, const GanZhi& pillar)
{
    std::string name(stemNames.at(static_cast<std::size_t>(pillar.stem)));
    name.append(branchNames.at(static_cast<std::size_t>(pillar.branch)));
    text.key("ganZhiText").string(name);
}

void element(Text& text, const GanZhi& pillar)
{
    text.key("element").string(branchElementCodes.at(static_cast<std::size_t>(pillar.branch)));
}

void sixRelation(Text& text, std::string_view relation)
{
    text.key("sixRelation").string(relationCode(relation));
}

void stem(Text& text, const GanZhi& pillar)
{
    text.key("stem").string(stemCodes.at(static_cast<std::size_t>(pillar.stem)));
}

// {"branch","element","ganZhiText","sixRelation",[extra],"stem",[yinYang]}
void lineGanZhi(Text& text, const GanZhi& pillar, std::string_view relation, int sourcePosition = 0,
                std::string_view yinYang = {})
{
    // Serves three uses: a changed line passes yinYang, a hidden spirit passes its source
    // position, and a flying spirit passes neither. The defaults 0 and empty leave the optional
    // members out.
    text.raw("{");
    branchMember(text, pillar, true);
    element(text, pillar);
    ganZhiText(text, pillar);
    sixRelation(text, relation);
    if (sourcePosition > 0)
        text.key("sourcePurePalacePosition").number(sourcePosition);
    stem(text, pillar);
    if (!yinYang.empty())
        text.key("yinYang").string(yinYang);
    text.raw("}");
}

// Writes the six line objects from the bottom up. It yields directly the fields that expandLine
// and convertElementFields restore in the document codec, so a change to one has to be matched in
// the other.
void lineRecords(Text& text, const ChartInputs& inputs, const ClassicChart& chart, const json& primaryHexagram)
{
    const int shi = primaryHexagram.at("shiPosition").get<int>();
    const int ying = primaryHexagram.at("yingPosition").get<int>();
    // True when some line of the chart has this as its main relation, in which case the relation
    // is not hidden.
    const auto relationShows = [&chart](const std::string& name) {
        for (const ClassicLine& line : chart) {
            if (line.mainRelative == name)
                return true;
        }
        return false;
    };
    text.raw("[");
    for (std::size_t i = 0; i < chart.size(); ++i) {
        const ClassicLine& line = chart[i];
        const int p = static_cast<int>(i) + 1;
        const int v = inputs.lineValues[i];
        // With v = 9 the line is moving, changedTo is "yin" and yinYang is "yang" because 9 is
        // odd. With v = 7 it rests, and the "yin" computed for changedTo is not written.
        const bool moving = v == 6 || v == 9;
        // Decides flyingSpirit and hiddenSpirits together: either both are filled or they are null
        // and an empty array.
        const bool hidden = !line.hiddenRelative.empty() && !relationShows(line.hiddenRelative);
        const std::string_view changedTo = v == 6 ? "yang" : "yin";
        const std::string_view branch = branchCodes.at(static_cast<std::size_t>(line.mainPillar.branch));
        if (i > 0)
            text.raw(",");
        text.raw("{");
        branchMember(text, line.mainPillar, true);
        text.key("changedLine");
        if (moving)
            lineGanZhi(text, line.changedPillar, line.changedRelative, 0, changedTo);
        else
            text.raw("null");
        text.key("changedTo");
        if (moving)
            text.string(changedTo);
        else
            text.raw("null");
        element(text, line.mainPillar);
        text.key("flyingSpirit");
        if (hidden)
            lineGanZhi(text, line.mainPillar, line.mainRelative);
        else
            text.raw("null");
        ganZhiText(text, line.mainPillar);
        text.key("hiddenSpirits").raw("[");
        // The hidden spirit sits under this very line, so its source position is p.
        if (hidden)
            lineGanZhi(text, line.hiddenPillar, line.hiddenRelative, p);
        text.raw("]");
        text.key("isShi").boolean(shi == p);
        // Compared as codes, because the void branches are given as text and not as indexes.
        text.key("isVoid").boolean(branch == inputs.voidBranches[0] || branch == inputs.voidBranches[1]);
        text.key("isYing").boolean(ying == p);
        text.key("moving").boolean(moving);
        text.key("position").number(p);
        sixRelation(text, line.mainRelative);
        text.key("sixSpirit").string(spiritCodes().at(line.spirit));
        stem(text, line.mainPillar);
        text.key("yinYang").string(v % 2 == 1 ? "yang" : "yin");
        text.raw("}");
    }
    text.raw("]");
}

// Star values by day-branch group (branch index mod 4) and by day stem, as the document form has them.
constexpr std::array<std::array<int, 4>, 3> groupStars{{{9, 6, 3, 0}, {2, 11, 8, 5}, {4, 1, 10, 7}}};
// The branches that depend on the day stem, one row per stem. For stem 2 these are nobleman 11 and
// 9, prosperity 5 and literary 8.
struct StemStars {
    std::array<int, 2> nobleman;
    int prosperity;
    int literary;
};
constexpr std::array<StemStars, 10> stemStars{{
    {{1, 7}, 2, 5},  {{0, 8}, 3, 6},  {{11, 9}, 5, 8}, {{11, 9}, 6, 9}, {{1, 7}, 5, 8},
    {{0, 8}, 6, 9},  {{1, 7}, 8, 11}, {{2, 6}, 9, 0},  {{3, 5}, 11, 2}, {{3, 5}, 0, 3},
}};

// Writes one star with the lines whose main branch it falls on. "matches" comes before "values"
// because of the key order, and it is an empty array when no line fits.
void spiritStar(Text& text, std::string_view code, std::string_view name, std::initializer_list<int> branches,
                const ClassicChart& chart)
{
    text.raw("{").key("code", true).string(code).key("matches").raw("[");
    bool first = true;
    for (std::size_t i = 0; i < chart.size(); ++i) {
        const ClassicLine& line = chart[i];
        const int branch = line.mainPillar.branch;
        if (std::find(branches.begin(), branches.end(), branch) == branches.end())
            continue;
        const auto b = static_cast<std::size_t>(branch);
        if (!first)
            text.raw(",");
        first = false;
        // The branch was found among the star's values, which lie in 0..11, so the unchecked
        // lookups here stay in range.
        std::string matched(linePositionNames[i]);
        matched.append("，").append(line.mainRelative).append(branchNames[b]).append(branchElementNames[b]);
        text.raw("{");
        branchMember(text, line.mainPillar, true);
        ganZhiText(text, line.mainPillar);
        text.key("lineKind").string("primaryVisible");
        text.key("matchedText").string(matched);
        text.key("position").number(static_cast<int>(i) + 1);
        sixRelation(text, line.mainRelative);
        stem(text, line.mainPillar);
        text.raw("}");
    }
    text.raw("]").key("name").string(name).key("values").raw("[");
    first = true;
    // Values keep the order of the table, so nobleman for stem 2 lists branch 11 before branch 9.
    for (const int b : branches) {
        if (!first)
            text.raw(",");
        first = false;
        text.string(branchCodes[static_cast<std::size_t>(b)]);
    }
    text.raw("]}");
}

void spiritStars(Text& text, const ChartInputs& inputs, const ClassicChart& chart)
{
    // Day branch 5 gives group 1, which selects 6, 11 and 1 from the three rows. An invalid day
    // stem throws at the checked lookup below.
    const auto g = static_cast<std::size_t>(inputs.dayBranch % 4);
    const StemStars& s = stemStars.at(static_cast<std::size_t>(inputs.dayStem));
    text.raw("[");
    // The stars appear in the same order as in the codec's spiritStars. Since that is an array
    // order, it has to be kept in step by hand.
    spiritStar(text, "peachBlossom", "桃花", {groupStars[0][g]}, chart);
    text.raw(",");
    spiritStar(text, "travelHorse", "驿马", {groupStars[1][g]}, chart);
    text.raw(",");
    spiritStar(text, "nobleman", "天乙贵人", {s.nobleman[0], s.nobleman[1]}, chart);
    text.raw(",");
    spiritStar(text, "prosperity", "禄神", {s.prosperity}, chart);
    text.raw(",");
    spiritStar(text, "literary", "文昌", {s.literary}, chart);
    text.raw(",");
    spiritStar(text, "canopy", "华盖", {groupStars[2][g]}, chart);
    text.raw("]");
}

std::string_view changedHexagramText(const ChartInputs& inputs)
{
    // Without moving lines there is no changed hexagram, and changedCode is not looked up. Both
    // results refer to static storage, so the view stays valid after the call.
    if (inputs.movingPositions.empty())
        return "null";
    return tableEntryText(inputs.changedCode);
}

} // namespace

// Produces the four derived members as separate JSON texts, through the same helpers as
// writeSnapshotText, so both give identical text for the same inputs.
DerivedPartTexts writeDerivedParts(const ChartInputs& inputs)
{
    const ClassicChart chart = snapshotChart(inputs);
    DerivedPartTexts parts;
    parts.primaryHexagram = tableEntryText(inputs.primaryCode);
    parts.changedHexagram = changedHexagramText(inputs);
    // Room set aside in advance to limit regrowth while appending; longer text still fits, as the
    // string grows on demand.
    parts.linesBottomUp.reserve(4096);
    Text lines(parts.linesBottomUp);
    lineRecords(lines, inputs, chart, hexagramTable().at(inputs.primaryCode));
    parts.shenSha.reserve(2048);
    Text stars(parts.shenSha);
    spiritStars(stars, inputs, chart);
    return parts;
}

// Writes the complete snapshot. Should a lookup or the chart computation throw, out is left empty
// or partly written, so its content counts only after a normal return.
void writeSnapshotText(const ChartInputs& inputs, std::string& out)
{
    out.clear();
    const ClassicChart chart = snapshotChart(inputs);
    const json& primaryHexagram = hexagramTable().at(inputs.primaryCode);
    Text text(out);
    text.raw("{").key("calendar", true).raw("{");
    // dayBranch and monthBuildBranch repeat the branch of their pillar and are read from it, so
    // the two cannot disagree.
    text.key("dayBranch", true).value(inputs.dayPillar.at("branch"));
    text.key("dayPillar").value(inputs.dayPillar);
    text.key("hourPillar").value(inputs.hourPillar);
    text.key("monthBuildBranch").value(inputs.monthPillar.at("branch"));
    text.key("monthPillar").value(inputs.monthPillar);
    text.key("xunKongBranches").raw("[").string(inputs.voidBranches[0]).raw(",").string(inputs.voidBranches[1]);
    text.raw("]").key("yearPillar").value(inputs.yearPillar).raw("}");
    text.key("calendarRuleVersion").string(calendarRuleVersionOf(inputs));
    text.key("changedHexagram").raw(changedHexagramText(inputs));
    // validateFullSnapshot accepts a fixed set of engine versions and one rule profile. A value it
    // does not know would keep these snapshots from being compacted.
    text.key("engineVersion").string("1.1.0");
    text.key("formatterVersion").number(3);
    text.key("input").raw("{");
    text.key("calendarMode", true).string(inputs.manual ? "manualPillars" : "derivedCivilTime");
    text.key("lineStatesBottomUp").raw("[");
    for (std::size_t i = 0; i < inputs.lineStates.size(); ++i) {
        if (i > 0)
            text.raw(",");
        text.string(inputs.lineStates[i]);
    }
    text.raw("]").key("localDateTime").string(inputs.timeText);
    text.key("manualPillars").value(inputs.manualPillars);
    // 28800 seconds are 8 hours, written as a constant together with the zone name, so neither
    // varies with the inputs.
    text.key("offsetSeconds").number(28800);
    text.key("utcInstant").string(
        utcInstantText(inputs.year, inputs.month, inputs.day, inputs.hour, inputs.minute, inputs.second));
    text.key("zoneId").string("Asia/Shanghai").raw("}");
    text.key("linesBottomUp");
    // The chart computed at the top serves both the lines here and the stars below, which keeps
    // the two parts in agreement.
    lineRecords(text, inputs, chart, primaryHexagram);
    text.key("primaryHexagram").raw(tableEntryText(inputs.primaryCode));
    text.key("resultSchemaVersion").number(5);
    text.key("ruleProfile").string("zeduza-cn-v1");
    text.key("shenSha");
    spiritStars(text, inputs, chart);
    text.raw("}");
}

} // namespace engine
