#include "calendar/TermsAndNewMoons.h"
#include "support/TestRegistry.h"

#include <QTest>

#include <cmath>

using namespace calendar;

class TermsAndNewMoonsTest : public QObject {
    Q_OBJECT

private slots:
    void seriesEraEventsComeOutToTheirDigits()
    {
        // 2024 winter solstice 17:20:35, new moon of 2024-02-10 at 06:58, new moon of 2000-01-07 02:15,
        // March equinox of 2000 at 15:35 (China Standard Time).
        QCOMPARE(std::round(nearestTermTime(9121) * 1e4) / 1e4, 9121.2226);
        QCOMPARE(termDay(9121), 9121.0);
        QCOMPARE(newMoonDay(8806), 8806.0);
        const double target = std::floor((8806.0 + 14 - 6) / 29.5306) * 2 * 3.141592653589793;
        QCOMPARE(std::round(newMoonTime(target) * 1e4) / 1e4, 8805.7905);
        QCOMPARE(std::round(newMoonTime(0) * 1e4) / 1e4, 5.5937);
        QCOMPARE(std::round(nearestTermTime(79) * 1e4) / 1e4, 79.1495);
        const double seconds = std::fmod(nearestTermTime(9121) + 0.5, 1.0) * 86400;
        QCOMPARE(std::lround(seconds), 17L * 3600 + 20 * 60 + 35);
    }

    void meanTableErasNeedNoSeries()
    {
        QCOMPARE(termDay(-451545), -451541.0);
        QCOMPARE(newMoonDay(-768085), -768084.0);
    }

    void civilDaysAreWholeAndInstantsFractional()
    {
        for (double d : {-800000.0, -300000.0, -40000.0, -20000.0, 0.0, 12345.0, 30000.0}) {
            QCOMPARE(termDay(d), std::floor(termDay(d)));
            QCOMPARE(newMoonDay(d), std::floor(newMoonDay(d)));
        }
        QVERIFY(nearestTermTime(79) != std::floor(nearestTermTime(79)));
    }

    void eraBoundaryKeepsEventsInStep()
    {
        // Julian day 2436935 is the first day computed from the series; the last fast-formula days read the last
        // correction digit. Terms and new moons either side of the switch stay one term / one month apart.
        const double edge = 2436935 - 2451545;
        const double termBefore = termDay(edge - 1);
        const double termAfter = termDay(edge + 15.2184);
        QVERIFY(termAfter - termBefore > 13 && termAfter - termBefore < 18);
        const double moonBefore = newMoonDay(edge - 1);
        const double moonAfter = newMoonDay(edge - 1 + 29.5306);
        QVERIFY(moonAfter - moonBefore == 29 || moonAfter - moonBefore == 30);
        QCOMPARE(termCorrections().size(), std::size_t(7544));
        QCOMPARE(newMoonCorrections().size(), std::size_t(16586));
    }

    // Every solar term and new moon of the fast-formula eras falls on the series' civil day once corrected:
    // asked for from the middle of its correction index's span and from its own day.
    void fastFormulaErasKeepTheSeriesDays()
    {
        int corrected = 0;
        for (int i = 0; i < TermCorrectionCount; ++i) {
            const double target = termCorrectionTarget(i);
            const double day = seriesTermDay(target);
            const double middle = TermFastStart + (i + 0.5) * 365.2422 / 24 - 2451545;
            QVERIFY2(termDay(middle) == day && termDay(day) == day, qPrintable(QString("term %1").arg(i)));
            corrected += fastTermDay(target) != day ? 1 : 0;
        }
        for (int i = 0; i < NewMoonCorrectionCount; ++i) {
            const double target = newMoonCorrectionTarget(i);
            const double day = seriesNewMoonDay(target);
            const double middle = NewMoonFastStart + (i + 0.5) * 29.5306 - 2451545;
            QVERIFY2(newMoonDay(middle) == day && newMoonDay(day) == day, qPrintable(QString("new moon %1").arg(i)));
            corrected += fastNewMoonDay(target) != day ? 1 : 0;
        }
        QVERIFY(corrected > 0); // the digits do correct the fast formula somewhere
    }

    void nearestTermMovesOneStepTowardsTheInput()
    {
        // The winter solstice of 2024 is found from within five days; from further away the first target's
        // term is left for its neighbour on the side of the input, never more than one step.
        for (double d : {9117.0, 9121.0, 9124.0, 9126.0})
            QCOMPARE(std::round(nearestTermTime(d) * 1e4) / 1e4, 9121.2226);
        QVERIFY(std::abs(nearestTermTime(9115) - 9106.47) < 0.01);
    }

    void expandsPackedCorrections_data()
    {
        QTest::addColumn<QString>("packed");
        QTest::addColumn<QString>("expanded");
        QTest::newRow("F k 2") << "Fk2" << QString(10, '0') + "012";
        QTest::newRow("digits") << "0120" << "0120";
        QTest::newRow("J t a") << "Jta" << "00" "02" "0000000001";
        QTest::newRow("A") << "A1" << QString(60, '0') + "1";
        QTest::newRow("h") << "h" << "001001";
    }

    void expandsPackedCorrections()
    {
        QFETCH(QString, packed);
        QFETCH(QString, expanded);
        QCOMPARE(QString::fromStdString(expandCorrectionData(packed.toStdString())), expanded);
    }

    void solarTermDaysOfAYear()
    {
        // 2024: winter solstice of 2023-12-22 (day 8756) and spring start 2024-02-04 (day 8800).
        QCOMPARE(solarTermApproximateDay(2024, 0), 8756.0);
        QCOMPARE(solarTermApproximateDay(2024, 3), 8800.0);
        QCOMPARE(solarTermApproximateDay(2025, 0), 9121.0);
        // The lunar year 2024 counts from the new moon of 2023-12-13 (day 8747).
        QCOMPARE(newMoonDay(lunarYearNewMoonBase(2024)), 8747.0);
        QCOMPARE(newMoonDay(lunarYearNewMoonBase(2024) + 29.5306 * 2), 8806.0);
    }
};

SHIYUAN_TEST(TermsAndNewMoonsTest)
#include "TermsAndNewMoonsTest.moc"
