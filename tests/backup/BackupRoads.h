#pragma once

#include "backup/PortableBackup.h"
#include "backup/PortableExport.h"
#include "backup/PortableImport.h"
#include "store/Store.h"

#include <QSqlQuery>
#include <QString>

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
inline void exportAsUser(Store& store, const QString& path, bool settings = true)
{
    const auto whole = exportPortable(store, nullptr, false);
    const auto part = whole->selected(everyFolder, true, true, settings, true);
    part->requireWritable();
    part->write(path);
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

// Folders put straight into the workspace's table, as a merge of a backup without a folder
// order leaves them: far quicker than through the store's own calls, which a test of hundreds
// of thousands of folders cannot wait for.
inline void addFolders(Store& store, qint64 count)
{
    const QString payload = QStringLiteral(R"({"createdAt":"2024-05-01T08:30:00.000Z","includeInStatistics":true,)"
                                           R"("sortMode":"time_desc","updatedAt":"2024-05-01T08:30:00.000Z"})");
    store.transact(
        [&] {
            for (qint64 folder = 0; folder < count; ++folder)
                store.executePrepared("INSERT INTO folders(id,name,payload) VALUES(?,?,?)",
                                      {QStringLiteral("00000000-0000-4000-8000-%1").arg(folder, 12, 16, QLatin1Char('0')),
                                       QStringLiteral("分类%1").arg(folder), payload});
        },
        false);
}

inline qint64 folderCount(Store& store)
{
    QSqlQuery row = store.execute("SELECT count(*) FROM folders");
    return row.next() ? row.value(0).toLongLong() : -1;
}

} // namespace backupfix
