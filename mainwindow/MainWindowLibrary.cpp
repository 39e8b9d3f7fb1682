// The library list of the main window: listing one page of a folder (or the
// folders at the root), paging, groups, and the two selection sets.
#include "mainwindow/MainWindow.h"

#include "casting/SaveCheck.h"
#include "chartview/ActionGuard.h"
#include "chartview/PickerCombos.h"
#include "chartview/BrowserRole.h"
#include "chartview/BrowserRows.h"
#include "chartview/FolderRowLists.h"
#include "chartview/RecordBrowser.h"
#include "chartview/WindowHold.h"
#include "chartview/WorkWait.h"
#include "chartview/FocusEntryReport.h"
#include "mainwindow/StatisticsPanel.h"
#include "store/FolderCaseCounts.h"
#include "store/FolderHeads.h"
#include "store/WorkBeside.h"
#include "store/Store.h"
#include "store/StoredJson.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QJsonArray>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QStatusBar>

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace {

// Counted in list entries, not only cases: a group header takes one of the 200 places too.
// pageOffset is an entry offset kept at a multiple of this, so the first row of page three has
// offset 400.
constexpr int pageSize = 200;
// The clipboard format that carries the token of a pending cut; endCutIfClipboardChanged reads it
// back and compares it with cutToken.
const QString cutFormat = QStringLiteral("application/x-shiyuan-cut");

// Restores a flag on every way out.
class FlagGuard {
public:
    // The old value is kept rather than assumed false, because guards on one flag nest:
    // refreshBrowser holds listUpdating while it calls updateSelectionSummary, which guards it
    // again. The inner guard must leave the flag true for the rest of the outer call.
    explicit FlagGuard(bool& flag)
        : flag(flag)
        , saved(flag)
    {
        flag = true;
    }
    ~FlagGuard() { flag = saved; }
    FlagGuard(const FlagGuard&) = delete;
    FlagGuard& operator=(const FlagGuard&) = delete;

private:
    bool& flag;
    bool saved;
};

// A value that is not an array gives an empty list, so a missing "members" key reads as a group
// without members. An item that is not a string becomes an empty string.
QStringList stringList(const QJsonValue& value)
{
    QStringList list;
    for (const QJsonValue& item : value.toArray()) {
        list << item.toString();
    }
    return list;
}

} // namespace

void MainWindow::connectBrowser()
{
    connect(browser, &RecordBrowser::clearSelectionRequested, this, &MainWindow::clearSelection);
    connect(browser, &RecordBrowser::selectAllRequested, this, &MainWindow::selectAll);
    connect(browser, &RecordBrowser::folderMoveRequested, this, &MainWindow::moveFolder);
    connect(browser, &RecordBrowser::navigateGroup, this, &MainWindow::expandGroup);
    connect(browser, &RecordBrowser::verificationClicked, this, &MainWindow::cycleVerification);
    connect(browser, &QListWidget::itemActivated, this, &MainWindow::activateItem);
    connect(browser->selectionModel(), &QItemSelectionModel::selectionChanged, this, &MainWindow::onSelectionChanged);
    connect(browser, &QWidget::customContextMenuRequested, this, &MainWindow::showBrowserMenu);
    connect(backHeading, &NavigationHeading::backRequested, this, &MainWindow::goBack);
    connect(previousPageButton, &QPushButton::clicked, this, [this] { showPage(-1); });
    connect(nextPageButton, &QPushButton::clicked, this, [this] { showPage(1); });
    connect(newFolderButton, &QPushButton::clicked, this, &MainWindow::newFolder);
    connect(sortBox, &QComboBox::activated, this, &MainWindow::applySort);
    // The filter changes which entries exist, so the old page offset and selection no longer fit
    // and are reset before listing. If the listing fails, the box goes back to its former state,
    // so that it agrees with the rows relist puts back.
    connect(groupsOnly, &QCheckBox::toggled, this, [this](bool checked) {
        relist(
                QStringLiteral("筛选失败"),
                [this] {
                    clearSelection();
                    pageOffset = 0;
                    refreshBrowser(QString(), true);
                },
                [this, checked] {
                    // Without the blocker, setting the box back would emit toggled and start a
                    // second relist from inside the failed one.
                    const QSignalBlocker blocker(groupsOnly);
                    groupsOnly->setChecked(!checked);
                });
    });
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, &MainWindow::endCutIfClipboardChanged);

    auto listKey = [this](const QKeySequence& keys, auto slot) {
        auto* shortcut = new QShortcut(keys, browser);
        // These keys act only while the list itself has the keyboard, so Delete, Backspace or
        // Paste typed in another widget of the window stays with that widget.
        shortcut->setContext(Qt::WidgetShortcut);
        connect(shortcut, &QShortcut::activated, this, slot);
    };
    listKey(QKeySequence(Qt::Key_F2), &MainWindow::renameCurrent);
    listKey(QKeySequence(Qt::Key_Delete), &MainWindow::deleteSelection);
    listKey(QKeySequence(Qt::ShiftModifier | Qt::Key_Delete), &MainWindow::deleteSelection);
    listKey(QKeySequence::Cut, &MainWindow::cutSelection);
    listKey(QKeySequence::Paste, &MainWindow::pasteRecords);
    listKey(QKeySequence(Qt::Key_Backspace), &MainWindow::goBack);
    // Unlike the list keys, this one belongs to the whole window, so the slot itself checks that
    // the root's folders are showing before it makes a folder.
    auto* newFolderKey = new QShortcut(QKeySequence(Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_N), this);
    connect(newFolderKey, &QShortcut::activated, this, [this] {
        if (currentFolder.isEmpty() && listPage == nullptr) {
            newFolder();
        }
    });
}

