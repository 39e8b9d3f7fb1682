/*
 * Carries values from Qt's JSON types to nlohmann's and checks stored snapshots against freshly
 * derived charts. A request passes through toEngineJson before the engine reads it. sameChartParts
 * first compares the stored parts with slices of the chart's text; only when a part's text differs
 * does it assemble the chart as JSON and let sameJson decide, so a difference in text alone is not
 * yet a mismatch.
 */
#include "engine/QtJsonBridge.h"

#include "engine/ChartEngine.h"
#include "engine/ChartSnapshot.h"
#include "engine/JsonTree.h"
#include "engine/QtJsonText.h"
#include "engine/SnapshotText.h"

#include <QByteArray>
#include <QJsonArray>
#include <QLocale>
#include <QVariant>

#include <cmath>
#include <stdexcept>
#include <string>

namespace engine {
namespace {

using nlohmann::json;

// A number as Qt writes it (integers in full, doubles in their shortest form), then read back.
json numberOf(const QJsonValue& value)
{
    // type() reports every number as Double; the variant tells an integer held in full from a real
    // double, which keeps large integers exact.
    const QVariant variant = value.toVariant();
    if (variant.typeId() == QMetaType::LongLong) {
        const qint64 integer = variant.toLongLong();
        // nlohmann's reader stores 5 as unsigned and -5 as signed, so the sign picks the same type
        // here.
        if (integer >= 0)
            return json(static_cast<std::uint64_t>(integer));
        return json(static_cast<std::int64_t>(integer));
    }
    const double number = value.toDouble();
    if (!std::isfinite(number))
        return json(nullptr); // Qt writes null for what JSON cannot hold
    // Reading the digits back lets the reader choose the type: a double 3.0 arriving here is
    // written as 3 and becomes an unsigned integer, while 1.5 stays a float.
    const QByteArray text = QByteArray::number(number, 'g', QLocale::FloatingPointShortest);
    return json::parse(text.constData(), text.constData() + text.size());
}

double engineNumber(const json& value)
{
    // is_number_integer also holds for unsigned values, so these are tested first; taken as
    // signed, one above the int64 range would turn negative.
    if (value.is_number_unsigned())
        return static_cast<double>(value.get<std::uint64_t>());
    if (value.is_number_integer())
        return static_cast<double>(value.get<std::int64_t>());
    return value.get<double>();
}

bool sameString(const QJsonValue& stored, const std::string& derived)
{
    const QString text = stored.toString();
    // Most engine texts are ASCII codes: compare without converting.
    if (text.size() == static_cast<qsizetype>(derived.size())) {
        bool ascii = true;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const char16_t c = text.at(i).unicode();
            const auto d = static_cast<unsigned char>(derived[static_cast<std::size_t>(i)]);
            if (d >= 0x80) {
                ascii = false;
                break;
            }
            // Every byte up to here was ASCII, so byte i stands for unit i and a difference is
            // final.
            if (c != d)
                return false;
        }
        if (ascii)
            return true;
    }
    // Reached when the sizes differ or a byte is not ASCII. Sizes count UTF-16 units on one side
    // and UTF-8 bytes on the other, so unequal sizes prove nothing: é is one unit but two bytes.
    return text == QString::fromUtf8(derived.data(), static_cast<qsizetype>(derived.size()));
}

} // namespace

json toEngineJson(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return json(value.toBool());
    case QJsonValue::Double:
        return numberOf(value);
    case QJsonValue::String: {
        const QString text = value.toString();
        // Qt writes a lone surrogate as an escape the engine's reader refuses.
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text.at(i);
            // A valid pair is stepped over whole; otherwise the next turn would take its low half
            // for a lone surrogate.
            if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
                ++i;
            else if (c.isSurrogate())
                throw std::invalid_argument("JSON text holds a lone surrogate");
        }
        return json(text.toStdString());
    }
    case QJsonValue::Array: {
        json array = json::array();
        for (const QJsonValue& item : value.toArray())
            array.push_back(toEngineJson(item));
        return array;
    }
    case QJsonValue::Object: {
        json object = json::object();
        const QJsonObject source = value.toObject();
        for (auto it = source.begin(); it != source.end(); ++it)
            object[it.key().toStdString()] = toEngineJson(it.value());
        return object;
    }
    // Null and undefined both become null.
    default:
        return json(nullptr);
    }
}

