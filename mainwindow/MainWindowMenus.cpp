/*
 * Builds the menu bar for the main window and the windows around it, and carries out the backup,
 * import and document export behind its entries. Each window gets its own File, Edit and Help
 * menus; only the main window also gets the backup commands, which call back into it through hooks
 * to save, close windows and relist. While an import writes, importWriting makes onStoreChanged
 * postpone its relisting, and relistAfterImport remembers that one is due.
 */
#include "casting/NewWindow.h"
#include "casting/SaveCheck.h"
#include "chartview/ActionGuard.h"
#include "chartview/FeatureMenu.h"
#include "chartview/WindowFurniture.h"
#include "library/BackupCommands.h"
#include "library/CaseDocumentDialog.h"
#include "chartview/RecordBrowser.h"
#include "mainwindow/AboutDialog.h"
#include "mainwindow/EditMenu.h"
#include "mainwindow/HelpDialog.h"
#include "mainwindow/MainWindow.h"

#include <QAction>
#include <QDesktopServices>
#include <QListWidget>
#include <QStackedWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QShortcut>
#include <QTimer>

#include <utility>

void MainWindow::menus(QMainWindow* window, std::function<Plate*()> plateProvider)
{
    QMenuBar* bar = createAnnouncementMenuBar(window);
    window->setMenuBar(bar);

    auto* file = new FeatureMenu(QStringLiteral("文件(&F)"), window);
    bar->addMenu(file);
    addCastingEntries(file, window);
    if (qobject_cast<NewWindow*>(window) == nullptr) {
        // A casting window saves through its File menu; every other window by this key.
        auto* save = new QShortcut(QKeySequence::Save, window);
        // With window context the key acts only in the window that is active, so with several open
        // it saves that one.
        save->setContext(Qt::WindowShortcut);
        connect(save, &QShortcut::activated, this, [this, window] { saveCurrent(window); });
    }
    file->addSeparator();
    if (window == this) {
        installBackupCommands(file);
    }
    QAction* settings = file->addAction(QStringLiteral("设置(&P)"), this, &MainWindow::openSettings);
    settings->setShortcut(QKeySequence(Qt::ControlModifier | Qt::Key_P));
    file->addSeparator();
    file->addAction(QStringLiteral("关闭窗口(&X)"), window, [window] { window->close(); });

    // plateProvider is moved into the edit menu and is empty from here on, so it must not be used
    // below.
    auto* edit = new EditMenu(QStringLiteral("编辑(&E)"), window, this, std::move(plateProvider), bar);
    bar->addMenu(edit);

    auto* help = new FeatureMenu(QStringLiteral("帮助(&H)"), bar);
    help->setObjectName(QStringLiteral("announcementsHelp"));
    bar->addMenu(help);
    QAction* announcements = help->addAction(QStringLiteral("公告"), this, [this, window] {
        emit announcementsRequested(window);
    });
    announcements->setObjectName(QStringLiteral("announcementsAction"));
    QAction* update = help->addAction(QStringLiteral("检查更新"), this, [this] { emit updateRequested(); });
    update->setObjectName(QStringLiteral("checkDesktopUpdate"));
    QAction* keys = help->addAction(QStringLiteral("键盘操作说明"), window, [window] {
        showHelpDialog(window, QStringLiteral("键盘操作说明"), keyboardHelpText());
    });
    keys->setShortcut(QKeySequence(Qt::ShiftModifier | Qt::Key_F1));
    help->addAction(QStringLiteral("查看官网"), window, [window] {
        // When no browser can be started, the address is put into the message so that it can be
        // opened by hand.
        if (!QDesktopServices::openUrl(serviceWebPage())) {
            QMessageBox::warning(window, QStringLiteral("无法打开官网"),
                                 QStringLiteral("请检查默认浏览器后重试。\n官网：") + serviceWebPage().toString());
        }
    });
    help->addAction(QStringLiteral("关于"), window, [window] { showAboutDialog(window); });
}

void MainWindow::installBackupCommands(QMenu* file)
{
    // The pointers turn null when a casting window is destroyed, and a hidden window does not
    // count as open. The lambda is copied into the hooks and into the menu's aboutToShow handler,
    // so both judge by the same test.
    auto castingVisible = [this] {
        for (const QPointer<QMainWindow>& casting : std::as_const(castingWindows)) {
            if (!casting.isNull() && casting->isVisible()) {
                return true;
            }
        }
        return false;
    };
    BackupCommands::Hooks hooks;
    hooks.saveHistoryJudgments = [this] { return saveHistoryJudgments(true); };
    hooks.castingWindowVisible = castingVisible;
    hooks.saveCastingDrafts = [this] { saveCastingDrafts(); };
    hooks.ensureSaved = [this] { return ensureSavedBeforeClose(*store, this); };
    // Stops at the first window that refuses to close and answers false; those closed before it
    // stay closed.
    hooks.closeRecordWindows = [this] {
        for (const QPointer<QMainWindow>& record : std::as_const(recordWindows)) {
            if (!record.isNull() && !record->close()) {
                return false;
            }
        }
        return true;
    };
    hooks.showImportedLibrary = [this] {
        // The list page has to go first. If it stays open, the hook answers false before any
        // detail page has been removed.
        if (!closeListPage()) {
            return false;
        }
        // Nothing that showed the old data stays: detail pages go, the list starts at the root.
        const QList<QWidget*> pages = recordContent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        for (QWidget* page : pages) {
            if (page != recordContent->widget(0) && recordContent->indexOf(page) >= 0) {
                delete page;
            }
        }
        forgetListing();
        // The refresh below already shows the imported data, so a relisting still due is
        // cancelled; otherwise the list would be read a second time when the writing ends.
        relistAfterImport = false;
        refreshBrowser(QString(), true);
        browser->setFocus(Qt::OtherFocusReason);
        return true;
    };
    hooks.importWriting = [this](bool writing) {
        importWriting = writing;
        // Listed once the import's own steps are over (this may run as a failed import
        // unwinds).
        if (!writing && std::exchange(relistAfterImport, false)) {
            QTimer::singleShot(0, this, [this] { onStoreChanged(QString()); });
        }
    };
    // The store is handed over as a function, so it is looked up at each use and not fixed when
    // the commands are made.
    auto* commands = new BackupCommands([this]() -> Store& { return *store; }, this, hooks);
    file->addAction(commands->exportAction());
    file->addAction(commands->importAction());
    file->addSeparator();
    file->addAction(QStringLiteral("导出卦例文档"), this, [this] { exportCaseDocuments(QString(), QStringList()); });
    file->addSeparator();
    // The import waits for every casting window to close.
    connect(file, &QMenu::aboutToShow, commands, [commands, castingVisible] {
        commands->importAction()->setEnabled(!castingVisible());
    });
}

// The File menu passes an empty folder and no ids, a folder's entry passes its id alone, and a
// selection passes both. The status message appears only when the export reports that it was done.
void MainWindow::exportCaseDocuments(const QString& folderId, const QStringList& recordIds)
{
    guardAction(this, QStringLiteral("导出卦例文档"), [&] {
        if (library::exportCaseDocuments(*store, this, folderId, recordIds)) {
            showStatus(QStringLiteral("卦例文档已导出"));
        }
    });
}

void MainWindow::addSelectedDocumentAction(QMenu& menu)
{
    // The folder and the cases are those of the moment the menu is built.
    const QStringList ids = selectedRecordIds();
    if (ids.isEmpty()) {
        return;
    }
    menu.addAction(QStringLiteral("导出所选卦例文档"), this,
            [this, folder = currentFolder, ids] { exportCaseDocuments(folder, ids); });
}
