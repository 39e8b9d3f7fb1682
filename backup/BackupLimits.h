#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// Every size limit of a ".syq" backup, in one place: the reader refuses what passes one of them,
// and the writer checks the same ones before it writes, so that every backup written reads back.
namespace backup::limits {

// The archive file itself.
inline constexpr qint64 archiveBytes = 268435456;
// The entries unpacked, the manifest included: each one and all together.
inline constexpr qint64 unpackedBytes = 805306368;
inline constexpr qint64 manifestBytes = 65536;
// The archive's central directory.
inline constexpr qint64 directoryBytes = 1048576;

// "settings.json" holds the preferences (with whatever keys other versions add) and the folder
// order, one quoted id and a comma a folder: at most settingsBaseBytes beside the order of every
// folder the backup really holds (its brackets, and 39 bytes a folder but the last's comma).
inline constexpr qint64 settingsBaseBytes = 131072;
inline constexpr qint64 settingsBytesPerFolder = 39;
// Settings of up to the size the order of this many folders takes were read whatever their
// content; beyond it only the folder order grows, so the values they hold are counted.
inline constexpr qint64 settingsFreeFolders = 262144;
// No folder record is shorter than this (its six keys and their values take 137 bytes at the
// least): a shorter line of the folders member never counts as a folder for the settings' size.
inline constexpr qint64 shortestFolderLine = 128;

// The longest line (its line end not included) an NDJSON member may hold in a schema version.
qint64 longestLine(const QString& member, int schemaVersion);
// The longest line of a member under any schema version.
qint64 longestLineOfAnyVersion(const QString& member);

// The largest settings member for a backup of this many folders.
qint64 settingsBytes(qint64 folders);
// Whether a settings member of this text fits a backup of this many folders: its size, and
// beyond the size every backup may use, the number of values it holds (one a folder beside what
// the preferences may hold), so that its reading costs memory in proportion to the folders.
bool settingsFit(const QByteArray& settings, qint64 folders);

// What a backup about to be written takes, as the reader measures it.
struct WrittenSizes {
    qint64 members = 0;    // the six members' bytes together
    qint64 manifest = 0;   // the manifest's bytes
    qint64 folders = 0;    // the folder records
    QByteArray settings;   // the settings member's text
};

// Throws std::runtime_error with the user's text when a backup of these sizes would not read
// back: which limit it passes and what to leave out of the backup. The export shows it before
// the file is chosen and the writer checks it again before the file is written.
void requireWritable(const WrittenSizes& sizes);

// The user's texts of requireWritable.
QString settingsTooLargeText();
QString backupTooLargeText(qint64 bytes);
QString manifestTooLargeText();
QString lineTooLongText(const QString& member);
// What the read says of a line of a backup's member longer than any version allows, naming its
// record by the id (or, for a note, its case's id) the line's start holds.
QString overlongLineText(const QString& member, const QByteArray& lineStart);

} // namespace backup::limits
