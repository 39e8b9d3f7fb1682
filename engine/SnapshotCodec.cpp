/*
 * Converts a chart snapshot between its full form and shorter stored forms, and refuses stored
 * data that does not expand to a consistent chart. Compacting first strips the line fields that
 * can be derived, then numbers the line states and hexagram names, then the stem-branch pairs.
 * Expanding runs these steps in the opposite order, because the later ones read codes that the
 * earlier ones have spelled out again. The compacting steps drop fields without checking them; the
 * round-trip comparison before storing catches whatever would be lost. An expanded chart is
 * finally compared with one computed afresh from its line states and pillars.
 */
#include "engine/SnapshotCodec.h"

#include "engine/ChartEngine.h"
#include "engine/HexagramTableText.h"
#include "engine/HexagramTables.h"
#include "engine/QtJsonBridge.h"
#include "engine/QtJsonText.h"
#include "engine/SnapshotDocumentRoad.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

#include <array>
#include <cmath>
#include <stdexcept>
#include <string_view>

namespace engine {
namespace {

const char* const snapshotError = "保存的卦盘格式无效";

[[noreturn]] void fail()
{
    throw std::runtime_error(snapshotError);
}

// Turns a failed check into the codec's single exception, so compactKnowing can catch it and fall
// back to the full form.
void require(bool condition)
{
    if (!condition)
        fail();
}

template <std::size_t N>
QStringList textList(const std::array<std::string_view, N>& texts)
{
    QStringList list;
    // A string_view need not end in a zero byte, so its length is passed along.
    for (std::string_view text : texts)
        list.append(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    return list;
}

const QStringList& stemCodeList()
{
    static const QStringList list = textList(stemCodes);
    return list;
}

const QStringList& branchCodeList()
{
    static const QStringList list = textList(branchCodes);
    return list;
}

// The stem names joined into one string, so that at(i) yields the name of stem i. This relies on
// each name being a single UTF-16 unit.
const QString& stemCharacters()
{
    static const QString text = textList(stemNames).join(QString());
    return text;
}

const QString& branchCharacters()
{
    static const QString text = textList(branchNames).join(QString());
    return text;
}

const QString& branchElementCharacters()
{
    static const QString text = textList(branchElementNames).join(QString());
    return text;
}

const QStringList& branchElementCodeList()
{
    static const QStringList list = textList(branchElementCodes);
    return list;
}

const QStringList& linePositionNameList()
{
    static const QStringList list = textList(linePositionNames);
    return list;
}

// The codec's own numbering of trigrams, 1..8 in this order.
const QStringList& trigramCodeList()
{
    // The order is part of the stored format: an entry is written as index + 1, so "li" is stored
    // as 3. Reordering the list would change the meaning of charts already stored.
    static const QStringList list{"qian", "dui", "li", "zhen", "xun", "kan", "gen", "kun"};
    return list;
}

// Index 0..3 stands for the line values 6..9.
const QStringList& lineStateList()
{
    static const QStringList list{"oldYin", "youngYang", "youngYin", "oldYang"};
    return list;
}

// The Chinese name of a relation code, empty for an unknown code.
QString relationName(const QString& code)
{
    // The map is keyed by the Chinese name, so going from code to name takes a search through its
    // entries.
    for (const auto& [name, relationCode] : relationCodes()) {
        if (QString::fromStdString(relationCode) == code)
            return QString::fromStdString(name);
    }
    return {};
}

// The marker that replaces a stem-branch pair also records which text member stood beside it: _gz
// for "ganZhiText", _pz for "text", _sz for neither.
const QString ganZhiMarker = QStringLiteral("_gz");
const QString pillarMarker = QStringLiteral("_pz");
const QString bareMarker = QStringLiteral("_sz");
const QString formatKey = QStringLiteral("_snapshotFormat");

// Index of a string value in a code list, -1 when it is not a string or not listed.
int codeIndex(const QJsonValue& value, const QStringList& list)
{
    return value.isString() ? list.indexOf(value.toString()) : -1;
}

// The whole number held by a JSON number within lo..hi, or -1.
int wholeNumber(const QJsonValue& value, int lo, int hi)
{
    if (!value.isDouble())
        return -1;
    const double number = value.toDouble();
    // Written as a negated range test so that NaN fails as well. It has to precede the cast, which
    // is undefined for a double that does not fit an int.
    if (!(number >= lo && number <= hi) || std::floor(number) != number)
        return -1;
    return static_cast<int>(number);
}

// 1..60 for a stem and branch of equal parity, 0 otherwise.
int sexagenaryNumber(int stem, int branch)
{
    // 10 and 12 are both even, so n - 1 has the same parity as its stem and its branch. A mixed
    // pair has no number.
    if (stem % 2 != branch % 2)
        return 0;
    // For example, stem 0 and branch 10 meet at n = 11, since 10 % 10 is 0 and 10 % 12 is 10.
    for (int n = 1; n <= 60; ++n) {
        if ((n - 1) % 10 == stem && (n - 1) % 12 == branch)
            return n;
    }
    return 0;
}

// The inverse of sexagenaryNumber, as text: 11 gives stem character 0 followed by branch character
// 10. The number must be at least 1, because 0 would produce index -1.
QString sexagenaryName(int number)
{
    return QString(stemCharacters().at((number - 1) % 10)) + branchCharacters().at((number - 1) % 12);
}

QJsonObject parseHexagramTable()
{
    const std::string_view text = hexagramTableText();
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(text.data(), static_cast<qsizetype>(text.size())));
    return document.object();
}

const QJsonObject& hexagramTableObject()
{
    // Parsed once on first use, since convertHexagramEntry consults the table for entries in both
    // directions.
    static const QJsonObject table = parseHexagramTable();
    return table;
}

QByteArray compactText(const QJsonObject& object)
{
    return compactQtJson(object);
}

// Replaces stem, branch and an optional text by one numbered marker. An object that does not fit
// this pattern exactly comes back unchanged, so nothing is lost and no error is raised.
QJsonObject compactGanZhiObject(QJsonObject object)
{
    if (object.contains(ganZhiMarker) || object.contains(pillarMarker) || object.contains(bareMarker))
        return object;
    const int stem = codeIndex(object.value(QLatin1String("stem")), stemCodeList());
    const int branch = codeIndex(object.value(QLatin1String("branch")), branchCodeList());
    if (stem < 0 || branch < 0)
        return object;
    const int number = sexagenaryNumber(stem, branch);
    if (number == 0)
        return object;
    // A marker can stand for one text member at most, so an object holding both cannot be rebuilt
    // and stays as it is.
    if (object.contains(QLatin1String("text")) && object.contains(QLatin1String("ganZhiText")))
        return object;
    QString textKey;
    QString marker = bareMarker;
    if (object.contains(QLatin1String("text"))) {
        textKey = QStringLiteral("text");
        marker = pillarMarker;
    } else if (object.contains(QLatin1String("ganZhiText"))) {
        textKey = QStringLiteral("ganZhiText");
        marker = ganZhiMarker;
    }
    // The text is dropped when it equals the name that expansion will generate. Any other wording
    // keeps the whole object spelled out.
    if (!textKey.isEmpty() && object.value(textKey) != QJsonValue(sexagenaryName(number)))
        return object;
    object.remove(QLatin1String("stem"));
    object.remove(QLatin1String("branch"));
    if (!textKey.isEmpty())
        object.remove(textKey);
    object.insert(marker, number);
    return object;
}

// Undoes compactGanZhiObject. An object without a marker passes through; one with a marker must be
// well formed, otherwise it is refused.
QJsonObject expandGanZhiObject(QJsonObject object)
{
    QString marker;
    int markers = 0;
    for (const QString& key : {ganZhiMarker, pillarMarker, bareMarker}) {
        if (object.contains(key)) {
            marker = key;
            ++markers;
        }
    }
    if (markers == 0)
        return object;
    // Two markers, or a marker next to a spelled-out stem or branch, would leave open which value
    // counts.
    require(markers == 1 && !object.contains(QLatin1String("stem")) && !object.contains(QLatin1String("branch")));
    // take removes the marker while reading it, so it does not survive in the expanded object.
    // wholeNumber reports a bad value as -1, which the next check refuses.
    const int number = wholeNumber(object.take(marker), 1, 60);
    require(number > 0);
    QString textKey;
    if (marker == ganZhiMarker)
        textKey = QStringLiteral("ganZhiText");
    else if (marker == pillarMarker)
        textKey = QStringLiteral("text");
    // Inserting would silently overwrite a text that is already stored under this key.
    require(textKey.isEmpty() || !object.contains(textKey));
    object.insert(QLatin1String("stem"), stemCodeList().at((number - 1) % 10));
    object.insert(QLatin1String("branch"), branchCodeList().at((number - 1) % 12));
    if (!textKey.isEmpty())
        object.insert(textKey, sexagenaryName(number));
    return object;
}

// Swaps the hexagram name for its kingWenNumber and the trigram codes for 1..8, or back. The table
// entry is found through codeBottomUp, which stays in the entry in both forms.
QJsonObject convertHexagramEntry(QJsonObject entry, bool expand)
{
    const QJsonObject tableEntry = hexagramTableObject().value(entry.value(QLatin1String("codeBottomUp")).toString()).toObject();
    const QJsonValue name = entry.value(QLatin1String("name"));
    if (!expand) {
        // The name is replaced when both it and the number agree with the table, since expansion
        // takes the name from there. A differing name remains a string, and an unknown code gives
        // an empty table entry that matches no string.
        if (name.isString() && name == tableEntry.value(QLatin1String("name"))
            && entry.value(QLatin1String("kingWenNumber")) == tableEntry.value(QLatin1String("kingWenNumber"))) {
            entry.insert(QLatin1String("name"), entry.value(QLatin1String("kingWenNumber")));
        }
    } else if (name.isDouble()) {
        // A numeric name marks a compacted entry. It has to agree with the entry's own number and
        // with the table's, so an edited code or number is refused instead of receiving another
        // hexagram's name.
        require(!tableEntry.isEmpty());
        require(entry.value(QLatin1String("kingWenNumber")) == name);
        require(tableEntry.value(QLatin1String("kingWenNumber")) == name);
        entry.insert(QLatin1String("name"), tableEntry.value(QLatin1String("name")));
    }
    for (const char* key : {"lowerTrigram", "upperTrigram", "palaceTrigram"}) {
        const QJsonValue value = entry.value(QLatin1String(key));
        if (!expand) {
            // A value outside the list, such as null, is left alone here and is equally left alone
            // on expansion, where numbers alone are converted.
            const int index = codeIndex(value, trigramCodeList());
            if (index >= 0)
                entry.insert(QLatin1String(key), index + 1);
        } else if (value.isDouble()) {
            const int number = wholeNumber(value, 1, 8);
            require(number > 0);
            entry.insert(QLatin1String(key), trigramCodeList().at(number - 1));
        }
    }
    return entry;
}

// The six spirit stars of a day pillar over the restored lines.
QJsonArray spiritStars(const QJsonObject& calendar, const QJsonArray& lines)
{
    // The pillar must already be spelled out as stem and branch codes; a numbered pair would fail
    // the check below. This is why the pairs are expanded before the stars are built.
    const QJsonObject dayPillar = calendar.value(QLatin1String("dayPillar")).toObject();
    const int dayStem = codeIndex(dayPillar.value(QLatin1String("stem")), stemCodeList());
    const int dayBranch = codeIndex(dayPillar.value(QLatin1String("branch")), branchCodeList());
    require(dayStem >= 0 && dayBranch >= 0);
    // With dayBranch 5 the group is 1, so peachBlossom falls on branch 6, travelHorse on 11 and
    // canopy on 1.
    const int group = dayBranch % 4;

    // Branch indexes by day-branch group (branch index mod 4) and by day stem.
    static constexpr std::array<int, 4> peachBlossom{9, 6, 3, 0};
    static constexpr std::array<int, 4> travelHorse{2, 11, 8, 5};
    static constexpr std::array<int, 4> canopy{4, 1, 10, 7};
    static constexpr std::array<std::array<int, 2>, 10> nobleman{
        {{1, 7}, {0, 8}, {11, 9}, {11, 9}, {1, 7}, {0, 8}, {1, 7}, {2, 6}, {3, 5}, {3, 5}}};
    static constexpr std::array<int, 10> prosperity{2, 3, 5, 6, 5, 6, 8, 9, 11, 0};
    static constexpr std::array<int, 10> literary{5, 6, 8, 9, 8, 9, 11, 0, 2, 3};

    struct Star {
        const char* code;
        QString name;
        QList<int> branches;
    };
    // The order of this list is the order in the stored array. Comparison goes element by element,
    // so moving a star would make existing snapshots differ.
    const QList<Star> stars{
        {"peachBlossom", QStringLiteral("桃花"), {peachBlossom[group]}},
        {"travelHorse", QStringLiteral("驿马"), {travelHorse[group]}},
        {"nobleman", QStringLiteral("天乙贵人"), {nobleman[dayStem][0], nobleman[dayStem][1]}},
        {"prosperity", QStringLiteral("禄神"), {prosperity[dayStem]}},
        {"literary", QStringLiteral("文昌"), {literary[dayStem]}},
        {"canopy", QStringLiteral("华盖"), {canopy[group]}},
    };

    // Each line is read once, not once per star.
    struct LineBranch {
        QJsonObject line;
        QJsonValue branch;
    };
    QList<LineBranch> lineBranches;
    for (const QJsonValue& lineValue : lines) {
        const QJsonObject line = lineValue.toObject();
        lineBranches.append(LineBranch{line, line.value(QLatin1String("branch"))});
    }

    QJsonArray result;
    for (const Star& star : stars) {
        QJsonArray values;
        for (int branch : star.branches)
            values.append(branchCodeList().at(branch));
        QJsonArray matches;
        for (const LineBranch& lineBranch : lineBranches) {
            const QJsonObject& line = lineBranch.line;
            const QJsonValue& branchValue = lineBranch.branch;
            // Besides selecting the matches, this guarantees that branchValue is a listed code, so
            // the index looked up below cannot be -1.
            if (!values.contains(branchValue))
                continue;
            const QString relation = relationName(line.value(QLatin1String("sixRelation")).toString());
            require(line.value(QLatin1String("sixRelation")).isString() && !relation.isEmpty());
            const int branch = branchCodeList().indexOf(branchValue.toString());
            const int position = line.value(QLatin1String("position")).toInt();
            // The position indexes linePositionNameList as position - 1, so it has to be checked
            // before the text is put together.
            require(position >= 1 && position <= 6);
            QJsonObject match;
            match.insert(QLatin1String("position"), line.value(QLatin1String("position")));
            match.insert(QLatin1String("lineKind"), "primaryVisible");
            match.insert(QLatin1String("sixRelation"), line.value(QLatin1String("sixRelation")));
            match.insert(QLatin1String("stem"), line.value(QLatin1String("stem")));
            match.insert(QLatin1String("branch"), branchValue);
            match.insert(QLatin1String("ganZhiText"), line.value(QLatin1String("ganZhiText")));
            match.insert(QLatin1String("matchedText"), linePositionNameList().at(position - 1) + QStringLiteral("，")
                                            + relation + branchCharacters().at(branch)
                                            + branchElementCharacters().at(branch));
            matches.append(match);
        }
        QJsonObject entry;
        entry.insert(QLatin1String("code"), star.code);
        entry.insert(QLatin1String("name"), star.name);
        entry.insert(QLatin1String("values"), values);
        entry.insert(QLatin1String("matches"), matches);
        result.append(entry);
    }
    return result;
}

// Converts the nested objects and arrays of an object; scalars never change.
// Walks the members in place: no list of keys and no second lookup per member.
template <typename Convert>
void convertMembers(QJsonObject& object, const Convert& convert)
{
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QJsonValue member = it.value();
        if (member.isObject() || member.isArray())
            it.value() = convert(member);
    }
}

// Removes what expandLine can restore from the line state, the hexagram entry and the calendar.
// The removed values are not verified here; a deviating one shows up when compactKnowing compares
// the expansion with the input.
void compactLine(QJsonObject& line)
{
    for (const char* key : {"position", "yinYang", "moving", "changedTo", "isShi", "isYing", "isVoid", "flyingSpirit"})
        line.remove(QLatin1String(key));
    const QJsonValue changedLine = line.value(QLatin1String("changedLine"));
    // A line without a changed line holds null here. The member is dropped and comes back as null
    // on expansion.
    if (changedLine.isObject()) {
        QJsonObject changed = changedLine.toObject();
        changed.remove(QLatin1String("yinYang"));
        line.insert(QLatin1String("changedLine"), changed);
    } else {
        line.remove(QLatin1String("changedLine"));
    }
    QJsonArray hidden = line.value(QLatin1String("hiddenSpirits")).toArray();
    for (qsizetype i = 0; i < hidden.size(); ++i) {
        if (hidden.at(i).isObject()) {
            QJsonObject spirit = hidden.at(i).toObject();
            spirit.remove(QLatin1String("sourcePurePalacePosition"));
            hidden.replace(i, spirit);
        }
    }
    if (hidden.isEmpty())
        line.remove(QLatin1String("hiddenSpirits"));
    else
        line.insert(QLatin1String("hiddenSpirits"), hidden);
}

// Rebuilds the fields that compactLine removes. Pairs, hexagram entries and line states must be in
// spelled-out form by now. The element members are missing from the result and are added
// afterwards by convertElementFields.
void expandLine(QJsonObject& line, int position, const QJsonValue& lineState, const QJsonObject& snapshot)
{
    const int state = codeIndex(lineState, lineStateList());
    require(state >= 0);
    // State 0 (oldYin) is yin, moving and changes to yang; state 3 (oldYang) is yang, moving and
    // changes to yin. States 1 and 2 rest, so changedTo is null.
    const bool yang = state == 1 || state == 3;
    const bool moving = state == 0 || state == 3;
    const QJsonValue changedTo = state == 0 ? QJsonValue("yang") : state == 3 ? QJsonValue("yin") : QJsonValue();
    const QJsonObject primary = snapshot.value("primaryHexagram").toObject();
    const QJsonArray voidBranches = snapshot.value("calendar").toObject().value("xunKongBranches").toArray();

    line.insert("position", position);
    line.insert("yinYang", yang ? "yang" : "yin");
    line.insert("moving", moving);
    line.insert("changedTo", changedTo);
    // A missing shiPosition or yingPosition reads as 0, which equals no line position, so both
    // flags then stay false.
    line.insert("isShi", primary.value("shiPosition").toInt(0) == position);
    line.insert("isYing", primary.value("yingPosition").toInt(0) == position);
    line.insert("isVoid", voidBranches.contains(line.value("branch")));

    QJsonArray hidden = line.value("hiddenSpirits").toArray();
    for (qsizetype i = 0; i < hidden.size(); ++i) {
        if (hidden.at(i).isObject()) {
            QJsonObject spirit = hidden.at(i).toObject();
            spirit.insert("sourcePurePalacePosition", position);
            hidden.replace(i, spirit);
        }
    }
    line.insert("hiddenSpirits", hidden);
    // flyingSpirit repeats the line's own pillar and relation, and is present exactly when the
    // line carries a hidden spirit.
    if (hidden.isEmpty()) {
        line.insert("flyingSpirit", QJsonValue());
    } else {
        QJsonObject flying;
        for (const char* key : {"sixRelation", "stem", "branch", "ganZhiText"})
            flying.insert(key, line.value(key));
        line.insert("flyingSpirit", flying);
    }

    const QJsonValue changedLine = line.value("changedLine");
    if (changedLine.isObject()) {
        QJsonObject changed = changedLine.toObject();
        changed.insert("yinYang", changedTo);
        line.insert("changedLine", changed);
    } else if (changedLine.isUndefined()) {
        // Undefined means the member was dropped by compaction, which stands for null. Any other
        // stored value that is not an object is left for the consistency check to judge.
        line.insert("changedLine", QJsonValue());
    }
}

// Whether stored holds every member of derived with the same value, objects and arrays looked
// into member by member. Texts that name a pillar are kept as stored, and members the chart
// does not derive may be added.
bool holdsDerived(const QJsonValue& stored, const nlohmann::json& derived)
{
    if (derived.is_object()) {
        if (!stored.isObject())
            return false;
        const QJsonObject storedObject = stored.toObject();
        for (const auto& [key, member] : derived.get_ref<const nlohmann::json::object_t&>()) {
            if (key == "ganZhiText" || key == "matchedText")
                continue;
            const auto it = storedObject.constFind(QLatin1String(key.data(), static_cast<qsizetype>(key.size())));
            if (it == storedObject.constEnd() || !holdsDerived(it.value(), member))
                return false;
        }
        return true;
    }
    if (derived.is_array()) {
        if (!stored.isArray())
            return false;
        const QJsonArray storedArray = stored.toArray();
        // Arrays are held to the exact length, unlike objects, because an added line or star would
        // be an extra part of the chart and not an annotation.
        if (storedArray.size() != static_cast<qsizetype>(derived.size()))
            return false;
        for (qsizetype i = 0; i < storedArray.size(); ++i) {
            if (!holdsDerived(storedArray.at(i), derived[static_cast<std::size_t>(i)]))
                return false;
        }
        return true;
    }
    return sameJson(stored, derived);
}

// Whether the stored member matches the engine object's member; a member the engine leaves out
// is matched only by one that is absent too.
template <typename Match>
bool memberMatches(const QJsonObject& stored, const nlohmann::json& derived, const char* key, const Match& match)
{
    const QJsonValue value = stored.value(QLatin1String(key));
    // A derived value that is not an object counts as lacking the member, so the stored one must
    // be absent as well.
    const auto it = derived.is_object() ? derived.find(key) : derived.end();
    return it == derived.end() ? value.isUndefined() : match(value, *it);
}

// The hexagrams, lines and stars follow from the line states and the pillars alone. A stored
// chart whose parts contradict each other (a line state edited, a world line moved, a stem
// shifted) is refused rather than shown as a chart that was never cast. The casting time does
// not enter these parts, so a fixed one stands in for it.
void requireConsistentParts(const QJsonObject& snapshot)
{
    QJsonArray lines;
    for (const QJsonValue& state : snapshot.value("input").toObject().value("lineStatesBottomUp").toArray()) {
        const int index = codeIndex(state, lineStateList());
        require(index >= 0);
        // Index 0..3 becomes the line value 6..9 that the engine takes, for example oldYang at
        // index 3 becomes 9.
        lines.append(6 + index);
    }
    const QJsonObject calendar = snapshot.value("calendar").toObject();
    QJsonObject manual;
    for (const char* key : {"yearPillar", "monthPillar", "dayPillar", "hourPillar"}) {
        if (calendar.contains(key))
            manual.insert(key, calendar.value(key));
    }
    nlohmann::json chart;
    try {
        chart = computeChartDocument(QJsonObject{{"time", "2000-01-01T12:00:00"}, {"lines", lines}, {"manual", manual}});
    } catch (const std::exception&) {
        // Whatever the engine objects to in the stored values is reported as the codec's own
        // error.
        fail();
    }
    // Stands in when the computed chart has no calendar, in which case the stored snapshot may not
    // have these three members either.
    static const nlohmann::json noCalendar = nlohmann::json::object();
    const auto derivedCalendar = chart.find("calendar");
    for (const char* key : {"monthBuildBranch", "dayBranch", "xunKongBranches"})
        require(memberMatches(calendar, derivedCalendar == chart.end() ? noCalendar : *derivedCalendar, key, sameJson));
    // These parts use the looser comparison, which tolerates added members; the calendar members
    // above have to match exactly.
    for (const char* key : {"primaryHexagram", "changedHexagram", "linesBottomUp", "shenSha"})
        require(memberMatches(snapshot, chart, key, holdsDerived));
}

} // namespace

