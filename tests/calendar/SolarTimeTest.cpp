/*
 * Checks the civil calendar types: their texts, the order and limits of their range checks,
 * conversion to and from Julian days, and moving or comparing instants. The calendar under test
 * drops ten days in October 1582 and changes its leap rule there, so several slots cross that gap.
 * Instants are mostly compared as text, which covers all six fields at once.
 */
#include "calendar/JulianDay.h"
#include "calendar/SolarDay.h"
#include "calendar/SolarMonth.h"
#include "calendar/SolarTime.h"
#include "calendar/SolarYear.h"
#include "support/ErrorText.h"
#include "support/TestRegistry.h"

#include <QTest>

#include <climits>

#include <functional>
#include <stdexcept>
#include <string>

using namespace calendar;

namespace {

using shiyuan::test::failureOf;

std::string timeText(const SolarTime& t)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", t.year(), t.month(), t.day(), t.hour(),
                  t.minute(), t.second());
    return buffer;
}

} // namespace

class SolarTimeTest : public QObject {
    Q_OBJECT

private slots:
    void namesAndTexts()
    {
        QCOMPARE(SolarYear(2024).name(), std::string("2024年"));
        QCOMPARE(SolarMonth(2024, 3).name(), std::string("3月"));
        QCOMPARE(SolarMonth(2024, 3).text(), std::string("2024年3月"));
        QCOMPARE(SolarDay(2024, 3, 5).name(), std::string("5日"));
        // Dates are written without padding, while the clock fields below keep two digits.
        QCOMPARE(SolarDay(2024, 3, 5).text(), std::string("2024年3月5日"));
        QCOMPARE(SolarTime(2024, 3, 5, 8, 5, 9).name(), std::string("08:05:09"));
        QCOMPARE(SolarTime(2024, 3, 5, 8, 5, 9).text(), std::string("2024年3月5日 08:05:09"));
        QCOMPARE(JulianDay::fromValue(2451545).name(), std::string("2451545.000000"));
    }

    void rangeChecks_data()
    {
        QTest::addColumn<QList<int>>("fields");
        QTest::addColumn<QString>("message");
        // Year, month and day are all out of range here, and the message must name the year, which
        // pins the order of the checks.
        QTest::newRow("year 0 before month") << QList<int>{0, 13, 40, 0, 0, 0} << "illegal solar year: 0";
        QTest::newRow("year 10000") << QList<int>{10000, 1, 1, 0, 0, 0} << "illegal solar year: 10000";
        QTest::newRow("month 13") << QList<int>{2024, 13, 1, 0, 0, 0} << "illegal solar month: 13";
        // 4 October 1582 is followed directly by 15 October, so the days 5 to 14 are refused
        // although they lie below the month's last day number, 31.
        QTest::newRow("reform gap") << QList<int>{1582, 10, 5, 0, 0, 0} << "illegal solar day: 1582-10-5";
        QTest::newRow("reform gap end") << QList<int>{1582, 10, 14, 0, 0, 0} << "illegal solar day: 1582-10-14";
        QTest::newRow("reform 32") << QList<int>{1582, 10, 32, 0, 0, 0} << "illegal solar day: 1582-10-32";
        QTest::newRow("reform 4") << QList<int>{1582, 10, 4, 0, 0, 0} << "accepted";
        QTest::newRow("reform 15") << QList<int>{1582, 10, 15, 0, 0, 0} << "accepted";
        QTest::newRow("reform 31") << QList<int>{1582, 10, 31, 0, 0, 0} << "accepted";
        // Before the reform every fourth year is a leap year, 1500 included. Afterwards a century
        // year needs to be divisible by 400, so 1700 fails and 2000 passes.
        QTest::newRow("julian leap 1500") << QList<int>{1500, 2, 29, 0, 0, 0} << "accepted";
        QTest::newRow("no leap 1700") << QList<int>{1700, 2, 29, 0, 0, 0} << "illegal solar day: 1700-2-29";
        QTest::newRow("leap 2000") << QList<int>{2000, 2, 29, 0, 0, 0} << "accepted";
        QTest::newRow("no leap 2023") << QList<int>{2023, 2, 29, 0, 0, 0} << "illegal solar day: 2023-2-29";
        QTest::newRow("day 0") << QList<int>{2023, 1, 0, 0, 0, 0} << "illegal solar day: 2023-1-0";
        QTest::newRow("hour 24") << QList<int>{2024, 1, 1, 24, 0, 0} << "illegal hour: 24";
        QTest::newRow("minute -1") << QList<int>{2024, 1, 1, 0, -1, 0} << "illegal minute: -1";
        QTest::newRow("second 60") << QList<int>{2024, 1, 1, 0, 0, 60} << "illegal second: 60";
        QTest::newRow("hour before minute") << QList<int>{2024, 1, 1, -1, 60, 60} << "illegal hour: -1";
    }

