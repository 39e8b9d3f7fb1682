/*
 * Lets the user choose folders, file format and content options, then turns the matching cases
 * into a document on disk. The constructor builds the controls; save() reads them, asks for a
 * path, collects the cases and hands building and writing to a worker thread. The worker and the
 * dialog share one Result, which finishExport() reads after the thread has ended, to accept the
 * dialog or to report the error and leave it open for another try. While busy_ is set the dialog
 * can neither close nor start a second export. folders_ and categories_ stay null when one folder
 * was given, and several methods branch on that.
 */
#include "library/CaseDocumentDialog.h"

#include "charttext/CaseText.h"
#include "chartview/ActionGuard.h"
#include "chartview/FileDialogs.h"
#include "chartview/PickerCombos.h"
#include "chartview/WindowSizing.h"
#include "chartview/WorkWait.h"
#include "library/CaseDocumentContent.h"
#include "library/CaseDocumentFile.h"
#include "library/CheckTreeView.h"
#include "library/DocumentPackage.h"
#include "library/FolderCheckModel.h"
#include "store/FolderCaseCounts.h"
#include "store/FolderHeads.h"
#include "store/Store.h"
#include "store/WorkspaceErrors.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>
#include <QVBoxLayout>

#include <stdexcept>

namespace library {

namespace {

const QString lastFolderKey = QStringLiteral("caseDocumentFolder");

// Where the save dialog starts: the folder of the last saved document, else the documents
// folder, else the home folder; never a folder that does not exist (a fresh account may have no
// documents folder yet).
QString proposedFolder()
{
    const QStringList candidates{QSettings().value(lastFolderKey).toString(),
            QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)};
    for (const QString& folder : candidates) {
        if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
            return folder;
        }
    }
    return QDir::homePath();
}

// An empty result means the user cancelled, which save() takes as a quiet end. The default suffix
// is added to a name typed without one, so "a" becomes "a.docx"; a name typed with a different
// extension comes back as it is and is caught by the check in save().
QString defaultPathChooser(QWidget* parent, const QString& proposed, const QString& filter, const QString& suffix)
{
    QFileDialog dialog(parent, QStringLiteral("保存卦例文档"), proposed, filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(suffix);
    dialog.selectFile(proposed);
    prepareFileDialog(dialog);
    if (dialog.exec() != QDialog::Accepted) {
        return {};
    }
    return dialog.selectedFiles().value(0);
}

} // namespace

// The build order matters: addFolderChoice() settles whether categories_ exists before
// addOptions() tests it, and updateSummary() uses summary_ and export_, so it has to come after
// buttonBox().
CaseDocumentDialog::CaseDocumentDialog(Store& store, QWidget* parent, const QString& folderId,
        const QStringList& recordIds)
    : QDialog(parent), store_(store), folderId_(folderId), choosePath_(defaultPathChooser)
{
    // Keeps the first of repeated ids in the caller's order, because the summary and
    // proposedBaseName() go by the size of the list: {a, b, a} becomes {a, b} and counts as two
    // cases.
    for (const QString& id : recordIds) {
        if (!recordIds_.contains(id)) {
            recordIds_.append(id);
        }
    }
    setObjectName(QStringLiteral("caseDocumentDialog"));
    setWindowTitle(recordIds_.isEmpty() ? QStringLiteral("导出卦例文档") : QStringLiteral("导出所选卦例文档"));

    auto* main = new QVBoxLayout(this);
    main->setContentsMargins(20, 20, 20, 20);
    main->setSpacing(16);

    // One parent for all the choices lets save() and finishExport() lock and unlock them with a
    // single call, while the summary below stays readable.
    choices_ = new QWidget(this);
    auto* choices = new QVBoxLayout(choices_);
    choices->setContentsMargins(0, 0, 0, 0);
    choices->setSpacing(12);

    addFolderChoice(choices);
    addFormats(choices);
    addOptions(choices);
    main->addWidget(choices_, 1);

    summary_ = new QLabel(this);
    summary_->setObjectName(QStringLiteral("documentSummary"));
    summary_->setWordWrap(true);
    // A label takes no keyboard focus by default; with it the summary can be reached by Tab.
    summary_->setFocusPolicy(Qt::TabFocus);
    main->addWidget(summary_);
    main->addWidget(buttonBox());

    updateSummary();
    resizeWindowToScreen(this, categories_ != nullptr ? QSize(500, 570) : QSize(500, 400));
    if (categories_ != nullptr) {
        categories_->setFocus(Qt::OtherFocusReason);
    } else {
        fileFormat_->setFocus(Qt::OtherFocusReason);
    }
}

