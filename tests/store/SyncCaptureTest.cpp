/*
 * Runs one table of store mutations through three tests: what each leaves in the outboxes, whether
 * it is undone when nothing can be queued, and whether it still works with binding rows already
 * present. Each run fills a fresh workspace with the same small content. The two capture tests
 * then bind the trackers and settle the outboxes, in that order, so that the lines compared
 * afterwards come from the mutation alone. A new mutation needs only a table row to be covered by
 * all three.
 */
#include "SyncFixture.h"
#include "support/TestRegistry.h"

#include "store/SyncChangeQueue.h"

#include <QJsonArray>
#include <QSqlQuery>
#include <QtTest>

#include <functional>
#include <vector>

using Action = Store::RecordAction;

namespace {

// Folders A and B; in A the group G of r1, r2, r3 (r1 with a note), the loose
// r4 (saved from history h2) and r6; in B the loose r5; one draft.
struct Content {
    QString a, b, group, r1, r2, r3, r4, r5, r6, h1, h2;
    // Kept in the form the store returned it, because the rows that change or remove the note pass
    // this object back to say which note they mean.
    QJsonObject note;
};

// Ids are only known once the store returns them, so the order matters: records before their
// group, the group before its third member, the history entries before r4, which is saved with h2.
Content fill(Store& store)
{
    Content c;
    c.a = store.addFolder("A");
    c.b = store.addFolder("B");
    const auto add = [&](const QString& folder) { return store.addRecord(fixtures::newRecord(folder), {}, {}, false, {}); };
    c.r1 = add(c.a);
    c.r2 = add(c.a);
    c.r3 = add(c.a);
    c.r5 = add(c.b);
    c.r6 = add(c.a);
    c.group = store.joinGroup(c.r1, c.r2, false, "组");
    // With true the second argument is a group id and r3 joins that group; the call above passes
    // false and a second record, which starts a new group.
    store.joinGroup(c.r3, c.group, true, {});
    store.saveNote(c.r1, "批注", {});
    c.note = store.notes(c.r1).at(0).toObject();
    c.h1 = store.appendHistory(QJsonObject{{"snapshot", fixtures::chartSnapshot()}});
    c.h2 = store.appendHistory(QJsonObject{{"snapshot", fixtures::chartSnapshot()}});
    c.r4 = store.addRecord(fixtures::newRecord(c.a), c.h2, {}, false, {});
    store.saveDraft(QJsonObject{{"id", "draft"}, {"folder", c.a}});
    return c;
}

// The server has seen everything so far: outboxes empty, the preferences and
// the group known.
void settle(Store& store, const Content& c)
{
    syncfix::clearOutboxes(store);
    // With a server version on record, setting the folder order is expected as an update of the
    // preferences.
    syncfix::put(store, "sync.entity.zeduza.preferences.preferences", QJsonObject{{"serverVersion", 1}});
    syncfix::put(store, "sync.group.version." + c.group, QJsonObject{{"version", 3}});
}

struct Mutation {
    // Serves as the data row's tag and as the failure message in the binding-row test, so it
    // should be unique in the table.
    const char* name;
    std::function<void(Store&, const Content&)> run;
    // One line per expected entry, repeats included. An empty list says that the mutation queues
    // nothing, as for drafts, and both capture tests act on that.
    QStringList outbox;
};

// The rows expect a group entry to give the name and the number of members left, or null once the
// group is gone. Removing r1 from the group of three therefore gives "group 组 2".
const std::vector<Mutation>& mutations()
{
    // Cascades repeat this line once per deleted record: removing folder A expects five for r1,
    // r2, r3, r4 and r6, deleting the group expects three.
    const QString caseDelete = "case delete";
    static const std::vector<Mutation> all{
        {"addFolder", [](Store& s, const Content&) { s.addFolder("新"); },
                {"folder create"}},
        {"renameFolder", [](Store& s, const Content& c) { s.renameFolder(c.a, "新"); },
                {"folder update name,normalizedName,updatedAtUtc"}},
        {"removeFolder", [](Store& s, const Content& c) { s.removeFolder(c.a); },
                {"note delete", caseDelete, caseDelete, caseDelete, caseDelete, caseDelete, "folder delete",
                        "group null"}},
        {"setFolderOrder", [](Store& s, const Content& c) { s.setFolderOrder({c.b, c.a}); },
                {"preferences update folderOrder"}},
        {"setFolderSort", [](Store& s, const Content& c) { s.setFolderSort(c.a, "title_asc"); },
                {"folder update sortMode,updatedAtUtc"}},
        {"setFolderStatisticsIncluded", [](Store& s, const Content& c) { s.setFolderStatisticsIncluded(c.a, false); },
                {"folder update includeInStatistics,updatedAtUtc"}},
        {"addRecord", [](Store& s, const Content& c) {
                    // Goes into B because r5, the record it is grouped with, lives there. One call
                    // then covers four entries: the record, its note, a new group of two and the
                    // link to h1.
                    QJsonObject record = fixtures::newRecord(c.b);
                    record.insert("notes", "批注");
                    s.addRecord(record, c.h1, c.r5, false, "新组");
                },
                {"case create", "note create", "group 新组 2", "history link"}},
        {"removeRecord", [](Store& s, const Content& c) { s.removeRecord(c.r1); },
                {"note delete", caseDelete, "group 组 2"}},
        {"saveJudgment", [](Store& s, const Content& c) { s.saveJudgment(c.r1, "吉", QString()); },
                {"case update judgment,updatedAtUtc"}},
        {"setRecordField", [](Store& s, const Content& c) {
                    s.setRecordField(c.r1, "question", "新问");
                    // A field edit is expected in the outbox only after this flush. The flush
                    // reports failure by returning false, so it is turned into an exception that
                    // the rollback test can catch like the others.
                    if (!s.flushEdits()) {
                        throw std::runtime_error(s.lastError().toStdString());
                    }
                },
                {"case update question,sortKeyVersion,title,titleNormalized,titleSortKey,updatedAtUtc"}},
        {"saveNote new", [](Store& s, const Content& c) { s.saveNote(c.r2, "新", {}); }, {"note create"}},
        {"saveNote change", [](Store& s, const Content& c) { s.saveNote(c.r1, "改", c.note); },
                {"note update content,updatedAtUtc"}},
        {"removeNote", [](Store& s, const Content& c) { s.removeNote(c.r1, c.note); }, {"note delete"}},
        {"appendHistory", [](Store& s, const Content&) { s.appendHistory(QJsonObject{{"snapshot", fixtures::chartSnapshot()}}); },
                {"history create"}},
        {"clearHistory", [](Store& s, const Content&) { s.clearHistory(); }, {"history clear"}},
        {"removeHistory", [](Store& s, const Content& c) { s.removeHistory(c.h2); }, {"history delete"}},
        {"updateHistoryText", [](Store& s, const Content& c) { s.updateHistoryText(c.h1, {{"judgment", "吉"}}); },
                {"history update judgment"}},
        {"saveDraft", [](Store& s, const Content&) { s.saveDraft(QJsonObject{{"id", "other"}}); }, {}},
        {"removeDraft", [](Store& s, const Content&) { s.removeDraft("draft"); }, {}},
        {"joinGroup", [](Store& s, const Content& c) { s.joinGroup(c.r6, c.r4, false, "新组"); }, {"group 新组 2"}},
        {"detachGroup", [](Store& s, const Content& c) { s.detachGroup(c.r1); }, {"group 组 2"}},
        {"dissolveGroup", [](Store& s, const Content& c) { s.dissolveGroup(c.group); }, {"group null"}},
        {"deleteGroup", [](Store& s, const Content& c) { s.deleteGroup(c.group); },
                {"note delete", caseDelete, caseDelete, caseDelete, "group null"}},
        {"renameGroup", [](Store& s, const Content& c) { s.renameGroup(c.group, "新名"); }, {"group 新名 3"}},
        {"manageRecords move", [](Store& s, const Content& c) {
                    // The whole group moves along with the loose r4, so the group keeps its three
                    // members and is queued once, next to four record updates.
                    s.manageRecords({c.r1, c.r2, c.r3, c.r4}, c.a, Action::Move, c.b, false, {});
                },
                {"case update folderId,updatedAtUtc", "case update folderId,updatedAtUtc",
                        "case update folderId,updatedAtUtc", "case update folderId,updatedAtUtc", "group 组 3"}},
        {"manageRecords status", [](Store& s, const Content& c) {
                    s.manageRecords({c.r1, c.r4}, c.a, Action::SetVerification, "failed", false, {});
                },
                {"case update updatedAtUtc,verificationStatus", "case update updatedAtUtc,verificationStatus"}},
        {"manageRecords join", [](Store& s, const Content& c) {
                    // Two loose records join the three members, hence five, and the records
                    // themselves get no entry of their own.
                    s.manageRecords({c.r4, c.r6}, c.a, Action::JoinGroup, c.group, true, {});
                },
                {"group 组 5"}},
        {"manageRecords leave", [](Store& s, const Content& c) {
                    // Only r3 would remain, and one record does not make a group, so the expected
                    // entry is null and not a count of 1.
                    s.manageRecords({c.r1, c.r2}, c.a, Action::LeaveGroup, {}, false, {});
                },
                {"group null"}},
        {"manageRecords delete", [](Store& s, const Content& c) {
                    // Only r1 has a note and belongs to the group, so the two deletions expect one
                    // note entry and a group of two.
                    s.manageRecords({c.r4, c.r1}, c.a, Action::Delete, {}, false, {});
                },
                {caseDelete, "note delete", caseDelete, "group 组 2"}},
    };
    return all;
}

void addMutationRows()
{
    // The rows carry only a position in the table; each test looks the mutation up again, so the
    // functions never pass through the test data.
    QTest::addColumn<int>("index");
    for (std::size_t i = 0; i < mutations().size(); ++i) {
        QTest::newRow(mutations()[i].name) << int(i);
    }
}

// Every sequence counter at its last value: any outbox write fails.
void exhaustCounters(Store& store)
{
    syncfix::put(store, "sync.local.sequence", QString("9007199254740989"));
    // The row is read, changed and written back so that its other fields survive. The trackers
    // must therefore be bound before this runs.
    QJsonObject groups = syncfix::row(store, "sync.local.groups");
    groups.insert("sequence", 9007199254740989.0);
    syncfix::put(store, "sync.local.groups", groups);
    QJsonObject history = syncfix::row(store, "sync.local.history");
    history.insert("sequence", 9007199254740989.0);
    syncfix::put(store, "sync.local.history", history);
}

} // namespace

