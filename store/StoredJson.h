#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

// The JSON object (or array) of a text, or std::runtime_error with the
// caller's message (UTF-8) when the text is not one.
QJsonObject parseJsonObject(const QByteArray& text, const char* message);
QJsonArray parseJsonArray(const QByteArray& text, const char* message);

// The one reader of JSON text kept in the workspace: the object, or
// std::runtime_error "资料格式损坏" when the text is not a JSON object.
QJsonObject parseStoredObject(const QString& text);

// The compact JSON text the workspace stores for an object.
QString storedJsonText(const QJsonObject& object);

// A listed row whose stored JSON can no longer be read (a number beyond the reader, a value
// that is not an object) is still listed, so that one damaged row never hides the others: it
// keeps only its plain columns (its id, and its folder or its name) and the member
// "unreadable" set to true. Such a row is shown and acted on by id; it is never written back.
QJsonObject unreadableRow(const QString& id, const QString& folder);
bool isUnreadableRow(const QJsonObject& row);