// The whole library's folders to tick, or the one folder the document is made of.
void CaseDocumentDialog::addFolderChoice(QVBoxLayout* choices)
{
    if (folderId_.isEmpty()) {
        // The folders are read beside the window, and their rows made as the tree shows them: a
        // library may hold a million folders.
        QList<FolderHead> heads;
        QHash<QString, qint64> counts;
        {
            // An exception from either read skips finish() and leaves the constructor, so it
            // reaches whoever is creating the dialog; it is not turned into a message here as it
            // is in save().
            WorkWait wait(nullptr);
            heads = folderHeads(store_, wait.callback());
            counts = folderCaseCounts(store_, wait.callback());
            wait.finish();
        }
        folders_ = new FolderCheckModel(std::move(heads), counts, this);
        categories_ = new CheckTreeView(choices_);
        categories_->setObjectName(QStringLiteral("documentCategories"));
        categories_->setAccessibleName(QStringLiteral("导出分类"));
        categories_->setHeaderHidden(true);
        categories_->setStyleSheet(QStringLiteral("QTreeView::item { min-height: 28px; padding: 2px 0; }"));
        categories_->setMinimumHeight(140);
        categories_->setModel(folders_);
        categories_->setSelectionMode(QAbstractItemView::SingleSelection);
        // Opens the row that allRow() gives and makes it current, so the arrow keys have a row to
        // start from once the constructor focuses the tree.
        categories_->expand(folders_->allRow());
        categories_->setCurrentIndex(folders_->allRow());
        connect(folders_, &QAbstractItemModel::dataChanged, this, [this] { updateSummary(); });
        choices->addWidget(categories_, 1);
    } else {
        auto* label = new QLabel(QStringLiteral("分类：%1")
                        .arg(store_.folder(folderId_).value(QStringLiteral("name")).toString()),
                choices_);
        label->setWordWrap(true);
        label->setFocusPolicy(Qt::TabFocus);
        choices->addWidget(label);
    }
}

void CaseDocumentDialog::addFormats(QVBoxLayout* choices)
{
    auto* form = new QFormLayout();
    form->setVerticalSpacing(12);
    fileFormat_ = new DialogPicker(choices_);
    fileFormat_->setObjectName(QStringLiteral("documentFileFormat"));
    fileFormat_->setAccessibleName(QStringLiteral("文件格式"));
    // The order of the items is a contract with save(), which reads the choice by position: 0 is
    // Word, and any other index means text.
    fileFormat_->addItems({QStringLiteral("Word 文档（.docx）"), QStringLiteral("文本文件（.txt）")});
    contentFormat_ = new DialogPicker(choices_);
    contentFormat_->setObjectName(QStringLiteral("documentContentFormat"));
    contentFormat_->setAccessibleName(QStringLiteral("内容格式"));
    // Position counts here too: save() takes index 1 as the screen-reader format, and addOptions()
    // enables its boxes only at index 0.
    contentFormat_->addItems({QStringLiteral("标准格式"), QStringLiteral("读屏格式")});
    form->addRow(fileFormat_->accessibleName(), fileFormat_);
    form->addRow(contentFormat_->accessibleName(), contentFormat_);
    choices->addLayout(form);
}

