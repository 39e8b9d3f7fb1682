// Backups of many folders: a backup of 100,000 folders read (unpacking, hashes, settings and every
// record checked), a profile's library replaced with it, and the import road's choice dialog over
// those folders (its list read, the dialog built, shown and painted, and all folders unchecked and
// checked again through the six-line row). The backups of a library of cases are measured by
// bench_backup_library. Time is wall time; CPU is the process's, all threads together;
// mainThreadCpuMs is the calling thread's alone, and workers the size of the pool. Peak memory:
// run one benchmark alone under /usr/bin/time -v (--benchmark_filter=NAME).

#include "backup/OrderedSteps.h"
#include "backup/PortableBackup.h"
#include "backup/PortableExport.h"
#include "backup/PortableImport.h"
#include "library/BackupOutline.h"
#include "library/BackupSelectionDialog.h"
#include "library/CheckTreeView.h"
#include "store/CipherDriver.h"
#include "store/Store.h"
#include "store/StoredJson.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>

#include <time.h>

namespace {

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Runs body once per iteration, after prepare with the clock stopped; reports the calling
// thread's CPU time per iteration and the size of the worker pool.
void measure(benchmark::State& state, const std::function<void()>& body, const std::function<void()>& prepare = {})
{
    double mainCpuMs = 0;
    for (auto _ : state) {
        if (prepare) {
            state.PauseTiming();
            prepare();
            state.ResumeTiming();
        }
        const double start = threadCpuMs();
        body();
        mainCpuMs += threadCpuMs() - start;
    }
    state.counters["mainThreadCpuMs"] = mainCpuMs / double(state.iterations());
    state.counters["workers"] = backup::OrderedSteps<int>::workerCount();
}

// Reads the file and imports it into a new, empty profile made with the clock stopped.
void importIntoNewProfile(benchmark::State& state, const QTemporaryDir& folder, const QString& file, bool replace)
{
    int run = 0;
    std::unique_ptr<Store> target;
    measure(
        state,
        [&] {
            PortableBackup backup;
            backup.read(file);
            benchmark::DoNotOptimize(importPortable(*target, backup, replace, false, false).foldersAdded);
        },
        [&] {
            target.reset();
            target = std::make_unique<Store>(folder.filePath(QStringLiteral("target%1").arg(run++)), nullptr, QByteArray());
        });
}

template <typename Fixture>
Fixture& shared()
{
    static Fixture one;
    return one;
}

QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

constexpr int kManyFolders = 100000;

// A workspace of 100,000 empty folders, exported once.
struct FoldersFixture {
    QTemporaryDir folder;
    QString file;
    FoldersFixture()
    {
        store::registerWorkspaceDrivers();
        Store store(folder.filePath("folders"), nullptr, QByteArray());
        const QDateTime start(QDate(2020, 1, 1), QTime(8, 0), Qt::UTC);
        store.transact(
            [&] {
                for (int f = 0; f < kManyFolders; ++f) {
                    const QString time = start.addSecs(f).toString(Qt::ISODateWithMs);
                    store.execute("INSERT INTO folders(id,name,payload) VALUES(?,?,?)",
                                  {newId(), QStringLiteral("分类%1").arg(f),
                                   storedJsonText(QJsonObject{{"createdAt", time}, {"updatedAt", time},
                                                              {"sortMode", "time_desc"}, {"includeInStatistics", true}})});
                }
            },
            false);
        file = folder.filePath("folders.syq");
        exportPortable(store)->write(file);
    }
};

void readHundredThousandFolders(benchmark::State& state)
{
    FoldersFixture& f = shared<FoldersFixture>();
    measure(state, [&] {
        PortableBackup backup;
        backup.read(f.file);
        benchmark::DoNotOptimize(backup.recordCounts.size());
    });
    state.counters["folders"] = kManyFolders;
}
BENCHMARK(readHundredThousandFolders)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime()->MeasureProcessCPUTime();

void replaceLibraryWithHundredThousandFolders(benchmark::State& state)
{
    FoldersFixture& f = shared<FoldersFixture>();
    importIntoNewProfile(state, f.folder, f.file, true);
    state.counters["folders"] = kManyFolders;
}
BENCHMARK(replaceLibraryWithHundredThousandFolders)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime()->MeasureProcessCPUTime();

// The 100,000-folder backup as the import has read it.
struct ReadFolders {
    PortableBackup backup;
    ReadFolders() { backup.read(shared<FoldersFixture>().file); }
};

void openChoiceDialogOverHundredThousandFolders(benchmark::State& state)
{
    const PortableBackup& backup = shared<ReadFolders>().backup;
    double outlineMs = 0;
    double toggleMs = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        BackupOutline outline = readBackupOutline(backup);
        outlineMs += double(clock.nsecsElapsed()) / 1e6;
        BackupSelectionDialog dialog(backup, std::move(outline), true, nullptr);
        dialog.show();
        QApplication::processEvents();
        state.PauseTiming();
        auto* tree = dialog.findChild<library::CheckTreeView*>("backupContents");
        const QModelIndex six = tree->model()->index(0, 0);
        clock.restart();
        tree->toggleRow(six);
        tree->toggleRow(six);
        QApplication::processEvents();
        toggleMs += double(clock.nsecsElapsed()) / 1e6;
        state.ResumeTiming();
    }
    state.counters["folders"] = kManyFolders;
    state.counters["outlineMs"] = outlineMs / double(state.iterations());
    state.counters["uncheckAndCheckAllMs"] = toggleMs / double(state.iterations());
}
BENCHMARK(openChoiceDialogOverHundredThousandFolders)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace
