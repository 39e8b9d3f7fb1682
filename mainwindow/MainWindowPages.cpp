// The list pages that take the library list's place for a while (search,
// casting history, statistics), the record preview in the content column
// and the settings dialog.
#include "mainwindow/MainWindow.h"

#include "casting/SaveCheck.h"
#include "chartview/ActionGuard.h"
#include "chartview/Detail.h"
#include "chartview/EditorText.h"
#include "chartview/FolderChoiceDialog.h"
#include "chartview/FolderChoices.h"
#include "chartview/WorkWait.h"
#include "chartview/PickerCombos.h"
#include "chartview/Plate.h"
#include "chartview/WindowFurniture.h"
#include "chartview/WindowHold.h"
#include "chartview/WindowSizing.h"
#include "chartview/BrowserRole.h"
#include "chartview/BrowserRows.h"
#include "library/CaseBlocks.h"
#include "library/GroupPicker.h"
#include "casting/HistoryDetail.h"
#include "library/HistoryRows.h"
#include "library/ListPages.h"
#include "chartview/RecordBrowser.h"
#include "chartview/FocusEntryReport.h"
#include "mainwindow/NavigationRail.h"
#include "mainwindow/RecordWindow.h"
#include "mainwindow/SettingsDialog.h"
#include "mainwindow/StatisticsPanel.h"
#include "platform/Announcement.h"
#include "platform/WindowActivation.h"
#include "store/Store.h"
#include "store/StoredJson.h"
#include "store/TextRules.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>
#include <optional>
#include <stdexcept>

// What the search page's slots share; held by every slot of the page.
struct SearchPageState {
    // The pointers own nothing. Every slot on these widgets is connected with the page as its
    // context, so it is cut off when the page is deleted, and the last shared copy of this state
    // goes with it.
    QWidget* page = nullptr;
    RecordBrowser* results = nullptr;
    QAction* openAction = nullptr;
    QLineEdit* input = nullptr;
    QLabel* emptyHint = nullptr;
    QuietCombo* folderChoice = nullptr;
    QCheckBox* groupsOnly = nullptr;
    QTextEdit* examples = nullptr;
    QLabel* status = nullptr;
    QTimer* timer = nullptr;
    // Unset means the library has not been read yet or has changed since; an empty list means it
    // was read and holds nothing. Only the unset state makes searchCases read the library again,
    // so a change in the store must reset this and not merely clear the list.
    std::optional<QList<CaseBlock>> blocks;
    // The query, folder and filter of the last empty search that was spoken. It is emptied as soon
    // as a search lists a case or the examples come back, so that the same search may be spoken
    // again after that.
    QStringList unanswered;
};