class SyncCaptureTest : public QObject {
    Q_OBJECT

private slots:
    void mutationsQueueWhatChanged_data() { addMutationRows(); }

    void mutationsQueueWhatChanged()
    {
        QFETCH(int, index);
        const Mutation& mutation = mutations()[std::size_t(index)];
        fixtures::Workspace workspace;
        Store& store = workspace.store();
        const Content c = fill(store);
        syncfix::bindAll(store);
        settle(store, c);
        // Created after filling and settling, so signals from the preparation are not counted.
        QSignalSpy queued(&store, &Store::syncQueueChanged);
        mutation.run(store, c);
        // Within one transaction entries follow the first change of each
        // entity, which for cascades and member lists is the database's
        // row order; the table pins what is queued, not that order.
        QStringList lines = syncfix::outboxLines(store);
        QStringList expected = mutation.outbox;
        // Sorting drops the order but keeps duplicates, so four case deletions where five are
        // expected still fail.
        lines.sort();
        expected.sort();
        QCOMPARE(lines, expected);
        // One signal per mutation however many entries it queues: removing folder A expects eight
        // lines and a single signal.
        QCOMPARE(queued.count(), mutation.outbox.isEmpty() ? 0 : 1);
    }

    void failingCaptureRollsTheMutationBack_data() { addMutationRows(); }

    // A change and its outbox entries stand or fall together: if the entry cannot be written, the
    // content must stay as it was and nobody may be notified.
    void failingCaptureRollsTheMutationBack()
    {
        QFETCH(int, index);
        const Mutation& mutation = mutations()[std::size_t(index)];
        if (mutation.outbox.isEmpty()) {
            return; // nothing to capture, nothing to fail
        }
        fixtures::Workspace workspace;
        Store& store = workspace.store();
        const Content c = fill(store);
        syncfix::bindAll(store);
        settle(store, c);
        exhaustCounters(store);
        // Taken after the counters are exhausted, so that the preparation itself does not show up
        // as a difference.
        const QStringList before = workspace.dump();
        QSignalSpy history(&store, &Store::historyChanged);
        QSignalSpy queued(&store, &Store::syncQueueChanged);
        const QString error = syncfix::errorOf<std::runtime_error>([&] { mutation.run(store, c); });
        // Which message appears depends on the counter the mutation reaches first, so any of the
        // three is accepted, but no other error is.
        const QStringList refusals{"同步队列序号无效", "卦例组同步资料无法确认，本机分组已保留",
                "排盘历史数据暂时无法读取，本机历史已保留"};
        QVERIFY2(refusals.contains(error), qPrintable(error));
        QCOMPARE(workspace.dump(), before);
        QCOMPARE(history.count(), 0);
        QCOMPARE(queued.count(), 0);
    }

