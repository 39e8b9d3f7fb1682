/*
 * Checks how choices between the local and the cloud side settle open sync reviews. A test builds
 * a Reviews fixture, writes review rows straight into the store and calls resolve with a map from
 * review id to side, true for local and false for cloud. Local choices come out as mutations in
 * the outbox, cloud choices as the array the queue returns. Refusals are compared by their exact
 * text.
 */
#include "SyncFixture.h"
#include "support/TestRegistry.h"

#include "store/SyncChangeQueue.h"

#include <QJsonArray>
#include <QtTest>

namespace {

// The queue is held by a bare pointer to what the store hands out by reference, so it is not
// deleted here and must not be used once the workspace is gone.
struct Reviews {
    fixtures::Workspace workspace;
    SyncChangeQueue* queue = nullptr;

    Reviews()
    {
        // Tracking starts before the outboxes are emptied, so an entry left by the setup is not
        // counted by mutations().
        queue = &workspace.store().trackSyncChanges(syncfix::account, syncfix::generation, false);
        syncfix::clearOutboxes(workspace.store());
    }
    Store& store() { return workspace.store(); }
    // An open review of the entity as the sync sessions write it.
    void add(const QString& id, const QString& kind, const QString& target, const QString& operation,
            const QJsonObject& patch, const QJsonObject& response)
    {
        // The row's key is built from kind and target, while choices name the id inside it. The
        // generation is the one the queue was opened with; the queue refuses a choice of a review
        // from another one.
        syncfix::put(store(), QStringLiteral("sync.review.zeduza.%1.%2").arg(kind, target),
                QJsonObject{{"id", id}, {"kind", kind}, {"targetId", target}, {"generation", syncfix::generation},
                        {"request", QJsonObject{{"operation", operation}, {"patch", patch}}}, {"response", response}});
    }
    // The failure's text, or "<none>"; the cloud sides taken are kept in taken.
    QString resolve(const QMap<QString, bool>& choices)
    {
        // Runs in a store transaction, as a refusal must leave the workspace as it was. When
        // resolve throws, the assignment does not happen and taken keeps its earlier value.
        return syncfix::errorOf<std::runtime_error>([&] { store().transact([&] { taken = queue->resolve(choices); }, false); });
    }
    QJsonArray taken;
    QList<QJsonObject> mutations()
    {
        // Unwraps the mutation from each outbox entry in the order the entries are listed; the
        // tests index into that order.
        QList<QJsonObject> result;
        for (const QJsonObject& entry : syncfix::entries(store(), "sync.outbox.zeduza.")) {
            result.append(entry.value("mutation").toObject());
        }
        return result;
    }
};

// The title and judgment differ from those in cloudCase, so a swap of the two sides would show in
// the comparisons.
const QJsonObject casePatch{{"title", "本地"}, {"judgment", "本地断"}, {"resultSnapshot", QJsonObject{{"x", 1}}},
        {"source", "coins"}, {"updatedAtUtc", "2024-01-02T00:00:00.000Z"}};
const QJsonObject cloudCase{{"title", "云端"}, {"judgment", "云端断"}, {"question", "云问"}, {"source", "manual"},
        {"updatedAtUtc", "2024-01-03T00:00:00.000Z"}};

} // namespace

// The slots build their own Reviews, so no review or outbox entry carries over from one test to
// the next.
class SyncReviewTest : public QObject {
    Q_OBJECT

private slots:
    void choicesBecomeResolvingMutations()
    {
        Reviews r;
        r.add("v1", "case", "c1", "update", casePatch, {{"serverVersion", 6}, {"authoritativePayload", cloudCase}});
        r.add("v2", "case", "c2", "update", casePatch, {{"serverVersion", 8}, {"authoritativePayload", cloudCase}});
        r.add("v3", "note", "n1", "update", {{"content", "本地"}}, {{"serverVersion", 2}, {"deleted", true}});
        // A review without a choice is left open: an empty map is no error and queues nothing.
        QCOMPARE(r.resolve({}), QString("<none>"));
        QCOMPARE(r.mutations().size(), 0);
        QCOMPARE(r.resolve({{"v1", true}, {"v2", false}, {"v3", true}}), QString("<none>"));
        const QList<QJsonObject> sent = r.mutations();
        QCOMPARE(sent.size(), 2);
        // Local: only the listed case keys, no chart, no source.
        QCOMPARE(sent[0].value("patch").toObject(), (QJsonObject{{"title", "本地"}, {"judgment", "本地断"},
                                                             {"updatedAtUtc", "2024-01-02T00:00:00.000Z"}}));
        QCOMPARE(sent[0].value("operation").toString(), QString("update"));
        // The base version and the reviewVersion both come from the serverVersion of the stored
        // response, 6 for v1.
        QCOMPARE(sent[0].value("baseServerVersion").toInt(), 6);
        QCOMPARE(sent[0].value("reconciliation").toObject(), (QJsonObject{{"version", 1}, {"reviewVersion", 6}}));
        // Cloud: nothing is sent; the server's version the review showed is the library's to take,
        // and the review goes.
        QCOMPARE(r.taken, (QJsonArray{QJsonObject{{"entityType", "case"}, {"entityId", "c2"}, {"serverVersion", 8},
                {"payload", cloudCase}, {"deleted", false}}}));
        QVERIFY(syncfix::row(r.store(), "sync.review.zeduza.case.c2").isEmpty());
        // Local content of a record the server deleted restores it.
        QCOMPARE(sent[1].value("reconciliation").toObject(),
                (QJsonObject{{"version", 1}, {"reviewVersion", 2}, {"restoreDeleted", true}}));
        // A review settled with the local side keeps its row, now tied to the queued mutation by a
        // resolutionId equal to that mutation's id.
        for (int i = 0; i < 2; ++i) {
            const QString key = QStringList{"sync.review.zeduza.case.c1", "sync.review.zeduza.note.n1"}.at(i);
            QCOMPARE(syncfix::row(r.store(), key).value("resolutionId").toString(), sent[i].value("mutationId").toString());
        }
        // v1 already has its resolution, so choosing it again is refused instead of queueing a
        // second mutation.
        QCOMPARE(r.resolve({{"v1", true}}), QString("差异已有变化，请刷新后重新确认。"));
    }

