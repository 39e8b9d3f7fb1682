#pragma once

#include <QLockFile>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace store {

// A private folder of the program's own in the temporary folder, for files on their way (the
// members of a backup being read or written, the copy of a workspace being restored), removed
// with the object. It holds a lock for as long as it lives, so that a later start can tell the
// folders of a process that was killed from those of one still running.
class StagingFolder {
public:
    StagingFolder();
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    bool isValid() const;
    QString path() const;
    QString filePath(const QString& name) const;

private:
    QTemporaryDir folder;  // declared first: the lock goes before the folder does
    std::unique_ptr<QLockFile> lock;
};

// Removes the staging folders that killed processes of this program left in the temporary
// folder; returns how many. Only folders that are provably its own and stale go: a real folder
// (no link) of the staging name, owned by this user, whose lock file is there and held by no
// running process. A folder without its lock (one being made right now, or anything else)
// stays.
int removeStaleStagingFolders();

} // namespace store
