#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

// A device record of the server is listed only with a UUID "id" (braces
// allowed) and a boolean "current".
bool isListedDevice(const QJsonObject& device);

// The five lines of a device row: name (with " 当前设备"), model, system,
// application version and last activity in local time.
QStringList deviceRowLines(const QJsonObject& device);

// A device name as the user typed it, simplified; empty when it is empty or
// longer than 64 code points (the caller then refuses it).
QString acceptedDeviceName(const QString& typed);
