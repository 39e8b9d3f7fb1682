/*
 * Tests the chart engine from request text to answer text, and also its Qt entry, the UTC
 * conversion and the boundary lookup. Most tests build a JSON request, pass it through chartFor or
 * errorOf and compare fields of the parsed answer. One group pins a full chart with manual
 * pillars, others cover refused and malformed requests, pillars derived from the clock time, and
 * the ends of the supported range. The engine reports failure in two ways: the JSON entry answers
 * an object with an "error" member, while the Qt entry throws.
 */
#include "JsonCompare.h"
#include "engine/BoundaryRows.h"
#include "engine/ChartEngine.h"
#include "engine/ChartSnapshot.h"
#include "engine/PillarBoundaryTable.h"
#include "engine/PillarJson.h"
#include "support/TestRegistry.h"

#include <QJsonArray>
#include <QTest>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

using nlohmann::json;

namespace {

// Parses the answer at once, so no test using it holds on to the engine's buffer.
json chartFor(const std::string& request)
{
    return json::parse(engine::computeChartJson(request.c_str()));
}

json chartFor(const json& request)
{
    return chartFor(request.dump());
}

// The fallback text matches none of the engine's messages, so a request that wrongly succeeds
// fails the comparison in the calling test.
std::string errorOf(const std::string& request)
{
    const json answer = chartFor(request);
    return answer.contains("error") ? answer.at("error").get<std::string>() : std::string("no error");
}

// Six times 7 is six unchanging yang lines. Without a "manual" member the pillars are derived from
// the time.
json sixStill(const std::string& time)
{
    return json{{"time", time}, {"lines", {7, 7, 7, 7, 7, 7}}};
}



// Needs a pillar that is present: a null pillar makes the last at() throw instead of giving an
// empty text.
std::string pillarText(const json& chart, const char* pillar)
{
    return chart.at("calendar").at(pillar).at("text").get<std::string>();
}

// Five still lines and a moving one (9) on top. The month has a branch but no stem and the year
// and hour are left out, which covers each degree of completeness a manual pillar may have.
const char* const workedRequest =
    R"({"time":"2024-01-01T12:00:00","lines":[7,7,7,7,7,9],)"
    R"("manual":{"monthPillar":{"stem":null,"branch":"yin"},"dayPillar":{"stem":"jia","branch":"zi"}}})";

} // namespace

