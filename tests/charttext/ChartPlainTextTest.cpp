/*
 * Pins down the text made from a case record, both as one plain string and as the separate fields
 * of a document entry. Fixture charts are cast by the engine, then damaged one member at a time by
 * the helpers to see which records are refused. The two outputs fail differently: chartPlainText
 * returns an empty string, while caseDocumentEntry reports an error that the test reads through
 * errorOf. Whole texts are compared, so a change of spacing or punctuation shows up here.
 */
#include "ChartFixtures.h"
#include "charttext/ChartPlainText.h"
#include "support/ErrorText.h"
#include "support/TestRegistry.h"

#include <QTest>

using namespace charttext;
using chartfixtures::PreferenceScope;

namespace {

// The one message expected for each refused record, whatever part of the chart is damaged.
const QString refused = QStringLiteral("卦例内容无法读取，未生成文档。");

// The stray spaces, the CRLF pairs and the lone CR at the end are deliberate: the outputs must be
// trimmed and use plain newlines. The empty title must not appear in them.
QJsonObject fixtureRecord()
{
    return {{"title", ""},
            {"question", "  问财运\r\n何时 "},
            {"judgment", "吉\r\n应在秋\r"},
            {"verificationStatus", "verified"},
            {"snapshot", chartfixtures::returnToSplitting()}};
}

// Works on its own copy of the record, so the caller's stays intact. An undefined value removes
// the key, while a default QJsonValue is null and is stored as null, which is how the refusal rows
// blank out a member.
QJsonObject withSnapshotMember(QJsonObject record, const QString& key, const QJsonValue& value)
{
    QJsonObject snapshot = record.value("snapshot").toObject();
    if (value.isUndefined())
        snapshot.remove(key);
    else
        snapshot.insert(key, value);
    record.insert("snapshot", snapshot);
    return record;
}

// The index counts from the bottom line as 0. Qt's JSON getters return copies, so the changed line
// has to be put back into the array, the array into the snapshot and the snapshot into the record.
QJsonObject withLine(QJsonObject record, int index, const QString& key, const QJsonValue& value)
{
    QJsonArray lines = record.value("snapshot").toObject().value("linesBottomUp").toArray();
    QJsonObject line = lines.at(index).toObject();
    line.insert(key, value);
    lines.replace(index, line);
    return withSnapshotMember(record, "linesBottomUp", lines);
}

} // namespace

class ChartPlainTextTest : public QObject {
    Q_OBJECT

private slots:
    void readingForm()
    {
        // The reading form spells out in words what the other form shows by signs. Lines are
        // listed from the top down although the snapshot stores them bottom up, and only the two
        // moving lines, 6 at the top and 9 at the bottom, end with 变 and their changed line. No
        // preference is set here, and the 附加信息 block is expected between the lines and the
        // judgment.
        QCOMPARE(chartPlainText(fixtureRecord(), true), QStringLiteral("蓍苑排盘\n"
                                                                      "\n"
                                                                      "问财运\n"
                                                                      "何时\n"
                                                                      "日期： 2024年3月15日 10:20\n"
                                                                      "干支： 甲辰年，丁卯月，戊寅日，丁巳时；旬空 申酉；月破 酉\n"
                                                                      "本卦： 坤宫： 地雷复（六合）\n"
                                                                      "变卦： 乾宫： 山地剥\n"
                                                                      "\n"
                                                                      "上爻老阴朱雀 子孙酉金 变官鬼寅木\n"
                                                                      "五爻少阴青龙 妻财亥水\n"
                                                                      "四爻少阴玄武 兄弟丑土应爻\n"
                                                                      "三爻少阴白虎 兄弟辰土\n"
                                                                      "二爻少阴螣蛇 伏父母巳火 官鬼寅木\n"
                                                                      "初爻老阳勾陈 妻财子水世爻 变兄弟未土\n"
                                                                      "\n"
                                                                      "附加信息\n"
                                                                      "卦身：子\n"
                                                                      "世身：初爻\n"
                                                                      "甲：月德\n"
                                                                      "己：月德合\n"
                                                                      "丑：贵人\n"
                                                                      "寅：床帐\n"
                                                                      "卯：桃花、床帐\n"
                                                                      "巳：禄神、香闺、天医\n"
                                                                      "午：香闺、羊刃、死神、天鬼\n"
                                                                      "未：贵人、死气\n"
                                                                      "申：驿马、文昌、天德\n"
                                                                      "戌：华盖\n"
                                                                      "亥：地医\n"
                                                                      "\n"
                                                                      "吉\n"
                                                                      "应在秋"));
    }

