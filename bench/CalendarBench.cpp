// Calendar throughput: Gregorian-to-lunar conversions, the derived pillars of a civil time, and whole chart
// calls on the derived road. Each iteration walks on to another date so no single day dominates.
#include "calendar/JulianDay.h"
#include "calendar/LunarDay.h"
#include "calendar/SolarTime.h"
#include "engine/CalendarPillars.h"
#include "engine/ChartEngine.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

constexpr int FirstDay = 2415021; // 1900-01-01
constexpr int DayRange = 73414;   // to 2100-12-31

// Maps a step to a civil time. 7919 shares no factor with DayRange, so 73414 consecutive steps hit
// each date once before the cycle repeats. Step 0 gives 1900-01-01 00:30, step 1 jumps 7919 days
// to 1921-09-07 01:30.
calendar::SolarTime timeOf(long step)
{
    const int jdn = FirstDay + static_cast<int>((step * 7919) % DayRange);
    const calendar::SolarTime noon = calendar::JulianDay::fromValue(jdn).solarTime();
    // Only the date of the converted Julian day is kept. The hour cycles with the step through 0
    // to 23, so late-evening times such as 23:30 are covered too.
    return calendar::SolarTime(noon.year(), noon.month(), noon.day(), static_cast<int>(step % 24), 30, 0);
}

void solarToLunar(benchmark::State& state)
{
    long step = 0;
    for (auto _ : state) {
        const calendar::SolarTime time = timeOf(step++);
        benchmark::DoNotOptimize(time.solarDay().lunarDay());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(solarToLunar);

void derivedPillars(benchmark::State& state)
{
    long step = 0;
    for (auto _ : state) {
        const calendar::SolarTime time = timeOf(step++);
        benchmark::DoNotOptimize(engine::dayAndHourPillars(time, true));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(derivedPillars);

void derivedChart(benchmark::State& state)
{
    long step = 0;
    for (auto _ : state) {
        const calendar::SolarTime t = timeOf(step++);
        char request[96];
        // The text takes 52 characters plus the terminator for a four-digit year, well within the
        // buffer. Formatting it is part of the measured time, as is timeOf.
        std::snprintf(request, sizeof request,
                      "{\"time\":\"%04d-%02d-%02dT%02d:%02d:%02d\",\"lines\":[7,8,9,6,7,8]}", t.year(), t.month(),
                      t.day(), t.hour(), t.minute(), t.second());
        benchmark::DoNotOptimize(engine::computeChartJson(request));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(derivedChart);

} // namespace
