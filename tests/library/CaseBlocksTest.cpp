// Case blocks and the search matcher: cutting a workspace into blocks through
// the real store, and the matching, filtering and ordering rules as tables.
#include "engine/ChartEngine.h"
#include "library/CaseBlocks.h"
#include "store/CipherDriver.h"
#include "store/Store.h"
#include "support/TestRegistry.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Builds a record with only the keys these tests rely on. The default chart date lies in August
// 2026, so a date query for another month can reach only rows that pass their own chartDate.
// Passing the same name for primary and changed makes a still case, one without a changed
// hexagram.
QJsonObject caseRow(const QString& id, const QString& title, const QString& createdAt,
        const QString& primary = QStringLiteral("火天大有"), const QString& changed = QStringLiteral("天火同人"),
        const QString& chartDate = QStringLiteral("2026-08-15T10:00:00"))
{
    return QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("title"), title},
            {QStringLiteral("createdAt"), createdAt}, {QStringLiteral("chartDate"), chartDate},
            {QStringLiteral("snapshot"),
                    QJsonObject{{QStringLiteral("primaryHexagram"), QJsonObject{{QStringLiteral("name"), primary}}},
                            {QStringLiteral("changedHexagram"), QJsonObject{{QStringLiteral("name"), changed}}}}}};
}

// The header stays empty, which marks the block as a single case, and the block takes its id from
// its one row. collectingFromTheStore checks the same rule on blocks cut from a real store.
CaseBlock single(const QJsonObject& row)
{
    return CaseBlock{QStringLiteral("f"), QStringLiteral("分类"), row[QStringLiteral("id")].toString(), {}, {row}};
}

// The count in the header is taken from the members given here, so the two agree when the block is
// built. Later filtering may leave fewer members than that.
CaseBlock group(const QString& id, const QString& name, const QList<QJsonObject>& members)
{
    return CaseBlock{QStringLiteral("f"), QStringLiteral("分类"), id,
            QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("groupHeader"), true},
                    {QStringLiteral("name"), name}, {QStringLiteral("count"), members.size()}},
            members};
}

// "id:match" for every returned row, blocks separated by " | ".
QString layout(const QList<CaseBlock>& blocks)
{
    QStringList parts;
    for (const CaseBlock& block : blocks) {
        // A row without searchMatch reads as false and gets no star. A group prints as its id with
        // the rows in brackets, a single case as the bare row: "a* | g[m2*]" is a matching single
        // case followed by group g cut down to its matching member m2.
        QStringList rows;
        for (const QJsonObject& row : block.members) {
            rows << row[QStringLiteral("id")].toString()
                            + (row[QStringLiteral("searchMatch")].toBool() ? QStringLiteral("*") : QString());
        }
        parts << (block.isGroup() ? block.id + QStringLiteral("[") + rows.join(QLatin1Char(',')) + QStringLiteral("]")
                                  : rows.join(QLatin1Char(',')));
    }
    // No blocks at all give an empty string, which is what the "nothing" row of the filtering
    // table expects.
    return parts.join(QStringLiteral(" | "));
}

// A workspace with a plain folder and a folder with a group of three.
QList<CaseBlock> sampleBlocks()
{
    // The blocks stand in the order a, g, b on purpose: Search expects a, b, g and Picker expects
    // g, a, b, so a result passed through unsorted fails in both modes. The title 换工作 occurs in a
    // and in m2, and 乾为天 in m1 and b, so one query can hit a single case and a group together.
    return {
            single(caseRow("a", "换工作", "2026-01-05T00:00:00.000Z")),
            group("g", "Career组",
                    {caseRow("m1", "面试", "2026-01-01T00:00:00.000Z", "乾为天", "乾为天"),
                            caseRow("m2", "换工作二", "2026-01-09T00:00:00.000Z", "地天泰", "地天泰"),
                            caseRow("m3", "加薪", "2026-01-02T00:00:00.000Z", "地天泰", "地天泰")}),
            single(caseRow("b", "搬家", "2026-01-03T00:00:00.000Z", "乾为天", "天风姤",
                    "2025-03-01T09:00:00")),
    };
}

} // namespace

