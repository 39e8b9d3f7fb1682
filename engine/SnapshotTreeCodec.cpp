/*
 * Shortens a full snapshot tree by dropping what can be derived and writing names as small
 * numbers, and restores it from that form. compact strips the lines first and replaces stems and
 * branches last; expand goes the opposite way, because restoring lines and stars reads the stems,
 * branches and state codes. expand then compares the hexagrams, lines, stars and derived calendar
 * members with the engine's own. compact expands its result again to prove that the text survives,
 * unless it equals the stored form given. A failed require throws Declined, after which the partly
 * changed tree is of no use.
 */
#include "engine/SnapshotTreeCodec.h"

#include "engine/ChartEngine.h"
#include "engine/ChartSnapshot.h"
#include "engine/SnapshotText.h"
#include "engine/HexagramTableText.h"
#include "engine/HexagramTables.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <optional>
#include <string>

namespace engine::snapshottree {
namespace {

using jsontree::Document;
using jsontree::Member;
using jsontree::Value;
using nlohmann::json;

constexpr std::string_view formatKey = "_snapshotFormat";
// Replaces a stem and branch that came with a ganZhiText member.
constexpr std::string_view ganZhiMarker = "_gz";
// Replaces a stem and branch that came with a text member.
constexpr std::string_view pillarMarker = "_pz";
// Replaces a stem and branch that had neither text member, so that expansion adds none.
constexpr std::string_view bareMarker = "_sz";

// The order is part of the stored form: a code is saved as its index plus one, so reordering the
// list would change what saved numbers mean.
constexpr std::array<std::string_view, 8> trigramCodes{"qian", "dui", "li", "zhen", "xun", "kan", "gen", "kun"};
// Index 0..3 stands for the line values 6..9.
constexpr std::array<std::string_view, 4> lineStates{"oldYin", "youngYang", "youngYin", "oldYang"};

[[noreturn]] void decline()
{
    throw Declined{};
}

// Unlike an assert this runs in every build, since it judges stored data and not the program's own
// state.
void require(bool condition)
{
    if (!condition)
        decline();
}

// Gives -1 both for a code that is not listed and for a value that is no string, so callers can
// pass a member without checking first that it is there.
template <std::size_t N>
int codeIndex(const Value& value, const std::array<std::string_view, N>& list)
{
    if (!value.isString())
        return -1;
    for (std::size_t i = 0; i < N; ++i) {
        if (list[i] == value.text)
            return static_cast<int>(i);
    }
    return -1;
}

// Gives -1 for anything but a whole number within lo and hi. The callers' ranges start at 1 or 6,
// so a test for greater than 0 is enough to tell failure.
int wholeNumber(const Value& value, int lo, int hi)
{
    if (!value.isNumber() || value.integer < lo || value.integer > hi)
        return -1;
    return static_cast<int>(value.integer);
}

// Finds the place 1 to 60 of a pair in the cycle in which stems repeat after 10 and branches after
// 12. Stem 0 with branch 2 gives 51, as 50 % 10 is 0 and 50 % 12 is 2. Both cycle lengths are
// even, so a stem and branch of different parity never meet, and 0 reports that.
int sexagenaryNumber(int stem, int branch)
{
    if (stem % 2 != branch % 2)
        return 0;
    for (int n = 1; n <= 60; ++n) {
        if ((n - 1) % 10 == stem && (n - 1) % 12 == branch)
            return n;
    }
    return 0;
}

// The number must be 1 to 60; it is not checked here. The names are built on first use and stay
// until the program ends, so the returned view can be kept in a tree.
std::string_view sexagenaryName(int number)
{
    static const std::array<std::string, 60> names = [] {
        std::array<std::string, 60> list;
        for (int n = 1; n <= 60; ++n)
            list[n - 1] = std::string(stemNames[(n - 1) % 10]) + std::string(branchNames[(n - 1) % 12]);
        return list;
    }();
    return names[static_cast<std::size_t>(number - 1)];
}

// Read once, on first use. It is empty when the table text cannot be read; expand and compact ask
// ready() before they reach convertHexagramEntry, which dereferences it unchecked.
const std::optional<Document>& hexagramTable()
{
    static const std::optional<Document> table = Document::readObject(hexagramTableText());
    return table;
}

// Searches the pairs backwards, from code to name. An empty view means an unknown code, on which
// spiritStars declines.
std::string_view relationName(std::string_view code)
{
    for (const auto& [name, relationCode] : relationCodes()) {
        if (relationCode == code)
            return name;
    }
    return {};
}

bool contains(const Value& array, const Value& item)
{
    for (const Value& element : array.items) {
        if (element == item)
            return true;
    }
    return false;
}

// Whether the object has a member whose key begins like the markers: most objects have none, and
// one pass over the first bytes tells.
bool mayHoldMarker(const Value& object)
{
    for (const Member& member : object.members) {
        if (!member.first.empty() && member.first.front() == '_')
            return true;
    }
    return false;
}

// Folds stem, branch and a matching text into one number: stem 0 and branch 2 with the right text
// member become _pz 51. Where the number could not bring back the same members, the object is left
// as it is.
void compactGanZhiObject(Value& object)
{
    // Most objects hold no stem: that is looked at first.
    const int stem = codeIndex(object.value("stem"), stemCodes);
    if (stem < 0)
        return;
    const int branch = codeIndex(object.value("branch"), branchCodes);
    if (branch < 0)
        return;
    // An object that already holds a marker is left alone, since a second one would make expansion
    // decline.
    if (mayHoldMarker(object)
        && (object.contains(ganZhiMarker) || object.contains(pillarMarker) || object.contains(bareMarker)))
        return;
    const int number = sexagenaryNumber(stem, branch);
    if (number == 0)
        return;
    const bool hasText = object.contains("text");
    const bool hasGanZhiText = object.contains("ganZhiText");
    // One marker restores one text member, so an object with both keeps its long form.
    if (hasText && hasGanZhiText)
        return;
    const std::string_view textKey = hasText ? "text" : hasGanZhiText ? "ganZhiText" : "";
    const std::string_view marker = hasText ? pillarMarker : hasGanZhiText ? ganZhiMarker : bareMarker;
    // A text that differs from the name of the pair would be lost, as expansion writes the name
    // for the number.
    if (!textKey.empty() && !object.value(textKey).isString(sexagenaryName(number)))
        return;
    std::erase_if(object.members, [&](const Member& member) {
        return member.first == "stem" || member.first == "branch" || (!textKey.empty() && member.first == textKey);
    });
    object.insert(marker, Value::of(number));
}

// Undoes compactGanZhiObject: _gz 51 gives stem 50 % 10 = 0, branch 50 % 12 = 2 and the name of
// pair 51 as ganZhiText. It declines when a member it would write is already there, instead of
// overwriting it.
void expandGanZhiObject(Value& object)
{
    if (!mayHoldMarker(object))
        return;
    std::string_view marker;
    int markers = 0;
    for (std::string_view key : {ganZhiMarker, pillarMarker, bareMarker}) {
        if (object.contains(key)) {
            marker = key;
            ++markers;
        }
    }
    if (markers == 0)
        return;
    // Two markers would be two answers for the same stem and branch.
    require(markers == 1 && !object.contains("stem") && !object.contains("branch"));
    const int number = wholeNumber(object.take(marker), 1, 60);
    require(number > 0);
    const std::string_view textKey = marker == ganZhiMarker ? "ganZhiText" : marker == pillarMarker ? "text" : "";
    require(textKey.empty() || !object.contains(textKey));
    object.insert("stem", Value::of(stemCodes[static_cast<std::size_t>((number - 1) % 10)]));
    object.insert("branch", Value::of(branchCodes[static_cast<std::size_t>((number - 1) % 12)]));
    if (!textKey.empty())
        object.insert(textKey, Value::of(sexagenaryName(number)));
}

// Goes through the whole tree, children before their parent. The parent's members are added or
// erased after the loop over them has ended, so the loop's iterators stay valid.
void convertGanZhiFields(Value& value, bool expand)
{
    if (value.isArray()) {
        for (Value& item : value.items)
            convertGanZhiFields(item, expand);
        return;
    }
    if (!value.isObject())
        return;
    for (auto& member : value.members) {
        if (member.second.isObject() || member.second.isArray())
            convertGanZhiFields(member.second, expand);
    }
    if (expand)
        expandGanZhiObject(value);
    else
        compactGanZhiObject(value);
}

// Needs a readable hexagram table. Strings that could not be shortened stay strings in the compact
// form, and expansion converts numbers only, so such values pass through both directions
// unchanged.
void convertHexagramEntry(Value& entry, bool expand)
{
    const Value& code = entry.value("codeBottomUp");
    const Value& tableEntry = code.isString() ? hexagramTable()->root.value(code.text) : hexagramTable()->root.value("");
    const Value name = entry.value("name");
    if (!expand) {
        // The name gives way to the number only if the table has the same name and number for this
        // code; otherwise the table could not restore it.
        if (name.isString() && name == tableEntry.value("name")
            && entry.value("kingWenNumber") == tableEntry.value("kingWenNumber"))
            entry.insert("name", entry.value("kingWenNumber"));
    } else if (name.isNumber()) {
        require(tableEntry.isObject() && !tableEntry.members.empty());
        // A numeric name must agree with the entry's own number and with the table's before the
        // table's name is trusted to replace it.
        require(entry.value("kingWenNumber") == name);
        require(tableEntry.value("kingWenNumber") == name);
        entry.insert("name", tableEntry.value("name"));
    }
    for (std::string_view key : {"lowerTrigram", "upperTrigram", "palaceTrigram"}) {
        const Value& value = entry.value(key);
        if (!expand) {
            // Index 0 to 7 is stored as 1 to 8: "li" has index 2 and is saved as 3.
            const int index = codeIndex(value, trigramCodes);
            if (index >= 0)
                entry.insert(key, Value::of(index + 1));
        } else if (value.isNumber()) {
            const int number = wholeNumber(value, 1, 8);
            require(number > 0);
            entry.insert(key, Value::of(trigramCodes[static_cast<std::size_t>(number - 1)]));
        }
    }
}

// A missing hexagram becomes null in both directions. A full snapshot without the member therefore
// expands to a different text, and the comparison in compact keeps it in its full form.
void convertHexagramFields(Value& snapshot, bool expand)
{
    for (std::string_view key : {"primaryHexagram", "changedHexagram"}) {
        Value* value = snapshot.find(key);
        if (!value)
            snapshot.insert(key, Value::null());
        else if (value->isObject())
            convertHexagramEntry(*value, expand);
    }
}

// Besides the hexagrams this converts the six line states in place, "oldYin" to 6 and "oldYang" to
// 9 or back. expandLine reads the codes, so on expansion this has to run before
// validateFullSnapshot.
void validateSnapshotInput(Value& snapshot, bool expand)
{
    convertHexagramFields(snapshot, expand);
    Value* input = snapshot.find("input");
    require(input && input->isObject());
    Value* states = input->find("lineStatesBottomUp");
    require(states && states->isArray() && states->items.size() == 6);
    for (Value& state : states->items) {
        if (!expand) {
            const int index = codeIndex(state, lineStates);
            require(index >= 0);
            state = Value::of(index + 6);
        } else {
            const int number = wholeNumber(state, 6, 9);
            require(number > 0);
            state = Value::of(lineStates[static_cast<std::size_t>(number - 6)]);
        }
    }
}

// An element follows from the branch, so it is dropped and later looked up again. Objects are
// recognised by having both stem and branch, which is why compaction runs this before those two
// are folded into a number, and expansion after they are back.
void convertElementFields(Value& value, bool expand)
{
    if (value.isArray()) {
        for (Value& item : value.items)
            convertElementFields(item, expand);
        return;
    }
    if (!value.isObject())
        return;
    if (value.contains("stem") && value.contains("branch")) {
        if (!expand) {
            value.remove("element");
        } else {
            const int branch = codeIndex(value.value("branch"), branchCodes);
            require(branch >= 0);
            // Inserted before the loop over the members below, because inserting during that loop
            // could move them.
            value.insert("element", Value::of(branchElementCodes[static_cast<std::size_t>(branch)]));
        }
    }
    for (auto& member : value.members) {
        if (member.second.isObject() || member.second.isArray())
            convertElementFields(member.second, expand);
    }
}

// The line members compaction strips whatever they hold.
bool derivedLineMember(std::string_view key)
{
    static constexpr std::array<std::string_view, 8> keys{"position", "yinYang", "moving", "changedTo",
                                                          "isShi",    "isYing",  "isVoid", "flyingSpirit"};
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Drops values without comparing them with what expandLine will write. A line that held something
// else is noticed when compact expands its result and compares the text.
void compactLine(Value& line)
{
    std::erase_if(line.members, [](const Member& member) { return derivedLineMember(member.first); });
    Value* changedLine = line.find("changedLine");
    if (changedLine && changedLine->isObject())
        changedLine->remove("yinYang");
    else
        line.remove("changedLine");
    // Looked up after the changed line is settled, because removing a member shifts those behind
    // it and would leave an earlier pointer on the wrong one.
    Value* hidden = line.find("hiddenSpirits");
    if (!hidden || !hidden->isArray() || hidden->items.empty()) {
        line.remove("hiddenSpirits");
        return;
    }
    for (Value& spirit : hidden->items) {
        // The position equals that of the line holding the spirit, so expandLine can write it
        // back.
        if (spirit.isObject())
            spirit.remove("sourcePurePalacePosition");
    }
}

// The members of object with the added ones (distinct keys, in key order) put in: what inserting
// them one by one gives, in one pass.
void insertSorted(Value& object, Member* added, std::size_t count)
{
    // Merges two lists that must both be in keyLess order; out of order, an old member could
    // remain beside its replacement. Old keys branch, moving, stem with added isVoid, moving give
    // branch, isVoid, moving, stem, where moving is the added one.
    std::vector<Member> merged;
    merged.reserve(object.members.size() + count + 1); // room for the element added next
    auto old = object.members.begin();
    const auto oldEnd = object.members.end();
    for (std::size_t i = 0; i < count; ++i) {
        Member& next = added[i];
        while (old != oldEnd && jsontree::keyLess(old->first, next.first))
            merged.push_back(std::move(*old++));
        if (old != oldEnd && old->first == next.first)
            ++old; // replaced
        merged.push_back(std::move(next));
    }
    while (old != oldEnd)
        merged.push_back(std::move(*old++));
    object.members = std::move(merged);
}

// Rebuilds what compactLine dropped, from the line's state, its position counted from 1, and the
// snapshot's hexagram and calendar. The line must have its stem and branch back already, as the
// void test and the flying spirit read them.
void expandLine(Value& line, int position, const Value& lineState, const Value& snapshot)
{
    const int state = codeIndex(lineState, lineStates);
    require(state >= 0);
    // Indexes 1 and 3 are the yang states, 0 and 3 the moving ones. Line value 9 has index 3, so
    // it is yang, moving and changes to yin; value 8 has index 2, so it is yin, still and changes
    // to null.
    const bool yang = state == 1 || state == 3;
    const bool moving = state == 0 || state == 3;
    const Value changedTo = state == 0 ? Value::of("yang") : state == 3 ? Value::of("yin") : Value::null();
    const Value& primary = snapshot.value("primaryHexagram");
    const Value& voidBranches = snapshot.value("calendar").value("xunKongBranches");

    // Compaction dropped an empty list, so a missing one comes back as an empty array.
    Value hidden = line.take("hiddenSpirits");
    if (!hidden.isArray())
        hidden = Value::array();
    for (Value& spirit : hidden.items) {
        if (spirit.isObject())
            spirit.insert("sourcePurePalacePosition", Value::of(position));
    }
    Value flying = Value::null();
    // A flying spirit exists only where hidden spirits do: it repeats four members of the line
    // above them. Its element is added later by convertElementFields, since it has both stem and
    // branch.
    if (!hidden.items.empty()) {
        flying = Value::object();
        flying.members.reserve(5); // and the element
        for (std::string_view key : {"branch", "ganZhiText", "sixRelation", "stem"})
            flying.insert(key, line.value(key));
    }

    // Found after the take above and used before insertSorted below, both of which move the line's
    // members.
    Value* changedLine = line.find("changedLine");
    if (changedLine && changedLine->isObject())
        changedLine->insert("yinYang", changedTo);

    // In key order; the changed line only where it is missing.
    std::array<Member, 10> added;
    std::size_t count = 0;
    if (!changedLine)
        added[count++] = Member("changedLine", Value::null());
    added[count++] = Member("changedTo", changedTo);
    added[count++] = Member("flyingSpirit", std::move(flying));
    added[count++] = Member("hiddenSpirits", std::move(hidden));
    // A missing position reads as 0, which equals no line because positions start at 1.
    added[count++] = Member("isShi", Value::of(primary.value("shiPosition").toInt(0) == position));
    // Without a list of void branches no line counts as void.
    added[count++] = Member("isVoid", Value::of(voidBranches.isArray() && contains(voidBranches, line.value("branch"))));
    added[count++] = Member("isYing", Value::of(primary.value("yingPosition").toInt(0) == position));
    added[count++] = Member("moving", Value::of(moving));
    added[count++] = Member("position", Value::of(position));
    added[count++] = Member("yinYang", Value::of(yang ? "yang" : "yin"));
    insertSorted(line, added.data(), count);
}

// insert for a key that sorts after every member the object holds.
void appendInOrder(Value& object, std::string_view key, Value member)
{
    // A member the line lacks is left out of the match. The caller has to append in key order,
    // because nothing is sorted here.
    if (!member.isUndefined())
        object.members.emplace_back(key, std::move(member));
}

// The six spirit stars of a day pillar over the restored lines.
Value spiritStars(const Value& calendar, const Value& lines, Document& document)
{
    const Value& dayPillar = calendar.value("dayPillar");
    const int dayStem = codeIndex(dayPillar.value("stem"), stemCodes);
    const int dayBranch = codeIndex(dayPillar.value("branch"), branchCodes);
    require(dayStem >= 0 && dayBranch >= 0);
    // Branches four apart share a group: day branches 0, 4 and 8 give group 0, which selects
    // branch 9 for peachBlossom, 2 for travelHorse and 4 for canopy.
    const auto group = static_cast<std::size_t>(dayBranch % 4);
    const auto stemIndex = static_cast<std::size_t>(dayStem);

    // The tables here and below hold branch indexes 0 to 11, the first three by group and the last
    // three by day stem. They must agree with the engine's own stars, or the check at the end of
    // expand declines the snapshot.
    static constexpr std::array<int, 4> peachBlossom{9, 6, 3, 0};
    static constexpr std::array<int, 4> travelHorse{2, 11, 8, 5};
    static constexpr std::array<int, 4> canopy{4, 1, 10, 7};
    static constexpr std::array<std::array<int, 2>, 10> nobleman{
        {{1, 7}, {0, 8}, {11, 9}, {11, 9}, {1, 7}, {0, 8}, {1, 7}, {2, 6}, {3, 5}, {3, 5}}};
    static constexpr std::array<int, 10> prosperity{2, 3, 5, 6, 5, 6, 8, 9, 11, 0};
    static constexpr std::array<int, 10> literary{5, 6, 8, 9, 8, 9, 11, 0, 2, 3};

    struct Star {
        std::string_view code;
        std::string_view name;
        std::array<int, 2> branches;
        // Says how many of the two branches count. The filler 0 is itself a valid branch index, so
        // it cannot mark an unused place.
        int count;
    };
    const std::array<Star, 6> stars{{
        {"peachBlossom", "桃花", {peachBlossom[group], 0}, 1},
        {"travelHorse", "驿马", {travelHorse[group], 0}, 1},
        {"nobleman", "天乙贵人", {nobleman[stemIndex][0], nobleman[stemIndex][1]}, 2},
        {"prosperity", "禄神", {prosperity[stemIndex], 0}, 1},
        {"literary", "文昌", {literary[stemIndex], 0}, 1},
        {"canopy", "华盖", {canopy[group], 0}, 1},
    }};

    // Each line is read once, not once per star.
    struct LineBranch {
        const Value* line;
        const Value* branch;
    };
    // Stands in for a line that is no object; having no branch, it matches no star. It is static
    // so that the pointers taken below stay valid.
    static const Value notObject = Value::object();
    std::array<LineBranch, 6> lineBranches{};
    for (std::size_t i = 0; i < lines.items.size() && i < 6; ++i) {
        const Value& line = lines.items[i].isObject() ? lines.items[i] : notObject;
        lineBranches[i] = LineBranch{&line, &line.value("branch")};
    }

    Value result = Value::array();
    result.items.reserve(stars.size());
    for (const Star& star : stars) {
        Value values = Value::array();
        for (int i = 0; i < star.count; ++i)
            values.items.push_back(Value::of(branchCodes[static_cast<std::size_t>(star.branches[static_cast<std::size_t>(i)])]));
        Value matches = Value::array();
        for (std::size_t i = 0; i < lines.items.size() && i < 6; ++i) {
            const Value& line = *lineBranches[i].line;
            const Value& branchValue = *lineBranches[i].branch;
            // Also skips a line without a branch, since values holds nothing but branch codes.
            if (!contains(values, branchValue))
                continue;
            const Value& relationCode = line.value("sixRelation");
            require(relationCode.isString());
            const std::string_view relation = relationName(relationCode.text);
            require(!relation.empty());
            // Cannot be -1, because the branch was just found among codes taken from branchCodes.
            const int branch = codeIndex(branchValue, branchCodes);
            // Set by expandLine, so the lines must be restored before the stars are built.
            const int position = line.value("position").toInt(0);
            require(position >= 1 && position <= 6);
            std::string matched(linePositionNames[static_cast<std::size_t>(position - 1)]);
            matched += "，";
            matched += relation;
            matched += branchNames[static_cast<std::size_t>(branch)];
            matched += branchElementNames[static_cast<std::size_t>(branch)];
            Value match = Value::object();
            match.members.reserve(7);
            appendInOrder(match, "branch", branchValue);
            appendInOrder(match, "ganZhiText", line.value("ganZhiText"));
            appendInOrder(match, "lineKind", Value::of("primaryVisible"));
            // The string is local to this pass of the loop; the document takes it over so that the
            // text lasts as long as the tree that uses it.
            appendInOrder(match, "matchedText", Value::of(document.keep(std::move(matched))));
            appendInOrder(match, "position", line.value("position"));
            appendInOrder(match, "sixRelation", relationCode);
            appendInOrder(match, "stem", line.value("stem"));
            matches.items.push_back(std::move(match));
        }
        Value entry = Value::object();
        entry.members.reserve(4);
        appendInOrder(entry, "code", Value::of(star.code));
        appendInOrder(entry, "matches", std::move(matches));
        appendInOrder(entry, "name", Value::of(star.name));
        appendInOrder(entry, "values", std::move(values));
        // A star that matches no line still gets its entry, with an empty list of matches.
        result.items.push_back(std::move(entry));
    }
    return result;
}

// Strips or restores the lines and stars, for a known rule profile and engine version only,
// because the values put back follow this code's rules.
void validateFullSnapshot(Value& snapshot, bool expand, Document& document)
{
    require(snapshot.value("ruleProfile").isString("zeduza-cn-v1"));
    const Value& engineVersion = snapshot.value("engineVersion");
    require(engineVersion.isString("1.0.0") || engineVersion.isString("1.1.0"));
    // A copy, since taking the lines out and inserting members below moves the snapshot's members
    // and would leave a reference dangling.
    const Value states = snapshot.value("input").value("lineStatesBottomUp");
    require(states.isArray() && states.items.size() == 6);
    // Taken out so that the lines can be changed while expandLine reads the rest of the snapshot;
    // they are put back once they are done.
    Value lines = snapshot.take("linesBottomUp");
    require(lines.isArray() && lines.items.size() == 6);
    for (std::size_t i = 0; i < lines.items.size(); ++i) {
        Value& line = lines.items[i];
        if (!line.isObject())
            line = Value::object();
        if (expand)
            expandLine(line, static_cast<int>(i) + 1, states.items[i], snapshot);
        else
            compactLine(line);
    }
    // Runs after the loop so that the flying spirits made by expandLine receive their element too.
    convertElementFields(lines, expand);
    if (expand) {
        Value stars = spiritStars(snapshot.value("calendar"), lines, document);
        snapshot.insert("linesBottomUp", std::move(lines));
        snapshot.insert("shenSha", std::move(stars));
    } else {
        snapshot.insert("linesBottomUp", std::move(lines));
        // Dropped whatever it holds; spiritStars computes it again from the day pillar and the
        // lines.
        snapshot.remove("shenSha");
    }
}

// The engine's value of a tree value: what Qt's text of it reads back as in the engine.
json engineValue(const Value& value)
{
    switch (value.kind) {
    case Value::Kind::Bool:
        return json(value.boolean);
    case Value::Kind::Integer:
        // The JSON library reads a number without a minus sign as unsigned, so the same type is
        // used here.
        if (value.integer >= 0)
            return json(static_cast<std::uint64_t>(value.integer));
        return json(value.integer);
    case Value::Kind::String:
        return json(std::string(value.text));
    case Value::Kind::Array: {
        json array = json::array();
        for (const Value& item : value.items)
            array.push_back(engineValue(item));
        return array;
    }
    case Value::Kind::Object: {
        json object = json::object();
        for (const auto& [key, member] : value.members)
            object[std::string(key)] = engineValue(member);
        return object;
    }
    // Null and a missing value both become null; chartRequest leaves missing pillars out before it
    // gets here.
    default:
        return json(nullptr);
    }
}

double engineNumber(const json& value)
{
    // Asked first, because is_number_integer is true for unsigned numbers as well.
    if (value.is_number_unsigned())
        return static_cast<double>(value.get<std::uint64_t>());
    if (value.is_number_integer())
        return static_cast<double>(value.get<std::int64_t>());
    return value.get<double>();
}

// Demands equality all the way down. Numbers are compared as doubles, so a stored 3 equals a
// derived 3 whether the engine holds it as signed, unsigned or floating.
bool sameJson(const Value& stored, const json& derived)
{
    switch (derived.type()) {
    case json::value_t::null:
        return stored.isNull();
    case json::value_t::boolean:
        return stored.kind == Value::Kind::Bool && stored.boolean == derived.get<bool>();
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
        return stored.isNumber() && static_cast<double>(stored.integer) == engineNumber(derived);
    case json::value_t::string:
        return stored.isString() && stored.text == derived.get_ref<const std::string&>();
    case json::value_t::array: {
        if (!stored.isArray() || stored.items.size() != derived.size())
            return false;
        for (std::size_t i = 0; i < stored.items.size(); ++i) {
            if (!sameJson(stored.items[i], derived[i]))
                return false;
        }
        return true;
    }
    case json::value_t::object: {
        // With equal counts, finding each derived key below also proves that the stored object has
        // no extra ones.
        if (!stored.isObject() || stored.members.size() != derived.size())
            return false;
        for (const auto& [key, member] : derived.get_ref<const json::object_t&>()) {
            const Value& value = stored.value(key);
            if (value.isUndefined() || !sameJson(value, member))
                return false;
        }
        return true;
    }
    default:
        return false;
    }
}

// Looser than sameJson for objects: the stored side may have further members, and the two text
// members skipped below may differ or be missing. Arrays still need the same length and order.
bool holdsDerived(const Value& stored, const json& derived)
{
    if (derived.is_object()) {
        if (!stored.isObject())
            return false;
        for (const auto& [key, member] : derived.get_ref<const json::object_t&>()) {
            if (key == "ganZhiText" || key == "matchedText")
                continue;
            const Value& value = stored.value(key);
            if (value.isUndefined() || !holdsDerived(value, member))
                return false;
        }
        return true;
    }
    if (derived.is_array()) {
        if (!stored.isArray() || stored.items.size() != derived.size())
            return false;
        for (std::size_t i = 0; i < stored.items.size(); ++i) {
            if (!holdsDerived(stored.items[i], derived[i]))
                return false;
        }
        return true;
    }
    return sameJson(stored, derived);
}

// A key the engine did not derive must be missing from the stored value too; a key it did derive
// is left to match, which also sees a missing stored member.
template <typename Match>
bool memberMatches(const Value& stored, const json& derived, const char* key, const Match& match)
{
    const Value& value = stored.value(key);
    const auto it = derived.is_object() ? derived.find(key) : derived.end();
    return it == derived.end() ? value.isUndefined() : match(value, *it);
}

json chartRequest(const Value& snapshot)
{
    json lines = json::array();
    for (const Value& state : snapshot.value("input").value("lineStatesBottomUp").items) {
        const int index = codeIndex(state, lineStates);
        require(index >= 0);
        lines.push_back(static_cast<std::uint64_t>(6 + index));
    }
    const Value& calendar = snapshot.value("calendar");
    json manual = json::object();
    for (const char* key : {"yearPillar", "monthPillar", "dayPillar", "hourPillar"}) {
        const Value& pillar = calendar.value(key);
        // A missing pillar is left out of the request, while a stored null is passed on as null.
        if (!pillar.isUndefined())
            manual[key] = engineValue(pillar);
    }
    json request = json::object();
    // One fixed time serves all requests, because the parts compared depend on the line states and
    // pillars and not on the time.
    request["time"] = "2000-01-01T12:00:00";
    request["lines"] = std::move(lines);
    request["manual"] = std::move(manual);
    return request;
}

// The member by member check, for a chart whose parts are not written exactly as derived.
void requireHoldingParts(const Value& snapshot, const json& request)
{
    json chart;
    try {
        chart = buildChartResult(request);
    } catch (const std::exception&) {
        // An input the engine refuses counts as a declined snapshot, so its own error does not
        // leave this function.
        decline();
    }
    const Value& calendar = snapshot.value("calendar");
    // Used when the chart has no calendar; the stored calendar must then lack the three members as
    // well.
    static const json noCalendar = json::object();
    const auto derivedCalendar = chart.find("calendar");
    for (const char* key : {"monthBuildBranch", "dayBranch", "xunKongBranches"})
        require(memberMatches(calendar, derivedCalendar == chart.end() ? noCalendar : *derivedCalendar, key, sameJson));
    // The calendar members above must be equal, while these four may carry more than the engine
    // derives.
    for (const char* key : {"primaryHexagram", "changedHexagram", "linesBottomUp", "shenSha"})
        require(memberMatches(snapshot, chart, key, holdsDerived));
}

// The members of an object written compactly, with their value texts, in the text's order.
class MemberSpans {
public:
    // Writes an object compactly into out (cleared first), noting where each member's value is.
    static MemberSpans write(const Value& object, std::string& out, std::size_t expected)
    {
        // The result holds views into out, so out must stay alive and unchanged for as long as the
        // spans are used.
        out.clear();
        const std::vector<jsontree::MemberPlace> places = jsontree::writeObject(object, out, expected);
        MemberSpans result;
        result.spans.reserve(places.size());
        // The views are cut after the writing has ended, since a growing string may move its text.
        const std::string_view text = out;
        for (const jsontree::MemberPlace& place : places)
            result.spans.emplace_back(place.key, text.substr(place.begin, place.end - place.begin));
        return result;
    }

    // The value text, or nothing for a missing member.
    std::optional<std::string_view> operator[](std::string_view key) const
    {
        for (const auto& [name, value] : spans) {
            if (name == key)
                return value;
        }
        return std::nullopt;
    }

private:
    // Key and value text, searched from the front.
    std::vector<std::pair<std::string_view, std::string_view>> spans;
};

// A hand-entered pillar as the engine reads it (a stem left out is filled in by the branch's parity):
// nothing for an absent or null one. Declines wherever the engine would refuse the pillar.
std::optional<GanZhi> handPillar(const Value& pillar, bool required, bool isDay)
{
    if (pillar.isUndefined() || pillar.isNull()) {
        require(!required);
        return std::nullopt;
    }
    require(pillar.isObject());
    const int branch = codeIndex(pillar.value("branch"), branchCodes);
    require(branch >= 0);
    const Value& stem = pillar.value("stem");
    if (stem.isUndefined() || stem.isNull()) {
        // A day pillar has to name its stem, as the stars are chosen by it.
        require(!isDay);
        // Branch 5 without a stem gets stem 1 and branch 4 gets stem 0, so the pair passes the
        // same parity rule as an entered one.
        return GanZhi{branch % 2, branch};
    }
    const int stemIndex = codeIndex(stem, stemCodes);
    require(stemIndex >= 0 && stemIndex % 2 == branch % 2);
    return GanZhi{stemIndex, branch};
}

// What the engine reads from the stored line states and the calendar's pillars taken as entered by
// hand: the inputs of the parts the check compares.
ChartInputs storedPartInputs(const Value& snapshot)
{
    std::array<int, 6> lineValues{};
    const Value& states = snapshot.value("input").value("lineStatesBottomUp");
    require(states.isArray() && states.items.size() == 6);
    for (std::size_t i = 0; i < 6; ++i) {
        const int index = codeIndex(states.items[i], lineStates);
        require(index >= 0);
        lineValues[i] = 6 + index;
    }
    const Value& calendar = snapshot.value("calendar");
    BaZi pillars;
    pillars.year = handPillar(calendar.value("yearPillar"), false, false).value_or(GanZhi{});
    // With required set, handPillar returns a pillar or declines, so there is a value to
    // dereference. The year and the hour may be missing and then take a default pair.
    pillars.month = *handPillar(calendar.value("monthPillar"), true, false);
    pillars.day = *handPillar(calendar.value("dayPillar"), true, true);
    pillars.hour = handPillar(calendar.value("hourPillar"), false, false).value_or(GanZhi{});
    try {
        return partInputs(lineValues, pillars);
    } catch (const std::exception&) {
        decline();
    }
}

// Whether the calendar's derived members are exactly the ones the engine writes for the inputs.
bool holdsDerivedDays(const Value& calendar, const ChartInputs& inputs)
{
    // Covers the calendar members that follow from the pillars. They are compared as values, since
    // the derived texts do not include them.
    const Value& voids = calendar.value("xunKongBranches");
    return calendar.value("monthBuildBranch").isString(branchCodes[static_cast<std::size_t>(inputs.baZi.month.branch)])
           && calendar.value("dayBranch").isString(branchCodes[static_cast<std::size_t>(inputs.dayBranch)])
           && voids.isArray() && voids.items.size() == 2 && voids.items[0].isString(inputs.voidBranches[0])
           && voids.items[1].isString(inputs.voidBranches[1]);
}

// The hexagrams, lines and stars follow from the line states and the pillars alone; see the Qt
// form. storedMembers are the members of the snapshot's compact text. A chart whose parts are
// written exactly as the engine derives them holds them; any other is checked member by member.
// Whether the parts are written exactly as the engine derives them (the quick answer; declines
// where the engine refuses the inputs).
bool holdsDerivedPartsAsWritten(const Value& snapshot, const MemberSpans& storedMembers)
{
    const ChartInputs inputs = storedPartInputs(snapshot);
    DerivedPartTexts derived;
    try {
        derived = writeDerivedParts(inputs);
    } catch (const std::exception&) {
        decline();
    }
    // A missing member yields no text and so equals none of the derived ones. expand has already
    // put null for a missing changed hexagram, which matches the text given for a chart without
    // moving lines.
    return storedMembers["primaryHexagram"] == derived.primaryHexagram
           && storedMembers["changedHexagram"] == derived.changedHexagram
           && storedMembers["linesBottomUp"] == std::string_view(derived.linesBottomUp)
           && storedMembers["shenSha"] == std::string_view(derived.shenSha)
           && holdsDerivedDays(snapshot.value("calendar"), inputs);
}

void requireConsistentParts(const Value& snapshot, const MemberSpans& storedMembers)
{
    // A difference in the text is not yet a refusal: extra members or another ganZhiText can still
    // pass the slower check, which builds a whole chart.
    if (!holdsDerivedPartsAsWritten(snapshot, storedMembers))
        requireHoldingParts(snapshot, chartRequest(snapshot));
}

} // namespace

bool partsAsDerived(const Value& snapshot)
{
    // Declared before the spans because they point into it.
    std::string text;
    const MemberSpans members = MemberSpans::write(snapshot, text, 12288);
    try {
        return holdsDerivedPartsAsWritten(snapshot, members);
    } catch (const Declined&) {
        // Inputs the engine refuses are answered with false here, where expand would decline.
        return false;
    }
}

bool ready()
{
    return hexagramTable().has_value();
}

std::string expand(Value& snapshot, Document& document)
{
    require(ready());
    // Taken out so that the marker does not appear in the expanded text.
    const Value format = snapshot.take(formatKey);
    const bool stripped = format.isString("zeduza2");
    // Both formats hold numbers for names; zeduza2 also lacks the derived line members and the
    // stars. Any other value declines.
    require(stripped || format.isString("zeduza1"));
    // Comes first because the steps after it look up stem and branch by name.
    convertGanZhiFields(snapshot, true);
    validateSnapshotInput(snapshot, true);
    if (stripped)
        validateFullSnapshot(snapshot, true, document);
    std::string text;
    // The text written for the comparison is also the result, so the tree is written once.
    const MemberSpans members = MemberSpans::write(snapshot, text, 12288);
    requireConsistentParts(snapshot, members);
    return text;
}

std::optional<std::string> compact(Value snapshot, std::string_view snapshotText, Document& document,
                                   const Value* storedForm)
{
    require(ready());
    Value compact = std::move(snapshot);
    // Strips elements while stem and branch are still there to recognise their objects; the last
    // conversion removes both.
    validateFullSnapshot(compact, false, document);
    validateSnapshotInput(compact, false);
    convertGanZhiFields(compact, false);
    compact.insert(formatKey, Value::of("zeduza2"));
    std::string compactText = jsontree::written(compact);
    // A form of equal or greater length gains nothing, so the caller keeps the full one.
    if (compactText.size() >= snapshotText.size())
        return std::nullopt;
    // The caller vouches that the snapshot is the expansion of storedForm, so an equal compact
    // tree needs no second expansion.
    if (storedForm && compact == *storedForm)
        return compactText;
    Value expanded = std::move(compact);
    // Whatever was dropped and cannot be rebuilt shows up as a different text, and the snapshot
    // then stays full. If expand declines, the exception goes on to the caller instead of giving
    // an empty result.
    if (expand(expanded, document) == snapshotText)
        return compactText;
    return std::nullopt;
}

} // namespace engine::snapshottree
