/*
 * Builds each folder on the one before it, so a failed lookup throws from whichever function was
 * called. With /home/u/.local/share, updates land in /home/u/.local/share/vemu/Shiyuan/Updates.
 */
#include "platform/RoamingFolder.h"

#include <QDir>
#include <QStandardPaths>

#include <stdexcept>

namespace platform {

QString roamingFolder()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder)) {
        throw std::runtime_error("无法定位当前用户的 Roaming 资料目录。");
    }
    return QDir::fromNativeSeparators(folder);
}

QString defaultDataRoot()
{
    return roamingFolder() + QStringLiteral("/vemu/Shiyuan");
}

QString updatesFolder()
{
    return defaultDataRoot() + QStringLiteral("/Updates");
}

} // namespace platform
