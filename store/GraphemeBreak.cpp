/*
 * Finds where a cluster ends by walking forward from its start, one code point at a time. Each
 * code point is turned into a property by a search in the range table, weighed against a small
 * state that sums up the cluster so far, and then folded into that state. Nothing before the start
 * is read, so the start must itself be a boundary for the count of regional indicators to come out
 * right.
 */
#include "store/GraphemeBreak.h"

#include <algorithm>

namespace store::grapheme {

Property propertyOf(char32_t code)
{
    if (code >= 0x20 && code < 0x7F) {
        return Property::Other;
    }
    // Answered before the search because codeAt hands a lone surrogate on as it is.
    if (code >= 0xD800 && code <= 0xDFFF) {
        return Property::Control;
    }
    const PropertyRange* const end = propertyRanges + propertyRangeCount;
    // Finds the first range starting after code, so only the range before it can hold code. This
    // needs the table ascending and without overlaps.
    const PropertyRange* const range = std::upper_bound(
            propertyRanges, end, code, [](char32_t value, const PropertyRange& each) { return value < each.first; });
    // Code lies before the first range; stepping back would leave the table.
    if (range == propertyRanges) {
        return Property::Other;
    }
    const PropertyRange& found = *(range - 1);
    // Code may fall in the gap after the range found, hence the check of its end.
    return code <= found.last ? found.property : Property::Other;
}

} // namespace store::grapheme

namespace {

using store::grapheme::Property;

// The code point at pos and its length in UTF-16 units; a lone surrogate is one unit.
char32_t codeAt(QStringView text, qsizetype pos, qsizetype& length)
{
    const QChar unit = text.at(pos);
    if (unit.isHighSurrogate() && pos + 1 < text.size() && text.at(pos + 1).isLowSurrogate()) {
        length = 2;
        return QChar::surrogateToUcs4(unit, text.at(pos + 1));
    }
    length = 1;
    return unit.unicode();
}

bool isBreakingControl(Property property)
{
    return property == Property::Control || property == Property::CR || property == Property::LF;
}

// What the rules know of the cluster so far besides its last property.
struct ClusterState {
    Property last = Property::Other;
    // The cluster ends in a pictograph followed by extending marks only.
    bool afterPictograph = false;
    // The cluster ends in such a run and a zero width joiner.
    bool joinerAfterPictograph = false;
    // Regional indicators at the end of the cluster.
    int indicators = 0;
};

bool staysInCluster(const ClusterState& state, Property next)
{
    const Property last = state.last;
    // Must come before the control test, which would split the pair.
    if (last == Property::CR && next == Property::LF) {
        return true;
    }
    // Must come before the extending marks below, so that a mark after a line feed starts its own
    // cluster.
    if (isBreakingControl(last) || isBreakingControl(next)) {
        return false;
    }
    if (last == Property::L
        && (next == Property::L || next == Property::V || next == Property::LV || next == Property::LVT)) {
        return true;
    }
    if ((last == Property::LV || last == Property::V) && (next == Property::V || next == Property::T)) {
        return true;
    }
    if ((last == Property::LVT || last == Property::T) && next == Property::T) {
        return true;
    }
    if (next == Property::Extend || next == Property::ZWJ || next == Property::SpacingMark
        || last == Property::Prepend) {
        return true;
    }
    if (next == Property::Pictographic && state.joinerAfterPictograph) {
        return true;
    }
    // Indicators pair up: the second sees a count of 1 and joins, the third sees 2 and starts a
    // new cluster.
    return last == Property::RegionalIndicator && next == Property::RegionalIndicator && state.indicators % 2 == 1;
}

ClusterState takeInto(const ClusterState& state, Property next)
{
    ClusterState taken;
    taken.last = next;
    // Pictograph, Extend, ZWJ, pictograph: the flag survives the Extend, the ZWJ turns it into
    // joinerAfterPictograph, and the last pictograph joins.
    taken.afterPictograph = next == Property::Pictographic || (state.afterPictograph && next == Property::Extend);
    taken.joinerAfterPictograph = state.afterPictograph && next == Property::ZWJ;
    taken.indicators = next == Property::RegionalIndicator ? state.indicators + 1 : 0;
    return taken;
}

} // namespace

qsizetype nextGraphemeBoundary(QStringView text, qsizetype from)
{
    if (from >= text.size()) {
        return std::max(from, text.size());
    }
    qsizetype length = 0;
    qsizetype pos = from;
    // The first code point is taken without a test, so the result lies past from and a caller's
    // loop moves on.
    ClusterState state = takeInto(ClusterState(), store::grapheme::propertyOf(codeAt(text, pos, length)));
    pos += length;
    while (pos < text.size()) {
        const Property next = store::grapheme::propertyOf(codeAt(text, pos, length));
        if (!staysInCluster(state, next)) {
            break;
        }
        state = takeInto(state, next);
        // Added only once the code point has joined; on a break, pos still points at the start of
        // the next cluster.
        pos += length;
    }
    return pos;
}
