#include "store/StoredJson.h"

#include <QJsonDocument>

#include <stdexcept>

QJsonObject parseStoredObject(const QString& text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        throw std::runtime_error("资料格式损坏");
    }
    return document.object();
}

QString storedJsonText(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}
