#pragma once

#include <QJsonObject>
#include <QString>

// How this computer appears in the account's device list.
struct DeviceInfo {
    QString platform;
    QString deviceName;
    QString deviceModel;
    QString systemVersion;

    // {"deviceName", "deviceModel", "systemVersion", "automatic": true}.
    QJsonObject toJson() const;
};

// The fixed words of this program's devices and the system version text.
DeviceInfo currentDevice();

// "11 23H2（内部版本 22631.2861）" from the kernel version, the product
// version, the display version and the update build revision (-1: none).
QString systemVersionText(const QString& kernelVersion, const QString& productVersion,
                          const QString& displayVersion, int updateBuildRevision);
