/*
 * Finds the days and instants of solar terms and new moons by solving for the time at which a
 * solar longitude, or the moon's elongation from the sun, reaches a target angle. termDay and
 * newMoonDay turn a day count into an event number and a target, then choose by era between the
 * series, a table of mean spacings, and a fast formula with a correction digit. termTime and
 * newMoonTime give instants and keep recent results per thread. Day counts run from J2000 (Julian
 * day 2451545), angles are in radians, and t is in Julian centuries of 36525 days.
 */
#include "calendar/TermsAndNewMoons.h"

#include "calendar/Ephemeris.h"
#include "calendar/RecentResults.h"

#include <cmath>
#include <stdexcept>
#include <utility>

namespace calendar {

namespace {

// A third of a day, 8 hours, added to bring results to China Standard Time.
constexpr double ChinaOffset = 0.3333333333333333;
// Mean growth of the target angle in radians per Julian century, for the sun's longitude here and
// the moon's elongation below. Dividing an angle error by it gives a time error.
constexpr double SolarRate = 628.3319653318;
constexpr double LunarRate = 7771.37714500204;

constexpr double SeriesStart = FastEraEnd;
// Seven days before the first row of MeanTermTable, matching the + 7 in termDay, so a lookup never
// falls before that row. The new-moon limit is likewise 14 days before its first row.
constexpr double TermSeriesEnd = 1640643.479938;
constexpr double NewMoonSeriesEnd = 1457684.231017;

// start is the Julian day of an event and length the mean spacing in days; a row holds until the
// next row's start, so rows must stay in ascending order.
struct MeanRow {
    double start, length;
};

constexpr MeanRow MeanTermTable[] = {
    {1640650.479938, 15.218425},    {1642476.703182, 15.21874996},  {1683430.515601, 15.218750011},
    {1752157.640664, 15.218749978}, {1807675.003759, 15.218620279}, {1883627.765182, 15.218612292},
    {1907369.1281, 15.218449176},   {1936603.140413, 15.218425},    {1939145.52418, 15.218466998},
    {1947180.7983, 15.218524844},   {1964362.041824, 15.218533526}, {1987372.340971, 15.218513908},
    {1999653.819126, 15.218530782}, {2007445.469786, 15.218535181}, {2021324.917146, 15.218526248},
    {2047257.232342, 15.218519654}, {2070282.898213, 15.218425},    {2073204.87285, 15.218515221},
    {2080144.500926, 15.218530782}, {2086703.688963, 15.218523776}, {2110033.182763, 15.218425},
    {2111190.300888, 15.218425},    {2113731.271005, 15.218515671}, {2120670.840263, 15.218425},
    {2123973.309063, 15.218425},    {2125068.997336, 15.218477932}, {2136026.312633, 15.218472436},
    {2156099.495538, 15.218425},    {2159021.324663, 15.218425},    {2162308.575254, 15.218461742},
    {2178485.706538, 15.218425},    {2178759.662849, 15.218445786}, {2185334.0208, 15.218425},
    {2187525.481425, 15.218425},    {2188621.191481, 15.218437494},
};
constexpr double MeanTermEnd = 2322147.76;

constexpr MeanRow MeanNewMoonTable[] = {
    {1457698.231017, 29.53067166}, {1546082.512234, 29.53085106}, {1640640.7353, 29.5306},
    {1642472.151543, 29.53085439}, {1683430.5093, 29.53086148},   {1752148.041079, 29.53085097},
    {1807665.420323, 29.53059851}, {1883618.1141, 29.5306},       {1907360.7047, 29.5306},
    {1936596.2249, 29.5306},       {1939135.6753, 29.5306},
};
constexpr double MeanNewMoonEnd = 1947168;

// Expanded once at start-up. The pass table in expandCorrectionData is a function-local static, so
// it is ready when these initialisers call it.
const std::string TermCorrectionTable = expandCorrectionData(std::string(TermCorrectionPacked));
const std::string NewMoonCorrectionTable = expandCorrectionData(std::string(NewMoonCorrectionPacked));

template <std::size_t N>
double meanEventDay(const MeanRow (&table)[N], double end, double shifted)
{
    // Finds the row covering the shifted Julian day, then the last event at or before it. For
    // 1640660 the first row applies, no full length has passed, and 1640650.479938 rounds to
    // 1640650, returned as -810895.
    std::size_t r = 0;
    while (r < N && (r + 1 < N ? table[r + 1].start : end) <= shifted)
        ++r;
    // A day at or past the end uses the last row.
    if (r == N)
        r = N - 1;
    const MeanRow& row = table[r];
    double d = std::floor(row.start + row.length * std::floor((shifted - row.start) / row.length) + 0.5);
    // This single day is moved by one; the row formula alone does not give the wanted value.
    if (d == 1683460)
        d = 1683461;
    return d - 2451545;
}

double corrected(double day, const std::string& digits, double index)
{
    const auto i = static_cast<std::size_t>(index);
    // An index one past the last digit means no correction; anything further makes at() throw
    // std::out_of_range.
    if (i == digits.size())
        return day;
    const char digit = digits.at(i);
    return digit == '1' ? day + 1 : digit == '2' ? day - 1 : day;
}

double secondsOfDay(double x)
{
    // Day counts start at noon, so half a day is added to measure from midnight. Below -0.5 fmod
    // returns zero or a negative value, which passes the callers' lower limit and sends them to
    // the finer calculation.
    return std::fmod(x + 0.5, 1.0) * 86400;
}

} // namespace

const std::string& termCorrections()
{
    return TermCorrectionTable;
}

const std::string& newMoonCorrections()
{
    return NewMoonCorrectionTable;
}

double seriesTermDay(double w)
{
    // Starts from the mean motion alone, then refines the time twice by dividing the remaining
    // angle error by SolarRate.
    const double t0 = (w - 1.75347 - Pi) / SolarRate;
    const double t1 = t0
        - (0.000005297 * t0 * t0 + 0.0334166 * std::cos(4.669257 + 628.307585 * t0)
           + 0.0002061 * std::cos(2.67823 + 628.307585 * t0) * t0)
            / SolarRate;
    const double t2 = t1
        + (w - earthLongitude(t1, 8) - Pi + (20.5 + 17.2 * std::sin(2.1824 - 33.75705 * t1)) / ArcsecondsPerRadian)
            / SolarRate;
    double x = t2 * 36525;
    x = x - deltaT(x) + ChinaOffset;
    const double s = secondsOfDay(x);
    // Within 20 minutes of midnight a small error could change the day, so the instant is solved
    // again with more exact longitudes and the actual velocity.
    if (s < 1200 || s > 85200) {
        const double u1 = t0 + (w - sunApparentLongitude(t0, 10)) / earthVelocity(t0);
        const double u2 = u1 + (w - sunApparentLongitude(u1, -1)) / earthVelocity(u1);
        x = u2 * 36525 - deltaT(x) + ChinaOffset;
    }
    return std::floor(x + 0.5);
}

double fastTermDay(double w)
{
    double t = (w - 4.895062166) / SolarRate;
    t -= (53 * t * t + 334116 * std::cos(4.67 + 628.307585 * t) + 2061 * std::cos(2.678 + 628.3076 * t) * t)
        / SolarRate / 10000000;
    // l is in units of 1e-7 radian, hence the division by 10000000 before w is subtracted.
    const double l = 48950621.66 + 6283319653.318 * t + 53 * t * t + 334166 * std::cos(4.669257 + 628.307585 * t)
        + 3489 * std::cos(4.6261 + 1256.61517 * t) + 2060.6 * std::cos(2.67823 + 628.307585 * t) * t - 994
        - 834 * std::sin(2.1824 - 33.75705 * t);
    // The quadratic is in seconds; dividing by 86400 and 36525 turns it into centuries. No
    // midnight check follows, so termDay applies a correction digit to the result.
    t = t - (l / 10000000 - w) / 628.332 - (32 * (t + 1.8) * (t + 1.8) - 20) / 86400 / 36525;
    return std::floor(t * 36525 + ChinaOffset + 0.5);
}

double seriesNewMoonDay(double target)
{
    return std::floor(newMoonTime(target) + 0.5);
}

double fastNewMoonDay(double w)
{
    double t = (w + 1.08472) / LunarRate;
    t -= (-0.0000331 * t * t + 0.10976 * std::cos(0.785 + 8328.6914 * t) + 0.02224 * std::cos(0.187 + 7214.0629 * t)
          - 0.03342 * std::cos(4.669 + 628.3076 * t))
            / LunarRate
        + (32 * (t + 1.8) * (t + 1.8) - 20) / 86400 / 36525;
    return std::floor(t * 36525 + ChinaOffset + 0.5);
}

// The digit at an index stands for the event whose estimates fill most of the index's span: the index and the
// event number k of termDay / newMoonDay differ by a fixed step there (8484 terms, 17080 new moons).
double termCorrectionTarget(int index)
{
    return (index - 8484) * Pi / 12;
}

double newMoonCorrectionTarget(int index)
{
    return (index - 17080) * 2 * Pi;
}

double termDay(double dayCount)
{
    const double j = dayCount + 2451545;
    // Counts terms, 24 to a year, from Julian day 2451259. The 7 days, about half a spacing,
    // select a term shortly ahead as well as one just past: day count 0 gives floor(19.25) = 19, a
    // target of 285 degrees.
    const double k = std::floor((j + 7 - 2451259) / 365.2422 * 24);
    const double w = k * Pi / 12;
    if (j < TermSeriesEnd || j >= SeriesStart)
        return seriesTermDay(w);
    if (j < TermFastStart)
        return meanEventDay(MeanTermTable, MeanTermEnd, j + 7);
    // j is at least TermFastStart here, so the index is not negative. It comes from the day asked
    // for, not from k.
    return corrected(fastTermDay(w), TermCorrectionTable, std::trunc((j - TermFastStart) / 365.2422 * 24));
}

double newMoonDay(double dayCount)
{
    const double j = dayCount + 2451545;
    // The same scheme with one event per 29.5306 days and a lead of 14 days; day count 0 gives
    // floor(8 / 29.5306) = 0.
    const double k = std::floor((j + 14 - 2451551) / 29.5306);
    const double w = k * 2 * Pi;
    if (j < NewMoonSeriesEnd || j >= SeriesStart)
        return seriesNewMoonDay(w);
    if (j < NewMoonFastStart)
        return meanEventDay(MeanNewMoonTable, MeanNewMoonEnd, j + 14);
    return corrected(fastNewMoonDay(w), NewMoonCorrectionTable, std::trunc((j - NewMoonFastStart) / 29.5306));
}

static double computeNewMoonTime(double target)
{
    double t = (target + 1.08472) / LunarRate;
    t -= (-0.00003309 * t * t + 0.10976 * std::cos(0.784758 + 8328.6914246 * t + 0.000152292 * t * t)
          + 0.02224 * std::cos(0.1874 + 7214.0628654 * t - 0.00021848 * t * t)
          - 0.03342 * std::cos(4.669257 + 628.307585 * t))
        / LunarRate;
    // The moon's longitude less a short expression for the sun's gives the elongation at t; its
    // distance from the target, divided by the speed v, gives the last time step.
    const double l = moonLongitude(t, 20)
        - (4.8950632 + SolarRate * t + 0.000005297 * t * t + 0.0334166 * std::cos(4.669257 + 628.307585 * t)
           + 0.0002061 * std::cos(2.67823 + 628.307585 * t) * t + 0.000349 * std::cos(4.6261 + 1256.61517 * t)
           - 20.5 / ArcsecondsPerRadian);
    const double v = 7771.38 - 914 * std::sin(0.7848 + 8328.691425 * t + 0.0001523 * t * t)
        - 179 * std::sin(2.543 + 15542.7543 * t) - 160 * std::sin(0.1874 + 7214.0629 * t);
    double x = (t + (target - l) / v) * 36525;
    x = x - deltaT(x) + ChinaOffset;
    const double s = secondsOfDay(x);
    // Within 30 minutes of midnight the day could be wrong, so elongationTime replaces the shorter
    // calculation; x still serves as the argument of deltaT.
    if (s < 1800 || s > 84600)
        x = elongationTime(target) * 36525 - deltaT(x) + ChinaOffset;
    return x;
}

double elongationTime(double target)
{
    // Returns Julian centuries without deltaT or the China offset, which the caller must apply.
    // Each step divides the remaining angle by a speed; v is computed once and serves the last two
    // steps.
    double t = (target + 1.08472) / LunarRate;
    t += (target - moonSunElongation(t, 3, 3)) / LunarRate;
    const double v = moonVelocity(t) - earthVelocity(t);
    t += (target - moonSunElongation(t, 20, 10)) / v;
    t += (target - moonSunElongation(t, -1, 60)) / v;
    return t;
}

static double computeTermTime(double target)
{
    // The same two refinements as the near-midnight branch of seriesTermDay, used for every target
    // because the instant itself is wanted, not just its day.
    const double t0 = (target - 1.75347 - Pi) / SolarRate;
    const double t1 = t0 + (target - sunApparentLongitude(t0, 10)) / earthVelocity(t0);
    const double t2 = t1 + (target - sunApparentLongitude(t1, -1)) / earthVelocity(t1);
    const double x = t2 * 36525;
    return x - deltaT(x) + ChinaOffset;
}

double newMoonTime(double target)
{
    // thread_local gives each thread its own slots, so no lock is needed. Terms and new moons need
    // separate stores because the key is the target angle alone.
    thread_local RecentResults<256> recent;
    return recent.get(target, computeNewMoonTime);
}

double termTime(double target)
{
    thread_local RecentResults<256> recent;
    return recent.get(target, computeTermTime);
}

double nearestTermTime(double dayCount)
{
    constexpr double Step = 0.2617993877991494;
    // 293 is 2451545 + 7 - 2451259, so this picks the same term number as termDay; Step is Pi /
    // 12.
    const double w = std::floor((dayCount + 293) / 365.2422 * 24) * Step;
    const double x = termTime(w);
    // Terms lie about 15 days apart, so a result more than 5 days off belongs to a neighbour, and
    // one step of 15 degrees reaches it.
    if (x - dayCount > 5)
        return termTime(w - Step);
    if (x - dayCount < -5)
        return termTime(w + Step);
    return x;
}

double solarTermApproximateDay(int year, int index)
{
    // A day near the middle of the year, used to find the solstice before it. For 2000, jd is 180
    // and w starts at 355; that solstice is later than jd, so w drops to -10.2422, in December
    // 1999.
    const double jd = std::floor((year - 2000) * 365.2422 + 180);
    double w = std::floor((jd - 355 + 183) / 365.2422) * 365.2422 + 355;
    if (termDay(w) > jd)
        w -= 365.2422;
    // Mean spacing only has to land near the term; termDay then settles the day.
    return termDay(w + 15.2184 * index);
}

double lunarYearNewMoonBase(int year)
{
    const double solstice = solarTermApproximateDay(year, 0);
    double w = newMoonDay(solstice);
    // The new moon found may follow the solstice, so one mean month is taken off. The value is
    // then an estimate with a fraction, not an exact new moon day.
    if (w > solstice)
        w -= 29.53;
    return w;
}

std::string expandCorrectionData(const std::string& packed)
{
    // The runs hold only digits, so no pass alters what another produced. As an example, "kJ2"
    // becomes "k002" and then "01002"; characters without an entry are kept.
    static const std::pair<char, std::string> passes[] = {
        {'J', "00"},
        {'I', "000"},
        {'H', "0000"},
        {'G', "00000"},
        {'t', "02"},
        {'s', "002"},
        {'r', "0002"},
        {'q', "00002"},
        {'p', "000002"},
        {'o', "0000002"},
        {'n', "00000002"},
        {'m', "000000002"},
        {'l', "0000000002"},
        {'k', "01"},
        {'j', "0101"},
        {'i', "001"},
        {'h', "001001"},
        {'g', "0001"},
        {'f', "00001"},
        {'e', "000001"},
        {'d', "0000001"},
        {'c', "00000001"},
        {'b', "000000001"},
        {'a', "0000000001"},
        {'A', std::string(60, '0')},
        {'B', std::string(50, '0')},
        {'C', std::string(40, '0')},
        {'D', std::string(30, '0')},
        {'E', std::string(20, '0')},
        {'F', std::string(10, '0')},
    };
    std::string text = packed;
    for (const auto& [letter, run] : passes) {
        std::string out;
        out.reserve(text.size());
        for (char c : text) {
            if (c == letter)
                out += run;
            else
                out += c;
        }
        text = std::move(out);
    }
    return text;
}

} // namespace calendar
