/*
 * Checks that a Store write which fails partway leaves the database as it was and announces
 * nothing. Each case pairs an operation with the place in its SQL where it is to fail, and the
 * failure comes from a trigger that aborts with a known message. A run fills a workspace, installs
 * the trigger, dumps the database, runs the operation and compares a second dump with the first.
 * Faults and operations both take the ids in Content, so the cases depend on exactly what fill()
 * creates.
 */
#include "StoreFixtures.h"
#include "support/TestRegistry.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QtTest>

#include <functional>
#include <stdexcept>
#include <vector>

using Action = Store::RecordAction;

namespace {

// A workspace with something of every kind: folders A and B; in A a group of
// r1, r2, r3 (r1 with a note) and the loose r4 and r6; in B the loose r5; two
// history entries, one linked to r4; one draft.
struct Content {
    QString a, b, group, r1, r2, r3, r4, r5, r6, history, linkedHistory;
    // The note as the store returned it, not just an id, because saveNote and removeNote are
    // handed the whole object to name the note they act on.
    QJsonObject note;
};

// Builds the starting state through the Store's own calls and keeps what they return. The order
// matters where one call needs another's result: the group needs its records, the note object can
// be read only after saveNote, and r4 needs the id of the history entry it links to. A change here
// can silently move the point at which a fault fires, so check the cases below as well.
Content fill(Store& store)
{
    Content c;
    c.a = store.addFolder(QStringLiteral("A"));
    c.b = store.addFolder(QStringLiteral("B"));
    const auto add = [&](const QString& folder) { return store.addRecord(fixtures::newRecord(folder), {}, {}, false, {}); };
    c.r1 = add(c.a);
    c.r2 = add(c.a);
    c.r3 = add(c.a);
    c.r5 = add(c.b);
    c.r6 = add(c.a);
    // With false as the third argument the target is another record, and the call returns the id
    // of the new group. The next call passes true because its target is that group id.
    c.group = store.joinGroup(c.r1, c.r2, false, QStringLiteral("组"));
    store.joinGroup(c.r3, c.group, true, {});
    store.saveNote(c.r1, QStringLiteral("批注"), {});
    c.note = store.notes(c.r1).at(0).toObject();
    c.history = store.appendHistory(QJsonObject{{"snapshot", fixtures::chartSnapshot()}});
    c.linkedHistory = store.appendHistory(QJsonObject{{"snapshot", fixtures::chartSnapshot()}});
    // Added last because it takes linkedHistory, which has to exist first. It joins no group, so
    // cases can use it as a loose record.
    c.r4 = store.addRecord(fixtures::newRecord(c.a), c.linkedHistory, {}, false, {});
    // The removeDraft case names this id literally, while saveDraft writes a different one,
    // "other", and so inserts a new row.
    store.saveDraft(QJsonObject{{"id", "draft"}, {"folder", c.a}});
    return c;
}

// One row of the test. Both functions take Content instead of capturing ids, because the operation
// runs against two workspaces that are filled separately.
struct Case {
    const char* name;
    // When the injected fault fires, as trigger timing and event.
    std::function<QString(const Content&)> fault;
    // Must succeed on a freshly filled workspace, and must reach the statement that the fault
    // names; otherwise the test fails for lack of the expected error.
    std::function<void(Store&, const Content&)> operation;
};

QString fixed(const char* text)
{
    return QString::fromUtf8(text);
}

// A BEFORE fault stops a row from changing, while an AFTER fault fires once the row has changed,
// so there is surely something to undo. The WHEN clauses with count(*) delay the fault to the last
// row: history holds two entries, so the first delete leaves 1 and passes, and the second leaves 0
// and aborts. The group's three members count down 2, 1, 0 in the same way.
const std::vector<Case>& cases()
{
    // Built on the first call and kept for the whole run, so the reference the test takes to one
    // element stays valid.
    static const std::vector<Case> all{
        {"addFolder", [](const Content&) { return fixed("BEFORE INSERT ON folders"); },
                [](Store& s, const Content&) { s.addFolder(QStringLiteral("新")); }},
        {"renameFolder", [](const Content&) { return fixed("BEFORE UPDATE ON folders"); },
                [](Store& s, const Content& c) { s.renameFolder(c.a, QStringLiteral("新")); }},
        {"removeFolder", [](const Content&) { return fixed("AFTER DELETE ON notes"); },
                [](Store& s, const Content& c) { s.removeFolder(c.a); }},
        {"setFolderOrder", [](const Content&) { return fixed("BEFORE INSERT ON metadata"); },
                [](Store& s, const Content& c) { s.setFolderOrder({c.b, c.a}); }},
        {"setFolderSort", [](const Content&) { return fixed("BEFORE UPDATE ON folders"); },
                [](Store& s, const Content& c) { s.setFolderSort(c.a, QStringLiteral("title_asc")); }},
        {"setFolderStatisticsIncluded", [](const Content&) { return fixed("BEFORE UPDATE ON folders"); },
                [](Store& s, const Content& c) { s.setFolderStatisticsIncluded(c.a, false); }},
        {"addRecord", [](const Content&) { return fixed("BEFORE INSERT ON notes"); },
                [](Store& s, const Content& c) {
                    // This record carries a note, a history link and a new group with r5, so that
                    // the aborted note insert hits an operation with several parts to it.
                    QJsonObject record = fixtures::newRecord(c.b);
                    record.insert("notes", QStringLiteral("批注"));
                    s.addRecord(record, c.history, c.r5, false, QStringLiteral("新组"));
                }},
        {"removeRecord", [](const Content&) { return fixed("AFTER DELETE ON notes"); },
                [](Store& s, const Content& c) { s.removeRecord(c.r1); }},
        {"saveJudgment", [](const Content&) { return fixed("BEFORE UPDATE ON records"); },
                [](Store& s, const Content& c) { s.saveJudgment(c.r1, QStringLiteral("吉"), QString()); }},
        {"saveNote new", [](const Content&) { return fixed("BEFORE INSERT ON notes"); },
                [](Store& s, const Content& c) { s.saveNote(c.r2, QStringLiteral("新"), {}); }},
        {"saveNote change", [](const Content&) { return fixed("BEFORE UPDATE ON notes"); },
                [](Store& s, const Content& c) { s.saveNote(c.r1, QStringLiteral("改"), c.note); }},
        {"removeNote", [](const Content&) { return fixed("BEFORE DELETE ON notes"); },
                [](Store& s, const Content& c) { s.removeNote(c.r1, c.note); }},
        {"appendHistory", [](const Content&) { return fixed("AFTER INSERT ON history"); },
                [](Store& s, const Content&) { s.appendHistory(QJsonObject{{"snapshot", fixtures::chartSnapshot()}}); }},
        {"clearHistory", [](const Content&) { return fixed("AFTER DELETE ON history WHEN (SELECT count(*) FROM history)=0"); },
                [](Store& s, const Content&) { s.clearHistory(); }},
        {"removeHistory", [](const Content&) { return fixed("AFTER DELETE ON history"); },
                [](Store& s, const Content& c) { s.removeHistory(c.linkedHistory); }},
        {"saveDraft", [](const Content&) { return fixed("BEFORE INSERT ON drafts"); },
                [](Store& s, const Content&) { s.saveDraft(QJsonObject{{"id", "other"}}); }},
        {"removeDraft", [](const Content&) { return fixed("BEFORE DELETE ON drafts"); },
                [](Store& s, const Content&) { s.removeDraft(QStringLiteral("draft")); }},
        {"joinGroup", [](const Content&) { return fixed("BEFORE UPDATE OF updated_at ON case_groups"); },
                [](Store& s, const Content& c) { s.joinGroup(c.r5, c.r4, false, QStringLiteral("新组")); }},
        {"detachGroup", [](const Content&) { return fixed("BEFORE DELETE ON case_group_members"); },
                [](Store& s, const Content& c) { s.detachGroup(c.r1); }},
        {"dissolveGroup", [](const Content&) { return fixed("AFTER DELETE ON case_group_members WHEN (SELECT count(*) FROM case_group_members)=0"); },
                [](Store& s, const Content& c) { s.dissolveGroup(c.group); }},
        {"deleteGroup", [](const Content&) { return fixed("AFTER DELETE ON case_groups"); },
                [](Store& s, const Content& c) { s.deleteGroup(c.group); }},
        {"renameGroup", [](const Content&) { return fixed("BEFORE UPDATE ON case_groups"); },
                [](Store& s, const Content& c) { s.renameGroup(c.group, QStringLiteral("新名")); }},
        {"manageRecords move", [](const Content&) { return fixed("BEFORE UPDATE OF folder ON records"); },
                [](Store& s, const Content& c) {
                    // The ids mix the three group members with the loose r4. UPDATE OF folder
                    // limits the fault to statements that set that column.
                    s.manageRecords({c.r1, c.r2, c.r3, c.r4}, c.a, Action::Move, c.b, false, {});
                }},
        {"manageRecords status", [](const Content& c) { return QStringLiteral("BEFORE UPDATE ON records WHEN NEW.id='%1'").arg(c.r4); },
                [](Store& s, const Content& c) {
                    // The fault is tied to r4, the last id in the list, so that the change to r1
                    // can already have been made when it fires.
                    s.manageRecords({c.r1, c.r4}, c.a, Action::SetVerification, QStringLiteral("failed"), false, {});
                }},
        {"manageRecords join", [](const Content& c) {
                    // The id is known only after filling, which is why a fault is a function of
                    // Content and not a plain string.
                    return QStringLiteral("BEFORE INSERT ON case_group_members WHEN NEW.record='%1'").arg(c.r6);
                },
                [](Store& s, const Content& c) {
                    // Here r5 is the target and r4 and r6 are the records that join it. The fault
                    // waits for r6, the second of the two.
                    s.manageRecords({c.r4, c.r6}, c.a, Action::JoinGroup, c.r5, false, QStringLiteral("新组"));
                }},
        {"manageRecords leave", [](const Content&) { return fixed("AFTER DELETE ON case_groups"); },
                [](Store& s, const Content& c) {
                    // Taking r1 and r2 out of a group of three leaves r3 alone. The fault sits on
                    // the deletion from case_groups, so this case also relies on the group itself
                    // being removed at that point.
                    s.manageRecords({c.r1, c.r2}, c.a, Action::LeaveGroup, {}, false, {});
                }},
        {"manageRecords delete", [](const Content& c) { return QStringLiteral("AFTER DELETE ON records WHEN OLD.id='%1'").arg(c.r1); },
                [](Store& s, const Content& c) { s.manageRecords({c.r4, c.r1}, c.a, Action::Delete, {}, false, {}); }},
    };
    return all;
}

} // namespace

