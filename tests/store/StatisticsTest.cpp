/*
 * Tests the statistics at two levels. The first class checks the plain functions that parse a
 * period, format a share and pick a count by status, with no store involved. The second builds a
 * small workspace for each test and checks what the store reports from it: counts, pages of cases
 * and the folders that take part. Its expected numbers all follow from the records added in
 * init(), so a change there affects nearly every test in the class.
 */
#include "StoreFixtures.h"

#include "store/CipherDriver.h"
#include "store/Store.h"
#include "store/StoreStatistics.h"
#include "store/StoredJson.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

#include "support/TestRegistry.h"

#include <limits>
#include <memory>

using namespace fixtures;

namespace {

// Puts the counts in a list so that one comparison covers all four. The order is total, unknown,
// verified, failed, and the expected lists below rely on it.
QList<qint64> countsOf(const StatisticsCounts& counts)
{
    return {counts.total, counts.unknown, counts.verified, counts.failed};
}

// Keeps the order of the page, so that comparing ids also checks the sorting.
QStringList idsOf(const QJsonArray& page)
{
    QStringList ids;
    for (const QJsonValue& row : page) {
        ids.append(row.toObject().value("id").toString());
    }
    return ids;
}

} // namespace

class StatisticsValuesTest : public QObject {
    Q_OBJECT

private slots:
    // Periods run from local midnight in UTC+8, in milliseconds, and the end is the first instant
    // after the period. For 20240305 the begin is 4 March 16:00 UTC, and the end is 86,400,000 ms
    // later.
    void periods_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("label");
        QTest::addColumn<qint64>("begin");
        QTest::addColumn<qint64>("end");
        QTest::newRow("day") << "20240305" << "2024年3月5日" << qint64(1709568000000) << qint64(1709654400000);
        // December has to roll over into the next year: its end is 1 January 2025 in UTC+8, the
        // same value as the end of the year 2024 in the next row.
        QTest::newRow("december") << "202412" << "2024年12月" << qint64(1732982400000) << qint64(1735660800000);
        QTest::newRow("year") << "2024" << "2024年" << qint64(1704038400000) << qint64(1735660800000);
        QTest::newRow("blanks around") << " \t20240305 " << "2024年3月5日" << qint64(1709568000000)
                                       << qint64(1709654400000);
        // The counterpart of 20230229 below, which has the right shape but names a day that does
        // not exist.
        QTest::newRow("leap day") << "20240229" << "2024年2月29日" << qint64(1709136000000) << qint64(1709222400000);
    }

    void periods()
    {
        QFETCH(QString, text);
        const StatisticsPeriod period = parseStatisticsPeriod(text);
        QTEST(period.label, "label");
        QTEST(period.beginMs, "begin");
        QTEST(period.endMs, "end");
    }

    // There are two kinds of refusal. Text that is not 4, 6 or 8 digits gets the message about the
    // shape, while digits of the right length that form no real date get the one about the date.
    void refusedPeriods_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        const QString shape = "请输入4位年份、6位年月或8位年月日";
        QTest::newRow("blanks only") << "   " << shape;
        QTest::newRow("five digits") << "20241" << shape;
        QTest::newRow("seven digits") << "2024031" << shape;
        QTest::newRow("letters") << "2024-03" << shape;
        // These count as digits in Unicode, but only the ASCII ones are accepted.
        QTest::newRow("full-width digits") << "２０２４" << shape;
        QTest::newRow("not leap") << "20230229" << "日期格式有误";
        QTest::newRow("month 13") << "202413" << "日期格式有误";
        QTest::newRow("month 0") << "202400" << "日期格式有误";
        QTest::newRow("year 0") << "0000" << "日期格式有误";
    }

    void refusedPeriods()
    {
        QFETCH(QString, text);
        try {
            parseStatisticsPeriod(text);
            // Reached only if nothing was thrown. It reports a failure and does not throw, so the
            // handler below does not catch it.
            QFAIL("accepted");
        } catch (const std::invalid_argument& error) {
            QTEST(QString::fromUtf8(error.what()), "message");
        }
    }

    // Shares are rounded to one decimal and lose a trailing zero: 2/3 is 66.66… and gives 66.7%,
    // while 1/2 gives 50% and not 50.0%.
    void shares_data()
    {
        QTest::addColumn<qint64>("part");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QString>("text");
        QTest::newRow("1/3") << qint64(1) << qint64(3) << "33.3%";
        QTest::newRow("1/2") << qint64(1) << qint64(2) << "50%";
        QTest::newRow("1/8") << qint64(1) << qint64(8) << "12.5%";
        QTest::newRow("2/3") << qint64(2) << qint64(3) << "66.7%";
        QTest::newRow("1/6") << qint64(1) << qint64(6) << "16.7%";
        QTest::newRow("1/7") << qint64(1) << qint64(7) << "14.3%";
        // An empty selection has a total of zero and must give 0% instead of a division by zero.
        QTest::newRow("0/0") << qint64(0) << qint64(0) << "0%";
        QTest::newRow("4/4") << qint64(4) << qint64(4) << "100%";
        // 1/2001 is about 0.04998%, just under the 0.05% that would round up to 0.1%.
        QTest::newRow("1/2001") << qint64(1) << qint64(2001) << "0%";
        // With the total at the limit of the type, a calculation that adds to it or multiplies it
        // would overflow.
        QTest::newRow("huge") << qint64(1) << std::numeric_limits<qint64>::max() << "0%";
        QTest::newRow("bad: above total") << qint64(5) << qint64(4) << "统计数量无效";
        QTest::newRow("bad: negative") << qint64(-1) << qint64(4) << "统计数量无效";
    }

    void shares()
    {
        QFETCH(qint64, part);
        QFETCH(qint64, total);
        QString text;
        try {
            text = formatShare(part, total);
        } catch (const std::invalid_argument& error) {
            // The refusal message takes the place of the result, so good and bad rows share one
            // expected column.
            text = QString::fromUtf8(error.what());
        }
        QTEST(text, "text");
    }

    void statusSelector()
    {
        // Four different numbers, so that a mixed-up field shows.
        const StatisticsCounts counts{10, 1, 2, 3};
        QCOMPARE(counts.count(""), 10);
        QCOMPARE(counts.count("unknown"), 1);
        QCOMPARE(counts.count("verified"), 2);
        QCOMPARE(counts.count("failed"), 3);
        // The status text is matched with its case; an unknown word is an error and not a count of
        // zero.
        QCOMPARE(errorOf([&] { counts.count("Verified"); }), QString("应验状态无效"));
    }
};

