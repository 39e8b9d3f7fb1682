#pragma once

#include "backup/PortableBackup.h"
#include "backup/PortableExport.h"
#include "backup/PortableImport.h"
#include "store/Store.h"

#include <QSqlQuery>
#include <QString>
#include <QStringList>

// The roads a user takes with backups, for the tests that go round the edges of what a backup
// may hold.
namespace backupfix {

inline bool everyFolder(QStringView)
{
    return true;
}

// Writes a backup of the whole workspace as 文件 → 导出备份 does: each record checked on its
// own, the part of every folder and kind cut out (with the settings or without), measured
// against the read's limits before the file is chosen, then written.
// Returns what the completion says beside "备份已写出。": what was left out or carried otherwise.
inline QStringList exportAsUser(Store& store, const QString& path, bool settings = true)
{
    QList<ExportNote> notes;
    const auto whole = exportPortable(store, nullptr, false, &notes);
    const auto part = whole->selected(everyFolder, true, true, settings, true);
    part->requireWritable();
    part->write(path);
    QStringList said;
    for (const ExportNote& note : std::as_const(notes))
        said.append(note.text);
    return said;
}

// Reads a backup file and merges all of it, settings included, as 文件 → 导入备份 does with
// every box checked.
inline BackupImportCounts importAsUser(Store& store, const QString& path)
{
    PortableBackup read;
    read.read(path);
    const auto part = read.selected(everyFolder, true, true, true, true);
    return importPortable(store, *part, false, true, false);
}

inline qint64 folderCount(Store& store)
{
    QSqlQuery row = store.execute("SELECT count(*) FROM folders");
    return row.next() ? row.value(0).toLongLong() : -1;
}

} // namespace backupfix
