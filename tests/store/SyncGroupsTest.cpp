/*
 * Tests how local case groups are queued, sent, answered and pulled through the tracker that
 * trackGroupChanges returns. Local edits become numbered rows under sync.outbox.groups;
 * prepareBatch marks one as dispatched, and applyReceipt or release ends that flight. Receipts may
 * leave review rows, which resolve turns into new outbox entries. applyPages replaces the local
 * groups with a server snapshot and returns the cursor reached. The tests read and plant metadata
 * rows through syncfix, so they depend on the exact keys and JSON shapes.
 */
#include "SyncFixture.h"
#include "support/ErrorText.h"
#include "support/TestRegistry.h"

#include "store/SyncChangeQueue.h"
#include "store/SyncGroups.h"
#include "store/SyncProtocolFailure.h"

#include <QJsonArray>
#include <QSqlQuery>
#include <QtTest>

namespace {

// The tracker gives this one text for many different refusals, so the tests often compare a dump
// of the workspace as well, to show that a refusal changed nothing.
const char* const kFailure = "卦例组同步资料无法确认，本机分组已保留";

// Folder A with six cases; groups are made by the tests.
struct Groups {
    fixtures::Workspace workspace;
    QString folder;
    QStringList cases;
    // Never opened. It merely fills the QSqlDatabase parameter of prepareBatch, applyReceipt,
    // release and applyPages.
    QSqlDatabase unused;

    Groups()
    {
        folder = store().addFolder("A");
        for (int i = 0; i < 6; ++i) {
            cases.append(store().addRecord(fixtures::newRecord(folder), {}, {}, false, {}));
        }
    }
    Store& store() { return workspace.store(); }
    // The first call binds the tracker and queues the groups that already exist; later calls with
    // the same ids return the same object. Whether a test makes its groups before or after this
    // call therefore decides which path queues them.
    SyncGroups& tracker() { return store().trackGroupChanges(syncfix::account, syncfix::generation); }
    QString group(int first, int second, const QString& name)
    {
        // The false says that the second id is a case. Tests that add a member to an existing
        // group pass true and the group's id instead.
        return store().joinGroup(cases[first], cases[second], false, name);
    }
    QList<QJsonObject> outbox() { return syncfix::entries(store(), "sync.outbox.groups."); }
    QJsonObject request(int index) { return outbox().at(index).value("request").toObject(); }
    QString run(const std::function<void()>& step)
    {
        return syncfix::errorOf<std::runtime_error>([&] { store().transact(step, false); });
    }
    QJsonObject context() { return {{"generation", syncfix::generation}, {"replacementToken", "token"}}; }
    // The first entry dispatched, as the session code does.
    QJsonObject dispatch()
    {
        // The result of run is dropped, so an empty object means either an empty outbox or a
        // refusal. Tests that expect a refusal call prepareBatch through run themselves.
        QJsonObject batch;
        run([&] { batch = tracker().prepareBatch(unused, context()); });
        return batch;
    }
    QString receive(const QJsonObject& batch, const QJsonObject& receipt)
    {
        return run([&] { tracker().applyReceipt(unused, batch, receipt); });
    }
    // Builds an answer to a group batch by echoing its mutationId and groupId. Both review lists
    // start empty; tests insert memberReviews or nameReview where they need them. Review-item
    // batches are answered with another shape, written out in the receipts test.
    QJsonObject receipt(const QJsonObject& batch, const QString& status, qint64 version = 4)
    {
        const QJsonObject request = batch.value("request").toObject();
        return {{"protocolVersion", 1}, {"datasetGeneration", syncfix::generation},
                {"mutationId", request.value("mutationId")}, {"status", status}, {"groupId", request.value("groupId")},
                {"version", version}, {"mergeVersion", 1}, {"memberReviewVersion", 1}, {"memberReviews", QJsonArray{}},
                {"relatedGroups", QJsonArray{}}};
    }
};

} // namespace

