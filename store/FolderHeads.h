#pragma once

#include <QList>
#include <QString>

#include <functional>

class Store;

// What the library's root lists of a folder.
struct FolderHead {
    QString id;
    QString name;
    // Where the folder stands in the order folders were made in (the table's own order).
    qint64 seq = 0;
    // The stored data cannot be read (the row is still listed, by id and name).
    bool unreadable = false;
    // The folder is left out of the statistics.
    bool excluded = false;
};

// Whether the statistics count a folder whose data cannot be read, by what the database reads of
// its flag (as the statistics' own query does).
bool storedStatisticsFlag(Store& store, const QString& folderId);

// Every folder in display order, as Store::folders() lists them but without keeping each folder's
// whole data: the root of a library of very many folders is listed from these. With `waiting`,
// the folders are read on a thread of their own while the calling thread waits with it (see
// store::runWithEngineOffThread), so that a window can keep answering through a read of a
// million folders.
// With `earlier` (an earlier read, in any order, that no one changes meanwhile), a folder read
// again with the same id or name shares that text with it: reading a million folders again while
// the earlier read is still shown then costs little more than the list of them.
QList<FolderHead> folderHeads(Store& store, const std::function<void()>& waiting = {},
                              const QList<FolderHead>* earlier = nullptr);
