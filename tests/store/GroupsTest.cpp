/*
 * Exercises case groups in Store: joining records, naming, detaching, dissolving and deleting, and
 * the rule that a group and its records share one folder. The test functions build their own
 * fixtures::Workspace, so records and groups do not carry over between them. Results are read back
 * through the Store's own queries and, where a leftover row would not show there, through plain
 * SQL or a dump of the database. Refusals are checked by exception type and message together.
 */
#include "StoreFixtures.h"
#include "support/TestRegistry.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <stdexcept>

namespace {

// Shared by the five refused joins below. The comparison is exact, so a change of wording in the
// store must be made here too.
const QString kGroupChanged = QStringLiteral("卦例或卦例组已改变，请重新选择");

} // namespace

class GroupsTest : public QObject {
    Q_OBJECT

private slots:
    // In joinGroup(a, b, false, name) the third argument says that the target is a record; with
    // true the target is a group id. The first record moves to the target's folder, here from f1
    // to f2.
    void joinFormsAGroupInTheTargetsFolder()
    {
        fixtures::Workspace workspace;
        Store& store = workspace.store();
        const QString f1 = store.addFolder(QStringLiteral("甲"));
        const QString f2 = store.addFolder(QStringLiteral("乙"));
        const QString a = store.addRecord(fixtures::newRecord(f1), {}, {}, false, {});
        const QString b = store.addRecord(fixtures::newRecord(f2), {}, {}, false, {});
        const QString before = store.storedRecord(a).value("updatedAt").toString();
        // updatedAt is compared as text with a strict >. Without the pause the creation and the
        // join could carry the same time, and the check would fail now and then.
        QTest::qWait(5);
        QSignalSpy changed(&store, &Store::changed);
        const QString group = store.joinGroup(a, b, false, QStringLiteral(" 同一事 "));
        // The join moves a record, creates a group and adds two members, yet listeners are told
        // once, with an empty first argument.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toString(), QString());
        QCOMPARE(store.storedRecord(a).value("folder").toString(), f2);
        QVERIFY(store.storedRecord(a).value("updatedAt").toString() > before);
        QVERIFY(!store.hasCaseGroups(f1));
        QVERIFY(store.hasCaseGroups(f2));
        const QJsonArray groups = store.caseGroups(f2);
        QCOMPARE(groups.size(), 1);
        const QJsonObject row = groups.at(0).toObject();
        QCOMPARE(row.value("id").toString(), group);
        QCOMPARE(row.value("folder").toString(), f2);
        QCOMPARE(row.value("name").toString(), QStringLiteral("同一事"));
        // Members come back sorted by id, not in the order of joining, so the expected list is
        // sorted as well.
        QStringList members{a, b};
        std::sort(members.begin(), members.end());
        QCOMPARE(row.value("members").toArray(), QJsonArray::fromStringList(members));

        const QString c = store.addRecord(fixtures::newRecord(f1), {}, {}, false, {});
        // Joining an existing group returns that group's id and leaves its name alone: the name
        // passed here is dropped. c starts in f1, so this join crosses folders too.
        QCOMPARE(store.joinGroup(c, group, true, QStringLiteral("ignored")), group);
        // An empty folder argument lists groups without limiting them to one folder.
        QCOMPARE(store.caseGroups(QString()).at(0).toObject().value("members").toArray().size(), 3);
        QCOMPARE(store.caseGroups(f2).at(0).toObject().value("name").toString(), QStringLiteral("同一事"));
    }

    void refusedJoinsChangeNothing_data()
    {
        // The number picks the branch of the switch in the test; 4 has no case of its own and
        // falls to default.
        QTest::addColumn<int>("which");
        QTest::newRow("record already grouped") << 0;
        QTest::newRow("record with itself") << 1;
        QTest::newRow("target record already grouped") << 2;
        QTest::newRow("dissolved group") << 3;
        QTest::newRow("missing target record") << 4;
    }