    void rangeChecks()
    {
        QFETCH(QList<int>, fields);
        QFETCH(QString, message);
        // The fields go in as year, month, day, hour, minute, second. Legal rows expect the word
        // "accepted", the others the text of the error.
        const std::string got = failureOf([&] {
            SolarTime::fromDateTime(fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]);
        });
        QCOMPARE(QString::fromStdString(got), message);
    }

    void reformMonthHasTwentyOneDays()
    {
        // 31 - 10 = 21 days exist, while day numbers still run up to 31. The count must not be
        // used as the highest legal day.
        QCOMPARE(SolarMonth(1582, 10).dayCount(), 21);
        QCOMPARE(SolarMonth(2024, 2).dayCount(), 29);
        QCOMPARE(SolarMonth(1900, 2).dayCount(), 28);
    }

    void julianDayBothWays()
    {
        // Julian days turn at noon, so midnight ends in .5. The two dates around the gap are
        // exactly 1 apart.
        QCOMPARE(JulianDay::fromDateTime(1582, 10, 4, 0, 0, 0).value(), 2299159.5);
        QCOMPARE(JulianDay::fromDateTime(1582, 10, 15, 0, 0, 0).value(), 2299160.5);
        QCOMPARE(JulianDay::fromDateTime(2000, 1, 1, 12, 0, 0).value(), 2451545.0);
        QCOMPARE(timeText(JulianDay::fromValue(2451545.0).solarTime()), std::string("2000-01-01 12:00:00"));
        // Seconds that round up to 60 carry into the minute, hour and day.
        const double lastHalfSecond = JulianDay::fromDateTime(2023, 12, 31, 23, 59, 59).value() + 0.6 / 86400;
        // 59.6 seconds round to 60, which must not appear as a seconds value but push every field
        // up to the new year.
        QCOMPARE(timeText(JulianDay::fromValue(lastHalfSecond).solarTime()), std::string("2024-01-01 00:00:00"));
    }

    void everyDayConvertsBackToItself()
    {
        int failures = 0;
        // Midnights are halves and the step is 1, both exact in a double, so jd does not drift
        // over the millions of steps and can be compared with !=. The hour is checked too, since a
        // slight loss would show as 23:00 of the day before.
        for (double jd = JulianDay::fromDateTime(1, 1, 1, 0, 0, 0).value();
             jd <= JulianDay::fromDateTime(9999, 12, 31, 0, 0, 0).value(); jd += 1) {
            const SolarTime t = JulianDay::fromValue(jd).solarTime();
            if (JulianDay::fromDateTime(t.year(), t.month(), t.day(), 0, 0, 0).value() != jd || t.hour() != 0)
                ++failures;
        }
        // Failures are counted and compared once, so a broken conversion gives one result instead
        // of stopping at the first date.
        QCOMPARE(failures, 0);
    }

    void movingAndOrdering()
    {
        QCOMPARE(timeText(SolarTime(2023, 12, 31, 23, 59, 59).next(1)), std::string("2024-01-01 00:00:00"));
        QCOMPARE(timeText(SolarTime(2024, 3, 1, 0, 0, 0).next(-1)), std::string("2024-02-29 23:59:59"));
        QCOMPARE(timeText(SolarTime(2024, 3, 1, 10, 0, 0).next(0)), std::string("2024-03-01 10:00:00"));
        // One hour after 23:00 on 4 October is midnight of 15 October: moving by seconds skips the
        // missing dates.
        QCOMPARE(timeText(SolarTime(1582, 10, 4, 23, 0, 0).next(3600)), std::string("1582-10-15 00:00:00"));
        QCOMPARE(timeText(SolarTime(2024, 1, 1, 0, 0, 0).next(-86400 * 365)), std::string("2023-01-01 00:00:00"));
        // The extremes of an int count of seconds, with the clock fields added to them.
        QCOMPARE(timeText(SolarTime(2024, 1, 1, 0, 0, 59).next(INT_MAX)), std::string("2092-01-19 03:15:06"));
        // INT_MIN has no positive counterpart in an int, so the count cannot simply be negated in
        // that type. It amounts to 24856 days back and 74752 seconds forward, which is 20:45:52.
        QCOMPARE(timeText(SolarTime(2100, 1, 1, 0, 0, 0).next(INT_MIN)), std::string("2031-12-13 20:45:52"));

        const SolarTime early(2024, 3, 1, 10, 0, 0);
        const SolarTime late(2024, 3, 1, 10, 0, 1);
        const SolarTime nextDay(2024, 3, 2, 0, 0, 0);
        QVERIFY(early.isBefore(late) && !early.isAfter(late));
        QVERIFY(late.isAfter(early) && !late.isBefore(early));
        // The later instant has the smaller hour, so the date must be compared before the clock.
        QVERIFY(late.isBefore(nextDay));
        QVERIFY(SolarTime(2023, 12, 31, 23, 0, 0).isBefore(SolarTime(2024, 1, 1, 0, 0, 0)));
        // The order is strict: an instant is neither before nor after itself.
        QVERIFY(!early.isBefore(early) && !early.isAfter(early));
    }
};

SHIYUAN_TEST(SolarTimeTest)
#include "SolarTimeTest.moc"
