#include "library/FolderCheckModel.h"

#include <algorithm>

namespace library {

FolderCheckModel::FolderCheckModel(QList<FolderHead> folders, const QHash<QString, qint64>& counts, QObject* parent)
    : QAbstractItemModel(parent), folders(std::move(folders))
{
    cases.reserve(size_t(this->folders.size()));
    for (const FolderHead& folder : this->folders) {
        cases.push_back(counts.value(folder.id));
        allCases += cases.back();
    }
    checked.assign(cases.size(), true);
    checkedCount = qsizetype(checked.size());
    casesChecked = allCases;
}

QModelIndex FolderCheckModel::index(int row, int column, const QModelIndex& parent) const
{
    if (row < 0 || column != 0 || row >= rowCount(parent)) {
        return {};
    }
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

bool FolderCheckModel::hasChildren(const QModelIndex& parent) const
{
    return rowCount(parent) > 0;
}

Qt::CheckState FolderCheckModel::allState() const
{
    if (checkedCount == 0) {
        return Qt::Unchecked;
    }
    return checkedCount == qsizetype(checked.size()) ? Qt::Checked : Qt::PartiallyChecked;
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
            return allState();
        default:
            return {};
        }
    }
    const FolderHead& folder = folders[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        return QStringLiteral("%1，%2 条卦例").arg(folder.name).arg(cases[size_t(index.row())]);
    case Qt::CheckStateRole:
        return checked[size_t(index.row())] ? Qt::Checked : Qt::Unchecked;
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
    const Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
    return flags | (isFolderRow(index) ? Qt::ItemNeverHasChildren : Qt::ItemIsAutoTristate);
}

bool FolderCheckModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || role != Qt::CheckStateRole) {
        return false;
    }
    const auto state = static_cast<Qt::CheckState>(value.toInt());
    if (state == Qt::PartiallyChecked) {
        return false;
    }
    return isFolderRow(index) ? setFolder(index.row(), state == Qt::Checked) : setAllFolders(state == Qt::Checked);
}

bool FolderCheckModel::setFolder(int row, bool on)
{
    if (checked[size_t(row)] == on) {
        return true;
    }
    const Qt::CheckState before = allState();
    checked[size_t(row)] = on;
    checkedCount += on ? 1 : -1;
    casesChecked += on ? cases[size_t(row)] : -cases[size_t(row)];
    const QModelIndex changed = index(row, 0, allRow());
    emit dataChanged(changed, changed, {Qt::CheckStateRole});
    if (allState() != before) {
        emit dataChanged(allRow(), allRow(), {Qt::CheckStateRole});
    }
    return true;
}

bool FolderCheckModel::setAllFolders(bool on)
{
    if (allState() == (on ? Qt::Checked : Qt::Unchecked)) {
        return true;
    }
    std::fill(checked.begin(), checked.end(), on);
    checkedCount = on ? qsizetype(checked.size()) : 0;
    casesChecked = on ? allCases : 0;
    if (!folders.isEmpty()) {
        emit dataChanged(index(0, 0, allRow()), index(int(folders.size()) - 1, 0, allRow()), {Qt::CheckStateRole});
    }
    emit dataChanged(allRow(), allRow(), {Qt::CheckStateRole});
    return true;
}

QStringList FolderCheckModel::checkedIds() const
{
    QStringList ids;
    ids.reserve(checkedCount);
    for (qsizetype i = 0; i < folders.size(); ++i) {
        if (checked[size_t(i)]) {
            ids.append(folders[i].id);
        }
    }
    return ids;
}

} // namespace library
