/*
 * Tests Store::manageRecords, which applies one action to a whole selection of records in a
 * folder. Each test opens its own workspace, fills a source folder with five records and leaves a
 * target folder empty, then moves, marks, groups or deletes some of them. Results are read back
 * through the store or by SQL. Refusals are checked by the kind and text of the exception, and
 * several tests also compare a dump of the workspace from before and after, since a refused batch
 * must change nothing at all.
 */
#include "StoreFixtures.h"
#include "support/TestRegistry.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QtTest>

#include <stdexcept>

using Action = Store::RecordAction;

namespace {

// The folders are held by id, and the records in the order they were added, which the tests rely
// on when they pick by index.
struct Library {
    QString source;
    QString target;
    QStringList ids; // five records in source
};

Library makeLibrary(Store& store)
{
    Library library{store.addFolder(QStringLiteral("源")), store.addFolder(QStringLiteral("目标")), {}};
    for (int i = 0; i < 5; ++i) {
        library.ids.append(store.addRecord(fixtures::newRecord(library.source), {}, {}, false, {}));
    }
    return library;
}

// Searches the groups of all folders, so a group is found wherever a move has taken it. An empty
// list also means that the group no longer exists.
QStringList members(Store& store, const QString& group)
{
    for (const QJsonValue& row : store.caseGroups(QString())) {
        if (row.toObject().value("id").toString() == group) {
            QStringList ids;
            for (const QJsonValue& id : row.toObject().value("members").toArray()) {
                ids.append(id.toString());
            }
            return ids;
        }
    }
    return {};
}

} // namespace

class BatchTest : public QObject {
    Q_OBJECT

private slots:
    void moveTakesWholeGroupsAlong()
    {
        fixtures::Workspace workspace;
        Store& store = workspace.store();
        const Library lib = makeLibrary(store);
        // The third argument tells what the second one is: false for a record, with which a new
        // group is formed, true for the id of an existing group.
        const QString group = store.joinGroup(lib.ids[0], lib.ids[1], false, QStringLiteral("组"));
        store.joinGroup(lib.ids[2], group, true, {});
        // Created after the groups are made, so it counts only the signals of the move.
        QSignalSpy changed(&store, &Store::changed);
        // The first record is selected twice but counts once: four ids move three records. The
        // group arrives whole, under its old id, and the batch sends a single change signal.
        store.manageRecords({lib.ids[0], lib.ids[1], lib.ids[2], lib.ids[0]}, lib.source, Action::Move, lib.target,
                false, {});
        QCOMPARE(changed.count(), 1);
        QCOMPARE(store.recordIds(lib.target, true).size(), 3);
        QCOMPARE(store.caseGroups(lib.target).size(), 1);
        QCOMPARE(members(store, group).size(), 3);

        // Two of three leave the group behind, which then falls apart.
        store.manageRecords({lib.ids[0], lib.ids[1]}, lib.target, Action::Move, lib.source, false, {});
        // Only one of the three members stays in the target, and a group is not kept for a single
        // record.
        QVERIFY(members(store, group).isEmpty());
        QVERIFY(store.caseGroups(QString()).isEmpty());
        // Of five records three had left and two came back: 5 - 3 + 2 = 4.
        QCOMPARE(store.recordCount(lib.source), 4);
    }

    void moveInPlaceRefreshesOnlyTheGroup()
    {
        fixtures::Workspace workspace;
        Store& store = workspace.store();
        const Library lib = makeLibrary(store);
        const QString group = store.joinGroup(lib.ids[0], lib.ids[1], false, QStringLiteral("组"));
        const QString recordTime = store.storedRecord(lib.ids[0]).value("updatedAt").toString();
        // Sets a time that sorts, as text, before any current one, so the refresh shows without
        // waiting for the clock to move on.
        workspace.sql({QStringLiteral("UPDATE case_groups SET updated_at='2000'")});
        // Source and target are the same folder: the records keep their time, while the group gets
        // a new one and both its members.
        store.manageRecords({lib.ids[0], lib.ids[1]}, lib.source, Action::Move, lib.source, false, {});
        QCOMPARE(store.storedRecord(lib.ids[0]).value("updatedAt").toString(), recordTime);
        QVERIFY(workspace.value(QStringLiteral("SELECT updated_at FROM case_groups")).toString() > QStringLiteral("2000"));
        QCOMPARE(members(store, group).size(), 2);
    }