    // The cloud's side of deletions made here is taken parents first (the folder before its case,
    // the case before its note), and nothing is sent.
    void cloudSidesAreTakenParentsFirst()
    {
        Reviews r;
        // The ids run against the expected order: a QMap iterates a, b, c, d, which would take the
        // note before its case and folder.
        r.add("a", "note", "n1", "delete", {}, {{"serverVersion", 1}, {"authoritativePayload", QJsonObject{}}});
        r.add("b", "case", "c1", "delete", {}, {{"serverVersion", 1}, {"authoritativePayload", QJsonObject{}}});
        r.add("c", "folder", "f1", "delete", {}, {{"serverVersion", 1}, {"authoritativePayload", QJsonObject{}}});
        // The one record the server deleted. It is expected last, after the note, although it is a
        // case.
        r.add("d", "case", "c0", "update", {{"title", "t"}}, {{"serverVersion", 3}, {"deleted", true}});
        QCOMPARE(r.resolve({{"a", false}, {"b", false}, {"c", false}, {"d", false}}), QString("<none>"));
        QStringList order;
        for (const QJsonValue& taken : r.taken) {
            order.append(taken["entityId"].toString() + (taken["deleted"].toBool() ? " deleted" : " kept"));
        }
        QCOMPARE(order, (QStringList{"f1 kept", "c1 kept", "n1 kept", "c0 deleted"}));
        QVERIFY(r.mutations().isEmpty());
        QVERIFY(r.queue->reviews().isEmpty());
    }

    void refusedChoicesChangeNothing_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<bool>("takeLocal");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown review") << "nope" << true << "差异已有变化，请刷新后重新确认。";
        // The row for this id exists, but its generation differs, so it is refused with the same
        // text as an unknown id.
        QTest::newRow("other generation") << "old" << true << "差异已有变化，请刷新后重新确认。";
        QTest::newRow("local forbidden") << "gone" << true << "云端记录已删除，请先导出本机数据，再逐项核对。";
    }

    void refusedChoicesChangeNothing()
    {
        QFETCH(QString, choice);
        QFETCH(bool, takeLocal);
        QFETCH(QString, message);
        Reviews r;
        // The valid choice goes in the same map as the bad one, and nothing of it may remain. For
        // "old" the map yields "ok" first, so applying choices before checking them all would
        // leave a trace in the dump.
        r.add("ok", "folder", "f1", "update", {{"name", "甲"}}, {{"serverVersion", 1}});
        r.add("gone", "folder", "f2", "update", {{"name", "乙"}}, {{"serverVersion", 1}, {"localChoiceAvailable", false}});
        syncfix::put(r.store(), "sync.review.zeduza.folder.f3",
                QJsonObject{{"id", "old"}, {"kind", "folder"}, {"targetId", "f3"},
                        {"generation", "11111111-2222-4333-8444-555555555555"}});
        const QStringList before = r.workspace.dump();
        QCOMPARE(r.resolve({{"ok", true}, {choice, takeLocal}}), message);
        QCOMPARE(r.workspace.dump(), before);
    }

    void aRenewedReviewNeedsARefresh()
    {
        Reviews r;
        const QString folder = r.store().addFolder("甲");
        syncfix::clearOutboxes(r.store());
        r.add("shown", "folder", folder, "update", {{"name", "甲"}}, {{"serverVersion", 1}});
        // Renaming the folder gives its open review a new id. The choice was made while looking at
        // 甲, so the old id is refused, and the renewed one sends 乙.
        r.store().renameFolder(folder, "乙");
        QCOMPARE(r.resolve({{"shown", true}}), QString("差异已有变化，请刷新后重新确认。"));
        const QString renewed = r.queue->reviews().at(0).toObject().value("id").toString();
        QCOMPARE(r.resolve({{renewed, true}}), QString("<none>"));
        QCOMPARE(r.mutations().at(0).value("patch").toObject().value("name").toString(), QString("乙"));
    }
};

// The class is defined in a source file, so its moc output has to be included after it for the
// Q_OBJECT parts to be built.
SHIYUAN_TEST(SyncReviewTest)
#include "SyncReviewTest.moc"
