/*
 * Checks how a Store runs transactions: rollback, signals after the commit, long writes beside the
 * waiting thread, bindings for sync tracking, and staged edits. Each case starts with a Store on a
 * new version 4 workspace holding folders f1 and f2 and record r1. Results are mostly read back
 * through a separate connection, which sees only what was committed. For the long writes, SQL
 * functions and a commit hook registered on the engine connection hold the work in place until the
 * waiting callback releases it, so the overlap does not depend on timing luck.
 */
#include "support/ErrorText.h"
#include "StoreFixtures.h"
#include "store/AsideStatement.h"
#include "store/CipherDriver.h"
#include "store/Store.h"
#include "store/WorkspaceErrors.h"
#include "store/TitleSortKey.h"
#include "support/TestRegistry.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include <sqlcipher/sqlite3.h>

using namespace fixtures;

namespace {

// Two well-formed ids that differ only at the start, so swapping them gives an id that is valid in
// form but wrong.
const QString kAccount = "8f14e45f-ceea-467a-9575-0a2f2c3f2b1c";
const QString kGeneration = "0f14e45f-ceea-467a-9575-0a2f2c3f2b1c";

using shiyuan::test::errorOf;

// Holds a statement of the workspace until the waiting thread releases it: "held()" in SQL, or
// the commit through the engine's commit hook. Gives up when the statement is interrupted, or
// after 5 s (a statement run on the waiting thread itself would never be released).
struct Hold {
    // Must be set before wait runs, since the interrupt check reads it. The flags are atomic
    // because the statement and the waiting callback run on different threads.
    sqlite3* db = nullptr;
    std::atomic<bool> released{false};
    // Keeps the outcome of the wait inside the commit, where no SQL result could carry it.
    std::atomic<bool> releasedInCommit{false};

    bool wait() const
    {
        const QDeadlineTimer deadline(5000);
        while (!released && !sqlite3_is_interrupted(db) && !deadline.hasExpired())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // False means that the wait ended by interruption or timeout, not by a release.
        return released;
    }
};

// Holds a statement, and with it the connection's lock, until the waiting thread is about to make
// a call of its own on the same connection.
struct Overlap {
    // The statement sets started and the waiting thread sets calling, so each side knows when the
    // other has reached its point.
    std::atomic<bool> started{false};
    std::atomic<bool> calling{false};
};

void overlapFunction(sqlite3_context* context, int, sqlite3_value**)
{
    auto* overlap = static_cast<Overlap*>(sqlite3_user_data(context));
    overlap->started = true;
    // Generous: on a busy machine the waiting thread may be slow to make its call.
    const QDeadlineTimer deadline(60000);
    while (!overlap->calling && !deadline.hasExpired())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The value tells the two outcomes apart afterwards: 1 when the call came, 0 when the deadline
    // passed first.
    sqlite3_result_int(context, overlap->calling ? 1 : 0);
}

// Whether another thread holds the connection's lock now.
bool lockedElsewhere(sqlite3* db)
{
    // The connection mutex is recursive, so trying it on the thread that already holds it
    // succeeds; only another thread's hold makes the attempt fail. A connection opened without a
    // mutex has none to test and counts as unlocked.
    sqlite3_mutex* lock = sqlite3_db_mutex(db);
    if (lock == nullptr)
        return false;
    if (sqlite3_mutex_try(lock) != SQLITE_OK)
        return true;
    // The successful attempt took the lock, so it has to be given back.
    sqlite3_mutex_leave(lock);
    return false;
}

// Turns the wait into 1 or 0, which the statement stores where the test can read it.
void heldFunction(sqlite3_context* context, int, sqlite3_value**)
{
    sqlite3_result_int(context, static_cast<Hold*>(sqlite3_user_data(context))->wait() ? 1 : 0);
}

int heldCommit(void* data)
{
    auto* hold = static_cast<Hold*>(data);
    hold->releasedInCommit = hold->wait();
    // Zero lets the commit proceed; any other value would make SQLite roll back. A timeout
    // therefore shows up in releasedInCommit and not as a failed commit.
    return 0;
}

// The cast is unchecked and relies on the Store's connection using CipherDriver.
sqlite3* engineOf(Store& store)
{
    return static_cast<store::CipherDriver*>(store.connection().driver())->connection();
}

} // namespace

class StoreTransactTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> temp;
    QString root;
    std::unique_ptr<Store> store;
    // Numbers the folders w1, w2 and so on, so a case that calls openWith again gets a new
    // workspace instead of the one init made.
    int opened = 0;

    void openWith(const QStringList& statements)
    {
        // The old Store is closed before its folder is left behind. The new workspace is then
        // filled through side connections, with folders ahead of the record that refers to them,
        // and the caller's statements come last so they can build on those rows. All of it is in
        // place when the new Store opens.
        store.reset();
        root = canonicalPath(temp->path()) + QStringLiteral("/w%1").arg(++opened);
        QDir().mkpath(root);
        makeWorkspace(root, 4);
        runSql(root, {"INSERT INTO folders(id,name,payload) VALUES('f1','A','{}')",
                "INSERT INTO folders(id,name,payload) VALUES('f2','B','{}')",
                R"(INSERT INTO records(id,folder,payload) VALUES('r1','f1','{"title":"旧","question":"旧","judgment":"","verificationStatus":"unknown"}'))"});
        runSql(root, statements);
        store = std::make_unique<Store>(root, nullptr, QByteArray());
    }

private slots:
    void initTestCase()
    {
        store::registerWorkspaceDrivers();
    }

    void init()
    {
        temp = std::make_unique<QTemporaryDir>();
        openWith({});
    }

    void cleanup()
    {
        // Closes the Store before the next init replaces temp and thereby deletes the folder.
        store.reset();
    }

    void failingWorkLeavesEverythingAsBefore()
    {
        const QStringList before = dumpWorkspace(root);
        QSignalSpy changed(store.get(), &Store::changed);
        QSignalSpy queued(store.get(), &Store::syncQueueChanged);
        const QString error = errorOf([&] {
            store->transact([&] {
                store->execute("INSERT INTO folders(id,name,payload) VALUES('f3','C','{}')");
                // An empty object still satisfies the json_valid check, so the exception below is
                // the only thing that fails.
                store->execute("UPDATE records SET payload='{}'");
                store->markSyncQueueChanged();
                throw std::invalid_argument("坏");
            }, false);
        });
        QCOMPARE(error, QString::fromUtf8("坏"));
        QCOMPARE(dumpWorkspace(root), before);
        // The mark made inside the work is dropped with the rollback, so neither signal appears.
        QCOMPARE(changed.count(), 0);
        QCOMPARE(queued.count(), 0);
        // The connection is usable again.
        store->transact([&] { store->execute("DELETE FROM folders WHERE id='f2'"); }, false);
        // Of f1 and f2 only f1 is left; the f3 from the failed work does not come back.
        QCOMPARE(store->folders().size(), 1);
    }

    void failingStatementRollsBackWithTheDriverText()
    {
        const QStringList before = dumpWorkspace(root);
        const QString error = errorOf([&] {
            store->transact([&] {
                store->execute("INSERT INTO folders(id,name,payload) VALUES('f3','C','{}')");
                // The id is new but the name C repeats, which breaks the UNIQUE rule on name. The
                // first insert had succeeded and must be undone as well.
                store->execute("INSERT INTO folders(id,name,payload) VALUES('f4','C','{}')");
            }, false);
        });
        // The engine's own English text (it names the table) never reaches the user.
        QCOMPARE(error, QString::fromUtf8(store::damagedWorkspaceMessage));
        QCOMPARE(dumpWorkspace(root), before);
    }

    // A long write runs beside the thread that waits for it, which handles its events meanwhile:
    // a statement with its texts bound in order, and a transaction's commit.
    void longWritesRunBesideTheWaitingThread()
    {
        Hold hold;
        hold.db = engineOf(*store);
        QCOMPARE(sqlite3_create_function(hold.db, "held", 0, SQLITE_UTF8, &hold, heldFunction, nullptr, nullptr),
                 SQLITE_OK);
        // Twelve bytes repeated 100000 times make a text of 1200000 bytes.
        const QByteArray order = QByteArray(R"(["f1","f2"],)").repeated(100000);
        store->transact([&] {
            // held() adds 1 to the text only if the callback ran while the statement was waiting.
            // Had the statement run on the waiting thread, the callback could not have released
            // it, and after five seconds the text would end in 0.
            store::executeAside(store->connection(), "INSERT INTO metadata VALUES(?, ? || held())", {"aside", order},
                                [&] { hold.released = true; });
        }, false);
        QSqlQuery stored = store->execute("SELECT value FROM metadata WHERE key='aside'");
        QVERIFY(stored.next());
        QVERIFY(stored.value(0).toByteArray() == order + "1");
        stored.finish();

        // Without this reset the flag would still be set from the first part, and the commit hook
        // would return at once without proving anything.
        hold.released = false;
        // Installed only now, so the earlier commit was not held. The third argument of transact
        // is the callback that runs during the commit and releases it.
        sqlite3_commit_hook(hold.db, heldCommit, &hold);
        store->transact([&] { store->execute("DELETE FROM folders WHERE id='f2'"); }, false,
                        [&] { hold.released = true; });
        // The hook points at a local variable, so it has to be removed before later commits could
        // use it.
        sqlite3_commit_hook(hold.db, nullptr, nullptr);
        QVERIFY(hold.releasedInCommit);
        QCOMPARE(store->folders().size(), 1);
    }

    // A call of the waiting thread made while a statement runs aside waits for that statement and
    // sees what it wrote: the call is made while the statement holds the engine's lock, which
    // keeps the two apart.
    void aCallFromTheWaitWaitsForTheStatementAside()
    {
        Overlap overlap;
        sqlite3* db = engineOf(*store);
        QCOMPARE(sqlite3_create_function(db, "overlap", 0, SQLITE_UTF8, &overlap, overlapFunction, nullptr, nullptr),
                 SQLITE_OK);
        // A baseline: with nothing running the probe must say no. Otherwise a probe that always
        // reports a lock would make the later check pass for no reason.
        QVERIFY(!lockedElsewhere(db));
        QStringList seen;
        bool heldOnCall = false;
        store->transact([&] {
            store::executeAside(store->connection(), "INSERT INTO metadata VALUES('aside', overlap())", {}, [&] {
                // On a busy machine the wait may come round before the statement has begun: a
                // call then simply goes first.
                if (!seen.isEmpty() || !overlap.started)
                    return;
                // Sampled before calling is set, because from then on the statement may finish and
                // give up the lock.
                heldOnCall = lockedElsewhere(db);
                // Must come before the read. The read waits for the lock that the statement holds,
                // and the statement waits for this flag, so the other order would stall until the
                // 60 second deadline.
                overlap.calling = true;
                // The read uses the same connection inside the open transaction, so it sees the
                // row before it is committed. "none" would mean that it overtook the insert.
                QSqlQuery read = store->execute("SELECT value FROM metadata WHERE key='aside'");
                seen << (read.next() ? read.value(0).toString() : QStringLiteral("none"));
            });
        }, false);
        QVERIFY(heldOnCall);
        QCOMPARE(seen, QStringList({"1"}));
    }

    // A cancel while a long write runs stops it: the transaction rolls back, the cancel's own
    // message goes on, and the connection works afterwards. A write that fails says so in the
    // workspace's words.
    void aStoppedOrFailedLongWriteLeavesTheWorkspace()
    {
        Hold hold;
        hold.db = engineOf(*store);
        QCOMPARE(sqlite3_create_function(hold.db, "held", 0, SQLITE_UTF8, &hold, heldFunction, nullptr, nullptr),
                 SQLITE_OK);
        const QStringList before = dumpWorkspace(root);
        const QString stopped = errorOf([&] {
            store->transact([&] {
                // An ordinary write ahead of the long one, to show that the rollback covers the
                // whole transaction and not just the interrupted statement.
                store->execute("INSERT INTO folders(id,name,payload) VALUES('f3','C','{}')");
                store::executeAside(store->connection(), "INSERT INTO metadata VALUES('aside', held())", {},
                                    [] { throw std::runtime_error("操作已取消"); });
            }, false);
        });
        QCOMPARE(stopped, QString::fromUtf8("操作已取消"));
        // Nothing released the hold, so the statement did not end in the normal way.
        QVERIFY(!hold.released);
        QCOMPARE(dumpWorkspace(root), before);

        const QString failed = errorOf([&] {
            store->transact([&] {
                // f1 already exists, so the UNIQUE rule on id makes this insert fail while it runs
                // aside.
                store::executeAside(store->connection(), "INSERT INTO folders(id,name,payload) VALUES(?,'X','{}')",
                                    {"f1"}, [] {});
            }, false);
        });
        QCOMPARE(failed, QString::fromUtf8(store::damagedWorkspaceMessage));
        QCOMPARE(dumpWorkspace(root), before);

        // The interruption must not linger on the connection: a new transaction has to go through.
        store->transact([&] { store->execute("DELETE FROM folders WHERE id='f2'"); }, false);
        QCOMPARE(store->folders().size(), 1);
    }

    void outboxWritesAreAnnouncedAfterTheCommit_data()
    {
        QTest::addColumn<bool>("mark");
        QTest::addColumn<bool>("textEdit");
        QTest::newRow("nothing queued") << false << false;
        QTest::newRow("queued") << true << false;
        QTest::newRow("queued text edit") << true << true;
    }

    void outboxWritesAreAnnouncedAfterTheCommit()
    {
        QFETCH(bool, mark);
        QFETCH(bool, textEdit);
        QSignalSpy queued(store.get(), &Store::syncQueueChanged);
        store->transact([&] {
            store->execute("INSERT INTO folders(id,name,payload) VALUES('f3','C','{}')");
            if (mark) {
                store->markSyncQueueChanged();
                // The mark alone emits nothing; the signal waits until the work has been
                // committed.
                QCOMPARE(queued.count(), 0);
            }
        }, textEdit);
        QCOMPARE(queued.count(), mark ? 1 : 0);
        if (mark) {
            // The second argument of transact arrives as the first argument of the signal.
            QCOMPARE(queued.at(0).at(0).toBool(), textEdit);
        }
    }

    void uncapturedChangesRefuseTheNextTransaction()
    {
        // The binding row is in the file before the Store opens. The fixture schema has no
        // sync_local_changes table, yet the insert below finds one.
        openWith({QString(R"(INSERT INTO metadata VALUES('sync.local.zeduza','{"version":1,"accountId":"%1","generation":"%2"}'))")
                          .arg(kAccount, kGeneration)});
        // A change made outside any transaction is recorded but never captured.
        store->execute("INSERT INTO sync_local_changes(kind,id) VALUES('folder','x')");
        const QStringList before = dumpWorkspace(root);
        bool ran = false;
        QCOMPARE(errorOf([&] { store->transact([&] { ran = true; }, false); }),
                QString::fromUtf8("上次资料变更尚未处理，原资料已保留"));
        // The refusal comes before the work is called, so the work has no chance to write.
        QVERIFY(!ran);
        // The pending row is part of the dump, so this also shows that the refusal did not discard
        // it.
        QCOMPARE(dumpWorkspace(root), before);
        // A row made and removed within one transaction is nothing to send.
        store->execute("DELETE FROM sync_local_changes");
        store->transact([&] {
            // The insert and the delete cancel out, and no change row for f3 may remain after the
            // commit.
            store->execute("INSERT INTO folders(id,name,payload) VALUES('f3','C','{}')");
            store->execute("DELETE FROM folders WHERE id='f3'");
        }, false);
        QVERIFY(!store->execute("SELECT 1 FROM sync_local_changes").next());
    }

    void groupChangesMustBeCapturedToo()
    {
        openWith({QString(R"(INSERT INTO metadata VALUES('sync.local.groups','{"version":1,"accountId":"%1","generation":"%2","sequence":0}'))")
                          .arg(kAccount, kGeneration)});
        store->execute("INSERT INTO sync_group_changes VALUES('g')");
        // The work is empty, so the error can only come from the change row left pending above.
        QCOMPARE(errorOf([&] { store->transact([] {}, false); }),
                QString::fromUtf8("卦例组同步资料无法确认，本机分组已保留"));
        // An id that is valid in form but not the stored generation is refused in the same words.
        QCOMPARE(errorOf([&] { store->trackGroupChanges(kAccount, kAccount); }),
                QString::fromUtf8("卦例组同步资料无法确认，本机分组已保留"));
        // Comparing addresses shows that repeated calls with the right pair return the same object
        // and do not build a second one.
        QCOMPARE(&store->trackGroupChanges(kAccount, kGeneration), &store->trackGroupChanges(kAccount, kGeneration));
    }

    void bindingChecksOwnership()
    {
        openWith({QString(R"(INSERT INTO metadata VALUES('sync.local.zeduza','{"version":1,"accountId":"%1","generation":"%2"}'))")
                          .arg(kAccount, kGeneration)});
        SyncChangeQueue& queue = store->trackSyncChanges(kAccount, kGeneration, false);
        // Binding again with the same ids hands back the existing queue.
        QCOMPARE(&store->trackSyncChanges(kAccount, kGeneration, false), &queue);
        QCOMPARE(store->editClock().editStamp(), QJsonObject({{"version", 1}}));
        // Another account is turned down even though the id itself is well formed.
        QCOMPARE(errorOf([&] { store->trackSyncChanges(kGeneration, kGeneration, true); }),
                QString::fromUtf8("同步资料归属不一致，原资料已保留"));
    }

    void failedBindingSwitchesStampingOff()
    {
        const QStringList before = dumpWorkspace(root);
        QCOMPARE(errorOf([&] { store->trackSyncChanges("not-an-id", kGeneration, true); }),
                QString::fromUtf8("同步账号或资料代次无效"));
        // A failed binding must leave stamping off, or later edits would be stamped for a binding
        // that does not exist.
        QVERIFY(!store->editClock().stampingEnabled);
        QCOMPARE(dumpWorkspace(root), before);
        // The change table was rolled back with the binding.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, store->execute("SELECT 1 FROM sync_local_changes"));
    }

    void bindingRefusesWhileEditsCannotBeSaved()
    {
        // One character over the limit of 500. Staging accepts the value; the problem appears when
        // the edit has to be written, which binding attempts first.
        store->setRecordField("r1", "question", QString(501, QChar(0x4E2D)));
        QCOMPARE(errorOf([&] { store->trackSyncChanges(kAccount, kGeneration, true); }),
                QString::fromUtf8("修改尚未保存，暂不能启用同步记录"));
        QVERIFY(!store->editClock().stampingEnabled);
        // No binding row may remain after the refusal.
        QVERIFY(!store->execute("SELECT 1 FROM metadata WHERE key='sync.local.zeduza'").next());
    }

    void refusedStagingChangesNothing_data()
    {
        QTest::addColumn<QString>("recordId");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("message");
        QTest::newRow("title") << "r1" << "title" << "x" << QString::fromUtf8("禁止修改已保存排盘快照");
        QTest::newRow("snapshot") << "r1" << "snapshot" << "{}" << QString::fromUtf8("禁止修改已保存排盘快照");
        QTest::newRow("status") << "r1" << "verificationStatus" << "pending" << QString::fromUtf8("请选择未知、已应验或未应验");
        QTest::newRow("folder") << "r1" << "folder" << "nowhere" << QString::fromUtf8("分类不存在");
        QTest::newRow("record") << "gone" << "question" << "x" << QString::fromUtf8("卦例已不存在");
        // The value equals the one openWith stored, so it is no error but also no change: the
        // message is empty and no signal follows.
        QTest::newRow("same value") << "r1" << "question" << QString::fromUtf8("旧") << QString();
    }

    void refusedStagingChangesNothing()
    {
        QFETCH(QString, recordId);
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(QString, message);
        QSignalSpy changed(store.get(), &Store::changed);
        QSignalSpy saveState(store.get(), &Store::saveStateChanged);
        QCOMPARE(errorOf([&] { store->setRecordField(recordId, field, value); }), message);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(saveState.count(), 0);
        // With nothing staged a flush succeeds and stays silent.
        QVERIFY(store->flushEdits());
        QCOMPARE(saveState.count(), 0);
    }

    void stagedEditsShowAtOnceAndAreWrittenByAFlush()
    {
        QSignalSpy changed(store.get(), &Store::changed);
        QSignalSpy saveState(store.get(), &Store::saveStateChanged);
        // One input tests three rules: outer spaces go, the CR LF pair becomes a single LF in the
        // stored question, and the title turns that line break into a space.
        store->setRecordField("r1", "question", QString::fromUtf8("  新问\r\n第二行 "));
        store->setRecordField("r1", "verificationStatus", "verified");
        QCOMPARE(saveState.last(), QVariantList({false, QString::fromUtf8("正在保存\u2026")}));
        const QJsonObject staged = store->storedRecord("r1");
        QCOMPARE(staged.value("title").toString(), QString::fromUtf8("新问 第二行"));
        QCOMPARE(staged.value("verificationStatus").toString(), QString("verified"));
        // The file still has the old text, so until the flush the edit lives only in the Store.
        QCOMPARE(queryValue(root, "SELECT json_extract(payload,'$.question') FROM records").toString(), QString::fromUtf8("旧"));

        // Drops the signals caused by staging, so the count below covers the flush alone.
        changed.clear();
        QVERIFY(store->flushEdits());
        QCOMPARE(saveState.last(), QVariantList({true, QString::fromUtf8("已保存")}));
        // Two fields were edited, but they belong to one record and are announced once.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toString(), QString("r1"));
        QCOMPARE(queryValue(root, "SELECT json_extract(payload,'$.question') FROM records").toString(),
                QString::fromUtf8("新问\n第二行"));
        // The sort key must follow the title derived from the new question, or lists sorted by
        // title would go stale.
        QCOMPARE(queryValue(root, "SELECT title_key FROM records").toString(), titleSortKey(QString::fromUtf8("新问 第二行")));
        // The id belongs in its own column and must not leak into the payload; the missing field
        // reads back as an empty string.
        QCOMPARE(queryValue(root, "SELECT json_extract(payload,'$.id') FROM records").toString(), QString());
    }

    void blankQuestionKeepsTheTitle()
    {
        store->setRecordField("r1", "question", "   ");
        QVERIFY(store->flushEdits());
        // The question is trimmed to nothing while the title keeps its old text, which gives the
        // old title followed by a bare separator.
        QCOMPARE(queryValue(root, "SELECT json_extract(payload,'$.title')||'|'||json_extract(payload,'$.question') FROM records").toString(),
                QString::fromUtf8("旧|"));
    }

    void aMoveIsWrittenAtOnce()
    {
        store->setRecordField("r1", "folder", "f2");
        // Read back without a flush in between, so the move itself must have been committed.
        QCOMPARE(queryValue(root, "SELECT folder FROM records").toString(), QString("f2"));
        QCOMPARE(store->storedRecord("r1").value("folder").toString(), QString("f2"));
    }

    void failedFlushBlocksEveryWriteUntilFixed_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("problem");
        QTest::newRow("long question") << "question" << QString(501, QChar(0x4E2D)) << QString::fromUtf8("所问何事不能超过500个字符");
        QTest::newRow("bell in judgment") << "judgment" << QString("a\u0007b") << QString::fromUtf8("断语包含不支持的控制字符");
        // A CR on its own is refused, unlike the CR LF pair that
        // stagedEditsShowAtOnceAndAreWrittenByAFlush has in a question.
        QTest::newRow("lone CR in judgment") << "judgment" << QString("a\rb") << QString::fromUtf8("断语包含不支持的控制字符");
    }

    void failedFlushBlocksEveryWriteUntilFixed()
    {
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(QString, problem);
        QSignalSpy saveState(store.get(), &Store::saveStateChanged);
        store->setRecordField("r1", field, value);
        const QStringList before = dumpWorkspace(root);
        QVERIFY(!store->flushEdits());
        QCOMPARE(store->lastError(), problem);
        QCOMPARE(saveState.last(), QVariantList({false, QString::fromUtf8("保存失败，修改仍保留在当前窗口：") + problem}));
        // The rejected value stays staged, so the user can correct it instead of typing it again.
        QCOMPARE(store->storedRecord("r1").value(field).toString(), value);
        // The work has nothing to do with r1 and still fails with the edit's problem, because
        // staged edits have to be written before other work may run.
        QCOMPARE(errorOf([&] { store->transact([&] { store->execute("DELETE FROM folders WHERE id='f2'"); }, false); }),
                problem);
        // The name has the accepted form, so the refusal comes from the unsaved edit.
        QCOMPARE(errorOf([&] { store->backupTo(root + "/backups/before-syq-00000000-0000-4000-8000-000000000000.sqlite"); }),
                problem);
        QCOMPARE(dumpWorkspace(root), before);
        // The backup stops before it creates its folder.
        QVERIFY(!QFileInfo::exists(root + "/backups"));

        // Staging a valid value over the bad one is enough to lift the block. The delete that was
        // refused above now runs.
        store->setRecordField("r1", field, "ok");
        QVERIFY(store->flushEdits());
        QCOMPARE(store->lastError(), QString());
        QCOMPARE(store->storedRecord("r1").value(field).toString(), QString("ok"));
        store->transact([&] { store->execute("DELETE FROM folders WHERE id='f2'"); }, false);
    }
};

SHIYUAN_TEST(StoreTransactTest)
#include "StoreTransactTest.moc"