    // A workspace restored from another installation's backup, or copied
    // over, carries binding rows of its own; it opens with its trackers
    // rebound and every content change goes through.
    void workspacesWithBindingRowsAcceptEveryChange_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        // The records and groups rows share this account and generation pair; the history row has
        // an epoch in place of the generation.
        const QString owner = QStringLiteral("\"accountId\":\"%1\",\"generation\":\"%2\"").arg(syncfix::account, syncfix::generation);
        QTest::newRow("records") << "sync.local.zeduza" << "{" + owner + ",\"version\":1}";
        QTest::newRow("groups") << "sync.local.groups" << "{" + owner + ",\"sequence\":40,\"version\":1}";
        QTest::newRow("history") << "sync.local.history"
                                 << QStringLiteral("{\"accountId\":\"%1\",\"epoch\":2,\"sequence\":7,\"version\":1}").arg(syncfix::account);
    }

    void workspacesWithBindingRowsAcceptEveryChange()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        // The data rows vary the binding, so the mutations are looped over here, each with its own
        // workspace to keep them independent.
        for (const Mutation& mutation : mutations()) {
            fixtures::Workspace workspace;
            const Content c = fill(workspace.store());
            // The row is inserted while the workspace is closed, so the store first meets it when
            // opening. The ids in c stay usable because the content is already saved.
            workspace.close();
            workspace.sql({QStringLiteral("INSERT INTO metadata VALUES('%1','%2')").arg(key, value)});
            workspace.reopen();
            Store& store = workspace.store();
            mutation.run(store, c);
            QVERIFY2(store.lastError().isEmpty(), mutation.name);
            // Exactly one row must be left under the key: opening and changing content may neither
            // drop the binding nor add a second.
            QCOMPARE(workspace.value(QStringLiteral("SELECT count(*) FROM metadata WHERE key='%1'").arg(key)).toInt(), 1);
        }
    }
};

SHIYUAN_TEST(SyncCaptureTest)
#include "SyncCaptureTest.moc"
