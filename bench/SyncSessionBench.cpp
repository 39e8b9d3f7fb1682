// A pull round through the session journal: 10,000 real case entities staged
// in pages of 100, applied to an empty workspace by the record adapter and
// committed; and an incremental round of 100 changed cases on top.
// The server's replies are built in memory (no network).

#include "SyncBenchSupport.h"
#include "engine/ChartEngine.h"
#include "store/CipherDriver.h"
#include "store/Store.h"
#include "store/SyncChangeQueue.h"
#include "sync/session/SyncRecordAdapter.h"
#include "sync/session/SyncSessionJournal.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace syncbench;

const QString kEpoch = "1c2d3e4f-5a6b-4c7d-8e9f-a0b1c2d3e4f5";
const QString kSession = "2b3c4d5e-6f70-4182-9394-a5b6c7d8e9f0";
// The same generation goes to change tracking, the accepted session and each reply, so the three
// agree.
const QString kGeneration = "0d8e1f5a-2b3c-4d5e-9f60-718293a4b5c6";
const QString kToken = "7e8f9a0b-1c2d-4e3f-a4b5-c6d7e8f9a0b1";
const QString kTime = "2026-05-01T08:00:00.000Z";

// The sync payloads of one real folder and case, made by a workspace.
struct Source {
    QString folderId;
    QJsonObject folder;
    QJsonObject kase;
};

// Built once, on the first call, in a throwaway workspace; later calls return the same payloads.
// Tracking is turned on before the folder is added, because the folder's payload is read back from
// the outbox entry that this change leaves.
const Source& source()
{
    static const Source made = [] {
        QTemporaryDir dir;
        Store store(dir.path(), nullptr, QByteArray());
        store.trackSyncChanges(kAccount, kGeneration, false);
        Source s;
        s.folderId = store.addFolder("甲");
        const QJsonObject chart = engine::computeChart(
                QJsonObject{{"time", "2024-01-01T12:00:00"}, {"lines", QJsonArray{7, 8, 9, 6, 7, 8}}});
        const QString id = store.addRecord(
                QJsonObject{{"folder", s.folderId}, {"question", "问出行"}, {"snapshot", chart}}, {}, {}, false, {});
        s.kase = SyncChangeQueue::payloadOf("case", store.storedRecord(id));
        // The folder's create payload as its outbox entry carries it.
        QSqlQuery query = store.execute(
                "SELECT json_extract(value,'$.mutation.patch') FROM metadata WHERE key LIKE 'sync.outbox.zeduza.%' "
                "AND json_extract(value,'$.mutation.entityType')='folder' AND json_extract(value,'$.mutation.operation')='create'");
        if (query.next()) {
            s.folder = QJsonDocument::fromJson(query.value(0).toString().toUtf8()).object();
        }
        return s;
    }();
    return made;
}

// Wraps a payload as a live entity. One number serves as both the server version and the version
// of the question field, so raising it makes both newer together.
QJsonObject entity(const QString& type, const QString& id, qint64 version, const QJsonObject& payload)
{
    return QJsonObject{{"entityType", type}, {"entityId", id}, {"serverVersion", version},
            {"fieldVersions", QJsonObject{{"question", version}}}, {"payload", payload}, {"deleted", false}};
}

// A case entry of the source case under another id.
QJsonObject entry(int n, qint64 version)
{
    const QString id = caseId(n);
    return QJsonObject{{"key", "case:" + id}, {"version", version}, {"entity", entity("case", id, version, source().kase)}};
}

// A workspace with an open session, ready for pull rounds. Members are destroyed in reverse order,
// and the order here relies on that: the adapter and the journal, both built on the store, go
// first, then the store, and last the directory holding its files.
struct Fixture {
    QTemporaryDir dir;
    std::unique_ptr<Store> store;
    std::unique_ptr<session::SyncSessionJournal> journal;
    std::unique_ptr<session::SyncRecordAdapter> adapter;

    // The application object and the database drivers are set up before the store opens. The
    // session starts at cursor 0 with nothing processed, so the versions of the first round can
    // begin at 1.
    Fixture()
    {
        application();
        store::registerWorkspaceDrivers();
        store = std::make_unique<Store>(dir.path(), nullptr, QByteArray());
        journal = std::make_unique<session::SyncSessionJournal>(
                *store, kAccount, kInstallation, "zeduza", kEpoch, [] { return true; });
        journal->initialize();
        SyncChangeQueue& queue = store->trackSyncChanges(kAccount, kGeneration, false);
        adapter = std::make_unique<session::SyncRecordAdapter>(*store, queue);
        journal->acceptSession(QJsonObject{{"protocolVersion", 1}, {"sessionId", kSession}, {"generation", kGeneration},
                                       {"replacementToken", kToken}, {"state", "recovering"}, {"processedSequence", 0},
                                       {"acknowledgedSequence", 0}, {"cursor", 0}, {"minimumCursor", 0},
                                       {"serverTime", "2026-05-01T08:00:00.000Z"}},
                0);
    }