    void refusedJoinsChangeNothing()
    {
        QFETCH(int, which);
        fixtures::Workspace workspace;
        Store& store = workspace.store();
        const QString folder = store.addFolder(QStringLiteral("甲"));
        const QString a = store.addRecord(fixtures::newRecord(folder), {}, {}, false, {});
        const QString b = store.addRecord(fixtures::newRecord(folder), {}, {}, false, {});
        const QString c = store.addRecord(fixtures::newRecord(folder), {}, {}, false, {});
        const QString group = store.joinGroup(a, b, false, QStringLiteral("组"));
        // c joins an unnamed fourth record and the group is dissolved at once. That leaves c free
        // to join again and gives an id that was once a real group, which the "dissolved group"
        // row needs.
        const QString gone = store.joinGroup(c, store.addRecord(fixtures::newRecord(folder), {}, {}, false, {}), false,
                QStringLiteral("旧"));
        store.dissolveGroup(gone);
        // Taken after the setup, so that any difference later comes from the refused join alone,
        // including a write made before the refusal.
        const QStringList before = workspace.dump();
        const auto attempt = [&] {
            // a is in a group and c is not. Row 0 therefore fails on the joining record and row 2
            // on the target, while rows 3 and 4 name a target that does not exist.
            switch (which) {
            case 0: store.joinGroup(a, c, false, QStringLiteral("新")); break;
            case 1: store.joinGroup(c, c, false, QStringLiteral("新")); break;
            case 2: store.joinGroup(c, a, false, QStringLiteral("新")); break;
            case 3: store.joinGroup(c, gone, true, QString()); break;
            default: store.joinGroup(c, QStringLiteral("missing"), false, QStringLiteral("新")); break;
            }
        };
        QCOMPARE(fixtures::errorOf<std::runtime_error>(attempt), kGroupChanged);
        QCOMPARE(workspace.dump(), before);
        QCOMPARE(store.groupOfRecord(a), group);
    }

    // Names are checked both on joining and on renaming, and the order of the listed groups
    // follows the name.
    void groupNames()
    {
        fixtures::Workspace workspace;
        Store& store = workspace.store();
        const QString folder = store.addFolder(QStringLiteral("甲"));
        const QString a = store.addRecord(fixtures::newRecord(folder), {}, {}, false, {});
        const QString b = store.addRecord(fixtures::newRecord(folder), {}, {}, false, {});
        // Two blanks count as empty because names are trimmed, as " 同一事 " is in the first test. A
        // line break inside the name has its own message.
        QCOMPARE(fixtures::errorOf<std::invalid_argument>([&] { store.joinGroup(a, b, false, QStringLiteral("  ")); }),
                QStringLiteral("卦例组名称不能为空"));
        QCOMPARE(fixtures::errorOf<std::invalid_argument>([&] { store.joinGroup(a, b, false, QStringLiteral("a\nb")); }),
                QStringLiteral("卦例组名称不能包含换行或控制字符"));
        // Neither refused join may leave a group behind; a and b are still free for the next call.
        QVERIFY(store.caseGroups(QString()).isEmpty());
        const QString group = store.joinGroup(a, b, false, QStringLiteral("乙"));
        const QString other = store.joinGroup(store.addRecord(fixtures::newRecord(folder), {}, {}, false, {}),
                store.addRecord(fixtures::newRecord(folder), {}, {}, false, {}), false, QStringLiteral("甲"));
        // Code point order would put 乙 (U+4E59) before 甲 (U+7532), so it is not the order used.
        // Pinyin order, jia before yi, agrees with the result, although 乙 was created first.
        QCOMPARE(store.caseGroups(folder).at(0).toObject().value("id").toString(), other);
        // A lone tab is reported as a control character and not as an empty name, so that check
        // must see the text before trimming can remove the tab.
        QCOMPARE(fixtures::errorOf<std::invalid_argument>([&] { store.renameGroup(group, QStringLiteral("\t")); }),
                QStringLiteral("卦例组名称不能包含换行或控制字符"));
        // 阿 has a later code point than 甲 but an earlier reading, so the renamed group moves to
        // the front.
        store.renameGroup(group, QStringLiteral("阿"));
        QCOMPARE(store.caseGroups(folder).at(0).toObject().value("id").toString(), group);
        // Renaming an id that does not exist must pass quietly; an exception here would fail the
        // test.
        store.renameGroup(QStringLiteral("unknown"), QStringLiteral("名"));
    }

