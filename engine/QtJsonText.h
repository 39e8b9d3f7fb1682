#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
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

// Qt's reading of a JSON text, except that a text whose strings or keys hold a lone UTF-16
// surrogate written as a \u escape is refused as Qt refuses invalid UTF-8 (the error
// IllegalUTF8String and an empty document): such a text is not Unicode. Qt would keep the lone
// unit, and every later conversion to UTF-8 (the workspace, a file, the network) would write it
// as "?", so that two different names could become one. Every JSON text from outside the
// program (a backup, a server's reply) is read through this.
QJsonDocument readQtJson(const QByteArray& text, QJsonParseError* error = nullptr);

// Whether a JSON text writes a lone surrogate as an escape: a high surrogate not followed by an
// escaped low one, or a low one without a high one before it.
bool escapesLoneSurrogate(QByteArrayView text);

} // namespace engine
