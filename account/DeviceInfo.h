#pragma once

#include <QJsonObject>
#include <QString>

// How this computer appears in the account's device list.
struct DeviceInfo {
    // The protocol's platform word ("windows"), sent only where the service
    // needs it (the sign-in request); never shown.
    QString platform;
    QString deviceName;
    QString deviceModel;
    QString systemVersion;

    // {"deviceName", "deviceModel", "systemVersion", "automatic": true}.
    QJsonObject toJson() const;
};

// This computer: the protocol's platform word, "Linux 电脑" as name and
// model, and the system as os-release names it ("Debian GNU/Linux 12").
DeviceInfo currentDevice();

