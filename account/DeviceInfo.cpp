#include "account/DeviceInfo.h"

#include "platform/SystemName.h"

#include <QSysInfo>

QJsonObject DeviceInfo::toJson() const
{
    return {{QStringLiteral("deviceName"), deviceName},
            {QStringLiteral("deviceModel"), deviceModel},
            {QStringLiteral("systemVersion"), systemVersion},
            {QStringLiteral("automatic"), true}};
}

DeviceInfo currentDevice()
{
    // The service knows this program's devices by the platform word
    // "windows"; everything the user reads names this computer's own
    // system, as its os-release file does.
    const QString name = QStringLiteral("Linux 电脑");
    QString system = platform::systemName();
    if (system.isEmpty()) {
        system = QStringLiteral("Linux ") + QSysInfo::kernelVersion();
    }
    return {QStringLiteral("windows"), name, name, system};
}

