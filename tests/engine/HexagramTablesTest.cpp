/*
 * Keeps a separate statement of the hexagram rules, as literal tables and small helpers, and holds
 * the engine's table, embedded text, lookups and classic charts against it. The main test walks
 * the grid by palace and stage, splits each code into its lower and upper trigram, and derives
 * from these the row, the entry and the six lines it expects. The palace, stage and grid tables
 * are tied together by index alone, so reordering one means reordering the others.
 */
#include "engine/ClassicChart.h"
#include "engine/HexagramTableText.h"
#include "engine/HexagramTables.h"
#include "JsonCompare.h"
#include "support/ErrorText.h"
#include "support/TestRegistry.h"

#include <QTest>

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>

using namespace engine;
using nlohmann::json;

namespace {

// One entry serves in two roles: as a palace it gives the element that relations are judged
// against, and as a trigram it gives the pillars for either half of a hexagram, bottom line first.
// The codes match the JSON rows, the characters match the native structures.
struct Palace {
    const char* code;
    const char* name;
    const char* element;     // element code
    const char* elementName; // element character
    const char* inner[3];    // na jia as the lower trigram
    const char* outer[3];    // na jia as the upper trigram
};

// 乾 and 坤 change stem between the halves (甲 to 壬, 乙 to 癸); the other six use one stem throughout.
const Palace palaces[] = {
    {"qian", "乾", "metal", "金", {"甲子", "甲寅", "甲辰"}, {"壬午", "壬申", "壬戌"}},
    {"kan", "坎", "water", "水", {"戊寅", "戊辰", "戊午"}, {"戊申", "戊戌", "戊子"}},
    {"gen", "艮", "earth", "土", {"丙辰", "丙午", "丙申"}, {"丙戌", "丙子", "丙寅"}},
    {"zhen", "震", "wood", "木", {"庚子", "庚寅", "庚辰"}, {"庚午", "庚申", "庚戌"}},
    {"xun", "巽", "wood", "木", {"辛丑", "辛亥", "辛酉"}, {"辛未", "辛巳", "辛卯"}},
    {"li", "离", "fire", "火", {"己卯", "己丑", "己亥"}, {"己酉", "己未", "己巳"}},
    {"kun", "坤", "earth", "土", {"乙未", "乙巳", "乙卯"}, {"癸丑", "癸亥", "癸酉"}},
    {"dui", "兑", "metal", "金", {"丁巳", "丁卯", "丁丑"}, {"丁亥", "丁酉", "丁未"}},
};

// Digits run from the bottom line up with 1 for yang, so zhen, "100", has its yang line at the
// bottom and gen, "001", at the top. An unknown code makes at() throw.
const char* trigramDigits(const std::string& code)
{
    static const std::map<std::string, const char*> digits{{"qian", "111"}, {"dui", "110"}, {"li", "101"},
                                                           {"zhen", "100"}, {"xun", "011"}, {"kan", "010"},
                                                           {"gen", "001"},  {"kun", "000"}};
    return digits.at(code);
}

const Palace& palaceOfDigits(const std::string& digits)
{
    for (const Palace& p : palaces) {
        // The std::string on the right makes this a comparison of contents; two const char*
        // operands would compare addresses.
        if (trigramDigits(p.code) == digits)
            return p;
    }
    // The eight palaces cover every pattern of three binary digits, so this is reached just for a
    // wrong length or another character.
    throw std::logic_error("no trigram " + digits);
}

struct Stage {
    const char* code;
    int shi;
    int ying;
};

const Stage stages[] = {{"pure", 6, 3},   {"first", 1, 4}, {"second", 2, 5},    {"third", 3, 6},
                        {"fourth", 4, 1}, {"fifth", 5, 2}, {"wandering", 4, 1}, {"returning", 3, 6}};

// The code puts the lower trigram's digits first, while the name says the upper one first: 水雷屯 is
// 100010, with 雷 (100) below and 水 (010) above.
struct Cell {
    const char* code;
    const char* name;
    int kingWen;
};

// Rows in the palace order above, columns in the stage order above.
const Cell grid[8][8] = {
    {{"111111", "乾为天", 1}, {"011111", "天风姤", 44}, {"001111", "天山遁", 33}, {"000111", "天地否", 12},
     {"000011", "风地观", 20}, {"000001", "山地剥", 23}, {"000101", "火地晋", 35}, {"111101", "火天大有", 14}},
    {{"010010", "坎为水", 29}, {"110010", "水泽节", 60}, {"100010", "水雷屯", 3}, {"101010", "水火既济", 63},
     {"101110", "泽火革", 49}, {"101100", "雷火丰", 55}, {"101000", "地火明夷", 36}, {"010000", "地水师", 7}},
    {{"001001", "艮为山", 52}, {"101001", "山火贲", 22}, {"111001", "山天大畜", 26}, {"110001", "山泽损", 41},
     {"110101", "火泽睽", 38}, {"110111", "天泽履", 10}, {"110011", "风泽中孚", 61}, {"001011", "风山渐", 53}},
    {{"100100", "震为雷", 51}, {"000100", "雷地豫", 16}, {"010100", "雷水解", 40}, {"011100", "雷风恒", 32},
     {"011000", "地风升", 46}, {"011010", "水风井", 48}, {"011110", "泽风大过", 28}, {"100110", "泽雷随", 17}},
    {{"011011", "巽为风", 57}, {"111011", "风天小畜", 9}, {"101011", "风火家人", 37}, {"100011", "风雷益", 42},
     {"100111", "天雷无妄", 25}, {"100101", "火雷噬嗑", 21}, {"100001", "山雷颐", 27}, {"011001", "山风蛊", 18}},
    {{"101101", "离为火", 30}, {"001101", "火山旅", 56}, {"011101", "火风鼎", 50}, {"010101", "火水未济", 64},
     {"010001", "山水蒙", 4}, {"010011", "风水涣", 59}, {"010111", "天水讼", 6}, {"101111", "天火同人", 13}},
    {{"000000", "坤为地", 2}, {"100000", "地雷复", 24}, {"110000", "地泽临", 19}, {"111000", "地天泰", 11},
     {"111100", "雷天大壮", 34}, {"111110", "泽天夬", 43}, {"111010", "水天需", 5}, {"000010", "水地比", 8}},
    {{"110110", "兑为泽", 58}, {"010110", "泽水困", 47}, {"000110", "泽地萃", 45}, {"001110", "泽山咸", 31},
     {"001010", "水山蹇", 39}, {"001000", "地山谦", 15}, {"001100", "雷山小过", 62}, {"110100", "雷泽归妹", 54}},
};

// The five relations by the generating cycle 金 水 木 火 土.
std::string relation(const std::string& element, const std::string& palaceElement)
{
    // Each element generates the next one and the last generates the first, so the order is part
    // of the calculation.
    const std::string cycle[] = {"金", "水", "木", "火", "土"};
    const auto at = [&cycle](const std::string& e) {
        for (int i = 0; i < 5; ++i) {
            if (cycle[i] == e)
                return i;
        }
        return -1;
    };
    // Indexed by the steps from the palace element forward to the line's: 0 the same, 1 generated
    // by the palace, 2 controlled by it, 3 controlling it, 4 generating it.
    const char* names[] = {"兄弟", "子孙", "妻财", "官鬼", "父母"};
    // Adding 5 keeps the index from going negative, since % takes the sign of its left operand.
    // Metal in a water palace gives (0 - 1 + 5) % 5 = 4, 父母.
    return names[(at(element) - at(palaceElement) + 5) % 5];
}

std::string elementOfBranch(const std::string& branch)
{
    static const std::map<std::string, std::string> elements{
        {"子", "水"}, {"丑", "土"}, {"寅", "木"}, {"卯", "木"}, {"辰", "土"}, {"巳", "火"},
        {"午", "火"}, {"未", "土"}, {"申", "金"}, {"酉", "金"}, {"戌", "土"}, {"亥", "水"}};
    return elements.at(branch);
}

using shiyuan::test::failureOf;

} // namespace

