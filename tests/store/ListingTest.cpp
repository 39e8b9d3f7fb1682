/*
 * Checks how a Store lists a folder: loose records and group headers in the folder's sort mode,
 * with the members of expanded groups placed under their header. Each test starts from a new
 * workspace in a temporary directory, holding a filled folder F and an empty folder E. Fixed
 * expectations cover the small cases, while the write test compares the store with an independent
 * SQL query after many kinds of change. The remaining tests cover row content, staged edits, ties,
 * reading of time stamps, copying of listing keys and damaged payloads.
 */
#include "StoreFixtures.h"

#include "store/CipherDriver.h"
#include "store/Store.h"
#include "store/StoredJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlQuery>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include "support/TestRegistry.h"

#include <functional>
#include <memory>

using namespace fixtures;

// Lets a function that changes the store travel through a QTest data column. The macro has to
// stand outside any namespace.
Q_DECLARE_METATYPE(std::function<void(Store&)>)

namespace {

// The library order as one statement over the workspace tables alone, the
// listing's meaning without its keys or indexes: what every read must agree
// with after any write.
QString expandedJsonOf(const QSet<QString>& ids)
{
    // The order of a set is arbitrary, which does no harm because the query uses the array just
    // for an IN test. An empty set becomes an empty array and so expands no group.
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(QStringList(ids.begin(), ids.end())))
                    .toJson(QJsonDocument::Compact));
}

// Builds the query with two placeholders, first the folder id and then the JSON array of expanded
// group ids. Its rows are id, ordinal and group id: ordinal 0 marks a group header or a loose
// record, and members count from 1.
QString referenceListing(const QString& mode, bool groupedOnly)
{
    // The comparison is exact, so just time_desc puts the newest member first. Title modes and
    // unknown modes list members oldest first, whichever way the entries run.
    const QString members = mode == "time_desc" ? "DESC" : "ASC";
    // Entries with the same title key put the later time first in both title directions. A mode
    // that is neither a title mode nor time_asc sorts by time, newest first.
    const QString entries = mode.startsWith("title")
            ? QString("sortkey %1,saved DESC").arg(mode == "title_asc" ? "ASC" : "DESC")
            : QString("saved %1").arg(mode == "time_asc" ? "ASC" : "DESC");
    // A root is a group, or a record without one. Its time is the oldest stamp among its records:
    // g1 with r1 at 16:00 on 4 March and r3 at 00:00 on 5 March counts as 16:00 on 4 March. Member
    // rows borrow the key and time of their root, so they sort beside their header, and the final
    // root and ordinal keep tied groups from mixing and put the header first.
    return QStringList{
        "WITH base AS (SELECT r.id rid,r.title_key,json_extract(r.payload,'$.createdAt') stamp,g.id gid,g.name,",
        "  g.sort_key,coalesce(g.id,r.id) root FROM records r LEFT JOIN case_group_members m ON m.record=r.id",
        "  LEFT JOIN case_groups g ON g.id=m.group_id WHERE r.folder=?"
                + QString(groupedOnly ? " AND g.id IS NOT NULL" : "") + "),",
        "roots AS (SELECT root,gid,coalesce(sort_key,title_key) sortkey,min(stamp) saved FROM base GROUP BY root),",
        "entries AS (SELECT root id,root,gid,sortkey,saved,0 ordinal FROM roots UNION ALL SELECT b.rid,b.root,",
        "  b.gid,h.sortkey,h.saved,row_number() OVER(PARTITION BY b.gid ORDER BY b.stamp " + members + ",b.rid)",
        "  FROM base b JOIN roots h ON h.root=b.root WHERE b.gid IN (SELECT value FROM json_each(?)))",
        "SELECT id,ordinal,gid FROM entries ORDER BY " + entries + ",root,ordinal",
    }.join('\n');
}

// Turns a page into short texts that show position as well as identity: the second member r1
// becomes r1#2, while headers and loose records, with ordinal 0 or none, stay bare ids.
QStringList idsOf(const QJsonArray& page)
{
    QStringList ids;
    for (const QJsonValue& row : page) {
        const QJsonObject object = row.toObject();
        QString id = object.value("id").toString();
        if (object.value("ordinal").toInt() > 0) {
            id += QStringLiteral("#%1").arg(object.value("ordinal").toInt());
        }
        ids.append(id);
    }
    return ids;
}

} // namespace