// Folder F: r1 verified (4 Mar 16:00 UTC, the first instant of 5 Mar in
// UTC+8), r2 failed (a millisecond earlier), r3 without status, r4 "odd";
// folder G is left out of the statistics.
class StatisticsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> temp;
    std::unique_ptr<Store> store;

private slots:
    // The drivers are registered once, before init() opens the first store.
    void initTestCase() { store::registerWorkspaceDrivers(); }

    void init()
    {
        temp = std::make_unique<QTemporaryDir>();
        store = std::make_unique<Store>(temp->path(), nullptr, QByteArray());
        // F says nothing about statistics and is counted all the same; G opts out, and H opts in
        // explicitly but stays empty.
        addFolder(*store, "F", "甲");
        addFolder(*store, "G", "乙", QJsonObject{{"includeInStatistics", false}});
        addFolder(*store, "H", "丙", QJsonObject{{"includeInStatistics", true}});
        addRecord(*store, "r1", "F", "b", "2024-03-04T16:00:00.000Z", "verified", 0);
        addRecord(*store, "r2", "F", "a", "2024-03-04T15:59:59.999Z", "failed", 1);
        // No status is stored here, which the statistics report as "unknown".
        addRecord(*store, "r3", "F", "c", "2024-03-05T00:00:00.000Z", {}, 2);
        addRecord(*store, "r4", "F", "d", "2024-03-06T00:00:00.000Z", "odd", 0);
        addRecord(*store, "r5", "G", "e", "2024-03-05T01:00:00.000Z", "verified", 0);
        // Two of the four cases in F belong to the group, so pages can be checked both with and
        // without a group name.
        addGroup(*store, "g1", "F", "m", {"r1", "r3"});
    }

    void cleanup()
    {
        // The store goes first, so that its files are closed before the temporary directory
        // deletes them.
        store.reset();
        temp.reset();
    }

    void countsByScope_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("period");
        QTest::addColumn<QList<qint64>>("counts");
        // The total may exceed the sum of the other three: r4 has the status "odd", which counts
        // toward the total alone.
        QTest::newRow("everything") << "" << "" << QList<qint64>{4, 1, 1, 1};
        // r1 lies exactly on the first instant of this day and is included, together with r3. r5
        // falls on the same day, but its folder is left out.
        QTest::newRow("day of 5 March") << "" << "20240305" << QList<qint64>{2, 1, 1, 0};
        // The end of a period is exclusive: r2, one millisecond before midnight, counts here and
        // r1 does not.
        QTest::newRow("day of 4 March") << "" << "20240304" << QList<qint64>{1, 0, 0, 1};
        QTest::newRow("March") << "" << "202403" << QList<qint64>{4, 1, 1, 1};
        QTest::newRow("2023") << "" << "2023" << QList<qint64>{0, 0, 0, 0};
        QTest::newRow("folder F") << "F" << "" << QList<qint64>{4, 1, 1, 1};
        // Asking for an excluded folder by id does not bring it back; its verified case r5 stays
        // uncounted.
        QTest::newRow("excluded folder G") << "G" << "" << QList<qint64>{0, 0, 0, 0};
        QTest::newRow("empty folder H") << "H" << "" << QList<qint64>{0, 0, 0, 0};
    }

    void countsByScope()
    {
        QFETCH(QString, folder);
        QFETCH(QString, period);
        QTEST(countsOf(store->statisticsCounts(folder, period)), "counts");
    }

    // A field set with setRecordField must show in counts and pages before it is written to the
    // records table, and reading must not force that write.
    void stagedStatusCountsAtOnce()
    {
        store->setRecordField("r3", "verificationStatus", "verified");
        // r3 moves from unknown to verified: the counts go from 4, 1, 1, 1 to 4, 0, 2, 1.
        QCOMPARE(countsOf(store->statisticsCounts("", "")), (QList<qint64>{4, 0, 2, 1}));
        const QJsonArray verified = store->statisticsPage("", "", "verified", 0, 200);
        QCOMPARE(idsOf(verified), (QStringList{"r3", "r1"}));
        QCOMPARE(verified.at(0).toObject().value("verificationStatus").toString(), QString("verified"));
        QCOMPARE(idsOf(store->statisticsPage("", "", "unknown", 0, 200)), QStringList());
        // Nothing was written by the reads.
        QSqlQuery stored = store->execute("SELECT json_extract(payload,'$.verificationStatus') FROM records WHERE id='r3'");
        QVERIFY(stored.next());
        // json_extract gives NULL for a missing key, so the payload on disk still has no status
        // for r3.
        QVERIFY(stored.value(0).isNull());
    }

    void pagesAreNewestFirst()
    {
        const QJsonArray all = store->statisticsPage("", "", "", 0, 200);
        QCOMPARE(idsOf(all), (QStringList{"r4", "r3", "r1", "r2"}));
        // The offset skips r4 and the limit takes the next two of the order just checked.
        QCOMPARE(idsOf(store->statisticsPage("", "", "", 1, 2)), (QStringList{"r3", "r1"}));
        QCOMPARE(idsOf(store->statisticsPage("", "", "failed", 0, 200)), QStringList{"r2"});
        QCOMPARE(idsOf(store->statisticsPage("G", "", "", 0, 200)), QStringList());
        QCOMPARE(idsOf(store->statisticsPage("", "20240305", "", 0, 200)), (QStringList{"r3", "r1"}));
        const QJsonObject r1 = all.at(2).toObject();
        QCOMPARE(r1.value("folderName").toString(), QString("甲"));
        QCOMPARE(r1.value("groupName").toString(), QString("m"));
        // r1 was added with 0 as its last argument, hence the comparison with fullSnapshot(0).
        QCOMPARE(r1.value("snapshot").toObject().value("primaryHexagram"), fullSnapshot(0).value("primaryHexagram"));
        const QJsonObject r4 = all.at(0).toObject();
        QCOMPARE(r4.value("groupName").toString(), QString(""));
        // A status outside the known ones is passed on as stored, while a missing one, as for r3
        // below, is given as "unknown".
        QCOMPARE(r4.value("verificationStatus").toString(), QString("odd"));
        QCOMPARE(all.at(1).toObject().value("verificationStatus").toString(), QString("unknown"));
        // Equal times fall back to the record id.
        addRecord(*store, "r0", "F", "z", "2024-03-06T00:00:00.000Z");
        // r0 has the same time as r4 and comes first, so ties are ordered by ascending id.
        QCOMPARE(idsOf(store->statisticsPage("", "", "", 0, 2)), (QStringList{"r0", "r4"}));
        store->setRecordField("r0", "question", "新的问题");
        // The title on a page follows a question that was just set, although the record was added
        // with the title "z".
        QCOMPARE(store->statisticsPage("", "", "", 0, 1).at(0).toObject().value("title").toString(),
                QString("新的问题"));
    }

    void badArgumentsAreRefused_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("period");
        QTest::addColumn<QString>("message");
        QTest::newRow("negative offset") << "" << -1 << 10 << "" << "统计分页无效";
        QTest::newRow("zero limit") << "" << 0 << 0 << "" << "统计分页无效";
        QTest::newRow("status") << "pending" << 0 << 10 << "" << "应验状态无效";
        // A single blank is refused here, whereas an empty period means no limit in time. A caller
        // has to pass an empty string to ask for everything.
        QTest::newRow("period") << "" << 0 << 10 << " " << "请输入4位年份、6位年月或8位年月日";
    }

    void badArgumentsAreRefused()
    {
        QFETCH(QString, status);
        QFETCH(int, offset);
        QFETCH(int, limit);
        QFETCH(QString, period);
        // Only one argument is wrong in each row, so the message shows which check refused it.
        QTEST(errorOf([&] { store->statisticsPage("", period, status, offset, limit); }), "message");
    }

    void foldersThatCount()
    {
        // F and H are listed and G is not. A folder without cases still appears, with a count of
        // 0.
        const QJsonArray folders = store->statisticsFolders();
        QCOMPARE(folders.size(), 2);
        QCOMPARE(folders.at(0).toObject().value("id").toString(), QString("F"));
        QCOMPARE(folders.at(0).toObject().value("count").toInt(), 4);
        QCOMPARE(folders.at(0).toObject().value("name").toString(), QString("甲"));
        QCOMPARE(folders.at(1).toObject().value("id").toString(), QString("H"));
        QCOMPARE(folders.at(1).toObject().value("count").toInt(), 0);
    }

    void corruptPayloadOnAPage()
    {
        // The inserted number is well-formed JSON to SQLite but far beyond the range of a double,
        // so the payload passes in SQL and fails when the program reads it.
        store->transact([&] {
            store->execute("UPDATE records SET payload=json_set(payload,'$.title',json('1e999')) WHERE id='r2'");
        }, false);
        // The case stays counted and listed in its place, as a row that says it cannot be read.
        const QJsonArray page = store->statisticsPage("", "", "", 0, 200);
        // Page and total have to agree, or paging by the total would go wrong around a damaged
        // record.
        QCOMPARE(page.size(), int(store->statisticsCounts("", "").total));
        int unreadable = 0;
        for (const QJsonValue& value : page) {
            const QJsonObject row = value.toObject();
            if (isUnreadableRow(row)) {
                ++unreadable;
                // The id and folder name remain available although the payload cannot be read, so
                // the row can still be identified.
                QCOMPARE(row.value("id").toString(), QString("r2"));
                QCOMPARE(row.value("folderName").toString(), QString("甲"));
            }
        }
        QCOMPARE(unreadable, 1);
    }
};

SHIYUAN_TEST(StatisticsValuesTest)
SHIYUAN_TEST(StatisticsTest)
#include "StatisticsTest.moc"
