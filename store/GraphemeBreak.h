#pragma once

#include <QStringView>

#include <cstdint>

// Where one character as a user sees it (an extended grapheme cluster) ends, by the rules of the
// Unicode text segmentation over the program's own table of the Unicode data: the same count in
// every script, whatever the shaping of the platform makes of a script next to an emoji.
namespace store::grapheme {

enum class Property : std::uint8_t {
    Other,
    CR,
    LF,
    Control,
    Extend,
    ZWJ,
    RegionalIndicator,
    Prepend,
    SpacingMark,
    L,
    V,
    T,
    LV,
    LVT,
    // Extended_Pictographic (none of them has another property).
    Pictographic,
};

struct PropertyRange {
    char32_t first;
    char32_t last;
    Property property;
};

// Every code point of a property other than Other, by ascending ranges (store/GraphemeBreakData.cpp).
extern const PropertyRange propertyRanges[];
extern const qsizetype propertyRangeCount;

// The property of a code point; a lone surrogate counts as a control, a character of its own.
Property propertyOf(char32_t code);

} // namespace store::grapheme

// The end of the cluster that starts at from, a boundary (text.size() at the end, from itself
// when from is past it). Counting from 0 boundary after boundary gives the clusters of the text.
qsizetype nextGraphemeBoundary(QStringView text, qsizetype from);
