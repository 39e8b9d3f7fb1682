#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace engine {

// Whether the four pillars stored in the "calendar" of a chart derived from its casting time
// (canonical "YYYY-MM-DDTHH:MM:SS", China Standard Time) can be the calendar's: each must be the
// pillar the calendar gives for that time under the chart's day-boundary rule or, within five
// minutes of that pillar's boundary, the neighbouring one, because installations elsewhere may
// have put a boundary a few seconds apart. Never throws; an unknown rule or a malformed pillar
// is false.
bool storedPillarsFitCastingTime(const std::string& timeText, const std::string& calendarRule,
                                 const nlohmann::json& storedCalendar) noexcept;

} // namespace engine
