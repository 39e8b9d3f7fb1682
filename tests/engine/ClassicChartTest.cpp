/*
 * Checks computeClassicChart through its native structures: the pillars, relations, hidden pillars
 * and spirits of six lines, compared as Chinese text. Each test passes a six-digit code written
 * from the bottom line up, a BaZi in which just the day is set, and the moving positions counted
 * from 1. The result is indexed from 0, so position 6 is chart[5].
 */
#include "engine/ClassicChart.h"
#include "support/TestRegistry.h"

#include <QTest>

#include <string>
#include <vector>

using namespace engine;

namespace {

std::string pillarText(const GanZhi& g)
{
    return stemNameOf(g) + branchNameOf(g);
}

// Stems and branches pair up only when both indices are even or both odd, so stem % 2 gives the
// lowest branch that makes a real pillar: 4 becomes 戊子 and 9 becomes 癸丑. The other pillars keep
// their defaults.
BaZi dayStem(int stem)
{
    BaZi baZi;
    baZi.day = GanZhi{stem, stem % 2};
    return baZi;
}

} // namespace

class ClassicChartTest : public QObject {
    Q_OBJECT

private slots:
    void workedChart()
    {
        const ClassicChart chart = computeClassicChart("111111", dayStem(0), {6});
        // Columns are main, changed and hidden, each as pillar and relation, then the spirit. All
        // relations are against 乾's metal, so the changed 丁亥 (water) is 子孙.
        const char* rows[6][7] = {
            {"甲子", "子孙", "甲子", "子孙", "甲子", "子孙", "青龙"}, {"甲寅", "妻财", "甲寅", "妻财", "甲寅", "妻财", "朱雀"},
            {"甲辰", "父母", "甲辰", "父母", "甲辰", "父母", "勾陈"}, {"壬午", "官鬼", "丁亥", "子孙", "壬午", "官鬼", "螣蛇"},
            {"壬申", "兄弟", "丁酉", "兄弟", "壬申", "兄弟", "白虎"}, {"壬戌", "父母", "丁未", "父母", "壬戌", "父母", "玄武"},
        };
        for (std::size_t i = 0; i < 6; ++i) {
            const ClassicLine& line = chart[i];
            QCOMPARE(pillarText(line.mainPillar), std::string(rows[i][0]));
            QCOMPARE(line.mainRelative, std::string(rows[i][1]));
            QCOMPARE(pillarText(line.changedPillar), std::string(rows[i][2]));
            QCOMPARE(line.changedRelative, std::string(rows[i][3]));
            QCOMPARE(pillarText(line.hiddenPillar), std::string(rows[i][4]));
            QCOMPARE(line.hiddenRelative, std::string(rows[i][5]));
            QCOMPARE(line.spirit, std::string(rows[i][6]));
        }
        QCOMPARE(chart[5].changedElement, std::string("土"));
        QCOMPARE(chart[0].mainElement, std::string("水"));
    }

    void hiddenSpiritsComeFromThePurePalace()
    {
        // 地水师: palace 坎 (water), hidden spirits from 坎为水.
        const ClassicChart chart = computeClassicChart("010000", dayStem(0), {});
        const char* main[] = {"戊寅", "戊辰", "戊午", "癸丑", "癸亥", "癸酉"};
        const char* mainRelations[] = {"子孙", "官鬼", "妻财", "官鬼", "兄弟", "父母"};
        const char* hidden[] = {"戊寅", "戊辰", "戊午", "戊申", "戊戌", "戊子"};
        const char* hiddenRelations[] = {"子孙", "官鬼", "妻财", "父母", "官鬼", "兄弟"};
        for (std::size_t i = 0; i < 6; ++i) {
            QCOMPARE(pillarText(chart[i].mainPillar), std::string(main[i]));
            QCOMPARE(chart[i].mainRelative, std::string(mainRelations[i]));
            QCOMPARE(pillarText(chart[i].hiddenPillar), std::string(hidden[i]));
            QCOMPARE(chart[i].hiddenRelative, std::string(hiddenRelations[i]));
            // No moving line: the changed fields stay fresh.
            QCOMPARE(chart[i].changedPillar.stem, 0);
            QCOMPARE(chart[i].changedPillar.branch, 0);
            // Indices 0 and 0 also spell the real pillar 甲子, so the empty relation and element are
            // what mark a line without a changed pillar.
            QVERIFY(chart[i].changedRelative.empty() && chart[i].changedElement.empty());
        }
        // 坎为水 is the pure hexagram of its own palace, so its hidden pillars must equal the main
        // ones.
        const ClassicChart pure = computeClassicChart("010010", dayStem(0), {});
        for (const ClassicLine& line : pure) {
            QCOMPARE(pillarText(line.hiddenPillar), pillarText(line.mainPillar));
            QCOMPARE(line.hiddenRelative, line.mainRelative);
        }
    }

    void allMovingGivesTheComplementAgainstThePrimaryPalace()
    {
        // 坤为地 (earth) changing into 乾为天: 乾's na jia reckoned against earth.
        const ClassicChart chart = computeClassicChart("000000", dayStem(0), {1, 2, 3, 4, 5, 6});
        const char* changed[] = {"甲子", "甲寅", "甲辰", "壬午", "壬申", "壬戌"};
        const char* relations[] = {"妻财", "官鬼", "兄弟", "父母", "子孙", "兄弟"};
        for (std::size_t i = 0; i < 6; ++i) {
            QCOMPARE(pillarText(chart[i].changedPillar), std::string(changed[i]));
            QCOMPARE(chart[i].changedRelative, std::string(relations[i]));
        }
    }

    void spiritsStartFromTheDayStem_data()
    {
        QTest::addColumn<int>("stem");
        QTest::addColumn<QStringList>("spirits");
        const QStringList fromDragon{"青龙", "朱雀", "勾陈", "螣蛇", "白虎", "玄武"};
        const QStringList fromSnake{"螣蛇", "白虎", "玄武", "青龙", "朱雀", "勾陈"};
        const QStringList fromTortoise{"玄武", "青龙", "朱雀", "勾陈", "螣蛇", "白虎"};
        QTest::newRow("甲") << 0 << fromDragon;
        QTest::newRow("乙") << 1 << fromDragon;
        QTest::newRow("丙") << 2 << QStringList{"朱雀", "勾陈", "螣蛇", "白虎", "玄武", "青龙"};
        QTest::newRow("戊") << 4 << QStringList{"勾陈", "螣蛇", "白虎", "玄武", "青龙", "朱雀"};
        QTest::newRow("己") << 5 << fromSnake;
        QTest::newRow("辛") << 7 << QStringList{"白虎", "玄武", "青龙", "朱雀", "勾陈", "螣蛇"};
        QTest::newRow("壬") << 8 << fromTortoise;
        QTest::newRow("癸") << 9 << fromTortoise;
    }

    void spiritsStartFromTheDayStem()
    {
        QFETCH(int, stem);
        QFETCH(QStringList, spirits);
        // Hexagram and moving line are the same for every row, so a difference between rows can
        // come only from the stem.
        const ClassicChart chart = computeClassicChart("101101", dayStem(stem), {2});
        for (std::size_t i = 0; i < 6; ++i)
            QCOMPARE(QString::fromStdString(chart[i].spirit), spirits[static_cast<int>(i)]);
    }
};

SHIYUAN_TEST(ClassicChartTest)
#include "ClassicChartTest.moc"
