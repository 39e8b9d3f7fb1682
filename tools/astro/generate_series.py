#!/usr/bin/env python3
"""Writes the truncated Earth and Moon longitude series of the calendar.

Reads the raw VSOP87D Earth file and the ELP/MPP02 longitude files from a data
folder (they stay outside the project) and writes
calendar/EarthLongitudeSeries.cpp and calendar/MoonLongitudeSeries.cpp.
Before writing, it checks the first and last rows that the calendar must
reproduce and fails loudly when any differs at its printed digits.

    tools/astro/generate_series.py <raw data folder> [<project root>]
"""
import math
import os
import sys

ARCSEC_PER_RAD = 206264.80624709636
EARTH_COUNTS = [186, 114, 60, 8, 4, 4]
MOON_COUNTS = [442, 149, 34, 2]


def fail(message):
    sys.exit("generate_series: " + message)


# ---------------------------------------------------------------- Earth (VSOP87D)

def read_vsop_longitude(path):
    series = {}
    current = None
    with open(path) as f:
        for line in f:
            if line.startswith(" VSOP87"):
                coordinate = int(line[41])
                power = int(line[59])
                current = power if coordinate == 1 else None
                if current is not None:
                    series[current] = []
                continue
            if current is None:
                continue
            a = float(line[79:97])
            b = float(line[97:111])
            c = float(line[111:131])
            series[current].append((a, b, c))
    if sorted(series) != list(range(6)):
        fail("VSOP87D file lacks a longitude series")
    sizes = [len(series[i]) for i in range(6)]
    if sizes != [559, 341, 142, 22, 11, 5]:
        fail("unexpected VSOP87D longitude sizes %s" % sizes)
    return [series[i] for i in range(6)]


def earth_tables(path):
    raw = read_vsop_longitude(path)
    tables = []
    for power, terms in enumerate(raw):
        ordered = sorted(terms, key=lambda t: -t[0])  # stable: equal A keep file order
        kept = ordered[:EARTH_COUNTS[power]]
        tables.append([(round(a * 1e10), b, c) for a, b, c in kept])
    return tables


# ---------------------------------------------------------------- Moon (ELP/MPP02)

def dms(deg, minutes, seconds):
    return (deg * 3600 + minutes * 60 + seconds)


def poly_rad(coefficients):
    """Coefficients in arcseconds (t^0 .. t^4) to radians."""
    return [c / ARCSEC_PER_RAD for c in coefficients]


def moon_arguments():
    w1 = [dms(218, 18, 59.88563), 1732559343.38498, -6.84583, 0.00641535, -0.00004193]
    d = [297.850207531 * 3600, 1602961601.08466, -6.82563, 0.00640635, -0.00004208]
    lp = [357.529080097 * 3600, 129596581.0569, -0.549465, 0.00012714, -0.000011229]
    l = [134.963334150 * 3600, 1717915922.991809, 31.41256398, 0.05171448, -0.00025494]
    f = [93.272099894 * 3600, 1739527262.966449, -13.2022193, -0.00110253, -0.00000607]
    zeta = list(w1)
    zeta[1] += 5028.79695
    delaunay = [poly_rad(d), poly_rad(f), poly_rad(l), poly_rad(lp)]
    planets = [
        (dms(252, 15, 3.216919), 538101628.66888),
        (dms(181, 58, 44.758419), 210664136.45777),
        (dms(100, 27, 59.138850), 129597742.29300),
        (dms(355, 26, 3.642778), 68905077.65936),
        (dms(34, 21, 5.379392), 10925660.57335),
        (dms(50, 4, 38.902495), 4399609.33632),
        (dms(314, 3, 4.354234), 1542482.57845),
        (dms(304, 20, 56.808371), 786547.89700),
    ]
    planet_polys = [poly_rad([p0, p1, 0, 0, 0]) for p0, p1 in planets]
    return delaunay, planet_polys, poly_rad(zeta), w1[1]


def combine(multipliers, polys):
    out = [0.0] * 5
    for k, poly in zip(multipliers, polys):
        if k:
            for i in range(5):
                out[i] += k * poly[i]
    return out