    void setVerification()
    {
        fixtures::Workspace workspace;
        Store& store = workspace.store();
        const Library lib = makeLibrary(store);
        const QStringList before = workspace.dump();
        // The status codes are matched exactly, so a capital letter is enough for a refusal.
        QCOMPARE(fixtures::errorOf<std::invalid_argument>(
                         [&] { store.manageRecords(lib.ids, lib.source, Action::SetVerification, "Verified", false, {}); }),
                QStringLiteral("请选择未知、已应验或未应验"));
        QCOMPARE(workspace.dump(), before);
        store.manageRecords(lib.ids, lib.source, Action::SetVerification, QStringLiteral("verified"), false, {});
        // Counts in the stored payloads, so all five changes must have reached the table.
        QCOMPARE(workspace.value(QStringLiteral("SELECT count(*) FROM records WHERE "
                                                "json_extract(payload,'$.verificationStatus')='verified'")).toInt(), 5);
    }

    void joinAndLeave()
    {
        fixtures::Workspace workspace;
        Store& store = workspace.store();
        const Library lib = makeLibrary(store);
        // This record lies in the other folder and has no group yet. Joining it forms a new group
        // of 3 + 1 = 4 there and brings the three selected records into its folder.
        const QString elsewhere = store.addRecord(fixtures::newRecord(lib.target), {}, {}, false, {});
        store.manageRecords({lib.ids[0], lib.ids[1], lib.ids[2]}, lib.source, Action::JoinGroup, elsewhere, false,
                QStringLiteral("四个"));
        const QString group = store.groupOfRecord(elsewhere);
        QCOMPARE(members(store, group).size(), 4);
        QCOMPARE(store.caseGroups(lib.target).at(0).toObject().value("name").toString(), QStringLiteral("四个"));
        QCOMPARE(store.recordCount(lib.target), 4);

        const QString loose = store.addRecord(fixtures::newRecord(lib.target), {}, {}, false, {});
        // One dump serves all six refusals below. At this point the target folder holds the group
        // of four and one loose record, and the source folder holds the last two records.
        const QStringList before = workspace.dump();
        QCOMPARE(fixtures::errorOf<std::runtime_error>([&] {
            store.manageRecords({lib.ids[0], lib.ids[1]}, lib.target, Action::JoinGroup, lib.ids[3], false, "x");
        }),
                QStringLiteral("所选卦例包含已入组成员，请先移出原组"));
        // The record to join is itself part of the selection.
        QCOMPARE(fixtures::errorOf<std::runtime_error>([&] {
            store.manageRecords({lib.ids[3], lib.ids[4]}, lib.source, Action::JoinGroup, lib.ids[4], false, "x");
        }),
                QStringLiteral("请选择所选卦例之外的目标卦例或卦例组"));
        // With true the target is looked up as a group, and no group has this id.
        QCOMPARE(fixtures::errorOf<std::runtime_error>([&] {
            store.manageRecords({lib.ids[3]}, lib.source, Action::JoinGroup, QStringLiteral("gone"), true, {});
        }),
                QStringLiteral("卦例或卦例组已改变，请重新选择"));
        // The first record now lies in the target folder, so the selection no longer fits the
        // source folder. This is reported ahead of the other record's lack of a group.
        QCOMPARE(fixtures::errorOf<std::runtime_error>([&] {
            store.manageRecords({lib.ids[0], lib.ids[3]}, lib.source, Action::LeaveGroup, {}, false, {});
        }),
                QStringLiteral("所选卦例已被移动或删除，请重新选择；本次未修改任何卦例"));
        QCOMPARE(fixtures::errorOf<std::runtime_error>([&] {
            store.manageRecords({elsewhere, lib.ids[0]}, lib.target, Action::JoinGroup, lib.ids[3], false, "x");
        }),
                QStringLiteral("所选卦例包含已入组成员，请先移出原组"));
        // One loose record among the selected is enough to refuse the whole batch, the grouped one
        // included.
        QCOMPARE(fixtures::errorOf<std::runtime_error>([&] {
            store.manageRecords({lib.ids[0], loose}, lib.target, Action::LeaveGroup, {}, false, {});
        }),
                QStringLiteral("所选卦例包含未入组记录，请只选择组内成员"));
        QCOMPARE(workspace.dump(), before);

        // Three of four leave, so the group dissolves around the one left. Leaving does not move
        // records back: the four and the loose one make five in the target folder.
        store.manageRecords({lib.ids[0], lib.ids[1], lib.ids[2]}, lib.target, Action::LeaveGroup, {}, false, {});
        QVERIFY(store.caseGroups(QString()).isEmpty());
        QCOMPARE(store.recordCount(lib.target), 5);
    }

