/*
 * Supplies the fixed vocabulary of the chart engine as lookup tables, and turns names and codes
 * into indexes and back. Each table is a function-local static, built on the first call and then
 * shared by reference, so tables may use one another without depending on start-up order. The
 * stem, branch, pure-palace and trigram-name maps are all drawn from one set of trigram rows. The
 * hexagram map is joined from the parsed hexagram table and the code-to-character maps, and
 * lookupHexagram reads from it.
 */
#include "engine/HexagramTables.h"

#include "engine/HexagramTableText.h"

#include <algorithm>
#include <stdexcept>

namespace engine {

namespace {

// Linear search; N is deduced from the table, so one body serves the stem and the branch arrays. A
// text that is not listed gives -1, which callers must test before using it as an index.
template <std::size_t N>
int indexIn(const std::array<std::string_view, N>& table, std::string_view text)
{
    const auto it = std::find(table.begin(), table.end(), text);
    return it == table.end() ? -1 : static_cast<int>(it - table.begin());
}

// The digits run from the bottom line up, with 1 for an unbroken line: zhen is 100, its one
// unbroken line at the bottom.
struct TrigramRow {
    const char* code;
    const char* name;
    const char* digits;
    const char* element;
    SixTexts stems;
    SixTexts branches;
};

const std::array<TrigramRow, 8>& trigramRows()
{
    // Only qian and kun change stem between the inner and the outer half. The branches go two
    // steps at a time, forwards for qian, zhen, kan and gen (子, 寅, 辰 ...) and backwards for dui,
    // li, xun and kun (未, 巳, 卯 ...).
    static const std::array<TrigramRow, 8> rows{{
        {"qian", "乾", "111", "金", {"甲", "甲", "甲", "壬", "壬", "壬"}, {"子", "寅", "辰", "午", "申", "戌"}},
        {"dui", "兑", "110", "金", {"丁", "丁", "丁", "丁", "丁", "丁"}, {"巳", "卯", "丑", "亥", "酉", "未"}},
        {"li", "离", "101", "火", {"己", "己", "己", "己", "己", "己"}, {"卯", "丑", "亥", "酉", "未", "巳"}},
        {"zhen", "震", "100", "木", {"庚", "庚", "庚", "庚", "庚", "庚"}, {"子", "寅", "辰", "午", "申", "戌"}},
        {"xun", "巽", "011", "木", {"辛", "辛", "辛", "辛", "辛", "辛"}, {"丑", "亥", "酉", "未", "巳", "卯"}},
        {"kan", "坎", "010", "水", {"戊", "戊", "戊", "戊", "戊", "戊"}, {"寅", "辰", "午", "申", "戌", "子"}},
        {"gen", "艮", "001", "土", {"丙", "丙", "丙", "丙", "丙", "丙"}, {"辰", "午", "申", "戌", "子", "寅"}},
        {"kun", "坤", "000", "土", {"乙", "乙", "乙", "癸", "癸", "癸"}, {"未", "巳", "卯", "丑", "亥", "酉"}},
    }};
    return rows;
}

} // namespace

const TextMap& relationCodes()
{
    static const TextMap map{{"兄弟", "siblings"}, {"子孙", "offspring"}, {"妻财", "wealth"},
                             {"官鬼", "officials"}, {"父母", "parents"}};
    return map;
}

const TextMap& spiritCodes()
{
    static const TextMap map{{"青龙", "azureDragon"}, {"朱雀", "vermilionBird"}, {"勾陈", "gouChen"},
                             {"螣蛇", "tengShe"},     {"腾蛇", "tengShe"},       {"白虎", "whiteTiger"},
                             {"玄武", "xuanWu"}};
    return map;
}

const std::map<std::string, int, std::less<>>& sixSpiritStart()
{
    // The values index sixSpiritNames. Stems share a spirit in pairs except 戊 and 己, which start
    // at 2 (勾陈) and 3 (螣蛇), so 庚 and 辛 come to 4 (白虎).
    static const std::map<std::string, int, std::less<>> map{{"甲", 0}, {"乙", 0}, {"丙", 1}, {"丁", 1},
                                                             {"戊", 2}, {"己", 3}, {"庚", 4}, {"辛", 4},
                                                             {"壬", 5}, {"癸", 5}};
    return map;
}

const std::map<std::string, SixTexts, std::less<>>& naJiaStems()
{
    static const auto map = [] {
        std::map<std::string, SixTexts, std::less<>> m;
        for (const auto& row : trigramRows())
            m.emplace(row.name, row.stems);
        return m;
    }();
    return map;
}

const std::map<std::string, SixTexts, std::less<>>& naJiaBranches()
{
    static const auto map = [] {
        std::map<std::string, SixTexts, std::less<>> m;
        for (const auto& row : trigramRows())
            m.emplace(row.name, row.branches);
        return m;
    }();
    return map;
}

const TextMap& branchElements()
{
    static const auto map = [] {
        TextMap m;
        // The two arrays are matched by position, so reordering one without the other would give
        // branches the wrong element.
        for (std::size_t i = 0; i < branchNames.size(); ++i)
            m.emplace(branchNames[i], branchElementNames[i]);
        return m;
    }();
    return map;
}

const std::map<std::string, int, std::less<>>& elementOrder()
{
    // One step on, wrapping from 4 to 0, is the element generated; two steps on is the element
    // overcome, as from 金 (0) to 木 (2).
    static const std::map<std::string, int, std::less<>> map{{"金", 0}, {"水", 1}, {"木", 2}, {"火", 3}, {"土", 4}};
    return map;
}

const TextMap& purePalaceCodes()
{
    static const auto map = [] {
        TextMap m;
        // A pure hexagram is its trigram twice, so 震 with 100 gives 100100.
        for (const auto& row : trigramRows())
            m.emplace(row.name, std::string(row.digits) + row.digits);
        return m;
    }();
    return map;
}

const TextMap& trigramNamesByCode()
{
    static const auto map = [] {
        TextMap m;
        for (const auto& row : trigramRows())
            m.emplace(row.code, row.name);
        return m;
    }();
    return map;
}

const TextMap& elementNamesByCode()
{
    static const TextMap map{{"metal", "金"}, {"wood", "木"}, {"water", "水"}, {"fire", "火"}, {"earth", "土"}};
    return map;
}

const TextMap& elementCodesByName()
{
    // The reverse of elementNamesByCode; the two lists must change together.
    static const TextMap map{{"金", "metal"}, {"木", "wood"}, {"水", "water"}, {"火", "fire"}, {"土", "earth"}};
    return map;
}

const std::unordered_map<std::string, HexagramEntry>& hexagramEntries()
{
    static const auto entries = [] {
        std::unordered_map<std::string, HexagramEntry> map;
        const auto& trigrams = trigramNamesByCode();
        const auto& elements = elementNamesByCode();
        // An unknown trigram or element code makes at() throw. The static then stays unbuilt, and
        // the next call tries again.
        for (const auto& [code, row] : hexagramTable().items()) {
            map.emplace(code, HexagramEntry{row.at("name").get<std::string>(),
                                            trigrams.at(row.at("palaceTrigram").get<std::string>()),
                                            elements.at(row.at("palaceElement").get<std::string>()),
                                            trigrams.at(row.at("lowerTrigram").get<std::string>()),
                                            trigrams.at(row.at("upperTrigram").get<std::string>())});
        }
        return map;
    }();
    return entries;
}

const HexagramEntry& lookupHexagram(std::string_view code)
{
    const auto& entries = hexagramEntries();
    // This map has no lookup by string_view, unlike the std::map tables with std::less<>, so the
    // code is copied into a string first.
    const auto it = entries.find(std::string(code));
    if (it == entries.end())
        throw std::invalid_argument("六十四卦表中未找到该卦码");
    return it->second;
}

GanZhi ganZhiFromNames(std::string_view stem, std::string_view branch)
{
    const int s = indexIn(stemNames, stem);
    if (s < 0)
        throw std::invalid_argument("无效的天干: " + std::string(stem));
    const int b = indexIn(branchNames, branch);
    if (b < 0)
        throw std::invalid_argument("无效的地支: " + std::string(branch));
    return GanZhi{s, b};
}

std::string stemNameOf(const GanZhi& ganZhi)
{
    // at() throws std::out_of_range for a bad index; a negative one becomes a huge unsigned number
    // and is caught the same way.
    return std::string(stemNames.at(static_cast<std::size_t>(ganZhi.stem)));
}

std::string branchNameOf(const GanZhi& ganZhi)
{
    return std::string(branchNames.at(static_cast<std::size_t>(ganZhi.branch)));
}

int stemIndexOfCode(std::string_view code)
{
    return indexIn(stemCodes, code);
}

int branchIndexOfCode(std::string_view code)
{
    return indexIn(branchCodes, code);
}

} // namespace engine
