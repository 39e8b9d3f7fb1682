#include "library/BackupCommands.h"
#include "platform/PathEntries.h"

#include "backup/BackupArchive.h"
#include "backup/BackupProgress.h"
#include "backup/PortableBackup.h"
#include "backup/PortableExport.h"
#include "backup/PortableImport.h"
#include "chartview/FileDialogs.h"
#include "chartview/FocusEntryReport.h"
#include "chartview/WindowHold.h"
#include "library/BackupOutline.h"
#include "library/BackupSelectionDialog.h"
#include "library/ListedNotice.h"
#include "platform/FreeMemory.h"
#include "store/Store.h"
#include "store/TextRules.h"
#include "store/WorkBeside.h"

#include <QAction>
#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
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

// A file the user picked that cannot be opened is named as such, not as a damaged backup.
void requireReadable(const QString& path)
{
    QFile file(path);
    if (!platform::openRegularFile(file, QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("备份文件无法读取（%1），请检查文件是否存在和读取权限，原资料未改动")
                                     .arg(QDir::toNativeSeparators(path))
                                     .toStdString());
}

// How long work goes on before its progress window shows.
constexpr int progressShownAfterMs = 300;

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
    QFileDialog dialog(window, save ? "导出备份" : "导入备份", QDir::homePath(),
                       save ? "蓍苑备份 (*.syq)" : "蓍苑备份 (*.syq *.sqlite)");
    if (save) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setDefaultSuffix("syq");
        dialog.selectFile(QStringLiteral("蓍苑-%1.%2").arg(QDate::currentDate().toString("yyyyMMdd"), "syq"));
    } else {
        dialog.setFileMode(QFileDialog::ExistingFile);
    }
    prepareFileDialog(dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first();
}

void BackupCommands::withProgress(const QString& label, bool offThread,
                                  const std::function<void(BackupProgress&)>& work)
{
    BackupProgress progress;
    // The pointer says the program works from the user's choice on.
    QGuiApplication::setOverrideCursor(Qt::BusyCursor);
    const auto pointer = qScopeGuard([] { QGuiApplication::restoreOverrideCursor(); });
    QProgressDialog dialog(label, "取消", 0, 0, window);
    // No action starts in any window while this runs, windows without a parent included (the
    // dialog blocks only its own window): an import's writes share one transaction.
    const WindowHold hold(&dialog);
    dialog.setObjectName("backupProgress");
    dialog.setWindowTitle(label);
    dialog.setWindowModality(Qt::WindowModal);
    // Work of a moment goes by without a window; longer work shows it at once after. (A dialog
    // without steps waits its default four seconds whatever its minimum duration says: the
    // duration only counts from a first step.)
    dialog.setMinimumDuration(progressShownAfterMs);
    QTimer shower;
    shower.setSingleShot(true);
    connect(&shower, &QTimer::timeout, &dialog, [&dialog] {
        if (!dialog.wasCanceled())
            dialog.show();
    });
    shower.start(progressShownAfterMs);
    // The last step of an import, its commit, is not cancelled once begun: the button says so.
    const auto saving = [&] { return progress.phase.load() == BackupProgress::Phase::Saving; };
    connect(&dialog, &QProgressDialog::canceled, &dialog, [&] {
        if (!saving())
            progress.cancelled = true;
    });
    auto refresh = [&] {
        dialog.setLabelText(QStringLiteral("%1（%2）").arg(label, phaseText(progress)));
        auto* cancel = dialog.findChild<QPushButton*>();
        if (cancel == nullptr || cancel->isEnabled() == !saving())
            return;
        // Qt reports the button with the keyboard focused again as it takes the keyboard from it:
        // a reader heard "取消" a second time, with nothing between, as the commit began.
        reportFocusAfter([cancel, enable = !saving()] { cancel->setEnabled(enable); });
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
        QStringList notes;
        const std::unique_ptr<PortableBackup> part = chooseExportPart(store, notes);
        if (!part)
            return;
        const QString path = hooks.chooseFile ? hooks.chooseFile(true) : defaultChooseFile(true);
        if (path.isEmpty())
            return;
        if (!endsWithSuffix(path, "syq"))
            throw std::runtime_error("请使用 .syq 文件格式。");
        writeBackupFile(*part, path);
        // Never "资料已备份" over something left out or carried otherwise than stored.
        if (notes.isEmpty())
            QMessageBox::information(window, "备份完成", QStringLiteral("资料已备份。"));
        else
            library::showListedNotice(window, QMessageBox::Information, QStringLiteral("备份完成"),
                                      QStringLiteral("备份已写出。"), notes);
    } catch (...) {
        QMessageBox::warning(window, "备份失败", failureText());
    }
}