class ChartEngineTest : public QObject {
    Q_OBJECT

private slots:
    void workedChartComesOutFieldForField()
    {
        const std::string text = engine::computeChartJson(workedRequest);
        // The length is in UTF-8 bytes. It catches an added or lost field that the lookups by name
        // below would not notice.
        QCOMPARE(text.size(), std::size_t(3957));
        const json chart = json::parse(text);
        QCOMPARE(chart.dump(-1, ' ', false), text); // compact, sorted keys, raw UTF-8

        QCOMPARE(chart.at("resultSchemaVersion"), json(5));
        QCOMPARE(chart.at("engineVersion"), json("1.1.0"));
        QCOMPARE(chart.at("ruleProfile"), json("zeduza-cn-v1"));
        QCOMPARE(chart.at("formatterVersion"), json(3));
        QCOMPARE(chart.at("calendarRuleVersion"), json("manual-pillars-v2"));

        // Without a stem the text is the branch character alone, and the stem stays in the answer
        // as null.
        const json month = json::parse(R"({"stem":null,"branch":"yin","text":"寅"})");
        const json day = json::parse(R"({"stem":"jia","branch":"zi","text":"甲子"})");
        const json& input = chart.at("input");
        QCOMPARE(input.at("localDateTime"), json("2024-01-01T12:00:00"));
        // Noon less 28800 seconds, that is eight hours, gives 04:00 UTC.
        QCOMPARE(input.at("utcInstant"), json("2024-01-01T04:00:00.000Z"));
        QCOMPARE(input.at("zoneId"), json("Asia/Shanghai"));
        QCOMPARE(input.at("offsetSeconds"), json(28800));
        QCOMPARE(input.at("calendarMode"), json("manualPillars"));
        // The request lists the lines from the bottom up, and the answer keeps that order: 7
        // becomes youngYang, the final 9 oldYang.
        QCOMPARE(input.at("lineStatesBottomUp"),
                 json({"youngYang", "youngYang", "youngYang", "youngYang", "youngYang", "oldYang"}));
        // Pillars that were not given appear as null and are not dropped from the object.
        QCOMPARE(input.at("manualPillars"),
                 json({{"yearPillar", nullptr}, {"monthPillar", month}, {"dayPillar", day}, {"hourPillar", nullptr}}));

        const json& calendar = chart.at("calendar");
        QCOMPARE(calendar.at("yearPillar"), json(nullptr));
        QCOMPARE(calendar.at("hourPillar"), json(nullptr));
        QCOMPARE(calendar.at("monthPillar"), month);
        QCOMPARE(calendar.at("dayPillar"), day);
        QCOMPARE(calendar.at("monthBuildBranch"), json("yin"));
        QCOMPARE(calendar.at("dayBranch"), json("zi"));
        // The ten days starting at 甲子 use the branches zi to you, which leaves xu and hai void.
        QCOMPARE(calendar.at("xunKongBranches"), json({"xu", "hai"}));

        QCOMPARE(chart.at("primaryHexagram").at("codeBottomUp"), json("111111"));
        QCOMPARE(chart.at("primaryHexagram").at("name"), json("乾为天"));
        // The 9 on top turns from yang to yin, so 111111 becomes 111110. Comparing the complete
        // object also catches extra members.
        QCOMPARE(chart.at("changedHexagram"),
                 json::parse(R"({"codeBottomUp":"111110","kingWenNumber":43,"name":"泽天夬","lowerTrigram":"qian",)"
                             R"("upperTrigram":"dui","palaceTrigram":"kun","palaceElement":"earth",)"
                             R"("palaceStage":"fifth","shiPosition":5,"yingPosition":2})"));

        // position: text, relation, spirit
        const char* expected[6][3] = {{"甲子", "offspring", "azureDragon"}, {"甲寅", "wealth", "vermilionBird"},
                                      {"甲辰", "parents", "gouChen"},       {"壬午", "officials", "tengShe"},
                                      {"壬申", "siblings", "whiteTiger"},   {"壬戌", "parents", "xuanWu"}};
        const json& lines = chart.at("linesBottomUp");
        QCOMPARE(lines.size(), std::size_t(6));
        // Several flags fall on the top line for separate reasons: it is the shi line, its 9 makes
        // it moving, and its branch in 壬戌 is one of the void branches xu and hai. The ying line is
        // position 3.
        for (int i = 0; i < 6; ++i) {
            const json& line = lines.at(static_cast<std::size_t>(i));
            QCOMPARE(line.at("position"), json(i + 1));
            QCOMPARE(line.at("ganZhiText"), json(expected[i][0]));
            QCOMPARE(line.at("sixRelation"), json(expected[i][1]));
            QCOMPARE(line.at("sixSpirit"), json(expected[i][2]));
            QCOMPARE(line.at("yinYang"), json("yang"));
            QCOMPARE(line.at("isShi"), json(i == 5));
            QCOMPARE(line.at("isYing"), json(i == 2));
            QCOMPARE(line.at("isVoid"), json(i == 5));
            QCOMPARE(line.at("moving"), json(i == 5));
            QCOMPARE(line.at("hiddenSpirits"), json::array());
            QCOMPARE(line.at("flyingSpirit"), json(nullptr));
            // The five still lines have no changed counterpart. The moving sixth is checked after
            // the loop.
            if (i < 5) {
                QCOMPARE(line.at("changedTo"), json(nullptr));
                QCOMPARE(line.at("changedLine"), json(nullptr));
            }
        }
        QCOMPARE(lines.at(0).at("element"), json("water"));
        QCOMPARE(lines.at(5).at("changedTo"), json("yin"));
        // The relation is taken from the palace of the primary hexagram: earth is "parents" here
        // just as for 壬戌 above. Against the changed hexagram's own palace element, earth, it would
        // be "siblings".
        QCOMPARE(lines.at(5).at("changedLine"),
                 json::parse(R"({"sixRelation":"parents","stem":"ding","branch":"wei","element":"earth",)"
                             R"("ganZhiText":"丁未","yinYang":"yin"})"));

        const json& stars = chart.at("shenSha");
        const char* codes[] = {"peachBlossom", "travelHorse", "nobleman", "prosperity", "literary", "canopy"};
        const char* names[] = {"桃花", "驿马", "天乙贵人", "禄神", "文昌", "华盖"};
        // Braces around a single value still make a JSON array, so {"you"} compares equal to
        // ["you"].
        const json values[] = {{"you"}, {"yin"}, {"chou", "wei"}, {"yin"}, {"si"}, {"chen"}};
        const json line2 = json::parse(R"({"position":2,"lineKind":"primaryVisible","sixRelation":"wealth",)"
                                       R"("stem":"jia","branch":"yin","ganZhiText":"甲寅","matchedText":"二爻，妻财寅木"})");
        const json line3 = json::parse(R"({"position":3,"lineKind":"primaryVisible","sixRelation":"parents",)"
                                       R"("stem":"jia","branch":"chen","ganZhiText":"甲辰","matchedText":"三爻，父母辰土"})");
        const json matches[] = {json::array(), {line2}, json::array(), {line2}, json::array(), {line3}};
        QCOMPARE(stars.size(), std::size_t(6));
        for (std::size_t i = 0; i < 6; ++i) {
            QCOMPARE(stars.at(i).at("code"), json(codes[i]));
            QCOMPARE(stars.at(i).at("name"), json(names[i]));
            QCOMPARE(stars.at(i).at("values"), values[i]);
            QCOMPARE(stars.at(i).at("matches"), matches[i]);
        }
    }