// Walks the whole value and converts each object after its nested members. Scalars are returned as
// they are, so it can be applied to a complete snapshot.
QJsonValue convertGanZhiFields(QJsonValue value, bool expand)
{
    if (value.isArray()) {
        QJsonArray array = value.toArray();
        for (qsizetype i = 0; i < array.size(); ++i)
            array.replace(i, convertGanZhiFields(array.at(i), expand));
        return array;
    }
    if (!value.isObject())
        return value;
    QJsonObject object = value.toObject();
    convertMembers(object, [expand](const QJsonValue& member) { return convertGanZhiFields(member, expand); });
    return expand ? expandGanZhiObject(object) : compactGanZhiObject(object);
}

void convertHexagramFields(QJsonObject& snapshot, bool expand)
{
    for (const char* key : {"primaryHexagram", "changedHexagram"}) {
        const QJsonValue value = snapshot.value(key);
        // A missing hexagram becomes null in both directions. A snapshot that lacked the member
        // therefore does not equal its expansion and is stored in full.
        if (value.isUndefined())
            snapshot.insert(key, QJsonValue());
        else if (value.isObject())
            snapshot.insert(key, convertHexagramEntry(value.toObject(), expand));
    }
}

// Converts the hexagram entries and the six line states. Unlike the hexagram names, the states
// have no fallback: an unknown state or a count other than six throws in either direction.
void validateSnapshotInput(QJsonObject& snapshot, bool expand)
{
    convertHexagramFields(snapshot, expand);
    QJsonObject input = snapshot.value("input").toObject();
    const QJsonValue statesValue = input.value("lineStatesBottomUp");
    require(statesValue.isArray());
    QJsonArray states = statesValue.toArray();
    require(states.size() == 6);
    for (qsizetype i = 0; i < states.size(); ++i) {
        if (!expand) {
            const int index = codeIndex(states.at(i), lineStateList());
            require(index >= 0);
            // The stored number is the line value itself: "youngYang" at index 1 is written as 7,
            // and 7 - 6 leads back to index 1.
            states.replace(i, index + 6);
        } else {
            const int number = wholeNumber(states.at(i), 6, 9);
            require(number > 0);
            states.replace(i, lineStateList().at(number - 6));
        }
    }
    input.insert("lineStatesBottomUp", states);
    snapshot.insert("input", input);
}

