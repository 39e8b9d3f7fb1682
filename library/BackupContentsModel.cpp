/*
 * Answers a tree view's questions from a shared, read-only outline and holds only what the user
 * can change: the folder bits in checks and one flag each for the other two rows. A top-level row
 * finds its kind through tops, a folder row finds its folder through the outline's display order.
 * Ticks arrive through setData, which hands folder and six-line changes to checks together with
 * the model and the index, and reports the other two rows itself.
 */
#include "library/BackupContentsModel.h"

#include <algorithm>

namespace library {

namespace {

qint64 allCasesOf(const BackupOutline& outline)
{
    qint64 cases = 0;
    for (qsizetype folder = 0; folder < outline.folderCount(); ++folder)
        cases += outline.folderCases(folder);
    return cases;
}

} // namespace

// The parameter is empty after the move, so everything below reads this->outline. It is declared
// before checks, which needs it filled to get its folder and case totals.
BackupContentsModel::BackupContentsModel(std::shared_ptr<const BackupOutline> outline, QObject* parent)
    : QAbstractItemModel(parent)
    , outline(std::move(outline))
    , checks(this->outline->folderCount(), allCasesOf(*this->outline))
{
    // tops is filled only here, so a top-level row keeps its number for the model's whole life.
    // With tarot records alone, the tarot row is row 0.
    if (this->outline->folderCount() > 0)
        tops.push_back(Top::Library);
    if (this->outline->bazi)
        tops.push_back(Top::Bazi);
    if (this->outline->tarot)
        tops.push_back(Top::Tarot);
}

QModelIndex BackupContentsModel::index(int row, int column, const QModelIndex& parent) const
{
    if (row < 0 || column != 0 || row >= rowCount(parent))
        return {};
    // A valid parent that passed the rowCount test can only be the six-line row, since the other
    // rows report no children.
    return parent.isValid() ? createIndex(row, 0, folderRowId) : createIndex(row, 0, quintptr(0));
}

QModelIndex BackupContentsModel::parent(const QModelIndex& child) const
{
    return child.isValid() && isFolderRow(child) ? libraryRow() : QModelIndex();
}

int BackupContentsModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return int(tops.size());
    // The first folder and the six-line row are both row 0, column 0; only the internal id tells
    // them apart.
    if (parent.column() != 0 || isFolderRow(parent) || parent != libraryRow())
        return 0;
    return int(outline->folderCount());
}

int BackupContentsModel::columnCount(const QModelIndex&) const
{
    return 1;
}

bool BackupContentsModel::hasChildren(const QModelIndex& parent) const
{
    return rowCount(parent) > 0;
}

QModelIndex BackupContentsModel::topRow(Top kind) const
{
    const auto found = std::find(tops.begin(), tops.end(), kind);
    return found == tops.end() ? QModelIndex() : createIndex(int(found - tops.begin()), 0, quintptr(0));
}

bool BackupContentsModel::isChecked(const QModelIndex& row) const
{
    if (!row.isValid())
        return false;
    return data(row, Qt::CheckStateRole).toInt() != Qt::Unchecked;
}

QVariant BackupContentsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    if (isFolderRow(index)) {
        // The view's row is a place in the display order, not a folder number: with the order 2,
        // 0, 1, row 0 shows folder 2, and the names, counts and check bits all go by that 2.
        const qsizetype folder = outline->folderAt(index.row());
        switch (role) {
        case Qt::DisplayRole:
            return QStringLiteral("%1 %2条卦例").arg(outline->folderName(folder)).arg(outline->folderCases(folder));
        case Qt::CheckStateRole:
            return checks.folderState(folder);
        case Qt::UserRole:
            return outline->folderId(folder);
        case Qt::UserRole + 1:
            return outline->folderCases(folder);
        default:
            return {};
        }
    }
    const Top kind = tops[size_t(index.row())];
    if (role == Qt::DisplayRole) {
        return kind == Top::Library ? QStringLiteral("六爻")
               : kind == Top::Bazi  ? QStringLiteral("八字命例")
                                    : QStringLiteral("塔罗记录");
    }
    if (role == Qt::CheckStateRole) {
        if (kind == Top::Library)
            return checks.state();
        return (kind == Top::Bazi ? baziOn : tarotOn) ? Qt::Checked : Qt::Unchecked;
    }
    return {};
}

Qt::ItemFlags BackupContentsModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
    if (!isFolderRow(index) && tops[size_t(index.row())] == Top::Library)
        flags |= Qt::ItemIsAutoTristate;
    else
        flags |= Qt::ItemNeverHasChildren;
    return flags;
}

bool BackupContentsModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || role != Qt::CheckStateRole)
        return false;
    const auto state = static_cast<Qt::CheckState>(value.toInt());
    // The partial state only ever results from the folders, so it is refused as an input.
    if (state == Qt::PartiallyChecked)
        return false;
    const bool on = state == Qt::Checked;
    if (isFolderRow(index)) {
        const qsizetype folder = outline->folderAt(index.row());
        checks.setFolder(*this, index, folder, outline->folderCases(folder), on);
        return true;
    }
    const Top kind = tops[size_t(index.row())];
    if (kind == Top::Library) {
        checks.setAll(*this, index, on);
        return true;
    }
    bool& flag = kind == Top::Bazi ? baziOn : tarotOn;
    // Setting the state a row already has succeeds without a signal.
    if (flag != on) {
        flag = on;
        emit dataChanged(index, index, {Qt::CheckStateRole});
    }
    return true;
}

} // namespace library
