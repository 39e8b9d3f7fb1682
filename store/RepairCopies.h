#pragma once

#include <QString>

// The safety copies of the start-up repair in a data folder's "backups"
// folder ("before-repair-<id>.sqlite", registered as temporary copies of the
// kind "repair"), and what a start that was killed while copying left there.
namespace store {

// How long a repair's copy stays after its notice has been shown, in days.
inline constexpr int repairCopyDays = 30;

// Marks the copy of a repair that committed as done and kept until the notice of the repair
// has been shown. Never throws.
void keepRepairCopiesUntilShown(const QString& dataFolder);

// The notice has been shown: the copies kept for it stay repairCopyDays more, then go at a start.
// Never throws.
void repairCopiesShown(const QString& dataFolder);

// The registered copy of a repair that never committed (the program was killed before, or the
// repair failed): its path, or empty when there is none.
QString unfinishedRepairCopy(const QString& dataFolder);

// Sets aside, under a name of its own beside it, what would keep a repair from making its copy:
// a "backups" that is a link (the link is renamed; where it leads is not touched), and a
// registry of temporary copies or of user exports that does not read. Returns one line for the
// user per thing set aside, naming where it went. Throws only when one cannot be renamed.
QStringList setAsideUnreadableBookkeeping(const QString& dataFolder);

// Sets aside, under a name of its own beside it, whatever stands where the data folder keeps one
// of its own files or folders but is neither a file nor a folder (a named pipe, a socket, a
// device: reading one waits for ever): the lock, the journal's files, the legacy workspace,
// "backups" and its two registries. Returns one line for the user per thing set aside. Never
// throws: what cannot be renamed stays, and is refused where it is read.
QStringList setAsideSpecialFiles(const QString& dataFolder);

// What keeps a safety copy of the workspace (bytes long, about) from being made in "backups"
// now, and what frees the way, each in the user's words ("资料目录中的“backups”是一个文件，不是文件夹",
// "请将这个文件移走或改名"). Looked at once the copy failed, or was refused.
struct CopyObstacle {
    QString what;
    QString freeing;
};
CopyObstacle copyObstacle(const QString& dataFolder, qint64 bytes);

// The same for the copy of a repair, as one message: the start then opens the library without
// the repair, which runs at a later start.
QString repairCopyObstacle(const QString& dataFolder, qint64 bytes);

// The bytes of a data folder's workspace, about what its copy takes.
qint64 workspaceBytes(const QString& dataFolder);

// Whether "backups" takes the repair's copy: a folder that may be written, or nothing yet.
bool backupsTakeCopies(const QString& dataFolder);

// Whether a copy of a repair is kept until its notice has been shown.
bool repairCopyKeptUntilShown(const QString& dataFolder);

// Marks scratch as a folder the program made to write the copy target in: only folders so marked
// are ever removed by removeUnfinishedCopies. Throws when the mark cannot be written.
void markScratchFolder(const QString& scratch, const QString& target);

// Removes what a kill during a copy left under "backups": the scratch folders the program marked
// as its own, and a repair copy such a folder names, written whole but never registered. What
// else is there (the user's own files and folders, whatever their names) stays. Never throws.
void removeUnfinishedCopies(const QString& dataFolder);

} // namespace store
