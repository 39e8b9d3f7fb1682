/*
 * Presents a two-level tree to a view: a single top row, and beneath it one row per folder. Row
 * number, position in the folder list, position in the case counts and bit in the check states are
 * the same number, so the list must not be reordered after construction. Reads are answered from
 * these arrays on demand; check changes go through setData to FolderChecks, which also emits the
 * model's change signals.
 */
#include "library/FolderCheckModel.h"

#include <numeric>

namespace library {

namespace {

// A folder missing from `counts` gets 0, the default of QHash::value.
std::vector<qint64> casesOf(const QList<FolderHead>& folders, const QHash<QString, qint64>& counts)
{
    std::vector<qint64> cases;
    cases.reserve(size_t(folders.size()));
    for (const FolderHead& folder : folders) {
        cases.push_back(counts.value(folder.id));
    }
    return cases;
}

} // namespace

// Members are initialised in their declared order, so `cases` reads the member `folders`; the
// parameter of that name has been moved from by then. The total is summed as qint64 because the
// type of the start value sets the type of the sum.
FolderCheckModel::FolderCheckModel(QList<FolderHead> folders, const QHash<QString, qint64>& counts, QObject* parent)
    : QAbstractItemModel(parent)
    , folders(std::move(folders))
    , cases(casesOf(this->folders, counts))
    , checks(qsizetype(cases.size()), std::accumulate(cases.begin(), cases.end(), qint64(0)))
{
}

QModelIndex FolderCheckModel::index(int row, int column, const QModelIndex& parent) const
{
    // rowCount is 0 for a folder row, so this bound also refuses children of folders.
    if (row < 0 || column != 0 || row >= rowCount(parent)) {
        return {};
    }
    // The internal id alone tells the two levels apart; parent() and isFolderRow() rely on it.
    return parent.isValid() ? createIndex(row, 0, folderRowId) : allRow();
}

QModelIndex FolderCheckModel::parent(const QModelIndex& child) const
{
    return child.isValid() && isFolderRow(child) ? allRow() : QModelIndex();
}

int FolderCheckModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid()) {
        return 1;
    }
    return parent.column() == 0 && !isFolderRow(parent) ? int(folders.size()) : 0;
}

int FolderCheckModel::columnCount(const QModelIndex&) const
{
    return 1;
}

// Follows rowCount, so with no folders the top row shows nothing to expand.
bool FolderCheckModel::hasChildren(const QModelIndex& parent) const
{
    return rowCount(parent) > 0;
}

QVariant FolderCheckModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid()) {
        return {};
    }
    if (!isFolderRow(index)) {
        switch (role) {
        case Qt::DisplayRole:
            return QStringLiteral("全部分类");
        case Qt::CheckStateRole:
            return checks.state();
        default:
            return {};
        }
    }
    const FolderHead& folder = folders[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        return QStringLiteral("%1，%2 条卦例").arg(folder.name).arg(cases[size_t(index.row())]);
    case Qt::CheckStateRole:
        return checks.folderState(index.row());
    case Qt::UserRole:
        return folder.id;
    default:
        return {};
    }
}

Qt::ItemFlags FolderCheckModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    // Folder rows are declared childless, which spares a view from asking about each of them.
    const Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
    return flags | (isFolderRow(index) ? Qt::ItemNeverHasChildren : Qt::ItemIsAutoTristate);
}

bool FolderCheckModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || role != Qt::CheckStateRole) {
        return false;
    }
    const auto state = static_cast<Qt::CheckState>(value.toInt());
    // The partly checked state only results from the folders' bits and cannot be set on a row.
    if (state == Qt::PartiallyChecked) {
        return false;
    }
    // No signal is emitted here, because FolderChecks does that for the model. Setting a state the
    // row already has changes nothing and still returns true.
    if (isFolderRow(index)) {
        checks.setFolder(*this, index, index.row(), cases[size_t(index.row())], state == Qt::Checked);
    } else {
        checks.setAll(*this, index, state == Qt::Checked);
    }
    return true;
}

QStringList FolderCheckModel::checkedIds() const
{
    QStringList ids;
    ids.reserve(checks.checkedFolders());
    for (qsizetype i = 0; i < folders.size(); ++i) {
        if (checks.bits()[size_t(i)]) {
            ids.append(folders[i].id);
        }
    }
    return ids;
}

} // namespace library
