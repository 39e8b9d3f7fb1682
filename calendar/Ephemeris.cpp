/*
 * Sums truncated trigonometric series into longitudes of the Sun and Moon. earthTermsUsed and
 * moonTermsUsed turn a requested precision into a prefix length, earthLongitude and moonLongitude
 * sum that prefix, and sunApparentLongitude and moonSunElongation combine the results with the
 * smaller corrections. No state is kept between calls, so they may come in any order. Time units
 * differ: deltaT takes days, while the other functions of time take centuries.
 */
#include "calendar/Ephemeris.h"

#include "calendar/LongitudeSeries.h"

#include <algorithm>
#include <cmath>

namespace calendar {

namespace {

struct DeltaTRow {
    double firstYear, a0, a1, a2, a3;
};

// Rows must stay in ascending year order: deltaT stops at the first row that starts after its year
// and uses that start as the end of the current span.
constexpr DeltaTRow DeltaTTable[] = {
    {-4000, 108371.7, -13036.8, 392, 0},
    {-500, 17201, -627.82, 16.17, -0.3413},
    {-150, 12200.6, -346.41, 5.403, -0.1593},
    {150, 9113.8, -328.13, -1.647, 0.0377},
    {500, 5707.5, -391.41, 0.915, 0.3145},
    {900, 2203.4, -283.45, 13.034, -0.1778},
    {1300, 490.1, -57.35, 2.085, -0.0072},
    {1600, 120, -9.81, -1.532, 0.1403},
    {1700, 10.2, -0.91, 0.51, -0.037},
    {1800, 13.4, -0.72, 0.202, -0.0193},
    {1830, 7.8, -1.81, 0.416, -0.0247},
    {1860, 8.3, -0.13, -0.406, 0.0292},
    {1880, -5.4, 0.32, -0.183, 0.0173},
    {1900, -2.3, 2.06, 0.169, -0.0135},
    {1920, 21.2, 1.69, -0.304, 0.0167},
    {1940, 24.2, 1.22, -0.064, 0.0031},
    {1960, 33.2, 0.51, 0.231, -0.0109},
    {1980, 51, 1.29, -0.026, 0.0032},
    {2000, 63.87, 0.1, 0, 0},
    {2005, 64.7, 0.21, 0, 0},
    {2012, 66.8, 0.22, 0, 0},
    {2016, 68.1024, 0.5456, -0.0542, -0.001172},
    {2020, 69.3612, 0.0422, -0.0502, 0.006216},
    {2024, 69.1752, -0.0335, -0.0048, 0.000811},
};
constexpr double DeltaTEndYear = 2028;

struct NutationRow {
    double phase, rate, quadratic, amplitude;
};

constexpr NutationRow NutationTable[] = {
    {2.1824, -33.75705, 0.000036, -1720}, {3.5069, 1256.66393, 0.000011, -132},
    {1.3375, 16799.4182, -0.000051, -23}, {4.3649, -67.5141, 0.000072, 21},
    {0.04, -628.302, 0, -14},            {2.36, 8328.691, 0, 7},
    {3.46, 1884.966, 0, -5},             {5.44, 16833.175, 0, -4},
    {3.69, 25128.11, 0, -3},             {3.55, 628.362, 0, 2},
};

int clampedCount(double n, int extra, int size)
{
    return std::min(static_cast<int>(std::floor(n + 0.5)) + extra, size);
}

} // namespace

// Day count 0 falls in the year 2000. The seconds found are divided by 86400, so the result is in
// days like the argument.
double deltaT(double dayCount)
{
    const double y = dayCount / 365.2425 + 2000;
    double seconds;
    if (y >= DeltaTEndYear) {
        const double c = (y - 1820) / 100;
        const double parabola = 31 * c * c - 20;
        // The correction to the parabola shrinks linearly and reaches zero at 2128, so there is no
        // step there; in 2078 half of it, about 22.55 seconds, is subtracted.
        seconds = y > 2128 ? parabola : parabola - (2128 - y) * 45.09780000000001 / 100;
    } else {
        constexpr int rows = static_cast<int>(std::size(DeltaTTable));
        int r = 0;
        while (r < rows - 1 && DeltaTTable[r + 1].firstYear <= y)
            ++r;
        const DeltaTRow& row = DeltaTTable[r];
        const double next = r + 1 < rows ? DeltaTTable[r + 1].firstYear : DeltaTEndYear;
        // x runs from 0 to 10 across a row whatever its length in years. For 1990 the row is 1980
        // to 2000 and x is 5, giving 51 + 6.45 - 0.65 + 0.4 = 57.2 seconds. Years before -4000
        // extrapolate the first row with a negative x.
        const double x = (y - row.firstYear) / (next - row.firstYear) * 10;
        seconds = row.a0 + row.a1 * x + row.a2 * x * x + row.a3 * x * x * x;
    }
    return seconds / 86400;
}

int earthTermsUsed(int series, int terms)
{
    const int size = static_cast<int>(EarthLongitudeSeries[series].size());
    if (terms < 0)
        return size / 3;
    // The count is in numbers, not terms, and scales with the length of the series. With 558
    // numbers, 10 terms give 30 numbers and so 10 triples, or 11 in a higher series because of the
    // extra 3. Rounding up keeps triples whole, which relies on the size being a multiple of 3.
    const int numbers = clampedCount(3.0 * terms * size / 558, series > 0 ? 3 : 0, size);
    return (numbers + 2) / 3;
}

int moonTermsUsed(int series, int terms)
{
    const int size = static_cast<int>(MoonLongitudeSeries[series].size());
    // A negative count becomes the full 2652, so the scaling below yields the whole series and the
    // clamp absorbs the extra 6.
    const int m = terms < 0 ? 2652 : 6 * terms;
    const int numbers = clampedCount(static_cast<double>(size) * m / 2652, series > 0 ? 6 : 0, size);
    return (numbers + 5) / 6;
}

double earthLongitude(double t, int terms)
{
    const double tau = t / 10;
    double sum = 0;
    double power = 1;
    for (int i = 0; i < 6; ++i) {
        const std::span<const double> series = EarthLongitudeSeries[i];
        // Amplitudes decrease along a series, so cutting it to a prefix drops the smallest
        // contributions.
        const int used = earthTermsUsed(i, terms);
        double s = 0;
        for (int k = 0; k < used; ++k)
            s += series[3 * k] * std::cos(series[3 * k + 1] + series[3 * k + 2] * tau);
        sum += s * power;
        power *= tau;
    }
    // The series are in units of 1e-10 radian and the polynomial below is in arcseconds, so both
    // are brought to radians before they are added.
    const double l = sum / 1e10;
    return l + (-0.0728 - 2.7702 * tau - 1.1019 * tau * tau - 0.0996 * tau * tau * tau) / ArcsecondsPerRadian;
}

double earthVelocity(double t)
{
    const double f = 628.307585 * t;
    // A short separate formula, not the derivative of the series above, so it is approximate and
    // changes to the series do not reach it. The result is in radians per century.
    return 628.332 + 21 * std::sin(1.527 + f) + 0.44 * std::sin(1.48 + 2 * f) + 0.129 * std::sin(5.82 + f) * t
        + 0.00055 * std::sin(4.21 + f) * t * t;
}

double moonLongitude(double t, int terms)
{
    const double t2 = t * t;
    const double t3 = t2 * t;
    const double t4 = t3 * t;
    // The sum is kept in arcseconds until the return, because the periodic terms have amplitudes
    // in arcseconds; the mean motion in radians is converted here to match.
    double v = (3.81034409 + 8399.684730072 * t - 0.00003319 * t2 + 0.0000000311 * t3 - 0.0000000002033 * t4)
        * ArcsecondsPerRadian;
    v += 5028.792262 * t + 1.1124406 * t2 + 0.00007699 * t3 - 0.000023479 * t4 - 0.0000000178 * t4 * t;
    if (t > 10)
        v += -0.866 + 1.43 * (t - 10) + 0.054 * (t - 10) * (t - 10);
    double power = 1;
    for (int i = 0; i < 4; ++i) {
        const std::span<const double> series = MoonLongitudeSeries[i];
        const int used = moonTermsUsed(i, terms);
        double s = 0;
        for (int k = 0; k < used; ++k) {
            const double* c = &series[6 * k];
            // The divisions undo the scaling with which the table stores the higher coefficients.
            s += c[0] * std::cos(c[1] + c[2] * t + c[3] * t2 / 1e4 + c[4] * t3 / 1e8 + c[5] * t4 / 1e8);
        }
        v += s * power;
        power *= t;
    }
    return v / ArcsecondsPerRadian;
}

double moonVelocity(double t)
{
    return 8399.71 - 914 * std::sin(0.7848 + 8328.691425 * t + 0.0001523 * t * t)
        - (179 * std::sin(2.543 + 15542.7543 * t) + 160 * std::sin(0.1874 + 7214.0629 * t)
           + 62 * std::sin(3.14 + 16657.3828 * t) + 34 * std::sin(4.827 + 16866.9323 * t)
           + 22 * std::sin(4.9 + 23871.4457 * t) + 12 * std::sin(2.59 + 14914.4523 * t)
           + 7 * std::sin(0.23 + 6585.7609 * t) + 5 * std::sin(0.9 + 25195.624 * t)
           + 5 * std::sin(2.32 - 7700.3895 * t) + 5 * std::sin(3.88 + 8956.9934 * t)
           + 5 * std::sin(0.49 + 7771.3771 * t));
}

double nutationInLongitude(double t)
{
    double sum = 0;
    bool first = true;
    for (const NutationRow& row : NutationTable) {
        // The first row alone has an amplitude that drifts with time, so it must stay first in the
        // table.
        const double c = first ? -1.742 * t : 0;
        sum += (row.amplitude + c) * std::sin(row.phase + row.rate * t + row.quadratic * t * t);
        first = false;
    }
    // Amplitudes are in hundredths of an arcsecond, hence the division by 100 before the change to
    // radians.
    return sum / 100 / ArcsecondsPerRadian;
}

double sunAberration(double t)
{
    const double e = 0.016708634 - 0.000042037 * t - 0.0000001267 * t * t;
    const double v = -0.043126 + 628.301955 * t - 0.000002732 * t * t;
    // With e near 0.0167 the result stays between about -20.84 and -20.15 arcseconds, so it is
    // negative throughout the year.
    return -20.49552 * (1 + e * std::cos(v)) / ArcsecondsPerRadian;
}

double sunApparentLongitude(double t, int terms)
{
    // Adding half a turn changes the Earth's direction seen from the Sun into the Sun's direction
    // seen from the Earth.
    return earthLongitude(t, terms) + nutationInLongitude(t) + sunAberration(t) + Pi;
}

double moonSunElongation(double t, int moonTerms, int earthTerms)
{
    // Nutation is left out because it shifts both longitudes equally and cancels in the
    // difference. The difference is not reduced, so successive new moons lie 2 Pi apart.
    return moonLongitude(t, moonTerms) - 0.0000034 - (earthLongitude(t, earthTerms) + sunAberration(t) + Pi);
}

} // namespace calendar
