#pragma once

#include <QModelIndex>

#include <vector>

class QAbstractItemModel;

namespace library {

// The check states of the folder rows of a check-box tree, under one row that follows them
// (checked, unchecked or partly checked) and sets them all at once: one bit a folder, so that a
// million folders cost a bit each, every folder checked at first. The checked folders and their
// cases are counted as they change; the model's views are told of each change, of all the
// folders with one notice.
class FolderChecks {
public:
    // `cases`: the cases of all the folders together.
    FolderChecks(qsizetype folders, qint64 cases);

    // The state of the row over the folders.
    Qt::CheckState state() const;
    Qt::CheckState folderState(qsizetype folder) const;
    qsizetype checkedFolders() const { return checkedCount; }
    qint64 checkedCases() const { return casesChecked; }
    // One bit a folder, in the order of the folder numbers.
    const std::vector<bool>& bits() const { return checked; }

    // Checks or unchecks the folder numbered `folder`, which holds `cases` and is shown as `row`
    // of the model, a row under the one over the folders.
    void setFolder(QAbstractItemModel& model, const QModelIndex& row, qsizetype folder, qint64 cases, bool on);
    // Checks or unchecks every folder, shown as the rows under `over` in the model.
    void setAll(QAbstractItemModel& model, const QModelIndex& over, bool on);

private:
    std::vector<bool> checked;
    qsizetype checkedCount = 0;
    qint64 casesChecked = 0;
    qint64 allCases = 0;
};

} // namespace library
