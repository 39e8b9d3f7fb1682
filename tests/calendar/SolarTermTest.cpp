/*
 * Checks solar terms from two sides: a term looked up by year and index must give the right
 * instant, and a date or instant must give the right term. The first path goes from SolarTerm
 * through its Julian day to a SolarTime, the second from SolarDay or SolarTime back to a term.
 * Dates count whole days from the term's date, while instants change term at the exact second.
 */
#include "calendar/JulianDay.h"
#include "calendar/SixtyCyclePillars.h"
#include "calendar/SolarTerm.h"
#include "calendar/SolarTime.h"
#include "support/TestRegistry.h"

#include <QTest>

#include <cstdio>

using namespace calendar;

namespace {

// Zero padding gives the text a fixed width, so it can be compared directly with the instants
// written in the rows.
std::string timeText(const SolarTime& t)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", t.year(), t.month(), t.day(), t.hour(),
                  t.minute(), t.second());
    return buffer;
}

} // namespace

class SolarTermTest : public QObject {
    Q_OBJECT

private slots:
    void termInstantsToTheSecond_data()
    {
        QTest::addColumn<int>("year");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("instant");
        // A term year opens with the solstice of the preceding December, so index 0 of 1900 lies
        // in 1899.
        QTest::newRow("1899 solstice") << 1900 << 0 << "冬至" << "1899-12-22T08:56:12";
        QTest::newRow("1900 小寒") << 1900 << 1 << "小寒" << "1900-01-06T02:03:57";
        QTest::newRow("1900 立春") << 1900 << 3 << "立春" << "1900-02-04T13:51:31";
        QTest::newRow("1900 惊蛰") << 1900 << 5 << "惊蛰" << "1900-03-06T08:21:52";
        QTest::newRow("2024 小寒") << 2024 << 1 << "小寒" << "2024-01-06T04:49:22";
        QTest::newRow("2024 立春") << 2024 << 3 << "立春" << "2024-02-04T16:27:07";
        QTest::newRow("2024 惊蛰") << 2024 << 5 << "惊蛰" << "2024-03-05T10:22:45";
        QTest::newRow("2024 solstice") << 2025 << 0 << "冬至" << "2024-12-21T17:20:35";
        // These three come out 24 s before the instants once published for them; Delta T so far ahead is an
        // extrapolation, and the calendar keeps its own.
        QTest::newRow("2100 立冬") << 2100 << 21 << "立冬" << "2100-11-07T16:19:42";
        QTest::newRow("2100 大雪") << 2100 << 23 << "大雪" << "2100-12-07T09:39:43";
        QTest::newRow("2100 solstice") << 2101 << 0 << "冬至" << "2100-12-22T03:50:28";
    }

    void termInstantsToTheSecond()
    {
        QFETCH(int, year);
        QFETCH(int, index);
        QFETCH(QString, name);
        QFETCH(QString, instant);
        const SolarTerm term = SolarTerm::fromIndex(year, index);
        QCOMPARE(QString::fromStdString(term.name()), name);
        QCOMPARE(QString::fromStdString(timeText(term.julianDay().solarTime())), instant);
    }

    void indexesWrapIntoNeighbouringYears()
    {
        // A year holds the indexes 0 to 23. Index 24 therefore becomes index 0 of 2025, and -1
        // becomes index 23 of 2023, which is 大雪.
        const SolarTerm past = SolarTerm::fromIndex(2024, 24);
        QCOMPARE(past.year(), 2025);
        QCOMPARE(past.index(), 0);
        const SolarTerm before = SolarTerm::fromIndex(2024, -1);
        QCOMPARE(before.year(), 2023);
        QCOMPARE(before.name(), std::string("大雪"));
        const SolarTerm spring = SolarTerm::fromIndex(2024, 3);
        QCOMPARE(spring.next(-3).year(), 2024);
        QCOMPARE(spring.next(-3).name(), std::string("冬至"));
        // Starting from index 3, three steps back still reach index 0 of 2024, and the fourth
        // crosses into 2023. Going forward, 3 + 21 = 24 wraps to index 0 of 2025.
        QCOMPARE(spring.next(-4).year(), 2023);
        QCOMPARE(spring.next(21).year(), 2025);
        QCOMPARE(spring.next(21).index(), 0);
        // Days are counted from 1 January 2000: 8766 days lead to 1 January 2024, and 34 more to 4
        // February, giving 8800.
        QCOMPARE(spring.approximateDay(), 8800.0);
        QCOMPARE(spring.text(), spring.name());
    }