namespace {

const QString kId = QStringLiteral("id");

// A null item gives an empty object. Callers count on this: they pass selectedItems().value(0),
// which is null when nothing is selected, and then ask the object for its fields without checking
// first.
QJsonObject rowObject(const QListWidgetItem* item)
{
    return item != nullptr ? item->data(BrowserRole::IdRole).toJsonObject() : QJsonObject();
}

QString historyIdOf(const QListWidgetItem* item)
{
    return rowObject(item).value(QStringLiteral("historyId")).toString();
}

// Whether an editable text field lies on the way from widget up to top.
bool inEditableText(QWidget* widget, const QWidget* top)
{
    // The widget itself is tested first and top is left out. A read-only field does not end the
    // walk, since an editable one may still lie above it. The statistics page uses the answer to
    // leave Backspace to fields in which it deletes text.
    for (; widget != nullptr && widget != top; widget = widget->parentWidget()) {
        if (auto* line = qobject_cast<QLineEdit*>(widget); line != nullptr && !line->isReadOnly()) {
            return true;
        }
        if (auto* text = qobject_cast<QTextEdit*>(widget); text != nullptr && !text->isReadOnly()) {
            return true;
        }
        if (auto* plain = qobject_cast<QPlainTextEdit*>(widget); plain != nullptr && !plain->isReadOnly()) {
            return true;
        }
    }
    return false;
}

// ---- Search page steps ----

// The examples shown while nothing is searched, their heading bold.
QTextEdit* createSearchExamples(QWidget* page)
{
    auto* examples = new QTextEdit(page);
    examples->setObjectName(QStringLiteral("caseSearchExamples"));
    examples->setAccessibleName(QStringLiteral("试试这样搜索"));
    setEditorText(examples, QStringList{QStringLiteral("试试这样搜索"), QStringLiteral("名称：换工作"),
                                    QStringLiteral("日期：2026、202608、20260815"),
                                    QStringLiteral("卦名：火天大有、大有、本卦火天、火天变天火")}
                                    .join(QLatin1Char('\n')));
    {
        QTextCursor cursor(examples->document()->firstBlock());
        cursor.select(QTextCursor::BlockUnderCursor);
        QTextCharFormat bold;
        bold.setFontWeight(600);
        cursor.mergeCharFormat(bold);
        // Merging the bold format counts as an edit of the document, so the modified mark is taken
        // off again here.
        examples->document()->setModified(false);
        examples->moveCursor(QTextCursor::Start);
    }
    examples->setReadOnly(true);
    // This has to follow setReadOnly, which sets interaction flags of its own and would overwrite
    // these. With the keyboard flag the examples can be read and selected by caret though nothing
    // can be typed.
    examples->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    examples->setTabChangesFocus(true);
    examples->setFrameShape(QFrame::NoFrame);
    return examples;
}

void addSearchInput(SearchPageState& state, QVBoxLayout* layout, QObject* keys)
{
    state.input = new QLineEdit(state.page);
    state.input->setObjectName(QStringLiteral("caseSearchInput"));
    state.input->setAccessibleName(QStringLiteral("搜索卦例"));
    state.input->setPlaceholderText(QStringLiteral("搜索名称、日期或卦名"));
    addClearSearchButton(state.input);
    // The filter object is the main window. Its eventFilter turns Backspace in the empty field
    // into going back, while a field with text keeps the key for deleting.
    state.input->installEventFilter(keys);
    layout->addWidget(state.input);
    // Giving the focus to the page gives it to the search field, so callers need not know the
    // page's inner widgets.
    state.page->setFocusProxy(state.input);

    state.examples = createSearchExamples(state.page);
    layout->addWidget(state.examples, 1);
    QWidget::setTabOrder(state.input, state.examples);
}

void addSearchResults(SearchPageState& state, QVBoxLayout* layout, QObject* keys)
{
    QWidget* page = state.page;
    auto* filters = new QHBoxLayout;
    state.folderChoice = new QuietCombo(page);
    state.folderChoice->setAccessibleName(QStringLiteral("分类选择"));
    // The folders are offered once something is found: those of the cases found.
    state.folderChoice->addItem(QStringLiteral("全部分类"), QString());
    // The entry for all folders stays at index 0 and carries empty data. listFound tells "all
    // folders" by that index, and offerFoundFolders puts the entry back first whenever it fills
    // the box again.
    filters->addWidget(state.folderChoice, 1);
    state.groupsOnly = new QCheckBox(QStringLiteral("只看卦例组"), page);
    filters->addWidget(state.groupsOnly);
    layout->addLayout(filters);
    state.status = new QLabel(page);
    state.status->setObjectName(QStringLiteral("caseSearchStatus"));
    layout->addWidget(state.status);
    state.results = createPlainLibraryList(QStringLiteral("搜索结果"), page);
    state.results->setObjectName(QStringLiteral("searchResults"));
    state.results->installEventFilter(keys);
    layout->addWidget(state.results, 1);
    state.emptyHint = addEmptyHint(state.results, QStringLiteral("无结果"));
    state.emptyHint->setObjectName(QStringLiteral("searchEmptyHint"));
    state.emptyHint->hide();

    state.openAction = new QAction(QStringLiteral("打开搜索结果"), page);
    // There is nothing to open before a result is selected. The selection slot keeps the action up
    // to date, and searchCases does so itself because it blocks the list's signals.
    state.openAction->setEnabled(false);
    page->addAction(state.openAction);
    state.timer = new QTimer(page);
    // Each start begins the 350 ms anew, so typing three characters quickly runs one search, 350
    // ms after the last of them, and not three.
    state.timer->setSingleShot(true);
    state.timer->setInterval(350);
}

// The page with nothing to search: the examples in place of the results, every filter reset.
void showSearchExamples(SearchPageState& state, QStackedWidget* content)
{
    // Emptying the field ends the run of unanswered searches: the same words typed again are
    // announced again if they still find nothing.
    state.unanswered.clear();
    state.emptyHint->hide();
    state.results->setAccessibleDescription(QString());
    state.results->setRowNumbering(0, 0);
    content->setCurrentIndex(0);
    {
        // Both filters are connected to the refresh. Without the blockers, resetting them would
        // start another search from inside this one.
        const QSignalBlocker blockChoice(state.folderChoice);
        const QSignalBlocker blockBox(state.groupsOnly);
        state.folderChoice->setCurrentIndex(0);
        state.groupsOnly->setChecked(false);
    }
    state.folderChoice->hide();
    state.groupsOnly->hide();
    // The caret goes to the top only when the examples are about to reappear. If they are already
    // on screen, a refresh leaves the reader's place in them alone.
    if (state.examples->isHidden()) {
        state.examples->moveCursor(QTextCursor::Start);
    }
    state.examples->show();
    state.results->hide();
    state.status->hide();
}

// The cases found in each folder (of groups only, when only groups are shown) and in all.
struct FoundCounts {
    QHash<QString, int> perFolder;
    int total = 0;
    // The folders of anything found, groups or not.
    QSet<QString> folders;
};

FoundCounts countFound(const QList<CaseBlock>& found, bool onlyGroups)
{
    FoundCounts counts;
    for (const CaseBlock& block : found) {
        // Noted before the group filter is applied, so a folder whose finds are all single cases
        // is still known here when only groups are shown. offerFoundFolders needs that to keep
        // such a folder on offer while it is the chosen one.
        counts.folders.insert(block.folderId);
        if (block.isGroup() || !onlyGroups) {
            // Members are counted, not blocks. If one folder has a found group of 3 members and a
            // found block of 1 that is no group, its count and the total are 4; with only groups
            // shown both are 3.
            counts.perFolder[block.folderId] += static_cast<int>(block.members.size());
            counts.total += static_cast<int>(block.members.size());
        }
    }
    return counts;
}

// Offers the folders of what was found, keeping the chosen one while it still has a find.
void offerFoundFolders(SearchPageState& state, const FoundCounts& counts)
{
    // Clearing and refilling the box changes its current index, which is connected to the refresh.
    // The blocker keeps this from starting a search within the search.
    const QSignalBlocker blockChoice(state.folderChoice);
    // Taken before clear(), which drops the entry along with its folder id.
    const QString chosen = state.folderChoice->currentData().toString();
    state.folderChoice->clear();
    state.folderChoice->addItem(QStringLiteral("全部分类（%1条）").arg(counts.total), QString());
    state.folderChoice->setItemData(0, QStringLiteral("全部分类%1条").arg(counts.total), Qt::AccessibleTextRole);
    // The blocks come folder by folder, in the folders' order.
    QString previous;
    // The walk goes over all blocks read, not just those found, which gives the folders the
    // library's order whatever the query. The counts decide which of them are offered.
    for (const CaseBlock& block : *state.blocks) {
        const QString& id = block.folderId;
        // Comparing with the previous block alone is enough to offer each folder once, but only
        // while the blocks of one folder stand next to each other. Blocks in mixed order would
        // offer a folder twice.
        if (id == previous) {
            continue;
        }
        previous = id;
        const QString& name = block.folderName;
        const int count = counts.perFolder.value(id);
        // The chosen folder stays even at zero. If it holds two found single cases and the group
        // filter is switched on, its count becomes 0, yet it is still offered as （0条）, so the
        // filter does not silently change the folder choice.
        if (count > 0 || (id == chosen && counts.folders.contains(id))) {
            state.folderChoice->addItem(QStringLiteral("%1（%2条）").arg(name).arg(count), id);
            state.folderChoice->setItemData(state.folderChoice->count() - 1,
                    QStringLiteral("%1%2条").arg(name).arg(count), Qt::AccessibleTextRole);
        }
    }
    // A chosen folder without finds is no longer in the box: findData gives -1, and the choice
    // falls back to index 0, all folders.
    const int index = chosen.isEmpty() ? 0 : state.folderChoice->findData(chosen);
    state.folderChoice->setCurrentIndex(std::max(0, index));
}

// Adds the header row of a found group. The whole header object is kept on the item because
// opening the result later takes the group's id, its folder and the groupHeader mark from there.
// The folder is named only when all folders are listed together.
void addFoundGroupRow(QListWidget* results, const CaseBlock& block, bool allFolders)
{
    const QString name = block.header.value(QStringLiteral("name")).toString();
    const qint64 count = block.header.value(QStringLiteral("count")).toInteger();
    auto* item = new QListWidgetItem(results);
    item->setText(QStringLiteral("卦例组，%1，共%2条卦例").arg(name).arg(count)
                  + (allFolders ? QStringLiteral("，分类：") + block.folderName : QString()));
    item->setData(Qt::AccessibleTextRole,
            QStringLiteral("卦例组 %1 %2条卦例").arg(name).arg(count)
                    + (allFolders ? QStringLiteral(" 分类 ") + block.folderName : QString()));
    item->setData(BrowserRole::IdRole, block.header);
    item->setData(BrowserRole::GroupHeaderRole, true);
}

// Adds the row of one found case. An ordinal of 0 means no number is shown: ordinal 2 gives "2，"
// before the title, ordinal 0 gives the title alone. The record's object stays on the item for the
// preview and for opening.
void addFoundCaseRow(QListWidget* results, const CaseBlock& block, const QJsonObject& row, bool allFolders)
{
    const int ordinal = row.value(QStringLiteral("ordinal")).toInt();
    const QString title = listedCaseTitle(row);
    // Members of a group get no folder name, since the header row above them already gives it. A
    // single case has no such row and names its folder itself.
    const QString suffix = !block.isGroup() && allFolders ? QStringLiteral("，") + block.folderName : QString();
    auto* item = new QListWidgetItem(results);
    fillRecordItem(item, row, title);
    item->setData(BrowserRole::IdRole, row);
    item->setData(BrowserRole::OrdinalRole, ordinal);
    const QString first = (ordinal != 0 ? QString::number(ordinal) + QStringLiteral("，") : QString()) + title + suffix;
    item->setText(plainRowText(item, first));
    // The suffix is added to the accessible text the item already holds, so this line must come
    // after the item has been filled. Run before that, it would leave the folder name alone.
    item->setData(Qt::AccessibleTextRole, item->data(Qt::AccessibleTextRole).toString() + suffix);
}

struct ListedFinds {
    int groups = 0;
    int cases = 0;
};

// Lists what was found in the chosen folder (all of them: each row names its folder).
ListedFinds listFound(const SearchPageState& state, const QList<CaseBlock>& found, bool onlyGroups)
{
    // Reads the choice as offerFoundFolders has just left it, so that function must run first.
    // Otherwise a folder that dropped out of the box would still filter the list, and every row
    // would be held back.
    const QString folder = state.folderChoice->currentData().toString();
    const bool allFolders = state.folderChoice->currentIndex() == 0;
    ListedFinds listed;
    for (const CaseBlock& block : found) {
        if ((!allFolders && block.folderId != folder) || (onlyGroups && !block.isGroup())) {
            continue;
        }
        // The header row goes in right before its members. It counts as a group and not as a case,
        // so a group of 3 members adds 4 rows but only 3 to the number of cases.
        if (block.isGroup()) {
            addFoundGroupRow(state.results, block, allFolders);
            ++listed.groups;
        }
        for (const QJsonObject& row : block.members) {
            addFoundCaseRow(state.results, block, row, allFolders);
            ++listed.cases;
        }
    }
    return listed;
}

// Puts the outcome into words. With 3 cases in one group and 2 unreadable cases the text is
// 找到3条卦例，1个卦例组；另有2条卦例资料已损坏，无法搜索. Unreadable cases are counted over everything read, not just the
// chosen folder, and the blocks must have been read by now.
void showSearchStatus(SearchPageState& state, const ListedFinds& listed)
{
    QString statusText = QStringLiteral("找到%1条卦例").arg(listed.cases);
    if (listed.groups > 0) {
        statusText += QStringLiteral("，%1个卦例组").arg(listed.groups);
    }
    // Cases whose data cannot be read are never found; the page says how many were passed over.
    const qsizetype unreadable = unreadableCaseCount(*state.blocks);
    const QString passedOver
            = unreadable > 0 ? QStringLiteral("另有%1条卦例资料已损坏，无法搜索").arg(unreadable) : QString();
    // With no case listed, the label is shown only if there are unreadable cases to mention.
    // Otherwise it stays hidden and the hint in the list says that nothing was found.
    if (listed.cases == 0) {
        statusText = unreadable > 0 ? passedOver : state.emptyHint->text();
    } else if (unreadable > 0) {
        statusText += QStringLiteral("；") + passedOver;
    }
    state.status->setText(statusText);
    state.status->setVisible(listed.cases > 0 || unreadable > 0);
    state.emptyHint->setVisible(listed.cases == 0);
    state.results->setAccessibleDescription(listed.cases > 0 ? QString() : QStringLiteral("无结果"));
    state.results->setRowNumbering(0, state.results->count());
}

// Says "无结果" once for each search that finds nothing.
void announceUnanswered(SearchPageState& state, const QString& query, bool onlyGroups, const ListedFinds& listed)
{
    // A search that lists something forgets the last empty one, so returning to that empty search
    // later is announced again.
    if (listed.cases > 0) {
        state.unanswered.clear();
        return;
    }
    // Folder and filter belong to the key as well as the query. Repeating the same empty search
    // after a change in the library stays silent, while switching to groups only makes a new key
    // and is spoken once more.
    const QStringList key{query, state.folderChoice->currentData().toString(),
            onlyGroups ? QStringLiteral("groups") : QStringLiteral("all")};
    if (key != state.unanswered) {
        state.unanswered = key;
        platform::announce(state.input, QStringLiteral("无结果"));
    }
}

// Makes the result of this id current again; false when it is no longer listed.
bool reselectResult(QListWidget* results, const QString& id)
{
    // Without this check an empty id would match the first row that carries no id.
    if (id.isEmpty()) {
        return false;
    }
    for (int i = 0; i < results->count(); ++i) {
        if (rowObject(results->item(i)).value(kId).toString() == id) {
            // searchCases calls this with the list's signals blocked, so the selection comes back
            // without the preview being loaded again.
            results->setCurrentRow(i);
            return true;
        }
    }
    return false;
}

// Searches the page's query again. The cases are read once (beside the window: a library may
// hold a million folders) and searched again until the library changes.
void searchCases(SearchPageState& state, Store& store, QStatusBar* bar, QStackedWidget* content)
{
    // Must be read before the list is cleared. It is empty when nothing was selected, and also
    // after typing, because the text slot has already emptied the list by then; it matters when a
    // filter or the library changed and the words did not.
    const QString remembered = rowObject(state.results->selectedItems().value(0)).value(kId).toString();
    // Blocked for the whole search, so that neither the clearing nor the reselecting runs the
    // selection slot, which would empty or reload the preview. What the slot does for the open
    // action is done by finish instead.
    const QSignalBlocker blockResults(state.results);
    state.results->clear();
    // Compatibility normalization makes full-width input equal to plain input: ２０２６ typed with an
    // input method is searched as 2026.
    const QString q = trimmedText(state.input->text().normalized(QString::NormalizationForm_KC));
    auto finish = [&] { state.openAction->setEnabled(!state.results->selectedItems().isEmpty()); };
    if (q.isEmpty()) {
        showSearchExamples(state, content);
        finish();
        return;
    }
    state.examples->hide();
    state.results->show();
    state.status->setWordWrap(true);
    if (!state.blocks.has_value()) {
        WorkWait wait(bar);
        // The read goes into a local first and reaches the state only when it is complete. If it
        // throws, the state stays unset and the next search reads again instead of searching half
        // a library.
        QList<CaseBlock> read = collectCaseBlocks(store, wait.callback());
        wait.finish();
        state.blocks = std::move(read);
    }
    const QList<CaseBlock> found = searchCaseBlocks(*state.blocks, q, CaseBlockSearchMode::Search, QString());
    // These are the finds before folder and group filter. The filters therefore stay on screen
    // when they alone leave the list empty, and the user can undo them; they go only when the
    // words themselves find nothing.
    state.folderChoice->setVisible(!found.isEmpty());
    state.groupsOnly->setVisible(!found.isEmpty());
    const bool onlyGroups = state.groupsOnly->isChecked();
    // The order matters from here on: the folder box is settled first, the rows are listed by it,
    // and the status and the announcement use the counts of the rows listed.
    offerFoundFolders(state, countFound(found, onlyGroups));
    const ListedFinds listed = listFound(state, found, onlyGroups);
    showSearchStatus(state, listed);
    announceUnanswered(state, q, onlyGroups, listed);
    // The case that was being previewed is not among the results any more, so its preview goes as
    // well. If it is still listed, the content column is left untouched.
    if (!reselectResult(state.results, remembered)) {
        content->setCurrentIndex(0);
    }
    finish();
}

// Typing searches after a pause (at once when the text is emptied), Return at once, and so do
// the filters.
void connectSearchInput(const std::shared_ptr<SearchPageState>& state, const std::function<void()>& refresh)
{
    QWidget* page = state->page;
    QObject::connect(state->input, &QLineEdit::textChanged, page, [state, refresh] {
        state->timer->stop();
        // The old results go at the first keystroke, so none can be opened for words that have
        // changed. Signals are not blocked here: losing the selection runs the selection slot,
        // which empties the preview and disables the open action.
        state->results->clear();
        if (state->input->text().trimmed().isEmpty()) {
            refresh();
            return;
        }
        // Nothing on the page below the field fits the new words until the timer has run, so all
        // of it is hidden. The filters keep their values while hidden and apply to the next
        // search.
        for (QWidget* widget : {static_cast<QWidget*>(state->examples), static_cast<QWidget*>(state->results),
                     static_cast<QWidget*>(state->folderChoice), static_cast<QWidget*>(state->groupsOnly),
                     static_cast<QWidget*>(state->status)}) {
            widget->hide();
        }
        state->timer->start();
    });
    QObject::connect(state->timer, &QTimer::timeout, page, refresh);
    // These two also fire when code changes the controls, which is why the functions that reset or
    // refill them block their signals.
    QObject::connect(state->folderChoice, &QComboBox::currentIndexChanged, page, refresh);
    QObject::connect(state->groupsOnly, &QCheckBox::toggled, page, refresh);
    QObject::connect(state->input, &QLineEdit::returnPressed, page, [state, refresh] {
        // Stops the pending search; otherwise the timer would run the same one again shortly after
        // and rebuild the list the keyboard has just moved into.
        state->timer->stop();
        refresh();
        // The focus moves only to something that can be read: the results, or the examples when
        // the field is empty. If nothing was found, it stays in the field for another try.
        if (state->results->count() > 0) {
            state->results->setFocus(Qt::OtherFocusReason);
        } else if (!state->examples->isHidden()) {
            state->examples->setFocus(Qt::OtherFocusReason);
        }
    });
}

} // namespace

