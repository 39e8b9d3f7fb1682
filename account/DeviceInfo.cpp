#include "account/DeviceInfo.h"

#include "platform/SystemName.h"

#include <QRegularExpression>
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

QString systemVersionText(const QString& kernelVersion, const QString& productVersion,
                          const QString& displayVersion, int updateBuildRevision)
{
    const QStringList parts = kernelVersion.split(QLatin1Char('.'));
    int build = 0;
    if (parts.size() >= 3) {
        bool number = false;
        build = parts.at(2).toInt(&number, 10);
        if (!number) {
            build = 0;
        }
    }
    QString name = build >= 22000 ? QStringLiteral("11") : productVersion;
    if (name.isEmpty() || name == QLatin1String("unknown")) {
        name = kernelVersion;
    }
    static const QRegularExpression display(QStringLiteral("\\A[0-9]{2}H[12]\\z"));
    if (display.match(displayVersion).hasMatch()) {
        name += QLatin1Char(' ') + displayVersion;
    }
    if (build > 0) {
        QString buildText = QString::number(build);
        if (updateBuildRevision >= 0) {
            buildText += QLatin1Char('.') + QString::number(updateBuildRevision);
        }
        name += QStringLiteral("（内部版本 %1）").arg(buildText);
    }
    return name;
}
