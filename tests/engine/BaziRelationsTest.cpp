/*
 * Data-driven checks of the relation texts that engine::baziRelations derives from a list of four
 * pillar names, with "-" where a pillar is absent. Each row pairs one chart with the complete
 * expected list, so a missing, extra or reordered text fails the test. The rows fix the order as
 * stem texts, then branch texts with pairs ahead of triples, then whole-pillar texts.
 */
#include "engine/BaziRelations.h"
#include "BaziTestText.h"
#include "support/TestRegistry.h"

#include <QTest>

using bazitest::pillars;
using bazitest::split;

class BaziRelationsTest : public QObject {
    Q_OBJECT

private slots:
    void relations_data()
    {
        QTest::addColumn<QStringList>("input");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("combine, clash, harm, whole-pillar texts")
            << pillars("甲子 己丑 庚午 甲子")
            << split("天干：甲己相合 天干：甲庚相冲 地支：子丑六合 地支：子午相冲 地支：丑午相害 "
                     "整柱：甲子、己丑天地合 整柱：甲子、庚午天克地冲 整柱：甲子伏吟");
        QTest::newRow("three harmony with absent hour")
            << pillars("庚申 甲子 壬辰 -") << split("天干：甲庚相冲 地支：申子辰三合水局");
        // Order inside a text does not always follow pillar position: 癸克丙 puts the controlling
        // stem first, and 丁亥、癸巳 names the fourth pillar before the second.
        QTest::newRow("three punishment and reordered whole pair")
            << pillars("丙寅 癸巳 庚申 丁亥")
            << split("天干：癸克丙 天干：丙克庚 天干：丁癸相冲 天干：丁克庚 地支：寅巳相害 地支：寅巳相刑 "
                     "地支：寅申相冲 地支：寅申相刑 地支：寅亥六合 地支：寅亥相破 地支：巳申六合 地支：巳申相破 "
                     "地支：巳申相刑 地支：巳亥相冲 地支：申亥相害 地支：寅巳申三刑 "
                     "整柱：丙寅、庚申天克地冲 整柱：丁亥、癸巳天克地冲");
        QTest::newRow("chart of the annotation example")
            << pillars("甲子 丙寅 戊辰 庚申")
            << split("天干：甲克戊 天干：甲庚相冲 天干：丙克庚 地支：寅申相冲 地支：寅申相刑 "
                     "地支：申子辰三合水局 整柱：丙寅、庚申天克地冲");
        QTest::newRow("all empty") << pillars("- - - -") << QStringList();
        QTest::newRow("single pillar") << pillars("- 甲子 - -") << QStringList();
        QTest::newRow("self punishment") << pillars("- - 甲午 丙午") << split("地支：午午自刑");
        QTest::newRow("same branch without self punishment") << pillars("甲子 丙子 - -") << QStringList();
        // 申 and 辰 without 子 count as arching; with 子 present, as in the absent-hour row, only the
        // full 三合 text appears.
        QTest::newRow("arching without middle") << pillars("庚申 - 壬辰 -") << split("地支：申辰拱合水局");
        QTest::newRow("half with first") << pillars("庚申 甲子 - -") << split("天干：甲庚相冲 地支：申子半合水局");
        QTest::newRow("half with last") << pillars("甲子 - 壬辰 -") << split("地支：子辰半合水局");
        QTest::newRow("stems of one element and generating give nothing")
            << pillars("甲子 乙丑 丙子 -") << split("地支：子丑六合");
        QTest::newRow("directional set") << pillars("甲寅 乙卯 丙辰 -")
                                         << split("地支：卯辰相害 地支：寅卯辰三会木局");
        // Four equal pillars form six pairs but give one text, and 子 with 子 adds no punishment.
        QTest::newRow("identical pillars listed once")
            << pillars("甲子 甲子 甲子 甲子") << split("整柱：甲子伏吟");
        QTest::newRow("whole combination needs branch combination too")
            << pillars("甲子 己丑 - -") << split("天干：甲己相合 地支：子丑六合 整柱：甲子、己丑天地合");
    }

    void relations()
    {
        QFETCH(QStringList, input);
        QFETCH(QStringList, expected);
        QCOMPARE(engine::baziRelations(input), expected);
    }
};

SHIYUAN_TEST(BaziRelationsTest)
#include "BaziRelationsTest.moc"