class HexagramTablesTest : public QObject {
    Q_OBJECT

private slots:
    void allSixtyFourHexagrams()
    {
        const json& table = hexagramTable();
        QCOMPARE(table.size(), std::size_t(64));
        std::set<std::string> codes;
        for (std::size_t p = 0; p < 8; ++p) {
            const Palace& palace = palaces[p];
            for (std::size_t s = 0; s < 8; ++s) {
                const Cell& cell = grid[p][s];
                const std::string code = cell.code;
                codes.insert(code);
                const json& row = table.at(code);
                const Palace& lower = palaceOfDigits(code.substr(0, 3));
                const Palace& upper = palaceOfDigits(code.substr(3));
                // The whole row is compared, so a key too many fails as surely as a wrong value.
                const json expected{{"codeBottomUp", code},
                                    {"kingWenNumber", cell.kingWen},
                                    {"name", cell.name},
                                    {"lowerTrigram", lower.code},
                                    {"upperTrigram", upper.code},
                                    {"palaceTrigram", palace.code},
                                    {"palaceElement", palace.element},
                                    {"palaceStage", stages[s].code},
                                    {"shiPosition", stages[s].shi},
                                    {"yingPosition", stages[s].ying}};
                QCOMPARE(row, expected);

                // The native entry names palace, element and trigrams by character where the JSON
                // row uses codes, hence the other fields of Palace here.
                const HexagramEntry& entry = lookupHexagram(code);
                QCOMPARE(entry.name, std::string(cell.name));
                QCOMPARE(entry.palace, std::string(palace.name));
                QCOMPARE(entry.palaceElement, std::string(palace.elementName));
                QCOMPARE(entry.lowerTrigram, std::string(lower.name));
                QCOMPARE(entry.upperTrigram, std::string(upper.name));

                // Na jia: inner half of the lower trigram, outer half of the upper; relations against the palace.
                const ClassicChart chart = computeClassicChart(code, BaZi{}, {});
                const Palace& pure = palaceOfDigits(trigramDigits(palace.code));
                for (std::size_t i = 0; i < 6; ++i) {
                    // For 100010 the lower 震 gives 庚子 庚寅 庚辰 and the upper 坎 gives 戊申 戊戌 戊子. The
                    // index drops by 3 for the upper half because each half array starts at 0.
                    const std::string naJia = i < 3 ? lower.inner[i] : upper.outer[i - 3];
                    const std::string hidden = i < 3 ? pure.inner[i] : pure.outer[i - 3];
                    const ClassicLine& line = chart[i];
                    QCOMPARE(stemNameOf(line.mainPillar) + branchNameOf(line.mainPillar), naJia);
                    // These characters take three bytes each in UTF-8, so substr(3) cuts off the
                    // stem and leaves the branch: 庚子 becomes 子.
                    QCOMPARE(line.mainElement, elementOfBranch(naJia.substr(3)));
                    // The palace's element counts here, not that of the trigram the line belongs
                    // to.
                    QCOMPARE(line.mainRelative, relation(line.mainElement, palace.elementName));
                    QCOMPARE(stemNameOf(line.hiddenPillar) + branchNameOf(line.hiddenPillar), hidden);
                    QCOMPARE(line.hiddenRelative, relation(elementOfBranch(hidden.substr(3)), palace.elementName));
                }
                // Column 0 holds the pure hexagrams, the codes that purePalaceCodes gives for each
                // palace character.
                if (s == 0)
                    QCOMPARE(purePalaceCodes().at(palace.name), code);
            }
        }
        // Every grid code was found in a table of 64 rows; if the codes are also 64 different
        // ones, both hold exactly the same set. A code repeated in the grid would make this count
        // smaller.
        QCOMPARE(codes.size(), std::size_t(64));
    }

