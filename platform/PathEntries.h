#pragma once

#include <QIODevice>
#include <QString>

class QFile;

namespace platform {

// What stands at a path, the path itself (a link is not followed): nothing, a regular file, a
// folder, a link, or anything else (a named pipe, a socket, a device), which no program reads
// as a file: opening a named pipe waits for a writer that never comes.
enum class EntryKind { Missing, File, Folder, Link, Special };
EntryKind entryKind(const QString& path);

// Whether the path may be written: by the file system's checks, and for what its owner marked
// read-only, by the permission bits too (the administrator passes every check, yet a file or
// folder marked read-only is meant to stay unchanged).
bool isWritablePath(const QString& path);

// Opens file (its name set) only when it is a regular file, a link to one included, and never
// waits to do so: anything else at its path is refused as a file that does not open. No file is
// created. Returns whether the file is open.
bool openRegularFile(QFile& file, QIODevice::OpenMode mode);

} // namespace platform
