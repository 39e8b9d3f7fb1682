/*
 * Compares the year and month pillars of computed charts with the pillar boundary table.
 * checkBoundaryRows tests each row against the one before it, and for selected rows asks
 * calendarAt for the chart at the row's start and one second earlier. A failing QVERIFY or
 * QCOMPARE returns from the helper alone, so the calling test carries on after it.
 */
#pragma once

#include "calendar/SolarTime.h"
#include "engine/ChartEngine.h"
#include "engine/JsonCompare.h"
#include "engine/PillarBoundaryTable.h"
#include "engine/PillarJson.h"

#include <QTest>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <functional>
#include <string>

namespace boundary {

// Hands back the whole error object when the engine refuses the time, so a caller can compare
// either outcome.
inline nlohmann::json calendarAt(const std::string& time)
{
    const nlohmann::json request{{"time", time}, {"lines", {7, 7, 7, 7, 7, 7}}};
    const nlohmann::json answer = nlohmann::json::parse(engine::computeChartJson(request.dump().c_str()));
    return answer.contains("error") ? answer : answer.at("calendar");
}

inline std::string secondBefore(const std::string& time)
{
    int y, mo, d, h, mi, s;
    std::sscanf(time.c_str(), "%d-%d-%dT%d:%d:%d", &y, &mo, &d, &h, &mi, &s);
    const calendar::SolarTime t = calendar::SolarTime(y, mo, d, h, mi, s).next(-1);
    char buffer[32];
    // Zero padding keeps the result comparable as text with the starts in the table.
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", t.year(), t.month(), t.day(), t.hour(),
                  t.minute(), t.second());
    return buffer;
}

inline nlohmann::json yearOf(const nlohmann::json& row)
{
    return engine::ganZhiJson(row[1].get<int>(), row[2].get<int>());
}

inline nlohmann::json monthOf(const nlohmann::json& row)
{
    return engine::ganZhiJson(row[3].get<int>(), row[4].get<int>());
}

} // namespace boundary

// For each selected row of the pillar boundary table: from its start the row's pillars hold, one
// second earlier the previous row's; the month advances by one per row and the year at the 寅 month.
inline void checkBoundaryRows(const std::function<bool(std::size_t)>& selected)
{
    using boundary::calendarAt;
    const nlohmann::json& table = engine::pillarBoundaryTable();
    QVERIFY(table.size() > 1);
    for (std::size_t i = 0; i < table.size(); ++i) {
        const nlohmann::json& row = table[i];
        const std::string start = row[0].get<std::string>();
        // These sequence checks run for unselected rows too. Stems wrap from 9 to 0 and branches
        // from 11 to 0.
        if (i > 0) {
            const nlohmann::json& previous = table[i - 1];
            QVERIFY(previous[0].get<std::string>() < start);
            QCOMPARE((previous[3].get<int>() + 1) % 10, row[3].get<int>());
            QCOMPARE((previous[4].get<int>() + 1) % 12, row[4].get<int>());
            // Branch index 2 is 寅: a row with it moves both year indices on by one, any other row
            // repeats the year.
            const int yearStep = row[4].get<int>() == 2 ? 1 : 0;
            QCOMPARE((previous[1].get<int>() + yearStep) % 10, row[1].get<int>());
            QCOMPARE((previous[2].get<int>() + yearStep) % 12, row[2].get<int>());
        }
        if (!selected(i))
            continue;
        const nlohmann::json at = calendarAt(start);
        QCOMPARE(at.at("yearPillar"), boundary::yearOf(row));
        QCOMPARE(at.at("monthPillar"), boundary::monthOf(row));
        const std::string before = boundary::secondBefore(start);
        if (i == 0) {
            // Times before 1900 are refused earlier with another message, so the table's own error
            // is expected from 1900 on.
            if (before >= "1900-01-01T00:00:00")
                QCOMPARE(calendarAt(before), nlohmann::json({{"error", "日期超出历法表范围"}}));
            continue;
        }
        const nlohmann::json justBefore = calendarAt(before);
        QCOMPARE(justBefore.at("yearPillar"), boundary::yearOf(table[i - 1]));
        QCOMPARE(justBefore.at("monthPillar"), boundary::monthOf(table[i - 1]));
    }
}