// What one listing shows: the root's folders, or one page of an open folder.
struct MainWindow::ListedRows {
    struct Entry {
        QString id;
        QString text;
        // The whole stored row is kept so that fillCaseRows can set the item roles without asking
        // the store again.
        QJsonObject row;
    };

    bool root = true;
    // Counts the entries of the whole folder, over all its pages, or the folders at the root. For
    // the rows really on show use rowCount: page two of 450 entries has a total of 450 and at most
    // 200 rows.
    int total = 0;
    // Whether the listing is of the folder listed before (its current row and selection stay).
    bool sameFolder = false;
    // A folder's page.
    QList<Entry> entries;
    // Set when the page mixes group headers with cases; counts, positions and pages then come from
    // the store's entry calls instead of its record calls.
    bool grouped = false;
    // The root's folders: shown in the same rows when the list shows the same folders, else listed
    // anew (in the rows it has, when they are folder rows).
    std::shared_ptr<FolderRowSource> rowSource;
    std::shared_ptr<const FolderListing> listing;
    bool sameFolders = false;

    qsizetype rowCount() const { return root ? qsizetype(total) : entries.size(); }
    // At the root this reads listing, which showRows hands over when it fills the list, so ids
    // must be looked up before that point.
    const QString& rowId(qsizetype i) const { return root ? listing->heads[i].id : entries[i].id; }
};

// Lists currentFolder again, or the root when it is empty. A non-empty selectId becomes the
// current row and the whole selection, and its page is opened. listedFolder is set only after the
// rows are shown, so an exception on the way leaves it naming the folder listed before. Callers
// that change currentFolder or pageOffset first go through relist, which puts them back.
void MainWindow::refreshBrowser(const QString& selectId, bool announce)
{
    // Nothing is listed while the program is held (a read or an import runs): the latest state is
    // listed once it is over.
    if (WindowHold::held()) {
        relistAfterHold();
        return;
    }
    // This listing is up to date, so a callback still waiting for the end of a hold finds the flag
    // down and does nothing.
    listPending = false;
    // Rows dropped and selected below change the selection model, and onSelectionChanged would
    // take that for the user's doing and strike ids from selectedRows. The flag is needed besides
    // the signal blockers on the browser, because the selection model is an object of its own and
    // still emits.
    FlagGuard updating(listUpdating);
    // A list page stays unless a row is to be shown; then it must close first.
    if (listPage != nullptr && (selectId.isEmpty() || !closeListPage())) {
        return;
    }
    endCutOfMissingCases();
    // Must come before currentFolder is compared or tested below: a folder that can no longer be
    // read clears it, and the listing then becomes one of the root.
    const QJsonObject folder = readOpenFolder();
    ListedRows rows;
    rows.root = currentFolder.isEmpty();
    rows.sameFolder = listedFolder == currentFolder;
    showListTools(rows.root);
    // Both selection sets hold ids of one folder and mean nothing in another, so they start empty
    // here. The group filter is switched off as well, silently, since its toggled signal would
    // start another listing.
    if (!rows.sameFolder) {
        selectedRows.clear();
        selectedRecords.clear();
        const QSignalBlocker blocker(groupsOnly);
        groupsOnly->setChecked(false);
    }
    const bool onlyGroups = groupsOnly->isChecked();
    keepSelection(rows.root, selectId, onlyGroups);

    // The rows to keep current and selected: those of the listing shown when it is the same folder's.
    QString currentId;
    // The row to select again if the rows have to be rebuilt: the one asked for, else the first
    // selected row of the same folder.
    QString anchorId = selectId;
    if (rows.sameFolder) {
        if (QListWidgetItem* current = browser->currentItem()) {
            currentId = current->data(BrowserRole::IdRole).toString();
        }
        const QList<QListWidgetItem*> selected = browser->selectedItems();
        if (anchorId.isEmpty() && !selected.isEmpty()) {
            anchorId = selected.first()->data(BrowserRole::IdRole).toString();
        }
    } else {
        // A newly opened folder starts at its first page; readFolderPage moves on from there when
        // selectId lies on a later one.
        pageOffset = 0;
    }

    // Held while the root's folders are read and listed, and while a million folder rows go.
    std::optional<WorkWait> wait;
    if (rows.root) {
        wait.emplace(statusBar());
        readRootFolders(rows, *wait);
    } else {
        // Folder rows can be very many, so they are dropped under the wait first, and the list is
        // already empty when the case rows are put in.
        if (listedFolderSource(browser) != nullptr) {
            wait.emplace(statusBar());
            dropFolderRows(browser, wait->callback());
            browser->clear();
        }
        readFolderPage(rows, folder, selectId, onlyGroups);
    }
    showListSummary(rows, onlyGroups);

    // The focus is put back only if the list had it, so a listing made while the user works in
    // another widget does not take the keyboard away.
    const bool hadFocus = browser->hasFocus();
    browserPages->setCurrentWidget(browser);
    if (hadFocus) {
        browserPages->currentWidget()->setFocus(Qt::OtherFocusReason);
    }
    const bool reuse = showRows(rows, {currentId, anchorId, selectId}, wait ? wait->callback() : nullptr);
    if (wait) {
        wait->finish();
    }
    wait.reset();
    listedFolder = currentFolder;
    // The offset goes along because the list holds one page only: on page two of 450 entries the
    // browser gets 200 and 450.
    browser->setRowNumbering(rows.root ? 0 : pageOffset, rows.total);
    backHeading->setBackAvailable(!rows.root);
    updateSelectionSummary();
    previewCurrent();
    // Reused rows kept their current item and are not spoken again, even when the caller asked for
    // an announcement.
    if (!reuse && announce) {
        announceBrowserSelection(browser);
    }
}

