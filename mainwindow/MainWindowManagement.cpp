// Folder and case management of the main window's library list.
#include "mainwindow/MainWindow.h"

#include "casting/HistoryDetail.h"
#include "casting/SaveCheck.h"
#include "chartview/ActionGuard.h"
#include "chartview/BoundedText.h"
#include "chartview/BrowserRole.h"
#include "chartview/BrowserRows.h"
#include "chartview/FeatureMenu.h"
#include "chartview/FocusEntryReport.h"
#include "chartview/FolderRowLists.h"
#include "chartview/PickerCombos.h"
#include "chartview/Plate.h"
#include "chartview/RecordBrowser.h"
#include "chartview/WindowFurniture.h"
#include "chartview/WindowHold.h"
#include "chartview/WorkWait.h"
#include "charttext/ChartPlainText.h"
#include "mainwindow/ConfirmAction.h"
#include "store/FolderHeads.h"
#include "store/Store.h"
#include "store/TextRules.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLabel>
#include <QJsonArray>
#include <QMenu>
#include <QMessageBox>
#include <QStackedWidget>
#include <QStatusBar>

#include <optional>
#include <stdexcept>

namespace {

// No is the default button, so Enter pressed by reflex deletes nothing; only an explicit Yes
// returns true. deleteSelection asks this for folders and single cases, while a whole group goes
// through confirmAction.
bool askDelete(QWidget* parent, const QString& text)
{
    return QMessageBox::question(parent, QStringLiteral("确认删除"), text, QMessageBox::Yes | QMessageBox::No,
                   QMessageBox::No)
           == QMessageBox::Yes;
}

} // namespace

// The menu is built anew for each request from the selection of that moment. For a keyboard
// request the selection is first brought in line with the focused row, because addBrowserActions
// looks only at what is selected and not at the current row.
void MainWindow::showBrowserMenu(const QPoint& point)
{
    // A negative x is taken as the mark of a request from the keyboard; a click inside the
    // viewport has x of 0 or more.
    const bool keyboard = point.x() < 0;
    QListWidgetItem* current = browser->currentItem();
    if (keyboard && current != nullptr && !current->isSelected()) {
        // The menu is the focused row's, as a right click on that row makes
        // it: a selection elsewhere gives way to the row alone. A selected
        // row keeps the selection it belongs to.
        clearSelection();
        browser->setCurrentItem(current, QItemSelectionModel::ClearAndSelect);
        announceRowSelection(browser);
    }
    FeatureMenu menu(this);
    // The entries read the store; a row it cannot read is reported, and no
    // half-built menu is shown.
    if (!guardAction(this, QStringLiteral("无法打开菜单"), [&] { addBrowserActions(menu); }) || menu.isEmpty()) {
        return;
    }
    // Positions are in viewport coordinates. A keyboard request has no usable point, so the menu
    // opens at the middle of the current row, or at (10, 10) when the list has no current row.
    QPoint at = point;
    if (keyboard) {
        at = current != nullptr ? browser->visualItemRect(current).center() : QPoint(10, 10);
    }
    menu.exec(browser->viewport()->mapToGlobal(at));
}

