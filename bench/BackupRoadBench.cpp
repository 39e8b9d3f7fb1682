// The import road of the File menu's "导入备份" as a user walks it, over a backup of 1,000,000
// empty six-line folders and over one of 100,000, named with 33 to 38 characters (the first
// 262,144, or all, named in the folder order): the backup read with its progress window, the
// choice dialog shown, its six-line row expanded, the list scrolled to its end, the row
// collapsed again, all folders unchecked and checked again through it, "合并导入" into an empty
// profile, the question answered, the chosen part cut out and imported, the summary closed.
// Each road runs in a child process of its own (this program started again), so that its memory
// is the road's alone:
//   toDialogMs   from the command's start to the choice dialog on screen, and the processor time
//                spent on the way by the GUI thread (toDialogGuiCpuMs) and by all threads
//                together (toDialogCpuMs): on a busy machine the wall time says little;
//   dialogMs     from the choice dialog on screen to its end, the rows' work included;
//   totalMs      the whole road;
//   stallMs      the longest time the GUI thread handled no event (a 5 ms timer's longest gap),
//                and of it readStallMs up to the dialog, dialogStallMs in the dialog (its
//                building included) and importStallMs after it;
//   peakMB       the child's peak resident size (getrusage);
//   toProgressMs from the command's start to its first progress window on screen (the reading of
//                the backup, the making of the export), and importProgressMs from the question
//                answered to the import's progress window on screen (its safety copy included).
// The export road of "导出备份" walks the same way over a library of 1,000,000 such folders (the
// library the import of the million-folder backup makes): the backup made and checked with its
// progress window, the choice dialog shown and answered as above, "导出" (every folder chosen),
// the file written, the message closed. Its figures: toDialogMs and its CPU times, dialogMs,
// totalMs, the stalls, peakMB as above, hwmMB the child's own VmHWM (/proc/self/status) at the end,
// startMB what the child held with the library opened, before the road, and fileMB the backup.

#include "BackupFixture.h"

#include "backup/PortableBackup.h"
#include "backup/PortableImport.h"
#include "chartview/WindowHold.h"
#include "library/BackupCommands.h"
#include "store/CipherDriver.h"
#include "store/Store.h"
#include "tests/support/ProcessStatus.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

#include <spawn.h>
#include <sys/resource.h>
#include <time.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

const char* const roadArgument = "--import-road";
const char* const exportRoadArgument = "--export-road";
// Folder names of 33 to 38 characters, where a name may have 50.
const QString kNameSuffix(30, u'档');

