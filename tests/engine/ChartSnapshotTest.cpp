/*
 * Sends chart requests with hand-set month and day pillars through engine::computeChartJson and
 * compares chosen fields of the parsed answer with literal values. Each test builds its own chart
 * through chartOn, so no state passes from one to another. Line arrays run from the bottom up, so
 * index i stands for line i + 1. Fields are read with at(), which throws on an absent key, so an
 * expected null means that the key is present and holds null.
 */
#include "JsonCompare.h"
#include "engine/ChartEngine.h"
#include "support/TestRegistry.h"

#include <QTest>

#include <nlohmann/json.hpp>

#include <string>

using nlohmann::json;

namespace {

// A manual chart on the given lines and day pillar (month 寅).
json chartOn(const json& lines, const char* dayStem, const char* dayBranch)
{
    // The JSON library turns a brace list into an object when each element is a pair that starts
    // with a string, and into an array otherwise; every level here is made of such pairs.
    const json request{{"time", "2024-01-01T12:00:00"},
                       {"lines", lines},
                       {"manual",
                        {{"monthPillar", {{"stem", nullptr}, {"branch", "yin"}}},
                         {"dayPillar", {{"stem", dayStem}, {"branch", dayBranch}}}}}};
    // The string from dump() lives until the end of this full expression, so its pointer stays
    // valid during the call; keeping c_str() in a variable of its own would leave it dangling.
    return json::parse(engine::computeChartJson(request.dump().c_str()));
}

// Holds the five keys that a hidden and a flying spirit share. Their order here doesn't matter,
// because json sorts object keys.
json lineObject(const char* relation, const char* stem, const char* branch, const char* element, const char* text)
{
    return json{{"sixRelation", relation}, {"stem", stem}, {"branch", branch}, {"element", element}, {"ganZhiText", text}};
}

} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data fills the table for
// its namesake, which then runs once per row.
class ChartSnapshotTest : public QObject {
    Q_OBJECT

private slots:
    void stillLinesHaveNoChangedHexagram()
    {
        const json chart = chartOn({7, 7, 7, 7, 7, 7}, "jia", "zi");
        QCOMPARE(chart.at("primaryHexagram").at("codeBottomUp"), json("111111"));
        QCOMPARE(chart.at("changedHexagram"), json(nullptr));
        for (std::size_t i = 0; i < 6; ++i) {
            const json& line = chart.at("linesBottomUp").at(i);
            QCOMPARE(line.at("changedTo"), json(nullptr));
            QCOMPARE(line.at("changedLine"), json(nullptr));
            QCOMPARE(line.at("moving"), json(false));
            QCOMPARE(line.at("isShi"), json(i == 5));
            QCOMPARE(line.at("isYing"), json(i == 2));
        }
    }

    void allMovingLinesAreReckonedAgainstThePrimaryPalace()
    {
        const json chart = chartOn({6, 6, 6, 6, 6, 6}, "jia", "zi");
        QCOMPARE(chart.at("primaryHexagram").at("name"), json("坤为地"));
        QCOMPARE(chart.at("changedHexagram").at("name"), json("乾为天"));
        QCOMPARE(chart.at("input").at("lineStatesBottomUp"),
                 json({"oldYin", "oldYin", "oldYin", "oldYin", "oldYin", "oldYin"}));
        const char* relations[] = {"wealth", "officials", "siblings", "parents", "offspring", "siblings"};
        for (std::size_t i = 0; i < 6; ++i) {
            const json& line = chart.at("linesBottomUp").at(i);
            QCOMPARE(line.at("yinYang"), json("yin"));
            QCOMPARE(line.at("moving"), json(true));
            QCOMPARE(line.at("changedTo"), json("yang"));
            QCOMPARE(line.at("changedLine").at("yinYang"), json("yang"));
            QCOMPARE(line.at("changedLine").at("sixRelation"), json(relations[i]));
        }
    }

    void hiddenSpiritShowsOnlyForAMissingRelation()
    {
        // 天风姤 lacks 妻财; 乾为天 carries it on line 2 (甲寅), below the flying 辛亥.
        const json chart = chartOn({8, 7, 7, 7, 7, 7}, "jia", "zi");
        QCOMPARE(chart.at("primaryHexagram").at("name"), json("天风姤"));
        const json& lines = chart.at("linesBottomUp");
        for (std::size_t i = 0; i < 6; ++i) {
            if (i == 1)
                continue;
            QCOMPARE(lines.at(i).at("hiddenSpirits"), json::array());
            QCOMPARE(lines.at(i).at("flyingSpirit"), json(nullptr));
        }
        json hidden = lineObject("wealth", "jia", "yin", "wood", "甲寅");
        // The position counts from 1, so it is 2 for the line at index 1. A hidden spirit has this
        // key on top of the shared five, and the flying spirit below is compared without it.
        hidden["sourcePurePalacePosition"] = 2;
        QCOMPARE(lines.at(1).at("hiddenSpirits"), json::array({hidden}));
        QCOMPARE(lines.at(1).at("flyingSpirit"), lineObject("offspring", "xin", "hai", "water", "辛亥"));
    }