void MainWindow::relistAfterHold()
{
    // Many refreshes may be asked for during one hold; the first raises the flag and registers the
    // callback, the others find it raised and leave.
    if (std::exchange(listPending, true)) {
        return;
    }
    WindowHold::afterHold(this, [this] {
        // A listing made meanwhile showed the latest state already.
        if (std::exchange(listPending, false)) {
            onStoreChanged(QString());
        }
    });
}

void MainWindow::endCutOfMissingCases()
{
    // A pending cut whose cases no longer all exist is over. Only their
    // presence is asked: a cut case may be one that cannot be read.
    for (const QString& id : std::as_const(cutIds)) {
        if (!store->hasRecord(id)) {
            // One missing case ends the whole cut, and its ids, source folder and token go
            // together. The break has to follow, because the set being walked has just been
            // emptied.
            cutIds.clear();
            cutSourceFolder.clear();
            cutToken.clear();
            break;
        }
    }
}

QJsonObject MainWindow::readOpenFolder()
{
    // An open folder is read alone: reading every folder of a large library would hold the window.
    const QJsonObject folder = currentFolder.isEmpty() ? QJsonObject() : store->folder(currentFolder);
    // An empty object means the folder could not be found, so the open folder is given up here and
    // the caller lists the root instead.
    if (folder.isEmpty()) {
        currentFolder.clear();
    }
    return folder;
}

void MainWindow::showListTools(bool root)
{
    sortBox->setVisible(!root);
    groupsOnly->setVisible(!root);
    newFolderButton->setVisible(root);
    browserSummary->setVisible(!root);
    browser->setSelectionMode(root ? QAbstractItemView::SingleSelection : QAbstractItemView::ExtendedSelection);
    if (root) {
        return;
    }
    const QSignalBlocker blocker(sortBox);
    const int index = sortBox->findData(store->folderSort(currentFolder));
    // findData gives -1 for a sort the box does not offer; the first entry is shown then instead
    // of an empty box.
    sortBox->setCurrentIndex(std::max(0, index));
    const QString description = sortBox->currentData().toString().startsWith(QLatin1String("time_"))
                                        ? QStringLiteral("按保存时间排序")
                                        : QStringLiteral("按名称拼音排序");
    sortBox->setAccessibleDescription(description);
    sortBox->setToolTip(description);
}

// Brings the two sets into line with the store before rows are read. selectedRecords holds the
// selected cases, also those on other pages or inside collapsed groups. selectedRows holds the ids
// of the rows drawn as selected, where one group header can stand for all its members. With group
// g of a and b selected and a single case x, the rows are g and x, the records a, b and x.
void MainWindow::keepSelection(bool root, const QString& selectId, bool onlyGroups)
{
    if (root) {
        // updateSelectionSummary returns early at the root, so the count of the folder just left
        // is reset here.
        browser->setProperty("selectedRecordCount", 0);
        return;
    }
    // The folder's ids are read only when there is a selection to check.
    QSet<QString> present;
    if (!selectedRecords.isEmpty() || !selectId.isEmpty()) {
        const QStringList ids = store->recordIds(currentFolder, onlyGroups);
        present = QSet<QString>(ids.begin(), ids.end());
    }
    // Drops cases that were deleted or moved away, and with the group filter on also those the
    // filter hides.
    selectedRecords.intersect(present);
    const QJsonArray groups = selectedRows.isEmpty() && selectId.isEmpty() ? QJsonArray()
                                                                           : store->caseGroups(currentFolder);
    // The groups are a second read of the store, skipped when nothing is selected and no row is
    // asked for.
    if (!selectId.isEmpty()) {
        selectedRows = {selectId};
        selectedRecords.clear();
        if (present.contains(selectId)) {
            selectedRecords = {selectId};
        } else {
            // An id that is no case of the folder may be a group's; selecting its header means
            // selecting all its members.
            for (const QJsonValue& group : groups) {
                if (group[QStringLiteral("id")].toString() == selectId) {
                    for (const QString& member : stringList(group[QStringLiteral("members")])) {
                        selectedRecords.insert(member);
                    }
                }
            }
        }
    }
    // A whole group stays selected as its row; its members not selected before leave the rows.
    const QSet<QString> previous = selectedRows;
    // The rows are rebuilt from the cases, then whole groups are folded back into their headers.
    // With rows {g} and members a and b, the set starts as {a, b}, gains g and loses a and b. If c
    // has joined g meanwhile it is not selected, so g is no longer whole and the rows stay {a, b}.
    selectedRows = selectedRecords;
    for (const QJsonValue& group : groups) {
        const QString id = group[QStringLiteral("id")].toString();
        const QStringList members = stringList(group[QStringLiteral("members")]);
        // all_of is true for an empty list, so the test for members keeps an emptied group from
        // counting as wholly selected.
        const bool whole = !members.isEmpty() && std::all_of(members.begin(), members.end(), [&](const QString& m) {
            return selectedRecords.contains(m);
        });
        if (previous.contains(id) && whole) {
            selectedRows.insert(id);
            for (const QString& member : members) {
                if (!previous.contains(member)) {
                    selectedRows.remove(member);
                }
            }
        }
    }
}

