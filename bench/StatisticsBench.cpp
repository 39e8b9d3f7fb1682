// Statistics and search over 10,000 cases in 20 folders (a case group of four
// in every eighty cases, one folder left out of statistics): the counts query,
// opening the statistics panel (folders and totals), a refresh after a store
// change, and the search page's block collection and per-keystroke filter.

#include "engine/ChartEngine.h"
#include "engine/SnapshotCodec.h"
#include "library/CaseBlocks.h"
#include "chartview/RecordBrowser.h"
#include "mainwindow/StatisticsPanel.h"
#include "store/CipherDriver.h"
#include "store/Store.h"
#include "store/StoredJson.h"
#include "store/TitleSortKey.h"

#include <QApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTimeZone>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// Measures reads over one shared workspace, which the first benchmark to ask for it builds and
// fills. Each benchmark fetches that workspace before its timed loop, so the filling is not part
// of a result, and the same open store serves them all. After the filling no benchmark here
// inserts rows, so they can run in any order or singly. Results go through DoNotOptimize so that
// the compiler cannot drop the work being timed.
constexpr int kFolders = 20;
constexpr int kCases = 10000;

// Status and snapshot both follow i % 3, so cases of one status share a snapshot. The split is
// 3,334 unknown, 3,333 verified and 3,333 failed.
void fill(Store& store)
{
    const QList<QJsonArray> lines{{7, 8, 9, 6, 7, 8}, {7, 7, 7, 7, 7, 7}, {8, 8, 6, 8, 9, 7}};
    QList<QJsonObject> snapshots;
    for (const QJsonArray& set : lines) {
        snapshots << engine::compactSnapshot(engine::computeChart({{"time", "2024-01-11T01:30:00"}, {"lines", set}}));
    }
    const QDateTime start(QDate(2020, 1, 1), QTime(8, 0), QTimeZone::utc());
    store.transact([&] {
        for (int f = 0; f < kFolders; ++f) {
            QJsonObject folder{{"createdAt", "2020-01-01T00:00:00.000Z"}, {"updatedAt", "2020-01-01T00:00:00.000Z"}};
            // Marks folder-19 alone, which receives the 500 cases with i % 20 == 19.
            if (f == kFolders - 1) {
                folder.insert("includeInStatistics", false);
            }
            store.execute("INSERT INTO folders(id,name,payload) VALUES(?,?,?)",
                    {QStringLiteral("folder-%1").arg(f), QStringLiteral("分类%1").arg(f), storedJsonText(folder)});
        }
        for (int i = 0; i < kCases; ++i) {
            // Case numbers are padded to five digits, so 7 becomes case-00007, while folder
            // numbers are not. The member rows below must build the id in the same way.
            const QString id = QStringLiteral("case-%1").arg(i, 5, 10, QLatin1Char('0'));
            const QString title = QStringLiteral("问事%1").arg(i);
            // Steps of 9,671 seconds spread the cases from January 2020 to January 2023. By these
            // UTC times 2021 holds cases 3267 to 6527, 3,261 in all.
            const QString created = start.addSecs(qint64(i) * 9671).toString(Qt::ISODateWithMs);
            const QJsonObject payload{{"question", title}, {"createdAt", created}, {"updatedAt", created},
                    {"verificationStatus", QStringList{"unknown", "verified", "failed"}.at(i % 3)},
                    {"snapshot", snapshots.at(i % snapshots.size())}};
            store.execute("INSERT INTO records(id,folder,payload,title_key) VALUES(?,?,?,?)",
                    {id, QStringLiteral("folder-%1").arg(i % kFolders), storedJsonText(payload), titleSortKey(title)});
        }
        // The bound keeps a whole block of 80 cases inside the range: i runs from 0 to 9920 and
        // makes 125 groups. Every such i is a multiple of 20, so the groups all belong to folder-0
        // and their 500 members are all of its cases.
        for (int i = 0; i + 4 * kFolders <= kCases; i += 80) {
            const QString group = QStringLiteral("group-%1").arg(i);
            store.execute("INSERT INTO case_groups(id,folder,name,sort_key,updated_at) VALUES(?,?,?,?,?)",
                    {group, QStringLiteral("folder-%1").arg(i % kFolders), QStringLiteral("组%1").arg(i),
                            titleSortKey(QStringLiteral("组%1").arg(i)), "2020-01-01T00:00:00.000Z"});
            for (int k = 0; k < 4; ++k) {
                // Stepping by kFolders keeps the four members in the folder of their group:
                // group-80 takes cases 80, 100, 120 and 140.
                store.execute("INSERT INTO case_group_members(record,group_id) VALUES(?,?)",
                        {QStringLiteral("case-%1").arg(i + k * kFolders, 5, 10, QLatin1Char('0')), group});
            }
        }
    }, false);
}

