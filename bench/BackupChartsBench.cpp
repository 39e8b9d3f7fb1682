// Reading (unpacking, hashes, every record checked, the rules across records) a backup of
// 1,000,000 minimal eight-characters chart records under one folder, and one of 1,000,000 empty
// six-line folders with names of 33 to 38 characters (the first 262,144 named in the folder
// order, as many as a backup may order).
// Each read runs in a child process of its own, so that its memory is the read's alone: peakMB
// is the child's peak resident size during the read, startMB what it held when the read began.

#include "BackupFixture.h"

#include "backup/PortableBackup.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

constexpr qint64 kCharts = 1000000;

constexpr qint64 kFolders = 1000000;
constexpr qint64 kOrderedFolders = 262144;
// Folder names of 33 to 38 characters, where a name may have 50.
const QString kNameSuffix(30, u'档');

struct ChartsFixture {
    QTemporaryDir folder;
    QString file = folder.filePath("charts.syq");
    ChartsFixture() { backupfix::writeChartBackup(file, kCharts); }
};

struct FoldersFixture {
    QTemporaryDir folder;
    QString file = folder.filePath("folders.syq");
    FoldersFixture() { backupfix::writeFolderBackup(file, kFolders, kOrderedFolders, kNameSuffix); }
};

void ensureApplication()
{
    static int argc = 1;
    static char name[] = "bench_backup_charts";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
}

// Reads the file in a child process once; false (the benchmark skipped) when the read failed.
bool readInChild(benchmark::State& state, const QString& file)
{
    double peakMb = 0;
    double startMb = 0;
    for (auto _ : state) {
        const backupfix::ChildRead read = backupfix::readInChildProcess(file);
        if (!read.succeeded) {
            state.SkipWithError("the read failed");
            return false;
        }
        peakMb = read.peakMb;
        startMb = read.startMb;
    }
    state.counters["peakMB"] = peakMb;
    state.counters["startMB"] = startMb;
    state.counters["fileMB"] = double(QFile(file).size()) / (1024.0 * 1024.0);
    return true;
}

void readMillionChartRecords(benchmark::State& state)
{
    ensureApplication();
    static ChartsFixture fixture;
    if (readInChild(state, fixture.file))
        state.counters["charts"] = double(kCharts);
}
BENCHMARK(readMillionChartRecords)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void readMillionFolders(benchmark::State& state)
{
    ensureApplication();
    static FoldersFixture fixture;
    if (readInChild(state, fixture.file))
        state.counters["folders"] = double(kFolders);
}
BENCHMARK(readMillionFolders)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace
