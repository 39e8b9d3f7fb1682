// Backups of a library as a user keeps one: 10,000 cases in 20 folders, each with its own chart
// (its own lines and casting time), a question, most with a judgment, a note each, a verification
// mark on most, a tenth of them in case groups of two or three, all saved through the store as the
// program saves a case. The three roads of the File menu as the program walks them, without their
// dialogs and the choice dialog's outline:
//   exportUserLibrary        the export: every record read into a backup that goes on past its
//                            faults, every folder chosen and cut out, the file written;
//   readUserLibrary          the read of that file, every record checked;
//   mergeImportUserLibrary   after that read (not timed), every folder chosen and cut out, and the
//                            cut part merged into an empty profile.
// Time is wall time; CPU is the process's, all threads together, and cpuMsPerCase that CPU time over
// the cases; each road gives the CPU time of its steps too (…CpuMs, from getrusage).

#include "backup/BackupProgress.h"
#include "backup/OrderedSteps.h"
#include "backup/PortableBackup.h"
#include "backup/PortableExport.h"
#include "backup/PortableImport.h"
#include "engine/ChartEngine.h"
#include "store/CipherDriver.h"
#include "store/Store.h"
#include "tests/support/ProcessStatus.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <memory>
#include <random>
#include <cstdio>
#include <string>

#include <malloc.h>
#include <sys/resource.h>

namespace {

constexpr int kFolders = 20;
constexpr int kCases = 10000;

// User and system time of the whole process, every thread included.
double processCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& time) { return double(time.tv_sec) * 1e3 + double(time.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

template <typename Fixture>
Fixture& shared()
{
    static Fixture one;
    return one;
}

// Texts of the lengths users write: a question of a dozen characters, a judgment of a sentence
// or a paragraph, a note of a few lines.
const QStringList kTopics{QStringLiteral("今年能否调到总部"), QStringLiteral("这次面试结果如何"),
                          QStringLiteral("合作项目能否签约"), QStringLiteral("父亲手术是否顺利"),
                          QStringLiteral("新房何时可以入住"), QStringLiteral("考研初试能否过线"),
                          QStringLiteral("丢失的钥匙能否找回"), QStringLiteral("下月出差是否平安")};
const QStringList kJudgments{
    QStringLiteral("官鬼持世旺相，动化进神，事可成。应期在秋，申酉之月见分晓。"),
    QStringLiteral("用神休囚无气，又逢月破，暂难如愿。\n待出旬逢值之时再看，或有转机，宜守不宜进。"),
    QStringLiteral("世应相生，间爻发动，须托人从中说合。"), QString()};
const QStringList kNotes{
    QStringLiteral("三日后复占，卦象相同。当事人说对方已有回音，只是条件尚未谈妥，约定下周再议。"),
    QStringLiteral("已告知当事人，静候消息。\n后记：月底果然有了结果，与断语所说大致相合，唯应期略迟。"),
    QStringLiteral("应期或在寅月，待验。")};
const QStringList kStatuses{QStringLiteral("verified"), QStringLiteral("failed"), QStringLiteral("unknown"),
                            QStringLiteral("verified")};

// Fills the store through the calls the program makes when a user saves a case, marks it and
// groups it. Every save commits on its own, as in the program; the journal is not flushed to the
// disk meanwhile, which changes nothing of what is stored.
void fill(Store& store)
{
    store.execute("PRAGMA synchronous=OFF");
    QStringList folders;
    for (int f = 0; f < kFolders; ++f)
        folders.append(store.addFolder(QStringLiteral("分类%1").arg(f)));
    std::mt19937 random(20240601);
    const QDateTime first(QDate(2019, 3, 1), QTime(7, 12), Qt::UTC);
    QString previous;
    QString group;
    for (int i = 0; i < kCases; ++i) {
        QJsonArray lines;
        for (int l = 0; l < 6; ++l)
            lines.append(6 + int(random() % 4));
        // Cast every few hours over the years, at any minute.
        const QDateTime when = first.addSecs(qint64(i) * 4 * 3600 + qint64(random() % 3600) * 3);
        const QJsonObject chart = engine::computeChart(
            {{"time", when.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))}, {"lines", lines}});
        const int folder = int(random() % kFolders);
        QJsonObject record{{"folder", folders.at(folder)},
                           {"question", kTopics.at(i % kTopics.size()) + QStringLiteral("（第%1问）").arg(i)},
                           {"notes", kNotes.at(i % kNotes.size())},
                           {"snapshot", chart}};
        const QString judgment = kJudgments.at((i / 3) % kJudgments.size());
        if (!judgment.isEmpty())
            record.insert("judgment", judgment);
        // A tenth of the cases in groups: every tenth case opens one with the case before it,
        // every other such group takes a third one.
        QString target;
        bool targetIsGroup = false;
        if (i % 10 == 1) {
            target = previous;
        } else if (i % 20 == 2) {
            target = group;
            targetIsGroup = true;
        }
        const QString id = store.addRecord(record, QString(), target, targetIsGroup, QStringLiteral("同事再占%1").arg(i));
        if (i % 10 == 1)
            group = store.groupOfRecord(id);
        previous = id;
        const QString status = kStatuses.at(int(random() % kStatuses.size()));
        if (status != QLatin1String("unknown"))
            store.manageRecords({id}, store.record(id).value("folder").toString(),
                                Store::RecordAction::SetVerification, status, false, QString());
    }
    store.execute("PRAGMA synchronous=FULL");
}