// An empty currentFolder means the list shows folders; otherwise it shows the cases of that
// folder. Several selected cases get the batch entries and an early return. A single selected row
// gets entries by its kind: folder, group header, unreadable case or readable case. Document
// export, paste and delete follow where they apply. It reads the store and can throw, so callers
// run it under guardAction.
void MainWindow::addBrowserActions(QMenu& menu)
{
    const QList<QListWidgetItem*> selected = browser->selectedItems();
    QListWidgetItem* first = selected.isEmpty() ? nullptr : selected.first();
    if (!currentFolder.isEmpty()) {
        // n has to count by the same filter as the list, or the tick would be wrong: with 40
        // cases, 40 selected ticks the entry and 39 does not. The n > 0 test keeps an empty
        // folder, where 0 equals 0, from showing as fully selected.
        const qsizetype n = groupsOnly->isChecked() ? store->recordIds(currentFolder, true).size()
                                                    : store->recordCount(currentFolder);
        QAction* all = menu.addAction(QStringLiteral("全选"), this, &MainWindow::selectAll);
        all->setCheckable(true);
        all->setEnabled(n > 0);
        all->setChecked(n > 0 && selectedRecords.size() == n);
        QAction* none = menu.addAction(QStringLiteral("取消选择"), this, [this] {
            clearSelection();
            browser->setFocus(Qt::OtherFocusReason);
            announceSelectionChange(browser, selectionSummary->text());
        });
        none->setEnabled(!selectedRecords.isEmpty());
        // selectedRecords can hold a case that has no selected row in the list. Such a single case
        // has no row to build entries from, so it takes the batch entries just as two or more do.
        // The return keeps the entries for one row out of the menu.
        if (selectedRecords.size() >= 2 || (selectedRecords.size() == 1 && first == nullptr)) {
            menu.addSeparator();
            addBatchActions(menu);
            if (!cutIds.isEmpty()) {
                menu.addAction(QStringLiteral("粘贴"), this, &MainWindow::pasteRecords);
            }
            return;
        }
    }
    if (first != nullptr) {
        const QString id = first->data(BrowserRole::IdRole).toString();
        if (first->data(BrowserRole::IsFolderRole).toBool()) {
            // The row is taken when the menu is built and serves as the folder's position for both
            // moves. Among 5 folders, row 0 disables moving up, and row 4 disables moving down
            // because 4 + 1 is not below 5.
            const int row = browser->row(first);
            menu.addAction(QStringLiteral("重命名分类"), this, &MainWindow::renameCurrent);
            menu.addAction(QStringLiteral("导出卦例文档"), this, [this, id] { exportCaseDocuments(id, {}); });
            QAction* counted = menu.addAction(QStringLiteral("计入统计"));
            counted->setCheckable(true);
            // A folder with no stored flag counts as included, hence the default of true.
            counted->setChecked(store->folder(id)[QStringLiteral("includeInStatistics")].toBool(true));
            // Connected after setChecked, so that setting the initial tick does not emit toggled
            // and write the setting back to the store merely because the menu was opened.
            connect(counted, &QAction::toggled, this, [this, id](bool on) { setStatisticsIncluded(id, on); });
            QAction* up = menu.addAction(QStringLiteral("上移分类"), this, [this, id, row] { moveFolder(id, row - 1); });
            up->setEnabled(row > 0);
            up->setShortcut(QKeySequence(Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_Up));
            // The widget context ties the key to the menu itself: the entry displays it without
            // claiming it across the whole window.
            up->setShortcutContext(Qt::WidgetShortcut);
            QAction* down
                    = menu.addAction(QStringLiteral("下移分类"), this, [this, id, row] { moveFolder(id, row + 1); });
            down->setEnabled(row + 1 < browser->count());
            down->setShortcut(QKeySequence(Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_Down));
            down->setShortcutContext(Qt::WidgetShortcut);
        } else if (first->data(BrowserRole::GroupHeaderRole).toBool()) {
            const bool expanded = first->data(BrowserRole::ExpandedRole).toBool();
            // The direction passed on is -1 for a group that is open and 1 for one that is closed;
            // activateItem uses the same pair.
            menu.addAction(expanded ? QStringLiteral("收起卦例组") : QStringLiteral("展开卦例组"), this,
                    [this, id, expanded] { expandGroup(id, expanded ? -1 : 1); });
            menu.addAction(QStringLiteral("添加卦例"), this, [this, id] { addCasesToGroup(id); });
            menu.addAction(QStringLiteral("重命名组"), this, &MainWindow::renameCurrent);
            menu.addAction(QStringLiteral("剪切"), this, &MainWindow::cutSelection);
            // Name and member count are copied into the entry's lambda, so the action does not
            // depend on the row item still existing when it runs.
            const QString name = first->text();
            const int members = first->data(BrowserRole::MemberCountRole).toInt();
            menu.addAction(QStringLiteral("解除整组关联"), this,
                    [this, id, name, members] { dissolveCaseGroup(id, name, members); });
        } else if (first->data(BrowserRole::UnreadableRole).toBool()) {
            // Nothing of the case can be read: the menu says so and offers
            // what works by its id alone.
            menu.addAction(QStringLiteral("无法读取：卦例资料已损坏"))->setEnabled(false);
            menu.addAction(QStringLiteral("剪切"), this, [this, id] { cutRecords({id}, currentFolder, this); });
        } else {
            menu.addAction(QStringLiteral("独立窗口打开"), this, [this, id] { openRecord(id); });
            menu.addAction(QStringLiteral("重命名"), this, &MainWindow::renameCurrent);
            addCaseManagement(menu, id, this);
            menu.addAction(QStringLiteral("复制卦盘朗读文本"), this, [this, id] { copyRecord(id, true); });
            menu.addAction(QStringLiteral("复制卦例文本"), this, [this, id] { copyRecord(id, false); });
            menu.addAction(QStringLiteral("复制卦例图片"), this, [this, id] { copyRecordImage(id); });
        }
    }
    if (!currentFolder.isEmpty()) {
        addSelectedDocumentAction(menu);
    }
    // Pasting needs a destination: the open folder, or at the root a selected folder row. At the
    // root with nothing selected the entry is left out, even when cases have been cut.
    if (!cutIds.isEmpty() && (!currentFolder.isEmpty() || first != nullptr)) {
        menu.addAction(QStringLiteral("粘贴"), this, &MainWindow::pasteRecords);
    }
    if (first != nullptr) {
        menu.addSeparator();
        menu.addAction(first->data(BrowserRole::GroupHeaderRole).toBool() ? QStringLiteral("删除整组卦例")
                                                                          : QStringLiteral("删除"),
                this, &MainWindow::deleteSelection);
    }
}