// Drops or restores "element" on objects that hold both a stem and a branch, at any depth. The
// element depends on the branch alone. When compacting, this has to run before the pairs are
// numbered, because a numbered pair no longer has the two members it looks for.
QJsonValue convertElementFields(QJsonValue value, bool expand)
{
    if (value.isArray()) {
        QJsonArray array = value.toArray();
        for (qsizetype i = 0; i < array.size(); ++i)
            array.replace(i, convertElementFields(array.at(i), expand));
        return array;
    }
    if (!value.isObject())
        return value;
    QJsonObject object = value.toObject();
    if (object.contains(QLatin1String("stem")) && object.contains(QLatin1String("branch"))) {
        if (!expand) {
            object.remove(QLatin1String("element"));
        } else {
            const int branch = codeIndex(object.value(QLatin1String("branch")), branchCodeList());
            require(branch >= 0);
            object.insert(QLatin1String("element"), branchElementCodeList().at(branch));
        }
    }
    convertMembers(object, [expand](const QJsonValue& member) { return convertElementFields(member, expand); });
    return object;
}

// Strips or restores the line details and the stars. In both directions it needs spelled-out pairs
// and line states, so it runs first when compacting and last when expanding.
void validateFullSnapshot(QJsonObject& snapshot, bool expand)
{
    // The derivation rules here belong to this profile and these engine versions. Other snapshots
    // are refused, which during compaction means they are kept in full.
    require(snapshot.value("ruleProfile") == QJsonValue("zeduza-cn-v1"));
    const QJsonValue engineVersion = snapshot.value("engineVersion");
    require(engineVersion == QJsonValue("1.0.0") || engineVersion == QJsonValue("1.1.0"));
    const QJsonValue states = snapshot.value("input").toObject().value("lineStatesBottomUp");
    require(states.isArray() && states.toArray().size() == 6);
    const QJsonValue linesValue = snapshot.value("linesBottomUp");
    require(linesValue.isArray() && linesValue.toArray().size() == 6);

    QJsonArray lines = linesValue.toArray();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QJsonObject line = lines.at(i).toObject();
        if (expand)
            expandLine(line, static_cast<int>(i) + 1, states.toArray().at(i), snapshot);
        else
            compactLine(line);
        lines.replace(i, line);
    }
    // Follows the loop because expandLine creates flyingSpirit objects without an element, and
    // this pass fills them in. The stars are then built from the finished lines.
    lines = convertElementFields(lines, expand).toArray();
    snapshot.insert("linesBottomUp", lines);

    if (expand)
        snapshot.insert("shenSha", spiritStars(snapshot.value("calendar").toObject(), lines));
    else
        snapshot.remove("shenSha");
}