    // Each row breaks one rule of the request and names the exact message expected. Rows that
    // break two rules fix the order in which the checks run.
    void requestErrors_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("message");
        const QString lines = R"("lines":[7,7,7,7,7,7])";
        const auto timed = [&](const char* time) { return QString(R"({"time":"%1",%2})").arg(time, lines); };
        const auto withLines = [](const char* values) {
            return QString(R"({"time":"2024-01-01T12:00:00","lines":%1})").arg(values);
        };
        const auto manual = [&](const char* pillars) {
            return QString(R"({"time":"2024-01-01T12:00:00",%1,"manual":%2})").arg(lines, pillars);
        };
        const char* badTime = "请输入完整公历日期时间";
        const char* outOfRange = "日期时间无效，支持1900年至2100年";
        // One digit short of the 19 characters of a full date and time. The next row has the right
        // length but a letter among the digits.
        QTest::newRow("18 characters") << timed("2024-1-05T08:00:00") << badTime;
        QTest::newRow("not numbers") << timed("2024-01-05 08:00:0x") << badTime;
        QTest::newRow("empty time") << timed("") << badTime;
        QTest::newRow("no such day") << timed("2024-02-30T08:00:00") << outOfRange;
        // This row and the next lie one second outside the range on either side.
        QTest::newRow("1899") << timed("1899-12-31T23:59:59") << outOfRange;
        QTest::newRow("2101") << timed("2101-01-01T00:00:00") << outOfRange;
        QTest::newRow("hour 24") << timed("2024-01-01T24:00:00") << outOfRange;
        QTest::newRow("second 60") << timed("2024-01-01T23:59:60") << outOfRange;
        QTest::newRow("1900 not leap") << timed("1900-02-29T00:00:00") << outOfRange;
        // Here the length is right, but a sign or a blank stands in for a digit. Reading with %d
        // would take both as month 1, so they need a refusal of their own.
        QTest::newRow("sign") << timed("2024-+1-05T08:00:00") << "日期时间格式无效";
        QTest::newRow("blank") << timed("2024- 1-05T08:00:00") << "日期时间格式无效";
        // The 5 is not a valid line value either, so this also shows that the count is checked
        // before the values.
        QTest::newRow("five lines") << withLines("[7,7,7,7,5]") << "必须填写六个爻";
        QTest::newRow("seven lines") << withLines("[7,7,7,7,7,7,7]") << "必须填写六个爻";
        QTest::newRow("out of range") << withLines("[7,7,5,7,7,10]") << "爻态无效";
        // Cutting off the fraction would turn 6.5 into 6 and 7.9 into 7, both valid. Even 7.0 is
        // refused, so the number must be written as an integer.
        QTest::newRow("fraction 6.5") << withLines("[7,7,7,7,7,6.5]") << "爻态无效";
        QTest::newRow("fraction 7.9") << withLines("[7.9,7,7,7,7,7]") << "爻态无效";
        QTest::newRow("integral float") << withLines("[7.0,7,7,7,7,7]") << "爻态无效";
        // 4294967303 is 2^32 + 7 and would become 7 when narrowed to 32 bits; -4294967290 would
        // become 6 in the same way. The range has to be checked before narrowing.
        QTest::newRow("wraps to 7") << withLines("[4294967303,7,7,7,7,7]") << "爻态无效";
        QTest::newRow("wraps to 6") << withLines("[-4294967290,7,7,7,7,7]") << "爻态无效";
        // This is 2^64 - 1, which does not fit a signed 64-bit integer.
        QTest::newRow("huge unsigned") << withLines("[18446744073709551615,7,7,7,7,7]") << "爻态无效";
        QTest::newRow("true") << withLines("[true,7,7,7,7,7]") << "爻态无效";
        QTest::newRow("huge float") << withLines("[1e300,7,7,7,7,7]") << "爻态无效";
        // An empty "manual" object still asks for manual pillars, so it does not fall back to the
        // derived ones.
        QTest::newRow("empty manual") << manual("{}") << "月支及完整日柱必须填写";
        QTest::newRow("no day") << manual(R"({"monthPillar":{"stem":null,"branch":"yin"}})") << "月支及完整日柱必须填写";
        // This request and the next two also lack a complete day pillar. The message about a stem
        // without a branch therefore has to come before the one about required pillars.
        QTest::newRow("stem only") << manual(R"({"yearPillar":{"stem":"jia"}})") << "不能只选择天干";
        QTest::newRow("null branch") << manual(R"({"monthPillar":{"stem":"jia","branch":null}})") << "不能只选择天干";
        QTest::newRow("pillar not object") << manual(R"({"monthPillar":"jia"})") << "不能只选择天干";
        QTest::newRow("unknown branch")
            << manual(R"({"monthPillar":{"branch":"tiger"},"dayPillar":{"stem":"jia","branch":"zi"}})") << "未知干支值";
        QTest::newRow("unknown stem")
            << manual(R"({"monthPillar":{"stem":"wood","branch":"yin"},"dayPillar":{"stem":"jia","branch":"zi"}})")
            << "未知干支值";
        // The month may go without a stem, the day may not.
        QTest::newRow("day without stem")
            << manual(R"({"monthPillar":{"branch":"yin"},"dayPillar":{"stem":null,"branch":"zi"}})") << "日干必须填写";
        // Stems and branches advance together, so a legal pair has indices of equal parity; jia is
        // 0 and chou is 1.
        QTest::newRow("parity")
            << manual(R"({"monthPillar":{"branch":"yin"},"dayPillar":{"stem":"jia","branch":"chou"}})")
            << "天干地支必须组成合法六十甲子";
        // Both the time and the lines are wrong, and the message about the time wins.
        QTest::newRow("time checked first") << QString(R"({"time":"2024-1-05T08:00:00","lines":[5]})") << badTime;
    }

    void requestErrors()
    {
        QFETCH(QString, request);
        QFETCH(QString, message);
        QCOMPARE(QString::fromStdString(errorOf(request.toStdString())), message);
    }

    // Requests that are not strict JSON, or whose members are missing or of the wrong type. Their
    // messages are not listed because the wording belongs to the JSON library.
    void malformedRequestsAnswerTheLibraryError_data()
    {
        QTest::addColumn<QString>("request");
        QTest::newRow("not JSON") << "garbage";
        QTest::newRow("comment") << R"({"time":"2024-01-01T12:00:00","lines":[7,7,7,7,7,7]} // x)";
        QTest::newRow("trailing comma") << R"({"time":"2024-01-01T12:00:00","lines":[7,7,7,7,7,7],})";
        QTest::newRow("not an object") << "[1,2]";
        QTest::newRow("no time") << R"({"lines":[7,7,7,7,7,7]})";
        QTest::newRow("time a number") << R"({"time":20240101,"lines":[7,7,7,7,7,7]})";
        QTest::newRow("no lines") << R"({"time":"2024-01-01T12:00:00"})";
        QTest::newRow("lines an object") << R"({"time":"2024-01-01T12:00:00","lines":{}})";
        QTest::newRow("line a string") << R"({"time":"2024-01-01T12:00:00","lines":[7,7,"7",7,7,7]})";
        QTest::newRow("distinguish a string")
            << R"({"time":"2024-01-01T12:00:00","lines":[7,7,7,7,7,7],"distinguish":"no"})";
        QTest::newRow("manual an array") << R"({"time":"2024-01-01T12:00:00","lines":[7,7,7,7,7,7],"manual":[]})";
        QTest::newRow("branch a number")
            << R"({"time":"2024-01-01T12:00:00","lines":[7,7,7,7,7,7],"manual":{"monthPillar":{"branch":2}}})";
        // fromLatin1 keeps the two bytes as the characters U+00FF and U+00FE, so that the test can
        // turn them back into raw bytes.
        QTest::newRow("invalid UTF-8") << QString::fromLatin1("{\"time\":\"\xff\xfe");
    }

    void malformedRequestsAnswerTheLibraryError()
    {
        QFETCH(QString, request);
        // toUtf8 would encode these characters as valid two-byte sequences and the invalid input
        // would be lost. The other rows are plain ASCII, for which both conversions agree.
        const QByteArray bytes = request.toLatin1().contains('\xff') ? request.toLatin1() : request.toUtf8();
        const char* answer = engine::computeChartJson(bytes.constData());
        QVERIFY(answer != nullptr);
        const json parsed = json::parse(answer); // always valid JSON, even for malformed input bytes
        // An error answer has no member besides "error", so no partial chart comes with it.
        QCOMPARE(parsed.size(), std::size_t(1));
        QVERIFY(!parsed.at("error").get<std::string>().empty());
    }

    // In each pattern %1 marks where the next level goes. The rows put the depth in a pillar
    // itself, as objects or arrays, and below its branch.
    void deeplyNestedPillarsAnswerAnError_data()
    {
        QTest::addColumn<QString>("pillar");
        QTest::addColumn<QString>("inner");
        QTest::newRow("month in objects") << "monthPillar" << R"({"x":%1})";
        QTest::newRow("year in arrays") << "yearPillar" << "[%1]";
        QTest::newRow("branch in objects") << "monthPillar" << R"({"branch":%1})";
    }

    void deeplyNestedPillarsAnswerAnError()
    {
        // Ten thousand levels: a recursive copy or walk of the member would overflow the stack.
        QFETCH(QString, pillar);
        QFETCH(QString, inner);
        const std::size_t depth = 10000;
        // Splits the pattern at the marker: {"x":%1} gives the opening {"x": and the closing
        // brace. Repeating each part separately builds the text without recursion.
        const QString wrap = inner.section("%1", 0, 0);
        const QString close = inner.section("%1", 1, 1);
        std::string nested;
        nested.reserve(depth * 8);
        for (std::size_t i = 0; i < depth; ++i)
            nested += wrap.toStdString();
        nested += "1";
        for (std::size_t i = 0; i < depth; ++i)
            nested += close.toStdString();
        // The day pillar is valid, so the nested member is reached with a well-formed day beside
        // it.
        const QString request = QString(R"({"time":"2024-01-01T12:00:00","lines":[7,7,7,7,7,7],"manual":{%1:%2,)"
                                        R"("dayPillar":{"stem":"jia","branch":"zi"}}})")
                                    .arg(QString("\"%1\"").arg(pillar), QString::fromStdString(nested));
        // Any error will do; what matters is that the call returns.
        QVERIFY(errorOf(request.toStdString()) != "no error");
    }

    // A null pointer is answered like empty text, with the library's parse error, and is not
    // dereferenced.
    void nullRequestIsAnEmptyParse()
    {
        const json answer = json::parse(engine::computeChartJson(nullptr));
        QVERIFY(answer.at("error").get<std::string>().find("parse_error") != std::string::npos);
    }

    void derivedRoadFollowsTheBoundaryTable()
    {
        // The first and last rows and the years around now; the slow suite walks every row.
        const json& table = engine::pillarBoundaryTable();
        // Picks the first three rows, the last two and those starting in 2023 to 2027. With 10
        // rows, i + 3 > 10 holds for 8 and 9; adding to i avoids subtracting from an unsigned
        // size. The rows left out still go through the sequence checks.
        checkBoundaryRows([&table](std::size_t i) {
            const std::string start = table[i][0].get<std::string>();
            return i < 3 || i + 3 > table.size() || (start >= "2023" && start < "2028");
        });
    }

    void rangeEnds()
    {
        // January comes before the 寅 month, so the year pillar is still the one of 1899. The UTC
        // instant falls in 1899 too, although a local time in that year would be refused.
        const json first = chartFor(sixStill("1900-01-01T00:00:00"));
        QCOMPARE(pillarText(first, "yearPillar"), std::string("己亥"));
        QCOMPARE(pillarText(first, "monthPillar"), std::string("丙子"));
        QCOMPARE(pillarText(first, "dayPillar"), std::string("甲戌"));
        QCOMPARE(pillarText(first, "hourPillar"), std::string("甲子"));
        QCOMPARE(first.at("calendar").at("xunKongBranches"), json({"shen", "you"}));
        QCOMPARE(first.at("input").at("utcInstant"), json("1899-12-31T16:00:00.000Z"));

        json request = sixStill("2100-12-31T23:59:59");
        const json last = chartFor(request);
        // With "distinguish" false the day changes at 23:00 instead of midnight. The last second
        // of 2100 then takes the day pillar of 2101-01-01, outside the accepted range, and must
        // still work.
        request["distinguish"] = false;
        const json lastZi = chartFor(request);
        for (const json* chart : {&last, &lastZi}) {
            QCOMPARE(pillarText(*chart, "yearPillar"), std::string("庚申"));
            QCOMPARE(pillarText(*chart, "monthPillar"), std::string("戊子"));
            QCOMPARE(pillarText(*chart, "hourPillar"), std::string("壬子"));
            // 丁未 and 戊申 belong to the same ten days starting at 甲辰, so the void branches do not
            // depend on the day rule.
            QCOMPARE(chart->at("calendar").at("xunKongBranches"), json({"yin", "mao"}));
        }
        QCOMPARE(pillarText(last, "dayPillar"), std::string("丁未"));
        // Before the table's first row there are no year and month pillars.
        try {
            // Called directly because a chart request for 1899 is already refused with a different
            // message.
            engine::pillarBoundaryAt("1899-12-31T23:59:59");
            QFAIL("a time before the boundary table was accepted");
        } catch (const std::invalid_argument& error) {
            QCOMPARE(std::string(error.what()), std::string("日期超出历法表范围"));
        }
        QCOMPARE(pillarText(lastZi, "dayPillar"), std::string("戊申"));
    }

    // The double hour 子 runs from 23:00 to 00:59:59. Its hour pillar belongs to the next day under
    // both rules; "distinguish" decides whether the day pillar changes at 23:00 as well.
    void ziHourRule()
    {
        json request = sixStill("2024-02-10T23:30:00");
        const json midnight = chartFor(request);
        request["distinguish"] = false;
        const json ziInitial = chartFor(request);
        QCOMPARE(pillarText(midnight, "dayPillar"), std::string("甲辰"));
        QCOMPARE(pillarText(ziInitial, "dayPillar"), std::string("乙巳"));
        // 丙子 is the first hour of 乙巳, the next day, even where the day pillar still reads 甲辰.
        QCOMPARE(pillarText(midnight, "hourPillar"), std::string("丙子"));
        QCOMPARE(pillarText(ziInitial, "hourPillar"), std::string("丙子"));
        for (const json* chart : {&midnight, &ziInitial}) {
            QCOMPARE(pillarText(*chart, "yearPillar"), std::string("甲辰"));
            QCOMPARE(pillarText(*chart, "monthPillar"), std::string("丙寅"));
            QCOMPARE(chart->at("calendar").at("xunKongBranches"), json({"yin", "mao"}));
            // Without manual pillars the member is null and the mode says that the pillars were
            // derived.
            QCOMPARE(chart->at("input").at("manualPillars"), json(nullptr));
            QCOMPARE(chart->at("input").at("calendarMode"), json("derivedCivilTime"));
        }
        // The version text names the day rule in use, so charts made under different rules can be
        // told apart.
        QCOMPARE(midnight.at("calendarRuleVersion"), json("calendar-1.5.0-midnight-next-day-zi-shanghai"));
        QCOMPARE(ziInitial.at("calendarRuleVersion"), json("calendar-1.5.0-zi-initial-next-day-zi-shanghai"));

        // The same 甲辰 day as above, but at its beginning: the hour is 甲子 here and 丙子 at 23:30.
        const json earlyMorning = chartFor(sixStill("2024-02-10T00:30:00"));
        QCOMPARE(pillarText(earlyMorning, "dayPillar"), std::string("甲辰"));
        QCOMPARE(pillarText(earlyMorning, "hourPillar"), std::string("甲子"));
        // Pins the byte length of a derived chart, as the first test does for a manual one.
        QCOMPARE(std::string(engine::computeChartJson(sixStill("2024-02-10T00:30:00").dump().c_str())).size(),
                 std::size_t(3626));
        // 2024-01-01 is a 甲子 day: noon is a 庚午 hour, 22:00 an 乙亥 hour, 23:00 the 丙子 hour of 乙丑.
        const json noon = chartFor(sixStill("2024-01-01T12:00:00"));
        QCOMPARE(pillarText(noon, "dayPillar"), std::string("甲子"));
        // The hour stem is twice the day stem index plus the hour branch index, modulo 10: 甲 is 0
        // and 午 is 6, which gives 6, 庚.
        QCOMPARE(pillarText(noon, "hourPillar"), std::string("庚午"));
        QCOMPARE(pillarText(chartFor(sixStill("2024-01-01T22:59:59")), "hourPillar"), std::string("乙亥"));
        QCOMPARE(pillarText(chartFor(sixStill("2024-01-01T23:00:00")), "hourPillar"), std::string("丙子"));
        QCOMPARE(pillarText(chartFor(sixStill("2024-01-02T00:59:59")), "hourPillar"), std::string("丙子"));
        QCOMPARE(pillarText(chartFor(sixStill("2024-01-02T01:00:00")), "hourPillar"), std::string("丁丑"));
    }

    void manualChartsKeepTheirPillars()
    {
        // All four pillars are given, two of them without a stem. "distinguish" is set too, but
        // the rule version remains the manual one.
        const json request = json::parse(
            R"({"time":"1988-04-17T02:30:00","lines":[8,8,8,8,8,8],"distinguish":false,"manual":{)"
            R"("yearPillar":{"stem":"wu","branch":"chen"},"monthPillar":{"stem":null,"branch":"chen"},)"
            R"("dayPillar":{"stem":"gui","branch":"hai"},"hourPillar":{"stem":null,"branch":"chou"}}})");
        const json chart = chartFor(request);
        QVERIFY(!chart.contains("error"));
        QCOMPARE(chart.at("calendarRuleVersion"), json("manual-pillars-v2"));
        // Eight hours back from 02:30 crosses midnight into the previous day.
        QCOMPARE(chart.at("input").at("utcInstant"), json("1988-04-16T18:30:00.000Z"));
        QCOMPARE(pillarText(chart, "yearPillar"), std::string("戊辰"));
        QCOMPARE(pillarText(chart, "monthPillar"), std::string("辰"));
        QCOMPARE(pillarText(chart, "hourPillar"), std::string("丑"));
        // 癸亥 ends the sixty-day cycle. Its ten days start at 甲寅 and leave out zi and chou.
        QCOMPARE(chart.at("calendar").at("xunKongBranches"), json({"zi", "chou"}));
        // 癸 day: 玄武 at the bottom.
        QCOMPARE(chart.at("linesBottomUp").at(0).at("sixSpirit"), json("xuanWu"));
        // Outside the boundary table a manual chart still works.
        json early = request;
        early["time"] = "1900-01-01T00:00:00";
        QVERIFY(!chartFor(early).contains("error"));
    }

    void utcInstants_data()
    {
        QTest::addColumn<QString>("time");
        QTest::addColumn<QString>("utc");
        QTest::newRow("same day") << "2026-10-28T12:34:56" << "2026-10-28T04:34:56.000Z";
        QTest::newRow("last second") << "2100-12-31T23:59:59" << "2100-12-31T15:59:59.000Z";
        QTest::newRow("first second") << "1900-01-01T00:00:00" << "1899-12-31T16:00:00.000Z";
        QTest::newRow("day back") << "2024-02-04T03:00:00" << "2024-02-03T19:00:00.000Z";
        // 07:59:59 is one second short of the eight hours, so the result is the last second of the
        // leap day.
        QTest::newRow("leap day back") << "2024-03-01T07:59:59" << "2024-02-29T23:59:59.000Z";
        // The offset stays at eight hours even for a clock time that daylight saving skipped.
        QTest::newRow("daylight-saving gap 1986") << "1986-05-04T02:30:00" << "1986-05-03T18:30:00.000Z";
    }

    void utcInstants()
    {
        QFETCH(QString, time);
        QFETCH(QString, utc);
        int y, mo, d, h, mi, s;
        // Requiring six parsed fields ensures that every variable is set before it is used below.
        QCOMPARE(std::sscanf(time.toLatin1().constData(), "%d-%d-%dT%d:%d:%d", &y, &mo, &d, &h, &mi, &s), 6);
        QCOMPARE(QString::fromStdString(engine::utcInstantText(y, mo, d, h, mi, s)), utc);
    }

    void qtEntryReturnsSnapshotOrThrows()
    {
        // Whole numbers in the QJsonArray must reach the engine as integers, since it refuses 7.0.
        const QJsonObject request{{"time", "1986-05-04T02:30:00"},
                                  {"lines", QJsonArray{7, 8, 9, 6, 7, 8}},
                                  {"manual", QJsonObject{{"monthPillar", QJsonObject{{"branch", "yin"}}},
                                                         {"dayPillar", QJsonObject{{"stem", "jia"}, {"branch", "zi"}}}}}};
        const QJsonObject chart = engine::computeChart(request);
        QCOMPARE(chart.value("input").toObject().value("localDateTime").toString(), QString("1986-05-04T02:30:00"));
        // Odd values are yang: 7, 8, 9, 6, 7, 8 reads 101010. In the changed hexagram 9 turns to 0
        // and 6 to 1, which gives 100110.
        QCOMPARE(chart.value("primaryHexagram").toObject().value("codeBottomUp").toString(), QString("101010"));
        QCOMPARE(chart.value("changedHexagram").toObject().value("codeBottomUp").toString(), QString("100110"));

        QJsonObject bad = request;
        bad.insert("lines", QJsonArray{7, 7, 7, 7, 7, 6.5});
        try {
            engine::computeChart(bad);
            // QFAIL is reached if nothing was thrown, so a chart made from 6.5 cannot pass
            // unnoticed.
            QFAIL("a fractional line value made a chart");
        } catch (const std::runtime_error& error) {
            QCOMPARE(QString::fromUtf8(error.what()), QString("爻态无效"));
        }
        bad.insert("lines", QJsonArray{7, 7, 7, 7, 7});
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, engine::computeChart(bad));
    }

    void answerBufferIsPerThread()
    {
        const char* mine = engine::computeChartJson(workedRequest);
        // Copied before the other thread starts, to have something to compare the buffer with
        // afterwards.
        const std::string copy = mine;
        std::string theirs;
        // The answer is copied into a std::string inside the thread, so nothing points to that
        // thread's buffer once it has ended. join() must come before theirs is read.
        std::thread other([&theirs] { theirs = engine::computeChartJson("garbage"); });
        other.join();
        QCOMPARE(std::string(mine), copy);
        QVERIFY(theirs.find("error") != std::string::npos);
    }
};

// The class is declared in a .cpp file, so the moc output has to be included after it.
SHIYUAN_TEST(ChartEngineTest)
#include "ChartEngineTest.moc"