def cosine_term(s, argument):
    """S sin(argument) written as A cos(B + C t + D t^2/1e4 + E t^3/1e8 + F t^4/1e8)."""
    a = abs(s) * ARCSEC_PER_RAD
    b = argument[0] - math.pi / 2 if s > 0 else argument[0] + math.pi / 2
    b = math.fmod(b, 2 * math.pi)
    if b < 0:
        b += 2 * math.pi
    return (a, b, argument[1], argument[2] * 1e4, argument[3] * 1e8, argument[4] * 1e8)


def read_rows(path):
    with open(path) as f:
        count = int(f.readline())
        rows = [line.split() for line in f if line.strip()]
    if len(rows) != count:
        fail("%s holds %d rows, its header says %d" % (path, len(rows), count))
    return rows


def moon_tables(folder):
    delaunay, planets, zeta, nu = moon_arguments()
    m = 0.074801329
    alpha = 0.002571881
    dtasm = 2 * alpha / (3 * m)
    delnu = (0.55604 - 0.35106) / nu
    delnp = (-0.06424 + 0.00732) / nu
    delg = (-0.08066 + 0.00085) / ARCSEC_PER_RAD
    dele = (0.01789 - 0.00006) / ARCSEC_PER_RAD
    delep = (-0.12879 + 0.00224) / ARCSEC_PER_RAD

    series = [[], [], [], []]
    main = read_rows(os.path.join(folder, "elp_main.long"))
    if len(main) != 1023:
        fail("unexpected ELP main-problem size %d" % len(main))
    for row in main:
        ints = [int(x) for x in row[:4]]
        a, b1, b2, b3, b4, b5 = (float(x) for x in row[4:10])
        corrected = a + (b1 + dtasm * b5) * (delnp - m * delnu) + b2 * delg + b3 * dele + b4 * delep
        series[0].append(cosine_term(corrected, combine(ints, delaunay)))
    expected = [11314, 1199, 219, 2]
    for k in range(4):
        rows = read_rows(os.path.join(folder, "elp_pert.longT%d" % k))
        if len(rows) != expected[k]:
            fail("unexpected ELP perturbation size %d for power %d" % (len(rows), k))
        for row in rows:
            ints = [int(x) for x in row[:13]]
            amplitude = float(row[13])
            phase = float(row[14])
            argument = combine(ints[:4], delaunay)
            for i in range(5):
                argument[i] += sum(ints[4 + j] * planets[j][i] for j in range(8)) + ints[12] * zeta[i]
            argument[0] += phase
            series[k].append(cosine_term(amplitude, argument))
    return [sorted(terms, key=lambda t: -t[0])[:MOON_COUNTS[i]] for i, terms in enumerate(series)]


# ---------------------------------------------------------------- checks

EARTH_CHECKS = [
    (0, 0, (17534704567, 0, 0)), (0, 1, (334165646, 4.669256804, 6283.075849991)),
    (0, 2, (3489428, 4.6261024, 12566.1517)), (0, 3, (349706, 2.744118, 5753.384885)),
    (0, -1, (179, 1.259, 12559.038)),
    (1, 0, (62833196674749, 0, 0)), (1, 1, (20605886, 2.67823456, 6283.07584999)), (1, -1, (58, 3.19, 4732.03)),
    (2, 0, (5291887, 0, 0)), (2, 1, (871984, 1.072097, 6283.07585)),
    (3, 0, (28923, 5.84384, 6283.07585)), (3, 1, (3496, 0, 0)),
    (4, 0, (11408, 3.14159, 0)), (4, 1, (772, 4.134, 6283.076)),
    (5, 0, (88, 3.14, 0)), (5, 1, (17, 2.77, 6283.08)), (5, 2, (5, 2.01, 155.42)), (5, 3, (3, 2.21, 12566.15)),
]