    // Columns are aligned with full-width spaces. A missing hidden spirit takes four blanks plus a
    // separator on each side, six in all. The main cell is padded to the widest one, 妻财子水○世, so
    // 子孙酉金Ｘ gets one extra blank before the separator. Rows without a changed line end without
    // padding. The signs ′ ″ ○ Ｘ stand for the line values 7, 8, 9 and 6.
    void traditionalForm()
    {
        // The hidden column is there for every row because one line has a hidden spirit.
        QCOMPARE(chartPlainText(fixtureRecord(), false), QStringLiteral("问财运\n"
                                                                       "何时\n"
                                                                       "日期： 2024年3月15日 10:20\n"
                                                                       "干支： 甲辰年 丁卯月 戊寅日 丁巳时（旬空：申酉）\n"
                                                                       "得地雷复之山地剥\n"
                                                                       "朱雀　　　　　　子孙酉金Ｘ　　官鬼寅木\n"
                                                                       "青龙　　　　　　妻财亥水″\n"
                                                                       "玄武　　　　　　兄弟丑土″应\n"
                                                                       "白虎　　　　　　兄弟辰土″\n"
                                                                       "螣蛇　父母巳火　官鬼寅木″\n"
                                                                       "勾陈　　　　　　妻财子水○世　兄弟未土\n"
                                                                       "\n"
                                                                       "吉\n"
                                                                       "应在秋"));
    }

    void chartWithoutChangeOrHiddenSpirits()
    {
        // Switches off the 附加信息 block in the reading form. The scope object restores the earlier
        // preferences even when a failed QCOMPARE leaves the function early, so later tests are
        // not affected.
        const PreferenceScope preferences({{"showAdditionalInformation", false}});
        const QJsonObject record{{"question", "   "}, {"snapshot", chartfixtures::manualChart({7, 7, 7, 7, 7, 7})}};
        // The blank question leaves no empty heading, and with hand-entered pillars the date is
        // labelled 参考时间. The open year and hour are left out, and the month has no stem, so only
        // 寅月 is written. Without hidden spirits or moving lines both of those columns disappear.
        QCOMPARE(chartPlainText(record, false), QStringLiteral("参考时间： 2024年1月1日 12:00\n"
                                                               "干支： 寅月 甲子日（旬空：戌亥）\n"
                                                               "得乾为天\n"
                                                               "玄武　父母戌土′世\n"
                                                               "白虎　兄弟申金′\n"
                                                               "螣蛇　官鬼午火′\n"
                                                               "勾陈　父母辰土′应\n"
                                                               "朱雀　妻财寅木′\n"
                                                               "青龙　子孙子水′"));
        // The reading form keeps its own heading but has no 变卦 line, since nothing moves. With no
        // judgment the text stops after the bottom line, without a trailing newline.
        QCOMPARE(chartPlainText(record, true), QStringLiteral("蓍苑排盘\n"
                                                              "\n"
                                                              "参考时间： 2024年1月1日 12:00\n"
                                                              "干支： 寅月，甲子日；旬空 戌亥；月破 申\n"
                                                              "本卦： 乾宫： 乾为天（六冲）\n"
                                                              "\n"
                                                              "上爻少阳玄武 父母戌土世爻\n"
                                                              "五爻少阳白虎 兄弟申金\n"
                                                              "四爻少阳螣蛇 官鬼午火\n"
                                                              "三爻少阳勾陈 父母辰土应爻\n"
                                                              "二爻少阳朱雀 妻财寅木\n"
                                                              "初爻少阳青龙 子孙子水"));
    }

    // An empty string is the only sign of failure here, both for a chart with five lines and for a
    // record that has no snapshot.
    void incompleteChartsGiveNoText()
    {
        QJsonArray five = chartfixtures::returnToSplitting().value("linesBottomUp").toArray();
        five.removeLast();
        QCOMPARE(chartPlainText(withSnapshotMember(fixtureRecord(), "linesBottomUp", five), true), QString());
        QCOMPARE(chartPlainText(QJsonObject{{"question", "q"}}, false), QString());
    }

