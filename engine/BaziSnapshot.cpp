/*
 * Checks a chart snapshot and fills in what follows from its pillar names. Both entry points first
 * check the versions and read the four names; the later steps index strings and tables by these
 * names and rely on that check. The builder then adds pillar annotations, relations, palaces and
 * luck, mostly through mergeMissingKeys, so that stored values win over computed ones. The
 * checking entry point runs only the version, name and luck steps, on a copy of its own.
 */
#include "engine/BaziSnapshot.h"

#include "engine/BaziAnnotationTable.h"
#include "engine/BaziCycle.h"
#include "engine/BaziRelations.h"
#include "engine/BaziStars.h"

#include <QJsonArray>

#include <array>

namespace engine {

namespace {

constexpr int kMonth = 1;
constexpr int kDay = 2;
constexpr int kHour = 3;

const QString kAnnotationVersionKey = QStringLiteral("神煞关系版本");

// `stem` and `branch` may be asked only of a known pillar: an absent one is an empty text with no
// character to read.
struct Names {
    QStringList list; // year, month, day, hour; empty when absent
    bool known(int i) const { return !list.at(i).isEmpty(); }
    int stem(int i) const { return baziStems().indexOf(list.at(i).at(0)); }
    int branch(int i) const { return baziBranches().indexOf(list.at(i).at(1)); }
};

QJsonArray stringArray(const QStringList& list)
{
    return QJsonArray::fromStringList(list);
}

// An index outside the table gives an empty text, because Qt's JSON arrays return an undefined
// value there.
QString tableText(const char* key, int row, int column)
{
    return baziAnnotationTable().value(QLatin1String(key)).toArray().at(row).toArray().at(column).toString();
}

QString tableText(const char* key, int index)
{
    return baziAnnotationTable().value(QLatin1String(key)).toArray().at(index).toString();
}

// Kind and value both have to match: a "schemaVersion" stored as the text "1" fails, and so does a
// missing key.
void checkVersions(const QJsonObject& snapshot)
{
    static const std::array<std::pair<const char*, QJsonValue>, 6> versions{{
        {"schemaVersion", QJsonValue(1)},
        {"engineVersion", QJsonValue(QStringLiteral("1.0.0"))},
        {"ruleVersion", QJsonValue(QStringLiteral("bazi-cn-v1"))},
        {"calendarVersion", QJsonValue(QStringLiteral("calendar-1.5.0"))},
        {"timeDataVersion", QJsonValue(QStringLiteral("iana-2025c"))},
        {"solarVersion", QJsonValue(QStringLiteral("noaa-meeus-eot-v1"))},
    }};
    for (const auto& [key, expected] : versions) {
        const QString name = QLatin1String(key);
        if (!snapshot.contains(name) || snapshot.value(name) != expected)
            throwBaziInvalid();
    }
}

Names collectNames(const QJsonArray& pillars)
{
    if (pillars.size() != 4)
        throwBaziInvalid();
    Names names;
    for (const QJsonValue& entry : pillars) {
        // Null stands for an unknown pillar and keeps its place as an empty text. An entry of
        // another kind that has no name reads as empty and throws below.
        if (entry.isNull()) {
            names.list.append(QString());
            continue;
        }
        const QString name = entry.toObject().value(QStringLiteral("name")).toString();
        sexagenaryIndex(name); // throws on anything but a valid name
        names.list.append(name);
    }
    return names;
}

QJsonObject pillarAnnotations(const Names& names, int i, bool withStars)
{
    const QString& name = names.list.at(i);
    const int s = names.stem(i);
    const int b = names.branch(i);
    // The day stem, when the day pillar is known; everything relative to it
    // reads "待定" otherwise.
    const bool dayKnown = names.known(kDay);
    const int d = dayKnown ? names.stem(kDay) : 0;

    QJsonArray hidden;
    // Each entry holds a stem position and a text, which goes into the brackets.
    for (const QJsonValue& entry : baziAnnotationTable().value(QStringLiteral("hidden")).toArray().at(b).toArray()) {
        const int stem = entry.toArray().at(0).toInt();
        const QString god = dayKnown ? tableText("tenGods", d, stem) : QStringLiteral("待定");
        hidden.append(QString(baziStems().at(stem)) + QLatin1Char(' ') + god + QStringLiteral("（")
                      + entry.toArray().at(1).toString() + QStringLiteral("）"));
    }
    QString tenGod;
    if (i == kDay)
        tenGod = QStringLiteral("日主");
    else
        tenGod = dayKnown ? tableText("tenGods", d, s) : QStringLiteral("日主待定");

    QJsonObject a;
    a.insert(QStringLiteral("stemElement"), tableText("stemElements", s));
    a.insert(QStringLiteral("branchElement"), tableText("branchElements", b));
    a.insert(QStringLiteral("tenGod"), tenGod);
    a.insert(QStringLiteral("hidden"), hidden);
    // The same table is read twice: "terrain" sets the branch against the day stem, "selfTerrain"
    // against the pillar's own stem, which needs no day pillar.
    a.insert(QStringLiteral("terrain"), dayKnown ? tableText("terrains", d, b) : QStringLiteral("待定"));
    a.insert(QStringLiteral("selfTerrain"), tableText("terrains", s, b));
    a.insert(QStringLiteral("sound"), tableText("sounds", sexagenaryIndex(name)));
    // Ten stems run over twelve branches, which leaves two over in each run of ten. b - s is the
    // branch where the run starts, so the two are 10 and 11 further on: 甲子 gives 戌亥, and 甲戌 (0,
    // 10) gives 20 and 21, wrapped to 8 and 9, 申酉.
    a.insert(QStringLiteral("voidBranches"),
             QString(baziBranches().at(baziMod(b - s + 10, 12))) + baziBranches().at(baziMod(b - s + 11, 12)));
    if (withStars)
        a.insert(QStringLiteral("stars"), stringArray(baziStars(names.list, i)));
    return a;
}

void addPalaces(QJsonObject& extra, const Names& names)
{
    if (!names.known(kMonth))
        return;
    const int ms = names.stem(kMonth);
    const int mb = names.branch(kMonth);
    QJsonObject palaces;
    // Moves the month's stem on by one and its branch by three, then joins them as sexagenaryIndex
    // does: 丙寅 (2, 2) gives 3 * 6 - 5 * 5 = -7, wrapped to 53, 丁巳.
    palaces.insert(QStringLiteral("胎元"), sexagenaryText(((ms + 1) % 10) * 6 - ((mb + 3) % 12) * 5));
    if (names.known(0) && names.known(kDay) && names.known(kHour)) {
        const int ys = names.stem(0);
        const int hb = names.branch(kHour);
        // 12 * ys + 2 is the first index on branch 寅 for the year stem: 2 (丙寅) for 甲, 14 (戊寅) for
        // 乙. The remainder steps 0..11 on from there: month 寅 and hour 子 give 25 mod 12 = 1, so 丁卯
        // in a 甲 year.
        palaces.insert(QStringLiteral("命宫"), sexagenaryText(12 * ys + 2 + baziMod(27 - hb - mb, 12)));
        palaces.insert(QStringLiteral("身宫"), sexagenaryText(12 * ys + 2 + baziMod(mb + hb + 11, 12)));
        palaces.insert(QStringLiteral("附加规则"), QStringLiteral("Calendar 1.5.0 子平宫位法"));
    }
    mergeMissingKeys(extra, palaces);
}

QString withSpaceForT(QString text)
{
    return text.replace(QLatin1Char('T'), QLatin1Char(' '));
}

// The luck-start wording from its coded form.
QString luckExplanation(const QJsonArray& coded, const QJsonObject& luck, const QJsonObject& input)
{
    // The code comes in three forms: [2] for a start still unknown, [1] for a start set by hand,
    // and 0 followed by eight texts for a computed one. A [1] without a text in "manualStart"
    // falls through to the size check and throws.
    if (coded.size() == 1 && coded.at(0).isDouble() && coded.at(0).toDouble() == 2)
        return QStringLiteral("仅排列大运干支；精确交运时间待补。");
    if (coded.size() == 1 && coded.at(0).isDouble() && coded.at(0).toDouble() == 1
        && input.value(QStringLiteral("manualStart")).isString()) {
        return QStringLiteral("人工指定交运：") + withSpaceForT(input.value(QStringLiteral("manualStart")).toString())
               + QStringLiteral("（中国标准时间）");
    }
    if (coded.size() != 9 || !coded.at(0).isDouble() || coded.at(0).toDouble() != 0)
        throwBaziInvalid();
    // The empty first entry makes e[k] match position k of the code.
    QStringList e{QString()};
    for (int k = 1; k <= 8; ++k) {
        if (!coded.at(k).isString())
            throwBaziInvalid();
        e.append(coded.at(k).toString());
    }
    const QJsonValue startCivil = luck.value(QStringLiteral("startCivil"));
    const QJsonValue forward = luck.value(QStringLiteral("forward"));
    const QString method =
        input.value(QStringLiteral("rules")).toObject().value(QStringLiteral("startMethod")).toString();
    // The wording also draws on these three values, so one that is missing or of another kind
    // throws before a sentence is put together.
    if (!startCivil.isString() || !forward.isBool()
        || (method != QStringLiteral("seconds") && method != QStringLiteral("traditionalPeriods"))) {
        throwBaziInvalid();
    }
    return QStringLiteral("出生后") + e[1] + QStringLiteral("年") + e[2] + QStringLiteral("月") + e[3]
           + QStringLiteral("日") + e[4] + QStringLiteral("时") + e[5] + QStringLiteral("分起运；")
           + (forward.toBool() ? QStringLiteral("后一节") : QStringLiteral("前一节")) + e[6] + QLatin1Char(' ')
           + e[7] + QStringLiteral("；节间隔") + e[8] + QStringLiteral("秒；")
           + (method == QStringLiteral("seconds") ? QStringLiteral("三日折一年，按秒分段折算")
                                                  : QStringLiteral("传统天数与时辰折算"))
           + QStringLiteral("；交运 ") + withSpaceForT(startCivil.toString()) + QStringLiteral("（中国标准时间）");
}

void buildLuck(QJsonObject& snapshot, const Names& names)
{
    const QJsonValue luckValue = valueLeavingNull(snapshot, QStringLiteral("luck"));
    if (!luckValue.isObject())
        return;
    QJsonObject luck = luckValue.toObject();
    const QJsonObject input = valueLeavingNull(snapshot, QStringLiteral("input")).toObject();

    if (names.known(kMonth)) {
        const QJsonValue forward = valueLeavingNull(luck, QStringLiteral("forward"));
        if (forward.isBool()) {
            const int month = sexagenaryIndex(names.list.at(kMonth));
            const int step = forward.toBool() ? 1 : -1;
            QStringList pillars;
            // The count starts at 1, as the month pillar itself is not part of the luck: from 丙寅
            // (2), forward begins 丁卯, 戊辰, and backward 乙丑, 甲子 and then 癸亥, since -1 wraps to 59.
            for (int k = 1; k <= 13; ++k)
                pillars.append(sexagenaryText(month + step * k));
            mergeMissingKeys(luck, {{QStringLiteral("pillars"), stringArray(pillars)}});
        }
    }

    if (luck.contains(QStringLiteral("_ex"))) {
        const QJsonValue coded = luck.value(QStringLiteral("_ex"));
        // A snapshot carries either the coded form or the finished wording; both together are
        // rejected, as is an empty code.
        if (luck.contains(QStringLiteral("explanation")) || !coded.isArray() || coded.toArray().isEmpty())
            throwBaziInvalid();
        const QString explanation = luckExplanation(coded.toArray(), luck, input);
        luck.remove(QStringLiteral("_ex"));
        luck.insert(QStringLiteral("explanation"), explanation);
    }
    snapshot.insert(QStringLiteral("luck"), luck);
}

} // namespace

// Reading changes the object: a missing key is stored as null and afterwards counts as present, so
// mergeMissingKeys no longer fills it.
QJsonValue valueLeavingNull(QJsonObject& object, const QString& key)
{
    if (!object.contains(key))
        object.insert(key, QJsonValue::Null);
    return object.value(key);
}

// Presence decides, not content: a key that holds null or an empty text is left alone.
void mergeMissingKeys(QJsonObject& target, const QJsonObject& source)
{
    for (auto it = source.begin(); it != source.end(); ++it) {
        if (!target.contains(it.key()))
            target.insert(it.key(), it.value());
    }
}

// Takes its snapshot by value because buildLuck writes into it; the caller's object stays
// unchanged.
void checkBaziSnapshot(QJsonObject snapshot)
{
    checkVersions(snapshot);
    const Names names = collectNames(snapshot.value(QStringLiteral("pillars")).toArray());
    buildLuck(snapshot, names);
}

void buildBaziSnapshot(QJsonObject& snapshot)
{
    checkVersions(snapshot);
    QJsonArray pillars = snapshot.value(QStringLiteral("pillars")).toArray();
    const Names names = collectNames(pillars);

    QJsonObject extra = valueLeavingNull(snapshot, QStringLiteral("extra")).toObject();
    // Stars and relations are computed for this annotation version alone; with another one, or
    // none, they stay as stored. The lookup leaves a null version key in "extra" when there was
    // none.
    const bool annotated =
        valueLeavingNull(extra, kAnnotationVersionKey) == QJsonValue(QStringLiteral("bazi-annotations-v4"));

    for (int i = 0; i < 4; ++i) {
        if (!names.known(i))
            continue;
        QJsonObject stored = pillars.at(i).toObject();
        mergeMissingKeys(stored, pillarAnnotations(names, i, annotated));
        pillars.replace(i, stored);
    }
    snapshot.insert(QStringLiteral("pillars"), pillars);
    if (annotated)
        mergeMissingKeys(snapshot, {{QStringLiteral("relations"), stringArray(baziRelations(names.list))}});

    addPalaces(extra, names);
    snapshot.insert(QStringLiteral("extra"), extra);

    buildLuck(snapshot, names);
}

} // namespace engine
