#include "app/DataRoot.h"

#include "platform/RoamingFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <stdexcept>

namespace app {

QString roamingDataDirectory()
{
    return platform::defaultDataRoot();
}

QString oldDataFolder()
{
    return QDir::fromNativeSeparators(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        + QStringLiteral("/ShiyuanDesktopPreview");
}

void rejectLinkedPath(const QString& path, const QString& within)
{
    const QString limit = within.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(within).absoluteFilePath());
    QString current = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    for (;;) {
        const QFileInfo info(current);
        if (info.isSymLink() || info.isJunction()) {
            throw std::runtime_error("资料目录不能使用链接，原资料已保留。");
        }
        if (limit.isEmpty() || current == limit || !current.startsWith(limit + QLatin1Char('/'))) {
            return;
        }
        const QString parent = info.absolutePath();
        if (parent == current) {
            return;
        }
        current = parent;
    }
}

} // namespace app
