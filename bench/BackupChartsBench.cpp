// Reading (unpacking, hashes, every record checked, the rules across records) a backup of
// 1,000,000 minimal eight-characters chart records under one folder. Each read runs in a child
// process of its own, so that its memory is the read's alone: peakMB is the child's peak
// resident size during the read, startMB what it held when the read began.

#include "BackupFixture.h"

#include "backup/PortableBackup.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

constexpr qint64 kCharts = 1000000;

struct ChartsFixture {
    QTemporaryDir folder;
    QString file = folder.filePath("charts.syq");
    ChartsFixture() { backupfix::writeChartBackup(file, kCharts); }
};

void readMillionChartRecords(benchmark::State& state)
{
    static int argc = 1;
    static char name[] = "bench_backup_charts";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    static ChartsFixture fixture;
    double peakMb = 0;
    double startMb = 0;
    for (auto _ : state) {
        const backupfix::ChildRead read = backupfix::readInChildProcess(fixture.file);
        if (!read.succeeded) {
            state.SkipWithError("the read failed");
            return;
        }
        peakMb = read.peakMb;
        startMb = read.startMb;
    }
    state.counters["charts"] = double(kCharts);
    state.counters["peakMB"] = peakMb;
    state.counters["startMB"] = startMb;
    state.counters["fileMB"] = double(QFile(fixture.file).size()) / (1024.0 * 1024.0);
}
BENCHMARK(readMillionChartRecords)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace
