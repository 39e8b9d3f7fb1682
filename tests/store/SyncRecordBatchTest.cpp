/*
 * Exercises the outbox queue: which mutations the next batch holds, in what order, and how pending
 * changes are merged or dropped. A scenario builds its own Outbox, appends mutations by hand, may
 * mark entities as known to the server, and then inspects a batch or the stored entries. Reading a
 * batch does not remove the mutations it returns, so a scenario can ask again after changing the
 * outbox. Appending, batching and compacting each run inside a store transaction.
 */
#include "SyncFixture.h"
#include "support/TestRegistry.h"

#include "store/SyncChangeQueue.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlQuery>
#include <QtTest>

namespace {

const QString kTime = "2024-01-01T00:00:00.000Z";

// An empty outbox of a bound queue; entries are then written one by one.
struct Outbox {
    fixtures::Workspace workspace;
    // Not owned here: it points at the queue that trackSyncChanges returned by reference, so it
    // must not be used after the workspace is gone.
    SyncChangeQueue* queue = nullptr;

    Outbox()
    {
        queue = &workspace.store().trackSyncChanges(syncfix::account, syncfix::generation, false);
        workspace.store().editClock().stampingEnabled = false;
        // Comes after binding, so that anything queued up to this point cannot show up in a
        // scenario's expected batches.
        syncfix::clearOutboxes(workspace.store());
    }
    Store& store() { return workspace.store(); }
    // Returns the id of the new mutation, which callers later pass as the named entry of a batch
    // or compare with the result of compact.
    QString add(const QString& type, const QString& id, const QString& operation, const QJsonObject& patch = {})
    {
        QString mutationId;
        store().transact([&] { mutationId = queue->append(type, id, operation, patch, kTime, 0, {}); }, false);
        return mutationId;
    }
    // Records a server version for the entity, which makes the queue treat it as one the server
    // has. Deletes are batched and folded differently because of it.
    void known(const QString& type, const QString& id)
    {
        syncfix::put(store(), QStringLiteral("sync.entity.zeduza.%1.%2").arg(type, id), QJsonObject{{"serverVersion", 2}});
    }
    // "type:id operation" of each mutation of the next batch.
    QStringList batch(int limit = 100, bool deletesFirst = false, const QString& named = {})
    {
        QJsonArray mutations;
        store().transact([&] { mutations = queue->nextBatch(limit, deletesFirst, named); }, false);
        QStringList lines;
        for (const QJsonValue& value : mutations) {
            const QJsonObject m = value.toObject();
            lines.append(m.value("entityType").toString() + ':' + m.value("entityId").toString() + ' '
                    + m.value("operation").toString());
        }
        return lines;
    }
};

// A patch that makes the compact JSON of the whole mutation exactly `bytes` long.
QJsonObject patchOfSize(Outbox& outbox, qsizetype bytes)
{
    // Every field other than the content must have the same serialised length as in the real
    // mutation, or the size is off. That is why the id is a full-length UUID and callers use
    // two-character entity ids with "create".
    QJsonObject probe{{"mutationId", "00000000-0000-4000-8000-000000000000"}, {"entityType", "note"}, {"entityId", "n1"},
            {"operation", "create"}, {"baseServerVersion", 0}, {"patchVersion", 1}, {"patch", QJsonObject{{"content", ""}}},
            {"clientChangedAt", kTime}};
    const qsizetype base = QJsonDocument(probe).toJson(QJsonDocument::Compact).size();
    Q_UNUSED(outbox);
    // Each 'x' takes one byte in UTF-8 and needs no escaping, so padding adds exactly the
    // difference: with a base of 250, asking for 300 gives 50 characters. The requested size must
    // not be below the base.
    return QJsonObject{{"content", QString(bytes - base, 'x')}};
}

} // namespace

class SyncRecordBatchTest : public QObject {
    Q_OBJECT

private slots:
    void batchesFollowRankAndDependencies()
    {
        {
            Outbox o;
            // Queued before the folder it lists, yet it must be sent after it: the order would
            // otherwise name a folder the server has not been given.
            o.add("preferences", "preferences", "update", {{"folderOrder", QJsonArray{"f1"}}});
            o.add("folder", "f1", "create");
            QCOMPARE(o.batch(), (QStringList{"folder:f1 create", "preferences:preferences update"}));
            // Waiting for a folder whose create does not join this batch.
            o.add("folder", "f2", "create");
            o.add("preferences", "preferences", "update", {{"folderOrder", QJsonArray{"f2", "f1"}}});
            QCOMPARE(o.batch(1), QStringList{"folder:f1 create"});
        }
        {
            Outbox o;
            // Queued with dependents ahead of what they depend on. The batch must put folders
            // before cases and cases before notes, and keep c1 ahead of c2 within the same rank.
            o.add("note", "n1", "create", {{"caseId", "c1"}});
            o.add("case", "c1", "create", {{"folderId", "f1"}});
            o.add("folder", "f1", "create");
            o.add("case", "c2", "create", {{"folderId", "f1"}});
            QCOMPARE(o.batch(), (QStringList{"folder:f1 create", "case:c1 create", "case:c2 create", "note:n1 create"}));
            // The named note ranks first but waits for its case.
            const QString note = o.add("note", "n2", "create", {{"caseId", "c3"}});
            o.add("case", "c3", "create", {{"folderId", "old"}});
            // Leaves just n2 and c3. The folder "old" has no pending create, so c3 has nothing to
            // wait for.
            o.store().execute("DELETE FROM metadata WHERE key LIKE 'sync.outbox.zeduza.%' AND "
                              "json_extract(value,'$.mutation.entityId') IN ('n1','c1','f1','c2')");
            QCOMPARE(o.batch(100, false, note), QStringList{"case:c3 create"});
        }
        {
            Outbox o;
            // Ids run from f000 to f149, so 50 creates remain beyond the largest batch allowed.
            for (int i = 0; i < 150; ++i) {
                o.add("folder", QStringLiteral("f%1").arg(i, 3, 10, QLatin1Char('0')), "create");
            }
            QCOMPARE(o.batch().size(), 100);
            // Limits from 1 to 100 are accepted; the values just outside on both sides must throw.
            QCOMPARE(syncfix::errorOf<std::invalid_argument>([&] { o.batch(0); }), QString("同步批次大小无效"));
            QCOMPARE(syncfix::errorOf<std::invalid_argument>([&] { o.batch(101); }), QString("同步批次大小无效"));
        }
    }

    void deleteBatches()
    {
        {
            Outbox o;
            o.add("note", "n1", "delete");
            o.add("folder", "f1", "create");
            o.add("case", "c1", "delete");
            // Nothing known: one delete at a time.
            QCOMPARE(o.batch(), QStringList{"note:n1 delete"});
            // Once c1 is known, its delete is chosen over the older delete of the unknown n1, and
            // the folder create still has to wait.
            o.known("case", "c1");
            QCOMPARE(o.batch(), QStringList{"case:c1 delete"});
        }
        {
            Outbox o;
            o.add("folder", "f1", "create");
            o.add("folder", "f2", "delete");
            o.add("note", "n1", "delete");
            o.add("case", "c1", "update");
            o.known("folder", "f2");
            o.known("note", "n1");
            // Naming this update does not pull it in while deletes go first: the known deletes
            // fill the batch by themselves, in the order they were queued.
            const QString named = o.add("case", "c2", "update");
            QCOMPARE(o.batch(100, true, named), (QStringList{"folder:f2 delete", "note:n1 delete"}));
            o.store().execute("DELETE FROM metadata WHERE key LIKE 'sync.outbox.zeduza.%' AND "
                              "json_extract(value,'$.mutation.operation')='delete'");
            // With no deletes left, the named update leads, even past the folder create. The rest
            // follow in rank order, so c1 comes last although it was queued before c2.
            QCOMPARE(o.batch(100, true, named), (QStringList{"case:c2 update", "folder:f1 create", "case:c1 update"}));
        }
    }

