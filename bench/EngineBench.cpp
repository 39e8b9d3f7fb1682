#include "engine/ChartEngine.h"
#include "engine/QtJsonText.h"
#include "engine/SnapshotCodec.h"
#include "engine/SnapshotTextCodec.h"
#include "store/HistoryEntryCodec.h"
#include "store/PortableCase.h"
#include "store/PortableRecordCheck.h"

#include <QJsonArray>
#include <QJsonDocument>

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

// A derived chart with moving lines, the kind a workspace stores. History entries are the store's codec.
QJsonObject storedChart()
{
    return engine::computeChart({{"time", "2024-03-15T09:30:00"}, {"lines", QJsonArray{7, 8, 9, 6, 7, 8}}});
}

// What Qt 6.4 itself costs at the object forms' edges, for comparison: the
// expansion takes the stored object written as text and hands its full result
// back as an object read from text; the compaction the other way round.
QJsonObject chartInForm(bool stored)
{
    return stored ? engine::compactSnapshot(storedChart()) : storedChart();
}

void qtReadsSnapshot(benchmark::State& state, bool stored)
{
    const QByteArray text = engine::compactQtJson(chartInForm(stored));
    for (auto _ : state)
        benchmark::DoNotOptimize(QJsonDocument::fromJson(text).object());
    state.SetItemsProcessed(state.iterations());
}

void qtSnapshotWrittenAsText(benchmark::State& state, bool stored)
{
    const QJsonObject chart = chartInForm(stored);
    for (auto _ : state)
        benchmark::DoNotOptimize(engine::compactQtJson(chart));
    state.SetItemsProcessed(state.iterations());
}

void compactSnapshot(benchmark::State& state)
{
    const QJsonObject chart = storedChart();
    for (auto _ : state)
        benchmark::DoNotOptimize(engine::compactSnapshot(chart));
    state.SetItemsProcessed(state.iterations());
}

void expandSnapshot(benchmark::State& state)
{
    const QJsonObject compact = engine::compactSnapshot(storedChart());
    for (auto _ : state)
        benchmark::DoNotOptimize(engine::expandSnapshot(compact));
    state.SetItemsProcessed(state.iterations());
}

void historyEntryFromRecord(benchmark::State& state)
{
    const QJsonObject payload{
        {"snapshot", engine::compactSnapshot(storedChart())}, {"question", "求财"}, {"source", "shake"}};
    const QString id = "3f2c8a4e-5b1d-4c7e-9a0f-1e2d3c4b5a69";
    for (auto _ : state)
        benchmark::DoNotOptimize(engine::historyEntryFromRecord(payload, id, "2024-03-15T01:30:00.000Z"));
    state.SetItemsProcessed(state.iterations());
}

// The text forms, as the backup and sync paths hold a snapshot: JSON text in, JSON text out.
void compactSnapshotText(benchmark::State& state)
{
    const QByteArray chart = engine::compactQtJson(storedChart());
    const std::string_view text(chart.constData(), static_cast<std::size_t>(chart.size()));
    for (auto _ : state)
        benchmark::DoNotOptimize(engine::compactSnapshotText(text));
    state.SetItemsProcessed(state.iterations());
}

void expandSnapshotText(benchmark::State& state)
{
    const QByteArray compact = engine::compactSnapshotText(engine::compactQtJson(storedChart()).toStdString());
    const std::string_view text(compact.constData(), static_cast<std::size_t>(compact.size()));
    for (auto _ : state)
        benchmark::DoNotOptimize(engine::expandSnapshotText(text));
    state.SetItemsProcessed(state.iterations());
}

void historyEntryTextFromRecord(benchmark::State& state)
{
    const QByteArray payload = engine::compactQtJson(QJsonObject{
        {"snapshot", engine::compactSnapshot(storedChart())}, {"question", "求财"}, {"source", "shake"}});
    const std::string_view text(payload.constData(), static_cast<std::size_t>(payload.size()));
    const QString id = "3f2c8a4e-5b1d-4c7e-9a0f-1e2d3c4b5a69";
    for (auto _ : state)
        benchmark::DoNotOptimize(engine::historyEntryTextFromRecord(text, id, "2024-03-15T01:30:00.000Z"));
    state.SetItemsProcessed(state.iterations());
}

// The check of a full case line, as backup import and every case a sync pull receives go through it.
void validatePortableCase(benchmark::State& state)
{
    const QJsonObject record = backup::toPortableCase(QJsonObject{{"id", "3f2c8a4e-5b1d-4c7e-9a0f-1e2d3c4b5a69"},
                                                                  {"folder", "8b0f6a52-1c3d-4e5f-8a7b-9c0d1e2f3a4b"},
                                                                  {"title", "求财"},
                                                                  {"createdAt", "2024-03-15T01:30:00.000Z"},
                                                                  {"updatedAt", "2024-03-15T01:30:00.000Z"},
                                                                  {"snapshot", storedChart()}});
    for (auto _ : state)
        backup::validatePortableRecord("cases.ndjson", record);
    state.SetItemsProcessed(state.iterations());
}

// What the history outbox did with a row before it took the text road: the payload read into Qt
// objects, the entry made as an object, and the create action written as text again.
void historyOutboxRowByQt(benchmark::State& state)
{
    const QByteArray payload = engine::compactQtJson(QJsonObject{
        {"snapshot", engine::compactSnapshot(storedChart())}, {"question", "求财"}, {"source", "shake"}});
    const QString id = "3f2c8a4e-5b1d-4c7e-9a0f-1e2d3c4b5a69";
    for (auto _ : state) {
        const QJsonObject entry = engine::historyEntryFromRecord(QJsonDocument::fromJson(payload).object(), id,
                                                                 "2024-03-15T01:30:00.000Z");
        const QJsonObject action{{"operation", "create"}, {"entry", entry}, {"sequence", 1}};
        benchmark::DoNotOptimize(engine::compactQtJson(QJsonObject{{"dispatched", false}, {"action", action}}));
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(manualRoad)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(derivedRoad)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(compactSnapshot)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(expandSnapshot)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(historyEntryFromRecord)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(compactSnapshotText)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(expandSnapshotText)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(historyEntryTextFromRecord)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(validatePortableCase)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(historyOutboxRowByQt)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(qtReadsSnapshot, full, false)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(qtReadsSnapshot, stored, true)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(qtSnapshotWrittenAsText, full, false)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(qtSnapshotWrittenAsText, stored, true)->Repetitions(5)->ReportAggregatesOnly(true);