void MainWindow::readRootFolders(ListedRows& rows, WorkWait& wait)
{
    browserSummary->setText(QStringLiteral("分类"));
    browser->setAccessibleName(QStringLiteral("分类"));
    // Rows can be kept only when the root was listed before too; coming back from a folder there
    // are none, and a null source has them built anew.
    rows.rowSource = rows.sameFolder ? listedFolderSource(browser) : nullptr;
    // The listing shown stays while the folders are read again, and its texts are shared.
    const std::shared_ptr<const FolderListing> shown = rows.rowSource ? rows.rowSource->listing : nullptr;
    // Counted in one query: one query a folder takes seconds for a million folders.
    QHash<QString, qint64> counts = folderCaseCounts(*store, wait.callback());
    QList<FolderHead> heads = folderHeads(*store, wait.callback(), shown ? &shown->heads : nullptr);
    rows.listing = makeFolderListing(heads, counts, wait.callback());
    const FolderRowsState rowsState = folderRowsState(browser, rows.rowSource.get(), wait.callback());
    if (rowsState == FolderRowsState::Other) {
        rows.rowSource.reset();
    }
    // Two things must hold to keep the rows: they are still in place, and the new listing has the
    // folders in the same order. The state is tested first, so shown is read only for rows in
    // place.
    rows.sameFolders = rowsState == FolderRowsState::InPlace && sameFolderOrder(*shown, *rows.listing, wait.callback());
    rows.total = static_cast<int>(rows.listing->heads.size());
}

void MainWindow::readFolderPage(ListedRows& rows, const QJsonObject& folder, const QString& selectId, bool onlyGroups)
{
    const QString name = folder[QStringLiteral("name")].toString();
    browserSummary->setText(name);
    browser->setAccessibleName(name);
    // A folder without groups has one entry per case, so the plain record calls give the same
    // count and page without looking at groups.
    rows.grouped = onlyGroups || store->hasCaseGroups(currentFolder);
    if (rows.grouped) {
        if (!selectId.isEmpty()) {
            const QString group = store->groupOfRecord(selectId);
            if (!group.isEmpty()) {
                // A case inside a collapsed group has no row of its own. Its group is expanded
                // before the entries are counted and the position is asked, since both depend on
                // the expanded groups.
                expandedGroups.insert(group);
            }
        }
        rows.total = store->entryCount(currentFolder, expandedGroups, onlyGroups);
    } else {
        rows.total = store->recordCount(currentFolder);
    }
    if (!selectId.isEmpty()) {
        const int position = rows.grouped ? store->entryPosition(currentFolder, expandedGroups, selectId, onlyGroups)
                                          : store->recordOffset(currentFolder, selectId);
        // Integer division rounds down to the start of the page: entry 437 gives 437 / 200 * 200 =
        // 400. A position of -1 gives 0, the first page.
        pageOffset = position / pageSize * pageSize;
    }
    // Keeps the offset on a page that exists after entries have gone or showPage has stepped past
    // the end: with 450 entries, 600 becomes 449 / 200 * 200 = 400. An empty folder gives -1 /
    // 200, which is 0 in C++, so the offset is 0.
    pageOffset = std::max(0, std::min(pageOffset, (rows.total - 1) / pageSize * pageSize));
    const QJsonArray page = rows.grouped
                                    ? store->entryPage(currentFolder, expandedGroups, pageOffset, pageSize, onlyGroups)
                                    : store->recordPage(currentFolder, pageOffset, pageSize);
    for (const QJsonValue& value : page) {
        const QJsonObject row = value.toObject();
        // Skipped rows make the entries fewer than the store's page, which is one reason the row
        // count comes from entries and not from total.
        if (row[QStringLiteral("folder")].toString() != currentFolder) {
            continue;
        }
        const bool header = row[QStringLiteral("groupHeader")].toBool();
        rows.entries << ListedRows::Entry{row[QStringLiteral("id")].toString(),
                header ? row[QStringLiteral("name")].toString() : listedCaseTitle(row), row};
    }
}