struct Fixture {
    QTemporaryDir folder;
    std::unique_ptr<Store> store;
    QString file;
    Fixture()
    {
        store::registerWorkspaceDrivers();
        store = std::make_unique<Store>(folder.filePath("source"), nullptr, QByteArray());
        fill(*store);
        file = folder.filePath("whole.syq");
        exportPortable(*store)->write(file);
    }
};

// Every folder of a backup, with its other kinds and its settings, as the choice dialog cuts it.
std::unique_ptr<PortableBackup> everything(const PortableBackup& backup)
{
    return backup.selected([](QStringView) { return true; }, true, true, true, true);
}

// The CPU time of the steps of a road, summed over the iterations.
class Steps {
public:
    explicit Steps(benchmark::State& state) : state(state) {}
    void run(const char* name, const std::function<void()>& step)
    {
        const double start = processCpuMs();
        step();
        cpu[name] += processCpuMs() - start;
    }
    ~Steps()
    {
        double total = 0;
        for (const auto& [name, ms] : cpu) {
            state.counters[name + std::string("CpuMs")] = ms / double(state.iterations());
            total += ms;
        }
        state.counters["cpuMsPerCase"] = total / double(state.iterations()) / kCases;
        state.counters["cases"] = kCases;
        state.counters["workers"] = backup::OrderedSteps<int>::workerCount();
    }

private:
    benchmark::State& state;
    std::map<std::string, double> cpu;
};

void exportUserLibrary(benchmark::State& state)
{
    Fixture& f = shared<Fixture>();
    Steps steps(state);
    for (auto _ : state) {
        BackupProgress progress;
        std::unique_ptr<PortableBackup> whole;
        steps.run("export", [&] { whole = exportPortable(*f.store, &progress, false); });
        whole->progress = nullptr;
        std::unique_ptr<PortableBackup> part;
        steps.run("cut", [&] { part = everything(*whole); });
        steps.run("write", [&] {
            part->progress = &progress;
            part->write(f.folder.filePath("again.syq"));
        });
    }
}
BENCHMARK(exportUserLibrary)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime()->MeasureProcessCPUTime();

void readUserLibrary(benchmark::State& state)
{
    Fixture& f = shared<Fixture>();
    Steps steps(state);
    for (auto _ : state) {
        BackupProgress progress;
        PortableBackup backup;
        backup.progress = &progress;
        steps.run("read", [&] { backup.read(f.file); });
    }
}
BENCHMARK(readUserLibrary)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime()->MeasureProcessCPUTime();

