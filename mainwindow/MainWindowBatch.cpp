// Batch actions on the selected cases, case groups, verification status,
// and cut and paste of cases between folders.
#include "mainwindow/MainWindow.h"

#include "casting/SaveCheck.h"
#include "chartview/ActionGuard.h"
#include "charttext/ChartPlainText.h"
#include "chartview/BrowserRole.h"
#include "library/GroupPicker.h"
#include "chartview/RecordBrowser.h"
#include "chartview/VerificationStatus.h"
#include "mainwindow/ConfirmAction.h"
#include "mainwindow/StatisticsPanel.h"
#include "platform/Announcement.h"
#include "store/Store.h"

#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QJsonArray>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QStatusBar>
#include <QUuid>

#include <exception>
#include <stdexcept>

namespace {

// The clipboard carries only a token under this private type, never the cases themselves. The ids
// stay in cutIds, and pasteRecords acts only while the token on the clipboard still equals
// cutToken.
const QString cutFormat = QStringLiteral("application/x-shiyuan-cut");
// These are the stored values, while the labels come from verificationStatusText. Their order here
// is the order of the entries in both status submenus.
const QStringList statuses{QStringLiteral("unknown"), QStringLiteral("verified"), QStringLiteral("failed")};

// Only a QMainWindow parent has a status bar to write to; for any other widget the announcement
// alone carries the message.
void reportOn(QWidget* parent, const QString& message, int timeout)
{
    if (auto* window = qobject_cast<QMainWindow*>(parent)) {
        window->statusBar()->showMessage(message, timeout);
    }
    platform::announce(parent, message);
}

} // namespace

void MainWindow::showStatus(const QString& message)
{
    statusBar()->showMessage(message, 5000);
    platform::announce(browser, message);
}

// Builds the menu from the selection as it stands now. The batch entries read the selection again
// when triggered, whereas the group entries keep the id and expanded state captured here.
void MainWindow::addBatchActions(QMenu& menu)
{
    if (selectedRecords.isEmpty()) {
        return;
    }
    QListWidgetItem* current = browser->currentItem();
    // The whole-group wording needs a selected header as the current row and a selection of
    // exactly its size. With a header of 3 members, 3 selected cases qualify; one loose case added
    // makes 4, and the menu falls back to the entries for separate cases.
    const bool wholeGroup = current != nullptr && current->isSelected()
                            && current->data(BrowserRole::GroupHeaderRole).toBool()
                            && current->data(BrowserRole::MemberCountRole).toInt() == selectedRecords.size();
    // Counts the selected cases that already belong to a group in this folder. It decides two
    // entries below: joining needs 0, leaving needs the full selection size. With 4 selected and 3
    // of them grouped, both are disabled.
    qsizetype grouped = 0;
    const QHash<QString, QStringList> groups = folderGroups();
    for (const QStringList& members : groups) {
        for (const QString& member : members) {
            grouped += selectedRecords.contains(member) ? 1 : 0;
        }
    }
    if (wholeGroup) {
        const QString id = current->data(BrowserRole::IdRole).toString();
        const bool expanded = current->data(BrowserRole::ExpandedRole).toBool();
        menu.addAction(expanded ? QStringLiteral("收起卦例组") : QStringLiteral("展开卦例组"), this,
                [this, id, expanded] { expandGroup(id, expanded ? -1 : 1); });
        menu.addAction(QStringLiteral("添加卦例"), this, [this, id] { addCasesToGroup(id); });
        menu.addAction(QStringLiteral("重命名组"), this, &MainWindow::renameCurrent);
    }
    menu.addAction(QStringLiteral("剪切"), this, &MainWindow::cutSelection);
    QMenu* status = menu.addMenu(QStringLiteral("应验状态"));
    for (const QString& value : statuses) {
        status->addAction(verificationStatusText(value), this,
                [this, value] { applyBatchAction(Store::RecordAction::SetVerification, value); });
    }
    // A case has to leave its old group before it can join another, so a single grouped case in
    // the selection disables the entry and the label gives the reason.
    QAction* join = menu.addAction(grouped > 0 ? QStringLiteral("添加到卦例组（请先移出原组）")
                                               : QStringLiteral("添加到已有卦例或卦例组"),
            this, [this] { applyBatchAction(Store::RecordAction::JoinGroup, QString()); });
    join->setEnabled(grouped == 0);
    const bool allGrouped = grouped == selectedRecords.size();
    QAction* leave = menu.addAction(wholeGroup  ? QStringLiteral("解除整组关联")
                                    : allGrouped ? QStringLiteral("移出卦例组")
                                                 : QStringLiteral("移出卦例组（请只选择组内成员）"),
            this, [this] { applyBatchAction(Store::RecordAction::LeaveGroup, QString()); });
    leave->setEnabled(allGrouped);
    menu.addAction(QStringLiteral("复制卦盘朗读文本"), this, [this] { copyRecords(true); });
    menu.addAction(QStringLiteral("复制卦例文本"), this, [this] { copyRecords(false); });
    menu.addSeparator();
    addSelectedDocumentAction(menu);
    menu.addSeparator();
    menu.addAction(wholeGroup ? QStringLiteral("删除整组卦例")
                              : QStringLiteral("删除所选 %1 条卦例").arg(selectedRecords.size()),
            this, [this] { applyBatchAction(Store::RecordAction::Delete, QString()); });
}

