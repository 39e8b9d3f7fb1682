#pragma once

#include "calendar/SixtyCycle.h"
#include "engine/GanZhi.h"

#include <nlohmann/json.hpp>

namespace engine {

// {"stem", "branch", "text"} of a pillar; a negative stem index means a pillar without stem
// ("stem" null, "text" the branch alone). Throws std::out_of_range for an index outside its table.
nlohmann::json ganZhiJson(int stem, int branch);
nlohmann::json sixtyCycleJson(const calendar::SixtyCycle& cycle);

// Reads a pillar object; a null stem becomes 甲 or 乙 by the branch's parity.
// Throws std::invalid_argument "未知干支值" for an unknown code.
GanZhi parseGanZhi(const nlohmann::json& pillar);

// Checks one hand-entered pillar; returns its pillar object, or null for an absent optional one.
nlohmann::json validateManualPillar(const nlohmann::json& pillar, bool required, bool isDay);

} // namespace engine
