#include "store/PlateText.h"
#include "charttext/ChartPlainText.h"
#include "charttext/DisplayLine.h"
#include "charttext/HeaderTexts.h"
#include "charttext/LineNarration.h"
#include "engine/ChartEngine.h"

#include <QJsonArray>

#include <benchmark/benchmark.h>

namespace {

// 地雷复 moving to 山地剥: two moving lines and a hidden spirit.
const QJsonObject& chart()
{
    static const QJsonObject snapshot = engine::computeChart(
        QJsonObject{{"time", "2024-03-15T10:20:00"}, {"lines", QJsonArray{9, 8, 8, 8, 8, 6}}});
    return snapshot;
}

// What a plate or a list row shows of one chart: the header texts and the six narrated lines.
void plateTextsAndNarration(benchmark::State& state)
{
    const QJsonObject& snapshot = chart();
    for (auto _ : state) {
        benchmark::DoNotOptimize(charttext::chartDateText(snapshot));
        benchmark::DoNotOptimize(charttext::pillarTexts(snapshot));
        benchmark::DoNotOptimize(charttext::voidBranchesText(snapshot));
        benchmark::DoNotOptimize(charttext::monthBreakText(snapshot));
        benchmark::DoNotOptimize(charttext::palaceText(snapshot.value("primaryHexagram").toObject(), false));
        benchmark::DoNotOptimize(charttext::palaceText(snapshot.value("changedHexagram").toObject(), false));
        for (int position = 6; position >= 1; --position)
            benchmark::DoNotOptimize(charttext::lineNarration(charttext::displayLine(snapshot, position), 0));
    }
    state.SetItemsProcessed(state.iterations());
}

// The two plate texts a portable case carries.
void portablePlateTexts(benchmark::State& state)
{
    const QJsonObject& snapshot = chart();
    for (auto _ : state) {
        benchmark::DoNotOptimize(backup::plateText(snapshot, false));
        benchmark::DoNotOptimize(backup::plateText(snapshot, true));
    }
    state.SetItemsProcessed(state.iterations());
}

// The reading-form clipboard text of a record.
void readingPlainText(benchmark::State& state)
{
    const QJsonObject record{{"question", "问财运"}, {"judgment", "吉"}, {"snapshot", chart()}};
    for (auto _ : state)
        benchmark::DoNotOptimize(charttext::chartPlainText(record, true));
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(plateTextsAndNarration)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(portablePlateTexts)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(readingPlainText)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
