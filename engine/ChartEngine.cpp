/*
 * Turns a chart request into a snapshot, either as compact JSON text or as a JSON value. A request
 * passes through readChartInputs, which checks the time and the six lines, takes the pillars from
 * the request or derives them from the time, and then fills the day, void and parsed pillar fields
 * from them. Failures travel as exceptions up to the text entry, which turns them into an answer
 * with an "error" key; the Qt entry converts that answer back into an exception. The text entry
 * keeps its answer in one buffer per thread, so a caller must copy it before calling again.
 */
#include "engine/ChartEngine.h"

#include "calendar/SolarTime.h"
#include "engine/CalendarPillars.h"
#include "engine/ChartSnapshot.h"
#include "engine/CompactJson.h"
#include "engine/SnapshotText.h"
#include "engine/PillarBoundaryTable.h"
#include "engine/PillarJson.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace engine {

namespace {

using nlohmann::json;

// This is a complete answer held in a literal, so it can be returned even when copying it into the
// buffer fails for lack of memory.
constexpr const char* unknownErrorText = "{\"error\":\"排盘发生未知错误\"}";
constexpr const char* unknownErrorMessage = "排盘发生未知错误";

// The month is tested first because it indexes the table of lengths. February gains a day in leap
// years: 2000 has 29 days there, 1900 has 28, as it divides by 100 but not by 400.
bool isGregorianDate(int year, int month, int day)
{
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1)
        return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= days[month - 1] + (month == 2 && leap ? 1 : 0);
}

// A missing key or a value that is not a string raises the JSON library's own exception. On
// success timeText and the six numbers describe the same moment, which derivePillars relies on.
void readTime(const json& request, ChartInputs& inputs)
{
    const std::string& text = request.at("time").get_ref<const std::string&>();
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (text.size() != 19 || std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6)
        throw std::invalid_argument("请输入完整公历日期时间");
    if (y < 1900 || y > 2100 || !isGregorianDate(y, mo, d) || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0
        || s > 59)
        throw std::invalid_argument("日期时间无效，支持1900年至2100年");
    char canonical[32];
    std::snprintf(canonical, sizeof canonical, "%04d-%02d-%02dT%02d:%02d:%02d", y, mo, d, h, mi, s);
    // sscanf also accepts signs and blanks in front of a number, and it ignores what follows the
    // last one. "2024-02-+5T08:00:00" has 19 characters and reads as day 5, but it differs from
    // the rewritten "2024-02-05T08:00:00" and is refused.
    if (text != canonical)
        throw std::invalid_argument("日期时间格式无效");
    inputs.timeText = text;
    inputs.year = y;
    inputs.month = mo;
    inputs.day = d;
    inputs.hour = h;
    inputs.minute = mi;
    inputs.second = s;
}

// Only JSON integers 6..9 are line values; fractions, booleans and huge numbers never narrow into one.
int lineValue(const json& value)
{
    // The library's is_number_integer is also true for unsigned values, so they are tested first
    // and read in their own type. A value such as 7.0 is a floating number, matches neither branch
    // and is refused.
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v >= 6 && v <= 9)
            return static_cast<int>(v);
    } else if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        if (v >= 6 && v <= 9)
            return static_cast<int>(v);
    }
    throw std::invalid_argument("爻态无效");
}

// The line values (each 6..9) and what follows from them alone.
void setLines(const std::array<int, 6>& values, ChartInputs& inputs)
{
    static constexpr const char* stateNames[] = {"oldYin", "youngYang", "youngYin", "oldYang"};
    inputs.primaryCode.reserve(6);
    inputs.changedCode.reserve(6);
    inputs.lineStates.reserve(6);
    for (std::size_t i = 0; i < 6; ++i) {
        // Odd values are yang, and 6 and 9 are moving lines that flip in the changed code. Values
        // 7, 9, 8, 6, 7, 7 give primaryCode 110011, changedCode 100111 and moving positions 2 and
        // 4. The strings and lists are appended to, so inputs must be fresh, and a value outside
        // 6..9 would index past stateNames.
        const int v = values[i];
        const bool yang = v % 2 == 1;
        const bool moving = v == 6 || v == 9;
        inputs.lineValues[i] = v;
        inputs.primaryCode += yang ? '1' : '0';
        inputs.changedCode += (yang != moving) ? '1' : '0';
        if (moving)
            inputs.movingPositions.push_back(static_cast<int>(i) + 1);
        inputs.lineStates.emplace_back(stateNames[v - 6]);
    }
}