// What the standard format shows; the screen-reader format has its own fixed content.
void CaseDocumentDialog::addOptions(QVBoxLayout* choices)
{
    auto* options = new QWidget(choices_);
    auto* optionsLayout = new QVBoxLayout(options);
    optionsLayout->setContentsMargins(0, 0, 0, 0);
    optionsLayout->setSpacing(10);
    dateTime_ = new QCheckBox(QStringLiteral("包含日期和时间"), options);
    dateTime_->setObjectName(QStringLiteral("documentDateTime"));
    dateTime_->setChecked(true);
    naJia_ = new QCheckBox(QStringLiteral("包含纳甲天干"), options);
    naJia_->setObjectName(QStringLiteral("documentNaJia"));
    shortPillars_ = new QCheckBox(QStringLiteral("只保留月支与日干支"), options);
    shortPillars_->setObjectName(QStringLiteral("documentShortPillars"));
    optionsLayout->addWidget(dateTime_);
    optionsLayout->addWidget(naJia_);
    optionsLayout->addWidget(shortPillars_);
    choices->addWidget(options);
    if (categories_ == nullptr) {
        // Without the tree nothing takes the spare height: keep the controls together at the top.
        choices->addStretch(1);
    }
    // The connection sees only later changes, so the boxes must start enabled, in line with the
    // combo's first index of 0. Disabling them leaves their ticks alone: they are still there when
    // the standard format is chosen again, and save() passes them on in either case.
    connect(contentFormat_, &QComboBox::currentIndexChanged, options,
            [options](int index) { options->setEnabled(index == 0); });
}