// The derived value's type picks the comparison, and the stored value must be of the matching
// kind: no conversion between kinds, so the string "1" does not equal the number 1.
bool sameJson(const QJsonValue& stored, const json& derived)
{
    switch (derived.type()) {
    case json::value_t::null:
        // isNull is false for undefined, so an absent value does not match a derived null.
        return stored.isNull();
    case json::value_t::boolean:
        return stored.isBool() && stored.toBool() == derived.get<bool>();
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
        // Both sides are compared as doubles, so an integer 5 matches a float 5.0.
        return stored.isDouble() && stored.toDouble() == engineNumber(derived);
    case json::value_t::string:
        return stored.isString() && sameString(stored, derived.get_ref<const std::string&>());
    case json::value_t::array: {
        if (!stored.isArray())
            return false;
        const QJsonArray array = stored.toArray();
        if (array.size() != static_cast<qsizetype>(derived.size()))
            return false;
        for (qsizetype i = 0; i < array.size(); ++i) {
            if (!sameJson(array.at(i), derived[static_cast<std::size_t>(i)]))
                return false;
        }
        return true;
    }
    case json::value_t::object: {
        if (!stored.isObject())
            return false;
        const QJsonObject object = stored.toObject();
        // Keys are unique on both sides, so with equal sizes, finding each derived member in the
        // stored object also proves that it holds no extra one.
        if (object.size() != static_cast<qsizetype>(derived.size()))
            return false;
        for (const auto& [key, member] : derived.items()) {
            const auto it = object.constFind(QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())));
            if (it == object.constEnd() || !sameJson(it.value(), member))
                return false;
        }
        return true;
    }
    default:
        return false;
    }
}

json computeChartDocument(const QJsonObject& request)
{
    return buildChartResult(toEngineJson(request));
}

bool sameChartParts(const QJsonObject& snapshot, const QJsonObject& request, std::initializer_list<const char*> keys)
{
    const ChartInputs inputs = readChartInputs(toEngineJson(request));
    std::string derived;
    writeSnapshotText(inputs, derived);
    // The places are offsets into derived, and derivedText returns views of it, so derived must
    // stay unchanged while they are in use.
    const std::vector<jsontree::MemberPlace> places = jsontree::readMembers(derived);
    const auto derivedText = [&](std::string_view key) -> std::optional<std::string_view> {
        for (const jsontree::MemberPlace& place : places) {
            if (place.key == key)
                return std::string_view(derived).substr(place.begin, place.end - place.begin);
        }
        return std::nullopt;
    };
    bool written = true;
    for (const char* key : keys) {
        const QJsonValue stored = snapshot.value(QLatin1String(key));
        const std::optional<std::string_view> part = derivedText(key);
        // A key the chart leaves out has no text to compare. A stored value under it is a final
        // mismatch, so this returns at once instead of falling through to the slower comparison.
        if (!part) {
            if (!stored.isUndefined())
                return false;
            continue;
        }
        const std::optional<QByteArray> text = exactQtJson(stored);
        // exactQtJson gives nothing for an undefined value or a number JSON cannot hold; such a
        // part is left to the second pass, like one whose text differs, for instance in member
        // order.
        if (!text || std::string_view(text->constData(), static_cast<std::size_t>(text->size())) != *part) {
            written = false;
            break;
        }
    }
    if (written)
        return true;
    // Some part differs in its text: judge it member by member.
    const json chart = assembleSnapshot(inputs);
    // Starts again from the first key, since the text pass stopped at its first difference and
    // left later keys unjudged.
    for (const char* key : keys) {
        const QJsonValue stored = snapshot.value(QLatin1String(key));
        const auto it = chart.find(key);
        // An absent chart member needs an undefined stored value; a stored null does not count as
        // absent.
        if (!(it == chart.end() ? stored.isUndefined() : sameJson(stored, *it)))
            return false;
    }
    return true;
}

} // namespace engine
