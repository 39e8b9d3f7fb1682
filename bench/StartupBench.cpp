// Start-up of the program: time from the start of the process to the first
// painted main window, and resident memory at that moment, over an empty
// workspace and over one of 10,000 cases in 20 folders.
//
//   bench_startup            runs each case five times in child processes
//   bench_startup --child D  (internal) one run of the program on data root D

#include "app/controller/ProgramStart.h"
#include "tests/support/LoopbackService.h"
#include "engine/ChartEngine.h"
#include "engine/SnapshotCodec.h"
#include "mainwindow/MainWindow.h"
#include "store/CipherDriver.h"
#include "store/Store.h"
#include "store/StoredJson.h"
#include "store/TitleSortKey.h"
#include "tests/support/ProcessStatus.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

// Times the program by launching its own executable as a child process and subtracting a clock
// reading taken in the parent from one the child prints at its first paint. The parent fills two
// workspaces and closes them, then starts a child on one data root at a time. The child runs the
// real program under an event filter, prints one line of figures and closes its window; the parent
// waits for the exit and parses that line. Subtracting across processes works because
// CLOCK_MONOTONIC has one origin for the whole system, so both sides must keep using it.
qint64 monotonicNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Reports the moment the main window has been painted for the first time,
// then ends the run the way a user does: by closing the window.
class FirstPaint : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* widget = qobject_cast<QWidget*>(watched);
        // The paint event may reach a child widget first, so the test goes through window(), which
        // gives the top-level widget for a child and for the window itself.
        if (!done && event->type() == QEvent::Paint && widget != nullptr
            && qobject_cast<MainWindow*>(widget->window()) != nullptr) {
            done = true;
            QWidget* window = widget->window();
            // A filter sees the event before the widget handles it, so nothing is drawn yet. The
            // zero timer puts the report off until control is back in the event loop, after this
            // paint, and having the window as its context drops the call if the window is gone by
            // then.
            QTimer::singleShot(0, window, [window] {
                std::printf("painted %lld %lld\n", static_cast<long long>(monotonicNanoseconds()),
                            static_cast<long long>(processStatusKb("VmRSS:")));
                // Stdout is a pipe to the parent here and therefore block-buffered; the flush
                // sends the line before closing begins.
                std::fflush(stdout);
                window->close();
            });
        }
        // Returning false lets the event go on to its receiver; true would swallow the paint.
        return false;
    }

private:
    bool done = false;
};

int child(int argc, char** argv)
{
    // QApplication is told of the program name only, so it does not parse --child and the data
    // root. It keeps a reference to this variable, which must therefore outlive it.
    int appArgc = 1;
    QApplication application(appArgc, argv);
    FirstPaint watch;
    application.installEventFilter(&watch);
    shiyuan::test::pointServiceAtLoopback(QString::fromLocal8Bit(argv[argc - 1]) + QStringLiteral("/settings/vemu/Shiyuan.ini"));
    return app::runProgram(application, {QStringLiteral("Shiyuan"), QStringLiteral("--data-dir"),
                                         QString::fromLocal8Bit(argv[argc - 1])});
}

// Spreads the cases round-robin: case i goes to folder i % 20 with snapshot i % 4, so 10,000 cases
// give 500 to a folder, and the cases of one folder share one snapshot.
void fill(Store& store, int cases)
{
    constexpr int folders = 20;
    const QList<QJsonArray> lines{{7, 8, 9, 6, 7, 8}, {7, 7, 7, 7, 7, 7}, {8, 8, 6, 8, 9, 7}, {9, 9, 8, 7, 6, 8}};
    QList<QJsonObject> snapshots;
    for (int i = 0; i < lines.size(); ++i) {
        // arg replaces every %1 at once: i = 0 gives 2024-01-11T01:30:00 and i = 3 gives
        // 2024-04-14T04:30:00. The pattern holds only for single digits, so for at most nine line
        // sets.
        const QString time = QStringLiteral("2024-0%1-1%1T0%1:30:00").arg(i + 1);
        snapshots.append(engine::compactSnapshot(engine::computeChart({{"time", time}, {"lines", lines.at(i)}})));
    }
    const QDateTime start(QDate(2020, 1, 1), QTime(8, 0), QTimeZone::utc());
    store.transact(
        [&] {
            for (int f = 0; f < folders; ++f) {
                store.execute("INSERT INTO folders(id,name,payload) VALUES(?,?,?)",
                              {QStringLiteral("folder-%1").arg(f), QStringLiteral("分类%1").arg(f),
                               storedJsonText({{"createdAt", "2020-01-01T00:00:00.000Z"},
                                               {"updatedAt", "2020-01-01T00:00:00.000Z"}})});
            }
            for (int i = 0; i < cases; ++i) {
                const QString title = QStringLiteral("问事%1").arg(i);
                const QString created = start.addSecs(qint64(i) * 3671).toString(Qt::ISODateWithMs);
                const QJsonObject payload{{"question", title}, {"title", title}, {"createdAt", created},
                                          {"updatedAt", created}, {"judgment", "断语"},
                                          {"snapshot", snapshots.at(i % snapshots.size())}};
                // The rows are inserted directly, so title_key has to be computed here from the
                // same title that goes into the payload.
                store.execute("INSERT INTO records(id,folder,payload,title_key) VALUES(?,?,?,?)",
                              {QStringLiteral("case-%1").arg(i), QStringLiteral("folder-%1").arg(i % folders),
                               storedJsonText(payload), titleSortKey(title)});
            }
        },
        false);
}

