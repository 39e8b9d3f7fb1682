#include "library/BackupCommands.h"

#include "backup/BackupArchive.h"
#include "backup/BackupProgress.h"
#include "backup/PortableBackup.h"
#include "backup/PortableExport.h"
#include "backup/PortableImport.h"
#include "library/BackupOutline.h"
#include "library/BackupSelectionDialog.h"
#include "platform/FreeMemory.h"
#include "store/Store.h"
#include "store/WorkBeside.h"

#include <QAction>
#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QJsonArray>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QScopeGuard>
#include <QSqlQuery>
#include <QThread>
#include <QTimer>

#include <exception>
#include <optional>

namespace {

bool endsWithSuffix(const QString& path, const QString& suffix)
{
    return path.endsWith("." + suffix, Qt::CaseInsensitive);
}

// Inside a catch block: the user's text of the failure being handled; a failure without one
// (an allocation failure, a standard library exception, anything else) reads as the backup error.
QString failureText()
{
    try {
        backup::rethrowWithUserText();
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
}

// What the work is doing now, for the progress window.
QString phaseText(const BackupProgress& progress)
{
    const qint64 total = progress.total.load();
    const QString share = total > 0 ? QStringLiteral(" %1%").arg(std::min<qint64>(100, progress.done.load() * 100 / total))
                                    : QString();
    switch (progress.phase.load()) {
    case BackupProgress::Phase::Unpacking:
        return QStringLiteral("解压") + share;
    case BackupProgress::Phase::Hashing:
        return QStringLiteral("核对文件") + share;
    case BackupProgress::Phase::Settings:
        return QStringLiteral("读取设置");
    case BackupProgress::Phase::Links:
        return QStringLiteral("核对记录关联") + share;
    case BackupProgress::Phase::Packing:
        return QStringLiteral("压缩写入") + share;
    case BackupProgress::Phase::SafetyCopy:
        return QStringLiteral("备份当前资料");
    case BackupProgress::Phase::Saving:
        return QStringLiteral("保存资料");
    case BackupProgress::Phase::Records:
        break;
    }
    return QStringLiteral("已处理 %1 条").arg(progress.records.load());
}

// Tells the window that an import writes, for the length of its life.
class ImportPause {
public:
    explicit ImportPause(const BackupCommands::Hooks& hooks) : hooks(hooks)
    {
        if (hooks.importWriting)
            hooks.importWriting(true);
    }
    ~ImportPause()
    {
        if (hooks.importWriting)
            hooks.importWriting(false);
    }
    ImportPause(const ImportPause&) = delete;
    ImportPause& operator=(const ImportPause&) = delete;

private:
    const BackupCommands::Hooks& hooks;
};

} // namespace

BackupCommands::BackupCommands(std::function<Store&()> currentStore, QWidget* window, Hooks hooks)
    : QObject(window), currentStore(std::move(currentStore)), window(window), hooks(std::move(hooks))
{
    exportItem = new QAction("导出备份", this);
    exportItem->setObjectName("exportBackup");
    importItem = new QAction("导入备份", this);
    importItem->setObjectName("importBackup");
    connect(exportItem, &QAction::triggered, this, [this] { exportBackup(); });
    connect(importItem, &QAction::triggered, this, [this] { importBackup(); });
}

QString BackupCommands::defaultChooseFile(bool save) const
{
    if (!save)
        return QFileDialog::getOpenFileName(window, "导入备份", QString(), "蓍苑备份 (*.syq *.sqlite)");
    QFileDialog dialog(window, "导出备份", QDir::homePath(), "蓍苑备份 (*.syq)");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix("syq");
    dialog.selectFile(QStringLiteral("蓍苑-%1.%2").arg(QDate::currentDate().toString("yyyyMMdd"), "syq"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first();
}

void BackupCommands::withProgress(const QString& label, bool offThread,
                                  const std::function<void(BackupProgress&)>& work)
{
    BackupProgress progress;
    QProgressDialog dialog(label, "取消", 0, 0, window);
    dialog.setObjectName("backupProgress");
    dialog.setWindowTitle(label);
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setMinimumDuration(400);
    // The last step of an import, its commit, is not cancelled once begun: the button says so.
    const auto saving = [&] { return progress.phase.load() == BackupProgress::Phase::Saving; };
    connect(&dialog, &QProgressDialog::canceled, &dialog, [&] {
        if (!saving())
            progress.cancelled = true;
    });
    auto refresh = [&] {
        dialog.setLabelText(QStringLiteral("%1（%2）").arg(label, phaseText(progress)));
        if (auto* cancel = dialog.findChild<QPushButton*>())
            cancel->setEnabled(!saving());
    };
    std::exception_ptr failure;
    if (!offThread) {
        progress.pulse = [&] {
            refresh();
            QCoreApplication::processEvents();
        };
        try {
            work(progress);
        } catch (...) {
            failure = std::current_exception();
        }
    } else {
        QThread* thread = QThread::create([&] {
            try {
                work(progress);
            } catch (...) {
                failure = std::current_exception();
            }
        });
        QEventLoop loop;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, &dialog, refresh);
        connect(thread, &QThread::finished, &loop, &QEventLoop::quit);
        ticker.start(100);
        thread->start();
        loop.exec();
        thread->wait();
        delete thread;
    }
    dialog.reset();
    if (failure)
        std::rethrow_exception(failure);
}

bool BackupCommands::ask(const QString& title, const QString& text)
{
    return QMessageBox::question(window, title + "？", text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
           == QMessageBox::Yes;
}

void BackupCommands::exportBackup()
{
    Store& store = currentStore();
    if (hooks.saveHistoryJudgments && !hooks.saveHistoryJudgments())
        return;
    try {
        if (hooks.saveCastingDrafts)
            hooks.saveCastingDrafts();
        std::unique_ptr<PortableBackup> whole;
        BackupOutline outline;
        // The folders are chosen first: a record the backup cannot take refuses only a choice
        // that holds it (naming it), not the export of every other folder.
        withProgress("正在整理备份", false, [&](BackupProgress& progress) {
            whole = exportPortable(store, &progress, false);
            outline = readBackupOutline(*whole);
        });
        whole->progress = nullptr;
        std::unique_ptr<PortableBackup> part;
        {
            BackupSelectionDialog chooser(*whole, std::move(outline), false, window);
            if (chooser.exec() != QDialog::Accepted)
                return;
            part = chooser.selection();
        }
        const QString path = hooks.chooseFile ? hooks.chooseFile(true) : defaultChooseFile(true);
        if (path.isEmpty())
            return;
        if (!endsWithSuffix(path, "syq"))
            throw std::runtime_error("请使用 .syq 文件格式。");
        withProgress("正在写入备份", true, [&](BackupProgress& progress) {
            part->progress = &progress;
            part->write(path);
        });
        part->progress = nullptr;
        QMessageBox::information(window, "备份完成", "资料已备份。");
    } catch (...) {
        QMessageBox::warning(window, "备份失败", failureText());
    }
}

void BackupCommands::importBackup()
{
    Store& store = currentStore();
    if (hooks.saveHistoryJudgments && !hooks.saveHistoryJudgments())
        return;
    if (hooks.castingWindowVisible && hooks.castingWindowVisible()) {
        QMessageBox::information(window, "导入备份", "请先关闭新建排盘窗口。");
        return;
    }
    const QString path = hooks.chooseFile ? hooks.chooseFile(false) : defaultChooseFile(false);
    if (path.isEmpty())
        return;
    try {
        bool replace = true;
        bool applySettings = false;
        std::unique_ptr<PortableBackup> chosen;
        const bool backupFile = endsWithSuffix(path, "syq");
        QString title = "导入备份";
        QString text = "用备份替换当前资料？替换前会自动备份当前资料。";
        bool anyContent = false;
        if (backupFile) {
            auto read = std::make_unique<PortableBackup>();
            BackupOutline outline;
            // The choice dialog's list is read here too, off the GUI thread and with the same
            // progress and cancel: the dialog then only builds its rows.
            withProgress("正在读取备份", true, [&](BackupProgress& progress) {
                read->progress = &progress;
                // The outline is taken as the read checks the records: a second reading of
                // every line took a third of the way to the dialog.
                BackupOutlineBuilder builder;
                read->checkedRecords = [&builder](const QString& member, const QJsonObject& record) {
                    builder.add(member, record);
                };
                const auto detach = qScopeGuard([&read] { read->checkedRecords = nullptr; });
                read->read(path);
                outline = builder.finish(read->settings);
                read->progress = nullptr;
            });
            read->progress = nullptr;
            BackupChoice choice;
            {
                BackupSelectionDialog chooser(*read, std::move(outline), true, window);
                if (chooser.exec() != QDialog::Accepted)
                    return;
                replace = chooser.replaceRequested();
                applySettings = chooser.settingsIncluded();
                choice = chooser.choice();
            }
            // The chosen part is cut out off the GUI thread, like the reading: a backup may hold
            // millions of folders. The read backup is let go of once it is done.
            withProgress("正在整理所选内容", true, [&](BackupProgress& progress) {
                read->progress = &progress;
                chosen = choice.cutFrom(*read);
                read->progress = nullptr;
            });
            read.reset();
            choice = BackupChoice();
            chosen->progress = nullptr;
            QStringList kinds;
            if (chosen->includesLibrary)
                kinds.append("六爻");
            if (chosen->includesBazi)
                kinds.append("八字");
            if (chosen->includesTarot)
                kinds.append("塔罗");
            anyContent = !kinds.isEmpty();
            if (!anyContent) {
                title = "恢复设置";
                text = "将替换本机设置，分类和记录不变。";
            } else if (replace) {
                title = "替换导入";
                text = QStringLiteral("将替换本机%1内容%2。替换前会自动备份当前资料。")
                           .arg(kinds.join("、"), applySettings ? QStringLiteral("和设置") : QString());
                if (chosen->includesLibrary) {
                    // A replace removes the whole local library, not only the chosen folders.
                    QSqlQuery count = store.execute("SELECT count(*) FROM records");
                    const int cases = count.next() ? count.value(0).toInt() : 0;
                    count.finish();
                    if (cases > 0)
                        text += QStringLiteral("\n本机现有的%1条卦例都会删除。").arg(cases);
                    if (!store.drafts().isEmpty())
                        text += "\n未保存的六爻排盘草稿也会删除。";
                }
            } else {
                title = "合并导入";
                text = QStringLiteral("将导入所选内容。\n重复的记录保留电脑上的。%1")
                           .arg(applySettings ? QStringLiteral("\n同时恢复备份中的设置。") : QString());
            }
        }
        if (!ask(title, text))
            return;
        if (hooks.ensureSaved && !hooks.ensureSaved())
            return;
        if (hooks.closeRecordWindows && !hooks.closeRecordWindows())
            return;
        std::optional<ImportPause> pause(std::in_place, hooks);
        BackupImportCounts counts;
        if (backupFile) {
            withProgress("正在导入备份", false, [&](BackupProgress& progress) {
                chosen->progress = &progress;
                counts = importPortable(store, *chosen, replace, applySettings, false);
                chosen->progress = nullptr;
            });
            // Let go of, with the memory it held, before the imported library is listed: a backup
            // may hold millions of folders, and that takes a while. The window keeps answering.
            store::runBeside(
                    [&chosen] {
                        chosen.reset();
                        platform::returnFreedMemory();
                    },
                    [] { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); });
        } else {
            store.restoreFrom(path);
        }
        if (hooks.showImportedLibrary && !hooks.showImportedLibrary())
            return;
        pause.reset();
        QString message = "资料已恢复。";
        if (backupFile) {
            QStringList added;
            const auto add = [&](int number, const char* pattern) {
                if (number != 0)
                    added.append(QString::fromUtf8(pattern).arg(number));
            };
            add(counts.foldersAdded + counts.baziFoldersAdded, "%1个分类");
            add(counts.casesAdded + counts.baziChartsAdded, "%1条记录");
            add(counts.notesAdded + counts.baziNotesAdded, "%1条批注");
            add(counts.tarotAdded, "%1项塔罗内容");
            message = replace ? QStringLiteral("导入完成，已完成替换。")
                      : added.isEmpty() ? QStringLiteral("导入完成，没有新内容。")
                                        : QStringLiteral("导入完成，新增%1。").arg(added.join("、"));
            if (!anyContent)
                message.clear();
            if (applySettings)
                message += "设置已恢复。";
            if (counts.keptLocal != 0)
                message += "有内容与本机不同，已保留本机内容。";
        }
        QMessageBox::information(window, "导入完成", message);
    } catch (...) {
        QMessageBox::warning(window, "导入失败", failureText());
    }
}