    void documentEntry()
    {
        const CaseDocumentEntry entry = caseDocumentEntry(fixtureRecord(), CaseDocumentOptions{});
        QCOMPARE(entry.question, QStringLiteral("问财运\n何时"));
        QCOMPARE(entry.judgment, QStringLiteral("吉\n应在秋"));
        QCOMPARE(entry.verification, QStringLiteral("已应验"));
        // The record has no group and no notes, so these fields stay at their empty values.
        QCOMPARE(entry.groupName, QString());
        QCOMPARE(entry.groupOrdinal, 0);
        QCOMPARE(entry.notes, QStringList());
        QCOMPARE(entry.dateText, QStringLiteral("2024年3月15日 10:20"));
        QCOMPARE(entry.pillarLine, QStringLiteral("干支： 甲辰年 丁卯月 戊寅日 丁巳时（旬空：申酉）"));
        QCOMPARE(entry.hexagramLine, QStringLiteral("得地雷复之山地剥"));
        // Each row holds spirit, hidden spirit, main line and changed line, from the top line
        // down. Absent cells are empty strings and nothing is padded, unlike in the plain text, so
        // a row always has four cells.
        const QList<QStringList> rows{{"朱雀", "", "子孙酉金Ｘ", "官鬼寅木"},   {"青龙", "", "妻财亥水″", ""},
                                      {"玄武", "", "兄弟丑土″应", ""},           {"白虎", "", "兄弟辰土″", ""},
                                      {"螣蛇", "父母巳火", "官鬼寅木″", ""},     {"勾陈", "", "妻财子水○世", "兄弟未土"}};
        QCOMPARE(entry.plateRows, rows);
        // The same lines as in the reading form, without its heading, question, blank lines, 附加信息
        // block and judgment: four header lines and six for the chart.
        QCOMPARE(entry.readingLines, (QStringList{"日期： 2024年3月15日 10:20",
                                                  "干支： 甲辰年，丁卯月，戊寅日，丁巳时；旬空 申酉；月破 酉",
                                                  "本卦： 坤宫： 地雷复（六合）", "变卦： 乾宫： 山地剥",
                                                  "上爻老阴朱雀 子孙酉金 变官鬼寅木", "五爻少阴青龙 妻财亥水",
                                                  "四爻少阴玄武 兄弟丑土应爻", "三爻少阴白虎 兄弟辰土",
                                                  "二爻少阴螣蛇 伏父母巳火 官鬼寅木",
                                                  "初爻老阳勾陈 妻财子水世爻 变兄弟未土"}));
    }

    void documentOptions()
    {
        CaseDocumentOptions options;
        options.includeNaJia = true;
        options.shortPillars = true;
        const CaseDocumentEntry entry = caseDocumentEntry(fixtureRecord(), options);
        // The short form keeps only the month's branch and the full day pillar. The reading line
        // checked next still has all four pillars, so the option must not reach it.
        QCOMPARE(entry.pillarLine, QStringLiteral("干支： 卯月 戊寅日（旬空：申酉）"));
        QCOMPARE(entry.readingLines.at(1), QStringLiteral("干支： 甲辰年，丁卯月，戊寅日，丁巳时；旬空 申酉；月破 酉"));
        // The stem goes in front of the branch in the main and changed cells, turning 酉金 into 癸酉金.
        // The hidden spirit in the fifth row stays 父母巳火.
        QCOMPARE(entry.plateRows.first(), (QStringList{"朱雀", "", "子孙癸酉金Ｘ", "官鬼丙寅木"}));
        QCOMPARE(entry.plateRows.at(4), (QStringList{"螣蛇", "父母巳火", "官鬼庚寅木″", ""}));
    }

    void documentWithoutChange()
    {
        const QJsonObject still = chartfixtures::manualChart({7, 7, 7, 7, 7, 7});
        // A null and an empty object both mean that there is no changed hexagram; neither may
        // count as damage.
        for (const QJsonValue& changed : {QJsonValue(), QJsonValue(QJsonObject())}) {
            QJsonObject snapshot = still;
            snapshot.insert("changedHexagram", changed);
            const CaseDocumentEntry entry = caseDocumentEntry(QJsonObject{{"snapshot", snapshot}}, {});
            QCOMPARE(entry.hexagramLine, QStringLiteral("得乾为天"));
            // Date, pillars and primary hexagram plus six lines; a 变卦 line would make it ten.
            QCOMPARE(entry.readingLines.size(), 9);
            QCOMPARE(entry.readingLines.at(2), QStringLiteral("本卦： 乾宫： 乾为天（六冲）"));
            for (const QStringList& row : entry.plateRows)
                QCOMPARE(row.at(3), QString());
        }
    }