std::unique_ptr<PortableBackup> BackupCommands::chooseExportPart(Store& store, QStringList& notes)
{
    std::unique_ptr<PortableBackup> whole;
    BackupOutline outline;
    QList<ExportNote> found;
    // The folders are chosen first: a record the backup cannot take refuses only a choice that
    // holds it (naming it), not the export of every other folder.
    withProgress("正在整理备份", false, [&](BackupProgress& progress) {
        whole = exportPortable(store, &progress, false, &found);
        outline = readBackupOutline(*whole);
    });
    whole->progress = nullptr;
    BackupChoice choice;
    {
        BackupSelectionDialog chooser(*whole, std::move(outline), false, window);
        if (chooser.exec() != QDialog::Accepted)
            return nullptr;
        choice = chooser.choice();
    }
    // The chosen part is cut out beside the window, with its progress, as an import's is: in a
    // large library that takes a few seconds.
    std::unique_ptr<PortableBackup> part;
    withProgress("正在整理所选内容", true, [&](BackupProgress& progress) {
        whole->progress = &progress;
        part = choice.cutFrom(*whole);
        whole->progress = nullptr;
        // What the read of the file would refuse is said before the file is chosen.
        part->requireWritable();
    });
    whole->progress = nullptr;
    part->progress = nullptr;
    for (const ExportNote& note : std::as_const(found)) {
        if (choice.brings(note.choice))
            notes.append(note.text);
    }
    return part;
}

void BackupCommands::writeBackupFile(PortableBackup& part, const QString& path)
{
    withProgress("正在写入备份", true, [&](BackupProgress& progress) {
        part.progress = &progress;
        part.write(path);
    });
    part.progress = nullptr;
}

// One import as it goes: what the file holds, what the user chose of it and how it went.
struct BackupCommands::ImportPlan {
    bool backupFile = false;
    bool replace = true;
    bool applySettings = false;
    bool anyContent = false;
    std::unique_ptr<PortableBackup> chosen;
    QString title = QStringLiteral("导入备份");
    QString text = QStringLiteral("用备份替换当前资料？替换前会自动备份当前资料。");
    BackupImportCounts counts;
};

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
    ImportPlan plan;
    plan.backupFile = endsWithSuffix(path, "syq");
    std::optional<ImportPause> pause;
    try {
        requireReadable(path);
        if (plan.backupFile) {
            if (!chooseImportPart(path, plan))
                return;
            describeImport(store, plan);
        }
        if (!ask(plan.title, plan.text))
            return;
        if (hooks.ensureSaved && !hooks.ensureSaved())
            return;
        if (hooks.closeRecordWindows && !hooks.closeRecordWindows())
            return;
        pause.emplace(hooks);
        runImport(store, path, plan);
    } catch (...) {
        const QString failure = failureText();
        pause.reset();
        QMessageBox::warning(window, "导入失败", failure);
        return;
    }
    // Committed: whatever follows, the import is done and reported as done.
    bool shown = true;
    const QString problem = settleImport(plan, shown);
    pause.reset();
    if (!shown && problem.isEmpty())
        return;
    QString message = importSummary(plan);
    if (!problem.isEmpty())
        message += QStringLiteral("\n资料库未能重新显示（%1），重新启动程序后即可看到导入的资料。").arg(problem);
    // Said now, not by a later export: the cases an older version's backup held that no backup
    // this program writes can hold.
    QStringList beyond;
    for (const QString& title : std::as_const(plan.counts.beyondBackupLine))
        beyond.append(QStringLiteral("卦例「%1」").arg(quotedText(title)));
    if (beyond.isEmpty()) {
        QMessageBox::information(window, "导入完成", message);
        return;
    }
    message += QStringLiteral("\n以下卦例已导入，但内容超出本程序的备份一行能容纳的长度，以后导出备份时不会包含它们和它们的批注"
                              "（缩短它们的断语或问题后即可备份）：");
    library::showListedNotice(window, QMessageBox::Information, QStringLiteral("导入完成"), message, beyond);
}

