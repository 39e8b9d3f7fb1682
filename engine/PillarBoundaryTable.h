#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

namespace engine {

// Year and month pillars by civil time (China Standard Time): a JSON array of rows
// [start "YYYY-MM-DDTHH:MM:SS", yearStem, yearBranch, monthStem, monthBranch], each holding from
// its start until the next row's start.
std::string_view pillarBoundaryTableText();

// The text parsed once, on first use.
const nlohmann::json& pillarBoundaryTable();

struct YearMonthPillars {
    int yearStem;
    int yearBranch;
    int monthStem;
    int monthBranch;
};

// The row in force at a canonical time text (bisection on the start texts). Throws
// std::invalid_argument "日期超出历法表范围" for a time before the first row.
YearMonthPillars pillarBoundaryAt(std::string_view timeText);

} // namespace engine