    // One round over case entries first..last (one version each after
    // base); the first round also brings their folder, ahead of them.
    void round(int first, int last, qint64 base, bool withFolder)
    {
        QJsonArray all;
        if (withFolder) {
            const QString id = source().folderId;
            all.append(QJsonObject{{"key", "folder:" + id}, {"version", ++base},
                    {"entity", entity("folder", id, base, source().folder)}});
        }
        for (int n = first; n <= last; ++n) {
            all.append(entry(n, ++base));
        }
        // For cases 1 to 10000 from base 0, the folder has taken version 1 and the cases 2 to
        // 10001, so the round runs through 10001.
        const qint64 through = base;
        QJsonObject request = journal->beginPull(true);
        // The 10,001 entries of a first round make 101 pages, the last with a single entry; an
        // incremental round of 100 fits in one.
        for (qsizetype start = 0; start < all.size(); start += 100) {
            const qsizetype end = std::min(all.size(), start + 100);
            QJsonArray entries;
            for (qsizetype i = start; i < end; ++i) {
                entries.append(all.at(i));
            }
            const bool more = end < all.size();
            const QJsonObject last = entries.last().toObject();
            // A page with more to follow ends at the version and key of its own last entry; the
            // final page ends at the round's upper bound with an empty key.
            const qint64 next = more ? last.value("version").toInteger() : through;
            const QJsonObject reply{{"sessionId", kSession}, {"roundId", request.value("roundId")},
                    {"generation", kGeneration}, {"replacementToken", kToken}, {"minimumCursor", 0},
                    {"through", through}, {"next", next}, {"nextKey", more ? last.value("key").toString() : QString()},
                    {"hasMore", more}, {"entries", entries}};
            // The reply echoes the round id of the request it answers. The request is fetched
            // again after staging, so that the next page is paired with the journal's current one.
            journal->stagePage(request, reply);
            request = journal->pullRequest();
        }
        // Runs only after the loop has staged the last page; the journal supplies the database,
        // the context and the reader, and the adapter does the applying.
        journal->applyPages([this](QSqlDatabase& db, const QJsonObject& context, const auto& read) {
            return adapter->applyPages(db, context, read);
        });
        journal->confirmPull(journal->commitPullRequest(), QJsonObject{{"committed", true}});
    }
};

void BM_FirstPull10000(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        // Each iteration needs an empty workspace, so the fixture is made and destroyed with the
        // clock stopped. It lives on the heap so that reset() can end it before timing resumes.
        auto fixture = std::make_unique<Fixture>();
        state.ResumeTiming();
        fixture->round(1, 10000, 0, true);
        state.PauseTiming();
        fixture.reset();
        state.ResumeTiming();
    }
}
// Process CPU time also counts work done on other threads, which the default per-thread figure
// would miss.
BENCHMARK(BM_FirstPull10000)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime()->UseRealTime();

void BM_IncrementalRound100(benchmark::State& state)
{
    Fixture fixture;
    fixture.round(1, 10000, 0, true);
    // The first round used versions up to 10001. Cases 1 to 100 then arrive with versions 10002 to
    // 10101, next 10102 to 10201 and so on, newer each time than the stored ones.
    qint64 base = 10001;
    for (auto _ : state) {
        fixture.round(1, 100, base, false);
        base += 100;
    }
}
BENCHMARK(BM_IncrementalRound100)->Unit(benchmark::kMillisecond)->Iterations(20)->MeasureProcessCPUTime()->UseRealTime();

} // namespace

namespace {

// Where the per-case time of a pull goes: the entity check alone, and the
// check with the conversion and the row write.
void BM_CheckCaseEntity(benchmark::State& state)
{
    // The check is static, but the fixture sets up the application and the drivers before entry()
    // makes the source case in a store of its own. The entity is built outside the loop, so only
    // the check is timed.
    Fixture fixture;
    const QJsonObject one = entry(1, 1).value("entity").toObject();
    for (auto _ : state) {
        session::SyncRecordAdapter::checkEntity(one);
    }
}
BENCHMARK(BM_CheckCaseEntity)->Unit(benchmark::kMicrosecond);

void BM_ApplyCaseEntity(benchmark::State& state)
{
    Fixture fixture;
    qint64 version = 1;
    const QString id = caseId(1);
    // One transaction spans the loop, so no commit is timed per entity. The folder goes in first
    // because the case was filed in it, and version++ makes each pass newer than the last.
    fixture.store->transact([&] {
        fixture.adapter->applyEntity(entity("folder", source().folderId, 1, source().folder), kTime, false);
        for (auto _ : state) {
            fixture.adapter->applyEntity(entity("case", id, version++, source().kase), kTime, false);
        }
    }, false);
}
BENCHMARK(BM_ApplyCaseEntity)->Unit(benchmark::kMicrosecond);

} // namespace
