/*
 * Turns the JSON text of boundary rows into a fast lookup: the text is parsed once into a JSON
 * table, copied once into plain structs, and bisected there for each query.
 */
#include "engine/PillarBoundaryTable.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace engine {

namespace {

struct Row {
    std::string start;
    YearMonthPillars pillars;
};

const std::vector<Row>& rows()
{
    static const std::vector<Row> table = [] {
        std::vector<Row> result;
        for (const auto& row : pillarBoundaryTable()) {
            result.push_back(Row{row.at(0).get<std::string>(),
                                 YearMonthPillars{row.at(1).get<int>(), row.at(2).get<int>(),
                                                  row.at(3).get<int>(), row.at(4).get<int>()}});
        }
        return result;
    }();
    return table;
}

} // namespace

const nlohmann::json& pillarBoundaryTable()
{
    static const nlohmann::json table = nlohmann::json::parse(pillarBoundaryTableText());
    return table;
}

YearMonthPillars pillarBoundaryAt(std::string_view timeText)
{
    const auto& table = rows();
    // upper_bound gives the first row starting after the time, so the row before it is in force,
    // and a time equal to a start gets that very row. Rows must ascend by start.
    const auto after = std::upper_bound(table.begin(), table.end(), timeText,
                                        [](std::string_view time, const Row& row) { return time < row.start; });
    // No row precedes the first one, so std::prev must not be reached with begin.
    if (after == table.begin())
        throw std::invalid_argument("日期超出历法表范围");
    return std::prev(after)->pillars;
}

} // namespace engine
