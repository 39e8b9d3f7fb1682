/*
 * Works out where the program's data lives and checks that place before use. The folder functions
 * only build paths, while the other two act on the disk: one refuses links along a path by
 * throwing, the other renames entries that are neither file nor folder and reports what it
 * renamed.
 */
#include "app/DataRoot.h"

#include "platform/PathEntries.h"
#include "platform/RoamingFolder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <filesystem>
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
        // With `/d/cache/v1` inside `/d/cache`, v1 is examined, then cache, and the walk ends
        // there. The added slash keeps `/d/cache2` from counting as inside `/d/cache`.
        if (limit.isEmpty() || current == limit || !current.startsWith(limit + QLatin1Char('/'))) {
            return;
        }
        const QString parent = info.absolutePath();
        // The root is its own parent, which would otherwise keep the loop going for ever.
        if (parent == current) {
            return;
        }
        current = parent;
    }
}

QStringList setAsideSpecialEntries(const QString& dataRoot, const QString& settingsFile)
{
    QStringList told;
    // (A pipe where the account state belongs is that state's damage: AccountControl sets it aside.)
    for (const QString& path : {dataRoot + QStringLiteral("/account-control.lock"), settingsFile}) {
        if (platform::entryKind(path) != platform::EntryKind::Special) {
            continue;
        }
        const QString stem = path + QStringLiteral(".damaged-")
                + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        QString aside = stem;
        // Two renames within one second share a stem, so the later one gets `-2`, then `-3`, until
        // a name is free.
        for (int n = 2; platform::entryKind(aside) != platform::EntryKind::Missing; ++n) {
            aside = stem + QLatin1Char('-') + QString::number(n);
        }
        std::error_code failed;
        std::filesystem::rename(std::filesystem::path(path.toStdU16String()), std::filesystem::path(aside.toStdU16String()),
                failed);
        if (!failed) {
            told.append(QStringLiteral("资料目录中的“%1”既不是文件也不是文件夹（其他程序留下的管道、套接字或设备），已改名为“%2”，"
                                       "程序不读取它")
                                .arg(QDir(dataRoot).relativeFilePath(path), QFileInfo(aside).fileName()));
        }
    }
    return told;
}

} // namespace app