// Folder F: r1..r4 with group g1 = {r1, r3}; times straddle the UTC+8 day
// line, titles put every sort mode in a different order.
class ListingTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> temp;
    // Declared after the directory so that it is also destroyed first, closing the database before
    // its files are removed.
    std::unique_ptr<Store> store;

    // Writes the mode straight into the payload of folder F, without checking it, which lets tests
    // store unknown modes. Other folders keep theirs.
    void setSort(const QString& mode)
    {
        store->transact([&] {
            store->execute("UPDATE folders SET payload=json_set(payload,'$.sortMode',?) WHERE id='F'", {mode});
        }, false);
    }

private slots:
    // Runs once before the first test, since init already opens a Store.
    void initTestCase() { store::registerWorkspaceDrivers(); }

    // QTest calls this before each test function and again for each data row, so no row sees the
    // writes of another.
    void init()
    {
        temp = std::make_unique<QTemporaryDir>();
        store = std::make_unique<Store>(temp->path(), nullptr, QByteArray());
        addFolder(*store, "F", "甲");
        addFolder(*store, "E", "空");
        // In UTC+8 this is exactly midnight on 5 March, and r2 is one millisecond earlier, still
        // on 4 March there.
        addRecord(*store, "r1", "F", "b", "2024-03-04T16:00:00.000Z", "verified", 0);
        addRecord(*store, "r2", "F", "a", "2024-03-04T15:59:59.999Z", {}, 1);
        addRecord(*store, "r3", "F", "c", "2024-03-05T00:00:00.000Z", {}, 2);
        addRecord(*store, "r4", "F", "d", "2024-03-06T00:00:00.000Z", {}, 0);
        // The name m sorts after the titles a and d, so by title the group stands last although
        // its members are titled b and c.
        addGroup(*store, "g1", "F", "m", {"r1", "r3"});
    }

    void cleanup()
    {
        // The order matters: the store has to let go of its files before the directory is deleted.
        store.reset();
        temp.reset();
    }

    void ordersFollowTheSortMode_data()
    {
        // The display column lists records alone, with grouped ones kept together in place of
        // their header. The collapsed and expanded columns include the header, and groupPosition
        // is its index in the collapsed list.
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QStringList>("display");
        QTest::addColumn<QStringList>("collapsed");
        QTest::addColumn<QStringList>("expanded");
        QTest::addColumn<int>("groupPosition");
        QTest::newRow("time_desc") << "time_desc" << QStringList{"r4", "r3", "r1", "r2"}
                                   << QStringList{"r4", "g1", "r2"}
                                   << QStringList{"r4", "g1", "r3#1", "r1#2", "r2"} << 1;
        // An empty text means that no mode is stored at all, and the result must equal time_desc.
        QTest::newRow("missing mode") << "" << QStringList{"r4", "r3", "r1", "r2"} << QStringList{"r4", "g1", "r2"}
                                      << QStringList{"r4", "g1", "r3#1", "r1#2", "r2"} << 1;
        QTest::newRow("time_asc") << "time_asc" << QStringList{"r2", "r1", "r3", "r4"}
                                  << QStringList{"r2", "g1", "r4"}
                                  << QStringList{"r2", "g1", "r1#1", "r3#2", "r4"} << 1;
        QTest::newRow("title_asc") << "title_asc" << QStringList{"r2", "r4", "r1", "r3"}
                                   << QStringList{"r2", "r4", "g1"}
                                   << QStringList{"r2", "r4", "g1", "r1#1", "r3#2"} << 2;
        QTest::newRow("title_desc") << "title_desc" << QStringList{"r1", "r3", "r4", "r2"}
                                    << QStringList{"g1", "r4", "r2"}
                                    << QStringList{"g1", "r1#1", "r3#2", "r4", "r2"} << 0;
        // An unknown stored mode lists entries as time_desc, members oldest first.
        QTest::newRow("other value") << "Time_Desc" << QStringList{"r4", "r1", "r3", "r2"}
                                     << QStringList{"r4", "g1", "r2"}
                                     << QStringList{"r4", "g1", "r1#1", "r3#2", "r2"} << 1;
    }

    void ordersFollowTheSortMode()
    {
        QFETCH(QString, mode);
        QFETCH(QStringList, display);
        QFETCH(QStringList, collapsed);
        QFETCH(QStringList, expanded);
        QFETCH(int, groupPosition);
        // The folder was created without a sortMode, so skipping the write is what tests the
        // missing one.
        if (!mode.isEmpty()) {
            setSort(mode);
        }
        const QSet<QString> none;
        // The second id matches no group in F and must neither add rows nor change a count.
        const QSet<QString> g1{"g1", "group-of-another-folder"};
        QCOMPARE(store->folderDisplayOrder("F"), display);
        // A limit of -1 reads to the end of the list.
        QCOMPARE(idsOf(store->entryPage("F", none, 0, -1, false)), collapsed);
        QCOMPARE(idsOf(store->entryPage("F", g1, 0, 200, false)), expanded);
        // Collapsed, the entries are r2, r4 and g1. Expanding g1 adds r1 and r3 for 5, and keeping
        // to groups drops r2 and r4, which leaves 1 or 3.
        QCOMPARE(store->entryCount("F", none, false), 3);
        QCOMPARE(store->entryCount("F", g1, false), 5);
        QCOMPARE(store->entryCount("F", none, true), 1);
        QCOMPARE(store->entryCount("F", g1, true), 3);
        QCOMPARE(store->entryPosition("F", none, "g1", false), groupPosition);
        // A member of a collapsed group and an unknown id have no entry.
        QCOMPARE(store->entryPosition("F", none, "r1", false), 0);
        // Zero is also the position of a real first entry, such as g1 under title_desc, so the
        // result alone does not tell whether an id was found.
        QCOMPARE(store->entryPosition("F", none, "nothing", false), 0);
        // The ordinal is cut off first, because positions are looked up by plain id: r3#1 is asked
        // for as r3.
        for (int i = 0; i < expanded.size(); ++i) {
            QCOMPARE(store->entryPosition("F", g1, expanded.at(i).section('#', 0, 0), false), i);
        }
        // Pages are slices of the whole list.
        QCOMPARE(idsOf(store->entryPage("F", g1, 1, 2, false)), expanded.mid(1, 2));
        QCOMPARE(idsOf(store->entryPage("F", g1, 3, -1, false)), expanded.mid(3));
        // The texts containing # are exactly the members, so the expected list is the header
        // followed by them, without the loose records.
        QCOMPARE(idsOf(store->entryPage("F", g1, 0, -1, true)), QStringList({"g1"}) + expanded.filter("#"));
    }

    // The listing keeps its own ordering keys per connection; every kind of
    // write must reach them, in every sort mode, or rows go missing or stand
    // in the wrong place.
    void listingFollowsEveryWrite_data()
    {
        using Write = std::function<void(Store&)>;
        QTest::addColumn<Write>("write");
        // The statement is captured by value because the write runs later, when the data function
        // has already returned.
        const auto sql = [](const QString& statement) {
            return Write([statement](Store& s) { s.transact([&] { s.execute(statement); }, false); });
        };
        QTest::newRow("nothing") << Write([](Store&) {});
        QTest::newRow("new case") << Write([](Store& s) {
            addRecord(s, "r5", "F", "e", "2024-03-05T00:00:00.000Z");
        });
        // Record x1 is not part of init; the test body adds it to folder E, together with r6, r7
        // and g2, before the write runs.
        QTest::newRow("case moved in") << sql("UPDATE records SET folder='F' WHERE id='x1'");
        QTest::newRow("case moved out") << sql("UPDATE records SET folder='E' WHERE id='r4'");
        // The reference query sees just the records whose folder is F, so r3's later stamp now
        // decides where the rest of the group stands.
        QTest::newRow("member moved out") << sql("UPDATE records SET folder='E' WHERE id='r1'");
        QTest::newRow("case deleted") << sql("DELETE FROM records WHERE id='r2'");
        QTest::newRow("member deleted") << sql("DELETE FROM records WHERE id='r6'");
        // Afterwards setSort finds no row to update, and the reference query still decides what F
        // has to list.
        QTest::newRow("folder deleted") << sql("DELETE FROM folders WHERE id='F'");
        QTest::newRow("joins a group") << sql("INSERT INTO case_group_members VALUES('r2','g1')");
        QTest::newRow("leaves a group") << sql("DELETE FROM case_group_members WHERE record='r7'");
        QTest::newRow("member changes group")
                << sql("UPDATE case_group_members SET group_id='g1' WHERE record='r6'");
        QTest::newRow("group dissolved") << sql("DELETE FROM case_groups WHERE id='g1'");
        QTest::newRow("group renamed") << sql("UPDATE case_groups SET sort_key='0',name='0' WHERE id='g2'");
        QTest::newRow("new group") << Write([](Store& s) { addGroup(s, "g3", "F", "n", {"r2", "r4"}); });
        // This gives r3 the stamp of r1, so the tie inside g1 is settled by id. Under time_desc
        // the members change from r3, r1 to r1, r3, while the oldest stamp of the group stays the
        // same.
        QTest::newRow("stamp changed")
                << sql("UPDATE records SET payload=json_set(payload,'$.createdAt','2024-03-04T16:00:00.000Z') "
                       "WHERE id='r3'");
        // Changes the key column and leaves the title in the payload alone, so sorting has to
        // follow the column.
        QTest::newRow("title key changed") << sql("UPDATE records SET title_key='0' WHERE id='r4'");
        // In SQLite a REPLACE removes the old row without firing delete triggers, unless recursive
        // triggers are on. Keys kept up by triggers could therefore retain the old stamp of r7
        // beside the new one.
        QTest::newRow("case replaced")
                << sql("INSERT OR REPLACE INTO records(id,folder,payload,title_key) SELECT id,folder,json_set(payload,"
                       "'$.createdAt','2025-01-01T00:00:00.000Z'),title_key FROM records WHERE id='r7'");
        // Both writes succeed before the exception, so keys already adjusted for them have to
        // return to their former state along with the tables.
        QTest::newRow("rolled back") << Write([](Store& s) {
            QVERIFY(!errorOf([&] {
                s.transact([&] {
                    s.execute("DELETE FROM case_groups WHERE id='g2'");
                    s.execute("UPDATE records SET folder='E' WHERE id='r4'");
                    throw std::runtime_error("中止");
                }, false);
            }).isEmpty());
        });
        // Writes to the database file without going through the Store, which therefore has to
        // notice the change by itself. The capture of this supplies the path of the temporary
        // directory.
        QTest::newRow("another connection") << Write([this](Store&) {
            runSql(temp->path(), {"UPDATE records SET payload=json_set(payload,'$.createdAt',"
                                  "'2030-01-01T00:00:00.000Z') WHERE id='r2'",
                                 "DELETE FROM case_group_members WHERE record='r1'"});
        });
    }

    void listingFollowsEveryWrite()
    {
        QFETCH(std::function<void(Store&)>, write);
        // Ties: r6 has r4's stamp, so group g2 = {r6, r7} meets r4 on the
        // stamp and falls back to ids; x1 waits in the other folder.
        addRecord(*store, "r6", "F", "d", "2024-03-06T00:00:00.000Z");
        addRecord(*store, "r7", "F", "f", "2024-03-07T00:00:00.000Z");
        // The name d is also the title of r4, and the oldest stamp in g2 is that of r4 too. Key
        // and time thus tie in the title modes as well, and g2 comes first because its id is
        // smaller than r4.
        addGroup(*store, "g2", "F", "d", {"r6", "r7"});
        addRecord(*store, "x1", "E", "b", "2024-03-04T16:00:00.000Z");
        const QStringList modes{"time_desc", "time_asc", "title_asc", "title_desc", "Time_Desc"};
        // Lists both folders in each mode before the write, so that the later checks test the
        // upkeep of existing keys and not just their first creation.
        for (const QString& mode : modes) {
            setSort(mode);
            store->entryCount("F", {}, false);
            store->entryCount("E", {}, false);
        }
        write(*store);
        for (const QString& mode : modes) {
            setSort(mode);
            QSet<QString> groups;
            // Read after the write, because the write may have added or dissolved a group.
            for (const QJsonValue& group : store->caseGroups("F")) {
                groups.insert(group.toObject().value("id").toString());
            }
            for (const bool groupedOnly : {false, true}) {
                // Each mode is checked with all groups closed and with all of them open.
                for (const QSet<QString>& expanded : {QSet<QString>(), groups}) {
                    QStringList expected;
                    QStringList display;
                    // The values follow the order of the placeholders: folder first, then the
                    // expanded ids.
                    QList<QVariant> values{"F", expandedJsonOf(expanded)};
                    QSqlQuery rows = store->execute(referenceListing(mode, groupedOnly), values);
                    while (rows.next()) {
                        const int ordinal = rows.value(1).toInt();
                        const QString id = rows.value(0).toString();
                        expected.append(ordinal > 0 ? QString("%1#%2").arg(id).arg(ordinal) : id);
                        // Keeps members and loose records and skips headers, which have ordinal 0
                        // but a group id.
                        if (ordinal > 0 || rows.value(2).isNull()) {
                            display.append(id);
                        }
                    }
                    const QString where = QString("%1 %2 %3").arg(mode).arg(groupedOnly).arg(expanded.size());
                    const QStringList listed = idsOf(store->entryPage("F", expanded, 0, -1, groupedOnly));
                    // The message names the mode, the filter and the number of expanded groups,
                    // since one data row passes through many combinations.
                    QVERIFY2(listed == expected,
                            qPrintable(where + ": " + listed.join(',') + " instead of " + expected.join(',')));
                    QCOMPARE(store->entryCount("F", expanded, groupedOnly), expected.size());
                    // Asks for each entry by id and as a page of one row, so that lookup and
                    // paging must agree with the full list at each index.
                    for (int i = 0; i < expected.size(); ++i) {
                        QCOMPARE(store->entryPosition("F", expanded, expected.at(i).section('#', 0, 0), groupedOnly),
                                i);
                        QCOMPARE(idsOf(store->entryPage("F", expanded, i, 1, groupedOnly)), expected.mid(i, 1));
                    }
                    // The reference rows contain all records of the folder just when loose ones
                    // are included and all groups are open, so the display order can be compared
                    // only then.
                    if (!groupedOnly && expanded == groups) {
                        QCOMPARE(store->folderDisplayOrder("F"), display);
                    }
                }
            }
        }
    }

    void rowsCarryGroupsAndExpandedSnapshots()
    {
        // No mode is stored, so the page runs r4, g1, r3, r1, r2, and the indexes below rely on
        // that order.
        const QJsonArray page = store->entryPage("F", {"g1"}, 0, -1, false);
        QCOMPARE(page.size(), 5);
        const QJsonObject header = page.at(1).toObject();
        // Comparing the whole object also proves that a header carries no further keys.
        QCOMPARE(header, (QJsonObject{{"id", "g1"}, {"folder", "F"}, {"groupHeader", true}, {"name", "m"},
                                 {"count", 2}}));
        const QJsonObject member = page.at(3).toObject();
        QCOMPARE(member.value("id").toString(), QString("r1"));
        QCOMPARE(member.value("groupId").toString(), QString("g1"));
        QCOMPARE(member.value("ordinal").toInt(), 2);
        QCOMPARE(member.value("verificationStatus").toString(), QString("verified"));
        const QJsonObject loose = page.at(4).toObject();
        QCOMPARE(loose.value("id").toString(), QString("r2"));
        QCOMPARE(loose.value("groupId").toString(), QString(""));
        QCOMPARE(loose.value("ordinal").toInt(), 0);
        // A record stored without a status still has the key in its row, with a JSON null. Testing
        // both parts tells that apart from a missing key.
        QVERIFY(loose.contains("verificationStatus") && loose.value("verificationStatus").isNull());
        QCOMPARE(loose.value("title").toString(), QString("a"));
        // Comes from the chart of variant 1 and not from the creation time of the record.
        QCOMPARE(loose.value("chartDate").toString(), QString("2023-11-20T23:40:00"));
        QCOMPARE(loose.value("createdAt").toString(), QString("2024-03-04T15:59:59.999Z"));
        // The compact stored parts come back in their full form.
        const QJsonObject full = fullSnapshot(1);
        const QJsonObject snapshot = loose.value("snapshot").toObject();
        // The list is compared whole, so the row must not carry other parts of the full chart.
        // QJsonObject returns its keys sorted, which fixes the order here.
        QCOMPARE(snapshot.keys(), (QStringList{"calendar", "changedHexagram", "primaryHexagram"}));
        QCOMPARE(snapshot.value("primaryHexagram"), full.value("primaryHexagram"));
        QCOMPARE(snapshot.value("calendar"), full.value("calendar"));
        // Variant 1 has six equal lines and no changed hexagram. The row of r4, built from variant
        // 0, is compared with the engine's own value below.
        QVERIFY(snapshot.value("changedHexagram").isNull());
        const QJsonObject moving = page.at(0).toObject();
        QCOMPARE(moving.value("snapshot").toObject().value("changedHexagram"),
                fullSnapshot(0).value("changedHexagram"));
    }

    void stagedEditsShowWithoutMovingTheRow()
    {
        setSort("title_asc");
        // Setting the question also changes the title shown in the row, as the checks below
        // expect.
        store->setRecordField("r2", "question", "zz 新问");
        store->setRecordField("r4", "verificationStatus", "failed");
        const QJsonArray page = store->entryPage("F", {}, 0, -1, false);
        // The new title would sort last, yet r2 stays first, because the order still follows the
        // stored key.
        QCOMPARE(idsOf(page), (QStringList{"r2", "r4", "g1"}));
        QCOMPARE(page.at(0).toObject().value("title").toString(), QString("zz 新问"));
        QCOMPARE(page.at(0).toObject().value("question").toString(), QString("zz 新问"));
        QCOMPARE(page.at(1).toObject().value("verificationStatus").toString(), QString("failed"));
        // Reads never write: the stored payload is untouched until the flush.
        QSqlQuery stored = store->execute("SELECT json_extract(payload,'$.title') FROM records WHERE id='r2'");
        QVERIFY(stored.next());
        QCOMPARE(stored.value(0).toString(), QString("a"));
    }

    void tiesFallBackToIds()
    {
        // Records and group share one title, and the records one stamp, so nothing but the ids can
        // order them.
        addFolder(*store, "T", "同");
        addRecord(*store, "t-b", "T", "同题", "2024-01-01T00:00:00.000Z");
        addRecord(*store, "t-a", "T", "同题", "2024-01-01T00:00:00.000Z");
        addRecord(*store, "t-c", "T", "同题", "2024-01-01T00:00:00.000Z");
        addGroup(*store, "t-g", "T", "同题", {"t-b", "t-c"});
        for (const QString mode : {"time_desc", "time_asc", "title_asc", "title_desc"}) {
            // Written out here because setSort changes folder F alone.
            store->transact([&] {
                store->execute("UPDATE folders SET payload=json_set(payload,'$.sortMode',?) WHERE id='T'", {mode});
            }, false);
            // The ids run upwards in all four modes, the descending ones included: t-a comes
            // before t-g, and inside the group t-b before t-c.
            QCOMPARE(store->folderDisplayOrder("T"), (QStringList{"t-a", "t-b", "t-c"}));
            QCOMPARE(idsOf(store->entryPage("T", {"t-g"}, 0, -1, false)),
                    (QStringList{"t-a", "t-g", "t-b#1", "t-c#2"}));
        }
    }

    void emptyFolderListsNothing()
    {
        QCOMPARE(store->entryCount("E", {}, false), 0);
        QCOMPARE(store->entryPage("E", {}, 0, -1, false), QJsonArray());
        QCOMPARE(store->folderDisplayOrder("E"), QStringList());
        // An unknown folder counts as empty and is no error.
        QCOMPARE(store->entryCount("missing", {}, false), 0);
        // With a loose record present, the filter for grouped entries must still give nothing.
        addRecord(*store, "e1", "E", "x", "2024-01-01T00:00:00.000Z");
        QCOMPARE(store->entryCount("E", {}, true), 0);
        QCOMPARE(store->entryPage("E", {}, 0, -1, true), QJsonArray());
    }

    // The listing reads each case's stamp with a short reader that stops at
    // the member and leaves everything it cannot read plainly to the JSON
    // reader; either way the stamp must be the one the JSON reader gives.
    void stampsReadAsTheJsonReaderReadsThem_data()
    {
        QTest::addColumn<QString>("payload");
        // Tells whether the short reader is expected to answer by itself; false means it must
        // return NULL and leave the value to the JSON reader.
        QTest::addColumn<bool>("plain");
        QTest::newRow("first member") << "{\"createdAt\":\"2024-03-04T16:00:00.000Z\",\"title\":\"x\"}" << true;
        // The texts contain quotes and brackets that must not be taken for structure, and the
        // nested member of the same name must be passed over, so the answer is outer.
        QTest::newRow("after nested values")
                << "{\"a\":[\"}\\\"{\",{\"createdAt\":\"inner\",\"b\":\"]\"}],\"n\":-1.5e3,\"t\":true,"
                   "\"createdAt\":\"outer\"}"
                << true;
        QTest::newRow("member name in a text")
                << "{\"q\":\"say \\\"createdAt\\\":\\\"no\\\"\",\"createdAt\":\"yes\"}" << true;
        QTest::newRow("spaces") << " {\n\t\"x\" : null ,\r\n \"createdAt\" : \"v\" } " << true;
        // With a repeated name, the short reader has to choose the same one as the JSON reader.
        QTest::newRow("twice") << "{\"createdAt\":\"a\",\"createdAt\":\"b\"}" << true;
        QTest::newRow("empty text") << "{\"createdAt\":\"\"}" << true;
        QTest::newRow("not ascii") << "{\"createdAt\":\"二〇二四年\"}" << true;
        QTest::newRow("escaped text") << "{\"createdAt\":\"2024\\u002d03\"}" << false;
        // The escaped name also spells createdAt. The short reader must give up there, because
        // going on to the plain name and answering y would ignore an earlier match.
        QTest::newRow("escaped name first") << "{\"cr\\u0065atedAt\":\"x\",\"createdAt\":\"y\"}" << false;
        QTest::newRow("number") << "{\"createdAt\":1709568000000}" << false;
        QTest::newRow("object") << "{\"createdAt\":{\"utc\":\"x\"}}" << false;
        QTest::newRow("null") << "{\"createdAt\":null}" << false;
        // A member inside the snapshot does not count as the record's own, so both readers find
        // nothing.
        QTest::newRow("only nested") << "{\"title\":\"x\",\"snapshot\":{\"createdAt\":\"inner\"}}" << false;
        QTest::newRow("no members") << "{}" << false;
        QTest::newRow("array") << "[{\"createdAt\":\"x\"}]" << false;
    }

    void stampsReadAsTheJsonReaderReadsThem()
    {
        QFETCH(QString, payload);
        QFETCH(bool, plain);
        // The query puts the short reader's answer, the combined stamp and the JSON reader's
        // answer side by side. IS treats two NULLs as equal, which the payloads without a stamp
        // need, and comparing typeof keeps a number from passing as text.
        QSqlQuery row = store->execute(
                "WITH p(v) AS (SELECT ?), s(plain,stamp,json) AS (SELECT plain_text_member(v,'createdAt'),"
                "coalesce(plain_text_member(v,'createdAt'),json_extract(v,'$.createdAt')),json_extract(v,"
                "'$.createdAt') FROM p) SELECT plain IS NOT NULL,stamp IS json,typeof(stamp)=typeof(json) FROM s",
                {payload});
        QVERIFY(row.next());
        QCOMPARE(row.value(0).toBool(), plain);
        QVERIFY(row.value(1).toBool());
        QVERIFY(row.value(2).toBool());
    }

    // Right after the open the store copies the keys of every folder with
    // case groups, one folder per turn of the event loop, so that no first
    // listing waits for them; a folder without groups lists from the records.
    void foldersAreCopiedAheadAfterTheOpen()
    {
        // The first store was opened on an empty workspace, so it is opened again now that F has a
        // group. The explicit reset closes the old store first; assignment alone would create the
        // new one while the old was still open.
        store.reset();
        store = std::make_unique<Store>(temp->path(), nullptr, QByteArray());
        // The table is temporary and so visible just on the store's own connection, which is why
        // it is read through the store.
        const auto copied = [this] {
            QStringList folders;
            QSqlQuery rows = store->execute("SELECT folder FROM temp.listing_folders ORDER BY folder");
            while (rows.next()) {
                folders.append(rows.value(0).toString());
            }
            return folders;
        };
        // No event loop has run since the open, so nothing may be copied yet.
        QCOMPARE(copied(), QStringList());
        // Runs the event loop until the list matches or the wait times out.
        QTRY_COMPARE(copied(), QStringList{"F"});
        // Leaves time for further turns, so that a late copy of E, which has no groups, would show
        // up in the next check.
        QTest::qWait(50);
        QCOMPARE(copied(), QStringList{"F"});
        QCOMPARE(idsOf(store->entryPage("F", {}, 0, -1, false)), (QStringList{"r4", "g1", "r2"}));
    }

    // The first copy of a folder is made without the id index and builds it
    // afterwards; a copy that fails on the way leaves nothing behind, so the
    // next listing copies again without doubling any row.
    void aFailedCopyIsMadeAgain()
    {
        // Tables and indexes share one set of names in SQLite, so this table takes the name the
        // index needs and makes the copy fail after its rows are in place.
        store->execute("CREATE TEMP TABLE listing_id(blocker)");
        QVERIFY(!errorOf([&] { store->entryCount("F", {}, false); }).isEmpty());
        store->execute("DROP TABLE temp.listing_id");
        QCOMPARE(idsOf(store->entryPage("F", {}, 0, -1, false)), (QStringList{"r4", "g1", "r2"}));
        QCOMPARE(store->entryCount("F", {}, false), 3);
        // The newest stamp must put r5 first, which shows that the keys made by the second copy
        // also follow later writes.
        addRecord(*store, "r5", "F", "e", "2024-03-07T00:00:00.000Z");
        QCOMPARE(idsOf(store->entryPage("F", {}, 0, -1, false)), (QStringList{"r5", "r4", "g1", "r2"}));
        // Five keys stand for r1 to r5. Rows left over from the failed copy would raise the total
        // above the number of distinct ids.
        QSqlQuery copy = store->execute("SELECT count(*),count(DISTINCT id) FROM temp.listing_keys");
        QVERIFY(copy.next());
        QCOMPARE(copy.value(0).toInt(), 5);
        QCOMPARE(copy.value(1).toInt(), 5);
    }

    // A row the reader cannot take (a number beyond double range is JSON to
    // the database, not to the reader; a snapshot the codec refuses) is
    // listed in its place by id as unreadable; the rows around it as ever.
    void unreadableRowsKeepTheirPlace_data()
    {
        // Each damage is an SQL expression over the payload column, which the test places into an
        // UPDATE of r4.
        QTest::addColumn<QString>("damage");
        QTest::newRow("number beyond the reader") << "json_set(payload,'$.title',json('1e999'))";
        QTest::newRow("snapshot the codec refuses")
                << "json_set(payload,'$.snapshot.primaryHexagram',json('{\"name\":99,\"kingWenNumber\":99}'))";
        // Valid JSON, but no chart to show: the stored form without the mark that names it, or a line short.
        QTest::newRow("stored form without its mark") << "json_remove(payload,'$.snapshot._snapshotFormat')";
        // Indexes in the path start at 0, so this removes the sixth line and leaves five.
        QTest::newRow("a line short") << "json_remove(payload,'$.snapshot.linesBottomUp[5]')";
    }

    void unreadableRowsKeepTheirPlace()
    {
        QFETCH(QString, damage);
        // Taken before the damage. None of the expressions touches createdAt, so the order must
        // stay the same afterwards.
        const QStringList before = idsOf(store->entryPage("F", {}, 0, -1, false));
        store->transact([&] { store->execute("UPDATE records SET payload=" + damage + " WHERE id='r4'"); }, false);
        const QJsonArray page = store->entryPage("F", {}, 0, -1, false);
        QCOMPARE(idsOf(page), before);
        const QJsonObject row = page.at(before.indexOf("r4")).toObject();
        QVERIFY(isUnreadableRow(row));
        QCOMPARE(row.value("folder").toString(), QString("F"));
        // The row still names its folder, but nothing else of the payload may be shown as if it
        // had been read.
        QVERIFY(!row.contains("title"));
        // Checks both directions: r4 is marked, and the header and the other records are not.
        for (const QJsonValue& other : page) {
            QCOMPARE(isUnreadableRow(other.toObject()), other.toObject().value("id").toString() == "r4");
        }
        const QJsonArray plain = store->recordPage("F", 0, -1);
        // A damaged record still counts, so page and count have to agree.
        QCOMPARE(plain.size(), store->recordCount("F"));
        for (const QJsonValue& value : plain) {
            QCOMPARE(isUnreadableRow(value.toObject()), value.toObject().value("id").toString() == "r4");
        }
        // Existence does not depend on whether the payload can be read.
        QVERIFY(store->hasRecord("r4"));
        QVERIFY(!store->hasRecord("gone"));
        // The case read alone is as damaged as its row says.
        QCOMPARE(errorOf([&] { store->record("r4"); }), QStringLiteral("资料格式损坏"));
        QVERIFY(errorOf([&] { store->record("r1"); }).isEmpty());
    }
};

// The generated moc file is included below because the Q_OBJECT class is defined in this source
// file and not in a header.
SHIYUAN_TEST(ListingTest)
#include "ListingTest.moc"
