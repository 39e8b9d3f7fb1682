/*
 * Converts between stored text and JSON: both parsers share one strict check that throws, and a
 * row that fails it can be listed as a flagged placeholder.
 */
#include "store/StoredJson.h"

#include "engine/QtJsonText.h"

#include <QJsonDocument>

#include <stdexcept>

namespace {

QJsonDocument parseJsonDocument(const QByteArray& text, const char* message, bool wantArray)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    // The root type counts too: "[]" parses without error but throws when an object is wanted,
    // instead of becoming an empty object.
    if (error.error != QJsonParseError::NoError || (wantArray ? !document.isArray() : !document.isObject())) {
        throw std::runtime_error(message);
    }
    return document;
}

} // namespace

QJsonObject parseJsonObject(const QByteArray& text, const char* message)
{
    return parseJsonDocument(text, message, false).object();
}

QJsonArray parseJsonArray(const QByteArray& text, const char* message)
{
    return parseJsonDocument(text, message, true).array();
}

QJsonObject parseStoredObject(const QString& text)
{
    return parseJsonObject(text.toUtf8(), "资料格式损坏");
}

QString storedJsonText(const QJsonObject& object)
{
    return QString::fromUtf8(engine::compactQtJson(object));
}

QJsonObject unreadableRow(const QString& id, const QString& folder)
{
    return QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("folder"), folder},
            {QStringLiteral("unreadable"), true}};
}

bool isUnreadableRow(const QJsonObject& row)
{
    // A row without the member reads as false, since toBool() defaults to false for an undefined
    // value.
    return row.value(QStringLiteral("unreadable")).toBool();
}
