/*
 * Renders both plate texts of a chart snapshot straight from its JSON text. plateTextsOfText
 * parses the text into a Document, readChart picks out and checks the parts both forms share, then
 * traditionalText and spokenText each append UTF-8 pieces to one string that becomes a QString at
 * the end. The lookup helpers hand out string views or references into the tree or into a
 * per-thread term cache, so the Document has to stay alive until both strings are finished.
 * Wording, separators and padding have to match plateText character for character, so a change to
 * one renderer needs the same change in the other.
 */
#include "store/PlateTextTree.h"

#include "store/PlateText.h"
#include "store/PortableRecordCheck.h"
#include "charttext/ChartTerms.h"
#include "charttext/HeaderTexts.h"

#include "engine/JsonTree.h"

#include <QDate>
#include <QTime>

#include <array>
#include <functional>
#include <string>
#include <unordered_map>

namespace backup {
namespace {

using engine::jsontree::Document;
using engine::jsontree::Value;

// U+3000, the ideographic space that pads the traditional plate.
constexpr std::string_view gap = "\u3000";

// Together with std::equal_to<>, the is_transparent mark lets the term cache be searched with a
// string_view, so a hit builds no std::string.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

// The term of a key in UTF-8. The terms come from the display vocabulary, once per key and thread;
// keys outside it pass through unchanged and are not kept, so damaged input cannot grow the cache.
std::string_view termOf(std::string_view key)
{
    // One cache per thread needs no lock. The views handed out point into the map's nodes, which
    // stay put when the table grows; erasing entries would leave callers with dangling views.
    thread_local std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> terms;
    const auto found = terms.find(key);
    if (found != terms.end())
        return found->second;
    const QString qtKey = QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
    const QString term = charttext::chartTermText(qtKey);
    // An unchanged term means the vocabulary has no entry. The view returned is then the caller's
    // own key, which lives as long as the tree it came from.
    if (term == qtKey)
        return key;
    const QByteArray text = term.toUtf8();
    return terms.emplace(std::string(key), std::string(text.constData(), static_cast<std::size_t>(text.size())))
        .first->second;
}

// The string of a value, or an empty view for another kind of value, so wrongly typed text
// shortens the plate instead of raising an error here.
std::string_view textOf(const Value& value)
{
    return value.isString() ? value.text : std::string_view();
}

std::string_view term(const Value& object, std::string_view key)
{
    return termOf(textOf(object.value(key)));
}

const std::vector<Value>& itemsOf(const Value& value)
{
    // A shared empty vector gives non-arrays something to refer to: readChart keeps the address of
    // the result, so it cannot be a temporary.
    static const std::vector<Value> none;
    return value.isArray() ? value.items : none;
}

bool flag(const Value& object, std::string_view key)
{
    const Value& value = object.value(key);
    // A value of another kind counts as false, for example the number 1 or the string "true".
    return value.kind == Value::Kind::Bool && value.boolean;
}

bool isEmptyObject(const Value& value)
{
    // Anything that is not an object counts as empty too, so a null changed hexagram and an empty
    // one are rendered alike.
    return !value.isObject() || value.members.empty();
}

// Looks the stage key up in a fixed table. An unknown key gives an empty view, which readChart
// turns into the generic error.
std::string_view palaceStageText(std::string_view stage)
{
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> stages{{
        {"pure", "本宫"}, {"first", "一世"}, {"second", "二世"}, {"third", "三世"},
        {"fourth", "四世"}, {"fifth", "五世"}, {"wandering", "游魂"}, {"returning", "归魂"},
    }};
    for (const auto& [key, text] : stages) {
        if (key == stage)
            return text;
    }
    return {};
}

std::string_view positionName(int position)
{
    static constexpr std::array<std::string_view, 6> names{"初爻", "二爻", "三爻", "四爻", "五爻", "上爻"};
    // The range is checked before the cast: position 0 would otherwise become -1 and wrap to a
    // huge index. Position 6 reads names[5], 上爻.
    requirePortable(position >= 1 && position <= 6);
    return names[static_cast<std::size_t>(position - 1)];
}

// Appends the parts with the separator between them.
template <typename Parts>
void appendJoined(std::string& out, const Parts& parts, std::string_view separator)
{
    bool first = true;
    for (const auto& part : parts) {
        if (!first)
            out += separator;
        out += part;
        first = false;
    }
}

void appendTerms(std::string& out, const Value& keys, std::string_view separator)
{
    // An element that is not a string still counts as an element and gets its separator.
    bool first = true;
    for (const Value& key : itemsOf(keys)) {
        if (!first)
            out += separator;
        out += termOf(textOf(key));
        first = false;
    }
}

void appendLineLabel(std::string& out, const Value& line)
{
    out += term(line, "sixRelation");
    out += textOf(line.value("ganZhiText"));
    out += term(line, "element");
}

void appendUtf8(std::string& out, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    out.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// Everything both forms read, checked before any line is produced.
struct TreeChart {
    int formatter = 0;
    // The pointers below refer to values owned by the parsed document, so a TreeChart must not
    // outlive it.
    const Value* calendar = nullptr;
    const Value* primary = nullptr;
    const Value* changed = nullptr;
    const std::vector<Value>* lines = nullptr;
    const Value* shenSha = nullptr;
    // The date and time are filled in for formatter 1 alone; formatters 2 and 3 print no casting
    // time and leave both null.
    QDate date;
    QTime time;
    std::string_view stage;
};

// Collects the shared parts first and then applies the checks, so neither renderer has to repeat
// them. Line positions are not covered: positionName checks those while the text is being written.
TreeChart readChart(const Value& snapshot)
{
    TreeChart chart;
    chart.formatter = snapshot.value("formatterVersion").toInt();
    chart.calendar = &snapshot.value("calendar");
    chart.primary = &snapshot.value("primaryHexagram");
    chart.changed = &snapshot.value("changedHexagram");
    chart.lines = &itemsOf(snapshot.value("linesBottomUp"));
    chart.shenSha = &snapshot.value("shenSha");
    chart.stage = palaceStageText(textOf(chart.primary->value("palaceStage")));
    requirePortable(chart.formatter >= 1 && chart.formatter <= 3);
    requirePortable(!chart.stage.empty());
    requirePortable(chart.lines->size() == 6);
    if (chart.formatter == 1) {
        const std::string_view local = textOf(snapshot.value("input").value("localDateTime"));
        requirePortable(charttext::parseCivilTime(
            QString::fromUtf8(local.data(), static_cast<qsizetype>(local.size())), &chart.date, &chart.time));
    }
    return chart;
}

// The non-empty pillar texts, each with 年, 月, 日 or 时.
std::vector<std::string> pillarList(const Value& calendar)
{
    static constexpr std::array<std::string_view, 4> pillars{"yearPillar", "monthPillar", "dayPillar", "hourPillar"};
    static constexpr std::array<std::string_view, 4> branches{"yearBranch", "monthBuildBranch", "dayBranch",
                                                              "hourBranch"};
    static constexpr std::array<std::string_view, 4> labels{"年", "月", "日", "时"};
    std::vector<std::string> list;
    for (std::size_t i = 0; i < 4; ++i) {
        const Value& pillar = calendar.value(pillars[i]);
        // The branch term is used when the pillar is not an object. A pillar object with an empty
        // text gets no such substitute and is left out of the list. A dayPillar text of 甲子 gives
        // 甲子日.
        const std::string_view text = pillar.isObject() ? textOf(pillar.value("text")) : term(calendar, branches[i]);
        if (!text.empty())
            list.push_back(std::string(text) + std::string(labels[i]));
    }
    return list;
}

void appendTraditionalLine(std::string& out, const Value& line)
{
    out += term(line, "sixSpirit");
    out += gap;
    const std::vector<Value>& hidden = itemsOf(line.value("hiddenSpirits"));
    // Four ideographic spaces stand in for the hidden spirit column. With hidden spirits the
    // column is as wide as their labels, plus one space.
    if (hidden.empty()) {
        for (int i = 0; i < 4; ++i)
            out += gap;
    } else {
        bool first = true;
        for (const Value& spirit : hidden) {
            if (!first)
                out += "、";
            out += "伏";
            appendLineLabel(out, spirit);
            first = false;
        }
        out += gap;
    }
    // Any value other than "yang" is treated as yin, for the symbol and for the moving mark alike.
    const bool yang = textOf(line.value("yinYang")) == "yang";
    appendLineLabel(out, line);
    out += yang ? "\u268A" : "\u268B";
    // The marks are gathered first so that spaces fall between them and none before the first: a
    // line with isShi and isVoid ends its symbol with 世 空.
    std::vector<std::string_view> marks;
    if (flag(line, "isShi"))
        marks.push_back("世");
    if (flag(line, "isYing"))
        marks.push_back("应");
    if (flag(line, "isVoid"))
        marks.push_back("空");
    appendJoined(out, marks, " ");
    // A moving yang line gets 〇→ and a moving yin line Ｘ→, each after an ideographic space.
    if (flag(line, "moving"))
        out += yang ? "\u3000\u3007\u2192" : "\u3000\uFF38\u2192";
    const Value& changedLine = line.value("changedLine");
    if (!isEmptyObject(changedLine)) {
        out += gap;
        appendLineLabel(out, changedLine);
    }
}

void appendSpokenLine(std::string& out, const Value& line, int position)
{
    out += positionName(position);
    out += "，";
    out += term(line, "sixSpirit");
    for (const Value& spirit : itemsOf(line.value("hiddenSpirits"))) {
        out += "，伏神";
        appendLineLabel(out, spirit);
    }
    out += "，本爻";
    appendLineLabel(out, line);
    const bool yang = textOf(line.value("yinYang")) == "yang";
    // The clause is finished by the moving test below: a moving yang line reads 阳爻发动，变阴, a resting
    // one 阳爻安静.
    out += yang ? "，阳" : "，阴";
    if (flag(line, "moving"))
        out += yang ? "爻发动，变阴" : "爻发动，变阳";
    else
        out += "爻安静";
    if (flag(line, "isShi"))
        out += "，世爻";
    if (flag(line, "isYing"))
        out += "，应爻";
    if (flag(line, "isVoid"))
        out += "，空亡";
    const Value& changedLine = line.value("changedLine");
    if (!isEmptyObject(changedLine)) {
        out += "，变爻";
        appendLineLabel(out, changedLine);
    }
    out += "。";
}

void appendTraditionalShenSha(std::string& out, const Value& entry)
{
    out += textOf(entry.value("name"));
    out += "：";
    appendTerms(out, entry.value("values"), "、");
    out += "（";
    const std::vector<Value>& matches = itemsOf(entry.value("matches"));
    // With no matches the loop below does not run, so this phrase is all that stands between the
    // brackets.
    if (matches.empty())
        out += "卦中未见";
    bool first = true;
    for (const Value& match : matches) {
        if (!first)
            out += "、";
        // A match position outside 1..6 throws here. The spoken form prints matchedText instead
        // and does not look at the position.
        out += positionName(match.value("position").toInt());
        first = false;
    }
    out += "）";
}

void appendSpokenShenSha(std::string& out, const Value& entry)
{
    out += textOf(entry.value("name"));
    out += "，";
    appendTerms(out, entry.value("values"), "、");
    out += "，";
    const std::vector<Value>& matches = itemsOf(entry.value("matches"));
    if (matches.empty())
        out += "卦中未见";
    bool first = true;
    for (const Value& match : matches) {
        if (!first)
            out += "；";
        out += "命中";
        out += textOf(match.value("matchedText"));
        first = false;
    }
    out += "。";
}

std::string traditionalText(const TreeChart& chart)
{
    const Value& calendar = *chart.calendar;
    std::string out;
    out.reserve(2048);
    out += "筮途排盘\n";
    // Formatter 1 has a casting time line and joins the pillars with spaces; later formatters
    // start with the pillars, joined by 、.
    if (chart.formatter == 1) {
        out += "起卦时间：";
        appendUtf8(out, charttext::civilDateText(chart.date) + u' '
                            + charttext::clockText(chart.time, QStringLiteral(":"), QString()));
        out += "（中国标准时间）\n四柱：";
        appendJoined(out, pillarList(calendar), " ");
    } else {
        out += "干支：";
        appendJoined(out, pillarList(calendar), "、");
    }
    out += "\n月建：";
    out += term(calendar, "monthBuildBranch");
    out += "\u3000日辰：";
    out += term(calendar, "dayBranch");
    out += "\u3000旬空：";
    appendTerms(out, calendar.value("xunKongBranches"), "");
    const Value& primary = *chart.primary;
    out += "\n本卦：";
    out += textOf(primary.value("name"));
    out += gap;
    out += term(primary, "palaceTrigram");
    out += "宫";
    out += term(primary, "palaceElement");
    out += gap;
    out += chart.stage;
    out += "\u3000世";
    // The number is written as it is read, without a range check; spokenText names the same
    // position through positionName and throws if it is outside 1..6.
    out += std::to_string(primary.value("shiPosition").toInt());
    out += "应";
    out += std::to_string(primary.value("yingPosition").toInt());
    if (isEmptyObject(*chart.changed)) {
        out += "\n变卦：无动爻，无变卦";
    } else {
        out += "\n变卦：";
        out += textOf(chart.changed->value("name"));
    }
    out += "\n六爻（上爻至初爻）：";
    // Lines are stored bottom up and printed top down, so index 5 comes first.
    for (int index = 5; index >= 0; --index) {
        out += '\n';
        appendTraditionalLine(out, (*chart.lines)[static_cast<std::size_t>(index)]);
    }
    out += "\n神煞：";
    for (const Value& entry : itemsOf(*chart.shenSha)) {
        out += '\n';
        appendTraditionalShenSha(out, entry);
    }
    return out;
}

std::string spokenText(const TreeChart& chart)
{
    const Value& calendar = *chart.calendar;
    std::string out;
    out.reserve(3072);
    out += "排盘结果。\n";
    if (chart.formatter == 1) {
        out += "起卦时间，";
        appendUtf8(out, charttext::civilDateText(chart.date) + u'，'
                            + charttext::clockText(chart.time, QStringLiteral("时"), QStringLiteral("分")));
        out += "，中国标准时间。\n四柱，";
    } else {
        out += "干支，";
    }
    // Both formatter branches share this call, since the spoken form separates pillars with the
    // same comma in either case.
    appendJoined(out, pillarList(calendar), "，");
    out += "。\n月建";
    out += term(calendar, "monthBuildBranch");
    out += "，日辰";
    out += term(calendar, "dayBranch");
    out += "，旬空";
    appendTerms(out, calendar.value("xunKongBranches"), "、");
    const Value& primary = *chart.primary;
    out += "。\n本卦";
    out += textOf(primary.value("name"));
    out += "，";
    out += term(primary, "palaceTrigram");
    out += "宫";
    out += term(primary, "palaceElement");
    out += "，";
    out += chart.stage;
    out += "，世爻在";
    // An unusable position throws here even though traditionalText has already finished, so the
    // caller gets neither text.
    out += positionName(primary.value("shiPosition").toInt());
    out += "，应爻在";
    out += positionName(primary.value("yingPosition").toInt());
    out += "。\n";
    if (isEmptyObject(*chart.changed)) {
        out += "无动爻，无变卦。";
    } else {
        out += "变卦";
        out += textOf(chart.changed->value("name"));
        out += "。";
    }
    out += "\n以下按上爻到初爻朗读。";
    for (int index = 5; index >= 0; --index) {
        out += '\n';
        // The position is the index plus one: index 5 is position 6, read as 上爻, and index 0 is
        // 初爻.
        appendSpokenLine(out, (*chart.lines)[static_cast<std::size_t>(index)], index + 1);
    }
    out += "\n神煞，仅作记录，不解释吉凶。";
    for (const Value& entry : itemsOf(*chart.shenSha)) {
        out += '\n';
        appendSpokenShenSha(out, entry);
    }
    out += "\n本工具只辅助记录与排盘，不提供吉凶判断。";
    return out;
}

QString toQString(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

std::optional<PlateTexts> plateTextsOfText(std::string_view snapshotText)
{
    // Nothing is returned when the tree cannot take the text, and the caller can then render from
    // Qt's objects. Errors from readChart or the renderers are not caught, so they reach the
    // caller as exceptions.
    const std::optional<Document> document = Document::readObject(snapshotText);
    if (!document)
        return std::nullopt;
    const TreeChart chart = readChart(document->root);
    const std::string traditional = traditionalText(chart);
    const std::string spoken = spokenText(chart);
    return PlateTexts{toQString(traditional), toQString(spoken)};
}

} // namespace backup