// Flushes pending edits before reading, and builds the whole text before touching the clipboard,
// so a failure on the way leaves the previous clipboard contents in place.
void MainWindow::copyRecords(bool withHeader)
{
    guardAction(this, QStringLiteral("复制失败"), [&] {
        if (!store->flushEdits()) {
            throw std::runtime_error(store->lastError().toStdString());
        }
        QStringList parts;
        // A case that cannot be read is left out and named in the status;
        // the copy fails only when none of them can be read.
        std::exception_ptr unreadable;
        qsizetype skipped = 0;
        const QStringList ids = selectedRecordIds();
        for (const QString& id : ids) {
            QJsonObject record;
            try {
                record = store->record(id);
            } catch (const std::runtime_error&) {
                // Each unreadable case replaces the exception kept here, so if none can be read
                // the error passed on is that of the last one.
                unreadable = std::current_exception();
                ++skipped;
                continue;
            }
            // An empty record means the case is gone, which is treated more strictly than an
            // unreadable one: the selection is out of date, so the whole copy stops.
            if (record.isEmpty()) {
                throw std::runtime_error("卦例已不存在，请重新选择");
            }
            // Numbers follow the cases actually copied, not their place in the selection. If the
            // second of three cannot be read, the first and third become 1 and 2.
            parts << QStringLiteral("第 %1 条卦例\n%2")
                             .arg(parts.size() + 1)
                             .arg(charttext::chartPlainText(record, withHeader));
        }
        if (parts.isEmpty() && unreadable) {
            std::rethrow_exception(unreadable);
        }
        QGuiApplication::clipboard()->setText(parts.join(QStringLiteral("\n\n") + QString(8, QChar(0x2500))
                                                         + QStringLiteral("\n\n")));
        showStatus(QStringLiteral("已复制 %1 条卦例").arg(parts.size())
                   + (skipped > 0 ? QStringLiteral("；%1 条卦例资料已损坏，无法读取，未复制").arg(skipped) : QString()));
    });
}

