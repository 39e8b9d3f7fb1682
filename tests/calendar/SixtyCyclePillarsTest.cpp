/*
 * Checks the four pillars of an instant against fixed expected values, along with their texts and
 * the year range. Six numbers become a SolarTime, whose sixtyCycleHour yields the year, month, day
 * and hour pillars, joined here into one string. The rows sit on both sides of the turning points:
 * late evening for the day, solar terms for the month, and 立春 for the year.
 */
#include "calendar/LunarDay.h"
#include "calendar/SixtyCyclePillars.h"
#include "support/TestRegistry.h"

#include <QTest>

#include <stdexcept>

using namespace calendar;

class SixtyCyclePillarsTest : public QObject {
    Q_OBJECT

private slots:
    void pillarsOfAnInstant_data()
    {
        QTest::addColumn<QList<int>>("time");
        QTest::addColumn<QString>("pillars");
        QTest::newRow("new-year night 00:30") << QList<int>{2024, 2, 10, 0, 30, 0} << "甲辰 丙寅 甲辰 甲子";
        // The day pillar has already moved on to 乙巳, and the hour's stem follows that new day: the
        // hour 子 is 甲子 at 00:30 but 丙子 here.
        QTest::newRow("new-year night 23:30") << QList<int>{2024, 2, 10, 23, 30, 0} << "甲辰 丙寅 乙巳 丙子";
        QTest::newRow("before 立春") << QList<int>{2024, 2, 4, 16, 27, 6} << "癸卯 乙丑 戊戌 庚申";
        QTest::newRow("at 立春") << QList<int>{2024, 2, 4, 16, 27, 7} << "甲辰 丙寅 戊戌 庚申";
        // The lunar year begins on 10 February, yet the year pillar is already 甲辰, because it
        // turned at 立春 three days earlier.
        QTest::newRow("立春 to new year") << QList<int>{2024, 2, 7, 12, 0, 0} << "甲辰 丙寅 辛丑 甲午";
        QTest::newRow("after the December solstice") << QList<int>{2024, 12, 25, 12, 0, 0} << "甲辰 丙子 癸亥 戊午";
        QTest::newRow("January before 小寒") << QList<int>{2025, 1, 3, 12, 0, 0} << "甲辰 丙子 壬申 丙午";
        QTest::newRow("January after 小寒") << QList<int>{2025, 1, 10, 12, 0, 0} << "甲辰 丁丑 己卯 庚午";
        QTest::newRow("in a leap month") << QList<int>{2023, 4, 1, 12, 0, 0} << "癸卯 乙卯 己丑 庚午";
        QTest::newRow("first second") << QList<int>{1900, 1, 1, 0, 0, 0} << "己亥 丙子 甲戌 甲子";
        // At 23:59:59 the day pillar is that of the following date, so 戊申 belongs to 1 January
        // 2101.
        QTest::newRow("last second") << QList<int>{2100, 12, 31, 23, 59, 59} << "庚申 戊子 戊申 壬子";
    }

    void pillarsOfAnInstant()
    {
        QFETCH(QList<int>, time);
        QFETCH(QString, pillars);
        const SixtyCycleHour hour = SolarTime(time[0], time[1], time[2], time[3], time[4], time[5]).sixtyCycleHour();
        const std::string got = hour.yearPillar().name() + " " + hour.monthPillar().name() + " "
            + hour.dayPillar().name() + " " + hour.hourPillar().name();
        QCOMPARE(QString::fromStdString(got), pillars);
    }

    void textsAndTheTwoDayPillars()
    {
        const SixtyCycleHour early = SolarTime(2024, 2, 10, 0, 30, 0).sixtyCycleHour();
        QCOMPARE(early.text(), std::string("甲辰年丙寅月甲辰日甲子时"));
        QCOMPARE(early.name(), std::string("甲子时"));
        QCOMPARE(early.sixtyCycleDay().name(), std::string("甲辰日"));
        QCOMPARE(early.sixtyCycleDay().sixtyCycleMonth().text(), std::string("甲辰年丙寅月"));
        // At 23:30 the pillar day is the next one, the lunar day of the civil date is not.
        const SolarTime late(2024, 2, 10, 23, 30, 0);
        QCOMPARE(late.sixtyCycleHour().dayPillar().name(), std::string("乙巳"));
        QCOMPARE(late.solarDay().lunarDay().sixtyCycle().name(), std::string("甲辰"));
        // Between 立春 and the new year the lunar year is still 2023.
        QCOMPARE(SolarDay(2024, 2, 7).lunarDay().lunarMonth().year(), 2023);
    }

    void sixtyCycleYearRange()
    {
        QCOMPARE(SixtyCycleYear::fromYear(-1).year(), -1);
        QCOMPARE(SixtyCycleYear::fromYear(2024).name(), std::string("甲辰年"));
        // QFAIL directly follows the call, so it is reached only if nothing was thrown; the
        // message is compared as well, which ties the failure to the year passed in.
        try {
            SixtyCycleYear::fromYear(10000);
            QFAIL("accepted 10000");
        } catch (const std::invalid_argument& error) {
            QCOMPARE(std::string(error.what()), std::string("illegal sixty cycle year: 10000"));
        }
    }
};

SHIYUAN_TEST(SixtyCyclePillarsTest)
#include "SixtyCyclePillarsTest.moc"
