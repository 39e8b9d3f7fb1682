// Reading (unpacking, hashes, every record checked, the rules across records) a backup of
// 1,000,000 minimal eight-characters chart records under one folder. Each read runs in a child
// process of its own, so that its memory is the read's alone: peakMB is the child's peak
// resident size (getrusage), startMB what it held when it began (this process as it was forked).

#include "BackupFixture.h"

#include "backup/PortableBackup.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr qint64 kCharts = 1000000;

double residentMb()
{
    QFile statm("/proc/self/statm");
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? double(fields.at(1).toLongLong()) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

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
        int fds[2];
        if (::pipe(fds) != 0) {
            state.SkipWithError("pipe");
            return;
        }
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(fds[0]);
            const double start = residentMb();
            try {
                PortableBackup backup;
                backup.read(fixture.file);
            } catch (...) {
                ::_exit(2);
            }
            (void)!::write(fds[1], &start, sizeof start);
            ::_exit(0);
        }
        ::close(fds[1]);
        (void)!::read(fds[0], &startMb, sizeof startMb);
        ::close(fds[0]);
        int status = 0;
        rusage usage{};
        ::wait4(child, &status, 0, &usage);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the read failed");
            return;
        }
        peakMb = double(usage.ru_maxrss) / 1024.0;
    }
    state.counters["charts"] = double(kCharts);
    state.counters["peakMB"] = peakMb;
    state.counters["startMB"] = startMb;
    state.counters["fileMB"] = double(QFile(fixture.file).size()) / (1024.0 * 1024.0);
}
BENCHMARK(readMillionChartRecords)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace
