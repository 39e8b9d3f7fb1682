/*
 * Decodes packed year lists once into the shared LeapMonthTable and answers leap-month queries by
 * searching it.
 */
#include "calendar/LeapMonthTable.h"

#include <algorithm>
#include <mutex>

namespace calendar {

std::vector<std::vector<int>> LeapMonthTable;

namespace {

std::once_flag tableDecoded;

int symbolValue(char c)
{
    static constexpr std::string_view Alphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_@";
    const std::size_t position = Alphabet.find(c);
    return position == std::string_view::npos ? -1 : static_cast<int>(position);
}

} // namespace

std::vector<int> decodeLeapYears(std::string_view packed)
{
    std::vector<int> years;
    years.reserve(packed.size() / 2);
    int sum = 0;
    for (std::size_t i = 0; i + 1 < packed.size(); i += 2) {
        // Steps accumulate: the text "0a01" adds 64 * 0 + 10 and then 1, giving the years 10 and
        // 11. An unpaired last symbol is ignored.
        sum += 64 * symbolValue(packed[i]) + symbolValue(packed[i + 1]);
        years.push_back(sum);
    }
    return years;
}

void decodeLunarYearTable()
{
    std::vector<std::vector<int>> lists;
    lists.reserve(12);
    for (std::string_view packed : LeapMonthPackedTexts)
        lists.push_back(decodeLeapYears(packed));
    // The lists are built aside and moved in at the end, so an exception leaves the table
    // untouched for the retry.
    LeapMonthTable = std::move(lists);
}

void ensureLunarYearTable()
{
    std::call_once(tableDecoded, decodeLunarYearTable);
}

int leapMonthOf(int year)
{
    if (year == -1)
        return 11;
    ensureLunarYearTable();
    for (std::size_t m = 0; m < LeapMonthTable.size(); ++m) {
        // Binary search needs ascending years, so the decoded steps must not be negative.
        if (std::binary_search(LeapMonthTable[m].begin(), LeapMonthTable[m].end(), year))
            return static_cast<int>(m) + 1;
    }
    return 0;
}

} // namespace calendar
