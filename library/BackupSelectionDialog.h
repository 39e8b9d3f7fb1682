#pragma once

#include "library/BackupOutline.h"

#include <QDialog>
#include <QSet>

#include <memory>

class PortableBackup;
namespace library {
class BackupTree;
}
class QCheckBox;
class QLabel;
class QPushButton;
class QTreeWidgetItem;

// Lets the user choose which contents of a backup take part in an export or an import: the
// six-line folders one by one, the eight-characters and tarot records and the application
// settings. Only reads the backup it shows (which must outlive the dialog); the chosen part is
// cut out by selection().
class BackupSelectionDialog : public QDialog {
public:
    BackupSelectionDialog(const PortableBackup& backup, bool importMode, QWidget* parent);
    // The same over the backup's outline, read beforehand (off the GUI thread, with progress).
    BackupSelectionDialog(const PortableBackup& backup, const BackupOutline& outline, bool importMode, QWidget* parent);

    // The chosen part as a new, checked backup.
    std::unique_ptr<PortableBackup> selection() const;
    bool replaceRequested() const { return replace; }
    bool settingsIncluded() const;

private:
    class LibraryRow;

    void fillTree(const BackupOutline& outline);
    void rowChanged(QTreeWidgetItem* row);
    void updateSummary();

    const PortableBackup& backup;
    const bool importMode;
    library::BackupTree* tree = nullptr;
    LibraryRow* libraryRow = nullptr;
    QTreeWidgetItem* baziRow = nullptr;
    QTreeWidgetItem* tarotRow = nullptr;
    QCheckBox* settingsBox = nullptr;
    QLabel* summary = nullptr;
    QPushButton* primary = nullptr;
    QPushButton* replaceButton = nullptr;
    int baziCharts = 0;
    int tarotCharts = 0;
    // The folder rows counted as checked, and their folders and cases: kept up to date row by
    // row, so that a change costs the same however many folders there are.
    QSet<const QTreeWidgetItem*> checkedRows;
    int checkedCases = 0;
    bool replace = false;
};