    void detachDissolveDelete()
    {
        fixtures::Workspace workspace;
        Store& store = workspace.store();
        const QString folder = store.addFolder(QStringLiteral("甲"));
        QStringList ids;
        for (int i = 0; i < 6; ++i) {
            ids.append(store.addRecord(fixtures::newRecord(folder), {}, {}, false, {}));
        }
        const QString pair = store.joinGroup(ids[0], ids[1], false, QStringLiteral("二"));
        // A group needs two members. Taking one out of a pair frees the other as well, and the SQL
        // below makes sure that the group's own row is gone, not just hidden from the queries.
        store.detachGroup(ids[0]);
        QVERIFY(store.groupOfRecord(ids[1]).isEmpty());
        QVERIFY(!workspace.value(QStringLiteral("SELECT 1 FROM case_groups WHERE id='%1'").arg(pair)).isValid());
        store.detachGroup(ids[0]); // in no group: nothing

        const QString kept = store.joinGroup(ids[0], ids[1], false, QStringLiteral("留"));
        // Dissolving removes the group only: the six records stay in the folder.
        store.dissolveGroup(kept);
        QCOMPARE(store.recordCount(folder), 6);
        QVERIFY(store.caseGroups(folder).isEmpty());

        const QString three = store.joinGroup(ids[2], ids[3], false, QStringLiteral("三"));
        store.joinGroup(ids[4], three, true, QString());
        // The note hangs on a record that is about to be deleted, so the count of notes below
        // shows whether deletion reaches dependent rows.
        store.saveNote(ids[2], QStringLiteral("批注"), {});
        // Unlike dissolving, this deletes the members too. Records 2, 3 and 4 were in the group,
        // so 0, 1 and 5 remain.
        store.deleteGroup(three);
        QCOMPARE(store.recordIds(folder, false), (QStringList{ids[0], ids[1], ids[5]}));
        QCOMPARE(workspace.value(QStringLiteral("SELECT count(*) FROM notes")).toInt(), 0);
        QVERIFY(store.caseGroups(QString()).isEmpty());
    }

    void schemaKeepsCaseAndGroupTogether()
    {
        fixtures::Workspace workspace;
        Store& store = workspace.store();
        const QString f1 = store.addFolder(QStringLiteral("甲"));
        const QString f2 = store.addFolder(QStringLiteral("乙"));
        const QString a = store.addRecord(fixtures::newRecord(f1), {}, {}, false, {});
        const QString b = store.addRecord(fixtures::newRecord(f1), {}, {}, false, {});
        const QString c = store.addRecord(fixtures::newRecord(f2), {}, {}, false, {});
        const QString group = store.joinGroup(a, b, false, QStringLiteral("组"));
        // The row is inserted directly, going around joinGroup, to show that the database itself
        // refuses a record of f2 in a group of f1. The message is searched with contains, so text
        // around it does not matter.
        const QString refused = fixtures::errorOf<std::runtime_error>([&] {
            store.execute(QStringLiteral("INSERT INTO case_group_members VALUES(?,?)"), {c, group});
        });
        QVERIFY2(refused.contains(QStringLiteral("卦例和组必须在同一分类")), qPrintable(refused));
        // A move out of the group's folder leaves the group, which then dissolves.
        store.setRecordField(a, QStringLiteral("folder"), f2);
        QVERIFY(store.groupOfRecord(b).isEmpty());
        QVERIFY(store.caseGroups(QString()).isEmpty());
        QCOMPARE(store.recordIds(f1, true), QStringList());
    }
};

SHIYUAN_TEST(GroupsTest)
#include "GroupsTest.moc"
