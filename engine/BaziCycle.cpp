/*
 * Converts between two-character sexagenary names and their indexes 0..59. The ten stems and
 * twelve branches are joined into two strings, and a character's position there is the number the
 * arithmetic works with.
 */
#include "engine/BaziCycle.h"

#include "calendar/StemBranchNames.h"

#include <stdexcept>

namespace engine {
namespace {

template <std::size_t N>
QString joinedNames(const std::array<std::string_view, N>& names)
{
    QString text;
    for (const std::string_view name : names) {
        text += QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    }
    return text;
}

} // namespace

void throwBaziInvalid()
{
    throw std::runtime_error(kBaziInvalidMessage);
}

const QString& baziStems()
{
    static const QString stems = joinedNames(calendar::stemNames);
    return stems;
}

const QString& baziBranches()
{
    static const QString branches = joinedNames(calendar::branchNames);
    return branches;
}

namespace {
// Build both orders before main, so no thread races on their first use.
[[maybe_unused]] const bool ordersReady = !baziStems().isEmpty() && !baziBranches().isEmpty();
} // namespace

int baziMod(int x, int n)
{
    // The sign of `%` follows x: -1 % 12 is -1, and adding 12 gives 11.
    const int r = x % n;
    return r < 0 ? r + n : r;
}

int sexagenaryIndex(const QString& name)
{
    if (name.size() != 2)
        throwBaziInvalid();
    const int s = baziStems().indexOf(name.at(0));
    const int b = baziBranches().indexOf(name.at(1));
    // Stem and branch advance together, so a name pairs positions of equal parity.
    if (s < 0 || b < 0 || s % 2 != b % 2)
        throwBaziInvalid();
    // Gives the n with n % 10 = s and n % 12 = b: 甲戌 (0, 10) makes -50, wrapped to 10.
    return baziMod(6 * s - 5 * b, 60);
}

QString sexagenaryText(int n)
{
    const int i = baziMod(n, 60);
    return QString(baziStems().at(i % 10)) + baziBranches().at(i % 12);
}

} // namespace engine