// The throw sits inside the guard on purpose: a case that has vanished ends under the same failure
// heading as one that cannot be read, and the clipboard keeps its content because setText is not
// reached.
void MainWindow::copyRecord(const QString& recordId, bool withHeader)
{
    guardAction(this, QStringLiteral("复制失败"), [&] {
        const QJsonObject record = store->shownRecord(recordId);
        if (record.isEmpty()) {
            throw std::runtime_error("卦例已不存在，请重新选择");
        }
        QGuiApplication::clipboard()->setText(charttext::chartPlainText(record, withHeader));
    });
}

void MainWindow::copyRecordImage(const QString& recordId)
{
    // Pending edits are settled before the picture is made; when that does not succeed, nothing is
    // copied.
    if (!ensureSavedBeforeClose(*store, this)) {
        return;
    }
    guardAction(this, QStringLiteral("复制卦例图片"), [&] {
        // Read as the case's own plate reads it: a text of megabytes only as far as it is shown.
        const QJsonObject record = store->shownRecord(recordId);
        if (record.isEmpty()) {
            return;
        }
        // A plate that is never shown draws the picture the case's own plate would.
        Plate plate(this);
        plate.setRecord(record);
        plate.copyImage();
    });
}

// At the root an activated row opens its folder. Inside a folder a group header opens or closes
// its group, an unreadable case brings a warning, and a readable case opens through openRecord.
void MainWindow::activateItem(QListWidgetItem* item)
{
    if (item == nullptr) {
        return;
    }
    const bool header = item->data(BrowserRole::GroupHeaderRole).toBool();
    // An unselected row that is not a header is ignored while at most one case is selected.
    // Headers act without being selected, and once two or more cases are selected an unselected
    // row can be activated too.
    if (!item->isSelected() && !header && selectedRecords.size() <= 1) {
        return;
    }
    // Everything needed from the item is read out before relist runs, since listing anew can
    // delete the item the pointer refers to. The root branch copies the name for the same reason
    // and uses it in the message afterwards.
    const QString id = item->data(BrowserRole::IdRole).toString();
    const bool unreadable = item->data(BrowserRole::UnreadableRole).toBool();
    if (currentFolder.isEmpty()) {
        const QString name = item->text();
        bool opened = false;
        // The list is listed anew under the keyboard: a reader hears its new row once.
        reportFocusAfter([this, &id, &opened] {
            opened = relist(QStringLiteral("打开失败"), [this, &id] {
                currentFolder = id;
                refreshBrowser(QString(), true);
            });
        });
        // Its cases are listed from their own rows; what the folder itself
        // holds is named as lost.
        if (opened && unreadable) {
            showStatus(QStringLiteral("分类“%1”的资料已损坏，无法完整读取；其中的卦例照常可用。").arg(name));
        }
    } else if (header) {
        expandGroup(id, item->data(BrowserRole::ExpandedRole).toBool() ? -1 : 1);
    } else if (unreadable) {
        QMessageBox::warning(this, QStringLiteral("打开失败"), unreadableCaseText());
    } else {
        openRecord(id);
    }
}

void MainWindow::newFolder()
{
    const QString id = createFolder(*store, this);
    // An empty id means no folder was created, so there is nothing to list. Otherwise the new id
    // goes to refreshBrowser as the row to show, and only then does the list take the focus.
    if (id.isEmpty()) {
        return;
    }
    guardAction(this, QStringLiteral("无法新建分类"), [&] {
        refreshBrowser(id, true);
        activateWindow();
        browser->setFocus(Qt::OtherFocusReason);
    });
}

