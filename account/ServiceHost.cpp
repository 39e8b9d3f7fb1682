/*
 * Builds the API base on the host from the settings, read anew at each call, or on the built-in
 * default.
 */
#include "account/ServiceHost.h"

#include <QRegularExpression>
#include <QSettings>

namespace {

constexpr const char* defaultHost = "shiyuan.vemu.net";

} // namespace

QString serviceHost()
{
    // Only bare host names match; a value with a scheme, port or path gives the default.
    static const QRegularExpression hostName(
        QStringLiteral("^(?=.{1,253}$)[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?(?:\\.[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?)*$"));
    const QString value = QSettings().value(QStringLiteral("service/host")).toString().trimmed().toLower();
    return hostName.match(value).hasMatch() ? value : QString::fromLatin1(defaultHost);
}

QUrl accountApiBase()
{
    return QUrl(QStringLiteral("https://") + serviceHost() + QStringLiteral("/api/v1/"));
}