class RollbackTest : public QObject {
    Q_OBJECT

private slots:
    void failureLeavesTheDatabaseAsItWas_data()
    {
        // The row carries an index because int already works as a test column, whereas Case would
        // need a metatype of its own.
        QTest::addColumn<int>("index");
        for (std::size_t i = 0; i < cases().size(); ++i) {
            QTest::newRow(cases()[i].name) << int(i);
        }
    }

    void failureLeavesTheDatabaseAsItWas()
    {
        QFETCH(int, index);
        const Case& test = cases()[std::size_t(index)];
        fixtures::Workspace workspace;
        Store& store = workspace.store();
        const Content c = fill(store);
        // Without the fault the operation goes through: the fault is what stops it.
        {
            // A separate workspace, so that the successful run leaves no trace in the one under
            // test. It has its own ids, so the operation gets p and not c.
            fixtures::Workspace probe;
            const Content p = fill(probe.store());
            test.operation(probe.store(), p);
        }
        // The trigger goes in after filling, or fill() itself would trip over it. In SQLite,
        // RAISE(ABORT) undoes just the current statement and leaves an open transaction and its
        // earlier statements in place. An unchanged dump therefore shows that the operation rolled
        // back as a whole.
        workspace.sql({QStringLiteral("CREATE TRIGGER injected_fault %1 BEGIN SELECT RAISE(ABORT,'注入故障'); END")
                               .arg(test.fault(c))});
        // Taken after the trigger is created, so that the two dumps differ by nothing but what the
        // operation did.
        const QStringList before = workspace.dump();
        // The spies start after fill(), whose own signals would otherwise be counted.
        QSignalSpy changed(&store, &Store::changed);
        QSignalSpy history(&store, &Store::historyChanged);
        const QString error = fixtures::errorOf<std::runtime_error>([&] { test.operation(store, c); });
        // The message is checked as well as the type, so that some other runtime_error raised
        // before the fault cannot pass for it.
        QVERIFY2(error.contains(QStringLiteral("注入故障")), qPrintable(error));
        QCOMPARE(workspace.dump(), before);
        // Listeners must not hear of a change that was rolled back, or they would reload for
        // nothing.
        QCOMPARE(changed.count(), 0);
        QCOMPARE(history.count(), 0);
    }
};

SHIYUAN_TEST(RollbackTest)
#include "RollbackTest.moc"
