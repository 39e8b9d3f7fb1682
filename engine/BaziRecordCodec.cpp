/*
 * Expands stored chart records to their full form and finds a shorter form to store. Expansion
 * goes by "_recordFormat": numbers turn into names, then for "bazi3" the annotations are rebuilt,
 * and defaults fill what is still missing. Compaction expands first, rebuilds the annotations on a
 * stripped copy, and drops from the full snapshot what the rebuild reproduced. The shorter form is
 * used only after it has been expanded again and compared.
 */
#include "engine/BaziRecordCodec.h"

#include "engine/BaziCycle.h"
#include "engine/BaziSnapshot.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>
#include <stdexcept>

namespace engine {

namespace {

const QString kFormatKey = QStringLiteral("_recordFormat");

// Pillar keys that buildBaziSnapshot can compute from the names, so a compact record may leave
// them out. "stars" is computed only when "extra" names the annotation version
// "bazi-annotations-v4"; for other snapshots the stored stars have no rebuilt counterpart and stay
// in the record.
const QStringList& pillarAnnotationKeys()
{
    static const QStringList keys{
        QStringLiteral("stemElement"), QStringLiteral("branchElement"), QStringLiteral("tenGod"),
        QStringLiteral("hidden"),      QStringLiteral("terrain"),       QStringLiteral("selfTerrain"),
        QStringLiteral("sound"),       QStringLiteral("voidBranches"),  QStringLiteral("stars"),
    };
    return keys;
}

const QStringList& extraAnnotationKeys()
{
    static const QStringList keys{QStringLiteral("胎元"), QStringLiteral("命宫"), QStringLiteral("身宫"),
                                  QStringLiteral("附加规则")};
    return keys;
}

const QJsonObject& chartDataDefaults()
{
    static const QJsonObject defaults{
        {QStringLiteral("judgment"), QString()},
        {QStringLiteral("sourceId"), QJsonValue::Null},
    };
    return defaults;
}

const QJsonObject& snapshotDefaults()
{
    static const QJsonObject defaults{
        {QStringLiteral("candidates"), QJsonArray()},   {QStringLiteral("warnings"), QJsonArray()},
        {QStringLiteral("relations"), QJsonArray()},    {QStringLiteral("extra"), QJsonObject()},
        {QStringLiteral("luck"), QJsonValue::Null},     {QStringLiteral("utcInstant"), QJsonValue::Null},
        {QStringLiteral("adoptedCivil"), QJsonValue::Null}, {QStringLiteral("offsetSeconds"), QJsonValue::Null},
    };
    return defaults;
}

const QJsonObject& inputDefaults()
{
    static const QJsonObject defaults{
        {QStringLiteral("civilTime"), QJsonValue::Null},
        {QStringLiteral("longitude"), QJsonValue::Null},
        {QStringLiteral("place"), QString()},
        {QStringLiteral("offsetOverrideSeconds"), QJsonValue::Null},
        {QStringLiteral("laterOverlap"), false},
        {QStringLiteral("lunarSource"), QJsonValue::Null},
        {QStringLiteral("manualPillars"), QJsonValue::Null},
        {QStringLiteral("manualForward"), QJsonValue::Null},
        {QStringLiteral("manualStart"), QJsonValue::Null},
    };
    return defaults;
}

// An absent key stays absent, so that a rebuilt value or a default can still fill it later.
void restoreKeyIfPresent(QJsonObject& object, const QString& key)
{
    if (object.contains(key))
        object.insert(key, restoreSexagenaryValue(object.value(key)));
}

qsizetype serialisedLength(const QJsonObject& record)
{
    return QJsonDocument(record).toJson(QJsonDocument::Compact).size();
}

// Removes from `full` every key of `keys` whose value equals the rebuilt one.
void dropEqualKeys(QJsonObject& full, const QJsonObject& rebuilt, const QStringList& keys)
{
    for (const QString& key : keys) {
        // A key the rebuild did not produce has to stay, since expansion could not give it back.
        if (full.contains(key) && rebuilt.contains(key) && full.value(key) == rebuilt.value(key))
            full.remove(key);
    }
}

// Takes the annotations out so that buildBaziSnapshot has to compute them afresh: it fills only
// missing keys, and a stored value left in place would look as if it had been rebuilt. Null
// pillars keep their place in the array, as the position tells year, month, day and hour apart.
QJsonObject strippedSnapshot(QJsonObject snapshot)
{
    QJsonArray pillars = snapshot.value(QStringLiteral("pillars")).toArray();
    for (qsizetype i = 0; i < pillars.size(); ++i) {
        if (!pillars.at(i).isObject())
            continue;
        QJsonObject pillar = pillars.at(i).toObject();
        for (const QString& key : pillarAnnotationKeys())
            pillar.remove(key);
        pillars.replace(i, pillar);
    }
    if (snapshot.contains(QStringLiteral("pillars")))
        snapshot.insert(QStringLiteral("pillars"), pillars);
    snapshot.remove(QStringLiteral("relations"));
    QJsonObject extra = snapshot.value(QStringLiteral("extra")).toObject();
    for (const QString& key : extraAnnotationKeys())
        extra.remove(key);
    snapshot.insert(QStringLiteral("extra"), extra);
    if (snapshot.value(QStringLiteral("luck")).isObject()) {
        QJsonObject luck = snapshot.value(QStringLiteral("luck")).toObject();
        // Only the luck pillars can be recomputed from the names. A stored "explanation" stays,
        // because the rebuild writes one only from the coded "_ex".
        luck.remove(QStringLiteral("pillars"));
        snapshot.insert(QStringLiteral("luck"), luck);
    }
    return snapshot;
}

// Walks the same places as strippedSnapshot but drops a value only when the rebuild gave an equal
// one. A stored annotation that differs from the computed one therefore stays in the compact
// record, and on expansion it wins over the computed one.
QJsonObject reducedSnapshot(QJsonObject full, const QJsonObject& rebuilt)
{
    QJsonArray pillars = full.value(QStringLiteral("pillars")).toArray();
    const QJsonArray rebuiltPillars = rebuilt.value(QStringLiteral("pillars")).toArray();
    for (qsizetype i = 0; i < pillars.size(); ++i) {
        if (!pillars.at(i).isObject())
            continue;
        QJsonObject pillar = pillars.at(i).toObject();
        dropEqualKeys(pillar, rebuiltPillars.at(i).toObject(), pillarAnnotationKeys());
        pillars.replace(i, pillar);
    }
    if (full.contains(QStringLiteral("pillars")))
        full.insert(QStringLiteral("pillars"), pillars);
    dropEqualKeys(full, rebuilt, {QStringLiteral("relations")});
    QJsonObject extra = full.value(QStringLiteral("extra")).toObject();
    dropEqualKeys(extra, rebuilt.value(QStringLiteral("extra")).toObject(), extraAnnotationKeys());
    full.insert(QStringLiteral("extra"), extra);
    if (full.value(QStringLiteral("luck")).isObject()) {
        QJsonObject luck = full.value(QStringLiteral("luck")).toObject();
        const QJsonValue rebuiltLuck = rebuilt.value(QStringLiteral("luck"));
        dropEqualKeys(luck, rebuiltLuck.toObject(), {QStringLiteral("pillars")});
        full.insert(QStringLiteral("luck"), luck);
    }
    return full;
}

// A candidate that does not expand at all (stored numbers a compact form would read as
// sexagenary values) is simply not used: the record itself is valid and stays as it is.
bool expandsTo(const QJsonObject& candidate, const QJsonObject& expanded)
{
    try {
        return expandBaziRecord(candidate) == expanded;
    } catch (const std::runtime_error&) {
        return false;
    }
}

} // namespace

// Works through arrays at any depth and turns each number into its name; texts, null and other
// kinds pass through unchanged, so names and numbers may be mixed.
QJsonValue restoreSexagenaryValue(const QJsonValue& value)
{
    if (value.isArray()) {
        QJsonArray array = value.toArray();
        for (qsizetype i = 0; i < array.size(); ++i)
            array.replace(i, restoreSexagenaryValue(array.at(i)));
        return array;
    }
    if (value.isDouble()) {
        const double n = value.toDouble();
        // Stored numbers count from 1 and sexagenaryText from 0: 1 becomes 甲子 and 60 becomes 癸亥,
        // while 0, 61 and 2.5 throw.
        if (!(n >= 1 && n <= 60) || n != std::floor(n))
            throwBaziInvalid();
        return sexagenaryText(static_cast<int>(n) - 1);
    }
    return value;
}

void restoreSexagenaryNames(QJsonObject& snapshot)
{
    QJsonArray pillars = snapshot.value(QStringLiteral("pillars")).toArray();
    for (qsizetype i = 0; i < pillars.size(); ++i) {
        if (!pillars.at(i).isObject())
            continue;
        QJsonObject pillar = pillars.at(i).toObject();
        // A pillar object without a name gets a null one here, which collectNames rejects when the
        // snapshot is built or checked.
        pillar.insert(QStringLiteral("name"), restoreSexagenaryValue(valueLeavingNull(pillar, QStringLiteral("name"))));
        pillars.replace(i, pillar);
    }
    snapshot.insert(QStringLiteral("pillars"), pillars);

    QJsonObject input = snapshot.value(QStringLiteral("input")).toObject();
    restoreKeyIfPresent(input, QStringLiteral("manualPillars"));
    snapshot.insert(QStringLiteral("input"), input);

    restoreKeyIfPresent(snapshot, QStringLiteral("candidates"));

    const QJsonValue luck = valueLeavingNull(snapshot, QStringLiteral("luck"));
    if (luck.isObject()) {
        QJsonObject object = luck.toObject();
        restoreKeyIfPresent(object, QStringLiteral("pillars"));
        snapshot.insert(QStringLiteral("luck"), object);
    }
    const QJsonValue extra = valueLeavingNull(snapshot, QStringLiteral("extra"));
    if (extra.isObject()) {
        QJsonObject object = extra.toObject();
        for (const QString& key : {QStringLiteral("胎元"), QStringLiteral("命宫"), QStringLiteral("身宫")})
            restoreKeyIfPresent(object, key);
        snapshot.insert(QStringLiteral("extra"), object);
    }
}

QJsonObject expandBaziRecord(QJsonObject record)
{
    // A record without the key counts as full already and returns as it is, without a look at its
    // snapshot; compactBaziRecord and checkBaziRecordStorable do that check themselves.
    if (!record.contains(kFormatKey))
        return record;
    // A format that is not a text reads as empty, matches no known form and throws below.
    const QString format = record.take(kFormatKey).toString();
    QJsonObject data = record.value(QStringLiteral("data")).toObject();

    if (format == QStringLiteral("note1")) {
        mergeMissingKeys(data, {{QStringLiteral("eventDate"), QJsonValue::Null}});
        record.insert(QStringLiteral("data"), data);
        return record;
    }
    if (format != QStringLiteral("bazi1") && format != QStringLiteral("bazi2") && format != QStringLiteral("bazi3"))
        throwBaziInvalid();
    const QJsonValue snapshotValue = data.value(QStringLiteral("snapshot"));
    if (!snapshotValue.isObject())
        throwBaziInvalid();
    QJsonObject snapshot = snapshotValue.toObject();

    // Numbers have to become names before the rebuild, which reads the pillar names as text.
    if (format != QStringLiteral("bazi1"))
        restoreSexagenaryNames(snapshot);
    if (format == QStringLiteral("bazi3")) {
        mergeMissingKeys(snapshot, {{QStringLiteral("extra"), QJsonObject()}});
        buildBaziSnapshot(snapshot);
    }

    // Defaults come after the rebuild, because both fill only missing keys: the empty "relations"
    // default, merged earlier, would keep the computed list out.
    mergeMissingKeys(data, chartDataDefaults());
    mergeMissingKeys(snapshot, snapshotDefaults());
    QJsonObject input = snapshot.value(QStringLiteral("input")).toObject();
    mergeMissingKeys(input, inputDefaults());
    snapshot.insert(QStringLiteral("input"), input);
    data.insert(QStringLiteral("snapshot"), snapshot);
    record.insert(QStringLiteral("data"), data);
    return record;
}

void checkBaziRecordStorable(const QJsonObject& record)
{
    const QJsonObject expanded = expandBaziRecord(record);
    if (expanded.value(QStringLiteral("kind")) != QJsonValue(QStringLiteral("chart")))
        return;
    // Hands over the same stripped snapshot that compactBaziRecord would rebuild, so versions,
    // pillar names and luck are judged on the same data.
    checkBaziSnapshot(strippedSnapshot(
        expanded.value(QStringLiteral("data")).toObject().value(QStringLiteral("snapshot")).toObject()));
}

QJsonObject compactBaziRecord(const QJsonObject& record)
{
    const QJsonObject expanded = expandBaziRecord(record);
    // A record of another kind is returned in its expanded form, without a format key.
    if (expanded.value(QStringLiteral("kind")) != QJsonValue(QStringLiteral("chart")))
        return expanded;

    const QJsonObject full =
        expanded.value(QStringLiteral("data")).toObject().value(QStringLiteral("snapshot")).toObject();
    QJsonObject rebuilt = strippedSnapshot(full);
    buildBaziSnapshot(rebuilt);

    QJsonObject data = expanded.value(QStringLiteral("data")).toObject();
    data.insert(QStringLiteral("snapshot"), reducedSnapshot(full, rebuilt));
    QJsonObject candidate = expanded;
    candidate.insert(QStringLiteral("data"), data);
    candidate.insert(kFormatKey, QStringLiteral("bazi3"));

    // Lengths are bytes of compact JSON, measured against the record as handed in, and this cheap
    // test runs before the full expansion. The comparison can fail for a valid record: a full one
    // without "judgment" would gain the default on expansion, so it is kept as it was.
    if (serialisedLength(candidate) < serialisedLength(record) && expandsTo(candidate, expanded))
        return candidate;
    return record;
}

} // namespace engine
