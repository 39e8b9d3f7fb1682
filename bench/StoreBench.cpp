// Library reads over a full workspace: 10,000 cases in 20 folders, with a
// case group of four in every twenty cases and real chart snapshots.

#include "engine/ChartEngine.h"
#include "engine/SnapshotCodec.h"
#include "store/CipherDriver.h"
#include "store/Store.h"
#include "store/StoreStatistics.h"
#include "store/StoredJson.h"
#include "store/TitleSortKey.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QSet>
#include <QTemporaryDir>
#include <QTimeZone>

#include <benchmark/benchmark.h>

#include <memory>
#include <utility>

namespace {

// Times library reads and the opening of a store on prepared workspaces. A workspace is filled
// through a temporary store that is closed again, and open() then gives the reading benchmarks one
// long-lived store. The benchmark that times opening drops this shared store first, and a later
// reader gets a new one from open(). Sort modes are set on the folder in the shared workspace, so
// a benchmark that depends on one sets it before its loop. The encrypted case keeps a second
// workspace of its own.
constexpr int kFolders = 20;
constexpr int kCases = 10000;
// The position in this list is the argument of BM_FirstLibraryPage, so DenseRange(0, 3) there has
// to match its length.
const QStringList kModes{"time_desc", "time_asc", "title_asc", "title_desc"};

QCoreApplication& application()
{
    // QCoreApplication keeps references to argc and argv, so these are static like the object
    // itself.
    static int argc = 1;
    static char name[] = "bench_store";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

QList<QJsonObject> storedSnapshots()
{
    static const QList<QJsonArray> lines{
            {7, 8, 9, 6, 7, 8}, {7, 7, 7, 7, 7, 7}, {8, 8, 6, 8, 9, 7}, {9, 9, 8, 7, 6, 8}};
    QList<QJsonObject> result;
    for (int i = 0; i < lines.size(); ++i) {
        // The index fills month, day and hour together: i = 1 gives 2024-02-12T02:30:00.
        const QString time = QStringLiteral("2024-0%1-1%1T0%1:30:00").arg(i + 1);
        result.append(engine::compactSnapshot(engine::computeChart({{"time", time}, {"lines", lines.at(i)}})));
    }
    return result;
}

void fill(Store& store)
{
    const QList<QJsonObject> snapshots = storedSnapshots();
    const QStringList words{"求财", "问婚", "出行", "寻物", "考试", "疾病", "官司", "appointment", "合作", "天气"};
    const QDateTime start(QDate(2020, 1, 1), QTime(8, 0), QTimeZone::utc());
    store.transact([&] {
        for (int f = 0; f < kFolders; ++f) {
            // Padded to two digits, so 7 becomes folder-07, the id that the page benchmarks ask
            // for. Cases and groups below must format it alike.
            const QString folder = QStringLiteral("folder-%1").arg(f, 2, 10, QLatin1Char('0'));
            store.execute("INSERT INTO folders(id,name,payload) VALUES(?,?,?)",
                    {folder, QStringLiteral("分类%1").arg(f),
                            storedJsonText({{"createdAt", "2020-01-01T00:00:00.000Z"},
                                    {"updatedAt", "2020-01-01T00:00:00.000Z"}, {"sortMode", "time_desc"}})});
        }
        for (int i = 0; i < kCases; ++i) {
            const QString id = QStringLiteral("case-%1").arg(i, 5, 10, QLatin1Char('0'));
            const QString folder = QStringLiteral("folder-%1").arg(i % kFolders, 2, 10, QLatin1Char('0'));
            // Case 3 gets word 21 % 10 = 1 and the title 问婚3. Within one folder i % 20 is fixed
            // and so is the word: in folder-07 every title starts with 天气, and only the number
            // decides the title order.
            const QString title = words.at((i * 7) % words.size()) + QString::number(i);
            // Steps of 3,671 seconds run from January 2020 to the start of March 2021, which
            // leaves 1,393 cases in 2021 by UTC time.
            const QString created = start.addSecs(qint64(i) * 3671).toString(Qt::ISODateWithMs);
            const QJsonObject payload{{"question", title + "？"}, {"title", title}, {"createdAt", created},
                    {"updatedAt", created}, {"judgment", "断语"},
                    {"verificationStatus", QStringList{"unknown", "verified", "failed"}.at(i % 3)},
                    {"snapshot", snapshots.at(i % snapshots.size())}};
            store.execute("INSERT INTO records(id,folder,payload,title_key) VALUES(?,?,?,?)",
                    {id, folder, storedJsonText(payload), titleSortKey(title)});
        }
        // Groups of four consecutive cases of one folder.
        for (int i = 0; i < kCases; i += 20 * kFolders / 4) {
            // The outer step is 20 * 20 / 4 = 100 cases, and each step makes one group in each
            // folder, 2,000 groups in all.
            for (int f = 0; f < kFolders; ++f) {
                const QString group = QStringLiteral("group-%1-%2").arg(i).arg(f);
                const QString folder = QStringLiteral("folder-%1").arg(f, 2, 10, QLatin1Char('0'));
                store.execute("INSERT INTO case_groups(id,folder,name,sort_key,updated_at) VALUES(?,?,?,?,?)",
                        {group, folder, QStringLiteral("组%1").arg(i), titleSortKey(QStringLiteral("组%1").arg(i)),
                                "2020-01-01T00:00:00.000Z"});
                for (int k = 0; k < 4; ++k) {
                    // i is a multiple of 100, so member % 20 equals f and the case lies in the
                    // folder of its group. For i = 100 and f = 7 the members are 107, 127, 147 and
                    // 167. The last 20 cases of every hundred stay ungrouped, so a folder has 100
                    // groups and 100 loose cases.
                    const int member = i + f + k * kFolders;
                    store.execute("INSERT INTO case_group_members(record,group_id) VALUES(?,?)",
                            {QStringLiteral("case-%1").arg(member, 5, 10, QLatin1Char('0')), group});
                }
            }
        }
    }, false);
}

QByteArray benchKey()
{
    // The bytes start uninitialised, so the loop has to write all 32. The result is the same on
    // every call.
    QByteArray key(32, Qt::Uninitialized);
    for (int i = 0; i < key.size(); ++i) {
        key[i] = char(0x40 + i * 3);
    }
    return key;
}

struct Workspace {
    // Declared before the store, so that the store is closed before the directory is removed.
    QTemporaryDir directory;
    QByteArray key;
    std::unique_ptr<Store> store;

    explicit Workspace(QByteArray workspaceKey = {})
        : key(std::move(workspaceKey))
    {
        // The application object must exist before the SQL drivers are used.
        application();
        store::registerWorkspaceDrivers();
        // Local to the constructor, so it is closed at the end and the member store stays null
        // until open() is called.
        Store filling(directory.path(), nullptr, key);
        fill(filling);
    }

    Store& open()
    {
        // Also reopens the workspace after BM_OpenWorkspace has reset the pointer.
        if (!store) {
            store = std::make_unique<Store>(directory.path(), nullptr, key);
        }
        return *store;
    }
};

Workspace& workspace()
{
    static Workspace instance;
    return instance;
}

void BM_FirstLibraryPage(benchmark::State& state)
{
    Store& store = workspace().open();
    const QString mode = kModes.at(int(state.range(0)));
    store.setFolderSort("folder-07", mode);
    state.SetLabel(mode.toStdString());
    for (auto _ : state) {
        const QJsonArray page = store.entryPage("folder-07", {}, 0, 50, false);
        benchmark::DoNotOptimize(page.size());
        // With its groups collapsed folder-07 still has 200 entries, so a shorter page means the
        // wrong thing was measured.
        if (page.size() != 50) {
            state.SkipWithError("short page");
        }
    }
}
BENCHMARK(BM_FirstLibraryPage)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// The same page with every group of the folder expanded, plus the count and
// position the main window asks for alongside.
void BM_ExpandedLibraryPage(benchmark::State& state)
{
    Store& store = workspace().open();
    store.setFolderSort("folder-07", "title_asc");
    // Gathered before the loop, so that listing the 100 groups of the folder is not timed.
    QSet<QString> expanded;
    for (const QJsonValue& group : store.caseGroups("folder-07")) {
        expanded.insert(group.toObject().value("id").toString());
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.entryCount("folder-07", expanded, false));
        // Case 9987 lies in folder 9987 % 20 = 7, and as 9987 % 100 = 87 it is one of the
        // ungrouped cases.
        benchmark::DoNotOptimize(store.entryPosition("folder-07", expanded, "case-09987", false));
        benchmark::DoNotOptimize(store.entryPage("folder-07", expanded, 0, 50, false).size());
    }
}
BENCHMARK(BM_ExpandedLibraryPage)->Unit(benchmark::kMillisecond);

void BM_LibraryStatistics(benchmark::State& state)
{
    Store& store = workspace().open();
    for (auto _ : state) {
        const StatisticsCounts counts = store.statisticsCounts("", "");
        benchmark::DoNotOptimize(counts.total);
        benchmark::DoNotOptimize(store.statisticsFolders().size());
        // No folder here is excluded from statistics, so an unrestricted count has to find all
        // 10,000 cases.
        if (counts.total != kCases) {
            state.SkipWithError("wrong total");
        }
    }
}
BENCHMARK(BM_LibraryStatistics)->Unit(benchmark::kMillisecond);

void BM_StatisticsPeriodAndPage(benchmark::State& state)
{
    Store& store = workspace().open();
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.statisticsCounts("", "2021").total);
        // Verified cases are those with i % 3 == 1, 3,333 in all, more than enough for a page of
        // 200.
        benchmark::DoNotOptimize(store.statisticsPage("", "", "verified", 0, 200).size());
    }
}
BENCHMARK(BM_StatisticsPeriodAndPage)->Unit(benchmark::kMillisecond);

void BM_OpenWorkspace(benchmark::State& state)
{
    Workspace& shared = workspace();
    // Closes the shared store, so that the loop does not open the directory beside a connection
    // still held here.
    shared.store.reset();
    for (auto _ : state) {
        // The store is destroyed at the end of each iteration, so closing is timed along with
        // opening.
        Store store(shared.directory.path(), nullptr, QByteArray());
        benchmark::DoNotOptimize(&store);
    }
}
BENCHMARK(BM_OpenWorkspace)->Unit(benchmark::kMillisecond);

// A signed-in profile's workspace is encrypted and checked page by page.
void BM_OpenEncryptedWorkspace(benchmark::State& state)
{
    // Static, so the encrypted workspace is filled once even if the library calls this function
    // again to settle the iteration count.
    static Workspace keyed(benchKey());
    for (auto _ : state) {
        // Must be the key the workspace was filled with, which is why it is read from the
        // workspace.
        Store store(keyed.directory.path(), nullptr, keyed.key);
        benchmark::DoNotOptimize(&store);
    }
}
BENCHMARK(BM_OpenEncryptedWorkspace)->Unit(benchmark::kMillisecond);

} // namespace
