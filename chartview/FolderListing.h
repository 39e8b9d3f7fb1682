#pragma once

#include "store/FolderHeads.h"

#include <QList>

#include <memory>

// The folders a listing of the library's root shows, in display order with their case counts.
// Made whole and never changed after: a read beside the window's thread may share its texts.
struct FolderListing {
    QList<FolderHead> heads;
    QList<qint64> caseCounts;
};

// What the folder rows of one list show. A newer listing of the same rows replaces the listing
// here, and every row shows it at once: a million rows are not visited to show a renamed folder.
struct FolderRowSource {
    std::shared_ptr<const FolderListing> listing;
};