    void embeddedTextIsCompactInKingWenOrder()
    {
        const std::string_view text = hexagramTableText();
        // The size is in bytes, so any edit to the embedded text, even a single space, has to be
        // matched here.
        QCOMPARE(text.size(), std::size_t(13933));
        QVERIFY(text.substr(0, 10) == R"({"111111":)");
        // 坤为地 is number 2 and 水雷屯 number 3, so 000000 comes first. Sorting by code would also put
        // it ahead of 111111, which the check above rules out.
        QVERIFY(text.find(R"("000000":)") < text.find(R"("100010":)"));
        const std::string_view entry =
            R"("100010":{"codeBottomUp":"100010","kingWenNumber":3,"name":"水雷屯","lowerTrigram":"zhen",)"
            R"("upperTrigram":"kan","palaceTrigram":"kan","palaceElement":"water","palaceStage":"second",)"
            R"("shiPosition":2,"yingPosition":5})";
        // Searching the raw text pins the order of the fields too, which a parsed json value loses
        // because it sorts its keys.
        QVERIFY(text.find(entry) != std::string_view::npos);
    }

    void lookupFailures()
    {
        const std::string missing = "六十四卦表中未找到该卦码";
        // A short code, a code of the right length with a foreign character and an empty one all
        // end in the same message.
        QCOMPARE(failureOf([] { lookupHexagram("0101"); }), missing);
        QCOMPARE(failureOf([] { lookupHexagram("01010x"); }), missing);
        QCOMPARE(failureOf([] { lookupHexagram(""); }), missing);
        QCOMPARE(ganZhiFromNames("甲", "子").stem, 0);
        QCOMPARE(ganZhiFromNames("癸", "亥").branch, 11);
        // Both names are wrong here and the error is about the stem, so the stem is checked before
        // the branch.
        QCOMPARE(failureOf([] { ganZhiFromNames("木", "马"); }), std::string("无效的天干: 木"));
        QCOMPARE(failureOf([] { ganZhiFromNames("甲", "马"); }), std::string("无效的地支: 马"));
    }

    void vocabularyMaps()
    {
        QCOMPARE(spiritCodes().at("螣蛇"), std::string("tengShe"));
        QCOMPARE(spiritCodes().at("腾蛇"), std::string("tengShe"));
        // Six spirits make seven entries because 螣蛇 and 腾蛇 are two spellings of one.
        QCOMPARE(spiritCodes().size(), std::size_t(7));
        QCOMPARE(relationCodes().at("妻财"), std::string("wealth"));
        QCOMPARE(relationCodes().at("官鬼"), std::string("officials"));
        QCOMPARE(branchElements().size(), std::size_t(12));
        QCOMPARE(sixSpiritStart().at("己"), 3);
        QCOMPARE(elementOrder().at("土"), 4);
        QCOMPARE(naJiaStems().at("坤")[3], std::string("癸"));
        QCOMPARE(naJiaBranches().at("离")[5], std::string("巳"));
        QVERIFY(linePositionNames[5] == "上爻");
        QVERIFY(stemCodes[4] == branchCodes[6]); // "wu" names both 戊 and 午
    }
};

SHIYUAN_TEST(HexagramTablesTest)
#include "HexagramTablesTest.moc"
