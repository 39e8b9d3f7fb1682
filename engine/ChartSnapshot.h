#pragma once

#include "engine/ClassicChart.h"
#include "engine/GanZhi.h"
#include "engine/HexagramTables.h"

#include <nlohmann/json.hpp>

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

// The request as understood, with the pillars already derived or checked.
struct ChartInputs {
    std::array<int, 6> lineValues{};
    std::string primaryCode;
    std::string changedCode;
    std::vector<int> movingPositions;
    std::vector<std::string> lineStates;
    std::string timeText;
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    bool manual = false;
    bool distinguish = true;
    nlohmann::json yearPillar;
    nlohmann::json monthPillar;
    nlohmann::json dayPillar;
    nlohmann::json hourPillar;
    nlohmann::json manualPillars;
    int dayStem = 0;
    int dayBranch = 0;
    std::array<std::string, 2> voidBranches;
    BaZi baZi;
};

// {"sixRelation", "stem", "branch", "element", "ganZhiText"} of a pillar and a relation name.
nlohmann::json lineGanZhiJson(const GanZhi& ganZhi, std::string_view relationName);

// The engine's entry of a code with trigram and element names taken from the hexagram table.
HexagramEntry hexagramEntryFromTable(const std::string& code);

// "YYYY-MM-DDTHH:MM:SS.000Z" of a China Standard Time civil time.
std::string utcInstantText(int year, int month, int day, int hour, int minute, int second);

// The classic chart of the inputs, its na jia and relations taken again from the hexagram table's names.
ClassicChart snapshotChart(const ChartInputs& inputs);

// "calendarRuleVersion" of a snapshot.
const char* calendarRuleVersionOf(const ChartInputs& inputs);

// The request as understood, pillars derived or checked; throws on every failure.
ChartInputs readChartInputs(const nlohmann::json& request);

// The inputs of a chart with hand-entered pillars (already checked, stems filled in as the engine fills
// them), for the parts that follow from the line values and the pillars alone: the hexagrams, the line
// records, the void branches and the spirit stars. Time and pillar documents stay empty.
ChartInputs partInputs(const std::array<int, 6>& lineValues, const BaZi& pillars);

// The complete chart snapshot.
nlohmann::json assembleSnapshot(const ChartInputs& inputs);

} // namespace engine
