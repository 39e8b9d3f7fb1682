/*
 * Looks a reading up by binary search over the sorted rows.
 */
#include "store/PinyinTable.h"

#include <algorithm>

QString pinyinReading(char32_t codePoint)
{
    const auto rows = pinyinRows();
    const auto found = std::lower_bound(rows.begin(), rows.end(), codePoint,
            [](const PinyinRow& row, char32_t code) { return row.codePoint < code; });
    // lower_bound stops at the next higher code point when there is no exact row.
    if (found == rows.end() || found->codePoint != codePoint)
        return {};
    return QString::fromUtf8(pinyinReadings()[found->reading]);
}