double cpuMs(clockid_t which)
{
    timespec now{};
    clock_gettime(which, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The road in this process: prints "name value" lines. An import of the file into a new profile,
// or with a profile an export of it into the file.
int walkRoad(const QString& file, const QString& profile = QString())
{
    store::registerWorkspaceDrivers();
    QTemporaryDir folder;
    const bool exporting = !profile.isEmpty();
    Store store(exporting ? profile : folder.filePath("profile"), nullptr, QByteArray());
    const double startMb = processStatusMb("VmRSS:");
    QWidget window;
    window.resize(900, 700);
    window.show();

    QElapsedTimer clock;
    qint64 lastTick = -1;
    qint64 dialogShown = -1;
    double dialogGuiCpu = 0;
    double dialogCpu = 0;
    qint64 dialogDone = -1;
    qint64 stalls[3] = {0, 0, 0};
    qint64 progressShown = -1;
    qint64 answeredAt = -1;
    qint64 importProgressShown = -1;
    QStringList messages;
    // A gap counts in the phase where it ends: the dialog's own building ends with the dialog.
    const auto tick = [&] {
        const qint64 now = clock.elapsed();
        if (QWidget* work = WindowHold::workDialog(); work != nullptr && work->isVisible()) {
            if (progressShown < 0)
                progressShown = now;
            if (answeredAt >= 0 && importProgressShown < 0 && work->windowTitle() == "正在导入备份")
                importProgressShown = now - answeredAt;
        }
        QWidget* modal = QApplication::activeModalWidget();
        const bool inDialog = modal && modal->objectName() == "backupSelection";
        const int phase = dialogDone >= 0 ? 2 : inDialog ? 1 : 0;
        if (lastTick >= 0)
            stalls[phase] = std::max(stalls[phase], now - lastTick);
        lastTick = now;
    };
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, tick);
    QTimer answers;
    QObject::connect(&answers, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        if (modal->objectName() == "backupSelection") {
            if (dialogShown < 0) {
                dialogShown = clock.elapsed();
                dialogGuiCpu = cpuMs(CLOCK_THREAD_CPUTIME_ID);
                dialogCpu = cpuMs(CLOCK_PROCESS_CPUTIME_ID);
            }
            auto* tree = modal->findChild<QTreeView*>("backupContents");
            const QModelIndex six = tree->model()->index(0, 0);
            const auto toggle = [&] {
                const bool on = six.data(Qt::CheckStateRole).toInt() == Qt::Checked;
                tree->model()->setData(six, on ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
            };
            tree->expand(six);
            QApplication::processEvents();
            tree->verticalScrollBar()->setValue(tree->verticalScrollBar()->maximum());
            QApplication::processEvents();
            tree->collapse(six);
            QApplication::processEvents();
            toggle();
            QApplication::processEvents();
            toggle();
            QApplication::processEvents();
            tick();
            dialogDone = clock.elapsed();
            modal->findChild<QPushButton*>("backupPrimary")->click();
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            messages.append(box->windowTitle() + "|" + box->text());
            QAbstractButton* yes = box->button(QMessageBox::Yes);
            if (yes != nullptr)
                answeredAt = clock.elapsed();
            (yes ? yes : box->button(QMessageBox::Ok))->click();
        }
    });

    BackupCommands::Hooks hooks;
    hooks.chooseFile = [&](bool) { return file; };
    BackupCommands commands([&]() -> Store& { return store; }, &window, hooks);
    const double startGuiCpu = cpuMs(CLOCK_THREAD_CPUTIME_ID);
    const double startCpu = cpuMs(CLOCK_PROCESS_CPUTIME_ID);
    clock.start();
    ticker.start(5);
    answers.start(20);
    if (exporting)
        commands.exportBackup();
    else
        commands.importBackup();
    const qint64 total = clock.elapsed();
    ticker.stop();
    answers.stop();

    std::printf("toDialogMs %lld\n", static_cast<long long>(dialogShown));
    std::printf("toProgressMs %lld\n", static_cast<long long>(progressShown));
    std::printf("importProgressMs %lld\n", static_cast<long long>(importProgressShown));
    std::printf("toDialogGuiCpuMs %.0f\n", dialogGuiCpu - startGuiCpu);
    std::printf("toDialogCpuMs %.0f\n", dialogCpu - startCpu);
    std::printf("dialogMs %lld\n", static_cast<long long>(dialogDone - dialogShown));
    std::printf("totalMs %lld\n", static_cast<long long>(total));
    std::printf("stallMs %lld\n", static_cast<long long>(std::max({stalls[0], stalls[1], stalls[2]})));
    std::printf("readStallMs %lld\n", static_cast<long long>(stalls[0]));
    std::printf("dialogStallMs %lld\n", static_cast<long long>(stalls[1]));
    std::printf("importStallMs %lld\n", static_cast<long long>(stalls[2]));
    std::printf("startMB %.0f\n", startMb);
    std::printf("hwmMB %.0f\n", processStatusMb("VmHWM:"));
    if (exporting)
        std::printf("fileMB %.1f\n", double(QFile(file).size()) / (1024.0 * 1024.0));
    QSqlQuery count = store.execute("SELECT count(*) FROM folders");
    std::printf("folders %lld\n", count.next() ? count.value(0).toLongLong() : -1LL);
    count.finish();
    for (const QString& message : std::as_const(messages))
        std::fprintf(stderr, "message: %s\n", qPrintable(message));
    return 0;
}

struct RoadResult {
    bool succeeded = false;
    std::map<std::string, double> values;
    double peakMb = 0;
};

// Walks the road in this program started again, reading its lines and its peak memory.
RoadResult walkInChild(const QString& file, const QString& profile = QString())
{
    RoadResult result;
    int fds[2];
    if (::pipe(fds) != 0)
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const QByteArray path = file.toLocal8Bit();
    const QByteArray profilePath = profile.toLocal8Bit();
    char self[] = "/proc/self/exe";
    char* argv[] = {self, const_cast<char*>(profile.isEmpty() ? roadArgument : exportRoadArgument),
                    const_cast<char*>(path.constData()), profile.isEmpty() ? nullptr : const_cast<char*>(profilePath.constData()),
                    nullptr};
    pid_t child = 0;
    const int spawned = posix_spawn(&child, self, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        return result;
    }
    std::string output;
    char buffer[4096];
    for (ssize_t read = 0; (read = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, size_t(read));
    ::close(fds[0]);
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    result.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    result.peakMb = double(usage.ru_maxrss) / 1024.0;
    for (const QByteArray& line : QByteArray::fromStdString(output).split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() == 2)
            result.values[parts.at(0).toStdString()] = parts.at(1).toDouble();
    }
    return result;
}

struct RoadFixture {
    QTemporaryDir folder;
    QString file;
    RoadFixture(qint64 folders, qint64 ordered) : file(folder.filePath("folders.syq"))
    {
        backupfix::writeFolderBackup(file, folders, ordered, kNameSuffix);
    }
};

// A library of the folders the import of the fixture's backup makes, in a profile of its own.
struct LibraryFixture {
    QTemporaryDir folder;
    QString profile = folder.filePath("profile");
    explicit LibraryFixture(const RoadFixture& backup)
    {
        store::registerWorkspaceDrivers();
        Store store(profile, nullptr, QByteArray());
        PortableBackup read;
        read.read(backup.file);
        importPortable(store, read, true, false, false);
    }
};

void walk(benchmark::State& state, const RoadFixture& fixture, qint64 folders, const QString& profile = QString())
{
    RoadResult result;
    const QString file = profile.isEmpty() ? fixture.file : fixture.folder.filePath("exported.syq");
    for (auto _ : state) {
        QFile::remove(file);
        result = walkInChild(file, profile);
    }
    if (!result.succeeded || result.values["folders"] != double(folders)
        || (!profile.isEmpty() && !QFile::exists(file))) {
        state.SkipWithError("the road failed");
        return;
    }
    for (const char* name : {"toDialogMs", "toDialogGuiCpuMs", "toDialogCpuMs", "dialogMs", "totalMs", "stallMs",
                             "readStallMs", "dialogStallMs", "importStallMs", "startMB", "hwmMB", "toProgressMs"})
        state.counters[name] = result.values[name];
    if (profile.isEmpty())
        state.counters["importProgressMs"] = result.values["importProgressMs"];
    if (!profile.isEmpty())
        state.counters["fileMB"] = result.values["fileMB"];
    state.counters["peakMB"] = result.peakMb;
    state.counters["folders"] = double(folders);
}

void importRoadMillionFolders(benchmark::State& state)
{
    static const RoadFixture fixture(1000000, 262144);
    walk(state, fixture, 1000000);
}
BENCHMARK(importRoadMillionFolders)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void importRoadHundredThousandFolders(benchmark::State& state)
{
    static const RoadFixture fixture(100000, 100000);
    walk(state, fixture, 100000);
}
BENCHMARK(importRoadHundredThousandFolders)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void exportRoadMillionFolders(benchmark::State& state)
{
    static const RoadFixture fixture(1000000, 262144);
    static const LibraryFixture library(fixture);
    walk(state, fixture, 1000000, library.profile);
}
BENCHMARK(exportRoadMillionFolders)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // The backup of a road, written for a walk of the real program by hand:
    //   bench_backup_road --write-backup FILE FOLDERS [SUFFIX_LENGTH]
    // (names end in 30 characters unless told otherwise: millions of folders with them pass the
    // backup's size limits only up to about 2.5 million).
    if ((argc == 4 || argc == 5) && std::string(argv[1]) == "--write-backup") {
        QCoreApplication app(argc, argv);
        const qint64 folders = QByteArray(argv[3]).toLongLong();
        const QString suffix = argc == 5 ? QString(QByteArray(argv[4]).toInt(), u'档') : kNameSuffix;
        backupfix::writeFolderBackup(QString::fromLocal8Bit(argv[2]), folders, std::min<qint64>(folders, 262144),
                                     suffix);
        return 0;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc == 3 && std::string(argv[1]) == roadArgument) {
        QApplication app(argc, argv);
        return walkRoad(QString::fromLocal8Bit(argv[2]));
    }
    if (argc == 4 && std::string(argv[1]) == exportRoadArgument) {
        QApplication app(argc, argv);
        return walkRoad(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
