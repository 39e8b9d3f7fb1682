/*
 * Checks the longitudes of earth, moon and sun against reference values, then the parts they rest
 * on: how many series terms a count selects, the stored coefficients, and the clock correction
 * deltaT. The last test checks rates and small corrections by rough size, which catches a wrong
 * unit or sign. Angles are in radians and are not reduced to one turn.
 */
#include "calendar/Ephemeris.h"
#include "calendar/LongitudeSeries.h"
#include "support/TestRegistry.h"

#include <QTest>

#include <cmath>

using namespace calendar;

class EphemerisTest : public QObject {
    Q_OBJECT

private slots:
    void longitudesMatchTheFullSeries_data()
    {
        QTest::addColumn<double>("t");
        QTest::addColumn<double>("earth");
        QTest::addColumn<double>("moon");
        QTest::addColumn<double>("sun");
        QTest::addColumn<double>("elongation");
        // The elongation is not exactly the moon column less the sun column: at t = 0 that
        // difference is -0.9956974, while -0.9957684 is expected. It therefore has a column of its
        // own.
        QTest::newRow("-1") << -1.0 << -626.5794073018 << -8395.9885234970 << -623.4378315585 << -7772.5506112198;
        QTest::newRow("0") << 0.0 << 1.7519234616 << 3.8976501050 << 4.8933475333 << -0.9957683865;
        QTest::newRow("0.24") << 0.24 << 152.5514624310 << 2019.7281591422 << 155.6929280858 << 1864.0352016801;
        QTest::newRow("1") << 1.0 << 630.0833669106 << 8403.4882829304 << 633.2248744096 << 7770.2634209844;
    }

    void longitudesMatchTheFullSeries()
    {
        QFETCH(double, t);
        QFETCH(double, earth);
        QFETCH(double, moon);
        QFETCH(double, sun);
        QFETCH(double, elongation);
        // The count -1 asks for the whole series. The tolerance fits reference values printed to
        // ten decimals.
        QVERIFY(std::abs(earthLongitude(t, -1) - earth) < 1e-9);
        QVERIFY(std::abs(moonLongitude(t, -1) - moon) < 1e-9);
        QVERIFY(std::abs(sunApparentLongitude(t, -1) - sun) < 1e-9);
        QVERIFY(std::abs(moonSunElongation(t, -1, -1) - elongation) < 1e-9);
    }

    void termCountsSelectLeadingTerms_data()
    {
        QTest::addColumn<bool>("earth");
        QTest::addColumn<int>("count");
        QTest::addColumn<QList<int>>("used");
        // A count applies to the first series, and the later ones take a share by their size, with
        // at least one term even for 0. For 8 the plain share of the second series is 114 * 8 /
        // 186, about 4.9, and 6 terms are used. A count beyond the series, such as 1000, is cut to
        // its length.
        QTest::newRow("earth all") << true << -1 << QList<int>{186, 114, 60, 8, 4, 4};
        QTest::newRow("earth 8") << true << 8 << QList<int>{8, 6, 4, 2, 2, 2};
        QTest::newRow("earth 0") << true << 0 << QList<int>{0, 1, 1, 1, 1, 1};
        QTest::newRow("earth 1000") << true << 1000 << QList<int>{186, 114, 60, 8, 4, 4};
        QTest::newRow("moon all") << false << -1 << QList<int>{442, 149, 34, 2};
        QTest::newRow("moon 20") << false << 20 << QList<int>{20, 8, 3, 2};
        QTest::newRow("moon 3") << false << 3 << QList<int>{3, 2, 2, 1};
    }

    void termCountsSelectLeadingTerms()
    {
        QFETCH(bool, earth);
        QFETCH(int, count);
        QFETCH(QList<int>, used);
        QList<int> got;
        // The length of the expected list sets how many series are asked: six for the earth, four
        // for the moon.
        for (int i = 0; i < used.size(); ++i)
            got.append(earth ? earthTermsUsed(i, count) : moonTermsUsed(i, count));
        QCOMPARE(got, used);
    }

