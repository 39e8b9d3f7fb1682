#pragma once

#include "chartview/FolderListing.h"

#include <QHash>

#include <functional>
#include <memory>

class QListWidget;

// Folder rows on a list, for a root of millions of folders: whatever visits every row goes a
// batch at a time, calling `waiting` in between (the window answers meanwhile), and whatever
// frees a million of anything does it beside the window's thread (store::runOffThread: this
// touches rows and listings, never the workspace, which is read through
// store::runWithEngineOffThread).

// The source the list's folder rows show, or none when it holds other rows (or none).
std::shared_ptr<FolderRowSource> listedFolderSource(const QListWidget* list);

// What the list's rows are to `source`: all its folder rows, each at its own place (row n shows
// the listing's n-th folder), all its rows but some out of place (a row moved by dragging it), or
// not all its rows.
enum class FolderRowsState { Other, OutOfPlace, InPlace };
FolderRowsState folderRowsState(const QListWidget* list, const FolderRowSource* source,
                                const std::function<void()>& waiting);

// A listing of `heads` (taken) with their counts from `counts` (emptied), made beside.
std::shared_ptr<const FolderListing> makeFolderListing(QList<FolderHead>& heads, QHash<QString, qint64>& counts,
                                                       const std::function<void()>& waiting);

// Whether two listings hold the same folders in the same order (names and counts aside).
bool sameFolderOrder(const FolderListing& a, const FolderListing& b, const std::function<void()>& waiting);

// Rows in place showing a newer listing of the same folders: one change notice for them all.
void showFolderListing(QListWidget* list, FolderRowSource& source, std::shared_ptr<const FolderListing> listing,
                       const std::function<void()>& waiting);

// The list's folder rows go (the list is then emptied as a whole by its owner).
void dropFolderRows(QListWidget* list, const std::function<void()>& waiting);

// The list's rows become `listing`'s folders, and the list takes them as a whole (it is reset).
// With `earlier` (the source of all the list's rows), the rows are kept and placed anew rather
// than freed and made again; without, the list's rows go.
void listFolderRows(QListWidget* list, const std::shared_ptr<FolderRowSource>& earlier,
                    std::shared_ptr<const FolderListing> listing, const std::function<void()>& waiting);