class SyncGroupsTest : public QObject {
    Q_OBJECT

private slots:
    void bindingQueuesEveryGroup()
    {
        Groups g;
        QStringList ids{g.group(0, 1, "一"), g.group(2, 3, "二"), g.group(4, 5, "三")};
        // Binding numbers existing groups in id order, not in the order they were made, so the
        // sorted ids predict which group gets sequence 1, 2 and 3.
        ids.sort();
        SyncGroups& tracker = g.tracker();
        QCOMPARE(syncfix::row(g.store(), "sync.local.groups").value("sequence").toInt(), 3);
        for (int i = 0; i < 3; ++i) {
            // The sequence is padded to 16 digits in base 10, so 1 gives the key ending
            // 0000000000000001.
            const QJsonObject entry = syncfix::row(g.store(), QStringLiteral("sync.outbox.groups.%1").arg(i + 1, 16, 10, QLatin1Char('0')));
            const QJsonObject request = entry.value("request").toObject();
            QCOMPARE(entry.value("dispatched"), QJsonValue(false));
            QCOMPARE(request.value("groupId").toString(), ids[i]);
            // The default of -1 makes a missing baseVersion fail here; a plain toInt() would read
            // it as the expected 0.
            QCOMPARE(request.value("baseVersion").toInt(-1), 0);
            QCOMPARE(request.value("datasetGeneration").toString(), syncfix::generation);
            // The whole object is compared, which also shows that a group the server has never
            // confirmed carries no "base" member.
            QCOMPARE(request.value("reconciliation").toObject(), (QJsonObject{{"memberReviewVersion", 1}, {"version", 1}}));
            QCOMPARE(request.value("group").toObject().value("caseIds").toArray().size(), 2);
        }
        // Binding again with the same account and generation must change no row and keep the
        // tracker. A different account or a different generation is refused.
        const QStringList before = g.workspace.dump();
        QCOMPARE(&g.tracker(), &tracker);
        QCOMPARE(g.workspace.dump(), before);
        QCOMPARE(syncfix::errorOf<std::runtime_error>([&] {
            g.store().trackGroupChanges("9a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", syncfix::generation);
        }), QString(kFailure));
        QCOMPARE(syncfix::errorOf<std::runtime_error>([&] {
            g.store().trackGroupChanges(syncfix::account, "9a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
        }), QString(kFailure));
    }

    void oneUnsentRequestPerGroupFollowsEveryChange()
    {
        Groups g;
        // The record queue has to be bound too, because prepareBatch refuses to hand out group
        // batches without it.
        g.store().trackSyncChanges(syncfix::account, syncfix::generation, false);
        g.tracker();
        const QString group = g.group(0, 1, "一");
        const QJsonObject first = g.request(0);
        g.store().renameGroup(group, "二");
        g.store().renameGroup(group, "三");
        QCOMPARE(g.outbox().size(), 1);
        // A rename rewrites the waiting request in place: the mutationId is still that of the
        // first request while the name is already the third one.
        QCOMPARE(g.request(0).value("mutationId"), first.value("mutationId"));
        QCOMPARE(g.request(0).value("group").toObject().value("name").toString(), QString("三"));
        // Made and removed before any sync: nothing left.
        const QString passing = g.group(2, 3, "过");
        g.store().dissolveGroup(passing);
        QCOMPARE(g.outbox().size(), 1);
        // While one request is in flight, changes go to a new entry based on it.
        const QJsonObject batch = g.dispatch();
        QCOMPARE(batch.value("operation").toString(), QString("group"));
        QCOMPARE(batch.value("datasetToken").toString(), QString("token"));
        g.store().joinGroup(g.cases[4], group, true, {});
        QCOMPARE(g.outbox().size(), 2);
        QCOMPARE(g.outbox().at(0).value("dispatched"), QJsonValue(true));
        // The base is the group as it was just sent, not an older confirmed state, so the second
        // request describes the change from two cases to three.
        QCOMPARE(g.request(1).value("reconciliation").toObject().value("base"), batch.value("request").toObject().value("group"));
        QCOMPARE(g.request(1).value("group").toObject().value("caseIds").toArray().size(), 3);
        // One group batch may be in flight at a time. The second entry has to wait until the first
        // is answered or released.
        QCOMPARE(g.run([&] { g.tracker().prepareBatch(g.unused, g.context()); }), QString(kFailure));
        // release checks the request against the dispatched entry. With the second entry's request
        // swapped in it refuses; with the batch as handed out it sets dispatched back to false, so
        // the entry can be sent again.
        QJsonObject changed = batch;
        changed.insert("request", g.request(1));
        QCOMPARE(g.run([&] { g.tracker().release(g.unused, changed); }), QString(kFailure));
        QCOMPARE(g.run([&] { g.tracker().release(g.unused, batch); }), QString("<none>"));
        QCOMPARE(g.outbox().at(0).value("dispatched"), QJsonValue(false));
    }

    void aKnownGroupIsDeletedWithItsVersion()
    {
        Groups g;
        const QString group = g.group(0, 1, "一");
        g.tracker();
        // Clearing the outbox and planting version 5 makes the group look confirmed by the server.
        // A group whose creation still waits would leave nothing to send once removed, as the
        // group "过" shows in the test above.
        syncfix::clearOutboxes(g.store());
        syncfix::put(g.store(), "sync.group.version." + group, QJsonObject{{"version", 5}});
        g.store().deleteGroup(group);
        QCOMPARE(g.outbox().size(), 1);
        // A deletion travels as a request with a null group. Its baseVersion comes from the
        // planted version row, hence 5.
        QCOMPARE(g.request(0).value("group"), QJsonValue(QJsonValue::Null));
        QCOMPARE(g.request(0).value("baseVersion").toInt(), 5);
    }

    void localChangesDropTheReviewsTheyMakeMoot()
    {
        Groups g;
        const QString group = g.group(0, 1, "一");
        g.store().joinGroup(g.cases[2], group, true, {});
        g.tracker();
        syncfix::clearOutboxes(g.store());
        // Stands for the state last agreed with the server. The last check of this test expects it
        // back as the "base" of the queued request.
        const QJsonObject baseline{{"id", group}, {"name", "一"}, {"caseIds", QJsonArray{g.cases[0], g.cases[1], g.cases[2]}}};
        syncfix::put(g.store(), "sync.group.baseline." + group, baseline);
        // Each planted review uses its own metadata key as its id, so the ids that reviews()
        // returns can be compared with keys. A resolutionId marks a review whose choice is already
        // queued.
        const auto review = [&](const QString& key, bool resolving) {
            QJsonObject row{{"id", key}, {"kind", "membership"}};
            if (resolving) {
                row.insert("resolutionId", "m");
            }
            syncfix::put(g.store(), key, row);
        };
        review("sync.review.groups.membership." + g.cases[2], false);
        review("sync.review.groups.membership." + g.cases[1], true);
        review("sync.review.groups.membership." + g.cases[0], false);
        review("sync.review.groups.group_name." + group, false);
        // Detaching case 2 settles its own membership question, so that review goes. The reviews
        // of cases 0 and 1 and the name review concern things this change did not touch.
        g.store().detachGroup(g.cases[2]);
        QStringList left;
        for (const QJsonValue& row : g.tracker().reviews()) {
            left.append(row.toObject().value("id").toString());
        }
        QStringList kept{"sync.review.groups.group_name." + group, "sync.review.groups.membership." + g.cases[0],
                "sync.review.groups.membership." + g.cases[1]};
        // Only the expected list is sorted, so the comparison also checks that reviews() returns
        // its rows in id order.
        kept.sort();
        QCOMPARE(left, kept);
        g.store().renameGroup(group, "二");
        // The rename answers the open name question, which takes the three reviews down to the two
        // about membership.
        QCOMPARE(g.tracker().reviews().size(), 2);
        QVERIFY(syncfix::text(g.store(), "sync.review.groups.group_name." + group).isEmpty());
        // The detach and the rename have folded into one request, and its base is still the
        // planted baseline rather than the state between the two edits.
        QCOMPARE(g.request(0).value("reconciliation").toObject().value("base").toObject(), baseline);
    }

    void theLastSequenceIsHandedOutOnce()
    {
        Groups g;
        g.tracker();
        QJsonObject owner = syncfix::row(g.store(), "sync.local.groups");
        // The counter holds the last number used. From 9007199254740988 one more can be taken,
        // 9007199254740989, and then the queue is full. Both are below 2 to the power 53, so a
        // JSON double holds them exactly.
        owner.insert("sequence", 9007199254740988.0);
        syncfix::put(g.store(), "sync.local.groups", owner);
        g.group(0, 1, "一");
        QVERIFY(!syncfix::text(g.store(), "sync.outbox.groups.9007199254740989").isEmpty());
        const QStringList before = g.workspace.dump();
        QCOMPARE(syncfix::errorOf<std::runtime_error>([&] { g.group(2, 3, "二"); }), QString(kFailure));
        // The refusal undoes the local change as well: the second group must not exist without an
        // outbox entry that would carry it to the server.
        QCOMPARE(g.workspace.dump(), before);
    }

    void batchesNeedTheRecordBindingAndAnEmptyOutboxGivesNothing()
    {
        Groups g;
        g.tracker();
        g.group(0, 1, "一");
        // An entry is waiting and the context is valid, yet without trackSyncChanges the batch is
        // refused.
        QCOMPARE(g.run([&] { g.tracker().prepareBatch(g.unused, g.context()); }), QString(kFailure));
        g.store().trackSyncChanges(syncfix::account, syncfix::generation, false);
        // The context must name the generation the tracker was bound to; "x" is refused even
        // though the record queue is now bound.
        QCOMPARE(g.run([&] { g.tracker().prepareBatch(g.unused, QJsonObject{{"generation", "x"}}); }), QString(kFailure));
        syncfix::clearOutboxes(g.store());
        QCOMPARE(g.dispatch(), QJsonObject());
    }

    void serverWritesLeaveNoEntry()
    {
        Groups g;
        SyncChangeQueue& records = g.store().trackSyncChanges(syncfix::account, syncfix::generation, false);
        g.tracker();
        syncfix::clearOutboxes(g.store());
        g.run([&] {
            // Writes made inside withoutCapture count as coming from the server. Without it these
            // inserts would be picked up as local changes and sent back.
            records.withoutCapture([&] {
                g.store().execute("INSERT INTO case_groups VALUES('pulled',?,'云','云','2024-01-01T00:00:00.000Z')", {g.folder});
                g.store().execute("INSERT INTO case_group_members VALUES(?,'pulled'),(?,'pulled')", {g.cases[0], g.cases[1]});
            });
        });
        QCOMPARE(syncfix::outboxLines(g.store()), QStringList());
        // The outbox alone would not reveal a change that was noted in this table but not yet
        // queued, so the table is checked as well.
        QVERIFY(!g.store().execute("SELECT 1 FROM sync_group_changes").next());
    }

    // Follows one group through the kinds of answer in turn: malformed receipts, a receipt that
    // asks for reviews, choices sent as review items, one reopened and one applied, and finally a
    // plain applied rename. Each part builds on the rows the one before it left behind.
    void receipts()
    {
        Groups g;
        g.store().trackSyncChanges(syncfix::account, syncfix::generation, false);
        const QString group = g.group(0, 1, "一");
        g.tracker();
        syncfix::clearOutboxes(g.store());
        g.store().renameGroup(group, "二");
        QJsonObject batch = g.dispatch();
        // A bystander whose resolutionId belongs to some other choice. It must still be there
        // after the name review of this group has been settled.
        syncfix::put(g.store(), "sync.review.groups.group_name.x", QJsonObject{{"id", "r"}, {"resolutionId", "other"}});
        // Refusals leave everything as it was.
        const QStringList before = g.workspace.dump();
        // Status words are matched with their case, so "Applied" is not taken for "applied".
        QJsonObject wrongCase = g.receipt(batch, "Applied");
        QCOMPARE(g.receive(batch, wrongCase), QString(kFailure));
        // expectedEditedAtMs must be present. Leaving it out is refused, while an explicit null is
        // accepted, as the second member review further down shows.
        QJsonObject noExpected = g.receipt(batch, "review_required");
        noExpected.insert("memberReviews", QJsonArray{QJsonObject{{"caseId", g.cases[0]}, {"local", QJsonValue()},
                                                   {"remote", QJsonValue()}}});
        QCOMPARE(g.receive(batch, noExpected), QString(kFailure));
        QCOMPARE(g.workspace.dump(), before);

        QJsonObject review = g.receipt(batch, "review_required");
        const QJsonObject remote{{"id", "5d6e7f80-1a2b-4c3d-8e4f-5a6b7c8d9e0f"}, {"name", "云"}};
        review.insert("memberReviews", QJsonArray{
                QJsonObject{{"caseId", g.cases[0]}, {"expectedEditedAtMs", 77}, {"local", QJsonValue()}, {"remote", remote}},
                QJsonObject{{"caseId", g.cases[1]}, {"expectedEditedAtMs", QJsonValue()}, {"local", remote},
                        {"remote", QJsonValue()}, {"localChoiceAvailable", false}}});
        review.insert("nameReview", QJsonObject{{"groupId", group}, {"local", "二"}, {"remote", "云名"}});
        QCOMPARE(g.receive(batch, review), QString("<none>"));
        QCOMPARE(g.outbox().size(), 0);
        // A receipt that asks for review takes the entry out of the outbox but confirms no
        // version: the receipt's version 4 must not be stored.
        QVERIFY(syncfix::text(g.store(), "sync.group.version." + group).isEmpty());
        const QJsonObject first = syncfix::row(g.store(), "sync.review.groups.membership." + g.cases[0]);
        // The server's side is stored under authoritativePayload, pairing the remote group with
        // the edit time 77. localChoiceAvailable was absent from this member review and defaults
        // to true.
        QCOMPARE(first.value("response").toObject(),
                (QJsonObject{{"status", "review_required"}, {"localChoiceAvailable", true},
                        {"authoritativePayload", QJsonObject{{"group", remote}, {"editedAtMs", 77}}}}));
        QCOMPARE(syncfix::row(g.store(), "sync.review.groups.membership." + g.cases[1]).value("response").toObject()
                         .value("localChoiceAvailable"), QJsonValue(false));
        // The local name is stored in the shape of a patch request, so "二" ends up under
        // request.patch.name.
        QCOMPARE(syncfix::row(g.store(), "sync.review.groups.group_name." + group).value("request").toObject(),
                (QJsonObject{{"patch", QJsonObject{{"name", "二"}}}}));

        // Choices travel as review items; the receipt settles or reopens them.
        // Choices are settled in the order of their review ids.
        g.store().execute("UPDATE metadata SET value=json_set(value,'$.id','a-member') WHERE key=?",
                {"sync.review.groups.membership." + g.cases[1]});
        g.store().execute("UPDATE metadata SET value=json_set(value,'$.id','b-name') WHERE key=?",
                {"sync.review.groups.group_name." + group});
        const QString cloudNull = "a-member";
        const QString nameReview = "b-name";
        // true keeps the local side and false takes the server's. The receipt said the local
        // choice is not available for this case, so true is refused.
        QCOMPARE(g.run([&] { g.tracker().resolve({{cloudNull, true}}); }), QString(kFailure));
        QCOMPARE(g.run([&] { g.tracker().resolve({{cloudNull, false}, {nameReview, true}}); }), QString("<none>"));
        // The review already has a choice queued, so a second choice for it is refused.
        QCOMPARE(g.run([&] { g.tracker().resolve({{cloudNull, false}}); }), QString(kFailure));
        QCOMPARE(syncfix::outboxLines(g.store()), (QStringList{"review-item membership", "review-item group_name"}));
        QCOMPARE(g.request(0).value("desired"), QJsonValue(QJsonValue::Null));
        // expected repeats what the review showed as the server's state, here no group and no edit
        // time. The name review below does the same: it wants the local "二" and expects the server
        // to hold "云名".
        QCOMPARE(g.request(0).value("expected").toObject(), (QJsonObject{{"groupId", QJsonValue()}, {"editedAtMs", QJsonValue()}}));
        QCOMPARE(g.request(1).value("desired").toString(), QString("二"));
        QCOMPARE(g.request(1).value("expected").toString(), QString("云名"));

        const QJsonObject item = g.dispatch();
        QCOMPARE(item.value("operation").toString(), QString("review-item"));
        // The server answers the choice with a new review_required. The tracker then stores this
        // receipt as the review's response, drops the resolutionId and gives the review a new id,
        // so the old id no longer names it.
        QJsonObject reopen{{"protocolVersion", 1}, {"datasetGeneration", syncfix::generation},
                {"mutationId", item.value("request").toObject().value("mutationId")}, {"status", "review_required"},
                {"memberReviewVersion", 1}, {"kind", "membership"}, {"targetId", g.cases[1]},
                {"authoritativePayload", QJsonObject{{"group", QJsonValue()}}}};
        QCOMPARE(g.receive(item, reopen), QString("<none>"));
        const QJsonObject reopened = syncfix::row(g.store(), "sync.review.groups.membership." + g.cases[1]);
        QVERIFY(!reopened.contains("resolutionId"));
        QVERIFY(reopened.value("id").toString() != cloudNull && !reopened.value("id").toString().isEmpty());
        QCOMPARE(reopened.value("response").toObject(), reopen);

        const QJsonObject named = g.dispatch();
        QJsonObject applied{{"protocolVersion", 1}, {"datasetGeneration", syncfix::generation},
                {"mutationId", named.value("request").toObject().value("mutationId")}, {"status", "applied"},
                {"memberReviewVersion", 1}, {"kind", "group_name"}, {"targetId", group}};
        // An applied choice deletes the review it settled, found under the group's key; the
        // bystander row stays.
        QCOMPARE(g.receive(named, applied), QString("<none>"));
        QVERIFY(syncfix::text(g.store(), "sync.review.groups.group_name." + group).isEmpty());
        QVERIFY(!syncfix::text(g.store(), "sync.review.groups.group_name.x").isEmpty());

        g.store().renameGroup(group, "三");
        batch = g.dispatch();
        QCOMPARE(g.receive(batch, g.receipt(batch, "applied", 9)), QString("<none>"));
        QCOMPARE(syncfix::text(g.store(), "sync.group.version." + group), QString("{\"version\":9}"));
        QCOMPARE(g.outbox().size(), 0);
        // The same receipt a second time finds no dispatched entry to answer and is refused, so a
        // repeated answer cannot be applied twice.
        QCOMPARE(g.receive(batch, g.receipt(batch, "applied", 9)), QString(kFailure));
    }

    void pulledSnapshotsReplaceTheLocalGroups()
    {
        Groups g;
        g.store().trackSyncChanges(syncfix::account, syncfix::generation, false);
        const QString local = g.group(0, 1, "本地");
        g.tracker();
        const QString id = "5d6e7f80-1a2b-4c3d-8e4f-5a6b7c8d9e0f";
        const QJsonObject pulled{{"id", id}, {"folderId", g.folder}, {"name", "云端"}, {"updatedAtUtcMs", 1700000000000.0},
                {"version", 3}, {"caseIds", QJsonArray{g.cases[2], g.cases[3]}}};
        QList<QJsonArray> pages{QJsonArray{QJsonObject{{"group", pulled}}}};
        // pages is captured by reference, so assigning a new list below changes what the next run
        // pulls. cursor is set only when applyPages returns, and keeps its old value after a
        // refusal.
        const auto apply = [&](qint64& cursor) {
            return g.run([&] {
                cursor = g.tracker().applyPages(g.unused,
                        QJsonObject{{"session", QJsonObject{{"generation", syncfix::generation}}},
                                {"pageCount", pages.size()}, {"initial", 10}, {"through", 20}},
                        [&](int i) { return pages.at(i); });
            });
        };
        qint64 cursor = 0;
        QCOMPARE(apply(cursor), QString("<none>"));
        // 10 is the "initial" value: nothing was applied, and the next run starts from the same
        // place.
        QCOMPARE(cursor, qint64(10)); // the local group waits in the outbox
        QCOMPARE(g.store().groupOfRecord(g.cases[0]), local);
        syncfix::clearOutboxes(g.store());
        // The known version equals the pulled version 3, which is accepted; only an older pulled
        // version is refused, as the version 4 case below shows.
        syncfix::put(g.store(), "sync.group.version." + id, QJsonObject{{"version", 3}});
        QCOMPARE(apply(cursor), QString("<none>"));
        QCOMPARE(cursor, qint64(20));
        // The snapshot is the full set of groups, so a local group that is not in it is removed
        // and its cases become free.
        QCOMPARE(g.store().groupOfRecord(g.cases[0]), QString());
        QCOMPARE(g.store().groupOfRecord(g.cases[3]), id);
        QCOMPARE(g.store().execute("SELECT updated_at FROM case_groups").next(), true);
        QCOMPARE(syncfix::row(g.store(), "sync.group.baseline." + id), pulled);
        QCOMPARE(syncfix::outboxLines(g.store()), QStringList());

        // A group holding a case the workspace lacks waits alone: the local group stays as it was,
        // and the next run pulls it again. Silently while the case is on its way; named when the
        // same run's pull could not store that case.
        const QString absent = "7d6e7f80-1a2b-4c3d-8e4f-5a6b7c8d9e0f";
        QJsonObject missing = pulled;
        missing.insert("caseIds", QJsonArray{g.cases[2], absent});
        pages = {QJsonArray{QJsonObject{{"group", missing}}}};
        QCOMPARE(apply(cursor), QString("<none>"));
        // 19 is one short of "through" (20), which keeps the cursor behind the group that was held
        // back, so a later run gets it again.
        QCOMPARE(cursor, qint64(19));
        QCOMPARE(g.store().groupOfRecord(g.cases[3]), id);
        QCOMPARE(g.tracker().setAsideMessage(), QString());
        // Tells the tracker which cases the record pull could not store. The outcome is the same
        // as before, except that setAsideMessage now names the group "云端".
        g.tracker().setCasesSetAside({absent});
        QCOMPARE(apply(cursor), QString("<none>"));
        QCOMPARE(cursor, qint64(19));
        QCOMPARE(g.store().groupOfRecord(g.cases[3]), id);
        QCOMPARE(g.store().groupOfRecord(g.cases[2]), id);
        QCOMPARE(g.tracker().setAsideMessage(),
                QString("云端的卦例组「云端」（其中有卦例未能存入本机）未能存入本机，本机原有内容保留，其他资料已照常同步。"
                        "请在保存它的设备上修改后再同步。"));

        // Older than a version already known.
        syncfix::put(g.store(), "sync.group.version." + id, QJsonObject{{"version", 4}});
        pages = {QJsonArray{QJsonObject{{"group", pulled}}}};
        QCOMPARE(apply(cursor), QString(kFailure));
        // No groups at all: every local group and baseline goes, versions stay.
        pages = {};
        QCOMPARE(apply(cursor), QString("<none>"));
        QCOMPARE(cursor, qint64(20));
        QVERIFY(!g.store().execute("SELECT 1 FROM case_groups").next());
        QVERIFY(syncfix::text(g.store(), "sync.group.baseline." + id).isEmpty());
        QVERIFY(!syncfix::text(g.store(), "sync.group.version." + id).isEmpty());
    }

    // Each row changes one member of the valid group built in the test below. "deleted" is not a
    // member there, so that row adds it.
    void pulledGroupsAreChecked_data()
    {
        QTest::addColumn<QString>("member");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("message");
        const QString failure = kFailure;
        QTest::newRow("one case") << "caseIds" << QJsonValue(QJsonArray{"5d6e7f80-1a2b-4c3d-8e4f-5a6b7c8d9e0f"}) << failure;
        QTest::newRow("repeated case") << "caseIds"
                                       << QJsonValue(QJsonArray{"5d6e7f80-1a2b-4c3d-8e4f-5a6b7c8d9e0f",
                                                  "5d6e7f80-1a2b-4c3d-8e4f-5a6b7c8d9e0f"})
                                       << failure;
        QTest::newRow("deleted") << "deleted" << QJsonValue(true) << failure;
        QTest::newRow("version 0") << "version" << QJsonValue(0) << failure;
        // Names have to arrive already trimmed. A leading space gives the general failure, whereas
        // the line break in the next row has a message of its own.
        QTest::newRow("name with spaces") << "name" << QJsonValue(" 组") << failure;
        QTest::newRow("name with a line break") << "name" << QJsonValue("组\n二") << "卦例组名称不能包含换行或控制字符";
        QTest::newRow("nil id") << "id" << QJsonValue("00000000-0000-0000-0000-000000000000") << failure;
        QTest::newRow("time as text") << "updatedAtUtcMs" << QJsonValue("1700000000000") << failure;
    }

    void pulledGroupsAreChecked()
    {
        QFETCH(QString, member);
        QFETCH(QJsonValue, value);
        QFETCH(QString, message);
        QJsonObject group{{"id", "5d6e7f80-1a2b-4c3d-8e4f-5a6b7c8d9e0f"}, {"folderId", "6d6e7f80-1a2b-4c3d-8e4f-5a6b7c8d9e0f"},
                {"name", "组"}, {"updatedAtUtcMs", 1}, {"version", 1},
                {"caseIds", QJsonArray{"7d6e7f80-1a2b-4c3d-8e4f-5a6b7c8d9e0f", "8d6e7f80-1a2b-4c3d-8e4f-5a6b7c8d9e0f"}}};
        // Shows that the unchanged group parses, so the failure that follows can only come from
        // the one replaced member.
        QCOMPARE(shiyuan::test::errorOf([&] { parseServerGroup(group); }), QString());
        group.insert(member, value);
        QCOMPARE(shiyuan::test::errorOf([&] { parseServerGroup(group); }), message);
    }

    // With every counter at its limit nothing new can be queued, yet the
    // server's answers still land and capacity clean-up still works.
    void aFullOutboxStillTakesReviewsAndCleanUp()
    {
        Groups g;
        SyncChangeQueue& records = g.store().trackSyncChanges(syncfix::account, syncfix::generation, false);
        const QString group = g.group(0, 1, "一");
        g.tracker();
        syncfix::clearOutboxes(g.store());
        const QString longText(300, QChar(u'长'));
        // Each save passes the text the previous one left as its third argument. Together they
        // give the record queue several edits of one judgment for compact to work on.
        g.store().saveJudgment(g.cases[0], "一", QString());
        g.store().saveJudgment(g.cases[0], longText, "一");
        g.store().saveJudgment(g.cases[0], "短", longText);
        g.store().renameGroup(group, "二");
        // Dispatched before the counters are raised, so that a batch is already in flight when the
        // queue is full and its answer can be delivered below.
        const QJsonObject batch = g.dispatch();
        // The two queues count separately: records keep a bare number in this row, groups keep a
        // member of the sync.local.groups object. Both are set to the last usable value.
        syncfix::put(g.store(), "sync.local.sequence", QString("9007199254740989"));
        QJsonObject owner = syncfix::row(g.store(), "sync.local.groups");
        owner.insert("sequence", 9007199254740989.0);
        syncfix::put(g.store(), "sync.local.groups", owner);
        QCOMPARE(syncfix::errorOf<std::runtime_error>([&] { g.store().saveJudgment(g.cases[1], "满", QString()); }),
                QString("同步队列序号无效"));

        bool stale = false;
        QString folded;
        QCOMPARE(g.run([&] {
            stale = records.hasStaleDeletes();
            folded = records.compact();
        }), QString("<none>"));
        QVERIFY(stale);
        QVERIFY(!folded.isEmpty());
        // One record entry is left after compact, although the record counter is at its limit:
        // folding needs no new sequence number.
        QCOMPARE(syncfix::entries(g.store(), "sync.outbox.zeduza.").size(), 1);

        QJsonObject review = g.receipt(batch, "review_required");
        review.insert("nameReview", QJsonObject{{"groupId", group}, {"local", "二"}, {"remote", "云"}});
        QCOMPARE(g.receive(batch, review), QString("<none>"));
        // Review rows are keyed by what they concern and not by a sequence, so the answer can be
        // stored while the group counter is at its limit.
        QCOMPARE(g.tracker().reviews().size(), 1);
        // Settling it needs a new entry: refused, and nothing changes.
        const QString id = g.tracker().reviews().at(0).toObject().value("id").toString();
        const QStringList before = g.workspace.dump();
        // Even taking the server's side has to be sent as a review item. Without a free number
        // that fails, and the review stays open and unchanged.
        QCOMPARE(g.run([&] { g.tracker().resolve({{id, false}}); }), QString(kFailure));
        QCOMPARE(g.workspace.dump(), before);
    }
};

SHIYUAN_TEST(SyncGroupsTest)
#include "SyncGroupsTest.moc"
