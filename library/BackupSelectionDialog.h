#pragma once

#include "library/BackupOutline.h"

#include <QDialog>

#include <memory>

class PortableBackup;
namespace library {
class BackupContentsModel;
class CheckTreeView;
}
class QCheckBox;
class QLabel;
class QPushButton;

// What the user chose in the backup selection dialog, as a value of its own: the chosen part is
// cut out of the backup with it, on any thread, also after the dialog is gone.
struct BackupChoice {
    BackupFolderChoice folders;
    bool bazi = false;
    bool settings = false;
    bool tarot = false;

    // The chosen part of the backup as a new, checked backup (counted in the backup's progress).
    std::unique_ptr<PortableBackup> cutFrom(const PortableBackup& backup) const;
    // Whether the choice brings in what stands under a key of an export's notes: a folder's id,
    // "settings.json", "bazi.ndjson" or "tarot.ndjson"; an empty key always.
    bool brings(const QString& key) const;
};

// Lets the user choose which contents of a backup take part in an export or an import: the
// six-line folders one by one, the eight-characters and tarot records and the application
// settings. Only reads the backup it shows (which must outlive the dialog); the chosen part is
// cut out by selection(), or later by the choice.
class BackupSelectionDialog : public QDialog {
public:
    BackupSelectionDialog(const PortableBackup& backup, bool importMode, QWidget* parent);
    // The same over the backup's outline, read beforehand (off the GUI thread, with progress).
    BackupSelectionDialog(const PortableBackup& backup, BackupOutline outline, bool importMode, QWidget* parent);

    // The chosen part as a new, checked backup.
    std::unique_ptr<PortableBackup> selection() const;
    BackupChoice choice() const;
    bool replaceRequested() const { return replace; }
    bool settingsIncluded() const;

protected:
    bool focusNextPrevChild(bool next) override;

private:
    void updateSummary();

    const PortableBackup& backup;
    const bool importMode;
    library::CheckTreeView* tree = nullptr;
    library::BackupContentsModel* contents = nullptr;
    QCheckBox* settingsBox = nullptr;
    QLabel* summary = nullptr;
    QPushButton* primary = nullptr;
    QPushButton* replaceButton = nullptr;
    QPushButton* cancelButton = nullptr;
    bool replace = false;
};