namespace documentroad {
namespace {

// With storedForm, snapshot is known to be its expansion: a compaction that gives storedForm back
// round-trips without expanding it again.
QJsonObject compactKnowing(const QJsonObject& snapshot, const QJsonObject* storedForm)
{
    // Already in a stored form: the expansion is run for its checks alone, its result is
    // discarded, and an invalid form throws to the caller.
    if (snapshot.contains(formatKey)) {
        expandSnapshot(snapshot);
        return snapshot;
    }
    try {
        QJsonObject compact = snapshot;
        // The order matters: lines are stripped while states and pairs are still codes, and the
        // pairs are numbered last.
        validateFullSnapshot(compact, false);
        validateSnapshotInput(compact, false);
        compact = convertGanZhiFields(compact, false).toObject();
        compact.insert(formatKey, "zeduza2");
        // The cheap comparison comes first and spares the expansion when it succeeds. Otherwise
        // the expansion must equal the input exactly, and any inconsistency it finds throws and
        // leads to storing in full.
        const bool roundTrips = (storedForm && compact == *storedForm) || expandSnapshot(compact) == snapshot;
        if (roundTrips && compactText(compact).size() < compactText(snapshot).size())
            return compact;
    } catch (const std::exception&) {
        // Whatever cannot be reproduced exactly is stored in full.
    }
    return snapshot;
}

} // namespace

QJsonObject compactSnapshot(const QJsonObject& snapshot)
{
    return compactKnowing(snapshot, nullptr);
}

QJsonObject compactExpandedSnapshot(const QJsonObject& snapshot, const QJsonObject& storedForm)
{
    return compactKnowing(snapshot, &storedForm);
}

// A snapshot without the format member is taken to be full and returned without any checks.
QJsonObject expandSnapshot(QJsonObject snapshot)
{
    if (!snapshot.contains(formatKey))
        return snapshot;
    // Taken out rather than read, so the format member does not appear in the full form.
    const QJsonValue format = snapshot.take(formatKey);
    const bool stripped = format == QJsonValue("zeduza2");
    require(stripped || format == QJsonValue("zeduza1"));
    snapshot = convertGanZhiFields(snapshot, true).toObject();
    validateSnapshotInput(snapshot, true);
    // "zeduza1" still carries its line details and stars, so they are not rebuilt; the consistency
    // check below covers both formats.
    if (stripped)
        validateFullSnapshot(snapshot, true);
    requireConsistentParts(snapshot);
    return snapshot;
}

} // namespace documentroad

