/*
 * Converts the tree depth first into Qt's JSON types. The two functions call each other: an object
 * value goes through qtObjectWithout with an empty skip list, and each member kept there goes back
 * through qtValueOf.
 */
#include "store/JsonTreeQt.h"

#include <QJsonArray>
#include <QString>

#include <algorithm>

namespace backup {
namespace {

QString qtText(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

QJsonValue qtValueOf(const engine::jsontree::Value& value)
{
    using Kind = engine::jsontree::Value::Kind;
    switch (value.kind) {
    case Kind::Undefined:
        return QJsonValue(QJsonValue::Undefined);
    case Kind::Null:
        return QJsonValue();
    case Kind::Bool:
        return QJsonValue(value.boolean);
    case Kind::Integer:
        return QJsonValue(static_cast<qint64>(value.integer));
    case Kind::String:
        return QJsonValue(qtText(value.text));
    case Kind::Array: {
        QJsonArray array;
        for (const engine::jsontree::Value& item : value.items)
            array.append(qtValueOf(item));
        return array;
    }
    case Kind::Object:
        return qtObjectWithout(value, {});
    }
    return QJsonValue(QJsonValue::Undefined);
}

QJsonObject qtObjectWithout(const engine::jsontree::Value& object, std::initializer_list<std::string_view> skipped)
{
    QJsonObject result;
    for (const engine::jsontree::Member& member : object.members) {
        // The skip list applies to this object alone, so a nested member of the same name is kept.
        // When a name repeats, the later insert replaces the earlier value.
        if (std::find(skipped.begin(), skipped.end(), member.first) == skipped.end())
            result.insert(qtText(member.first), qtValueOf(member.second));
    }
    return result;
}

} // namespace backup
