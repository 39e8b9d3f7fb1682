#pragma once

#include <QJsonObject>
#include <QString>

// The one reader of JSON text kept in the workspace: the object, or
// std::runtime_error "资料格式损坏" when the text is not a JSON object.
QJsonObject parseStoredObject(const QString& text);

// The compact JSON text the workspace stores for an object.
QString storedJsonText(const QJsonObject& object);
