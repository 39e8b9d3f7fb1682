#pragma once

#include "calendar/StemBranchNames.h"
#include "engine/GanZhi.h"

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

// The chart engine's vocabulary. Inside the computation every stem, branch, element, trigram,
// relation and spirit is a Chinese-character text; requests and snapshots carry ASCII codes.
namespace engine {

using TextMap = std::map<std::string, std::string, std::less<>>;
using SixTexts = std::array<std::string, 6>;

using calendar::stemNames;
inline constexpr std::array<std::string_view, 10> stemCodes{"jia", "yi",   "bing", "ding", "wu",
                                                            "ji",  "geng", "xin",  "ren",  "gui"};
using calendar::branchNames;
inline constexpr std::array<std::string_view, 12> branchCodes{"zi", "chou", "yin",  "mao", "chen", "si",
                                                              "wu", "wei",  "shen", "you", "xu",   "hai"};
inline constexpr std::array<std::string_view, 12> branchElementNames{"水", "土", "木", "木", "土", "火",
                                                                     "火", "土", "金", "金", "土", "水"};
inline constexpr std::array<std::string_view, 12> branchElementCodes{
    "water", "earth", "wood", "wood", "earth", "fire", "fire", "earth", "metal", "metal", "earth", "water"};
inline constexpr std::array<std::string_view, 6> linePositionNames{"初爻", "二爻", "三爻",
                                                                   "四爻", "五爻", "上爻"};
// Relation index: the line's element against the palace element (same, generated, overcome,
// overcoming, generating).
inline constexpr std::array<std::string_view, 5> sixRelationNames{"兄弟", "子孙", "妻财", "官鬼", "父母"};
inline constexpr std::array<std::string_view, 6> sixSpiritNames{"青龙", "朱雀", "勾陈",
                                                                "螣蛇", "白虎", "玄武"};

// Relation name to code ("兄弟" to "siblings" ...).
const TextMap& relationCodes();
// Spirit name to code; the variant 腾蛇 maps like 螣蛇.
const TextMap& spiritCodes();
// Day stem character to the spirit index of the bottom line.
const std::map<std::string, int, std::less<>>& sixSpiritStart();
// Trigram character to six stem or branch characters: places 0..2 the inner half, 3..5 the outer.
const std::map<std::string, SixTexts, std::less<>>& naJiaStems();
const std::map<std::string, SixTexts, std::less<>>& naJiaBranches();
// Branch character to its element character.
const TextMap& branchElements();
// Element character to its place in the generating cycle (金 0, 水 1, 木 2, 火 3, 土 4).
const std::map<std::string, int, std::less<>>& elementOrder();
// Palace character to the code of its pure hexagram.
const TextMap& purePalaceCodes();
// Trigram code ("qian") to character and element code ("metal") to character.
const TextMap& trigramNamesByCode();
const TextMap& elementNamesByCode();
// Element character to element code.
const TextMap& elementCodesByName();

struct HexagramEntry {
    std::string name;
    std::string palace;
    std::string palaceElement;
    std::string lowerTrigram;
    std::string upperTrigram;
};

const std::unordered_map<std::string, HexagramEntry>& hexagramEntries();

// Throws std::invalid_argument "六十四卦表中未找到该卦码" for an unknown code.
const HexagramEntry& lookupHexagram(std::string_view code);

// Throws std::invalid_argument "无效的天干: ..." or "无效的地支: ..." (the stem is checked first).
GanZhi ganZhiFromNames(std::string_view stem, std::string_view branch);
std::string stemNameOf(const GanZhi& ganZhi);
std::string branchNameOf(const GanZhi& ganZhi);

// Index of a code in its table, or -1.
int stemIndexOfCode(std::string_view code);
int branchIndexOfCode(std::string_view code);

} // namespace engine