void MainWindow::showListSummary(const ListedRows& rows, bool onlyGroups)
{
    const bool root = rows.root;
    // Dragging reorders folders at the root; the rows of an open folder cannot be dragged.
    browser->setDragDropMode(root ? QAbstractItemView::InternalMove : QAbstractItemView::NoDragDrop);
    browser->setDefaultDropAction(Qt::MoveAction);
    browser->setDragDropOverwriteMode(false);
    const bool paged = !root && rows.total > pageSize;
    pageBar->setVisible(paged);
    previousPageButton->setEnabled(!root && pageOffset > 0);
    nextPageButton->setEnabled(!root && pageOffset + pageSize < rows.total);

    // Built on the accessible name, which readRootFolders or readFolderPage has just set to the
    // bare title, and not on the label's text, which this function overwrites.
    QString summary = browser->accessibleName() + QStringLiteral("，共%1条").arg(rows.total);
    // With the filter on, the total also depends on which groups are expanded, so the number of
    // groups is given in its place.
    if (!root && onlyGroups) {
        summary = browser->accessibleName()
                  + QStringLiteral("，共%1个卦例组").arg(store->caseGroups(currentFolder).size());
    }
    if (paged) {
        // With offset 200 and 450 entries this reads page 200 / 200 + 1 = 2 of (450 + 199) / 200 =
        // 3.
        summary += QStringLiteral("，第%1页，共%2页")
                           .arg(pageOffset / pageSize + 1)
                           .arg((rows.total + pageSize - 1) / pageSize);
    }
    browserSummary->setText(summary);

    const qsizetype rowCount = rows.rowCount();
    if (rowCount > 0) {
        browser->setAccessibleDescription(QStringLiteral("上下方向键浏览，回车打开"));
    } else if (root) {
        browser->setAccessibleDescription(QStringLiteral("暂无分类"));
    } else {
        browser->setAccessibleDescription(onlyGroups ? QStringLiteral("这个分类还没有卦例组")
                                                     : QStringLiteral("没有卦例，Ctrl+N开始排盘"));
    }
    // The hint label shows for an empty root or an empty filter result. An empty folder without
    // the filter is told through the accessible description only.
    const bool groupsHint = !root && onlyGroups && rowCount == 0;
    emptyFoldersHint->setText(groupsHint ? QStringLiteral("这个分类还没有卦例组") : QStringLiteral("暂无分类"));
    emptyFoldersHint->setVisible((root && rowCount == 0) || groupsHint);
}

bool MainWindow::showRows(ListedRows& rows, const RowIds& ids, const std::function<void()>& waiting)
{
    // Folder rows are all one title line and one summary line high: the list then lays out a
    // library of any size at once, where measuring every row's texts would hold the window for
    // minutes with a million folders. Case rows differ in height, and are measured only once the
    // folder rows are gone: emptying the list lays it out once more, for the selection it drops.
    browser->setUniformItemSizes(true);
    const qsizetype rowCount = rows.rowCount();
    // Rows are reused only when they stand for the same ids in the same order. The items then
    // survive, and with them the current row and the selection; a single id that differs means
    // building all case rows anew.
    bool reuse = rows.root ? rows.sameFolders : rows.sameFolder && browser->count() == rowCount;
    for (int i = 0; !rows.root && reuse && i < rowCount; ++i) {
        reuse = browser->item(i)->data(BrowserRole::IdRole).toString() == rows.rowId(i);
    }
    int currentRow = -1;
    int anchorRow = -1;
    int selectRow = -1;
    // Each id stands in one row at most: the search ends when the rows asked for are found.
    const std::pair<const QString*, int*> wanted[] = {{&ids.current, &currentRow}, {&ids.anchor, &anchorRow},
            {&ids.select, &selectRow}};
    int left = int(std::count_if(std::begin(wanted), std::end(wanted), [](const auto& w) { return !w.first->isEmpty(); }));
    for (int i = 0; left > 0 && i < rowCount; ++i) {
        const QString& id = rows.rowId(i);
        // One id can be wanted twice: when selectId is given, the anchor is the same id. Both
        // places are filled at the same row and left drops by two, so the loop tests every target
        // and does not stop at the first match.
        for (const auto& [target, row] : wanted) {
            if (*row < 0 && !target->isEmpty() && id == *target) {
                *row = i;
                --left;
            }
        }
    }
    const QSignalBlocker blocker(browser);
    if (rows.root && reuse) {
        showFolderListing(browser, *rows.rowSource, std::move(rows.listing), waiting);
    } else if (rows.root) {
        listFolderRows(browser, rows.rowSource, std::move(rows.listing), waiting);
    } else {
        showCaseRows(rows, reuse);
    }
    // New rows have neither current row nor selection, so both are set again from the positions
    // found above. NoUpdate moves the current row without selecting it, which keeps the two apart.
    if (!reuse) {
        if (currentRow >= 0) {
            browser->setCurrentRow(currentRow, QItemSelectionModel::NoUpdate);
        }
        if (anchorRow >= 0) {
            browser->item(anchorRow)->setSelected(true);
        }
    }
    if (!rows.root) {
        fillCaseRows(rows);
    }
    // Done for reused rows too, as the row asked for may differ from the current one. Here the
    // default command applies, so the row is selected as well as made current.
    if (selectRow >= 0) {
        browser->setCurrentRow(selectRow);
    }
    return reuse;
}

void MainWindow::showCaseRows(const ListedRows& rows, bool reuse)
{
    if (reuse) {
        browser->setUniformItemSizes(false);
        for (int i = 0; i < rows.entries.size(); ++i) {
            // Only texts that differ are written, so a refresh that changes nothing causes no item
            // updates here.
            if (browser->item(i)->text() != rows.entries[i].text) {
                browser->item(i)->setText(rows.entries[i].text);
            }
        }
        return;
    }
    browser->clear();
    browser->setUniformItemSizes(false);
    QStringList texts;
    texts.reserve(rows.entries.size());
    for (const ListedRows::Entry& entry : std::as_const(rows.entries)) {
        texts.append(entry.text);
    }
    browser->addItems(texts);
    // The items were added in the order of the entries, so the index ties each id to its row.
    // fillCaseRows, which runs next, relies on the same match.
    for (int i = 0; i < rows.entries.size(); ++i) {
        browser->item(i)->setData(BrowserRole::IdRole, rows.entries[i].id);
    }
}