void MainWindow::connectPages()
{
    // A tool button pressed through the accessibility layer is clicked at once, input or not:
    // while a read or an import holds the program, its page opens once that is over.
    const auto afterHold = [this](void (MainWindow::*page)()) {
        return [this, page] { WindowHold::afterHold(this, [this, page] { (this->*page)(); }); };
    };
    if (auto* search = findChild<QToolButton*>(QStringLiteral("searchCases"))) {
        connect(search, &QToolButton::clicked, this, afterHold(&MainWindow::showSearchPage));
    }
    if (auto* historyButton = findChild<QToolButton*>(QStringLiteral("chartHistory"))) {
        connect(historyButton, &QToolButton::clicked, this, afterHold(&MainWindow::history));
    }
    if (auto* statistics = findChild<QToolButton*>(QStringLiteral("caseStatistics"))) {
        connect(statistics, &QToolButton::clicked, this, afterHold(&MainWindow::showStatisticsPage));
    }
    auto* find = new QShortcut(QKeySequence::Find, this);
    find->setContext(Qt::WindowShortcut);
    connect(find, &QShortcut::activated, this, &MainWindow::showSearchPage);
    connect(rail, &NavigationRail::settingsRequested, this, afterHold(&MainWindow::openSettings));

    // A case, or a history entry, in a window of its own; an open one comes to the front instead.
    connect(this, &MainWindow::openRecordRequested, this, &MainWindow::openRecord);
    connect(this, &MainWindow::openHistoryRequested, this, &MainWindow::openHistory);
}

