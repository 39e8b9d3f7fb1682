/*
 * Pins the sizes, a few telling entries and the text layouts of the almanac's constant tables, so
 * that a lost, added or shifted entry shows up. It reads the tables directly and calls no calendar
 * code. Name lists are checked by count first, then by entries at fixed places; the packed texts
 * are checked by length, opening characters and number of separators.
 */
#include "calendar/AlmanacTables.h"
#include "support/TestRegistry.h"

#include <QTest>

using namespace calendar::almanac;

class AlmanacTablesTest : public QObject {
    Q_OBJECT

private slots:
    void tablesHaveTheirCountsAndLayouts()
    {
        // The rows hold pointers, so no table is copied. A failed comparison in the loop below
        // leaves the test at once and prints two sizes without the table's name.
        const std::pair<const std::vector<std::string>*, std::size_t> counts[] = {
            {&LegalHolidayNames, 9},   {&LunarFestivalNames, 13}, {&SolarFestivalNames, 10},
            {&DayGodNames, 151},       {&ActivityNames, 140},     {&PengZuStemTaboos, 10},
            {&PengZuBranchTaboos, 12}, {&PhenologyPeriods, 72},   {&PentadNames, 3},
            {&FetusGodByStem, 5},      {&FetusGodByBranch, 6},    {&FetusGodByLunarMonth, 12},
            {&LunarMansions, 28},      {&MansionAnimals, 28},     {&FourBeasts, 4},
            {&ZodiacSigns, 12},        {&DipperStars, 9},         {&NineDirections, 9},
            {&DogDaysPeriods, 3},      {&DayOfficers, 12},        {&PathNames, 2},
            {&TwelveDayStars, 12},     {&LuckNames, 2},           {&FiveElements, 5},
            {&NineHeavens, 9},         {&LunarSeasons, 12},       {&WeekOfMonthNames, 6},
            {&WeekOfMonthNamesCopy, 6}, {&MinorSixRenNames, 6},   {&NineNinesNames, 9},
            {&NineStarNumbers, 9},     {&MoonPhases, 8},          {&PlumRainNames, 2},
            {&LunarDayNamesCopy, 30},  {&LunarMonthNamesCopy, 12}, {&SevenLuminaries, 7},
            {&SixDayCycle, 6},         {&ThreeEras, 3},           {&HalfYearNames, 2},
            {&QuarterNames, 4},        {&NaYinSounds, 30},        {&DecadeHeads, 6},
            {&TenStars, 10},           {&TwelveLifeStages, 12},   {&NinePeriods, 9},
            {&WeekdayNames, 7},        {&ZodiacAnimals, 12},      {&FourZones, 4},
            {&MonthNumerals, 12},      {&TibetanMonthNames, 12},
        };
        for (const auto& [table, size] : counts)
            QCOMPARE(table->size(), size);
        // A count of 140 would survive a reordering, so two entries deep in the list are pinned by
        // their place.
        QCOMPARE(ActivityNames[135], std::string("诸事不宜"));
        QCOMPARE(ActivityNames[136], std::string("馀事勿取"));
        QCOMPARE(PhenologyPeriods.front(), std::string("蚯蚓结"));
        QCOMPARE(NaYinSounds.front(), std::string("海中金"));
        QCOMPARE(HiddenStems.size(), std::size_t(12));
        QVERIFY(ReservedNumberLists.empty());

        // Records are 13 characters with no separator: one lost character would shift those after
        // it.
        QCOMPARE(LegalHolidayData.size() % 13, std::size_t(0));
        QCOMPARE(LegalHolidayData.substr(0, 13), std::string("2001122900+03"));
        // The opening has '@' at places 0 and 8, so 96 characters make 12 entries of 8. The solar
        // text makes 10 entries of 12.
        QCOMPARE(LunarFestivalData.size(), std::size_t(96));
        QCOMPARE(LunarFestivalData.substr(0, 16), std::string("@0000101@0100115"));
        QCOMPARE(SolarFestivalData.size(), std::size_t(120));
        QCOMPARE(SolarFestivalData.substr(0, 12), std::string("@00001011950"));

        for (const auto* table : {&DayGodTable, &DayActivityTable, &HourActivityTable})
            QCOMPARE(table->size(), std::size_t(12));
        // With a ';' at both ends, 61 of them enclose 60 fields.
        for (const std::string& text : DayGodTable) {
            QCOMPARE(text.front(), ';');
            QCOMPARE(text.back(), ';');
            QCOMPARE(std::count(text.begin(), text.end(), ';'), 61L);
        }
        QVERIFY(DayGodTable[0].starts_with(";000002300F14156869717A3F;"));
        for (const std::string& text : DayActivityTable)
            QCOMPARE(std::count(text.begin(), text.end(), ';'), 60L);
        QVERIFY(DayActivityTable[0].starts_with("8219000776262322200C1E1D,06292C2E1F;"));
        // Here 59 separators split a text into 60 fields.
        for (const std::string& text : HourActivityTable)
            QCOMPARE(std::count(text.begin(), text.end(), ';'), 59L);
        QVERIFY(HourActivityTable[0].starts_with("0F520120,6D61;"));
    }
};

SHIYUAN_TEST(AlmanacTablesTest)
#include "AlmanacTablesTest.moc"
