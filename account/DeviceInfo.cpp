#include "account/DeviceInfo.h"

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
    // This system keeps no registry: the update build revision and the
    // display version are absent, which only shortens the text.
    const QString name = QStringLiteral("Windows 电脑");
    return {QStringLiteral("windows"), name, name,
            systemVersionText(QSysInfo::kernelVersion(), QSysInfo::productVersion(), QString(), -1)};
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
