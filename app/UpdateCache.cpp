/*
 * Clears downloaded installers out of the update cache, which has one folder per release. The
 * marker file divides the work: cleanUpdatesAtStart tidies folders without it, and
 * removeInstalledBuilds empties those that have it. UpdateCleanup repeats the second job whenever
 * a watched folder changes, or a second later if something could not be deleted, and ends itself
 * once the cache folder is gone. Both jobs delete release files by expected name only, so a folder
 * with other contents stays.
 */
#include "app/UpdateCache.h"
#include "platform/PathEntries.h"
#include "app/DataRoot.h"

#include "platform/UpdateHandOff.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace app {

namespace {

constexpr const char* marker = "installed.ok";

CacheFileRemover& remover()
{
    static CacheFileRemover current;
    return current;
}

bool removeCacheFile(const QString& path)
{
    // While no replacement is set, the stored function is empty and the file is deleted directly.
    return remover() ? remover()(path) : QFile::remove(path);
}

bool isLauncherCopy(const QString& fileName)
{
    return fileName == QLatin1String(platform::updateLauncherFileName);
}

bool startsLikeProgram(const QString& path)
{
    QFile file(path);
    if (!platform::openRegularFile(file, QIODevice::ReadOnly))
        return false;
    return platform::startsLikeProgram(file.read(4));
}

QStringList releaseFolders(const QString& cacheFolder)
{
    QStringList folders;
    for (const QString& name : QDir(cacheFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        if (buildNumberOfFolder(name) != 0)
            folders.append(name);
    }
    return folders;
}

bool recentlyChanged(const QDir& folder, const QDateTime& cutoff)
{
    for (const QFileInfo& file : folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (file.lastModified().toUTC() > cutoff)
            return true;
    }
    return false;
}

void tidyUnconfirmedFolder(const QString& cacheFolder, const QString& name, int runningBuild, const QDateTime& cutoff)
{
    const QString path = cacheFolder + QLatin1Char('/') + name;
    rejectLinkedPath(path, cacheFolder);
    const QDir folder(path);
    if (folder.exists(QLatin1String(marker)))
        return;
    // A build newer than the running one is kept while one of its files changed within seven days.
    // With build 120 running, "build121" changed two days ago stays, while "build119" is tidied at
    // whatever age.
    if (buildNumberOfFolder(name) > runningBuild && recentlyChanged(folder, cutoff))
        return;
    for (const QString& file : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!isLauncherCopy(file) && !isInstallerForFolder(name, file))
            continue;
        const QString filePath = folder.filePath(file);
        rejectLinkedPath(filePath, cacheFolder);
        // The name alone is not enough here: the first bytes must look like a program too, or the
        // file stays.
        if (startsLikeProgram(filePath))
            removeCacheFile(filePath);
    }
    // Succeeds only on an empty folder, so files left above also keep their folder.
    QDir(cacheFolder).rmdir(name);
}

void writeMarker(const QString& path)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write("1\n");
}

// One confirmed release folder; true when a retry is needed.
bool removeConfirmedFolder(const QString& cacheFolder, const QString& name)
{
    const QString path = cacheFolder + QLatin1Char('/') + name;
    rejectLinkedPath(path, cacheFolder);
    const QDir folder(path);
    if (!folder.exists(QLatin1String(marker)))
        return false;
    bool retry = false;
    for (const QString& file : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!isLauncherCopy(file) && !isInstallerForFolder(name, file))
            continue;
        const QString filePath = folder.filePath(file);
        rejectLinkedPath(filePath, cacheFolder);
        if (!removeCacheFile(filePath))
            retry = true;
    }
    // The marker is removed last, so a folder with anything left in it still counts as confirmed.
    // A foreign file alone asks for no retry, since trying again would not remove it.
    if (folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)
        != QStringList{QLatin1String(marker)})
        return retry;
    const QString markerPath = folder.filePath(QLatin1String(marker));
    if (!removeCacheFile(markerPath))
        return true;
    if (!QDir(cacheFolder).rmdir(name)) {
        // Puts the marker back, since without it the next pass would skip this folder as
        // unconfirmed.
        writeMarker(markerPath);
        return true;
    }
    return retry;
}

} // namespace

QString updatesDirectoryOf(const QString& dataRoot)
{
    return QDir::cleanPath(QFileInfo(dataRoot).absoluteFilePath()) + QStringLiteral("/Updates");
}

