#pragma once

#include <string_view>
#include <vector>

namespace calendar {

// Packed leap-month lists, one text per month number 1..12 (generated).
extern const std::string_view LeapMonthPackedTexts[12];

// Lists of the lunar years whose leap month is month k + 1, filled by decodeLunarYearTable.
extern std::vector<std::vector<int>> LeapMonthTable;

// Fills LeapMonthTable from the packed texts; runs once, from the first lunar-year construction.
void decodeLunarYearTable();

// Decodes one packed text: pairs of alphabet symbols, each pair a step added to the running year.
std::vector<int> decodeLeapYears(std::string_view packed);

// Leap month of a lunar year (0 when none); the year -1 has 11. Decodes the table first if needed.
int leapMonthOf(int year);

// Decodes the table under the process-wide once-only guard (retried after a failed attempt).
void ensureLunarYearTable();

} // namespace calendar