void mergeImportUserLibrary(benchmark::State& state)
{
    Fixture& f = shared<Fixture>();
    Steps steps(state);
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto target = std::make_unique<Store>(f.folder.filePath(QStringLiteral("target%1").arg(run++)), nullptr,
                                              QByteArray());
        auto backup = std::make_unique<PortableBackup>();
        backup->read(f.file);
        state.ResumeTiming();
        BackupProgress progress;
        std::unique_ptr<PortableBackup> chosen;
        steps.run("cut", [&] {
            backup->progress = &progress;
            chosen = everything(*backup);
            backup.reset();
        });
        steps.run("import", [&] {
            chosen->progress = &progress;
            benchmark::DoNotOptimize(importPortable(*target, *chosen, false, true, false).casesAdded);
        });
        state.PauseTiming();
        chosen.reset();
        target.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(mergeImportUserLibrary)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime()->MeasureProcessCPUTime();

// The export of a library of empty folders named with 33 to 38 characters, as the import of a
// backup of them leaves it (every folder in the stored folder order), without the dialogs: the
// backup made, every folder chosen and cut out, the file written. Prints the time, the CPU time,
// what the process held when the export began and its peak during the export.
int exportFolders(qint64 count)
{
    store::registerWorkspaceDrivers();
    QTemporaryDir folder;
    {
        Store store(folder.filePath("profile"), nullptr, QByteArray());
        store.execute("PRAGMA synchronous=OFF");
        const QString suffix(30, u'档');
        const QDateTime start(QDate(2020, 1, 1), QTime(8, 0), Qt::UTC);
        store.transact(
            [&] {
                QByteArray order = "[";
                for (qint64 f = 0; f < count; ++f) {
                    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
                    const QString time = start.addSecs(f).toString(Qt::ISODateWithMs);
                    store.executePrepared("INSERT INTO folders(id,name,payload) VALUES(?,?,?)",
                                          {id, QStringLiteral("分类%1").arg(f) + suffix,
                                           QStringLiteral("{\"createdAt\":\"%1\",\"includeInStatistics\":true,"
                                                          "\"sortMode\":\"time_desc\",\"updatedAt\":\"%1\"}")
                                               .arg(time)});
                    order += (f == 0 ? "\"" : ",\"") + id.toLatin1() + '"';
                }
                order += ']';
                store.execute("INSERT OR REPLACE INTO metadata VALUES('folderOrder',?)", {QString::fromLatin1(order)});
            },
            false);
    }
    malloc_trim(0);
    Store store(folder.filePath("profile"), nullptr, QByteArray());
    QFile peak("/proc/self/clear_refs");
    if (!peak.open(QIODevice::WriteOnly) || peak.write("5") != 1)
        return 5;
    peak.close();
    const double startMb = processStatusMb("VmRSS:");
    const double startCpu = processCpuMs();
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<PortableBackup> whole = exportPortable(store, nullptr, false);
    const qint64 exported = clock.elapsed();
    std::unique_ptr<PortableBackup> part = everything(*whole);
    const qint64 cut = clock.elapsed();
    part->write(folder.filePath("folders.syq"));
    std::printf("folders %lld exportMs %lld cutMs %lld totalMs %lld cpuMs %.0f startMB %.0f peakMB %.0f fileMB %.1f\n",
                static_cast<long long>(count), static_cast<long long>(exported), static_cast<long long>(cut - exported),
                static_cast<long long>(clock.elapsed()), processCpuMs() - startCpu, startMb, processStatusMb("VmHWM:"),
                double(QFile(folder.filePath("folders.syq")).size()) / (1024.0 * 1024.0));
    return 0;
}

} // namespace

// bench_backup_library --export-folders COUNT: the export of a library of COUNT folders alone
// (its peak memory is the process's own; the road with its dialogs is bench_backup_road's).
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && std::string(argv[1]) == "--export-folders")
        return exportFolders(QByteArray(argv[2]).toLongLong());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