// The buttons are wired by their own clicked signals and the box's accepted signal is left
// unconnected, so "导出" runs save() without closing the dialog; only finishExport() accepts it.
QDialogButtonBox* CaseDocumentDialog::buttonBox()
{
    auto* buttons = new QDialogButtonBox(this);
    export_ = buttons->addButton(QStringLiteral("导出"), QDialogButtonBox::AcceptRole);
    export_->setObjectName(QStringLiteral("documentExport"));
    export_->setDefault(true);
    export_->setProperty("primaryAction", true);
    cancel_ = buttons->addButton(QDialogButtonBox::Cancel);
    connect(export_, &QPushButton::clicked, this, [this] { save(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
    return buttons;
}

// accept(), reject(), the Escape key and the window's close button all end up here, so returning
// early while busy_ is set holds the dialog open until the worker has finished.
void CaseDocumentDialog::done(int result)
{
    if (busy_) {
        return;
    }
    QDialog::done(result);
}

// With a given folder the list holds that one id, so the empty list that save() tests for can come
// only from the tree.
QStringList CaseDocumentDialog::chosenFolderIds() const
{
    return folders_ == nullptr ? QStringList{folderId_} : folders_->checkedIds();
}

void CaseDocumentDialog::updateSummary()
{
    // The tree counts its checked folders and cases as they change: a library may hold a million folders.
    const qsizetype folders = folders_ == nullptr ? 1 : folders_->checkedFolders();
    if (recordIds_.isEmpty()) {
        const qint64 cases = folders_ == nullptr ? store_.recordCount(folderId_) : folders_->checkedCases();
        // The sentence about the ZIP file appears from two folders on, the same limit at which
        // save() switches to the zip suffix; the two must change together.
        summary_->setText(QStringLiteral("已选择 %1 个分类，%2 条卦例。%3")
                        .arg(QString::number(folders), QString::number(cases),
                                folders >= 2 ? QStringLiteral("每个分类生成一份文档，统一打包为 ZIP 文件。")
                                             : QString()));
    } else {
        summary_->setText(QStringLiteral("导出所选 %1 条卦例。").arg(recordIds_.size()));
    }
    // finishExport() relies on this line to turn the export button on again after a run. A given
    // folder counts as 1 and keeps it enabled; in the tree it goes grey when nothing is ticked.
    export_->setEnabled(folders > 0);
}

// The narrower the export, the closer the name: several folders, or one the store returns nothing
// for, get the general name; a whole folder gets its own; one case gets its title; several cases
// get the name of a group made up of exactly those cases. The result is only a proposal for the
// save dialog.
QString CaseDocumentDialog::proposedBaseName(const QStringList& folders) const
{
    if (folders.size() != 1) {
        return QStringLiteral("卦例文档");
    }
    const QJsonObject folder = store_.folder(folders.first());
    if (folder.isEmpty()) {
        return QStringLiteral("卦例文档");
    }
    const QString name = folder.value(QStringLiteral("name")).toString();
    if (recordIds_.size() == 1) {
        // Named by its title as a window shows it; a case that cannot be read names nothing (the
        // document leaves it out and says so), so the file is named as for several cases.
        try {
            // This clause's handlers are tried in order, so the DriverError one must stay first:
            // it passes trouble with the store on to the caller, where the general one would hide
            // it behind a fallback name.
            return charttext::caseTitle(store_.shownRecord(recordIds_.first()));
        } catch (const store::DriverError&) {
            throw;
        } catch (const std::exception&) {
            return name + QStringLiteral("－所选卦例");
        }
    }
    if (recordIds_.size() > 1) {
        // Compared as sets, so the order of selection does not matter: {b, a} matches a group of a
        // and b. Two cases out of a group of three do not match, and the folder name with its
        // ending is used. If several groups match, the first one gives the name.
        const QSet<QString> wanted(recordIds_.cbegin(), recordIds_.cend());
        for (const QJsonValue& value : store_.caseGroups(folders.first())) {
            QSet<QString> members;
            for (const QJsonValue& member : value.toObject().value(QStringLiteral("members")).toArray()) {
                members.insert(member.toString());
            }
            if (members == wanted) {
                return value.toObject().value(QStringLiteral("name")).toString();
            }
        }
        return name + QStringLiteral("－所选卦例");
    }
    return name;
}

// Whatever fails before the thread starts lands in the handler at the end, which shows the message
// and leaves the dialog usable, since busy_ is set only after the cases have been collected.
void CaseDocumentDialog::save()
{
    const QStringList folders = chosenFolderIds();
    if (busy_ || folders.isEmpty()) {
        return;
    }
    try {
        CaseDocumentOptions options;
        options.word = fileFormat_->currentIndex() == 0;
        options.readingFormat = contentFormat_->currentIndex() == 1;
        options.includeDateTime = dateTime_->isChecked();
        options.includeNaJia = naJia_->isChecked();
        options.shortPillars = shortPillars_->isChecked();

        // Two or more folders make a ZIP whatever format is chosen; the format then decides the
        // extension of the documents inside. Two folders with Word chosen give one .zip holding
        // .docx files.
        const QString suffix = folders.size() >= 2 ? QStringLiteral("zip")
                : options.word                     ? QStringLiteral("docx")
                                                   : QStringLiteral("txt");
        const QString filter = suffix == QLatin1String("zip") ? QStringLiteral("ZIP 文件 (*.zip)")
                : suffix == QLatin1String("docx")             ? QStringLiteral("Word 文档 (*.docx)")
                                                              : QStringLiteral("文本文件 (*.txt)");
        // A single proposal has no siblings to clash with, so it starts from an empty set of used
        // names.
        QSet<QString> fresh;
        const QString proposed = QDir(proposedFolder()).filePath(caseDocumentFileName(proposedBaseName(folders), suffix, fresh));
        const QString path = choosePath_(this, proposed, filter, suffix);
        if (path.isEmpty()) {
            return;
        }
        // Letter case is ignored, so "a.DOCX" passes for docx while "a.txt" is refused. The check
        // also covers a chooser set through setPathChooser(), and it comes before the possibly
        // long collecting.
        if (!path.endsWith(QLatin1Char('.') + suffix, Qt::CaseInsensitive)) {
            throw std::runtime_error("文件扩展名与所选格式不一致，请重新选择保存位置。");
        }
        QStringList skipped;
        QList<CaseDocumentCategory> categories;
        {
            WorkWait wait(nullptr);
            categories = collectCaseDocuments(store_, folders, recordIds_, options, &skipped, wait.callback());
            wait.finish();
        }

        // Shared ownership keeps the result alive for both the worker and the finished handler. It
        // needs no lock: skipped is filled in before the thread starts, error is written only by
        // the worker, and finishExport() reads them once the thread is done.
        auto result = std::make_shared<Result>();
        result->skipped = skippedCasesText(skipped);
        // Built and written beside the window: a document of a case stored beyond the rules may
        // hold tens of megabytes, and the file is synced to the disk before it takes its name.
        QThread* worker = QThread::create([categories = std::move(categories), options, result, path] {
            // An exception leaving the thread's function would end the program, so it is kept as
            // text here and thrown again by finishExport() on the GUI thread.
            try {
                writeCaseDocumentFile(path, buildCaseDocumentFile(categories, options));
            } catch (const std::exception& error) {
                result->error = userMessageOf(error, QStringLiteral("卦例文档生成失败"));
            }
        });
        // From here until finishExport() the dialog is locked. The worker has its own copies of
        // the categories, options and path and does not touch store_ or the controls.
        busy_ = true;
        choices_->setEnabled(false);
        export_->setEnabled(false);
        cancel_->setEnabled(false);
        summary_->setText(QStringLiteral("正在生成卦例文档……"));
        connect(worker, &QThread::finished, worker, &QObject::deleteLater);
        // With this dialog as the context object the handler runs on the GUI thread, through its
        // event loop, so it may use the widgets.
        connect(worker, &QThread::finished, this, [this, result, path] { finishExport(result, path); });
        worker->start(QThread::InheritPriority);
    } catch (const std::exception& error) {
        showFailure(userMessageOf(error, QStringLiteral("卦例文档导出失败")));
    }
}

void CaseDocumentDialog::finishExport(const std::shared_ptr<Result>& result, const QString& path)
{
    // Has to be cleared before accept() below, which ends in done() and would otherwise do
    // nothing.
    busy_ = false;
    choices_->setEnabled(true);
    cancel_->setEnabled(true);
    updateSummary();
    try {
        if (!result->error.isEmpty()) {
            throw std::runtime_error(result->error.toStdString());
        }
        // Remembered only after a successful write, so a failed export does not move the folder
        // the next one starts from.
        QSettings().setValue(lastFolderKey, QFileInfo(path).absolutePath());
        if (!result->skipped.isEmpty()) {
            // Shown before accept(), while this dialog is still open to be its parent. The
            // document is already written, so cases left out do not make the export a failure.
            QMessageBox::information(this, QStringLiteral("卦例文档已导出"), result->skipped);
        }
        accept();
    } catch (const std::exception& error) {
        showFailure(userMessageOf(error, QStringLiteral("卦例文档导出失败")));
        // The dialog stays open with its choices unchanged, and the focus goes to the button that
        // tries again.
        export_->setFocus(Qt::OtherFocusReason);
    }
}

void CaseDocumentDialog::showFailure(const QString& message)
{
    QMessageBox::warning(this, QStringLiteral("导出失败"), message, QMessageBox::Ok);
}

// The dialog lives only for this call; because done() refuses to close it during an export, it is
// not destroyed while its worker runs. False covers a plain cancel as well as giving up after a
// failure.
bool exportCaseDocuments(Store& store, QWidget* parent, const QString& folderId, const QStringList& recordIds)
{
    CaseDocumentDialog dialog(store, parent, folderId, recordIds);
    return dialog.exec() == QDialog::Accepted;
}

} // namespace library