    void staleSelectionsChangeNothing_data()
    {
        QTest::addColumn<int>("action");
        QTest::newRow("move") << int(Action::Move);
        QTest::newRow("status") << int(Action::SetVerification);
        QTest::newRow("join") << int(Action::JoinGroup);
        QTest::newRow("leave") << int(Action::LeaveGroup);
        QTest::newRow("delete") << int(Action::Delete);
    }

    void staleSelectionsChangeNothing()
    {
        QFETCH(int, action);
        fixtures::Workspace workspace;
        Store& store = workspace.store();
        const Library lib = makeLibrary(store);
        store.joinGroup(lib.ids[0], lib.ids[1], false, QStringLiteral("组"));
        store.removeRecord(lib.ids[2]);
        const QStringList before = workspace.dump();
        // Gives each action a target that suits it, so that the deleted record is what the refusal
        // is about.
        const QString target = action == int(Action::Move) ? lib.target
                : action == int(Action::SetVerification)   ? QStringLiteral("failed")
                                                           : lib.ids[4];
        QCOMPARE(fixtures::errorOf<std::runtime_error>([&] {
            // The deleted record comes last, so a batch that worked through the list without
            // checking it first would already have changed three records. The message is the same
            // for join and leave, although the mix of grouped and loose records would be refused
            // there too.
            store.manageRecords({lib.ids[0], lib.ids[1], lib.ids[3], lib.ids[2]}, lib.source, Action(action), target,
                    false, QStringLiteral("组"));
        }),
                QStringLiteral("所选卦例已被移动或删除，请重新选择；本次未修改任何卦例"));
        QCOMPARE(workspace.dump(), before);
    }

    void refusals()
    {
        fixtures::Workspace workspace;
        Store& store = workspace.store();
        const Library lib = makeLibrary(store);
        QCOMPARE(fixtures::errorOf<std::invalid_argument>(
                         [&] { store.manageRecords({}, lib.source, Action::Delete, {}, false, {}); }),
                QStringLiteral("请先选择卦例"));
        // A missing source folder is answered like an empty selection.
        QCOMPARE(fixtures::errorOf<std::invalid_argument>(
                         [&] { store.manageRecords(lib.ids, QString(), Action::Delete, {}, false, {}); }),
                QStringLiteral("请先选择卦例"));
        // A folder that is gone is a runtime_error, as the workspace may have changed since the
        // choice; an incomplete call is an invalid_argument.
        QCOMPARE(fixtures::errorOf<std::runtime_error>(
                         [&] { store.manageRecords(lib.ids, lib.source, Action::Move, "gone", false, {}); }),
                QStringLiteral("目标分类已不存在"));
        // A record named twice is deleted once and its second mention is no error: 5 - 1 = 4.
        store.manageRecords({lib.ids[0], lib.ids[0]}, lib.source, Action::Delete, {}, false, {});
        QCOMPARE(store.recordCount(lib.source), 4);
    }
};

SHIYUAN_TEST(BatchTest)
#include "BatchTest.moc"
