/*
 * Serves a list of folders to a combo box as a flat model, with an optional row for no folder
 * ahead of them. read() replaces the whole list, and rowOf() turns an id into a row for nameOf()
 * and match(). Rows and list positions differ by firstFolderRow(), so each step between them adds
 * or subtracts it.
 */
#include "chartview/FolderChoices.h"

#include "store/WorkBeside.h"

#include <QComboBox>
#include <QListView>

#include <utility>

FolderChoices::FolderChoices(const QString& noneText, std::function<QString(const QString&)> shown, QObject* parent)
    : QAbstractListModel(parent)
    , none(noneText)
    , shown(std::move(shown))
{
}

void FolderChoices::read(Store& store, const std::function<void()>& waiting)
{
    QList<FolderHead> fresh = folderHeads(store, waiting, &heads);
    // The folders are fetched before the reset starts, so views keep the old rows meanwhile; after
    // the swap, fresh holds the old list.
    beginResetModel();
    std::swap(heads, fresh);
    endResetModel();
    // A million folders are freed beside the window's thread.
    store::runOffThread([&fresh] { fresh.clear(); }, waiting);
}

int FolderChoices::rowOf(const QString& id) const
{
    if (id.isEmpty()) {
        return none.isEmpty() ? -1 : 0;
    }
    for (qsizetype i = 0; i < heads.size(); ++i) {
        if (heads[i].id == id) {
            return int(i) + firstFolderRow();
        }
    }
    return -1;
}

QString FolderChoices::nameOf(const QString& id) const
{
    // The empty id is kept from rowOf(): its row 0 stands for no folder and has no entry in heads.
    const int row = id.isEmpty() ? -1 : rowOf(id);
    return row < 0 ? QString() : heads[row - firstFolderRow()].name;
}

int FolderChoices::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(heads.size()) + firstFolderRow();
}

QVariant FolderChoices::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    if (index.row() < firstFolderRow()) {
        return role == Qt::DisplayRole || role == Qt::AccessibleTextRole ? QVariant(none)
               : role == Qt::UserRole                                     ? QVariant(QString())
                                                                          : QVariant();
    }
    const FolderHead& head = heads[index.row() - firstFolderRow()];
    switch (role) {
    case Qt::DisplayRole:
        return shown ? shown(head.name) : head.name;
    case Qt::AccessibleTextRole:
    case Qt::ToolTipRole:
        return head.name;
    case Qt::UserRole:
        return head.id;
    case Qt::DecorationRole:
        return icon.isNull() ? QVariant() : QVariant(icon);
    default:
        return {};
    }
}

QModelIndexList FolderChoices::match(const QModelIndex& start, int role, const QVariant& value, int hits,
                                     Qt::MatchFlags flags) const
{
    // QComboBox::findData() asks in this form by default, and rowOf() answers it without a data()
    // call for each row. Other searches take the general way.
    if (role != Qt::UserRole || hits != 1 || flags != (Qt::MatchExactly | Qt::MatchCaseSensitive) || start.row() != 0
        || value.userType() != QMetaType::QString) {
        return QAbstractListModel::match(start, role, value, hits, flags);
    }
    const int row = rowOf(value.toString());
    return row < 0 ? QModelIndexList() : QModelIndexList{index(row, 0)};
}

void offerFolderChoices(QComboBox* combo, FolderChoices* choices)
{
    // Measuring every row for the size hint would be slow with a long list; a minimum length and
    // uniform item sizes avoid it.
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    combo->setMinimumContentsLength(8);
    combo->setModel(choices);
    if (auto* list = qobject_cast<QListView*>(combo->view())) {
        list->setUniformItemSizes(true);
    }
}
