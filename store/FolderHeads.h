#pragma once

#include <QList>
#include <QString>

class Store;

// What the library's root lists of a folder.
struct FolderHead {
    QString id;
    QString name;
    // The stored data cannot be read (the row is still listed, by id and name).
    bool unreadable = false;
    // The folder is left out of the statistics.
    bool excluded = false;
};

// Whether the statistics count a folder whose data cannot be read, by what the database reads of
// its flag (as the statistics' own query does).
bool storedStatisticsFlag(Store& store, const QString& folderId);

// Every folder in display order, as Store::folders() lists them but without keeping each folder's
// whole data: the root of a library of very many folders is listed from these.
QList<FolderHead> folderHeads(Store& store);