// One entry point for folders, groups and cases: the selected row decides which dialog appears and
// which store call follows. Cancelling leaves accepted false and changes nothing.
void MainWindow::renameCurrent()
{
    QListWidgetItem* current = browser->currentItem();
    // Selecting a group header selects more than one case, which the next test would refuse. The
    // counts must match for the exception: a header with 4 members passes when 4 cases are
    // selected, but not when a fifth case from elsewhere is selected too.
    const bool wholeGroup = current != nullptr && current->isSelected()
                            && current->data(BrowserRole::GroupHeaderRole).toBool()
                            && current->data(BrowserRole::MemberCountRole).toInt() == selectedRecords.size();
    if (!currentFolder.isEmpty() && selectedRecords.size() != 1 && !wholeGroup) {
        return;
    }
    const QList<QListWidgetItem*> selected = browser->selectedItems();
    if (selected.isEmpty()) {
        return;
    }
    QListWidgetItem* target = selected.first();
    const QString id = target->data(BrowserRole::IdRole).toString();
    // This applies only inside a folder. A folder row marked unreadable can still be given a new
    // name at the root.
    if (!currentFolder.isEmpty() && target->data(BrowserRole::UnreadableRole).toBool()) {
        QMessageBox::warning(this, QStringLiteral("无法重命名"), unreadableCaseText());
        return;
    }
    guardAction(this, QStringLiteral("无法重命名"), [&] {
        bool accepted = false;
        if (target->data(BrowserRole::GroupHeaderRole).toBool()) {
            const QString name = QInputDialog::getText(this, QStringLiteral("卦例组名称"), QStringLiteral("名称"),
                    QLineEdit::Normal, target->text(), &accepted);
            if (accepted) {
                store->renameGroup(id, name);
                refreshBrowser(id, true);
            }
        } else if (currentFolder.isEmpty()) {
            const QString name = QInputDialog::getText(this, QStringLiteral("重命名"), QStringLiteral("分类名称"),
                    QLineEdit::Normal, store->folder(id)[QStringLiteral("name")].toString(), &accepted);
            if (accepted) {
                store->renameFolder(id, name);
            }
        } else {
            // A question stored beyond the rules is offered as the start the rule takes, as the
            // case's own editor offers it, and the dialog says that saving keeps only that start.
            const EditableText offered
                    = editableText(store->shownRecord(id)[QStringLiteral("question")].toString(), questionLimit);
            const QString label = offered.cut
                    ? QStringLiteral("所问何事\n") + cutTextNotice(QStringLiteral("所问何事"))
                    : QStringLiteral("所问何事");
            const QString question = QInputDialog::getMultiLineText(this, QStringLiteral("修改所问何事"), label,
                    offered.text, &accepted);
            if (accepted) {
                // Checked before staging: a staged edit the store would refuse
                // at its next write would hold every later save back.
                store->setRecordField(id, QStringLiteral("question"), validateQuestion(question));
            }
        }
    });
}

