/*
 * Gives the tables external linkage, so the files that include this header share one set of
 * objects instead of building a copy each. A const at namespace scope has internal linkage by
 * default, so the file that defines them must see these declarations first or the names will not
 * link. They have constructors to run, and the order of static initialisation between source files
 * is unspecified, so the initialiser of another global must not depend on them.
 */
#pragma once

// Almanac reference data: built once during static initialisation; nothing in the program reads it.

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace calendar::almanac {

// These three are whole strings rather than lists, so the type shows no entry boundaries and a
// reader has to know the layout of the text.
extern const std::string LegalHolidayData;
extern const std::string LunarFestivalData;
extern const std::string SolarFestivalData;
extern const std::vector<std::string> DayGodTable;
extern const std::vector<std::string> DayActivityTable;
extern const std::vector<std::string> HourActivityTable;
extern const std::vector<std::string> LegalHolidayNames;
extern const std::vector<std::string> LunarFestivalNames;
extern const std::vector<std::string> SolarFestivalNames;
extern const std::vector<std::string> DayGodNames;
extern const std::vector<std::string> ActivityNames;
extern const std::vector<std::string> PengZuStemTaboos;
extern const std::vector<std::string> PengZuBranchTaboos;
extern const std::vector<std::string> PhenologyPeriods;
extern const std::vector<std::string> PentadNames;
extern const std::vector<std::string> FetusGodByStem;
extern const std::vector<std::string> FetusGodByBranch;
extern const std::vector<std::string> FetusGodByLunarMonth;
extern const std::vector<std::string> LunarMansions;
extern const std::vector<std::string> MansionAnimals;
extern const std::vector<std::string> FourBeasts;
extern const std::vector<std::string> ZodiacSigns;
extern const std::vector<std::string> DipperStars;
extern const std::vector<std::string> NineDirections;
extern const std::vector<std::string> DogDaysPeriods;
extern const std::vector<std::string> DayOfficers;
extern const std::vector<std::string> PathNames;
extern const std::vector<std::string> TwelveDayStars;
extern const std::vector<std::string> LuckNames;
extern const std::vector<std::string> FiveElements;
extern const std::vector<std::string> NineHeavens;
extern const std::vector<std::string> LunarSeasons;
extern const std::vector<std::string> WeekOfMonthNames;
// A separate object from WeekOfMonthNames: nothing ties the two together, so an edit to one leaves
// the other as it was.
extern const std::vector<std::string> WeekOfMonthNamesCopy;
extern const std::vector<std::string> MinorSixRenNames;
extern const std::vector<std::string> NineNinesNames;
extern const std::vector<std::string> NineStarNumbers;
extern const std::vector<std::string> MoonPhases;
extern const std::vector<std::string> PlumRainNames;
// LunarDay takes its names from its own nameTable, so a change here does not alter what a lunar
// day prints.
extern const std::vector<std::string> LunarDayNamesCopy;
extern const std::vector<std::string> LunarMonthNamesCopy;
extern const std::vector<std::string> SevenLuminaries;
extern const std::vector<std::string> SixDayCycle;
extern const std::vector<std::string> ThreeEras;
extern const std::vector<std::string> HalfYearNames;
extern const std::vector<std::string> QuarterNames;
extern const std::vector<std::string> NaYinSounds;
extern const std::vector<std::string> DecadeHeads;
extern const std::vector<std::string> TenStars;
extern const std::vector<std::string> TwelveLifeStages;
extern const std::vector<std::string> NinePeriods;
extern const std::vector<std::string> WeekdayNames;
extern const std::vector<std::string> ZodiacAnimals;
extern const std::vector<std::string> FourZones;
extern const std::vector<std::string> MonthNumerals;
extern const std::vector<std::string> TibetanMonthNames;
// Being const, the map has no operator[]: use find, or at, which throws std::out_of_range for a
// missing key. Iteration order is unspecified.
extern const std::unordered_map<std::string, std::vector<std::string>> HiddenStems;
// Unlike HiddenStems, this map iterates in ascending key order.
extern const std::map<int, std::vector<std::int32_t>> ReservedNumberLists;

} // namespace calendar::almanac