// One entry in both lists for each successful run. The lists are sorted separately later, so the
// two medians may come from different runs.
struct Figures {
    std::vector<double> milliseconds;
    std::vector<qint64> kilobytes;
};

Figures measure(const QString& dataRoot, int runs)
{
    Figures figures;
    for (int run = 0; run < runs; ++run) {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // A platform chosen by the caller is kept; offscreen is only the default, so that the runs
        // need no display.
        if (!environment.contains(QStringLiteral("QT_QPA_PLATFORM"))) {
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        }
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        // Read before start(), so that creating the process counts towards the figure.
        const qint64 started = monotonicNanoseconds();
        process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), dataRoot});
        // The limit is 60 seconds. A run that is given up leaves no figures, and the result then
        // rests on fewer runs.
        if (!process.waitForFinished(60000)) {
            process.kill();
            std::fprintf(stderr, "run did not end\n");
            continue;
        }
        // Expects "painted", nanoseconds and kilobytes, separated by single spaces. Empty output
        // splits into one empty word and is rejected by the size check.
        const QList<QByteArray> words = process.readAllStandardOutput().trimmed().split(' ');
        if (words.size() != 3 || words.front() != "painted") {
            std::fprintf(stderr, "run gave no figures (exit %d)\n", process.exitCode());
            continue;
        }
        // With a start at 5,000,000,000 ns and a paint at 5,412,000,000 ns this stores 412.0 ms.
        figures.milliseconds.push_back(double(words.at(1).toLongLong() - started) / 1e6);
        figures.kilobytes.push_back(words.at(2).toLongLong());
    }
    return figures;
}

void report(const char* name, Figures figures)
{
    if (figures.milliseconds.empty()) {
        std::printf("%-28s no successful run\n", name);
        return;
    }
    std::sort(figures.milliseconds.begin(), figures.milliseconds.end());
    std::sort(figures.kilobytes.begin(), figures.kilobytes.end());
    // Five runs give index 2, the third value; four runs also give index 2, the upper of the
    // middle two. The empty case has returned above, so the index is valid.
    const std::size_t middle = figures.milliseconds.size() / 2;
    std::printf("%-28s first paint median %6.1f ms (min %6.1f, max %6.1f); resident %6.1f MB\n", name,
                figures.milliseconds[middle], figures.milliseconds.front(), figures.milliseconds.back(),
                double(figures.kilobytes[middle]) / 1024.0);
}

} // namespace

int main(int argc, char** argv)
{
    // Must come before the application object below, because child() makes its own QApplication
    // and a process may hold only one.
    if (argc >= 3 && QByteArray(argv[argc - 2]) == "--child") {
        return child(argc, argv);
    }
    QCoreApplication application(argc, argv);
    store::registerWorkspaceDrivers();
    // Declared outside the block that fills them, so the directories last until main returns while
    // the stores are closed before a child opens them.
    QTemporaryDir empty;
    QTemporaryDir full;
    {
        // Both workspaces exist before the first run, as after earlier use.
        Store first(empty.path(), nullptr, {});
        Store filled(full.path(), nullptr, {});
        fill(filled, 10000);
    }
    for (const QString& root : {empty.path(), full.path()}) {
        // One unmeasured start makes the account file and warms the caches.
        measure(root, 1);
    }
    std::printf("Start-up to the first painted main window (5 runs each, offscreen unless QT_QPA_PLATFORM is set)\n");
    report("empty workspace", measure(empty.path(), 5));
    report("10,000-case workspace", measure(full.path(), 5));
    return 0;
}
