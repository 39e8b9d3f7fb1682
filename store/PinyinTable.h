#pragma once

#include <QString>

#include <cstdint>
#include <span>

// The toneless Mandarin reading of each ideograph that has one, compiled in
// so that stored title keys stay the same from build to build.
struct PinyinRow {
    std::uint32_t codePoint;
    std::uint16_t reading; // index into pinyinReadings()
};

// All rows, by strictly ascending code point.
std::span<const PinyinRow> pinyinRows();

// The distinct reading texts (UTF-8) the rows point at.
std::span<const char* const> pinyinReadings();

// The reading of one code point, or a null QString when it has none.
QString pinyinReading(char32_t codePoint);