    void termDayOfADate_data()
    {
        QTest::addColumn<QList<int>>("date");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("termYear");
        QTest::newRow("December after the solstice") << QList<int>{2024, 12, 25} << "冬至第5天" << 2025;
        // The count starts at 1 on the term's own date, although the solstice falls only at
        // 17:20:35. By the same rule 25 December is day 25 - 21 + 1 = 5.
        QTest::newRow("the solstice's own date") << QList<int>{2024, 12, 21} << "冬至第1天" << 2025;
        QTest::newRow("December before the solstice") << QList<int>{2024, 12, 20} << "大雪第15天" << 2024;
        // The solstice fell on 22 December 2023, so ten days of December and three of January make
        // day 13.
        QTest::newRow("early January") << QList<int>{2024, 1, 3} << "冬至第13天" << 2024;
        QTest::newRow("spring start date") << QList<int>{2024, 2, 4} << "立春第1天" << 2024;
        QTest::newRow("惊蛰 date") << QList<int>{2024, 3, 5} << "惊蛰第1天" << 2024;
        // Its solstice lies before the first date of the calendar.
        QTest::newRow("first date of the calendar") << QList<int>{1, 1, 1} << "冬至第10天" << 1;
    }

    void termDayOfADate()
    {
        QFETCH(QList<int>, date);
        QFETCH(QString, text);
        QFETCH(int, termYear);
        const SolarTermDay day = SolarDay(date[0], date[1], date[2]).solarTermDay();
        QCOMPARE(QString::fromStdString(day.text()), text);
        QCOMPARE(day.solarTerm().year(), termYear);
        QCOMPARE(day.name(), day.solarTerm().name());
    }

    void termOfAnInstantTurnsAtTheExactTime()
    {
        // By date, the whole of 4 February counts as 立春; by instant, 大寒 stays in force until one
        // second before the term begins.
        QCOMPARE(SolarTime(2024, 2, 4, 16, 27, 6).term().name(), std::string("大寒"));
        QCOMPARE(SolarTime(2024, 2, 4, 16, 27, 7).term().name(), std::string("立春"));
        QCOMPARE(SolarTime(2024, 3, 5, 10, 0, 0).term().name(), std::string("雨水"));
        QCOMPARE(SolarTime(2024, 3, 5, 10, 30, 0).term().name(), std::string("惊蛰"));
        const SolarTerm solstice = SolarTime(2024, 12, 21, 17, 20, 35).term();
        QCOMPARE(solstice.name(), std::string("冬至"));
        QCOMPARE(solstice.year(), 2025);
        QCOMPARE(SolarTime(2024, 12, 21, 17, 20, 34).term().name(), std::string("大雪"));
    }

    void firstDaysOfTheCalendarHaveTermAndPillars()
    {
        // The term in force began in December of year 0, which no caller passed or can pass.
        const SolarTime first(1, 1, 1, 0, 0, 0);
        QCOMPARE(first.term().name(), std::string("冬至"));
        QCOMPARE(first.term().year(), 1);
        // Both instants lie before 立春 of year 1, so they must share a year pillar. Comparing them
        // with each other needs no fixed name.
        QCOMPARE(first.sixtyCycleHour().yearPillar().name(), SolarTime(1, 1, 20, 0, 0, 0).sixtyCycleHour().yearPillar().name());
        QCOMPARE(SolarTime(1, 1, 5, 23, 0, 0).term().name(), std::string("冬至"));
    }
};

SHIYUAN_TEST(SolarTermTest)
#include "SolarTermTest.moc"
