#include "engine/ChartEngine.h"

#include <benchmark/benchmark.h>

namespace {

const char* const manualRequest =
    R"({"time":"2024-01-01T12:00:00","lines":[7,7,7,7,7,9],)"
    R"("manual":{"monthPillar":{"stem":null,"branch":"yin"},"dayPillar":{"stem":"jia","branch":"zi"}}})";

const char* const derivedRequest = R"({"time":"2024-02-10T23:30:00","lines":[7,7,7,7,7,9],"distinguish":false})";

void chartsPerSecond(benchmark::State& state, const char* request)
{
    engine::computeChartJson(request); // tables are parsed on the first call
    for (auto _ : state)
        benchmark::DoNotOptimize(engine::computeChartJson(request));
    state.SetItemsProcessed(state.iterations());
}

void manualRoad(benchmark::State& state)
{
    chartsPerSecond(state, manualRequest);
}

void derivedRoad(benchmark::State& state)
{
    chartsPerSecond(state, derivedRequest);
}

} // namespace

BENCHMARK(manualRoad)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(derivedRoad)->Repetitions(5)->ReportAggregatesOnly(true);
