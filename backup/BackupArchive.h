#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QString>
#include <QStringList>

#include <exception>

struct BackupProgress;

// The small ZIP subset a ".syq" backup uses: a reader that checks the end records (ZIP64
// included), every central entry against its local header and fixed limits, and extracts one
// entry at a time in 32 KiB chunks; and a streaming writer of deflated entries. Every failure
// throws std::runtime_error with the backup error (backupErrorText).
namespace backup {

extern const char* const backupErrorText;
[[noreturn]] void throwBackupError();
inline void requireBackup(bool condition)
{
    if (!condition)
        throwBackupError();
}
// A file of a backup that cannot be written (the disk full, or the folder closed to writing)
// throws std::runtime_error naming where: the temporary folder, where a backup stages its
// members, or the target file.
[[noreturn]] void throwStagingWriteError();
[[noreturn]] void throwTargetWriteError(const QString& target);
// Whether a failure carries a text for the user: the program's own errors (runtime or
// invalid-argument errors with a Chinese text), not the English texts of the standard library
// or of an allocation failure.
bool carriesUserText(const std::exception& error);
// Inside a catch block: rethrows the failure being handled when it carries a user's text, and
// throws the backup error for any other.
[[noreturn]] void rethrowWithUserText();

// The six member names in canonical order; with "manifest.json" the only entry names allowed.
const QStringList& portableMemberNames();

struct ArchiveEntry {
    QString name;
    qint64 compressedSize = 0;
    qint64 uncompressedSize = 0;
    qint64 localHeaderOffset = 0;
    qint64 dataOffset = 0;
    quint32 crc32 = 0;
    quint16 method = 0;
    quint16 flags = 0;
};

// The checked entries of an opened, seekable archive, by ascending local header offset.
QList<ArchiveEntry> readArchiveDirectory(QIODevice& archive);
// Writes the entry's bytes to the target file (truncated, in the staging folder; a failed write
// is the staging folder's) and checks size and CRC-32. With
// progress, each chunk of compressed input counts and a cancel stops it. With a line limit, a
// line longer than it (its line feed included) stops the extraction before it is written.
void extractArchiveEntry(QIODevice& archive, const ArchiveEntry& entry, const QString& target,
                         BackupProgress* progress = nullptr, qint64 lineLimit = 0);
// Exactly length bytes from offset.
QByteArray readArchiveRange(QIODevice& archive, qint64 offset, qint64 length);
// One deflated entry per name from the staged file of that name, each dated now; replaces the
// target only at the final commit (a failed write is the target's). With progress, each chunk of staged input counts and a cancel
// stops it.
void writeArchive(const QString& target, const QString& stagingFolder, const QStringList& names,
                  BackupProgress* progress = nullptr);

} // namespace backup
