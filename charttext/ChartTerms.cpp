/*
 * Turns engine keys into Chinese terms and builds the text of a line from them. chartTermText is
 * the general lookup, merged once from the fixed terms, the stems and the branches; lineTermText
 * combines it with the short relation names and the index-based stem lookup. Key lists and
 * character lists are joined only by index, so the engine's code and name arrays must stay in the
 * same order. Relations are not looked up but computed from the distance between two elements on a
 * five-step ring.
 */
#include "charttext/ChartTerms.h"

#include "engine/HexagramTables.h"

#include <QHash>

#include <unordered_map>

using namespace Qt::StringLiterals;

namespace charttext {
namespace {

// Copies an engine array of UTF-8 names into a string list, keeping its order so that indexes
// match across lists. The length is passed explicitly, so no terminating zero is needed.
template <typename Codes>
QStringList keyList(const Codes& codes)
{
    QStringList keys;
    for (const auto code : codes)
        keys.append(QString::fromUtf8(code.data(), static_cast<qsizetype>(code.size())));
    return keys;
}

const QStringList& branchCharacters()
{
    static const QStringList characters = keyList(engine::branchNames);
    return characters;
}

const QStringList& stemCharacters()
{
    static const QStringList characters = keyList(engine::stemNames);
    return characters;
}

const QHash<QString, QString>& termMap()
{
    static const QHash<QString, QString> map{
        {"metal", "金"},         {"wood", "木"},           {"water", "水"},        {"fire", "火"},
        {"earth", "土"},         {"parents", "父母"},      {"siblings", "兄弟"},   {"offspring", "子孙"},
        {"officials", "官鬼"},   {"wealth", "妻财"},       {"azureDragon", "青龙"}, {"vermilionBird", "朱雀"},
        {"gouChen", "勾陈"},     {"tengShe", "螣蛇"},      {"whiteTiger", "白虎"}, {"xuanWu", "玄武"},
        {"qian", "乾"},          {"dui", "兑"},            {"li", "离"},           {"zhen", "震"},
        {"xun", "巽"},           {"kan", "坎"},            {"gen", "艮"},          {"kun", "坤"},
    };
    return map;
}

// One-character relation names. Unlike chartTermText, a lookup here yields an empty string for an
// unknown key.
const QHash<QString, QString>& shortRelations()
{
    static const QHash<QString, QString> map{
        {"parents", "父"}, {"siblings", "兄"}, {"offspring", "孙"}, {"officials", "官"}, {"wealth", "财"}};
    return map;
}

const QHash<QString, QString>& shortSpirits()
{
    static const QHash<QString, QString> map{{"azureDragon", "龙"}, {"vermilionBird", "雀"}, {"gouChen", "勾"},
                                             {"tengShe", "蛇"},     {"whiteTiger", "虎"},    {"xuanWu", "玄"}};
    return map;
}

} // namespace

const QStringList& branchKeys()
{
    static const QStringList keys = keyList(engine::branchCodes);
    return keys;
}

const QStringList& stemKeys()
{
    static const QStringList keys = keyList(engine::stemCodes);
    return keys;
}

int branchIndex(const QString& key)
{
    return static_cast<int>(branchKeys().indexOf(key));
}

int stemIndex(const QString& key)
{
    return static_cast<int>(stemKeys().indexOf(key));
}

QString branchCharacter(int index)
{
    // value() is bounds-checked, so the -1 of a failed branchIndex can be passed straight in and
    // gives an empty string.
    return branchCharacters().value(index);
}

QString stemCharacter(int index)
{
    return stemCharacters().value(index);
}

QString chartTermText(const QString& key)
{
    // Asked for several times per narrated line: a plain hash of the short ASCII keys is much
    // cheaper here than the general string hash.
    struct KeyHash {
        std::size_t operator()(const QString& text) const noexcept
        {
            // 64-bit FNV-1a, folding in whole UTF-16 units instead of bytes.
            std::size_t hash = 14695981039346656037u;
            for (const QChar character : text)
                hash = (hash ^ character.unicode()) * 1099511628211u;
            return hash;
        }
    };
    // Stems first, so that the branch 午 wins the shared key "wu".
    static const std::unordered_map<QString, QString, KeyHash> terms = [] {
        std::unordered_map<QString, QString, KeyHash> all;
        for (auto it = termMap().begin(); it != termMap().end(); ++it)
            all[it.key()] = it.value();
        for (int i = 0; i < stemKeys().size(); ++i)
            all[stemKeys().at(i)] = stemCharacter(i);
        for (int i = 0; i < branchKeys().size(); ++i)
            all[branchKeys().at(i)] = branchCharacter(i);
        return all;
    }();
    const auto found = terms.find(key);
    return found != terms.end() ? found->second : key;
}

int elementIndex(const QString& key)
{
    // The order is the generating cycle, and sixRelationOf does arithmetic on these indexes;
    // reordering the list would change every relation.
    static const QStringList order{"wood", "fire", "earth", "metal", "water"};
    return static_cast<int>(order.indexOf(key));
}

QString sixRelationOf(const QString& lineElement, const QString& palaceElement)
{
    static const QStringList relations{"siblings", "parents", "officials", "wealth", "offspring"};
    const int line = elementIndex(lineElement);
    const int palace = elementIndex(palaceElement);
    if (line < 0 || palace < 0)
        return {};
    // The distance from line to palace, modulo 5, picks the relation: 0 same element, 1 line
    // generates palace, 2 line controls palace, 3 palace controls line, 4 palace generates line. A
    // water line (4) in a metal palace (3) gives (3 - 4 + 5) % 5 = 4, "offspring". Adding 5 keeps
    // the operand of % from going negative.
    return relations.at((palace - line + 5) % 5);
}

QString lineTermText(const QJsonObject& line, bool fullRelation, bool withStem)
{
    const QString relationKey = line.value("sixRelation"_L1).toString();
    const QString relation = fullRelation ? chartTermText(relationKey) : shortRelations().value(relationKey);
    // The stem goes through its index because chartTermText would read the stem key "wu" as the
    // branch 午. A missing stem has index -1 and adds nothing.
    const QString stem = withStem ? stemCharacter(stemIndex(line.value("stem"_L1).toString())) : QString();
    return relation + stem + chartTermText(line.value("branch"_L1).toString())
           + chartTermText(line.value("element"_L1).toString());
}

QString sixSpiritShortText(const QJsonObject& line)
{
    return shortSpirits().value(line.value("sixSpirit").toString());
}

QString shiYingMark(const QJsonObject& line)
{
    // The world mark is tested first, so a line flagged as both shows only 世.
    if (line.value("isShi"_L1).toBool())
        return QStringLiteral("世");
    if (line.value("isYing"_L1).toBool())
        return QStringLiteral("应");
    return {};
}

} // namespace charttext
