#pragma once

#include "engine/GanZhi.h"
#include "engine/HexagramTables.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

// One line of a chart; texts are Chinese characters (elements, relation names, spirit name).
struct ClassicLine {
    GanZhi mainPillar;
    std::string mainElement;
    std::string mainRelative;
    GanZhi hiddenPillar;
    std::string hiddenRelative;
    std::string hiddenElement;
    GanZhi changedPillar;
    std::string changedElement;
    std::string changedRelative;
    std::string spirit;
};

// The six lines, bottom line (position 1) first.
using ClassicChart = std::array<ClassicLine, 6>;

enum class PillarMode { Main, Changed, Hidden };

// Relation name of an element against the palace element (both characters).
std::string_view relationOf(std::string_view element, std::string_view palaceElement);

// Na jia of the entry's hexagram into the pillar that the mode selects, for all six lines.
void generateTianGanAndDiZhi(ClassicChart& lines, const HexagramEntry& entry, PillarMode mode);
// Element and relation of the main (or changed) pillar of every line against the palace element.
void assignWuXingAndLiuQin(ClassicChart& lines, std::string_view palaceElement, bool main);
// Hidden spirits from the pure hexagram of the palace.
void placeFuShen(const HexagramEntry& pureEntry, std::string_view palaceElement, ClassicChart& lines);

// The chart of a primary code ("0"/"1", bottom first), the pillars (only the day stem is read)
// and the ascending 1-based moving positions.
ClassicChart computeClassicChart(std::string_view primaryCode, const BaZi& baZi, const std::vector<int>& moving);

} // namespace engine