    void sizeLimits()
    {
        Outbox o;
        // The largest mutation that can still be sent. It takes the whole batch, so even the short
        // n2 has to wait for the next one.
        o.add("note", "n1", "create", patchOfSize(o, 2621184));
        o.add("note", "n2", "create", {{"content", "short"}});
        QCOMPARE(o.batch(), QStringList{"note:n1 create"});
        o.store().execute("DELETE FROM metadata WHERE key LIKE 'sync.outbox.zeduza.%'");
        // One byte more than the size accepted above is enough to have the change set aside.
        o.add("note", "n3", "create", patchOfSize(o, 2621185));
        o.add("note", "n4", "create", {{"content", "short"}});
        // One change larger than any request is left out and named; the others go on.
        QCOMPARE(o.batch(), QStringList{"note:n4 create"});
        o.store().transact([&] { QCOMPARE(o.queue->setAsideMessage(),
                QString("待上传资料过大，暂未上传：一条卦例的一条批注。请缩短后再同步；其他资料已照常同步。")); }, false);
    }

    // What clears a change too large for any request: a later shorter text is folded into it, a
    // deletion drops it (with the deletion too when the server never had the entity).
    void oversizedChangesClear()
    {
        // The judgment alone is 2621440 bytes, already above the 2621184 that a whole mutation may
        // take.
        const QJsonObject big{{"judgment", QString(2621440, 'x')}};
        struct Case {
            const char* name;
            // Also decides the first operation: an update for an entity the server has, a create
            // otherwise.
            bool known;
            // Operations appended after the oversized change, in order, each with its patch.
            QList<std::pair<QString, QJsonObject>> later;
            QStringList batch;
        };
        const Case cases[] = {
                {"still too large", false, {}, {}},
                {"shortened", false, {{"update", {{"judgment", "短"}}}}, {"case:c1 create"}},
                {"shortened, still too large", false, {{"update", {{"question", "问"}}}}, {}},
                {"deleted before it was sent", false, {{"delete", {}}}, {}},
                {"deleted on the server too", true, {{"delete", {}}}, {"case:c1 delete"}},
        };
        for (const Case& c : cases) {
            Outbox o;
            if (c.known) {
                o.known("case", "c1");
            }
            o.add("case", "c1", c.known ? "update" : "create", big);
            for (const auto& [operation, patch] : c.later) {
                o.add("case", "c1", operation, patch);
            }
            // The table is looped over inside one slot, so the case name is passed along to show
            // which entry failed. A failure ends the slot, and later cases don't run.
            QVERIFY2(o.batch() == c.batch, c.name);
            QString message;
            o.store().transact([&] { message = o.queue->setAsideMessage(); }, false);
            // A message is due when nothing could be sent and no delete follows. "Deleted before
            // it was sent" also has an empty batch, but its first later operation is a delete, so
            // no message may appear.
            const bool left = c.batch.isEmpty() && (c.later.isEmpty() || c.later.front().first != "delete");
            QVERIFY2(message == (left ? QString("待上传资料过大，暂未上传：一条卦例的断语。请缩短后再同步；其他资料已照常同步。")
                                      : QString()), c.name);
            if (c.batch == QStringList{"case:c1 create"}) {
                // Asking for the batch must also have rewritten the stored outbox: one row is
                // left, and its judgment is the short text.
                QSqlQuery row = o.store().execute(QStringLiteral(
                        "SELECT json_extract(value,'$.mutation.patch.judgment') FROM metadata WHERE key LIKE 'sync.outbox.zeduza.%'"));
                QVERIFY(row.next());
                QCOMPARE(row.value(0).toString(), QString("短"));
                QVERIFY(!row.next());
            }
            if (QString(c.name).startsWith("deleted before")) {
                // The server never had this case, so the create and its delete cancel out and
                // neither row may stay.
                QVERIFY(!o.store().execute(QStringLiteral("SELECT 1 FROM metadata WHERE key LIKE 'sync.outbox.zeduza.%'")).next());
            }
        }
    }