bool BackupCommands::chooseImportPart(const QString& path, ImportPlan& plan)
{
    auto read = std::make_unique<PortableBackup>();
    BackupOutline outline;
    // The choice dialog's list is read here too, off the GUI thread and with the same progress
    // and cancel: the dialog then only builds its rows.
    withProgress("正在读取备份", true, [&](BackupProgress& progress) {
        read->progress = &progress;
        // The outline is taken as the read checks the records: a second reading of every line
        // took a third of the way to the dialog.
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
            return false;
        plan.replace = chooser.replaceRequested();
        plan.applySettings = chooser.settingsIncluded();
        choice = chooser.choice();
    }
    // The chosen part is cut out off the GUI thread, like the reading: a backup may hold
    // millions of folders. The read backup is let go of once it is done.
    withProgress("正在整理所选内容", true, [&](BackupProgress& progress) {
        read->progress = &progress;
        plan.chosen = choice.cutFrom(*read);
        read->progress = nullptr;
    });
    read.reset();
    plan.chosen->progress = nullptr;
    return true;
}

void BackupCommands::describeImport(Store& store, ImportPlan& plan) const
{
    const PortableBackup& chosen = *plan.chosen;
    QStringList kinds;
    if (chosen.includesLibrary)
        kinds.append("六爻");
    if (chosen.includesBazi)
        kinds.append("八字");
    if (chosen.includesTarot)
        kinds.append("塔罗");
    plan.anyContent = !kinds.isEmpty();
    if (!plan.anyContent) {
        plan.title = "恢复设置";
        plan.text = "将替换本机设置，分类和记录不变。";
    } else if (plan.replace) {
        plan.title = "替换导入";
        plan.text = QStringLiteral("将替换本机%1内容%2。替换前会自动备份当前资料。")
                        .arg(kinds.join("、"), plan.applySettings ? QStringLiteral("和设置") : QString());
        if (chosen.includesLibrary) {
            // A replace removes the whole local library, not only the chosen folders.
            QSqlQuery count = store.execute("SELECT count(*) FROM records");
            const int cases = count.next() ? count.value(0).toInt() : 0;
            count.finish();
            if (cases > 0)
                plan.text += QStringLiteral("\n本机现有的%1条卦例都会删除。").arg(cases);
            if (!store.drafts().isEmpty())
                plan.text += "\n未保存的六爻排盘草稿也会删除。";
        }
    } else {
        plan.title = "合并导入";
        plan.text = QStringLiteral("将导入所选内容。\n重复的记录保留电脑上的。%1")
                        .arg(plan.applySettings ? QStringLiteral("\n同时恢复备份中的设置。") : QString());
    }
}

void BackupCommands::runImport(Store& store, const QString& path, ImportPlan& plan)
{
    if (!plan.backupFile) {
        store.restoreFrom(path);
        return;
    }
    withProgress("正在导入备份", false, [&](BackupProgress& progress) {
        plan.chosen->progress = &progress;
        plan.counts = importPortable(store, *plan.chosen, plan.replace, plan.applySettings, false);
        plan.chosen->progress = nullptr;
    });
}

QString BackupCommands::settleImport(ImportPlan& plan, bool& shown)
{
    try {
        // Let go of, with the memory it held, before the imported library is listed: a backup
        // may hold millions of folders, and that takes a while. The window keeps answering.
        if (plan.chosen) {
            store::runOffThread(
                    [&plan] {
                        plan.chosen.reset();
                        platform::returnFreedMemory();
                    },
                    [] { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); });
        }
        shown = !hooks.showImportedLibrary || hooks.showImportedLibrary();
        return {};
    } catch (...) {
        return failureText();
    }
}

QString BackupCommands::importSummary(const ImportPlan& plan)
{
    if (!plan.backupFile)
        return QStringLiteral("资料已恢复。");
    const BackupImportCounts& counts = plan.counts;
    QStringList added;
    const auto add = [&](int number, const char* pattern) {
        if (number != 0)
            added.append(QString::fromUtf8(pattern).arg(number));
    };
    add(counts.foldersAdded + counts.baziFoldersAdded, "%1个分类");
    add(counts.casesAdded + counts.baziChartsAdded, "%1条记录");
    add(counts.notesAdded + counts.baziNotesAdded, "%1条批注");
    add(counts.tarotAdded, "%1项塔罗内容");
    // One sentence a line: run together, the box broke the last sentence's final character onto a
    // line of its own.
    QStringList sentences;
    if (plan.anyContent)
        sentences.append(plan.replace         ? QStringLiteral("导入完成，已完成替换。")
                         : added.isEmpty()    ? QStringLiteral("导入完成，没有新内容。")
                                              : QStringLiteral("导入完成，新增%1。").arg(added.join("、")));
    if (plan.applySettings)
        sentences.append(QStringLiteral("设置已恢复。"));
    if (counts.repaired != 0)
        sentences.append(QStringLiteral("本机有%1条八字或塔罗记录已损坏、无法读取，已换成备份中的内容"
                                        "（导入前已自动备份当前资料）。")
                                 .arg(counts.repaired));
    if (counts.keptLocal != 0)
        sentences.append(QStringLiteral("有内容与本机不同，已保留本机内容。"));
    return sentences.join(QLatin1Char('\n'));
}