// The order matters: read what will go, ask, save pending edits, close the cases' windows, drop
// their detail pages, and only then remove from the store. Any step before the removal can end the
// whole action with the cases still stored. Two or more selected cases go to applyBatchAction
// instead.
void MainWindow::deleteSelection()
{
    if (listPage != nullptr) {
        return;
    }
    if (!currentFolder.isEmpty() && selectedRecords.size() >= 2) {
        applyBatchAction(Store::RecordAction::Delete, QString());
        return;
    }
    const QList<QListWidgetItem*> selected = browser->selectedItems();
    if (selected.isEmpty()) {
        return;
    }
    QListWidgetItem* target = selected.first();
    const QString id = target->data(BrowserRole::IdRole).toString();
    const bool folder = currentFolder.isEmpty();
    const bool group = !folder && target->data(BrowserRole::GroupHeaderRole).toBool();
    // The row's text is the fallback name. For a folder it is replaced by the stored name, but
    // only when the store returns a non-empty object, so the question still names something when
    // it does not.
    QString name = target->text();
    QStringList affected;
    QString question;
    // What the question names is read first; a row the store cannot read
    // ends the step with the warning, and nothing is deleted.
    const bool read = guardAction(this, QStringLiteral("删除失败"), [&] {
        if (folder) {
            // The ids serve three uses: the count in the question, the windows to close and the
            // detail pages to drop.
            affected = store->recordIds(id, false);
            const QJsonObject object = store->folder(id);
            if (!object.isEmpty()) {
                name = object[QStringLiteral("name")].toString();
            }
            question = QStringLiteral("删除分类“%1”及其中的%2个卦例？").arg(name).arg(affected.size());
            // Asked of the drafts' own folder column: a draft that no longer
            // reads still goes with its folder.
            if (store->folderHasDrafts(id)) {
                question += QStringLiteral("\n其中的旧草稿也会删除。");
            }
        } else if (group) {
            // The members come from the store and not from the list, so those of a collapsed
            // group, which has no member rows on view, are counted and have their windows closed
            // as well.
            for (const QJsonValue& value : store->caseGroups(currentFolder)) {
                if (value[QStringLiteral("id")].toString() == id) {
                    for (const QJsonValue& member : value[QStringLiteral("members")].toArray()) {
                        affected << member.toString();
                    }
                }
            }
        } else {
            affected << id;
            question = QStringLiteral("删除卦例“%1”？").arg(name);
        }
    });
    if (!read) {
        browserPages->currentWidget()->setFocus(Qt::OtherFocusReason);
        return;
    }
    const bool confirmed
            = group ? confirmAction(this, QStringLiteral("删除整组卦例"),
                              QStringLiteral("确定删除“%1”中的%2条卦例及其批注？此操作无法撤销。").arg(name).arg(affected.size()),
                              QStringLiteral("删除"))
                    : askDelete(this, question + QStringLiteral("\n删除后无法恢复。"));
    if (!confirmed) {
        return;
    }
    // Asked only after the confirmation, so that declining the deletion does not save anything.
    // When the saving does not succeed, the deletion ends here.
    if (!ensureSavedBeforeClose(*store, this)) {
        return;
    }
    // An open case window could go on editing a case that no longer exists, so each is closed
    // first. The pointer is null for a case without a window or one already destroyed. If a window
    // refuses to close, the action stops; windows closed before it stay closed, but no case has
    // been deleted.
    for (const QString& record : std::as_const(affected)) {
        const QPointer<QMainWindow> window = recordWindows.value(record);
        if (!window.isNull() && !window->close()) {
            return;
        }
    }
    removeDetailOf(affected);
    const bool done = guardAction(this, QStringLiteral("删除失败"), [&] {
        if (folder) {
            store->removeFolder(id);
        } else if (group) {
            store->deleteGroup(id);
        } else {
            store->removeRecord(id);
        }
    });
    if (!done) {
        // After a failure the list is read again from the store, so its rows show what is really
        // still there. This refresh has its own guard because it reads the same store that has
        // just failed.
        guardAction(this, QStringLiteral("删除失败"), [&] { refreshBrowser(QString(), true); });
    }
    browserPages->currentWidget()->setFocus(Qt::OtherFocusReason);
}

// position is the zero-based row the folder should end on. The store gets the complete new order
// of ids and not just the one move, and the list is then refreshed to match.
void MainWindow::moveFolder(const QString& folderId, int position)
{
    // A drop's move comes queued: while a read or an import holds the program it waits.
    if (WindowHold::held()) {
        // The whole call is repeated after the hold, with its own copies of the arguments, so each
        // check below is made against the state of that later moment.
        WindowHold::afterHold(this, [this, folderId, position] { moveFolder(folderId, position); });
        return;
    }
    if (!currentFolder.isEmpty() || listPage != nullptr) {
        return;
    }
    // Clears the property in its destructor, so every way out resets it, including an exception
    // from the store. The optional is declared outside the inner block to keep the flag set
    // through the refresh and focus steps, and it stays empty when the move returns early.
    struct MoveFlag {
        QWidget* list;
        ~MoveFlag() { list->setProperty("syqFolderMove", false); }
    };
    try {
        QString name;
        std::optional<MoveFlag> reset;
        {
            WorkWait wait(statusBar());
            QStringList order = shownFolderOrder(folderId, name, wait);
            const qsizetype from = order.indexOf(folderId);
            // from is -1 when the folder is not in the listing. In a list of 5, moving row 0 up
            // gives position -1 and moving row 4 down gives 5; both end here, as does a move to
            // the same place.
            if (from < 0 || position < 0 || position >= order.size() || position == from) {
                return;
            }
            // The folders in between shift by one: moving 0 to 2 in A, B, C, D gives B, C, A, D.
            order.move(from, position);
            browser->setProperty("syqFolderMove", true);
            reset.emplace(browser);
            // The store checks the order against its folders (the listing may be older than they).
            store->setFolderOrder(order, wait.callback());
            wait.finish();
        }
        // The change's own notice waits for the hold; the list takes the new order here, to
        // place the current row on it.
        refreshBrowser(QString(), false);
        // The moved folder is found again by position, not by id, which holds because the list has
        // just been read in the new order. Rows count from 0 and the message from 1, so position 2
        // is reported as item 3.
        browser->setCurrentRow(position);
        browser->setFocus(Qt::OtherFocusReason);
        browser->scrollToItem(browser->item(position));
        const QString message = QStringLiteral("%1 已移到第%2项").arg(name).arg(position + 1);
        statusBar()->showMessage(message, 4000);
        announceFolderMoved(browser, name, position);
    } catch (const std::exception&) {
        // The list is put back to the stored order before the warning appears. The refresh may
        // throw too, and without the guard that exception would leave this handler and the warning
        // would be lost.
        guardAction(this, QStringLiteral("移动分类"), [this] { refreshBrowser(QString(), false); });
        QMessageBox::warning(this, QStringLiteral("移动分类"), QStringLiteral("调整分类顺序失败，请重试"));
    }
}