// ---- Scaffolding shared by the list pages ----

QWidget* MainWindow::openListPage(const QString& title)
{
    // Only one list page is open at a time, so the present one has to go first. If it cannot,
    // because a history judgment was not saved, the result is null and the caller must stop, with
    // the old page still in place.
    if (!closeListPage()) {
        return nullptr;
    }
    auto* page = new QWidget(browserPages);
    // The page is registered before the caller fills it. The caller gives it its object name, by
    // which the other methods recognise the search and history pages, and makes it current in
    // browserPages once its content is ready.
    listPage = page;
    page->setAccessibleName(title);
    browserPages->addWidget(page);
    browserSummary->setText(title);
    browserSummary->show();
    backHeading->setBackAvailable(true);
    // These controls belong to the library list and would act on a list that is out of sight.
    // closeListPage does not show them again.
    for (QWidget* control : {static_cast<QWidget*>(newFolderButton), static_cast<QWidget*>(sortBox),
                 static_cast<QWidget*>(groupsOnly), selectionBar, pageBar}) {
        control->hide();
    }
    recordContent->setCurrentIndex(0);
    // The shortcut is a child of the page and goes with it, so Escape means going back only as
    // long as a list page stands. On the statistics page eventFilter takes the key first.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), page);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, &MainWindow::goBack);
    return page;
}

bool MainWindow::closeListPage()
{
    // Saving comes before anything is taken down, so false leaves the page exactly as it was. It
    // also runs when no list page is open, since history windows may hold judgments too.
    if (!saveHistoryJudgments(true)) {
        return false;
    }
    if (listPage == nullptr) {
        return true;
    }
    if (!statisticsPanel.isNull()) {
        // Undoes the application-wide filter showStatisticsPage installed. Left in place, it would
        // go on passing the whole program's events through this window.
        qApp->removeEventFilter(this);
        statisticsPanel->detach();
        // The panel deletes its summary page; the content column lets go of it now.
        if (QWidget* summary = statisticsPanel->summaryPage()) {
            recordContent->removeWidget(summary);
            summary->hide();
        }
        statisticsPanel.clear();
    }
    // The member is emptied before the page is taken apart. Slots that compare listPage with their
    // own page then see at once that it is no longer current, even though the widget itself lives
    // on a little longer.
    QWidget* page = std::exchange(listPage, nullptr);
    browserPages->removeWidget(page);
    page->hide();
    // Deletion waits for the event loop because this may be called from a signal of the page's own
    // list, as when a found group is opened. Deleting at once would destroy the sender in the
    // middle of its signal.
    page->deleteLater();
    // The history preview lives in the content column and not in the page, so it does not go with
    // the page. Clearing the pointer also keeps later saves from asking a detail that is on its
    // way out.
    if (!historyDetail.isNull()) {
        recordContent->removeWidget(historyDetail);
        historyDetail->deleteLater();
        historyDetail.clear();
    }
    recordContent->setCurrentIndex(0);
    return true;
}

