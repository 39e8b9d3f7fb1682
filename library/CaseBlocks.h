#pragma once

#include "store/FolderHeads.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>

class Store;

// The whole workspace seen as one flat sequence: each block is a single case
// outside any case group, or one case group with its cases. The search page
// and the group picker filter such a list as the user types.
struct CaseBlock {
    QString folderId;
    QString folderName;
    // The group's id for a group block, the case's id for a single case.
    QString id;
    // The group header row; empty for a single case.
    QJsonObject header;
    // The case rows, in library order.
    QList<QJsonObject> members;

    bool isGroup() const { return !header.isEmpty(); }
};

// The mode argument of searchCaseBlocks.
namespace CaseBlockSearchMode {
enum : int {
    Search = 0,          // the search page: matching rows only
    Picker = 1,          // the group picker: whole groups
    PickerCasesOnly = 2, // the group picker offering single cases only
};
} // namespace CaseBlockSearchMode

// Every block of the given folders: folders in their order, blocks of a
// folder in library order. Only the folders that hold cases are read (a
// library may hold a million folders), their numbers of cases read beside
// the calling thread while it calls `waiting` (see folderHeads). Store
// failures pass through.
QList<CaseBlock> collectCaseBlocks(Store& store, const QList<FolderHead>& folders,
        const std::function<void()>& waiting);
// The same for every folder in the store's order, the folders read light
// with `waiting` (see folderHeads).
QList<CaseBlock> collectCaseBlocks(Store& store, const std::function<void()>& waiting = {});

// The case rows among the blocks that the store could not read
// (store/StoredJson.h): listed in their blocks, never found or offered.
qsizetype unreadableCaseCount(const QList<CaseBlock>& blocks);

// The blocks the query selects, newest first (see the .cpp for the keys);
// each returned case row carries "searchMatch", true when the case itself
// matched. The query may be raw input. A block holding excludeRecordId is
// never returned, nor is a case row that cannot be read.
QList<CaseBlock> searchCaseBlocks(const QList<CaseBlock>& blocks, const QString& query, int mode,
        const QString& excludeRecordId);

// Whether a normalised query names a year, month or day: 4, 6 or 8 ASCII
// digits, a year from 1900 to 2100 and a real Gregorian date.
bool isDateQuery(const QString& query);

// NFKC, trimmed of white space and U+FEFF, lower case: how queries, titles
// and group names are compared.
QString normalizedSearchText(const QString& text);

// The matching rules behind searchCaseBlocks, exposed for tests.
bool recordMatchesQuery(const QJsonObject& row, const QString& query, bool dateQuery);
bool hexagramNameMatches(const QString& part, const QString& name);
