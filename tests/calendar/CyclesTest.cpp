/*
 * Checks the cyclic names of the calendar: positions outside a cycle wrap, a sixty-cycle pair
 * splits into its stem and branch, names lead back to positions, and equality goes by text. The
 * values are built afresh in each test, so the tests need no order.
 */
#include "calendar/EarthBranch.h"
#include "calendar/HeavenStem.h"
#include "calendar/SixtyCycle.h"
#include "calendar/SolarYear.h"
#include "support/TestRegistry.h"

#include <QTest>

#include <stdexcept>
#include <string>

using namespace calendar;

class CyclesTest : public QObject {
    Q_OBJECT

private slots:
    void integerPositionsWrapAround()
    {
        // Wrapping must work below zero too, where the C++ remainder is negative: -11 % 10 is -1,
        // but the stem wanted is 9. Likewise -121 + 180 gives 59, and 59 + 61 = 120 comes back to
        // 0.
        QCOMPARE(EarthBranch(-1).name(), std::string("亥"));
        QCOMPARE(EarthBranch(12).name(), std::string("子"));
        QCOMPARE(HeavenStem(-11).name(), std::string("癸"));
        QCOMPARE(HeavenStem(-11).index(), 9);
        QCOMPARE(SixtyCycle(60).name(), std::string("甲子"));
        QCOMPARE(SixtyCycle(0).next(-1).name(), std::string("癸亥"));
        QCOMPARE(SixtyCycle(59).next(61).name(), std::string("甲子"));
        QCOMPARE(SixtyCycle(-121).index(), 59);
    }

    void pairsSplitIntoStemAndBranch()
    {
        // 25 % 10 = 5 gives the stem 己 and 25 % 12 = 1 the branch 丑.
        const SixtyCycle pair(25);
        QCOMPARE(pair.name(), std::string("己丑"));
        QCOMPARE(pair.heavenStem().name(), std::string("己"));
        QCOMPARE(pair.earthBranch().name(), std::string("丑"));
        const std::string all = "甲子乙丑丙寅丁卯戊辰己巳庚午辛未壬申癸酉甲戌乙亥丙子丁丑戊寅己卯庚辰辛巳壬午癸未"
                                "甲申乙酉丙戌丁亥戊子己丑庚寅辛卯壬辰癸巳甲午乙未丙申丁酉戊戌己亥庚子辛丑壬寅癸卯"
                                "甲辰乙巳丙午丁未戊申己酉庚戌辛亥壬子癸丑甲寅乙卯丙辰丁巳戊午己未庚申辛酉壬戌癸亥";
        std::string joined;
        for (int i = 0; i < 60; ++i) {
            const SixtyCycle cycle(i);
            joined += cycle.name();
            QCOMPARE(cycle.text(), cycle.name());
            // The way back from name to position holds for all 60 pairs.
            QCOMPARE(SixtyCycle(cycle.name()).index(), i);
            QCOMPARE(cycle.size(), 60);
        }
        QCOMPARE(joined, all);
        QCOMPARE(HeavenStem(3).text(), HeavenStem(3).name());
        QCOMPARE(EarthBranch(3).size(), 12);
    }

    void unknownNameIsRefused()
    {
        try {
            // Stem and branch of a pair share the parity of its position, so 甲 (0) never meets 丑
            // (1).
            SixtyCycle unknown("甲丑");
            QFAIL("an unknown pair name was accepted");
        } catch (const std::invalid_argument& error) {
            QCOMPARE(std::string(error.what()), std::string("illegal name: 甲丑"));
        }
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, SixtyCycle(std::string("甲")));
    }

    void equalityLooksOnlyAtTexts()
    {
        const SixtyCycle pair(13);
        const SixtyCycle copy = pair;
        QVERIFY(pair.equals(copy));
        QVERIFY(!pair.equals(SixtyCycle(14)));
        // Different classes with byte-equal texts compare equal.
        QVERIFY(HeavenStem(0).equals(HeavenStem(10)));
        // equals takes an object of another class; here the texts 甲 and 子 differ.
        QVERIFY(!HeavenStem(0).equals(EarthBranch(0)));
        QVERIFY(SolarYear(2024).equals(SolarYear(2024)));
    }
};

SHIYUAN_TEST(CyclesTest)
#include "CyclesTest.moc"
