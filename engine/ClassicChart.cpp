/*
 * Builds a six-line chart from a hexagram code, the day stem and the moving positions. Each
 * hexagram in play goes through the same two steps: its trigrams give every line a pillar, then
 * the pillar's branch gives an element and, against the palace element, a relation. A pillar must
 * be filled before its element is read. Main, changed and hidden results share one array of lines
 * and are all measured against the primary hexagram's palace.
 */
#include "engine/ClassicChart.h"

namespace engine {

// The distance from palace to element around the cycle of five picks the name, and adding 5 keeps
// it from going negative: indexes 1 and 3 give (1 - 3 + 5) % 5 = 3. Both texts must be keys of the
// element order, since the results of find are used directly.
std::string_view relationOf(std::string_view element, std::string_view palaceElement)
{
    const auto& order = elementOrder();
    const int e = order.find(element)->second;
    const int p = order.find(palaceElement)->second;
    return sixRelationNames[static_cast<std::size_t>((e - p + 5) % 5)];
}

void generateTianGanAndDiZhi(ClassicChart& lines, const HexagramEntry& entry, PillarMode mode)
{
    const SixTexts& lowerStems = naJiaStems().at(entry.lowerTrigram);
    const SixTexts& lowerBranches = naJiaBranches().at(entry.lowerTrigram);
    const SixTexts& upperStems = naJiaStems().at(entry.upperTrigram);
    const SixTexts& upperBranches = naJiaBranches().at(entry.upperTrigram);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The index does not restart for the upper trigram: line index 3 reads entry 3 of the
        // upper texts.
        const bool inner = i < 3;
        const GanZhi pillar = ganZhiFromNames(inner ? lowerStems[i] : upperStems[i],
                                              inner ? lowerBranches[i] : upperBranches[i]);
        switch (mode) {
        case PillarMode::Main: lines[i].mainPillar = pillar; break;
        case PillarMode::Changed: lines[i].changedPillar = pillar; break;
        case PillarMode::Hidden: lines[i].hiddenPillar = pillar; break;
        }
    }
}

void assignWuXingAndLiuQin(ClassicChart& lines, std::string_view palaceElement, bool main)
{
    for (ClassicLine& line : lines) {
        const std::string& element = branchElements().at(branchNameOf(main ? line.mainPillar : line.changedPillar));
        const std::string relation(relationOf(element, palaceElement));
        if (main) {
            line.mainElement = element;
            line.mainRelative = relation;
        } else {
            line.changedElement = element;
            line.changedRelative = relation;
        }
    }
}

void placeFuShen(const HexagramEntry& pureEntry, std::string_view palaceElement, ClassicChart& lines)
{
    generateTianGanAndDiZhi(lines, pureEntry, PillarMode::Hidden);
    for (ClassicLine& line : lines) {
        line.hiddenElement = branchElements().at(branchNameOf(line.hiddenPillar));
        line.hiddenRelative = std::string(relationOf(line.hiddenElement, palaceElement));
    }
}

ClassicChart computeClassicChart(std::string_view primaryCode, const BaZi& baZi, const std::vector<int>& moving)
{
    const HexagramEntry& primary = lookupHexagram(primaryCode);
    ClassicChart lines{};
    generateTianGanAndDiZhi(lines, primary, PillarMode::Main);
    assignWuXingAndLiuQin(lines, primary.palaceElement, true);

    // Without moving lines the changed texts stay empty and the changed pillars stay at stem 0,
    // branch 0, so only the texts tell that nothing changed.
    if (!moving.empty()) {
        std::string changedCode(primaryCode);
        // Positions must be 1 to 6 and distinct; the same one twice would flip its digit back.
        for (const int position : moving) {
            char& digit = changedCode[static_cast<std::size_t>(position - 1)];
            digit = digit == '0' ? '1' : '0';
        }
        generateTianGanAndDiZhi(lines, lookupHexagram(changedCode), PillarMode::Changed);
        assignWuXingAndLiuQin(lines, primary.palaceElement, false);
    }

    placeFuShen(lookupHexagram(purePalaceCodes().at(primary.palace)), primary.palaceElement, lines);

    // With start 4, line index 3 takes spirit (4 + 3) % 6 = 1.
    const int start = sixSpiritStart().at(stemNameOf(baZi.day));
    for (std::size_t i = 0; i < lines.size(); ++i)
        lines[i].spirit = std::string(sixSpiritNames[(static_cast<std::size_t>(start) + i) % 6]);
    return lines;
}

} // namespace engine
