/*
 * Checks the lunar year, month, day and hour classes and the way from a Gregorian date or time to
 * them. Known dates fix the names, the pairs and the borders of months and years; wrong fields
 * must be refused with an exact message. A leap month is written as a negative month number
 * throughout.
 */
#include "calendar/LeapMonthTable.h"
#include "calendar/LunarHour.h"
#include "calendar/SolarTime.h"
#include "support/ErrorText.h"
#include "support/TestRegistry.h"

#include <QTest>

#include <functional>
#include <stdexcept>

using namespace calendar;

namespace {

using shiyuan::test::failureOf;

} // namespace

class LunarCalendarTest : public QObject {
    Q_OBJECT

private slots:
    void namesAndTexts()
    {
        QCOMPARE(LunarYear(2024).name(), std::string("农历甲辰年"));
        QCOMPARE(LunarMonth(2024, 1).text(), std::string("农历甲辰年正月"));
        QCOMPARE(LunarMonth(2023, -2).name(), std::string("闰二月"));
        QCOMPARE(LunarDay(2024, 1, 1).text(), std::string("农历甲辰年正月初一"));
        const LunarHour early(2024, 1, 1, 0, 30, 0);
        QCOMPARE(early.name(), std::string("子时"));
        QCOMPARE(early.sixtyCycle().name(), std::string("甲子"));
        QCOMPARE(early.text(), std::string("农历甲辰年正月初一甲子时"));
        // Both ends of the day fall in 子时, but the pair at 23:30 is the one that opens the next
        // day: 甲子 at 0:30, 丙子 twelve pairs later.
        const LunarHour late(2024, 1, 1, 23, 30, 0);
        QCOMPARE(late.name(), std::string("子时"));
        QCOMPARE(late.sixtyCycle().name(), std::string("丙子"));
        QCOMPARE(LunarHour(2024, 1, 1, 21, 0, 0).name(), std::string("亥时"));
    }

    void gregorianToLunar_data()
    {
        QTest::addColumn<QList<int>>("date");
        QTest::addColumn<QString>("text");
        // The pair belongs to the day, not to the year or the month.
        QTest::addColumn<QString>("pair");
        QTest::newRow("2024 new year") << QList<int>{2024, 2, 10} << "农历甲辰年正月初一" << "甲辰";
        QTest::newRow("eve of 2024") << QList<int>{2024, 2, 9} << "农历癸卯年十二月三十" << "癸卯";
        QTest::newRow("in a leap month") << QList<int>{2023, 4, 1} << "农历癸卯年闰二月十一" << "己丑";
        // The Gregorian year is already 2024, but the lunar year 2023 runs on until February 9.
        QTest::newRow("January across a leap year") << QList<int>{2024, 1, 1} << "农历癸卯年十一月二十" << "甲子";
        QTest::newRow("1900-01-01") << QList<int>{1900, 1, 1} << "农历己亥年十二月初一" << "甲戌";
        // New moons of the fast-formula era near midnight fall on the series' day: 1954-02-03 at 23:55, and
        // 1957-03-02 at 00:12, so that 1957-03-01 is still the thirtieth of the first month.
        QTest::newRow("1954 new year") << QList<int>{1954, 2, 3} << "农历甲午年正月初一" << "庚寅";
        QTest::newRow("1942-09-10") << QList<int>{1942, 9, 10} << "农历壬午年八月初一" << "丙寅";
        QTest::newRow("1943-11-27") << QList<int>{1943, 11, 27} << "农历癸未年十一月初一" << "己丑";
        QTest::newRow("1957-03-01") << QList<int>{1957, 3, 1} << "农历丁酉年正月三十" << "壬申";
        QTest::newRow("1957-03-02") << QList<int>{1957, 3, 2} << "农历丁酉年二月初一" << "癸酉";
        QTest::newRow("2100-12-31") << QList<int>{2100, 12, 31} << "农历庚申年十二月初一" << "丁未";
    }

    void gregorianToLunar()
    {
        QFETCH(QList<int>, date);
        QFETCH(QString, text);
        QFETCH(QString, pair);
        const LunarDay day = SolarDay(date[0], date[1], date[2]).lunarDay();
        QCOMPARE(QString::fromStdString(day.text()), text);
        QCOMPARE(QString::fromStdString(day.sixtyCycle().name()), pair);
    }

    void lastDayOfTheYearBeforeNewYear()
    {
        const LunarDay eve = SolarDay(2024, 2, 9).lunarDay();
        QCOMPARE(eve.lunarMonth().year(), 2023);
        QCOMPARE(eve.lunarMonth().month(), 12);
        // The eve must be the month's own last day, 30 here, so that no day is missing before the
        // first of the new year.
        QCOMPARE(eve.day(), eve.lunarMonth().dayCount());
    }