    void starsMatchEveryPrimaryLineBottomFirst()
    {
        // 水雷屯 carries 子 on lines 1 and 6 and 申 on line 4; an 乙 day's nobleman is 子 and 申.
        const json chart = chartOn({7, 8, 8, 8, 7, 8}, "yi", "chou");
        QCOMPARE(chart.at("primaryHexagram").at("codeBottomUp"), json("100010"));
        const json& nobleman = chart.at("shenSha").at(2);
        QCOMPARE(nobleman.at("code"), json("nobleman"));
        QCOMPARE(nobleman.at("values"), json({"zi", "shen"}));
        const json& matches = nobleman.at("matches");
        // Two star values give three matches because 子 sits on two lines. They come in line order
        // 1, 4, 6, not grouped by value.
        QCOMPARE(matches.size(), std::size_t(3));
        QCOMPARE(matches.at(0).at("position"), json(1));
        // The text joins line name, relation, branch and element. The relation is against 水雷屯's
        // palace 坎 (water): 子 is water too, so siblings, and 申 is metal, which generates water, so
        // parents.
        QCOMPARE(matches.at(0).at("matchedText"), json("初爻，兄弟子水"));
        QCOMPARE(matches.at(1).at("position"), json(4));
        QCOMPARE(matches.at(1).at("matchedText"), json("四爻，父母申金"));
        QCOMPARE(matches.at(2).at("position"), json(6));
        QCOMPARE(matches.at(2).at("matchedText"), json("上爻，兄弟子水"));
        QVERIFY(!matches.at(0).contains("element"));
        // 丑 day: peach blossom 午, travel horse 亥, canopy 丑; 乙: prosperity 卯, literary 午.
        QCOMPARE(chart.at("shenSha").at(0).at("values"), json({"wu"}));
        // The array has its own order: the canopy stands at index 5, after the stars taken from
        // the stem 乙.
        QCOMPARE(chart.at("shenSha").at(1).at("values"), json({"hai"}));
        QCOMPARE(chart.at("shenSha").at(3).at("values"), json({"mao"}));
        QCOMPARE(chart.at("shenSha").at(4).at("values"), json({"wu"}));
        QCOMPARE(chart.at("shenSha").at(5).at("values"), json({"chou"}));
        // 水雷屯 carries 子寅辰申戌子 and no 午, so the star keeps its value but has an empty match array.
        QCOMPARE(chart.at("shenSha").at(0).at("matches"), json::array());
        // 乙丑 lies in the 甲子 decade: 戌 and 亥 are void.
        QCOMPARE(chart.at("calendar").at("xunKongBranches"), json({"xu", "hai"}));
    }

    void voidBranchesFollowTheDayDecade_data()
    {
        QTest::addColumn<QString>("stem");
        QTest::addColumn<QString>("branch");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        // A decade is ten days from a 甲 day, and the two branches it doesn't reach are void. 甲子
        // and 癸酉 are the ends of one decade and share a pair; 甲戌 opens the next, runs from 戌 to 未
        // and leaves 申 and 酉.
        QTest::newRow("甲子") << "jia" << "zi" << "xu" << "hai";
        QTest::newRow("癸酉") << "gui" << "you" << "xu" << "hai";
        QTest::newRow("甲戌") << "jia" << "xu" << "shen" << "you";
        QTest::newRow("甲寅") << "jia" << "yin" << "zi" << "chou";
        QTest::newRow("癸亥") << "gui" << "hai" << "zi" << "chou";
    }

    void voidBranchesFollowTheDayDecade()
    {
        QFETCH(QString, stem);
        QFETCH(QString, branch);
        QFETCH(QString, first);
        QFETCH(QString, second);
        const json chart = chartOn({7, 7, 7, 7, 7, 7}, stem.toUtf8().constData(), branch.toUtf8().constData());
        QCOMPARE(chart.at("calendar").at("xunKongBranches"),
                 json({first.toStdString(), second.toStdString()}));
    }
};

SHIYUAN_TEST(ChartSnapshotTest)
#include "ChartSnapshotTest.moc"