QString updatesDirectory()
{
    return updatesDirectoryOf(roamingDataDirectory());
}

int buildNumberOfFolder(const QString& folderName)
{
    static const QRegularExpression pattern(
        QStringLiteral("^(?:build|[0-9]{1,4}\\.[0-9]{1,4}\\.[0-9]{1,4}[.-])([1-9][0-9]{0,4})$"));
    const QRegularExpressionMatch match = pattern.match(folderName);
    if (!match.hasMatch())
        return 0;
    const int number = match.captured(1).toInt();
    // Five digits can exceed the range: "build70000" matches the pattern but gives 0.
    return number < 65536 ? number : 0;
}

bool isInstallerForFolder(const QString& folderName, const QString& fileName)
{
    if (folderName.startsWith(QLatin1String("build"))) {
        const QRegularExpression pattern(QStringLiteral("^Shiyuan-[0-9.]+-build%1-x64-setup\\.exe$")
                                             .arg(buildNumberOfFolder(folderName)));
        return pattern.match(fileName).hasMatch();
    }
    return fileName == QStringLiteral("Shiyuan-") + folderName + QStringLiteral("-x64-setup.exe");
}

void setCacheFileRemover(CacheFileRemover replacement)
{
    remover() = std::move(replacement);
}

void cleanUpdatesAtStart(const QString& cacheFolder, int runningBuild)
{
    try {
        rejectLinkedPath(cacheFolder, cacheFolder);
        const QDateTime cutoff = QDateTime::currentDateTimeUtc().addDays(-7);
        for (const QString& name : releaseFolders(cacheFolder))
            tidyUnconfirmedFolder(cacheFolder, name, runningBuild, cutoff);
        QDir().rmdir(cacheFolder);
    } catch (...) {
        // A tidy-up that cannot run now runs at the next start.
    }
}

bool removeInstalledBuilds(const QString& cacheFolder)
{
    rejectLinkedPath(cacheFolder, cacheFolder);
    bool retry = false;
    // The call stands left of the "||", so every folder is still processed after an earlier one
    // has asked for a retry.
    for (const QString& name : releaseFolders(cacheFolder))
        retry = removeConfirmedFolder(cacheFolder, name) || retry;
    const QDir cache(cacheFolder);
    // An empty cache folder that cannot be removed also asks for a retry.
    if (cache.exists() && cache.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)
        && !QDir().rmdir(cacheFolder))
        return true;
    return retry;
}

UpdateCleanup::UpdateCleanup(QObject* parent, const QString& cacheFolder) : QObject(parent), folder(cacheFolder)
{
    timer.setSingleShot(true);
    timer.setInterval(1000);
    connect(&watcher, &QFileSystemWatcher::directoryChanged, this, &UpdateCleanup::sweep);
    connect(&timer, &QTimer::timeout, this, &UpdateCleanup::sweep);
}

void UpdateCleanup::sweep()
{
    try {
        rejectLinkedPath(folder, folder);
        QStringList watch;
        if (QFileInfo(folder).isDir())
            watch.append(folder);
        for (const QString& name : releaseFolders(folder)) {
            const QString path = folder + QLatin1Char('/') + name;
            rejectLinkedPath(path, folder);
            watch.append(path);
        }
        // Watches are added before the removal pass, so a change made during that pass brings
        // another sweep.
        const QStringList watched = watcher.directories();
        for (const QString& path : watch) {
            if (!watched.contains(path))
                watcher.addPath(path);
        }
        // The timer is single-shot, so each sweep decides anew whether another attempt follows.
        if (removeInstalledBuilds(folder))
            timer.start();
        else
            timer.stop();
        // Deletion is deferred because sweep may be running from this object's own timer or
        // watcher signal.
        if (!QFileInfo(folder).isDir())
            deleteLater();
    } catch (...) {
        // An exception ends the cleanup for this run instead of retrying every second.
        timer.stop();
        deleteLater();
    }
}

UpdateCleanup* startUpdateCleanup(QObject* parent, const QString& cacheFolder)
{
    auto* cleanup = new UpdateCleanup(parent, cacheFolder);
    // This first sweep may already schedule the object's deletion, for instance when there is no
    // cache folder, so a caller should not keep the pointer past its return to the event loop.
    cleanup->sweep();
    return cleanup;
}

} // namespace app