// Needs one list row per entry in the same order, as showCaseRows leaves them. It runs for reused
// rows as well, so both branches also write the roles that are false or zero for their kind;
// otherwise a value from the listing before could stay.
void MainWindow::fillCaseRows(const ListedRows& rows)
{
    for (int i = 0; i < rows.entries.size(); ++i) {
        QListWidgetItem* item = browser->item(i);
        item->setFlags(item->flags() & ~Qt::ItemIsDropEnabled);
        const ListedRows::Entry& entry = rows.entries[i];
        const QJsonObject& row = entry.row;
        if (row[QStringLiteral("groupHeader")].toBool()) {
            const int members = row[QStringLiteral("count")].toInt();
            const bool expanded = expandedGroups.contains(entry.id);
            item->setData(BrowserRole::IsFolderRole, false);
            item->setData(BrowserRole::UnreadableRole, false);
            item->setData(BrowserRole::SummaryRole, QStringLiteral("卦例组 · %1条卦例").arg(members));
            item->setData(BrowserRole::GroupHeaderRole, true);
            item->setData(BrowserRole::GroupIdRole, row[QStringLiteral("groupId")].toString());
            item->setData(BrowserRole::OrdinalRole, 0);
            item->setData(BrowserRole::ExpandedRole, expanded);
            item->setData(BrowserRole::MemberCountRole, members);
            item->setData(BrowserRole::ExcludedFromStatisticsRole, false);
            item->setData(Qt::AccessibleTextRole, QStringLiteral("卦例组 %1 %2条卦例 %3")
                                                          .arg(entry.text)
                                                          .arg(members)
                                                          .arg(expanded ? QStringLiteral("已展开")
                                                                        : QStringLiteral("已收起")));
        } else {
            item->setData(BrowserRole::IsFolderRole, false);
            item->setData(BrowserRole::GroupHeaderRole, false);
            item->setData(BrowserRole::GroupIdRole, row[QStringLiteral("groupId")].toString());
            item->setData(BrowserRole::OrdinalRole, row[QStringLiteral("ordinal")].toInt());
            item->setData(BrowserRole::ExpandedRole, false);
            item->setData(BrowserRole::ExcludedFromStatisticsRole, false);
            fillRecordItem(item, row, entry.text);
            // The mark is taken from cutIds while listing, so a change to cutIds shows only after
            // another listing. The empty text removes a mark set earlier.
            item->setToolTip(cutIds.contains(entry.id) ? QStringLiteral("已剪切，等待粘贴") : QString());
        }
    }
}

