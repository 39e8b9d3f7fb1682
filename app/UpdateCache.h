#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

namespace app {

// The update cache of a data root: its folder "Updates" (as an absolute
// path), one folder per release, holding the downloaded installer and a copy
// of the launcher until the launcher confirms the installation with
// "installed.ok". A run keeps it under the data root it uses, so that a run
// with "--data-dir" never writes into the default data root.
QString updatesDirectoryOf(const QString& dataRoot);

// The update cache of the default data root.
QString updatesDirectory();

// The build number in a release folder's name ("1.0.24-149", "1.0.24.149",
// "build149"); 0 for any other name, which the clean-up never touches.
int buildNumberOfFolder(const QString& folderName);

bool isInstallerForFolder(const QString& folderName, const QString& fileName);

// At start: empties release folders whose installation was never confirmed,
// except a newer release fetched within the last 7 days. Deletes only
// installers and launcher copies that start like a program; never reports.
// Like every pass of the clean-up it touches nothing behind a link from the
// cache folder downward; folders above it may be links (a linked home).
void cleanUpdatesAtStart(const QString& cacheFolder, int runningBuild);

// Removes confirmed release folders; true when something could not be
// removed yet and a later pass should try again.
bool removeInstalledBuilds(const QString& cacheFolder);

// Deletes one file of the cache; tests replace it to hold a file "in use".
using CacheFileRemover = std::function<bool(const QString& path)>;
void setCacheFileRemover(CacheFileRemover remover);

// Keeps removing confirmed release folders while the program runs, retrying
// every second while a file is still in use; deletes itself once the cache
// folder is gone or anything fails.
class UpdateCleanup : public QObject {
    Q_OBJECT

public:
    UpdateCleanup(QObject* parent, const QString& cacheFolder);
    bool retrying() const { return timer.isActive(); }

public slots:
    void sweep();

private:
    QString folder;
    QFileSystemWatcher watcher;
    QTimer timer;
};

UpdateCleanup* startUpdateCleanup(QObject* parent, const QString& cacheFolder);

} // namespace app
