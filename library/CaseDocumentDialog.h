#pragma once

#include <QByteArray>
#include <QDialog>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;
class Store;

namespace library {

class CheckTreeView;
class FolderCheckModel;

// The modal export of case documents. Without a folder id the user picks folders in a check-box
// tree; with one, that folder is exported; record ids restrict the export to those cases. "导出"
// asks for the target, collects on the GUI thread (a case of megabytes is read beside it), builds
// the bytes and writes the file atomically on a worker thread (the dialog cannot close meanwhile);
// the dialog is accepted on success.
class CaseDocumentDialog : public QDialog {
public:
    CaseDocumentDialog(Store& store, QWidget* parent, const QString& folderId, const QStringList& recordIds);

    void done(int result) override;

    // Asks for the target path (proposed path, filter, suffix); empty when cancelled. The default
    // is a save-mode file dialog over this dialog.
    using PathChooser = std::function<QString(QWidget* parent, const QString& proposed, const QString& filter,
            const QString& suffix)>;
    void setPathChooser(PathChooser chooser) { choosePath_ = std::move(chooser); }

    bool isBusy() const { return busy_; }

private:
    struct Result {
        QString error;
        // The cases left out as unreadable, told once the file is written.
        QString skipped;
    };

    void addFolderChoice(QVBoxLayout* choices);
    void addFormats(QVBoxLayout* choices);
    void addOptions(QVBoxLayout* choices);
    QDialogButtonBox* buttonBox();
    void save();
    void finishExport(const std::shared_ptr<Result>& result, const QString& path);
    void updateSummary();
    QStringList chosenFolderIds() const;
    QString proposedBaseName(const QStringList& folders) const;
    void showFailure(const QString& message);

    Store& store_;
    QString folderId_;
    QStringList recordIds_;
    CheckTreeView* categories_ = nullptr;
    FolderCheckModel* folders_ = nullptr;
    QComboBox* fileFormat_ = nullptr;
    QComboBox* contentFormat_ = nullptr;
    QCheckBox* dateTime_ = nullptr;
    QCheckBox* naJia_ = nullptr;
    QCheckBox* shortPillars_ = nullptr;
    QLabel* summary_ = nullptr;
    QWidget* choices_ = nullptr;
    QPushButton* export_ = nullptr;
    QPushButton* cancel_ = nullptr;
    bool busy_ = false;
    PathChooser choosePath_;
};

// Runs the dialog modally over `parent`; true when the documents were written. The main window
// shows "卦例文档已导出" in its status bar after a true result.
bool exportCaseDocuments(Store& store, QWidget* parent, const QString& folderId, const QStringList& recordIds);

} // namespace library