class CaseBlocksTest : public QObject {
    Q_OBJECT

private slots:
    // A date query is four, six or eight ASCII digits that name a real year, month or day, with
    // the year from 1900 to 2100. Other input is refused here and left to be matched as plain
    // text.
    void dateQueries_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("date");
        QTest::newRow("year") << "2026" << true;
        QTest::newRow("month") << "202608" << true;
        QTest::newRow("day") << "20260815" << true;
        // This row is normalized first, as the search does it, because full-width digits count
        // only after they have been folded to ASCII.
        QTest::newRow("full-width digits") << normalizedSearchText(QStringLiteral("２０２６")) << true;
        QTest::newRow("month 13") << "202613" << false;
        QTest::newRow("30 February") << "20260230" << false;
        QTest::newRow("29 February of a leap year") << "20240229" << true;
        QTest::newRow("year before 1900") << "1899" << false;
        QTest::newRow("year after 2100") << "2101" << false;
        QTest::newRow("five digits") << "20260" << false;
        QTest::newRow("no valid year") << "1234" << false;
        // These are decimal digits to Unicode, so a test built on QChar::isDigit would let them
        // through.
        QTest::newRow("Arabic-Indic digits") << QString::fromUtf8("٢٠٢٦") << false;
    }

    void dateQueries()
    {
        QFETCH(QString, query);
        QFETCH(bool, date);
        QCOMPARE(isDateQuery(query), date);
    }

    // Three cases carry the table: dayou changes from 火天大有 to 天火同人, qian starts from a doubled
    // hexagram and was cast in March 2025, and still has the same hexagram on both sides.
    void matchingOneCase_data()
    {
        QTest::addColumn<QJsonObject>("row");
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("matches");
        const QJsonObject dayou = caseRow("x", "换工作", "t");
        const QJsonObject qian = caseRow("y", "问事", "t", "乾为天", "天风姤", "2025-03-01T09:00:00");
        const QJsonObject still = caseRow("z", "问事", "t", "火天大有", "火天大有");
        QTest::newRow("whole name") << dayou << "火天大有" << true;
        QTest::newRow("short name") << dayou << "大有" << true;
        QTest::newRow("primary images") << dayou << "本卦火天" << true;
        // The query is split at 变: 火天 must fit the primary hexagram and 天火 the changed one. Both
        // sides have to match, so the next row fails on 地天 alone.
        QTest::newRow("pair") << dayou << "火天变天火" << true;
        QTest::newRow("pair with wrong changed") << dayou << "火天变地天" << false;
        // 变卦 also begins with 变 but has to be read as a prefix. Split as a pair it would leave an
        // empty left part, and an empty part matches nothing, as 大有变 shows below.
        QTest::newRow("changed short name") << dayou << "变卦同人" << true;
        QTest::newRow("primary rule does not reach changed") << dayou << "本卦同人" << false;
        QTest::newRow("trailing 变 splits into an empty part") << dayou << "大有变" << false;
        QTest::newRow("doubled by first character") << qian << "乾" << true;
        QTest::newRow("doubled image twice") << qian << "天天" << true;
        // 乾为 is literally the start of 乾为天, so a plain substring test on the names would wrongly
        // accept it.
        QTest::newRow("doubled prefix is no name") << qian << "乾为" << false;
        QTest::newRow("short name of the changed hexagram") << qian << "姤" << true;
        QTest::newRow("changed short name of doubled") << qian << "变卦姤" << true;
        // 大有 is in the stored changed name, yet both still rows refuse it: with equal hexagrams
        // nothing has changed, so neither 变卦 nor a pair can apply.
        QTest::newRow("still case has no changed hexagram") << still << "变卦大有" << false;
        QTest::newRow("still case refuses a pair") << still << "大有变大有" << false;
        QTest::newRow("title") << dayou << "工作" << true;
        QTest::newRow("year of casting") << qian << "2025" << true;
        QTest::newRow("month of casting") << qian << "202503" << true;
        QTest::newRow("other month") << qian << "202504" << false;
        // 1234 is no valid year, so it is searched in the title. The next row has a chart date
        // starting with the same digits and still must not match.
        QTest::newRow("digits that are no date") << caseRow("w", "单号1234", "t") << "1234" << true;
        QTest::newRow("no date without title") << caseRow("w", "问", "t", "火天大有", "天火同人", "1234-01-01")
                                               << "1234" << false;
        // Missing title, snapshot and chart date must simply count as no match.
        QTest::newRow("row without keys") << QJsonObject{{QStringLiteral("id"), "n"}} << "大有" << false;
    }

    void matchingOneCase()
    {
        QFETCH(QJsonObject, row);
        QFETCH(QString, query);
        QFETCH(bool, matches);
        // recordMatchesQuery takes a query that is already normalized, with the date decision made
        // by the caller. filteringBlocks passes raw text instead, since searchCaseBlocks
        // normalizes it itself.
        const QString q = normalizedSearchText(query);
        QCOMPARE(recordMatchesQuery(row, q, isDateQuery(q)), matches);
    }

    void filteringBlocks_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("exclude");
        QTest::addColumn<QString>("expected");
        using namespace CaseBlockSearchMode;
        // Search keys: g = earliest member (01-01), a = 01-05, b = 01-03.
        QTest::newRow("empty query, search") << "" << int(Search) << "" << "a | b | g[m1,m2,m3]";
        // Picker keys: g = latest qualifying member (01-09).
        QTest::newRow("empty query, picker") << "" << int(Picker) << "" << "g[m1,m2,m3] | a | b";
        QTest::newRow("cases only") << "" << int(PickerCasesOnly) << "" << "a | b";
        // A hit on the group's name keeps all its members. None is starred, because the star is
        // for rows that match by themselves.
        QTest::newRow("group name, any case and width") << "  ＣＡＲＥＥＲ组 " << int(Search) << ""
                                                     << "g[m1,m2,m3]";
        QTest::newRow("group name marks own matches") << "career" << int(Search) << "" << "g[m1,m2,m3]";
        QTest::newRow("one member, search") << "面试" << int(Search) << "" << "g[m1*]";
        QTest::newRow("one member, picker shows the group") << "面试" << int(Picker) << "" << "g[m1*,m2,m3]";
        // The group shows only m2 from 01-09 but still sorts after a from 01-05: its key is the
        // earliest of all its members, m1 from 01-01, not of those left after filtering.
        QTest::newRow("title in two blocks, search order") << "换工作" << int(Search) << "" << "a* | g[m2*]";
        QTest::newRow("title in two blocks, picker order") << "换工作" << int(Picker) << "" << "g[m1,m2*,m3] | a*";
        // The match is m2 and the excluded id is m3, yet the group goes as a whole.
        QTest::newRow("exclusion drops the whole group") << "换工作" << int(Picker) << "m3" << "a*";
        QTest::newRow("exclusion of a single case") << "" << int(Search) << "b" << "a | g[m1,m2,m3]";
        QTest::newRow("hexagram across blocks") << "乾" << int(Search) << "" << "b* | g[m1*]";
        QTest::newRow("casting date") << "202503" << int(Search) << "" << "b*";
        QTest::newRow("nothing") << "不存在" << int(Search) << "" << "";
    }

    void filteringBlocks()
    {
        QFETCH(QString, query);
        QFETCH(int, mode);
        QFETCH(QString, exclude);
        QFETCH(QString, expected);
        QCOMPARE(layout(searchCaseBlocks(sampleBlocks(), query, mode, exclude)), expected);
    }

    void equalKeysOrderByIdAndEmptyKeysLast()
    {
        // b and c share a time and are given in reverse, so only the tie rule can put b first. The
        // row without a time has the smallest id and must still come last.
        const QList<CaseBlock> blocks{single(caseRow("c", "问", "2026-01-01T00:00:00.000Z")),
                single(caseRow("b", "问", "2026-01-01T00:00:00.000Z")), single(caseRow("a", "问", QString())),
                single(caseRow("d", "问", "2026-01-02T00:00:00.000Z"))};
        QCOMPARE(layout(searchCaseBlocks(blocks, QString(), CaseBlockSearchMode::Search, QString())),
                QStringLiteral("d | b | c | a"));
    }

    void collectingFromTheStore()
    {
        store::registerWorkspaceDrivers();
        QTemporaryDir dir;
        // Declared after dir, so the store is destroyed before the directory is removed.
        Store store(dir.path(), nullptr, QByteArray());
        // One chart serves all records, so they can be told apart only by folder, question and id.
        const QJsonObject chart = engine::computeChart(QJsonObject{
                {QStringLiteral("time"), QStringLiteral("2024-01-01T12:00:00")},
                {QStringLiteral("lines"), QJsonArray{7, 8, 9, 7, 6, 7}}});
        auto add = [&](const QString& folder, const QString& question) {
            return store.addRecord(QJsonObject{{QStringLiteral("folder"), folder},
                                           {QStringLiteral("question"), question},
                                           {QStringLiteral("snapshot"), chart}},
                    QString(), QString(), false, QString());
        };
        const QString plain = store.addFolder(QStringLiteral("平常"));
        const QString grouped = store.addFolder(QStringLiteral("成组"));
        const QStringList plainIds{add(plain, "一"), add(plain, "二")};
        // One single case is added before the future members and one after them, so the group has
        // to be cut out of the middle of its folder.
        const QString s1 = add(grouped, "单一");
        const QString m1 = add(grouped, "成员一");
        const QString m2 = add(grouped, "成员二");
        const QString m3 = add(grouped, "成员三");
        const QString s2 = add(grouped, "单二");
        // The first call joins two records and returns the id of the new group. The second passes
        // that id as its target, with the flag set to true.
        const QString groupId = store.joinGroup(m2, m1, false, QStringLiteral("工作组"));
        store.joinGroup(m3, groupId, true, QString());

        const QList<CaseBlock> blocks = collectCaseBlocks(store);
        // Two plain cases, two singles beside the group, and the group itself as one block.
        QCOMPARE(blocks.size(), 5);
        QStringList singles;
        for (const CaseBlock& block : blocks) {
            if (!block.isGroup()) {
                QCOMPARE(block.members.size(), 1);
                QCOMPARE(block.id, block.members.first()[QStringLiteral("id")].toString());
                singles << block.id;
                continue;
            }
            QCOMPARE(block.id, groupId);
            QCOMPARE(block.folderId, grouped);
            QCOMPARE(block.folderName, QStringLiteral("成组"));
            QCOMPARE(block.header[QStringLiteral("name")].toString(), QStringLiteral("工作组"));
            QStringList members;
            for (const QJsonObject& row : block.members) {
                members << row[QStringLiteral("id")].toString();
            }
            // Compared as sets, because the order of members within a group is not what this test
            // fixes.
            QCOMPARE(QSet<QString>(members.begin(), members.end()), (QSet<QString>{m1, m2, m3}));
        }
        QCOMPARE(QSet<QString>(singles.begin(), singles.end()), (QSet<QString>{plainIds[0], plainIds[1], s1, s2}));
        // Folders come in the store's order, each folder's blocks together.
        QCOMPARE(blocks[0].folderId, plain);
        QCOMPARE(blocks[1].folderId, plain);

        // Found through the whole chain: a member's question is its title.
        const QList<CaseBlock> found = searchCaseBlocks(blocks, QStringLiteral("成员二"),
                CaseBlockSearchMode::Search, QString());
        // Search mode trims the group to its matching member, so one block with one row is left.
        QCOMPARE(found.size(), 1);
        QCOMPARE(found[0].members.size(), 1);
        QCOMPARE(found[0].members[0][QStringLiteral("id")].toString(), m2);
    }
};

SHIYUAN_TEST(CaseBlocksTest)

#include "CaseBlocksTest.moc"