// Asks every open history detail, the preview and those in windows of their own, to write its
// judgment. It stops at the first that fails and returns false, and details after that one are not
// asked. Callers take false as a reason to abandon what they were about to do.
bool MainWindow::saveHistoryJudgments(bool showError)
{
    // History details with an editable judgment answer the invokable
    // saveJudgment(bool); read-only previews have nothing to write.
    QList<QObject*> details;
    if (!historyDetail.isNull()) {
        details << historyDetail.data();
    }
    for (const QPointer<QMainWindow>& window : std::as_const(historyWindows)) {
        if (!window.isNull()) {
            for (QWidget* child : window->findChildren<QWidget*>(QStringLiteral("historyDetail"))) {
                details << child;
            }
        }
    }
    for (QObject* detail : std::as_const(details)) {
        // The method is looked up by signature at run time, so this code needs no common base
        // class for the details. Renaming saveJudgment or changing its parameter would make
        // details be skipped here without a compile error.
        if (detail->metaObject()->indexOfMethod("saveJudgment(bool)") < 0) {
            continue;
        }
        bool saved = true;
        // A direct call is needed for the return value: a queued one would come back before the
        // detail had answered.
        QMetaObject::invokeMethod(detail, "saveJudgment", Qt::DirectConnection, Q_RETURN_ARG(bool, saved),
                Q_ARG(bool, showError));
        if (!saved) {
            return false;
        }
    }
    return true;
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride) {
        return QMainWindow::eventFilter(watched, event);
    }
    auto* key = static_cast<QKeyEvent*>(event);
    // Keys of the number pad carry a modifier of their own. Masking it lets them count as pressed
    // without modifiers.
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    // Qt sends ShortcutOverride before the key press. Accepting it makes the key arrive as an
    // ordinary press instead of triggering a shortcut, and the action runs on that press alone, so
    // once per stroke. Auto-repeat is swallowed without acting: holding Backspace goes back one
    // step, not several.
    auto claim = [&](auto action) {
        event->accept();
        if (event->type() == QEvent::KeyPress && !key->isAutoRepeat()) {
            action();
        }
        return true;
    };
    if (!statisticsPanel.isNull()) {
        auto* widget = qobject_cast<QWidget*>(watched);
        // With the filter on the whole application, events of other windows and of objects that
        // are no widgets come through here too. Keys meant for an open popup or dialog, and keys
        // with modifiers, must pass unchanged, or Escape would close the page instead of the
        // popup.
        if (widget == nullptr || widget->window() != this || QApplication::activePopupWidget() != nullptr
                || QApplication::activeModalWidget() != nullptr || modifiers != Qt::NoModifier) {
            return QMainWindow::eventFilter(watched, event);
        }
        if (key->key() == Qt::Key_Escape) {
            // Claiming the key also silences the page's own Escape shortcut from openListPage, so
            // leaving happens once, by way of leaveStatistics with its checks and its care for the
            // focus.
            return claim([this] { leaveStatistics(); });
        }
        if (key->key() == Qt::Key_Backspace && !inEditableText(widget, this)) {
            return claim([this] { goBack(); });
        }
        return QMainWindow::eventFilter(watched, event);
    }
    if (listPage != nullptr && key->key() == Qt::Key_Backspace && modifiers == Qt::NoModifier) {
        auto* line = qobject_cast<QLineEdit*>(watched);
        // The exact class is compared, so a subclass of RecordBrowser does not count as the list
        // here. A line edit takes part only when it is empty; with text in it, Backspace must go
        // on deleting.
        const bool onList = watched->metaObject() == &RecordBrowser::staticMetaObject;
        if (onList || (line != nullptr && line->text().isEmpty())) {
            return claim([this] { goBack(); });
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

bool MainWindow::leaveStatistics()
{
    // The result says whether the statistics page was open, not whether it was left. False means
    // there was nothing to leave; true is also returned when unsaved work keeps the page open, so
    // a caller must not read it as closed.
    if (statisticsPanel.isNull()) {
        return false;
    }
    // Unsaved edits and judgments are dealt with before the focus moves. If either cannot be
    // saved, the page and the keyboard stay where they are.
    if (!ensureSavedBeforeClose(*store, this) || !saveHistoryJudgments(true)) {
        return true;
    }
    // The keyboard goes back to 统计 before the page goes: a page hidden with the focus in it
    // hands the focus on along the chain, and a reader would hear that control first.
    auto* button = findChild<QToolButton*>(QStringLiteral("caseStatistics"));
    if (button != nullptr && button->isVisible()) {
        button->setFocus(Qt::OtherFocusReason);
    }
    if (closeListPage()) {
        relist(QStringLiteral("返回失败"), [this] { refreshBrowser(QString(), true); });
    }
    return true;
}

void MainWindow::showRecord(const QString& recordId)
{
    // An empty id is the normal way to say that nothing is to be previewed. The detail is kept,
    // merely out of sight, and serves again for the next record.
    if (recordId.isEmpty()) {
        recordContent->setCurrentIndex(0);
        return;
    }
    guardAction(this, QStringLiteral("打开失败"), [&] {
        // One detail serves all previews: it is built for the first record and told to show
        // another after that. removeDetailOf may delete it, after which the next preview builds a
        // new one.
        if (recordDetail.isNull()) {
            recordDetail = new Detail(*store, recordId, recordContent);
            recordContent->addWidget(recordDetail);
            // The case is read beside the list it was chosen in: its stops come
            // right after the list's, before what the window made later.
            QWidget::setTabOrder(browser, recordDetail);
        } else {
            recordDetail->showRecord(recordId);
        }
        // Reached only when the record was loaded without an exception. After a failure the column
        // keeps showing what it showed before.
        recordContent->setCurrentWidget(recordDetail);
    });
}

void MainWindow::removeDetailOf(const QStringList& recordIds)
{
    if (recordDetail.isNull() || !recordIds.contains(recordDetail->shownRecordId())) {
        return;
    }
    // Has to be asked before the widget is removed, because the stack then picks another current
    // page and the answer would be lost.
    const bool shown = recordContent->currentWidget() == recordDetail;
    recordContent->removeWidget(recordDetail);
    // Deleted at once, not merely hidden, so nothing goes on showing a record from the given list.
    // The guarded pointer turns null by itself, which showRecord takes as the sign to build a new
    // detail.
    delete recordDetail.data();
    if (shown) {
        recordContent->setCurrentIndex(0);
    }
}

void MainWindow::openSettings()
{
    SettingsDialog dialog(*store, this);
    dialog.exec();
}

// ---- Search page ----

void MainWindow::showSearchPage()
{
    // The page is open already: only the focus moves to the field, and the words, filters and
    // results stay as they are.
    if (listPage != nullptr && listPage->objectName() == QLatin1String("searchPage")) {
        if (auto* input = listPage->findChild<QLineEdit*>()) {
            input->setFocus(Qt::OtherFocusReason);
        }
        return;
    }
    QWidget* page = openListPage(QStringLiteral("搜索卦例"));
    if (page == nullptr) {
        return;
    }
    page->setObjectName(QStringLiteral("searchPage"));
    // The refresh and the slots each keep a shared copy, so the state outlives this method and
    // lasts as long as something may still use it.
    auto state = std::make_shared<SearchPageState>();
    state->page = page;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(4, 2, 4, 2);
    addSearchInput(*state, layout, this);
    addSearchResults(*state, layout, this);

    const QPointer<QWidget> guard(page);
    // Both halves are needed. A closed page lives on until the event loop deletes it, and a timer
    // or a store signal may still arrive in that time; comparing with listPage rejects those,
    // while the guard covers the time after the deletion.
    auto current = [this, guard] { return !guard.isNull() && listPage == guard.data(); };
    auto refresh = [this, state, current] {
        if (!current()) {
            return;
        }
        // A search that comes by a timer while a read holds the program runs once it is over.
        if (WindowHold::held()) {
            // The timer is started again rather than the search dropped, so it is tried every 350
            // ms until the hold is over.
            state->timer->start();
            return;
        }
        guardAction(this, QStringLiteral("搜索失败"),
                [&] { searchCases(*state, *store, statusBar(), recordContent); });
    };
    connectSearchResults(state, current);
    connectSearchInput(state, refresh);

    // The list goes from under the keyboard: a reader hears only the search field.
    reportFocusAfter([&] {
        // The field is still empty, so this first run shows the examples and reads nothing from
        // the library. It comes before the page is made current, so the page appears with its
        // content in place.
        refresh();
        browserPages->setCurrentWidget(page);
        state->input->setFocus(Qt::ShortcutFocusReason);
    });
    // A change while a read holds the program (the search's own read included) is taken up once
    // it is over.
    connect(store, &Store::changed, page, [page, state, current] {
        // The page is checked when the hold ends and not when the signal comes, since it may have
        // been closed in between. Starting the timer instead of searching at once lets a burst of
        // changes end in one new read.
        WindowHold::afterHold(page, [state, current] {
            if (current()) {
                state->blocks.reset();
                state->timer->start();
            }
        });
    });
}

void MainWindow::connectSearchResults(const std::shared_ptr<SearchPageState>& state,
        const std::function<bool()>& current)
{
    // Opens one result. A case is requested by signal and the search page stays. A group has no
    // window of its own here: the search page closes, and the library list is shown at the group's
    // folder with the group expanded and chosen.
    auto openResult = [this, current](const QJsonObject& row) {
        if (row.isEmpty()) {
            return;
        }
        if (!row.value(QStringLiteral("groupHeader")).toBool()) {
            emit openRecordRequested(row.value(kId).toString());
            return;
        }
        // If a judgment cannot be saved, the page does not close and the group is not opened, and
        // the current folder stays unchanged.
        if (!current() || !closeListPage()) {
            return;
        }
        // Folder and expansion are set before the refresh, which builds the list from the window's
        // state; set afterwards, they would not show until the next refresh.
        currentFolder = row.value(QStringLiteral("folder")).toString();
        expandedGroups.insert(row.value(kId).toString());
        guardAction(this, QStringLiteral("打开失败"), [&] { refreshBrowser(row.value(kId).toString(), true); });
        browser->setFocus(Qt::OtherFocusReason);
    };

    QWidget* page = state->page;
    connect(state->results, &QListWidget::itemSelectionChanged, page, [this, state, current] {
        // Done even when the page is no longer current, as it touches nothing but the page's own
        // action. The preview below belongs to the window and is left alone in that case.
        state->openAction->setEnabled(!state->results->selectedItems().isEmpty());
        if (!current()) {
            return;
        }
        const QJsonObject row = rowObject(state->results->selectedItems().value(0));
        // A group header has no record to preview, so it empties the column just as having no
        // selection does.
        showRecord(row.isEmpty() || row.value(QStringLiteral("groupHeader")).toBool() ? QString()
                                                                                      : row.value(kId).toString());
    });
    connect(state->results, &QListWidget::itemActivated, page,
            [openResult](QListWidgetItem* item) { openResult(rowObject(item)); });
    connect(state->openAction, &QAction::triggered, page,
            [state, openResult] { openResult(rowObject(state->results->selectedItems().value(0))); });
}

// ---- Statistics page ----

void MainWindow::showStatisticsPage()
{
    // The page is built only when no panel exists. Called again while it is open, the method just
    // moves the focus into it.
    if (statisticsPanel.isNull()) {
        QWidget* page = openListPage(QStringLiteral("统计"));
        if (page == nullptr) {
            return;
        }
        page->setObjectName(QStringLiteral("statisticsPage"));
        auto* layout = new QVBoxLayout(page);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* panel = new StatisticsPanel(*store, page);
        statisticsPanel = panel;
        layout->addWidget(panel);
        page->setFocusProxy(panel);
        // The summary stands in the content column, outside the page. closeListPage therefore has
        // to take it out separately.
        recordContent->addWidget(panel->summaryPage());
        // Signals from a panel that is being closed may still come in while its deletion is
        // pending. Comparing the pointer keeps them from changing a content column that already
        // serves something else.
        auto stillCurrent = [this, panel] { return statisticsPanel.data() == panel; };
        connect(panel, &StatisticsPanel::showSummary, page, [this, panel, stillCurrent] {
            if (stillCurrent() && panel->summaryPage() != nullptr) {
                recordContent->setCurrentWidget(panel->summaryPage());
            }
        });
        connect(panel, &StatisticsPanel::previewRecord, page, [this, stillCurrent](const QString& id) {
            if (stillCurrent()) {
                showRecord(id);
            }
        });
        connect(panel, &StatisticsPanel::readRecord, page, [this, stillCurrent](const QString& id) {
            if (!stillCurrent()) {
                return;
            }
            showRecord(id);
            // The detail can be missing if the record could not be opened. Otherwise the focus
            // goes on into the plate's rows, which is what sets reading a record apart from
            // previewing it.
            if (!recordDetail.isNull()) {
                if (auto* rows = recordDetail->findChild<QWidget*>(QStringLiteral("plateRows"))) {
                    rows->setFocus(Qt::OtherFocusReason);
                }
            }
        });
        connect(panel, &StatisticsPanel::openRecord, this, &MainWindow::openRecordRequested);
        // Installed on the application because the keys must be caught whichever of the panel's
        // controls has the focus. closeListPage takes it off again.
        qApp->installEventFilter(this);
        browserPages->setCurrentWidget(page);
        recordContent->setCurrentWidget(panel->summaryPage());
    }
    statisticsPanel->focusContent();
}

// ---- Casting-history page ----

void MainWindow::history()
{
    if (listPage != nullptr && listPage->objectName() == QLatin1String("historyPage")) {
        listPage->setFocus(Qt::OtherFocusReason);
        return;
    }
    QWidget* page = openListPage(QStringLiteral("排盘历史"));
    if (page == nullptr) {
        return;
    }
    page->setObjectName(QStringLiteral("historyPage"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(4, 2, 4, 2);
    auto* top = new QLabel(QStringLiteral("保留最近100条。"), page);
    top->setObjectName(QStringLiteral("historyKeepNote"));
    layout->addWidget(top);
    auto* list = new RecordBrowser(page);
    list->setObjectName(QStringLiteral("historyList"));
    list->setAccessibleName(QStringLiteral("排盘历史"));
    list->setProperty("plainLibraryRows", true);
    list->setProperty("historyCards", true);
    list->setFont(QApplication::font());
    list->setSpacing(1);
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    QLabel* hint = addEmptyHint(list, QStringLiteral("暂无排盘历史"));
    hint->setObjectName(QStringLiteral("historyEmptyHint"));
    layout->addWidget(list, 1);
    page->setFocusProxy(list);
    list->installEventFilter(this);

    // Created without a parent; adding it to the content column makes that column its owner. Its
    // object name is the one saveHistoryJudgments searches for in the history windows.
    auto* preview = new HistoryDetail(*store, nullptr);
    preview->setObjectName(QStringLiteral("historyDetail"));
    preview->exitWidget = list;
    historyDetail = preview;
    recordContent->addWidget(preview);

    connect(list, &QListWidget::itemSelectionChanged, page, [this] { showHistorySelection(); });
    auto* buttons = new QDialogButtonBox(page);
    QPushButton* clear = buttons->addButton(QStringLiteral("清空历史"), QDialogButtonBox::ActionRole);
    clear->setObjectName(QStringLiteral("clearHistory"));
    QPushButton* actions = buttons->addButton(QStringLiteral("操作"), QDialogButtonBox::ActionRole);
    actions->setObjectName(QStringLiteral("historyActions"));
    layout->addWidget(buttons);
    auto* actionsAction = new QAction(QStringLiteral("所选历史的操作"), page);
    actionsAction->setObjectName(QStringLiteral("historyActionsAction"));
    // The action only clicks the button, so both take the same path. A disabled button ignores
    // click(), and the enabled states of the two are kept equal wherever they change.
    connect(actionsAction, &QAction::triggered, actions, &QPushButton::click);
    auto* clearAction = new QAction(clear->text(), page);
    clearAction->setObjectName(QStringLiteral("clearHistoryAction"));
    connect(clearAction, &QAction::triggered, clear, &QPushButton::click);
    page->addAction(actionsAction);
    page->addAction(clearAction);

    refreshHistoryPage();

    connect(list, &QWidget::customContextMenuRequested, page, [this, list](QPoint position) {
        // The menu works on the selection, so the entry under the pointer is selected first.
        // Otherwise a right click on one entry would offer to delete another.
        if (QListWidgetItem* item = list->itemAt(position)) {
            list->setCurrentItem(item, QItemSelectionModel::ClearAndSelect);
        }
        // A request with a negative x does not point into the list, so the menu opens at the
        // middle of the current row.
        if (position.x() < 0 && list->currentItem() != nullptr) {
            position = list->visualItemRect(list->currentItem()).center();
        }
        showHistoryMenu(position);
    });
    connect(actions, &QPushButton::clicked, page, [this, list] {
        if (QListWidgetItem* item = list->currentItem()) {
            showHistoryMenu(list->visualItemRect(item).center());
        }
    });
    connect(list, &QListWidget::itemActivated, page, [this, list](QListWidgetItem* item) {
        list->setCurrentItem(item, QItemSelectionModel::ClearAndSelect);
        emit openHistoryRequested(historyIdOf(item));
    });
    connect(clear, &QPushButton::clicked, page, [this] { clearHistoryList(); });
    // Both signals matter: the cards name the folders entries were saved to, so a change in the
    // library can alter them even when the history itself did not change.
    connect(store, &Store::changed, page, [this] { refreshHistoryPage(); });
    connect(store, &Store::historyChanged, page, [this] { refreshHistoryPage(); });
    connect(list, &QListWidget::itemSelectionChanged, page, [list, actions, actionsAction] {
        actions->setEnabled(!list->selectedItems().isEmpty());
        actionsAction->setEnabled(actions->isEnabled());
    });

    actions->setEnabled(false);
    actionsAction->setEnabled(false);
    browserPages->setCurrentWidget(page);
    list->setFocus(Qt::OtherFocusReason);
}

void MainWindow::refreshHistoryPage()
{
    if (listPage == nullptr || listPage->objectName() != QLatin1String("historyPage")) {
        return;
    }
    auto* list = listPage->findChild<RecordBrowser*>(QStringLiteral("historyList"));
    guardAction(this, QStringLiteral("读取失败"), [&] {
        // Rebuilding the list would otherwise run the selection slot for passing states and make
        // the preview jump. The method calls showHistorySelection itself once the rows stand.
        const QSignalBlocker blocker(list);
        const bool hadSelection = !list->selectedItems().isEmpty();
        const QString currentId = historyIdOf(list->currentItem());
        // The current entry is found again by its id, and this row number is only the fallback
        // when that entry is gone.
        int row = list->currentRow();
        const QJsonArray rows = store->history();
        // The names of the few folders the entries were saved to, looked up one by one: a library
        // may hold a million folders.
        QHash<QString, QString> folderNames;
        for (const QJsonValue& value : rows) {
            const QString folderId = value[QStringLiteral("caseFolder")].toString();
            if (!folderId.isEmpty() && !folderNames.contains(folderId)) {
                folderNames.insert(folderId, store->folder(folderId).value(QStringLiteral("name")).toString());
            }
        }
        list->clear();
        for (const QJsonValue& value : rows) {
            auto* item = new QListWidgetItem(list);
            fillHistoryItem(item, value.toObject(), folderNames);
            if (!currentId.isEmpty() && historyIdOf(item) == currentId) {
                row = list->count() - 1;
            }
        }
        // If the last of 5 entries is removed, row 4 becomes min(4, 3) = 3, the new last one. If
        // row 2 is removed, 2 stays and now holds the entry that followed. An empty list gives -1,
        // and no row is set.
        row = std::min(row, list->count() - 1);
        if (row >= 0) {
            // With nothing selected before, the row becomes current without being selected. The
            // keyboard has its place in the list, yet no preview opens that nobody asked for.
            list->setCurrentRow(row, hadSelection ? QItemSelectionModel::ClearAndSelect : QItemSelectionModel::NoUpdate);
        }
        list->setRowNumbering(0, list->count());
        // Called by hand because the list's signals are blocked. It must come before the buttons
        // are set, since it can move the selection back to the entry the preview still shows.
        showHistorySelection();
        const bool any = list->count() > 0;
        auto* clear = listPage->findChild<QPushButton*>(QStringLiteral("clearHistory"));
        auto* actions = listPage->findChild<QPushButton*>(QStringLiteral("historyActions"));
        clear->setEnabled(any);
        actions->setEnabled(!list->selectedItems().isEmpty());
        listPage->findChild<QAction*>(QStringLiteral("clearHistoryAction"))->setEnabled(clear->isEnabled());
        listPage->findChild<QAction*>(QStringLiteral("historyActionsAction"))->setEnabled(actions->isEnabled());
        auto* note = listPage->findChild<QLabel*>(QStringLiteral("historyKeepNote"));
        note->setText(QStringLiteral("保留最近100条。"));
        note->setVisible(any);
        auto* hint = list->findChild<QLabel*>(QStringLiteral("historyEmptyHint"));
        hint->setVisible(!any);
        list->setAccessibleDescription(any ? QString() : hint->text());
    });
}

void MainWindow::showHistorySelection()
{
    if (listPage == nullptr || listPage->objectName() != QLatin1String("historyPage") || historyDetail.isNull()) {
        return;
    }
    auto* list = listPage->findChild<RecordBrowser*>(QStringLiteral("historyList"));
    auto* preview = qobject_cast<HistoryDetail*>(historyDetail.data());
    // An entry that cannot be read has nothing to show; its card says why.
    const QJsonObject selected = rowObject(list->selectedItems().value(0));
    const QJsonObject entry = isUnreadableRow(selected) ? QJsonObject() : selected;
    // The preview may refuse the new entry and keep the one it shows. Accepting means the column
    // follows: an empty entry shows no preview, any other brings the preview to the front.
    if (preview->setHistory(entry)) {
        if (entry.isEmpty()) {
            recordContent->setCurrentIndex(0);
        } else {
            recordContent->setCurrentWidget(preview);
        }
        return;
    }
    const QString shown = preview->shownEntry().value(QStringLiteral("historyId")).toString();
    // The selection goes back to the entry still shown, so list and preview agree. Unblocked, this
    // would run the same slot again. The slot that enables the buttons was connected later in
    // history(), so it runs after this one and sees the final selection.
    const QSignalBlocker blocker(list);
    for (int i = 0; i < list->count(); ++i) {
        if (historyIdOf(list->item(i)) == shown) {
            list->setCurrentRow(i, QItemSelectionModel::ClearAndSelect);
        }
    }
}

void MainWindow::showHistoryMenu(const QPoint& position)
{
    // Judgments are saved before the item is looked up. A save that changes the history rebuilds
    // the list, and an item fetched earlier would then be deleted.
    if (!saveHistoryJudgments(true) || listPage == nullptr) {
        return;
    }
    QWidget* page = listPage;
    auto* list = page->findChild<RecordBrowser*>(QStringLiteral("historyList"));
    QListWidgetItem* item = list->selectedItems().value(0);
    if (item == nullptr) {
        return;
    }
    QJsonObject payload = rowObject(item);
    const bool unreadable = isUnreadableRow(payload);
    // Taken out, not just read: these fields describe the history entry, and what remains in the
    // payload is passed to addRecord as the new record. The item keeps its full object, as the
    // payload is a copy.
    const QString historyId = payload.take(QStringLiteral("historyId")).toString();
    const QString caseId = payload.take(QStringLiteral("caseId")).toString();
    const QString caseFolder = payload.take(QStringLiteral("caseFolder")).toString();
    payload.remove(QStringLiteral("historyTime"));

    QMenu menu(page);
    menu.setObjectName(QStringLiteral("historyMenu"));
    if (unreadable) {
        // Nothing of the entry can be read: the menu says so and offers its deletion alone.
        menu.addAction(QStringLiteral("无法读取：排盘历史资料已损坏"))->setEnabled(false);
        QAction* remove = menu.addAction(QStringLiteral("删除历史"));
        if (menu.exec(list->viewport()->mapToGlobal(position)) == remove) {
            removeHistoryEntry(historyId, list);
        }
        return;
    }
    QAction* view = menu.addAction(QStringLiteral("查看排盘"));
    QAction* save = menu.addAction(caseId.isEmpty() ? QStringLiteral("保存为卦例") : QStringLiteral("查看卦例"));
    QAction* join = menu.addAction(QStringLiteral("添加到已有卦例或卦例组"));
    // An entry without a case can always join. One that has a case can join only if that case is
    // in no group yet. If the lookup fails, the value stays false and the menu entry is disabled.
    bool joinable = caseId.isEmpty();
    guardAction(page, QStringLiteral("操作失败"), [&] { joinable = joinable || store->groupOfRecord(caseId).isEmpty(); });
    join->setEnabled(joinable);
    QAction* remove = menu.addAction(QStringLiteral("删除历史"));
    QAction* chosen = menu.exec(list->viewport()->mapToGlobal(position));
    if (chosen == nullptr) {
        return;
    }
    const QPointer<QWidget> guard(page);
    // The menu, the group chooser and the store's signals all let other code run, and the page may
    // be gone when the announcement is due.
    const QPointer<RecordBrowser> listGuard(list);
    guardAction(page, QStringLiteral("操作失败"), [&] {
        if (chosen == view) {
            emit openHistoryRequested(historyId);
        } else if (chosen == save && caseId.isEmpty()) {
            // Passing the main window as the parent tells saveHistoryAsCase that there is no
            // history window to close afterwards.
            saveHistoryAsCase(historyId, this);
        } else if (chosen == save) {
            emit openRecordRequested(caseId);
        } else if (chosen == remove) {
            removeHistoryEntry(historyId, list);
        } else if (chosen == join) {
            const GroupChoice choice = chooseCaseGroupTarget(page, *store, caseId, caseFolder, QJsonObject(), {});
            // An empty target means that no case or group was chosen, and nothing is written.
            if (choice.target.isEmpty()) {
                return;
            }
            payload.insert(QStringLiteral("folder"), choice.folder);
            const QString created = store->addRecord(payload, historyId, choice.target, choice.targetIsGroup,
                    choice.groupName);
            // An entry that had no case has just become one, so the new case is opened. One that
            // was already saved has merely joined a group, and the keyboard stays in the list with
            // a short announcement.
            if (caseId.isEmpty()) {
                emit openRecordRequested(created);
            } else if (!listGuard.isNull()) {
                platform::announce(listGuard, QStringLiteral("已加入卦例组"));
            }
        }
    });
}

void MainWindow::removeHistoryEntry(const QString& historyId, QWidget* list)
{
    const QPointer<QWidget> listGuard(list);
    guardAction(this, QStringLiteral("操作失败"), [&] { store->removeHistory(historyId); });
    if (!listGuard.isNull()) {
        listGuard->setFocus(Qt::OtherFocusReason);
        platform::announce(listGuard, QStringLiteral("已删除历史"));
    }
}

void MainWindow::clearHistoryList()
{
    // Saved first, so a judgment that cannot be written stops the clearing before the question is
    // even asked.
    if (!saveHistoryJudgments(true) || listPage == nullptr) {
        return;
    }
    QWidget* page = listPage;
    // No is the default button, so a hasty Return keeps the history, which could not be brought
    // back.
    const auto answer = QMessageBox::question(page, QStringLiteral("清空历史"),
            QStringLiteral("将清空全部排盘历史，已保存的卦例不受影响。此操作无法撤销。"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) {
        return;
    }
    const QPointer<QWidget> guard(page);
    // Spoken only when the store did not fail and the page still stands after the signals the
    // clearing sets off.
    if (guardAction(page, QStringLiteral("清空失败"), [this] { store->clearHistory(); }) && !guard.isNull()) {
        platform::announce(guard, QStringLiteral("已清空历史"));
    }
}

void MainWindow::saveHistoryAsCase(const QString& historyId, QWidget* parent)
{
    if (!saveHistoryJudgments(true)) {
        return;
    }
    // Looks the entry up in the store anew at each call. An entry that is gone gives an empty
    // object, on which the callers quietly stop. An unreadable one throws, so that guardAction
    // reports it instead of an empty case being saved.
    auto findEntry = [this, &historyId] {
        for (const QJsonValue& value : store->history()) {
            if (value[QStringLiteral("historyId")].toString() != historyId) {
                continue;
            }
            if (isUnreadableRow(value.toObject())) {
                throw std::runtime_error(unreadableHistoryText().toStdString());
            }
            return value.toObject();
        }
        return QJsonObject();
    };
    guardAction(parent, QStringLiteral("保存失败"), [&] {
        QJsonObject entry = findEntry();
        if (entry.isEmpty()) {
            return;
        }
        // An entry that already has a case is not saved a second time; it skips the dialog and
        // goes straight to writing pending edits and returning to the list.
        if (entry.value(QStringLiteral("caseId")).toString().isEmpty()) {
            FolderChoiceDialog dialog(parent);
            dialog.setObjectName(QStringLiteral("chooseHistoryFolder"));
            DialogPicker* folders = dialog.picker();
            folders->setObjectName(QStringLiteral("historyFolderChoice"));
            // Read light and beside the window: a library may hold a million folders.
            auto* choices = new FolderChoices(QString(), nullptr, folders);
            offerFolderChoices(folders, choices);
            // Kept as a function because the folders are read twice: once before the dialog opens
            // and again after a new folder was made in it.
            const auto readChoices = [this, choices] {
                WorkWait wait(statusBar());
                choices->read(*store, wait.callback());
                wait.finish();
            };
            readChoices();
            QDialogButtonBox* box = dialog.buttons();
            QPushButton* create = dialog.createButton();
            create->setObjectName(QStringLiteral("historyNewFolder"));
            QPushButton* ok = box->button(QDialogButtonBox::Ok);
            // Without a folder there is nowhere to save, so OK waits until one has been created.
            ok->setEnabled(folders->count() > 0);
            connect(box, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
            connect(create, &QPushButton::clicked, &dialog, [this, &dialog, folders, choices, readChoices, ok] {
                guardAction(&dialog, QStringLiteral("无法新建分类"), [&] {
                    const QString id = createFolder(*store, &dialog);
                    if (id.isEmpty()) {
                        return;
                    }
                    readChoices();
                    // The new folder is chosen at once. If it is not among the choices, rowOf's
                    // negative answer becomes row 0.
                    folders->setCurrentIndex(std::max(0, choices->rowOf(id)));
                    ok->setEnabled(folders->count() > 0);
                });
            });
            folders->setFocus(Qt::OtherFocusReason);
            // Judgments are saved again because the dialog ran an event loop in the meantime, in
            // which one may have been edited.
            if (dialog.exec() != QDialog::Accepted || !saveHistoryJudgments(true)) {
                return;
            }
            // Read again after the dialog for the same reason: the entry may have been deleted or
            // its judgment changed while the folder was being chosen.
            entry = findEntry();
            if (entry.isEmpty()) {
                return;
            }
            // These fields belong to the history entry alone and must not end up in the case. The
            // history id goes to addRecord as an argument of its own.
            for (const char* key : {"historyId", "historyTime", "caseId", "caseFolder"}) {
                entry.remove(QLatin1String(key));
            }
            entry.insert(QStringLiteral("folder"), folders->currentData().toString());
            store->addRecord(entry, historyId, QString(), true, QString());
        }
        // The case counts as saved only once pending edits are written. On failure the user is
        // told, and the return to the list, the closing of the window and the announcement are all
        // left out.
        if (!store->flushEdits()) {
            QMessageBox::critical(parent, QStringLiteral("保存失败"),
                    QStringLiteral("修改尚未保存。请检查磁盘空间和文件夹权限，保存成功后再关闭。\n") + store->lastError());
            return;
        }
        // Opens the history page, or just focuses it if it is already open. Another list page that
        // refuses to close keeps it from opening; the list is then missing and the method ends.
        history();
        auto* list = listPage != nullptr ? listPage->findChild<RecordBrowser*>(QStringLiteral("historyList")) : nullptr;
        if (list == nullptr) {
            return;
        }
        for (int i = 0; i < list->count(); ++i) {
            if (historyIdOf(list->item(i)) == historyId) {
                list->setCurrentRow(i, QItemSelectionModel::ClearAndSelect);
                list->scrollToItem(list->item(i), QAbstractItemView::EnsureVisible);
                break;
            }
        }
        // Called from a history window, that window has done its work and closes. If it refuses to
        // close, the keyboard stays with it and nothing is announced.
        if (parent != this && parent != nullptr && !parent->close()) {
            return;
        }
        // Runs once control is back in the event loop, so the closing of the other window does not
        // take the focus away again. With the list as context, the call is dropped if the list is
        // deleted first.
        QTimer::singleShot(0, list, [this, list] {
            platform::bringToFront(this);
            list->setFocus(Qt::OtherFocusReason);
            platform::announce(list, QStringLiteral("已保存"));
        });
    });
}