    void documentHeaderFields_data()
    {
        QTest::addColumn<QJsonObject>("record");
        QTest::addColumn<QString>("question");
        QTest::addColumn<QString>("verification");
        QTest::newRow("failed") << QJsonObject{{"question", "问"}, {"verificationStatus", "failed"}} << "问" << "未应验";
        // The question holds only whitespace, so the title takes its place. A status of unknown
        // gives an empty text, just as a missing status does in the next row.
        QTest::newRow("unknown, titled") << QJsonObject{{"title", "标题"}, {"question", " \r\n "},
                                                        {"verificationStatus", "unknown"}}
                                         << "标题" << "";
        // With neither question nor title, the heading falls back to the name of the primary
        // hexagram.
        QTest::newRow("no title: hexagram name") << QJsonObject{{"question", "  "}} << "地雷复" << "";
    }

    void documentHeaderFields()
    {
        QFETCH(QJsonObject, record);
        QFETCH(QString, question);
        QFETCH(QString, verification);
        // The rows carry only header fields; the chart is added here because a record without a
        // snapshot would be refused.
        record.insert("snapshot", chartfixtures::returnToSplitting());
        const CaseDocumentEntry entry = caseDocumentEntry(record, CaseDocumentOptions{});
        QCOMPARE(entry.question, question);
        QCOMPARE(entry.verification, verification);
    }

    void documentRefusals_data()
    {
        QTest::addColumn<QJsonObject>("record");
        QTest::addColumn<QString>("error");
        const QJsonObject valid = fixtureRecord();
        QJsonArray five = valid.value("snapshot").toObject().value("linesBottomUp").toArray();
        five.removeLast();
        QTest::newRow("five lines") << withSnapshotMember(valid, "linesBottomUp", five) << refused;
        QTest::newRow("no snapshot") << QJsonObject{{"question", "q"}} << refused;
        // A code has one digit for each of the six lines, so seven digits match no hexagram.
        QTest::newRow("unknown primary code")
            << withSnapshotMember(valid, "primaryHexagram", QJsonObject{{"codeBottomUp", "1000001"}}) << refused;
        QTest::newRow("unknown changed code")
            << withSnapshotMember(valid, "changedHexagram", QJsonObject{{"codeBottomUp", "x"}}) << refused;
        // This chart was cast from a time, so all four pillars are required; the last row shows
        // that a chart with hand-entered pillars may lack two.
        QJsonObject calendar = valid.value("snapshot").toObject().value("calendar").toObject();
        calendar.remove("hourPillar");
        QTest::newRow("three pillars of a timed chart") << withSnapshotMember(valid, "calendar", calendar) << refused;
        QTest::newRow("no casting time") << withSnapshotMember(valid, "input", QJsonObject{}) << refused;
        // The third line claims position 4, so the positions read 1, 2, 4, 4 and no longer match
        // the order of the array.
        QTest::newRow("positions out of order") << withLine(valid, 2, "position", 4) << refused;
        QTest::newRow("line without relation") << withLine(valid, 3, "sixRelation", "") << refused;
        QTest::newRow("line without branch") << withLine(valid, 3, "branch", QJsonValue()) << refused;
        QTest::newRow("moving line without its change") << withLine(valid, 0, "changedLine", QJsonValue()) << refused;
        QTest::newRow("still line without change") << withLine(valid, 1, "changedLine", QJsonValue()) << QString();
        // Hand-entered pillars may leave the year and hour open; such a chart is complete.
        QTest::newRow("month and day pillars by hand")
            << QJsonObject{{"snapshot", chartfixtures::heavenToMeeting()}} << QString();
    }

    void documentRefusals()
    {
        QFETCH(QJsonObject, record);
        QFETCH(QString, error);
        // An empty expected text means that the record must be accepted, so this one comparison
        // covers both refusals and complete charts.
        QCOMPARE(shiyuan::test::errorOf([&] { caseDocumentEntry(record, CaseDocumentOptions{}); }), error);
    }
};

SHIYUAN_TEST(ChartPlainTextTest)
#include "ChartPlainTextTest.moc"