void readLines(const json& request, ChartInputs& inputs)
{
    const auto& lines = request.at("lines").get_ref<const json::array_t&>();
    // Wrong types are reported before a wrong count: two entries of which one is a string give the
    // type error, not the message about six lines. Booleans pass this loop and are refused by
    // lineValue instead.
    for (const json& value : lines) {
        if (!value.is_number() && !value.is_boolean())
            (void)value.get<int>(); // the JSON library's own type error
    }
    if (lines.size() != 6)
        throw std::invalid_argument("必须填写六个爻");
    std::array<int, 6> values{};
    for (std::size_t i = 0; i < 6; ++i)
        values[i] = lineValue(lines[i]);
    setLines(values, inputs);
}

void readManualPillars(const json& manual, ChartInputs& inputs)
{
    const auto& object = manual.get_ref<const json::object_t&>();
    // Members are looked at in place: a copy of a deeply nested member would recurse once per level.
    static const json absent(nullptr);
    const auto member = [&object](const char* key) -> const json& {
        const auto it = object.find(key);
        return it == object.end() ? absent : it->second;
    };
    // A member that is missing is checked as null. Later steps allow null for the year and the
    // hour only, so month and day must come out of this check as real pillars.
    inputs.yearPillar = validateManualPillar(member("yearPillar"), false, false);
    inputs.monthPillar = validateManualPillar(member("monthPillar"), true, false);
    inputs.dayPillar = validateManualPillar(member("dayPillar"), true, true);
    inputs.hourPillar = validateManualPillar(member("hourPillar"), false, false);
    inputs.manualPillars = json{{"yearPillar", inputs.yearPillar},
                                {"monthPillar", inputs.monthPillar},
                                {"dayPillar", inputs.dayPillar},
                                {"hourPillar", inputs.hourPillar}};
}

// distinguish and the time fields must be set before this runs. The day and hour come from the day
// number, the year and month from a lookup by timeText. The null manualPillars goes into the
// snapshot as it stands.
void derivePillars(ChartInputs& inputs)
{
    const auto time = calendar::SolarTime::fromDateTime(inputs.year, inputs.month, inputs.day, inputs.hour,
                                                        inputs.minute, inputs.second);
    const DayHourPillars dayHour = dayAndHourPillars(time, inputs.distinguish);
    inputs.hourPillar = sixtyCycleJson(dayHour.hour);
    inputs.dayPillar = sixtyCycleJson(dayHour.day);
    const YearMonthPillars yearMonth = pillarBoundaryAt(inputs.timeText);
    inputs.yearPillar = ganZhiJson(yearMonth.yearStem, yearMonth.yearBranch);
    inputs.monthPillar = ganZhiJson(yearMonth.monthStem, yearMonth.monthBranch);
    inputs.manualPillars = nullptr;
}

// The day pillar and its two void branches.
void setDay(const GanZhi& day, ChartInputs& inputs)
{
    inputs.dayStem = day.stem;
    inputs.dayBranch = day.branch;
    // The sexagenary index of the day, then its decade.
    const int index = ((6 * day.stem - 5 * day.branch) % 60 + 60) % 60;
    // The void pair moves back two branches with each decade. For 癸巳 the index is 54 - 25 = 29 and
    // the decade 2, so the positions are 18 % 12 = 6 and 19 % 12 = 7.
    const int decade = index / 10;
    inputs.voidBranches = {std::string(branchCodes[static_cast<std::size_t>((10 - 2 * decade + 12) % 12)]),
                           std::string(branchCodes[static_cast<std::size_t>((11 - 2 * decade + 12) % 12)])};
}

