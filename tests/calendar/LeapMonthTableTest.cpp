/*
 * Checks the table of leap months from its packed text up to the months built on it. Decoding is
 * tried on short texts, known years are looked up, and the decoded lists are checked as a whole.
 * Two walks then follow lunar months across years, one through LunarMonth and one through the
 * new-moon functions, and want each month to begin where the last ended.
 */
#include "calendar/LeapMonthTable.h"
#include "calendar/LunarMonth.h"
#include "calendar/TermsAndNewMoons.h"
#include "support/TestRegistry.h"

#include <QTest>

#include <algorithm>
#include <optional>
#include <utility>

using namespace calendar;

class LeapMonthTableTest : public QObject {
    Q_OBJECT

private slots:
    void decodesRunningDifferences()
    {
        QCOMPARE(decodeLeapYears("01"), std::vector<int>{1});
        // Two symbols make a number in base 64, high digit first; '@' stands for 63, so this is 63
        // * 64 + 63.
        QCOMPARE(decodeLeapYears("@@"), std::vector<int>{4095});
        // Each number is added to the year before it: 10, then 10 + 1 = 11, then 11 + 64 = 75.
        QCOMPARE(decodeLeapYears("0a0110"), (std::vector<int>{10, 11, 75}));
        // A symbol outside the alphabet counts as -1.
        QCOMPARE(decodeLeapYears("0!"), std::vector<int>{-1});
    }

    void leapMonthsOfKnownYears_data()
    {
        QTest::addColumn<int>("year");
        QTest::addColumn<int>("leap");
        // The lists hold years 0 to 9999, so -1 is answered without them, and 10000 gives 0 rather
        // than an error.
        QTest::newRow("-1 by rule") << -1 << 11;
        QTest::newRow("2020") << 2020 << 4;
        QTest::newRow("2023") << 2023 << 2;
        QTest::newRow("2024") << 2024 << 0;
        QTest::newRow("2025") << 2025 << 6;
        QTest::newRow("2033") << 2033 << 11;
        QTest::newRow("1900") << 1900 << 8;
        QTest::newRow("10000 in no list") << 10000 << 0;
    }

    void leapMonthsOfKnownYears()
    {
        QFETCH(int, year);
        QFETCH(int, leap);
        QCOMPARE(leapMonthOf(year), leap);
    }

    void listsAreAscendingAndDisjoint()
    {
        // The table is read directly below, so it has to be filled first.
        ensureLunarYearTable();
        QCOMPARE(LeapMonthTable.size(), std::size_t(12));
        std::vector<int> all;
        for (std::size_t m = 0; m < 12; ++m) {
            const auto& list = LeapMonthTable[m];
            // Two symbols are spent on each year.
            QCOMPARE(list.size() * 2, LeapMonthPackedTexts[m].size());
            QVERIFY(std::is_sorted(list.begin(), list.end()));
            QVERIFY(list.front() >= 0 && list.back() <= 9999);
            all.insert(all.end(), list.begin(), list.end());
        }
        std::sort(all.begin(), all.end());
        // A year in two lists would have two leap months. Sorting alone lets equal neighbours
        // pass, so they are sought here.
        QVERIFY(std::adjacent_find(all.begin(), all.end()) == all.end());
        // Roughly seven leap months in nineteen years.
        QVERIFY(all.size() > 3600 && all.size() < 3750);
    }

    // Where the year's opening month moves (the years 9 to 23 open a month early) or the mean month changes
    // (around 237), the lunar months still follow each other without gap or overlap.
    void monthsRunOnThroughCalendarChanges()
    {
        for (const auto& [first, last] : {std::pair{6, 27}, std::pair{233, 243}}) {
            // Empty at the start of a range, since the month before it was not visited.
            std::optional<LunarMonth> previous;
            for (int year = first; year <= last; ++year) {
                const int leap = leapMonthOf(year);
                for (int m = 1; m <= 12; ++m) {
                    for (int sign : {1, -1}) {
                        // A leap month carries the negative number and follows the regular month
                        // of the same number. With leap 0 no month matches.
                        if (sign < 0 && m != leap)
                            continue;
                        const LunarMonth month = LunarMonth::fromYearMonth(year, sign * m);
                        if (previous)
                            QVERIFY2(previous->firstJulianDay().value() + previous->dayCount()
                                         == month.firstJulianDay().value(),
                                     month.text().c_str());
                        previous = month;
                    }
                }
            }
        }
        QCOMPARE(leapMonthOf(23), 10); // the year 23 takes the month before the year 24 opens
    }

    void monthsRunOnAcrossYears()
    {
        // The months of each lunar year, counted from its new-moon base, end where the next year's begin.
        auto offset = [](int year) { return leapMonthOf(year - 1) > 10 ? 3 : 2; };
        for (int year = 1850; year <= 2150; ++year) {
            const double base = lunarYearNewMoonBase(year);
            const int months = leapMonthOf(year) > 0 ? 13 : 12;
            double start = newMoonDay(base + 29.5306 * offset(year));
            for (int i = 1; i <= months; ++i) {
                // The estimate starts from the base each time, not from the day last found, so the
                // rounding to whole days does not build up.
                const double next = newMoonDay(base + 29.5306 * (offset(year) + i));
                QVERIFY2(next - start == 29 || next - start == 30, qPrintable(QString::number(year)));
                start = next;
            }
            QCOMPARE(start, newMoonDay(lunarYearNewMoonBase(year + 1) + 29.5306 * offset(year + 1)));
        }
    }
};

SHIYUAN_TEST(LeapMonthTableTest)
#include "LeapMonthTableTest.moc"
