#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>

namespace engine {

// The compact text QJsonDocument::toJson(QJsonDocument::Compact) gives, byte for byte, written in
// one pass into a buffer sized once: members in the object's own order, strings as UTF-8 with the
// same escapes (a lone surrogate as \uXXXX), integers in full and doubles in their shortest form.
QByteArray compactQtJson(const QJsonObject& object);
QByteArray compactQtJson(const QJsonArray& array);

} // namespace engine