    void monthLayout()
    {
        const LunarMonth leap(2023, -2);
        // The index counts from 0 and includes the leap month. In 2023 the second month is 1, its
        // leap month 2, and the third month moves from 2 to 3.
        QCOMPARE(leap.indexInYear(), 2);
        QVERIFY(leap.isLeap());
        QCOMPARE(LunarMonth(2023, 3).indexInYear(), 3);
        QCOMPARE(LunarMonth(2023, 2).indexInYear(), 1);
        const LunarMonth first(2024, 1);
        // Julian days begin at noon, so the whole number 2460351 is noon of 2024-02-10.
        QCOMPARE(first.firstJulianDay().value(), 2460351.0);
        QCOMPARE(first.sixtyCycle().name(), std::string("丙寅"));
        // A leap month has no pair of its own; it shares that of the regular month before it.
        QCOMPARE(leap.sixtyCycle().name(), LunarMonth(2023, 2).sixtyCycle().name());
        QCOMPARE(LunarYear(2023).monthCount(), 13);
        QCOMPARE(LunarYear(2024).monthCount(), 12);
    }

    void rangeChecks_data()
    {
        // The number of fields picks the class under test: two make a month, three a day, six an
        // hour.
        QTest::addColumn<QList<int>>("fields");
        QTest::addColumn<QString>("message");
        // The message gives the leap month without its sign, whereas the refusal of -13 below
        // keeps it.
        QTest::newRow("leap month the year lacks") << QList<int>{2024, -2} << "illegal leap month 2 in lunar year2024";
        QTest::newRow("month 0") << QList<int>{2024, 0} << "illegal lunar month: 0";
        QTest::newRow("month 13") << QList<int>{2024, 13} << "illegal lunar month: 13";
        QTest::newRow("month -13") << QList<int>{2024, -13} << "illegal lunar month: -13";
        QTest::newRow("year -2") << QList<int>{-2, 1} << "illegal lunar year: -2";
        QTest::newRow("year 10000") << QList<int>{10000, 1} << "illegal lunar year: 10000";
        // The year -1 is itself accepted, but building one of its months asks for the year before,
        // so the message names -2.
        QTest::newRow("a month of year -1") << QList<int>{-1, 1} << "illegal lunar year: -2";
        QTest::newRow("day 31") << QList<int>{2024, 1, 31} << "illegal day 31 in 农历甲辰年正月";
        QTest::newRow("day 0") << QList<int>{2024, 1, 0} << "illegal day 0 in 农历甲辰年正月";
        QTest::newRow("hour 24") << QList<int>{2024, 1, 1, 24, 0, 0} << "illegal hour: 24";
        QTest::newRow("minute -1") << QList<int>{2024, 1, 1, 0, -1, 0} << "illegal minute: -1";
        QTest::newRow("second 60") << QList<int>{2024, 1, 1, 0, 0, 60} << "illegal second: 60";
    }

    void rangeChecks()
    {
        QFETCH(QList<int>, fields);
        QFETCH(QString, message);
        const std::string failure = failureOf([&] {
            // The objects are built for their checks alone and dropped at once; failureOf hands
            // back the text of the refusal.
            if (fields.size() == 2)
                LunarMonth(fields[0], fields[1]);
            else if (fields.size() == 3)
                LunarDay(fields[0], fields[1], fields[2]);
            else
                LunarHour(fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]);
        });
        QCOMPARE(QString::fromStdString(failure), message);
    }

    void yearMinusOneAndTheTable()
    {
        // -1 is the lowest year accepted, as -2 is refused above.
        QCOMPARE(LunarYear(-1).leapMonth(), 11);
        // The upper limit is kept by the constructor: leapMonthOf itself answers 0 for the year
        // 10000.
        QCOMPARE(failureOf([] { LunarYear(10000); }), std::string("illegal lunar year: 10000"));
        // The failed construction still decoded the table.
        QCOMPARE(LeapMonthTable.size(), std::size_t(12));
        QCOMPARE(LunarYear(2025).leapMonth(), 6);
        QCOMPARE(LunarYear(2024).next(-1).year(), 2023);
    }

    void lunarHourKeepsTheClockFields()
    {
        // At 23:30 the hour's pair already counts with the next day, yet the lunar day stays the
        // first and the clock fields are unchanged.
        const LunarHour late = SolarTime(2024, 2, 10, 23, 30, 0).lunarHour();
        QCOMPARE(late.lunarDay().name(), std::string("初一"));
        QCOMPARE(late.hour(), 23);
        QCOMPARE(late.minute(), 30);
        QCOMPARE(late.sixtyCycle().name(), std::string("丙子"));
        // The way from a clock time must carry the leap month through to the hour's day, not land
        // in the regular second month.
        const LunarHour leap = SolarTime(2023, 4, 1, 8, 0, 0).lunarHour();
        QVERIFY(leap.lunarDay().lunarMonth().isLeap());
    }
};

SHIYUAN_TEST(LunarCalendarTest)
#include "LunarCalendarTest.moc"
