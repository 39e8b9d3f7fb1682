// Generates calendar/TermCorrectionData.cpp: the correction digits of the fast-formula eras, one per solar term
// (index 0..7543) and one per new moon (index 0..16585). A digit is 1 where the series puts the event one civil
// day (China Standard Time) after the fast formula, 2 where one day before, 0 where both agree. The digits are
// packed with the letters that expandCorrectionData knows, shortest form first. The generator fails (exit code
// 1) when the two methods differ by more than a day or the packed texts do not expand back to the digits.
// Build and run it with tools/astro/generate_tables.sh.

#include "calendar/TermsAndNewMoons.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

using namespace calendar;

namespace {

[[noreturn]] void fail(const std::string& message)
{
    std::fprintf(stderr, "CorrectionTables: %s\n", message.c_str());
    std::exit(1);
}

char digitFor(double fast, double series, int index)
{
    const double step = series - fast;
    if (step == 0)
        return '0';
    if (step == 1)
        return '1';
    if (step == -1)
        return '2';
    fail("the methods differ by " + std::to_string(step) + " days at index " + std::to_string(index));
}

std::string termDigits()
{
    std::string digits;
    for (int i = 0; i < TermCorrectionCount; ++i) {
        // The index's own event: the estimates in the middle of its span name it.
        const double j = TermFastStart + (i + 0.5) * 365.2422 / 24;
        const double k = std::floor((j + 7 - 2451259) / 365.2422 * 24);
        const double target = termCorrectionTarget(i);
        if (std::abs(k * 3.141592653589793 / 12 - target) > 1e-9)
            fail("term index " + std::to_string(i) + " names another term");
        digits += digitFor(fastTermDay(target), seriesTermDay(target), i);
    }
    return digits;
}

std::string newMoonDigits()
{
    std::string digits;
    for (int i = 0; i < NewMoonCorrectionCount; ++i) {
        const double j = NewMoonFastStart + (i + 0.5) * 29.5306;
        const double k = std::floor((j + 14 - 2451551) / 29.5306);
        const double target = newMoonCorrectionTarget(i);
        if (std::abs(k * 2 * 3.141592653589793 - target) > 1e-9)
            fail("new-moon index " + std::to_string(i) + " names another new moon");
        digits += digitFor(fastNewMoonDay(target), seriesNewMoonDay(target), i);
    }
    return digits;
}

// The runs that the packed letters stand for (the digits 0, 1 and 2 stand for themselves).
std::vector<std::pair<char, std::string>> tokens()
{
    std::vector<std::pair<char, std::string>> list{{'0', "0"}, {'1', "1"}, {'2', "2"}};
    const std::string letters = "JIHGtsrqponmlkjihgfedcbaABCDEF";
    for (char letter : letters)
        list.emplace_back(letter, expandCorrectionData(std::string(1, letter)));
    return list;
}

// Shortest packed text: best[i] is the shortest packing of the digits from i on.
std::string pack(const std::string& digits)
{
    const auto list = tokens();
    const std::size_t n = digits.size();
    std::vector<std::size_t> length(n + 1, 0);
    std::vector<std::size_t> choice(n + 1, 0);
    for (std::size_t i = n; i-- > 0;) {
        length[i] = static_cast<std::size_t>(-1);
        for (std::size_t t = 0; t < list.size(); ++t) {
            const std::string& run = list[t].second;
            if (i + run.size() > n || digits.compare(i, run.size(), run) != 0)
                continue;
            if (length[i + run.size()] + 1 < length[i]) {
                length[i] = length[i + run.size()] + 1;
                choice[i] = t;
            }
        }
    }
    std::string packed;
    for (std::size_t i = 0; i < n; i += list[choice[i]].second.size())
        packed += list[choice[i]].first;
    if (expandCorrectionData(packed) != digits)
        fail("a packed text does not expand back to its digits");
    return packed;
}

std::string literal(const std::string& text)
{
    std::string out = "    \"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i > 0 && i % 100 == 0)
            out += "\"\n    \"";
        out += text[i];
    }
    return out + "\"";
}

std::size_t count(const std::string& digits, char digit)
{
    std::size_t n = 0;
    for (char c : digits)
        n += c == digit ? 1 : 0;
    return n;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        fail("usage: CorrectionTables <project root>");
    const std::string terms = termDigits();
    const std::string moons = newMoonDigits();
    const std::string termText = pack(terms);
    const std::string moonText = pack(moons);
    std::fprintf(stderr, "term corrections: %zu later, %zu earlier, %zu characters packed\n", count(terms, '1'),
                 count(terms, '2'), termText.size());
    std::fprintf(stderr, "new-moon corrections: %zu later, %zu earlier, %zu characters packed\n", count(moons, '1'),
                 count(moons, '2'), moonText.size());
    const std::string path = std::string(argv[1]) + "/calendar/TermCorrectionData.cpp";
    std::ofstream out(path);
    out << "// Generated by tools/astro/CorrectionTables.cpp from the calendar's own series; do not edit by hand.\n"
           "// One digit per solar term and per new moon of the fast-formula eras: 1 where the series puts the\n"
           "// event a civil day after the fast formula, 2 a day before, 0 where both agree.\n"
           "#include \"calendar/TermsAndNewMoons.h\"\n\n"
           "namespace calendar {\n\n"
           "const std::string_view TermCorrectionPacked =\n"
        << literal(termText)
        << ";\n\n"
           "const std::string_view NewMoonCorrectionPacked =\n"
        << literal(moonText) << ";\n\n} // namespace calendar\n";
    if (!out)
        fail("cannot write " + path);
    return 0;
}