MOON_CHECKS = [
    (0, 0, ("22639.586", "0.78475822", "8328.691424623", "1.5229241", "25.0719", "-0.123598")),
    (0, 1, ("4586.438", "0.1873974", "7214.06286536", "-2.184756", "-18.86", "0.0828")),
    (0, -1, ("0.011", "4.7", "14916.748", "-2", "-19", "0")),
    (1, 0, ("1.6768", "4.66926", "628.301955", "-0.0266", "0.1", "-0.005")),
    (1, 1, ("0.51642", "3.3721", "6585.76091", "-2.158", "-18.9", "0.09")),
    (1, -1, ("0.00033", "1", "8351.233", "-2", "-19", "0")),
    (2, 0, ("0.00487", "4.6693", "628.30196", "-0.027", "0", "-0.01")),
    (2, 1, ("0.00228", "2.6746", "-2.3012", "1.523", "25", "-0.12")),
    (2, -1, ("0.000025", "5.37", "7216.364", "-3.7", "-44", "0")),
    (3, 0, ("0.000012", "1.041", "-2.3012", "1.52", "25", "-0.1")),
    (3, 1, ("0.0000017", "0.31", "-0.711", "0", "0", "0")),
]


def decimals(text):
    return len(text.split(".")[1]) if "." in text else 0


def matches(value, printed):
    """True when value rounded to the printed digits equals the printed number."""
    text = str(printed)
    places = decimals(text)
    return abs(value - float(text)) <= 0.5 * 10 ** -places + 1e-12


def check(earth, moon):
    problems = []
    for series, row, printed in EARTH_CHECKS:
        got = earth[series][row]
        if got[0] != printed[0] or not all(matches(g, p) for g, p in zip(got[1:], printed[1:])):
            problems.append("Earth L%d row %d: %r, printed %r" % (series, row, got, printed))
    for series, row, printed in MOON_CHECKS:
        got = moon[series][row]
        if not all(matches(g, p) for g, p in zip(got, printed)):
            problems.append("Moon series %d row %d: %r, printed %r" % (series, row, got, printed))
    counts = [len(s) for s in earth] + [len(s) for s in moon]
    if counts != EARTH_COUNTS + MOON_COUNTS:
        problems.append("term counts %s" % counts)
    if problems:
        fail("printed rows differ:\n  " + "\n  ".join(problems))


# ---------------------------------------------------------------- output

HEADER = """// Generated by tools/astro/generate_series.py from the raw series; do not edit by hand.
"""


def number(x):
    if isinstance(x, int):
        return str(x)
    text = repr(float(x))
    return text if ("." in text or "e" in text or "inf" in text) else text + ".0"


def write_table(path, name, comment, tables, per_line):
    out = [HEADER, "// " + comment + "\n", '#include "calendar/LongitudeSeries.h"\n\n', "namespace calendar {\n\nnamespace {\n\n"]
    for i, terms in enumerate(tables):
        values = [number(v) for term in terms for v in term]
        out.append("constexpr double series%d[%d] = {\n" % (i, len(values)))
        for start in range(0, len(values), per_line):
            out.append("    " + ", ".join(values[start:start + per_line]) + ",\n")
        out.append("};\n\n")
    out.append("} // namespace\n\n")
    out.append("const std::span<const double> %s[%d] = {\n" % (name, len(tables)))
    out.append("".join("    series%d,\n" % i for i in range(len(tables))))
    out.append("};\n\n} // namespace calendar\n")
    with open(path, "w") as f:
        f.write("".join(out))


def main():
    if len(sys.argv) < 2:
        fail("usage: generate_series.py <raw data folder> [<project root>]")
    folder = sys.argv[1]
    root = sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    earth = earth_tables(os.path.join(folder, "VSOP87D.ear"))
    moon = moon_tables(folder)
    check(earth, moon)
    write_table(os.path.join(root, "calendar", "EarthLongitudeSeries.cpp"), "EarthLongitudeSeries",
                "Earth heliocentric longitude, VSOP87D, largest terms of L0..L5: A (1e-10 rad), B (rad), C (rad/millennium).",
                earth, 3)
    write_table(os.path.join(root, "calendar", "MoonLongitudeSeries.cpp"), "MoonLongitudeSeries",
                "Moon geocentric longitude, ELP/MPP02 (DE405 constants), largest terms of powers 0..3: A (arcsec), B..F.",
                moon, 6)


if __name__ == "__main__":
    main()