// Record formats are numbered differently from "_snapshotFormat": record "zeduza3" takes the steps
// of workspace "zeduza1", and record "zeduza4" those of workspace "zeduza2". The two names must
// not be interchanged.
QJsonObject validateStoredSnapshot(QJsonObject snapshot, const QString& recordFormat)
{
    static const QStringList formats{"", "zeduza1", "zeduza2", "zeduza3", "zeduza4"};
    require(formats.contains(recordFormat));
    const bool numbered = recordFormat == "zeduza3" || recordFormat == "zeduza4";
    // Comes first because the later steps read the stem and branch codes that it restores.
    if (numbered)
        snapshot = convertGanZhiFields(snapshot, true).toObject();
    if (numbered || recordFormat == "zeduza2")
        validateSnapshotInput(snapshot, true);
    if (recordFormat == "zeduza4")
        validateFullSnapshot(snapshot, true);
    if (numbered)
        requireConsistentParts(snapshot);
    return snapshot;
}

// Line states and stripped line fields stay in their stored form, and no consistency check is
// made, though malformed numbers still throw. A record without a snapshot receives one whose two
// hexagrams are null.
QJsonObject expandRecordSnapshot(QJsonObject record)
{
    QJsonObject snapshot = convertGanZhiFields(record.value("snapshot"), true).toObject();
    convertHexagramFields(snapshot, true);
    record.insert("snapshot", snapshot);
    return record;
}

} // namespace engine