// Common path of the batch entries for status, joining, leaving and deleting. The argument matters
// only for the status value; joining takes its target from the picker instead. The ids are copied
// at the start, so later changes to the selection during a refresh do not affect them.
void MainWindow::applyBatchAction(Store::RecordAction action, const QString& argument)
{
    guardAction(this, QStringLiteral("操作失败"), [&] {
        const QStringList ids = selectedRecordIds();
        if (ids.isEmpty()) {
            return;
        }
        // Pending edits are written before any question is asked; if that fails, the action ends
        // with the cases unchanged.
        if (!store->flushEdits()) {
            throw std::runtime_error(store->lastError().toStdString());
        }
        GroupChoice choice;
        if (action == Store::RecordAction::Delete) {
            if (QMessageBox::question(this, QStringLiteral("确认删除"),
                        QStringLiteral("删除所选 %1 条卦例及其批注？\n删除后无法恢复。").arg(ids.size()),
                        QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
                    != QMessageBox::Yes) {
                return;
            }
            // Open windows of the selected cases are closed before the deletion. One that refuses
            // to close cancels it for the entire selection, though windows closed earlier in the
            // loop stay closed. An id with no window yields a null pointer and is passed over.
            for (const QString& id : ids) {
                const QPointer<QMainWindow> window = recordWindows.value(id);
                if (!window.isNull() && !window->close()) {
                    return;
                }
            }
            removeDetailOf(ids);
        } else if (action == Store::RecordAction::JoinGroup) {
            // The picker starts from the first case but is given the full selection as a set. An
            // empty target means nothing was chosen, and the action ends without a change.
            choice = chooseCaseGroupTarget(
                    this, *store, ids.first(), currentFolder, QJsonObject(), QSet<QString>(ids.begin(), ids.end()));
            if (choice.target.isEmpty()) {
                return;
            }
        } else if (action == Store::RecordAction::LeaveGroup) {
            if (!confirmAction(this, QStringLiteral("解除卦例关联"),
                        QStringLiteral("将所选 %1 条卦例移出原组，所有卦例和批注均保留；不足两条的组自动解除关联。")
                                .arg(ids.size()),
                        QStringLiteral("解除关联"))) {
                return;
            }
        }
        const bool join = action == Store::RecordAction::JoinGroup;
        // Only joining fills in the group flag and the name; the other actions pass false and an
        // empty name, with their own argument as the target.
        store->manageRecords(ids, currentFolder, action, join ? choice.target : argument, join && choice.targetIsGroup,
                join ? choice.groupName : QString());
        if (join) {
            // The view follows the cases to the folder of the chosen group. The selection is put
            // back after the refresh, from the ids copied at the start, and the summary is updated
            // last so that it counts the restored selection.
            currentFolder = choice.folder;
            refreshBrowser(QString(), true);
            selectedRecords = QSet<QString>(ids.begin(), ids.end());
            selectedRows = selectedRecords;
            updateSelectionSummary();
        }
        browser->setFocus(Qt::OtherFocusReason);
        // The last branch stands for SetVerification, the one remaining action that the menu sends
        // here.
        const QString verb = action == Store::RecordAction::Delete       ? QStringLiteral("删除")
                             : action == Store::RecordAction::JoinGroup  ? QStringLiteral("加入卦例组")
                             : action == Store::RecordAction::LeaveGroup ? QStringLiteral("移出卦例组")
                                                                         : QStringLiteral("更新应验状态");
        showStatus(QStringLiteral("已%1 %2 条卦例").arg(verb).arg(ids.size()));
    });
}

// Moves the cases and then selects them in the target folder. Before moving, it works out which
// groups would be split, to ask for consent, and which move whole, so that their header row is
// selected instead of the members.
void MainWindow::moveRecords(const QStringList& ids, const QString& source, const QString& target)
{
    if (ids.isEmpty() || target.isEmpty()) {
        return;
    }
    guardAction(this, QStringLiteral("移动失败"), [&] {
        const QSet<QString> moved(ids.begin(), ids.end());
        QSet<QString> rows = moved;
        qsizetype leaving = 0;
        for (const QJsonValue& group : store->caseGroups(source)) {
            QStringList members;
            for (const QJsonValue& member : group[QStringLiteral("members")].toArray()) {
                members << member.toString();
            }
            // Suppose one case of a group of 3, both cases of a group of 2 and one loose case are
            // moved. The first group gives k = 1, below 3, so leaving becomes 1. The second gives
            // k = 2, so its id replaces both members in rows. Of 4 moved cases, 1 leaves its
            // group, and rows holds 3 entries. Testing k > 0 keeps a group without members out of
            // rows.
            const qsizetype k = std::count_if(
                    members.begin(), members.end(), [&](const QString& m) { return moved.contains(m); });
            if (k < members.size()) {
                leaving += k;
            } else if (k > 0) {
                rows.insert(group[QStringLiteral("id")].toString());
                for (const QString& member : members) {
                    rows.remove(member);
                }
            }
        }
        // Consent is needed only when a group is split by a change of folder; whole groups and
        // moves within the same folder go ahead without a question.
        if (leaving > 0 && target != source) {
            const QString text = leaving == ids.size()
                                         ? QStringLiteral("所选 %1 条卦例将从原卦例组中移出，是否继续？").arg(leaving)
                                         : QStringLiteral("移动 %1 条卦例，其中 %2 条卦例将从原卦例组中移出，是否继续？")
                                                   .arg(ids.size())
                                                   .arg(leaving);
            if (QMessageBox::question(this, QStringLiteral("移动所选卦例"), text, QMessageBox::Yes | QMessageBox::No,
                        QMessageBox::No)
                    != QMessageBox::Yes) {
                return;
            }
        }
        // If this throws, nothing below runs, so a pending cut survives and can be pasted again.
        store->manageRecords(ids, source, Store::RecordAction::Move, target, true, QString());
        // The cut is used up only when exactly its list of ids was moved; moving other cases
        // leaves it pending.
        if (cutIds == ids) {
            cutIds.clear();
            cutToken.clear();
            cutSourceFolder.clear();
        }
        currentFolder = target;
        // The first refresh switches the list to the target folder. The selection sets are
        // replaced after it, and the second refresh lists the folder again with them in place.
        refreshBrowser(QString(), true);
        selectedRecords = moved;
        selectedRows = rows;
        refreshBrowser(QString(), true);
        browser->setFocus(Qt::OtherFocusReason);
        const QList<QListWidgetItem*> selected = browser->selectedItems();
        if (!selected.isEmpty()) {
            // NoUpdate moves the current row without touching the selection; a plain
            // setCurrentItem could reduce several selected rows to one.
            browser->setCurrentItem(selected.first(), QItemSelectionModel::NoUpdate);
        }
        showStatus(QStringLiteral("已移动 %1 条卦例").arg(ids.size()));
    });
}

// Menu entries for a single case, usable from the main window or another one. The parent passed in
// is where messages and dialogs of these actions appear.
void MainWindow::addCaseManagement(QMenu& menu, const QString& recordId, QWidget* parent)
{
    if (recordId.isEmpty()) {
        return;
    }
    // The source folder is looked up when the entry is triggered, not when the menu is built, and
    // inside the guard because the lookup reads the store.
    menu.addAction(QStringLiteral("剪切"), this, [this, recordId, parent] {
        guardAction(parent, QStringLiteral("剪切失败"), [&] {
            cutRecords({recordId}, store->shownRecord(recordId)[QStringLiteral("folder")].toString(), parent);
        });
    });
    if (store->groupOfRecord(recordId).isEmpty()) {
        menu.addAction(QStringLiteral("添加到已有卦例或卦例组"), this,
                [this, recordId, parent] { addToCaseGroup(recordId, parent); });
    } else {
        menu.addAction(QStringLiteral("移出卦例组"), this,
                [this, recordId, parent] { leaveCaseGroup(recordId, parent); });
    }
    QMenu* submenu = menu.addMenu(QStringLiteral("应验状态"));
    // A case without a stored status counts as unknown, so that entry is checked rather than none.
    const QString current
            = store->shownRecord(recordId)[QStringLiteral("verificationStatus")].toString(QStringLiteral("unknown"));
    auto* group = new QActionGroup(submenu);
    group->setExclusive(true);
    for (const QString& value : statuses) {
        QAction* entry = submenu->addAction(verificationStatusText(value), this,
                [this, recordId, value, parent] { setVerification(recordId, value, parent); });
        entry->setCheckable(true);
        entry->setChecked(value == current);
        group->addAction(entry);
    }
}

// The list is refreshed here only when the request came from the main window and no list page is
// open.
void MainWindow::leaveCaseGroup(const QString& recordId, QWidget* parent)
{
    guardAction(parent, QStringLiteral("移出失败"), [&] {
        store->detachGroup(recordId);
        if (parent == this && listPage == nullptr) {
            refreshBrowser(recordId, true);
        }
        reportOn(parent, QStringLiteral("已移出卦例组"), 2500);
    });
}

// The question comes before the guarded part, so declining leaves the group untouched. The name
// and count serve only the wording; the group is found by its id.
void MainWindow::dissolveCaseGroup(const QString& groupId, const QString& groupName, int memberCount)
{
    if (!confirmAction(this, QStringLiteral("解除整组关联"),
                QStringLiteral("将解除“%1”中%2条卦例的关联。所有卦例和批注均保留，解除后按当前分类的排序规则独立显示。")
                        .arg(groupName)
                        .arg(memberCount),
                QStringLiteral("解除关联"))) {
        return;
    }
    guardAction(this, QStringLiteral("解散失败"), [&] {
        store->dissolveGroup(groupId);
        statusBar()->showMessage(QStringLiteral("已解除关联"), 2500);
        platform::announce(browser, QStringLiteral("已解除关联"));
    });
}

void MainWindow::setVerification(const QString& recordId, const QString& status, QWidget* parent)
{
    guardAction(parent, QStringLiteral("应验状态保存失败"),
            [&] { store->setRecordField(recordId, QStringLiteral("verificationStatus"), status); });
}

// The case is read afresh so that the next status follows from the stored one and not from what a
// row happens to show. A case that is gone raises an error instead of being written to.
void MainWindow::cycleVerification(const QString& recordId)
{
    guardAction(this, QStringLiteral("应验状态保存失败"), [&] {
        const QJsonObject record = store->record(recordId);
        if (record.isEmpty()) {
            throw std::runtime_error("卦例已不存在");
        }
        const QString next = nextVerificationStatus(record[QStringLiteral("verificationStatus")].toString());
        store->setRecordField(recordId, QStringLiteral("verificationStatus"), next);
    });
}

// Adds one known case to a target the user picks. The counterpart addCasesToGroup starts from a
// known group and lets the user pick the case.
void MainWindow::addToCaseGroup(const QString& recordId, QWidget* parent)
{
    guardAction(this, QStringLiteral("无法加入卦例组"), [&] {
        const QString folder = store->shownRecord(recordId)[QStringLiteral("folder")].toString();
        const GroupChoice choice = chooseCaseGroupTarget(parent, *store, recordId, folder, QJsonObject(), {});
        if (choice.target.isEmpty()) {
            return;
        }
        // The id returned covers both outcomes, an existing group or one just created, and is
        // needed below to expand the right group.
        const QString group = store->joinGroup(recordId, choice.target, choice.targetIsGroup, choice.groupName);
        // The statistics keep their place; any other page gives way to the
        // library, opened on the case in its group. The join stands either way.
        if (!statisticsPanel.isNull()) {
            statisticsPanel->focusContent();
        } else {
            if (!closeListPage()) {
                return;
            }
            currentFolder = choice.folder;
            // The group must be marked as expanded before the refresh, which then lists its
            // members and can go to the case.
            expandedGroups.insert(group);
            refreshBrowser(recordId, true);
            browser->setFocus(Qt::OtherFocusReason);
        }
        reportOn(parent, choice.targetIsGroup ? QStringLiteral("已加入卦例组") : QStringLiteral("已创建并加入卦例组"),
                2500);
    });
}

void MainWindow::addCasesToGroup(const QString& groupId)
{
    guardAction(this, QStringLiteral("无法加入卦例组"), [&] {
        QJsonObject group;
        // The group is looked up again in the current folder, since it may have gone after the
        // menu was built; in that case nothing happens.
        for (const QJsonValue& value : store->caseGroups(currentFolder)) {
            if (value[QStringLiteral("id")].toString() == groupId) {
                group = value.toObject();
            }
        }
        if (group.isEmpty()) {
            return;
        }
        const GroupChoice choice = chooseCaseGroupTarget(this, *store, QString(), currentFolder, group, {});
        if (choice.target.isEmpty()) {
            return;
        }
        // With the group fixed, the picker's target is the case that joins, so it goes first and
        // the group id second, the reverse of its role in addToCaseGroup.
        store->joinGroup(choice.target, groupId, true, QString());
        expandedGroups.insert(groupId);
        refreshBrowser(groupId, true);
        browser->setFocus(Qt::OtherFocusReason);
        statusBar()->showMessage(QStringLiteral("已加入卦例组"), 2500);
        platform::announce(browser, QStringLiteral("已加入卦例组"));
    });
}

void MainWindow::cutSelection()
{
    guardAction(this, QStringLiteral("剪切失败"), [this] { cutRecords(selectedRecordIds(), currentFolder, this); });
}

// Cutting moves nothing. It records the ids, the source folder and a token, and the cases stay
// where they are until pasteRecords moves them.
void MainWindow::cutRecords(const QStringList& ids, const QString& folderId, QWidget* parent)
{
    if (folderId.isEmpty() || ids.isEmpty()) {
        return;
    }
    // This comes before any cut state is changed, so if saving is declined an earlier cut remains
    // valid.
    if (!ensureSavedBeforeClose(*store, parent)) {
        return;
    }
    cutIds = ids;
    cutSourceFolder = folderId;
    // A new token for every cut makes a clipboard entry left by an earlier cut, or by another
    // running instance, fail the comparison when pasting.
    cutToken = QUuid::createUuid().toString(QUuid::WithoutBraces);
    auto* data = new QMimeData;
    data->setData(cutFormat, cutToken.toUtf8());
    // The clipboard takes ownership of the data object, so it is not deleted here.
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
    const QString message = QStringLiteral("已剪切 %1 条卦例，请到目标分类粘贴。").arg(ids.size());
    if (auto* window = qobject_cast<QMainWindow*>(parent)) {
        // No timeout is given, so the hint stays in the status bar until another message replaces
        // it.
        window->statusBar()->showMessage(message);
    }
    platform::announce(parent == this ? static_cast<QObject*>(browser) : parent, message);
    // The cut marks are drawn by listing the library anew, which reads the
    // store: a failure there is the cut's warning, never the program's end.
    relist(QStringLiteral("剪切失败"), [this] { refreshBrowser(QString(), true); });
}

void MainWindow::pasteRecords()
{
    if (cutIds.isEmpty() || cutToken.isEmpty()) {
        return;
    }
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    // Once something else has been copied, the private format is missing and yields an empty
    // array, which cannot equal the token. The paste then does nothing.
    if (data == nullptr || data->data(cutFormat) != cutToken.toUtf8()) {
        return;
    }
    QString target = currentFolder;
    // An empty currentFolder means the list shows the folders themselves, so the first selected
    // row supplies the target.
    if (target.isEmpty()) {
        const QList<QListWidgetItem*> selected = browser->selectedItems();
        if (selected.isEmpty()) {
            return;
        }
        target = selected.first()->data(BrowserRole::IdRole).toString();
    }
    // The copy of cutIds is essential: moveRecords takes its ids by reference, clears cutIds after
    // the move and still reads the number of ids for its final message. Passed directly, the list
    // would be empty by then.
    moveRecords(QStringList(cutIds), cutSourceFolder, target);
}