struct Workspace {
    // Declared before the store, so it is destroyed after it and the files are removed only once
    // the store is closed.
    QTemporaryDir directory;
    std::unique_ptr<Store> store;

    Workspace()
    {
        // The drivers are registered before the first Store is constructed.
        store::registerWorkspaceDrivers();
        store = std::make_unique<Store>(directory.path(), nullptr, QByteArray());
        fill(*store);
    }
};

Workspace& workspace()
{
    // Built on the first call and kept until the program ends.
    static Workspace shared;
    return shared;
}

void BM_StatisticsCounts(benchmark::State& state)
{
    Store& store = *workspace().store;
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.statisticsCounts(QString(), QString()).total);
    }
    // Runs the query once more outside the timed loop, to show the total beside the time.
    state.counters["total"] = double(store.statisticsCounts(QString(), QString()).total);
}
BENCHMARK(BM_StatisticsCounts)->Unit(benchmark::kMillisecond);

void BM_StatisticsCountsOfAYear(benchmark::State& state)
{
    Store& store = *workspace().store;
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.statisticsCounts(QString(), QStringLiteral("2021")).total);
    }
}
BENCHMARK(BM_StatisticsCountsOfAYear)->Unit(benchmark::kMillisecond);

// What the user waits for when opening the page: the panel, its folder list
// and the four totals.
void BM_OpenStatisticsPanel(benchmark::State& state)
{
    Store& store = *workspace().store;
    for (auto _ : state) {
        // The panel is destroyed at the end of each iteration, so its teardown is timed too.
        StatisticsPanel panel(store, nullptr);
        benchmark::DoNotOptimize(panel.summaryPage());
    }
}
BENCHMARK(BM_OpenStatisticsPanel)->Unit(benchmark::kMillisecond);

// A store change while the page is open: one refresh on the next pass of the event loop.
void BM_RefreshAfterAChange(benchmark::State& state)
{
    Store& store = *workspace().store;
    // Built once before the loop, so that opening the panel stays out of the refresh time.
    StatisticsPanel panel(store, nullptr);
    for (auto _ : state) {
        store.notifyChanged(QString());
        // Runs the queued refresh within the iteration that caused it; without this the loop would
        // time only the notification.
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_RefreshAfterAChange)->Unit(benchmark::kMillisecond);

void BM_CollectCaseBlocks(benchmark::State& state)
{
    Store& store = *workspace().store;
    for (auto _ : state) {
        benchmark::DoNotOptimize(collectCaseBlocks(store).size());
    }
}
BENCHMARK(BM_CollectCaseBlocks)->Unit(benchmark::kMillisecond);

void BM_SearchKeystroke(benchmark::State& state)
{
    // Collected once, outside the timing, so the loop measures the filter alone.
    const QList<CaseBlock> blocks = collectCaseBlocks(*workspace().store);
    for (auto _ : state) {
        // The text occurs in 111 titles: those numbered 12, 120 to 129 and 1200 to 1299.
        benchmark::DoNotOptimize(searchCaseBlocks(blocks, QStringLiteral("问事12"), CaseBlockSearchMode::Search, QString()).size());
    }
}
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMillisecond);

} // namespace
