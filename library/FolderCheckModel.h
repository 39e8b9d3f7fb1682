#pragma once

#include "library/FolderChecks.h"
#include "store/FolderHeads.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QList>
#include <QStringList>

#include <vector>

namespace library {

// The folders of the library as rows to check, one column: "全部分类" over one row per folder in
// display order ("%1，%2 条卦例", the folder's id under Qt::UserRole), every row checked at first.
// A folder's text is made only when a view asks for it and its check state is one bit, so a
// library of a million folders costs its light listing and a bit each. "全部分类" follows its
// folders (checked, unchecked or partly checked) and sets them all at once, with one change
// notice for all of them; the checked folders and their cases are counted as they change.
class FolderCheckModel : public QAbstractItemModel {
public:
    // `counts`: the cases of each folder that holds any (see folderCaseCounts).
    FolderCheckModel(QList<FolderHead> folders, const QHash<QString, qint64>& counts, QObject* parent);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The row "全部分类".
    QModelIndex allRow() const { return createIndex(0, 0, quintptr(0)); }
    qsizetype checkedFolders() const { return checks.checkedFolders(); }
    qint64 checkedCases() const { return checks.checkedCases(); }
    // The ids of the checked folders, in display order.
    QStringList checkedIds() const;

private:
    // The internal id of folder rows; "全部分类" carries none.
    static constexpr quintptr folderRowId = 1;

    bool isFolderRow(const QModelIndex& index) const { return index.internalId() == folderRowId; }

    QList<FolderHead> folders;
    std::vector<qint64> cases;
    FolderChecks checks;
};

} // namespace library
