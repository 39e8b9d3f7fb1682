#pragma once

#include "library/BackupOutline.h"
#include "library/FolderChecks.h"

#include <QAbstractItemModel>

#include <memory>
#include <vector>

namespace library {

// The rows of the backup selection dialog's tree, one column: the six-line row "六爻" over one
// row per folder of the outline ("%1 %2条卦例", the folder's id under Qt::UserRole and its number
// of cases under Qt::UserRole + 1), then the eight-characters row "八字命例" and the tarot row
// "塔罗记录", each only when the backup has such content; every row checkable and checked at
// first. A row's texts are made only when a view asks for them, and a folder's check state is one
// bit, so a backup of millions of folders costs no more than its outline and a bit each. The
// six-line row follows its folders (checked, unchecked or partly checked) and sets them all at
// once, with one change notice for all of them; the checked folders and their cases are counted
// as they change.
class BackupContentsModel : public QAbstractItemModel {
public:
    BackupContentsModel(std::shared_ptr<const BackupOutline> outline, QObject* parent);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The top-level rows; invalid when the backup has no such content.
    QModelIndex libraryRow() const { return topRow(Top::Library); }
    QModelIndex baziRow() const { return topRow(Top::Bazi); }
    QModelIndex tarotRow() const { return topRow(Top::Tarot); }

    qsizetype checkedFolders() const { return checks.checkedFolders(); }
    qint64 checkedCases() const { return checks.checkedCases(); }
    int baziCharts() const { return outline->baziCharts; }
    int tarotCharts() const { return outline->tarotCharts; }
    // Whether a top-level row exists and is checked (the six-line row: any of its folders).
    bool isChecked(const QModelIndex& row) const;
    // The checked folders, as a value of their own.
    BackupFolderChoice folderChoice() const { return BackupFolderChoice(outline, checks.bits()); }

private:
    enum class Top { Library, Bazi, Tarot };
    // The internal id of folder rows; top-level rows carry none.
    static constexpr quintptr folderRowId = 1;

    QModelIndex topRow(Top kind) const;
    bool isFolderRow(const QModelIndex& index) const { return index.internalId() == folderRowId; }

    std::shared_ptr<const BackupOutline> outline;
    std::vector<Top> tops;
    // The folders in file order.
    FolderChecks checks;
    bool baziOn = true;
    bool tarotOn = true;
};

} // namespace library
