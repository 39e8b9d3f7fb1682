// Case-document export of one folder of 1,000 cases (real charts, judgments, two notes each, a
// group of four in every twenty): collection on the calling thread, the .docx bytes, the whole
// export, and how long the calling thread's event loop goes unserved while a worker builds.

#include "engine/ChartEngine.h"
#include "engine/SnapshotCodec.h"
#include "library/CaseDocumentContent.h"
#include "library/CaseDocumentFile.h"
#include "library/DocumentPackage.h"
#include "store/CipherDriver.h"
#include "store/Store.h"
#include "store/StoredJson.h"
#include "store/TitleSortKey.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QTimeZone>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int kCases = 1000;
const QString kFolder = QStringLiteral("folder-0");

// QCoreApplication keeps references to argc and argv for its whole life, so both are static like
// the object itself. The first call constructs it; later calls return the same one.
QCoreApplication& application()
{
    static int argc = 1;
    static char name[] = "bench_library";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Seeds the store with plain inserts in one transaction: the folder, then each case followed by
// its notes, then the groups, which refer to cases already written.
void fill(Store& store)
{
    static const QList<QJsonArray> lines{{7, 8, 9, 6, 7, 8}, {7, 7, 7, 7, 7, 7}, {8, 8, 6, 8, 9, 7}, {9, 9, 8, 7, 6, 8}};
    QList<QJsonObject> snapshots;
    for (int i = 0; i < lines.size(); ++i) {
        // Every %1 takes the same digit, so i = 0 gives 2024-01-11T01:30:00 and i = 3 gives
        // 2024-04-14T04:30:00. This stays a valid time only while the index is a single digit.
        const QString time = QStringLiteral("2024-0%1-1%1T0%1:30:00").arg(i + 1);
        snapshots.append(engine::compactSnapshot(engine::computeChart({{"time", time}, {"lines", lines.at(i)}})));
    }
    const QDateTime start(QDate(2020, 1, 1), QTime(8, 0), QTimeZone::utc());
    store.transact([&] {
        store.execute("INSERT INTO folders(id,name,payload) VALUES(?,?,?)",
                {kFolder, QStringLiteral("工作"),
                        storedJsonText({{"createdAt", "2020-01-01T00:00:00.000Z"}, {"updatedAt", "2020-01-01T00:00:00.000Z"}})});
        for (int i = 0; i < kCases; ++i) {
            // Padded to four digits, as in case-0007. The group members below rebuild these ids
            // with the same format, so the two must change together.
            const QString id = QStringLiteral("case-%1").arg(i, 4, 10, QLatin1Char('0'));
            const QString title = QStringLiteral("求财之事%1").arg(i);
            // Steps of 3671 seconds (1 h 1 min 11 s) give each case its own creation time: case 0
            // at 08:00:00, case 1 at 09:01:11, the last on 12 February 2020.
            const QString created = start.addSecs(qint64(i) * 3671).toString(Qt::ISODateWithMs);
            // The status repeats every three cases and the chart every four, so a pairing of the
            // two recurs only after twelve. Charts are computed once above and shared, which keeps
            // seeding short.
            const QJsonObject payload{{"question", title + "，月内可得否？"}, {"title", title}, {"createdAt", created},
                    {"updatedAt", created}, {"judgment", "财爻持世，月内可得。\n应在月底。"},
                    {"verificationStatus", QStringList{"unknown", "verified", "failed"}.at(i % 3)},
                    {"snapshot", snapshots.at(i % snapshots.size())}};
            store.execute("INSERT INTO records(id,folder,payload,title_key) VALUES(?,?,?,?)",
                    {id, kFolder, storedJsonText(payload), titleSortKey(title)});
            for (int n = 0; n < 2; ++n) {
                store.execute("INSERT INTO notes VALUES(?,?,?,?,?)",
                        {QStringLiteral("%1-note-%2").arg(id).arg(n), id, QStringLiteral("批注第%1条：应期已到。").arg(n + 1),
                                created, created});
            }
        }
        // Starts at 0, 20, ... 980 make 50 groups, each holding the four cases from its start on,
        // so 200 cases are grouped and 800 stand alone. The last member is case-0983; another
        // kCases must still leave four cases after the last start.
        for (int i = 0; i < kCases; i += 20) {
            const QString group = QStringLiteral("group-%1").arg(i);
            store.execute("INSERT INTO case_groups(id,folder,name,sort_key,updated_at) VALUES(?,?,?,?,?)",
                    {group, kFolder, QStringLiteral("组%1").arg(i), titleSortKey(QStringLiteral("组%1").arg(i)),
                            "2020-01-01T00:00:00.000Z"});
            for (int k = 0; k < 4; ++k) {
                store.execute("INSERT INTO case_group_members(record,group_id) VALUES(?,?)",
                        {QStringLiteral("case-%1").arg(i + k, 4, 10, QLatin1Char('0')), group});
            }
        }
    }, false);
}

// Members are destroyed in reverse order, so the store is gone before the temporary directory is
// removed. Keep directory declared first.
struct Workspace {
    QTemporaryDir directory;
    std::unique_ptr<Store> store;

    Workspace()
    {
        // The application comes first. Since its static is complete before the Workspace static
        // is, it is also destroyed after it and outlives the store.
        application();
        store::registerWorkspaceDrivers();
        store = std::make_unique<Store>(directory.path(), nullptr, QByteArray());
        fill(*store);
    }
};

Workspace& workspace()
{
    // Built and filled on first use, then shared by the benchmarks, so any of them can be run
    // alone through a filter. They only read the store, which keeps their order irrelevant.
    static Workspace instance;
    return instance;
}

const library::CaseDocumentOptions kWord{};

void BM_CollectThousandCases(benchmark::State& state)
{
    // The first call seeds the workspace, so it is made ahead of the loop to stay out of the
    // timing.
    Store& store = *workspace().store;
    for (auto _ : state) {
        const auto categories = library::collectCaseDocuments(store, {kFolder}, {}, kWord);
        benchmark::DoNotOptimize(categories.first().entries.size());
    }
}
BENCHMARK(BM_CollectThousandCases)->Unit(benchmark::kMillisecond);

void BM_BuildThousandCaseDocx(benchmark::State& state)
{
    // Collected once before the loop, so only turning the entries into bytes is timed.
    const auto categories = library::collectCaseDocuments(*workspace().store, {kFolder}, {}, kWord);
    qint64 bytes = 0;
    for (auto _ : state) {
        const QByteArray docx = library::buildCaseDocumentFile(categories, kWord);
        bytes = docx.size();
        benchmark::DoNotOptimize(docx.constData());
    }
    state.counters["docxKiB"] = double(bytes) / 1024.0;
}
BENCHMARK(BM_BuildThousandCaseDocx)->Unit(benchmark::kMillisecond);

// The dialog's whole path: collect here, build on a worker while this thread's event loop runs a
// 5 ms timer, then write. "longestStallMs" is the longest gap between two timer ticks.
void BM_ExportThousandCasesResponsive(benchmark::State& state)
{
    // The benchmark library reports the calling thread's CPU time by default, so the build on the
    // worker shows in the wall-clock time but not in the CPU column.
    Store& store = *workspace().store;
    const QString target = workspace().directory.filePath("export.docx");
    double longestStall = 0;
    for (auto _ : state) {
        auto categories = library::collectCaseDocuments(store, {kFolder}, {}, kWord);
        // Shared between this function and the worker's lambda. The worker fills it before
        // finished is emitted and this thread reads it only after the loop has quit, so no lock is
        // needed.
        auto result = std::make_shared<QByteArray>();
        QThread* worker = QThread::create(
                [categories = std::move(categories), result] { *result = library::buildCaseDocumentFile(categories, kWord); });
        QEventLoop loop;
        QElapsedTimer sinceTick;
        qint64 stall = 0;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            // restart returns the milliseconds since the previous tick and starts the next gap. An
            // undisturbed loop therefore still reports about the 5 ms interval, not zero.
            stall = std::max(stall, sinceTick.restart());
        });
        // Connected before the start so that the signal cannot be missed. The loop belongs to this
        // thread, so quit arrives as a queued call and still takes effect if the worker ends
        // before exec is entered.
        QObject::connect(worker, &QThread::finished, &loop, &QEventLoop::quit);
        QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
        tick.start(5);
        sinceTick.start();
        worker->start();
        loop.exec();
        tick.stop();
        // Runs after the timer has stopped: the write, like the collection above, counts towards
        // the iteration's time but not towards the stall.
        library::writeCaseDocumentFile(target, *result);
        // Keeps the worst gap over all iterations, not an average.
        longestStall = std::max(longestStall, double(stall));
    }
    state.counters["longestStallMs"] = longestStall;
}
BENCHMARK(BM_ExportThousandCasesResponsive)->Unit(benchmark::kMillisecond);

} // namespace
