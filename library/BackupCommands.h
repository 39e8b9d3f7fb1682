#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class PortableBackup;
class QAction;
class QWidget;
class Store;
struct BackupProgress;

// The File menu's "导出备份" and "导入备份": export a chosen part of the workspace into a ".syq"
// file, import one by merge or replace (or restore a copied workspace database). Long steps run
// with a progress window that can cancel them: reading and writing files on a worker thread,
// the store's export and import on the GUI thread, which stays responsive between records.
// The owning main window installs the two actions and answers the hooks.
class BackupCommands : public QObject {
public:
    struct Hooks {
        // Saves pending judgment edits of the history views; false stops the command.
        std::function<bool()> saveHistoryJudgments;
        // Keeps the forms of visible casting windows as their drafts (before an export).
        std::function<void()> saveCastingDrafts;
        // Whether a casting window is visible (an import then waits for it to close).
        std::function<bool()> castingWindowVisible;
        // Flushes pending record edits, showing its own error; false stops the import.
        std::function<bool()> ensureSaved;
        // Asks every separate record window to close; false when one refuses.
        std::function<bool()> closeRecordWindows;
        // Lets go of views of the old data and shows the root list; false when a list page
        // could not be closed (the summary is then not shown).
        std::function<bool()> showImportedLibrary;
        // Told true before an import writes and false once the imported library is shown (or
        // the import ended without it): in between the window need not list the changes as
        // they come, as the imported library is shown whole.
        std::function<void(bool)> importWriting;
        // The file dialog: save mode for an export. Empty when cancelled.
        std::function<QString(bool save)> chooseFile;
    };

    // currentStore gives the profile's store at the time of each command (the window may switch
    // profiles while it lives).
    BackupCommands(std::function<Store&()> currentStore, QWidget* window, Hooks hooks);

    QAction* exportAction() const { return exportItem; }
    QAction* importAction() const { return importItem; }

    void exportBackup();
    void importBackup();

private:
    struct ImportPlan;

    QString defaultChooseFile(bool save) const;
    // The export's steps: the part the user chooses (null when cancelled) with what the export
    // says of it, and the file written.
    std::unique_ptr<PortableBackup> chooseExportPart(Store& store, QStringList& notes);
    void writeBackupFile(PortableBackup& part, const QString& path);
    // The import's steps: the backup read and the part chosen (false when cancelled); the
    // question asked before; the import itself, up to its commit; what follows the commit, which
    // never makes a committed import a failed one (the text of what went wrong, empty when
    // nothing did); the summary.
    bool chooseImportPart(const QString& path, ImportPlan& plan);
    void describeImport(Store& store, ImportPlan& plan) const;
    void runImport(Store& store, const QString& path, ImportPlan& plan);
    QString settleImport(ImportPlan& plan, bool& shown);
    static QString importSummary(const ImportPlan& plan);
    // Runs work with the progress window; on a worker thread when offThread.
    void withProgress(const QString& label, bool offThread, const std::function<void(BackupProgress&)>& work);
    bool ask(const QString& title, const QString& text);

    std::function<Store&()> currentStore;
    QWidget* window;
    Hooks hooks;
    QAction* exportItem;
    QAction* importItem;
};
