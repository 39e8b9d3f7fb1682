/*
 * Turns one device record from JSON into display text, tells whether a record may be listed, and
 * cleans up a typed device name. The row builder does not check the id itself: a field that is
 * absent or of the wrong type becomes a fallback text or an empty one, so a caller that wants only
 * usable records asks isListedDevice first. Nothing here keeps state.
 */
#include "accountview/DeviceRows.h"

#include <QDateTime>
#include <QUuid>

namespace {

QString textOr(const QJsonObject& device, const char* key, const QString& fallback)
{
    // A missing key gives an undefined value, so it takes the fallback just as null or a number
    // does; an empty string is still a string and is kept.
    const QJsonValue value = device.value(QLatin1String(key));
    return value.isString() ? value.toString() : fallback;
}

QString platformName(const QString& platform)
{
    if (platform == QLatin1String("windows")) {
        return QStringLiteral("Windows");
    }
    if (platform == QLatin1String("macos")) {
        return QStringLiteral("macOS");
    }
    if (platform == QLatin1String("ios")) {
        return QStringLiteral("iOS");
    }
    if (platform == QLatin1String("android")) {
        return QStringLiteral("Android");
    }
    return platform;
}

// A platform's own version texts begin with a number ("11 23H2…", "17.4")
// and follow the platform's name; a text that begins with a letter names its
// system itself ("Debian GNU/Linux 12", from this program's Linux computers,
// which the service knows by the platform word "windows").
QString systemText(const QJsonObject& device)
{
    const QString version = textOr(device, "systemVersion", QStringLiteral("版本未知"));
    const QJsonValue given = device.value(QStringLiteral("systemVersion"));
    // The raw value is tested too because the fallback "版本未知" also begins with a letter: without
    // that, a missing version would lose its platform name. The empty check must precede front().
    if (given.isString() && !version.isEmpty() && version.front().isLetter()) {
        return version;
    }
    return platformName(device.value(QStringLiteral("platform")).toString()) + QLatin1Char(' ') + version;
}

} // namespace

bool isListedDevice(const QJsonObject& device)
{
    const QJsonValue id = device.value(QStringLiteral("id"));
    // Malformed text parses to the null UUID, so one test refuses both that and an all-zero id.
    return id.isString() && !QUuid::fromString(id.toString()).isNull() && device.value(QStringLiteral("current")).isBool();
}

QStringList deviceRowLines(const QJsonObject& device)
{
    const bool current = device.value(QStringLiteral("current")).toBool();
    const QDateTime seen = QDateTime::fromString(device.value(QStringLiteral("lastSeenAt")).toString(), Qt::ISODateWithMs);
    return {device.value(QStringLiteral("displayName")).toString() + (current ? QStringLiteral(" 当前设备") : QString()),
            QStringLiteral("型号：") + textOr(device, "model", QStringLiteral("暂未获取")),
            QStringLiteral("系统：") + systemText(device),
            QStringLiteral("应用版本：") + textOr(device, "appVersion", QStringLiteral("版本未知")),
            QStringLiteral("最近活跃：")
                + (seen.isValid() ? seen.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")) : QStringLiteral("未知"))};
}

QString acceptedDeviceName(const QString& typed)
{
    const QString name = typed.simplified();
    // Counts code points, not UTF-16 units: 64 emoji of two units each have size() 128 and still
    // pass.
    const qsizetype codePoints = name.toUcs4().size();
    return codePoints < 1 || codePoints > 64 ? QString() : name;
}