// Runs a step that may change the folder, the page or the expanded groups and lists again. If it
// throws, those three are put back, the old state is listed and the failure is reported. Returns
// true only when the step went through.
bool MainWindow::relist(const QString& title, const std::function<void()>& step, const std::function<void()>& undo)
{
    const QString folder = currentFolder;
    const int offset = pageOffset;
    const QSet<QString> expanded = expandedGroups;
    std::exception_ptr failure;
    try {
        step();
        return true;
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    // Runs before the listing below, because refreshBrowser reads state that undo restores, such
    // as the group filter's box.
    if (undo) {
        undo();
    }
    currentFolder = folder;
    pageOffset = offset;
    expandedGroups = expanded;
    // Header and rows agree again before the warning shows: as before the
    // step, or the folder list when that cannot be read either.
    for (const bool root : {false, true}) {
        if (root) {
            currentFolder.clear();
        }
        try {
            refreshBrowser(QString(), false);
            break;
        } catch (const std::exception&) {
            // Next: the folder list.
        }
    }
    // The exception pointer keeps the failure alive past its catch block, so it can be thrown
    // again inside guardAction after the list has been restored.
    guardAction(this, title, [&failure] { std::rethrow_exception(failure); });
    return false;
}

void MainWindow::showPage(int direction)
{
    if (currentFolder.isEmpty() || listPage != nullptr) {
        return;
    }
    // Stepping back from the first page gives 0 again and ends below without a listing. A step
    // past the last page is cut back in readFolderPage.
    const int next = std::max(0, pageOffset + direction * pageSize);
    if (next == pageOffset) {
        return;
    }
    relist(QStringLiteral("翻页失败"), [this, next] {
        pageOffset = next;
        // The old current row belongs to the page being left, so it is dropped before
        // refreshBrowser would look for it among the new rows. NoUpdate here and below leaves the
        // selection alone, and thus cases from several pages can be selected together.
        browser->setCurrentItem(nullptr, QItemSelectionModel::NoUpdate);
        refreshBrowser(QString(), true);
        if (browser->count() > 0) {
            browser->setCurrentRow(0, QItemSelectionModel::NoUpdate);
        }
    });
    // A click on a page button leaves the focus in the rows just shown.
    browser->setFocus(Qt::OtherFocusReason);
}

// Empties the list and its state without reading the store; the next refreshBrowser fills it
// again. The flag and the blocker keep the clearing from being handled as a change of selection.
void MainWindow::forgetListing()
{
    currentFolder.clear();
    listedFolder.clear();
    selectedRows.clear();
    selectedRecords.clear();
    pageOffset = 0;
    FlagGuard updating(listUpdating);
    const QSignalBlocker blocker(browser);
    browser->clear();
}

// Closes the innermost view first: a step inside the statistics, then the statistics, then a list
// page, then the open folder. At the root nothing happens.
void MainWindow::goBack()
{
    if (!statisticsPanel.isNull()) {
        if (!statisticsPanel->back()) {
            leaveStatistics();
        }
        return;
    }
    if (listPage != nullptr) {
        // The judgments are written before the page goes; if that does not succeed, the page stays
        // open.
        if (!saveHistoryJudgments(true)) {
            return;
        }
        // The page goes with the keyboard in it: a reader hears only where the keyboard ends.
        reportFocusAfter([this] {
            relist(QStringLiteral("返回失败"), [this] {
                if (closeListPage()) {
                    refreshBrowser(QString(), true);
                }
            });
            // A page still open means that closing was refused or failed, and the focus then stays
            // where it is.
            if (listPage == nullptr) {
                browserPages->currentWidget()->setFocus(Qt::OtherFocusReason);
            }
        });
        return;
    }
    // Leaving a folder writes the edits made in it first; a failed write keeps the folder open.
    if (currentFolder.isEmpty() || !ensureSavedBeforeClose(*store, this)) {
        return;
    }
    relist(QStringLiteral("返回失败"), [this] {
        // The id of the folder left is passed as the row to select, so the root opens with that
        // folder current. If the listing fails, relist sets currentFolder back to it.
        const QString left = std::exchange(currentFolder, QString());
        refreshBrowser(left, true);
    });
    browser->setFocus(Qt::OtherFocusReason);
}

// A positive direction expands the group, a negative one collapses it, and zero only goes to its
// header.
void MainWindow::expandGroup(const QString& groupId, int direction)
{
    if (currentFolder.isEmpty() || groupId.isEmpty()) {
        return;
    }
    // On its own header the group is the row acted on: it becomes the
    // selection and nothing moves. From a member (or the mouse on another
    // row) the current row moves to the header, which is then spoken.
    const QListWidgetItem* current = browser->currentItem();
    const bool onHeader = current != nullptr && current->data(BrowserRole::GroupHeaderRole).toBool()
                          && current->data(BrowserRole::IdRole).toString() == groupId;
    relist(direction < 0 ? QStringLiteral("收起失败") : QStringLiteral("展开失败"), [&] {
        if (direction > 0) {
            expandedGroups.insert(groupId);
        } else if (direction < 0) {
            expandedGroups.remove(groupId);
        }
        // Asked after the change, since expanding or collapsing moves the entries behind it. A
        // header at position 205 opens the page at offset 200.
        const int position = store->entryPosition(currentFolder, expandedGroups, groupId, groupsOnly->isChecked());
        pageOffset = position / pageSize * pageSize;
        // On its own header the id is passed on, so keepSelection selects the group with all its
        // members. Otherwise the empty id leaves the selection as it was, and the loop below only
        // moves the current row.
        refreshBrowser(onHeader ? groupId : QString(), false);
        for (int i = 0; i < browser->count(); ++i) {
            if (browser->item(i)->data(BrowserRole::IdRole).toString() == groupId) {
                browser->setCurrentRow(i, QItemSelectionModel::NoUpdate);
                browser->scrollToItem(browser->item(i));
            }
        }
    });
    const bool hadFocus = browser->hasFocus();
    browser->setFocus(Qt::OtherFocusReason);
    // A list that just took the focus has spoken its row already.
    if (!onHeader && hadFocus) {
        announceBrowserSelection(browser);
    }
}

// Maps each group header's id to its members' ids. It is read from the store at every call, so
// callers that loop over rows fetch it once beforehand.
QHash<QString, QStringList> MainWindow::folderGroups()
{
    QHash<QString, QStringList> groups;
    if (currentFolder.isEmpty()) {
        return groups;
    }
    for (const QJsonValue& group : store->caseGroups(currentFolder)) {
        groups.insert(group[QStringLiteral("id")].toString(), stringList(group[QStringLiteral("members")]));
    }
    return groups;
}

void MainWindow::trackSelection(const QItemSelection& selection, bool selected)
{
    // Only the rows that changed are applied. The list holds a single page, so rebuilding the set
    // from it would lose the rows selected on other pages.
    for (const QModelIndex& index : selection.indexes()) {
        const QString id = index.data(BrowserRole::IdRole).toString();
        if (selected) {
            selectedRows.insert(id);
        } else {
            selectedRows.remove(id);
        }
    }
}

void MainWindow::onSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected)
{
    // Changes made by the code itself under listUpdating are ignored, because the sets are then
    // the source and the list follows them.
    if (listUpdating || currentFolder.isEmpty() || listPage != nullptr) {
        return;
    }
    const QHash<QString, QStringList> groups = folderGroups();
    trackSelection(deselected, false);
    trackSelection(selected, true);
    // The cases are derived anew from the rows: each group id is taken out and, if its header is
    // selected, replaced by its members. Rows {g, x} with a and b in g give {x, a, b}. Deselecting
    // g therefore drops a and b too, unless their own rows are selected.
    selectedRecords = selectedRows;
    for (auto it = groups.begin(); it != groups.end(); ++it) {
        selectedRecords.remove(it.key());
        if (selectedRows.contains(it.key())) {
            for (const QString& member : it.value()) {
                selectedRecords.insert(member);
            }
        }
    }
    updateSelectionSummary();
}

