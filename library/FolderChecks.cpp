/*
 * Keeps one bit per folder together with running totals of checked folders and their cases, so the
 * state of the row above is known without a scan. Each change updates bits and totals first and
 * only then emits dataChanged on the model passed in, because views read the new states back
 * during the signal.
 */
#include "library/FolderChecks.h"

#include <QAbstractItemModel>

#include <algorithm>

namespace library {

// `cases` must equal the sum of what setFolder is later given per folder, or the running total
// drifts.
FolderChecks::FolderChecks(qsizetype folders, qint64 cases)
    : checked(size_t(folders), true), checkedCount(folders), casesChecked(cases), allCases(cases)
{
}

Qt::CheckState FolderChecks::state() const
{
    // Tested first so that a tree without folders is unchecked, although 0 of 0 would also count
    // as all.
    if (checkedCount == 0) {
        return Qt::Unchecked;
    }
    return checkedCount == qsizetype(checked.size()) ? Qt::Checked : Qt::PartiallyChecked;
}

Qt::CheckState FolderChecks::folderState(qsizetype folder) const
{
    return checked[size_t(folder)] ? Qt::Checked : Qt::Unchecked;
}

void FolderChecks::setFolder(QAbstractItemModel& model, const QModelIndex& row, qsizetype folder, qint64 cases,
        bool on)
{
    // Leaving early keeps an already checked folder from being counted twice.
    if (checked[size_t(folder)] == on) {
        return;
    }
    // The row above is reported only when its state changes. Of three checked folders, unchecking
    // one turns it partly checked and sends two notices; unchecking a second leaves it so and
    // sends one.
    const Qt::CheckState before = state();
    checked[size_t(folder)] = on;
    checkedCount += on ? 1 : -1;
    casesChecked += on ? cases : -cases;
    emit model.dataChanged(row, row, {Qt::CheckStateRole});
    if (state() != before) {
        const QModelIndex over = row.parent();
        emit model.dataChanged(over, over, {Qt::CheckStateRole});
    }
}

void FolderChecks::setAll(QAbstractItemModel& model, const QModelIndex& over, bool on)
{
    if (state() == (on ? Qt::Checked : Qt::Unchecked)) {
        return;
    }
    std::fill(checked.begin(), checked.end(), on);
    checkedCount = on ? qsizetype(checked.size()) : 0;
    casesChecked = on ? allCases : 0;
    // Without folders the last row would be -1, so only the row above is reported.
    if (!checked.empty()) {
        emit model.dataChanged(model.index(0, 0, over), model.index(int(checked.size()) - 1, 0, over),
                {Qt::CheckStateRole});
    }
    emit model.dataChanged(over, over, {Qt::CheckStateRole});
}

} // namespace library