// name is filled in along the way and stays untouched when folderId is not in the listing; the
// caller recognises that case by the missing index.
QStringList MainWindow::shownFolderOrder(const QString& folderId, QString& name, WorkWait& wait)
{
    // The order is that of the listing shown, read again only when the list shows none: reading
    // a million folders again for one move held the window for seconds.
    const std::shared_ptr<FolderRowSource> shown = listedFolderSource(browser);
    QList<FolderHead> read;
    if (shown == nullptr) {
        read = folderHeads(*store, wait.callback());
    }
    const QList<FolderHead>& heads = shown ? shown->listing->heads : read;
    QStringList order;
    order.reserve(heads.size());
    for (const FolderHead& head : heads) {
        order << head.id;
        if (head.id == folderId) {
            name = head.name;
        }
    }
    return order;
}

void MainWindow::applySort()
{
    if (currentFolder.isEmpty()) {
        return;
    }
    // A new order puts other cases on each page, so the old offset has no meaning and the list
    // starts at its first page.
    pageOffset = 0;
    const bool done = guardAction(this, QStringLiteral("排序失败"), [&] {
        store->setFolderSort(currentFolder, sortBox->currentData().toString());
        refreshBrowser(QString(), true);
    });
    // If storing the order or listing by it failed, the list is read once more under a separate
    // guard, so it follows the order the store actually has.
    if (!done) {
        guardAction(this, QStringLiteral("排序失败"), [&] { refreshBrowser(QString(), true); });
    }
}

void MainWindow::setStatisticsIncluded(const QString& folderId, bool included)
{
    guardAction(this, QStringLiteral("统计设置保存失败"),
            [&] { store->setFolderStatisticsIncluded(folderId, included); });
}

// A change that arrives during a hold or an import is not listed at once but remembered, and
// however many arrive during an import, the single flag leads to one relisting. With a list page
// open the notice is dropped.
void MainWindow::onStoreChanged(const QString& recordId)
{
    if (WindowHold::held()) {
        relistAfterHold();
        return;
    }
    if (importWriting) {
        relistAfterImport = true;
        return;
    }
    if (listPage != nullptr) {
        return;
    }
    relist(QStringLiteral("刷新失败"), [&] {
        const QList<QListWidgetItem*> selected = browser->selectedItems();
        const QString first = selected.isEmpty() ? QString() : selected.first()->data(BrowserRole::IdRole).toString();
        // Whether the case is still here is asked of the folder's ids: a case
        // that cannot be read keeps its place as well.
        const bool keep = selectedRecords.size() <= 1 && !recordId.isEmpty() && recordId == first
                          && store->recordIds(currentFolder, false).contains(recordId);
        refreshBrowser(keep ? recordId : QString(), true);
    });
}

// A history entry on view with an id is saved as a case, and that is the whole action. Otherwise
// judgments are saved first and the store last; a judgment that cannot be saved stops the rest.
// The history judgments belong to the main window, so other windows skip them.
void MainWindow::saveCurrent(QMainWindow* window)
{
    auto* detail = window->findChild<HistoryDetail*>();
    if (detail != nullptr && detail->isVisible()) {
        const QString historyId = detail->shownEntry().value(QStringLiteral("historyId")).toString();
        if (!historyId.isEmpty()) {
            saveHistoryAsCase(historyId, window);
            return;
        }
    }
    if (detail != nullptr && !detail->saveJudgment(true)) {
        return;
    }
    if (window == this && !saveHistoryJudgments(true)) {
        return;
    }
    ensureSavedBeforeClose(*store, window);
}