// Draws the two sets onto the rows of this page and writes the summary. It reads the sets and does
// not change them, so ids without a row here stay selected.
void MainWindow::updateSelectionSummary()
{
    selectionBar->setVisible(!currentFolder.isEmpty() && selectedRecords.size() >= 2);
    if (currentFolder.isEmpty()) {
        return;
    }
    FlagGuard updating(listUpdating);
    const QSignalBlocker blocker(browser);
    const QHash<QString, QStringList> groups = folderGroups();
    QItemSelection selection;
    for (int i = 0; i < browser->count(); ++i) {
        QListWidgetItem* item = browser->item(i);
        const QString id = item->data(BrowserRole::IdRole).toString();
        bool partly = false;
        // A header that is not selected but has a selected member is marked as partly selected,
        // which shows a choice hidden in a collapsed group.
        if (item->data(BrowserRole::GroupHeaderRole).toBool() && !selectedRows.contains(id)) {
            const QStringList members = groups.value(id);
            partly = std::any_of(members.begin(), members.end(),
                    [&](const QString& member) { return selectedRecords.contains(member); });
        }
        item->setData(BrowserRole::PartlySelectedRole, partly);
        if (selectedRows.contains(id)) {
            const QModelIndex index = browser->model()->index(i, 0);
            selection.select(index, index);
        }
    }
    // Replaces the list's selection in one step. The flag held above keeps onSelectionChanged from
    // feeding it back into the sets.
    browser->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    browser->viewport()->update();
    browser->setProperty("selectedRecordCount", static_cast<qlonglong>(selectedRecords.size()));
    qsizetype wholeGroups = 0;
    for (auto it = groups.begin(); it != groups.end(); ++it) {
        wholeGroups += selectedRows.contains(it.key()) ? 1 : 0;
    }
    // Once a whole group is selected, groups and single cases are told apart: rows {g, x} with
    // five cases in g read as one group and one case, although selectedRecords holds six. Without
    // whole groups the number of cases is given.
    const QString text = wholeGroups > 0 ? QStringLiteral("已选择 %1 个卦例组、%2 条卦例")
                                                   .arg(wholeGroups)
                                                   .arg(selectedRows.size() - wholeGroups)
                                         : QStringLiteral("已选择 %1 条卦例").arg(selectedRecords.size());
    browser->setProperty("selectionSummary", text);
    selectionSummary->setText(text);
}

void MainWindow::clearSelection()
{
    selectedRows.clear();
    selectedRecords.clear();
    {
        // Without the flag, the cleared rows would come back through onSelectionChanged, which
        // reads the groups from the store and updates the summary a first time.
        FlagGuard updating(listUpdating);
        const QSignalBlocker blocker(browser);
        browser->clearSelection();
    }
    updateSelectionSummary();
}

void MainWindow::selectAll()
{
    if (currentFolder.isEmpty() || listPage != nullptr) {
        return;
    }
    // The ids come from the store and not from the list, so cases on other pages and in collapsed
    // groups are included; with the filter on, only those it lets through.
    const QStringList ids = store->recordIds(currentFolder, groupsOnly->isChecked());
    selectedRecords = QSet<QString>(ids.begin(), ids.end());
    selectedRows = selectedRecords;
    const QHash<QString, QStringList> groups = folderGroups();
    // Each group is shown by its header alone: a and b in g with a single case x give the rows {g,
    // x}, while selectedRecords keeps a, b and x.
    for (auto it = groups.begin(); it != groups.end(); ++it) {
        selectedRows.insert(it.key());
        for (const QString& member : it.value()) {
            selectedRows.remove(member);
        }
    }
    updateSelectionSummary();
    statusBar()->showMessage(
            (groupsOnly->isChecked() ? QStringLiteral("已选择筛选结果中的全部 %1 条卦例，包含其他分页和收起的组成员")
                                     : QStringLiteral("已选择本分类全部 %1 条卦例，包含其他分页和收起的组成员"))
                    .arg(ids.size()),
            5000);
    announceSelectionChange(browser, selectionSummary->text());
}

QStringList MainWindow::selectedRecordIds()
{
    QStringList ids;
    if (currentFolder.isEmpty()) {
        return ids;
    }
    // A set has no order of its own, so the ids are taken in the folder's display order. A
    // selected id that the folder no longer lists is left out.
    for (const QString& id : store->folderDisplayOrder(currentFolder)) {
        if (selectedRecords.contains(id)) {
            ids << id;
        }
    }
    return ids;
}

void MainWindow::endCutIfClipboardChanged()
{
    if (cutToken.isEmpty()) {
        return;
    }
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    // A clipboard that still carries this cut's token does not end it, so the change signal caused
    // by placing the cut itself is harmless.
    if (data != nullptr && data->data(cutFormat) == cutToken.toUtf8()) {
        return;
    }
    // Cleared before the listing, because fillCaseRows reads cutIds and so takes the cut marks off
    // the rows.
    cutIds.clear();
    cutToken.clear();
    cutSourceFolder.clear();
    relist(QStringLiteral("刷新失败"), [this] { refreshBrowser(QString(), true); });
}