    void storedSeriesKeepTheirTellingRows()
    {
        // Sizes in numbers and a first and last row of each series, at the printed digits.
        const int earthSizes[] = {558, 342, 180, 24, 12, 12};
        // An earth row takes three numbers and a moon row six, so 558 is 186 terms and 2652 is
        // 442, the full counts of the test above.
        for (int i = 0; i < 6; ++i)
            QCOMPARE(static_cast<int>(EarthLongitudeSeries[i].size()), earthSizes[i]);
        const int moonSizes[] = {2652, 894, 204, 12};
        for (int i = 0; i < 4; ++i)
            QCOMPARE(static_cast<int>(MoonLongitudeSeries[i].size()), moonSizes[i]);
        QCOMPARE(EarthLongitudeSeries[0][0], 17534704567.0);
        QCOMPARE(EarthLongitudeSeries[0][3], 334165646.0);
        // Index 555 is 185 * 3, the start of the last row. Where a tolerance is given, it is half
        // a unit of the last printed digit.
        QCOMPARE(EarthLongitudeSeries[0][555], 179.0);
        QVERIFY(std::abs(EarthLongitudeSeries[0][556] - 1.259) < 5e-4);
        QVERIFY(std::abs(EarthLongitudeSeries[0][557] - 12559.038) < 5e-4);
        QCOMPARE(EarthLongitudeSeries[1][0], 62833196674749.0);
        QCOMPARE(EarthLongitudeSeries[5][9], 3.0);
        const std::span<const double> moon0 = MoonLongitudeSeries[0];
        QVERIFY(std::abs(moon0[0] - 22639.586) < 5e-4);
        QVERIFY(std::abs(moon0[1] - 0.78475822) < 5e-9);
        QVERIFY(std::abs(moon0[2] - 8328.691424623) < 5e-10);
        QVERIFY(std::abs(moon0[2646] - 0.011) < 5e-4);
        QVERIFY(std::abs(MoonLongitudeSeries[3][6] - 0.0000017) < 5e-8);
        // Decreasing amplitude within every series, which the truncation relies on.
        for (const auto& series : EarthLongitudeSeries)
            for (std::size_t k = 3; k < series.size(); k += 3)
                QVERIFY(series[k] <= series[k - 3]);
        for (const auto& series : MoonLongitudeSeries)
            for (std::size_t k = 6; k < series.size(); k += 6)
                QVERIFY(series[k] <= series[k - 6]);
    }

    void deltaTFollowsTableAndParabola_data()
    {
        QTest::addColumn<double>("year");
        QTest::addColumn<double>("seconds");
        QTest::newRow("2000") << 2000.0 << 63.87;
        QTest::newRow("-500") << -500.0 << 17201.0;
        QTest::newRow("2028") << 2028.0 << 69.0206;
        // The later years follow 31 * c * c - 20 with c the centuries since 1820: 3.8 for 2200
        // gives 427.64 seconds, 3.08 for 2128 gives 274.0784.
        QTest::newRow("2200") << 2200.0 << 31 * 3.8 * 3.8 - 20;
        QTest::newRow("2128") << 2128.0 << 31 * 3.08 * 3.08 - 20;
        QTest::newRow("-5000") << -5000.0 << 108371.7 + 13036.8 * (10.0 / 3.5) + 392 * (10.0 / 3.5) * (10.0 / 3.5);
    }

    void deltaTFollowsTableAndParabola()
    {
        QFETCH(double, year);
        QFETCH(double, seconds);
        // deltaT takes days counted from 2000 and returns days, hence the factor 86400 for
        // seconds.
        const double day = (year - 2000) * 365.2425;
        QVERIFY2(std::abs(deltaT(day) * 86400 - seconds) < 1e-6, qPrintable(QString::number(deltaT(day) * 86400, 'f', 6)));
    }

    void longitudesGrowWithoutWrapping()
    {
        const double perMillennium = earthLongitude(10, -1) - earthLongitude(0, -1);
        // About 628.3 radians are 100 turns, so one unit of t is a century and ten make the
        // millennium.
        QVERIFY(std::abs(perMillennium / 10 - 628.33) < 0.05);
        QVERIFY(moonLongitude(1, -1) > moonLongitude(0, -1) + 8000);
        QVERIFY(std::abs(nutationInLongitude(0)) < 20 / ArcsecondsPerRadian);
        // The aberration is negative, about -20.5 arcseconds, so adding that amount must leave
        // nearly nothing.
        QVERIFY(std::abs(sunAberration(0) + 20.5 / ArcsecondsPerRadian) < 0.5 / ArcsecondsPerRadian);
    }
};

SHIYUAN_TEST(EphemerisTest)
#include "EphemerisTest.moc"