    void foldingAChainOfChanges()
    {
        Outbox o;
        const QString large(400, QChar(u'长'));
        o.add("note", "n1", "create", {{"content", "a"}, {"caseId", "c1"}});
        o.add("note", "n1", "update", {{"content", large}});
        // At 401 characters this is longer than the 400 before it, so folding would not replace a
        // larger text with a smaller one, and foldChain must return an empty id.
        o.add("note", "n1", "update", {{"content", large + "!"}});
        // Not shorter than what came before: kept.
        QString found;
        o.store().transact([&] { found = o.queue->foldChain(false); }, false);
        QCOMPARE(found, QString());
        const QString last = o.add("note", "n1", "update", {{"content", "b"}});
        // hasStaleDeletes must report work for a foldable chain even though no delete is queued,
        // and the equal dumps show that asking changes nothing in the workspace.
        const QStringList before = o.workspace.dump();
        bool stale = false;
        o.store().transact([&] { stale = o.queue->hasStaleDeletes(); }, false);
        QVERIFY(stale);
        QCOMPARE(o.workspace.dump(), before);
        QString folded;
        o.store().transact([&] { folded = o.queue->compact(); }, false);
        // The surviving entry takes the id of the newest mutation, and compact returns that id.
        QCOMPARE(folded, last);
        const QList<QJsonObject> entries = syncfix::entries(o.store(), "sync.outbox.zeduza.");
        QCOMPARE(entries.size(), 1);
        const QJsonObject mutation = entries.at(0).value("mutation").toObject();
        QCOMPARE(mutation.value("mutationId").toString(), last);
        QCOMPARE(mutation.value("operation").toString(), QString("create"));
        // The merge keeps the create operation and its caseId while the content comes from the
        // last update, so the server still receives a complete first version.
        QCOMPARE(mutation.value("patch").toObject(), (QJsonObject{{"content", "b"}, {"caseId", "c1"}}));
        // The id returned by compact can be passed straight on as the named entry of the next
        // batch.
        QCOMPARE(o.batch(100, true, folded), QStringList{"note:n1 create"});
    }

    void compactDropsUpdatesBeforeAKnownDelete()
    {
        Outbox o;
        o.known("case", "c1");
        o.add("case", "c1", "update", {{"title", "一"}});
        o.add("folder", "f1", "update", {{"name", "x"}});
        o.add("case", "c1", "delete");
        bool stale = false;
        o.store().transact([&] { stale = o.queue->hasStaleDeletes(); }, false);
        QVERIFY(stale);
        o.store().transact([&] { o.queue->compact(); }, false);
        // Only c1's update goes, since its delete makes it pointless. The delete stays because the
        // server has the case, and the folder's update is untouched.
        QCOMPARE(syncfix::outboxLines(o.store()), (QStringList{"folder update name", "case delete"}));
    }

    void preferencesRebaseToACreate()
    {
        Outbox o;
        o.store().addFolder("甲");
        // Run after adding the folder so that the preferences update is the first entry, which the
        // at(0) reads below depend on.
        syncfix::clearOutboxes(o.store());
        o.add("preferences", "preferences", "update", {{"showNaJia", true}});
        const QString before = syncfix::entries(o.store(), "sync.outbox.zeduza.").at(0).value("mutation").toObject().value("mutationId").toString();
        o.store().transact([&] { o.queue->rebasePreferences(); }, false);
        const QJsonObject mutation = syncfix::entries(o.store(), "sync.outbox.zeduza.").at(0).value("mutation").toObject();
        QCOMPARE(mutation.value("operation").toString(), QString("create"));
        // The rebased mutation needs a new id because its operation and patch differ from the
        // update it replaces.
        QVERIFY(mutation.value("mutationId").toString() != before);
        // The one-field patch grows to the full set of 19 preferences, with the pending showNaJia
        // value kept and the original change time carried over.
        QCOMPARE(mutation.value("patch").toObject().size(), 19);
        QCOMPARE(mutation.value("patch").toObject().value("showNaJia"), QJsonValue(true));
        QCOMPARE(mutation.value("clientChangedAt").toString(), kTime);
    }
};

SHIYUAN_TEST(SyncRecordBatchTest)
#include "SyncRecordBatchTest.moc"