// Runs after the pillars are set, whichever way they were obtained. A null year or hour becomes a
// default GanZhi, while month and day are parsed without a null test.
void fillDayAndBaZi(ChartInputs& inputs)
{
    const GanZhi day = parseGanZhi(inputs.dayPillar);
    setDay(day, inputs);
    inputs.baZi.year = inputs.yearPillar.is_null() ? GanZhi{} : parseGanZhi(inputs.yearPillar);
    inputs.baZi.month = parseGanZhi(inputs.monthPillar);
    inputs.baZi.day = day;
    inputs.baZi.hour = inputs.hourPillar.is_null() ? GanZhi{} : parseGanZhi(inputs.hourPillar);
}

// Writes compact JSON (raw UTF-8, keys in byte order) into out, reusing its capacity.
void writeCompact(const json& value, std::string& out, json::error_handler_t handler)
{
    out.clear();
    // The serializer is in the library's detail namespace, not its public interface, so recheck
    // this call when the library is upgraded. It is used because the public dump returns a new
    // string and could not reuse the capacity of out.
    nlohmann::detail::serializer<json> serializer(nlohmann::detail::output_adapter<char>(out), ' ', handler);
    serializer.dump(value, false, false, 0);
}

// Exceptions derived from std::exception become an error answer here; others, and failures while
// writing that answer, pass on to computeChartJson. Text already written to out before a failure
// is discarded by writeCompact.
void writeAnswer(const char* request, std::string& out)
{
    try {
        const json parsed = json::parse(request ? request : "", nullptr, true, false);
        writeSnapshotText(readChartInputs(parsed), out);
    } catch (const std::exception& error) {
        // Parse messages may quote malformed input bytes; replace them rather than fail here.
        json answer(json::value_t::object);
        answer["error"] = error.what();
        writeCompact(answer, out, json::error_handler_t::replace);
    }
}

} // namespace

ChartInputs readChartInputs(const json& request)
{
    ChartInputs inputs;
    readTime(request, inputs);
    readLines(request, inputs);
    const auto manual = request.find("manual");
    inputs.manual = manual != request.end() && !manual->is_null();
    // A null manual counts as absent, but a null distinguish is a type error, since only a missing
    // key selects the default true.
    inputs.distinguish = request.contains("distinguish") ? request.at("distinguish").get<bool>() : true;
    if (inputs.manual)
        readManualPillars(*manual, inputs);
    else
        derivePillars(inputs);
    fillDayAndBaZi(inputs);
    return inputs;
}

// Fills only what follows from lines and pillars. The time fields and the pillar JSON members are
// not set here, although assembleSnapshot reads them, so the result does not suit that function.
ChartInputs partInputs(const std::array<int, 6>& lineValues, const BaZi& pillars)
{
    for (const int v : lineValues) {
        if (v < 6 || v > 9)
            throw std::invalid_argument("爻态无效");
    }
    ChartInputs inputs;
    setLines(lineValues, inputs);
    inputs.manual = true;
    setDay(pillars.day, inputs);
    inputs.baZi = pillars;
    return inputs;
}

json buildChartResult(const json& request)
{
    return assembleSnapshot(readChartInputs(request));
}

const char* computeChartJson(const char* request) noexcept
{
    thread_local std::string buffer;
    try {
        writeAnswer(request, buffer);
    } catch (...) {
        // Assigning the text may itself throw. Since the function is noexcept, an escaping
        // exception would end the program, so the last resort is to return the literal.
        try {
            buffer = unknownErrorText;
        } catch (...) {
            return unknownErrorText;
        }
    }
    return buffer.c_str();
}

QJsonObject computeChart(const QJsonObject& request)
{
    const QByteArray text = QJsonDocument(request).toJson(QJsonDocument::Compact);
    // The constructor copies the characters, so the answer no longer depends on the thread's
    // buffer.
    const QByteArray answer(computeChartJson(text.constData()));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(answer, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        throw std::runtime_error(unknownErrorMessage);
    const QJsonObject result = document.object();
    // The top-level keys of a snapshot do not include "error", so its presence alone marks a
    // failure.
    if (result.contains("error"))
        throw std::runtime_error(result.value("error").toString().toStdString());
    return result;
}

} // namespace engine
