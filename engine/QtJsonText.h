#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

#include <optional>

namespace engine {

// The compact text QJsonDocument::toJson(QJsonDocument::Compact) gives, byte for byte, written in
// one pass into a buffer sized once: members in the object's own order, strings as UTF-8 with the
// same escapes (a lone surrogate as \uXXXX), integers in full and doubles in their shortest form.
QByteArray compactQtJson(const QJsonObject& object);
QByteArray compactQtJson(const QJsonArray& array);

// The same compact text of any value, when reading it back gives the value again: nothing for
// undefined or for a value holding a number JSON cannot hold (written as null).
std::optional<QByteArray> exactQtJson(const QJsonValue& value);

} // namespace engine
