/*
 * Checks the block of lines that lists a chart's stars by the stem or branch they fall on. The
 * block opens with the two body lines 卦身 and 世身, followed by the stems and then the branches, each
 * in their cyclic order, with the names on one branch joined by "、". Names come from the engine's
 * stars and from tables that depend on the day stem, the world line and the month build. The
 * helpers build charts with only these inputs.
 */
#include "ChartFixtures.h"
#include "charttext/ShenShaLines.h"
#include "support/TestRegistry.h"

#include <QTest>

using namespace charttext;

namespace {

// A chart reduced to what the block reads: the world line, the day stem, the month build and the
// engine's stars.
QJsonObject starChart(const QJsonObject& shiLine, const QString& dayStem, const QString& monthBuild,
                      const QJsonArray& shenSha = {})
{
    QJsonObject calendar{{"dayPillar", QJsonObject{{"stem", dayStem}}}};
    // An empty month build leaves the member out entirely, which is how a chart without one is
    // made.
    if (!monthBuild.isEmpty())
        calendar.insert("monthBuildBranch", monthBuild);
    QJsonObject shi = shiLine;
    shi.insert("isShi", true);
    // The line at position 9 comes first and lacks the flag, so the world line has to be found by
    // isShi and not by its place in the array.
    const QJsonArray lines{QJsonObject{{"position", 9}, {"yinYang", "yang"}}, shi};
    return {{"linesBottomUp", lines}, {"calendar", calendar}, {"shenSha", shenSha}};
}

QJsonObject shiAt(int position, const char* yinYang, const char* branch)
{
    return {{"position", position}, {"yinYang", yinYang}, {"branch", branch}};
}

QJsonObject star(const char* code, const char* name, const QJsonArray& values)
{
    return {{"code", code}, {"name", name}, {"values", values}};
}

} // namespace

class ShenShaLinesTest : public QObject {
    Q_OBJECT

private slots:
    void blocks_data()
    {
        QTest::addColumn<QJsonObject>("snapshot");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("yang world line at the top, 甲 day, 寅 month")
            << starChart(shiAt(6, "yang", "xu"), "jia", "yin")
            << QStringList{"卦身：巳",   "世身：五爻", "丙：月德", "丁：天德",      "辛：月德合",
                           "丑：床帐",   "卯：羊刃",   "辰：床帐、天医", "巳：死神",      "午：死气",
                           "未：床帐",   "申：香闺",   "酉：香闺、天鬼", "戌：床帐、地医"};
        // The engine's 天乙贵人 is shortened to 贵人. 天医 reaches 辰 both as an engine star and as a month
        // label but is listed once, and 桃花 is dropped because "nowhere" is no branch.
        QTest::newRow("engine stars first, month labels last, no repeats")
            << starChart(shiAt(1, "yang", "zi"), "gui", "yin",
                         QJsonArray{star("nobleman", "天乙贵人", QJsonArray{"chen", "si"}),
                                    star("canopy", "天医", QJsonArray{"chen"}), star("peachBlossom", "桃花", {"nowhere"})})
            << QStringList{"卦身：子",  "世身：初爻", "丙：月德",         "丁：天德",       "辛：月德合",
                           "寅：床帐",  "卯：床帐",   "辰：贵人、天医", "巳：贵人、香闺、死神", "午：香闺、死气",
                           "酉：天鬼",  "戌：地医",   "亥：羊刃"};
        // 天德 can fall on a stem or on a branch: 丁 in a 寅 month, but 申 in this 卯 month, where it is
        // listed among the branches.
        QTest::newRow("stem line first in a 卯 month, yin world line")
            << starChart(shiAt(3, "yin", "you"), "wu", "mao")
            << QStringList{"卦身：申", "世身：四爻", "甲：月德",          "己：月德合", "子：床帐", "寅：香闺",
                           "卯：香闺", "巳：天医",   "午：羊刃、死神、天鬼", "未：死气",   "申：天德", "亥：床帐、地医"};
        // Without a month build the whole block is empty, even the parts that day stem and world
        // line could supply.
        QTest::newRow("no month build: nothing") << starChart(shiAt(6, "yang", "xu"), "jia", "")
                                                 << QStringList{};
    }

    void blocks()
    {
        QFETCH(QJsonObject, snapshot);
        QFETCH(QStringList, lines);
        QCOMPARE(shenShaLines(snapshot), lines);
    }

    void chartWithoutWorldLine()
    {
        // With no lines and no day pillar, both body lines and the day's stars fall away, but the
        // month's stars remain.
        const QJsonObject snapshot{{"calendar", QJsonObject{{"monthBuildBranch", "zi"}}}};
        QCOMPARE(shenShaLines(snapshot), (QStringList{"丁：月德合", "壬：月德", "寅：天医", "卯：死神、天鬼", "辰：死气",
                                                      "巳：天德", "申：地医"}));
    }
};

SHIYUAN_TEST(ShenShaLinesTest)
#include "ShenShaLinesTest.moc"
