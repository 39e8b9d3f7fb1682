/*
 * Lets the user choose what to count, shows the totals, and lists the cases behind a total. A
 * stack holds the pages for modes, folders and cases, while the summary with the date entry and
 * totals is a separate page outside that stack. User actions set the state fields (mode, period,
 * folderId, stateRow, pageOffset, showingRecords) and then call refresh, which reads the store
 * again and updates the widgets from those fields; store changes reach the same refresh through a
 * timer. Fields therefore have to be set before refresh, and focus is moved after it, once it is
 * known what is visible and whether reading failed.
 */
#include "mainwindow/StatisticsPanel.h"

#include "chartview/ActionGuard.h"
#include "chartview/BrowserRole.h"
#include "chartview/BrowserRows.h"
#include "chartview/FocusEntryReport.h"
#include "library/ListPages.h"
#include "chartview/RecordBrowser.h"
#include "chartview/VerificationStatus.h"
#include "mainwindow/StatisticsDelegate.h"
#include "platform/Announcement.h"
#include "store/Store.h"

#include <QActionGroup>
#include <QApplication>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>

namespace {

// The page size of the store query and the step of pageOffset at once, so offsets run 0, 200, 400.
constexpr int kPageSize = 200;
// Holds the folder's name for selectFolder, apart from the text the row displays.
constexpr int kFolderNameRole = Qt::UserRole + 40;

RecordBrowser* createPlainList(const QString& accessibleName, const QString& objectName, QWidget* parent)
{
    RecordBrowser* list = createPlainLibraryList(accessibleName, parent);
    list->setObjectName(objectName);
    return list;
}

// Whether focus lies in root or below it.
bool holdsFocus(const QWidget* root)
{
    const QWidget* focus = QApplication::focusWidget();
    return root != nullptr && focus != nullptr && (focus == root || root->isAncestorOf(focus));
}

} // namespace

// The index into this list is used throughout as the state: row of the totals list, stateRow and
// index into the labels. Entry 0, the null string, is the key for the total over all states.
const QStringList& statisticsStates()
{
    static const QStringList states{QString(), QStringLiteral("unknown"), QStringLiteral("verified"),
            QStringLiteral("failed")};
    return states;
}

// Runs parallel to statisticsStates; both lists must keep the same length and order.
const QStringList& statisticsStateLabels()
{
    static const QStringList labels{QStringLiteral("全部"), QStringLiteral("未知"), QStringLiteral("已应验"),
            QStringLiteral("未应验")};
    return labels;
}

StatisticsPanel::StatisticsPanel(Store& store, QWidget* parent)
    : QWidget(parent)
    , store(&store)
{
    setObjectName(QStringLiteral("statisticsPanel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    stack = new QStackedWidget(this);
    layout->addWidget(stack);

    modesList = createPlainList(QStringLiteral("统计方式"), QStringLiteral("statisticsModes"), stack);
    // The order fixes the mode numbers, since selectMode stores the row as the mode: 0 everything,
    // 1 by date, 2 by folder.
    for (const char* text : {"全部统计", "按时间统计", "按分类统计"}) {
        modesList->addItem(QString::fromUtf8(text));
    }
    stack->addWidget(modesList);

    foldersList = new RecordBrowser(stack);
    foldersList->setObjectName(QStringLiteral("statisticsFolders"));
    foldersList->setAccessibleName(QStringLiteral("参与统计的分类"));
    foldersEmptyHint = addEmptyHint(foldersList, QStringLiteral("暂无参与统计的分类"));
    stack->addWidget(foldersList);

    stack->addWidget(buildRecordPage());
    summary = buildSummaryPage();

    refreshTimer = new QTimer(this);
    // Store changes arriving in a burst restart this zero timer, so they end in one refresh once
    // control returns to the event loop, rather than one each.
    refreshTimer->setSingleShot(true);
    refreshTimer->setInterval(0);
    connectWidgets();

    // Comes after connectWidgets on purpose: moving from no row to row 0 fires selectMode, which
    // sets the mode, hides the date row and makes the first refresh.
    modesList->setCurrentRow(0);
    showStackPage(modesList);
}

// The summary page is created without a parent, so the stack does not delete it with the other
// pages. If it has been given a parent since, its destructor takes it out of that parent's
// children.
StatisticsPanel::~StatisticsPanel()
{
    delete summary.data();
}

QWidget* StatisticsPanel::buildRecordPage()
{
    recordsPage = new QWidget(stack);
    auto* layout = new QVBoxLayout(recordsPage);
    layout->setContentsMargins(0, 0, 0, 0);
    recordsLabel = new QLabel(recordsPage);
    recordsLabel->setObjectName(QStringLiteral("statisticsRecordsLabel"));
    recordsLabel->setWordWrap(true);
    layout->addWidget(recordsLabel);
    recordsList = new RecordBrowser(recordsPage);
    recordsList->setObjectName(QStringLiteral("statisticsRecords"));
    recordsList->setAccessibleName(QStringLiteral("统计卦例"));
    recordsList->setContextMenuPolicy(Qt::CustomContextMenu);
    recordsEmptyHint = addEmptyHint(recordsList, QStringLiteral("暂无符合条件的卦例"));
    layout->addWidget(recordsList, 1);
    pageRow = new QWidget(recordsPage);
    auto* pageLayout = new QHBoxLayout(pageRow);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    previousButton = new QPushButton(QStringLiteral("上一页"), pageRow);
    previousButton->setObjectName(QStringLiteral("statisticsPreviousPage"));
    nextButton = new QPushButton(QStringLiteral("下一页"), pageRow);
    nextButton->setObjectName(QStringLiteral("statisticsNextPage"));
    pageLayout->addWidget(previousButton);
    pageLayout->addWidget(nextButton);
    layout->addWidget(pageRow);
    // Focus given to the page lands in the list, which focusContent relies on when this page is
    // the current one.
    recordsPage->setFocusProxy(recordsList);
    return recordsPage;
}

QWidget* StatisticsPanel::buildSummaryPage()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("statisticsSummaryPage"));
    auto* layout = new QVBoxLayout(page);
    rangeLabel = new QLabel(page);
    rangeLabel->setObjectName(QStringLiteral("statisticsRange"));
    rangeLabel->setWordWrap(true);
    layout->addWidget(rangeLabel);

    dateRow = new QWidget(page);
    auto* dateLayout = new QVBoxLayout(dateRow);
    dateLayout->setContentsMargins(0, 0, 0, 0);
    auto* caption = new QLabel(QStringLiteral("按保存日期统计（北京时间）"), dateRow);
    dateLayout->addWidget(caption);
    auto* inputRow = new QHBoxLayout;
    dateEdit = new QLineEdit(dateRow);
    dateEdit->setObjectName(QStringLiteral("statisticsDate"));
    dateEdit->setAccessibleName(QStringLiteral("统计日期"));
    dateEdit->setPlaceholderText(QStringLiteral("年份、年月或年月日，例如2026、202611、20261112"));
    dateEdit->setAccessibleDescription(QStringLiteral("输入4位年份、6位年月或8位年月日，按回车查看统计"));
    caption->setBuddy(dateEdit);
    inputRow->addWidget(dateEdit, 1);
    auto* apply = new QPushButton(QStringLiteral("查看统计"), dateRow);
    apply->setObjectName(QStringLiteral("statisticsApplyDate"));
    apply->setProperty("primaryAction", true);
    inputRow->addWidget(apply);
    dateLayout->addLayout(inputRow);
    layout->addWidget(dateRow);
    connect(apply, &QPushButton::clicked, this, &StatisticsPanel::applyDate);

    messageLabel = new QLabel(page);
    messageLabel->setObjectName(QStringLiteral("statisticsMessage"));
    messageLabel->setWordWrap(true);
    // Keeps the message out of the Tab order while a click can still focus it.
    messageLabel->setFocusPolicy(Qt::ClickFocus);
    layout->addWidget(messageLabel);
    retryButton = new QPushButton(QStringLiteral("重试"), page);
    retryButton->setObjectName(QStringLiteral("statisticsRetry"));
    layout->addWidget(retryButton, 0, Qt::AlignLeft);

    totalsList = createPlainList(QStringLiteral("统计结果"), QStringLiteral("statisticsTotals"), page);
    totalsList->setFrameShape(QFrame::NoFrame);
    totalsList->setAutoFillBackground(false);
    totalsList->viewport()->setAutoFillBackground(false);
    QSizePolicy keep = totalsList->sizePolicy();
    // The totals list takes the stretch of the layout. Keeping its space while hidden stops the
    // message and the note from shifting when the totals make way for them.
    keep.setRetainSizeWhenHidden(true);
    totalsList->setSizePolicy(keep);
    totalsList->setItemDelegate(new StatisticsDelegate(totalsList));
    // The rows are made once, in the order of statisticsStates, and refreshSteps only rewrites
    // their data. That keeps the current row through a refresh and makes the row number the state
    // index.
    for (const QString& state : statisticsStates()) {
        auto* item = new QListWidgetItem(totalsList);
        item->setData(Qt::UserRole, state);
    }
    totalsList->setCurrentRow(0);
    layout->addWidget(totalsList, 1);

    auto* note = new QLabel(QStringLiteral("各状态占比以统计总数为分母，包含未知。卦例组内每条卦例计一次；未计入统计的分类不参与。"),
            page);
    note->setWordWrap(true);
    layout->addWidget(note);
    page->setFocusProxy(totalsList);
    QWidget::setTabOrder(dateEdit, apply);
    QWidget::setTabOrder(apply, totalsList);

    auto* f4 = new QShortcut(QKeySequence(Qt::Key_F4), page);
    f4->setContext(Qt::WindowShortcut);
    // F4 goes to the first of these that is shown: date entry, totals, retry button, and otherwise
    // the message. The date entry comes first because in date mode nothing can be counted until it
    // is filled.
    connect(f4, &QShortcut::activated, this, [this] {
        QWidget* target = messageLabel;
        if (dateRow->isVisibleTo(summary)) {
            target = dateEdit;
        } else if (totalsList->isVisibleTo(summary)) {
            target = totalsList;
        } else if (retryButton->isVisibleTo(summary)) {
            target = retryButton;
        }
        target->setFocus(Qt::ShortcutFocusReason);
    });
    return page;
}

void StatisticsPanel::connectWidgets()
{
    connect(store, &Store::changed, this, [this] {
        if (live) {
            refreshTimer->start();
        }
    });
    connect(refreshTimer, &QTimer::timeout, this, &StatisticsPanel::refresh);
    connect(modesList, &QListWidget::currentRowChanged, this, &StatisticsPanel::selectMode);
    // Moving through the modes already switches them through currentRowChanged; activation adds
    // the move of the focus to where the user goes on.
    connect(modesList, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* item) { activateMode(modesList->row(item)); });
    connect(foldersList, &QListWidget::currentItemChanged, this,
            [this](QListWidgetItem* current) { selectFolder(current); });
    connect(foldersList, &QListWidget::itemActivated, this, [this] {
        if (!failed && totalsList->isVisibleTo(summary)) {
            totalsList->setFocus(Qt::OtherFocusReason);
        }
    });
    connect(dateEdit, &QLineEdit::returnPressed, this, &StatisticsPanel::applyDate);
    // In date mode the totals belong to the applied period, so they go as soon as the text differs
    // from what was typed before. Other modes ignore the field, and their totals stay.
    connect(dateEdit, &QLineEdit::textChanged, this, [this] {
        if (mode != 1) {
            return;
        }
        totalsList->hide();
        retryButton->hide();
        messageLabel->setText(QStringLiteral("输入已更改，点击“查看统计”后更新"));
        messageLabel->show();
    });
    connect(totalsList, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* item) { openStatus(totalsList->row(item)); });
    connect(recordsList, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* current) {
        // Changes of the current row count as a choice only while the cases are open; otherwise
        // they would put a preview over the summary.
        if (!showingRecords) {
            return;
        }
        // A case that cannot be read has nothing to preview; its row says why.
        if (current != nullptr && current->data(BrowserRole::UnreadableRole).toBool()) {
            emit showSummary();
        } else {
            emit previewRecord(current != nullptr ? current->data(BrowserRole::IdRole).toString() : QString());
        }
    });
    connect(recordsList, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        if (item->data(BrowserRole::UnreadableRole).toBool()) {
            QMessageBox::warning(this, QStringLiteral("打开失败"), unreadableCaseText());
        } else {
            emit readRecord(item->data(BrowserRole::IdRole).toString());
        }
    });
    connect(recordsList, &RecordBrowser::verificationClicked, this, &StatisticsPanel::cycleRecordStatus);
    connect(recordsList, &QWidget::customContextMenuRequested, this, &StatisticsPanel::showRecordMenu);
    connect(previousButton, &QPushButton::clicked, this, [this] { turnPage(-1); });
    connect(nextButton, &QPushButton::clicked, this, [this] { turnPage(1); });
    connect(retryButton, &QPushButton::clicked, this, [this] {
        refresh();
        // A retry that succeeded hides the button that had the focus, so the focus is handed to
        // the list now in use. After another failure it stays on the button.
        if (!failed) {
            (showingRecords ? recordsList : totalsList)->setFocus(Qt::OtherFocusReason);
        }
    });
}

// The panel's focus proxy has to follow the current page, or focus given to the panel would go to
// a page that is hidden.
void StatisticsPanel::showStackPage(QWidget* page)
{
    stack->setCurrentWidget(page);
    setFocusProxy(page);
}

void StatisticsPanel::focusContent()
{
    stack->currentWidget()->setFocus(Qt::ShortcutFocusReason);
}

// Cuts the panel off from store updates: the pending refresh is dropped, and later calls of
// refresh return at once because live is false.
void StatisticsPanel::detach()
{
    live = false;
    refreshTimer->stop();
    disconnect(store, nullptr, this, nullptr);
}

// Turns an exception from any step into the failure display, so callers get no exception but have
// to look at failed afterwards. Steps done before the throw stay done.
void StatisticsPanel::refresh()
{
    if (!live) {
        return;
    }
    try {
        refreshSteps();
    } catch (const std::exception&) {
        showFailure();
    }
}

// The case rows are left in place but disabled, so a later successful refresh can still find the
// selected case and the scroll position. failed stays set until refreshSteps gets past loadFolders
// again.
void StatisticsPanel::showFailure()
{
    failed = true;
    totalsList->hide();
    messageLabel->setText(QStringLiteral("暂时无法读取统计，请重试。"));
    messageLabel->show();
    retryButton->show();
    recordsList->setEnabled(false);
    pageRow->hide();
    recordsEmptyHint->hide();
    if (showingRecords) {
        recordsLabel->setText(QStringLiteral("暂时无法读取统计明细"));
    }
    emit showSummary();
}

// loadFolders has to come first: it may clear folderId, which the test for readable depends on.
// The counts come before the cases, because loadRecords takes its total and page limits from them.
void StatisticsPanel::refreshSteps()
{
    loadFolders();
    failed = false;
    retryButton->hide();
    recordsList->setEnabled(true);
    rangeLabel->setText(QStringLiteral("统计范围：%1").arg(scopeText()));
    // By date, the field must still hold the applied period: after applying 2026 and typing on to
    // 20261, nothing is read until the date is applied again. By folder, one must be selected.
    const bool readable = mode == 0 || (mode == 1 && !period.isEmpty() && dateEdit->text().trimmed() == period)
                          || (mode == 2 && !folderId.isEmpty());
    if (!readable) {
        totalsList->hide();
        messageLabel->setText(mode == 1 ? QStringLiteral("输入保存年份、年月或日期后，点击“查看统计”")
                                        : QStringLiteral("请在左侧选择参与统计的分类"));
        messageLabel->show();
        // The open cases have lost their scope, for instance because their folder no longer takes
        // part in the statistics. The panel steps back to the list where a new choice can be made
        // and takes the focus along.
        if (showingRecords) {
            showingRecords = false;
            showStackPage(mode == 2 ? static_cast<QWidget*>(foldersList) : modesList);
            emit showSummary();
            focusContent();
        }
        return;
    }
    counts = store->statisticsCounts(folderScope(), periodScope());
    // The total is the denominator of the shares below.
    const qint64 total = counts.count(QString());
    for (int i = 0; i < statisticsStates().size(); ++i) {
        const qint64 n = counts.count(statisticsStates()[i]);
        const QString label = statisticsStateLabels()[i];
        QListWidgetItem* item = totalsList->item(i);
        QString text = QStringLiteral("%1，%2条").arg(label).arg(n);
        item->setData(StatisticsRole::LabelRole, QStringLiteral("%1：%2条").arg(label).arg(n));
        // Rows after the first get a share and a fraction, for example 3 of 12 gives 0.25, and a
        // total of 0 gives 0.0 instead of a division by zero. Row 0 never gets a FractionRole,
        // which is why the delegate draws no bar for it.
        if (i > 0) {
            const QString share = formatShare(n, total);
            text += QStringLiteral("，占%1").arg(share);
            item->setData(StatisticsRole::ShareRole, share);
            item->setData(StatisticsRole::FractionRole, total == 0 ? 0.0 : double(n) / double(total));
        } else {
            item->setData(StatisticsRole::ShareRole, QString());
        }
        item->setText(text);
        item->setData(Qt::AccessibleTextRole, text + QStringLiteral("，回车查看卦例"));
    }
    totalsList->show();
    // With nothing to count, the totals stay visible with their zeros and the message appears as
    // well.
    messageLabel->setText(total != 0 ? QString() : QStringLiteral("暂无符合条件的卦例"));
    messageLabel->setVisible(total == 0);
    if (showingRecords) {
        loadRecords();
    }
}

// Outside folder mode the null string is passed, so a folder left over from an earlier visit does
// not narrow the counts.
QString StatisticsPanel::folderScope() const
{
    return mode == 2 ? folderId : QString();
}

// The same for the date: period survives a change of mode and must not restrict the other modes.
QString StatisticsPanel::periodScope() const
{
    return mode == 1 ? period : QString();
}

void StatisticsPanel::loadFolders()
{
    const QJsonArray folders = store->statisticsFolders();
    QStringList ids;
    for (const QJsonValue& folder : folders) {
        ids << folder[QStringLiteral("id")].toString();
    }
    // Selecting the item again below would otherwise fire selectFolder, which calls refresh and
    // with it this method again.
    const QSignalBlocker blocker(foldersList);
    bool same = foldersList->count() == ids.size();
    for (int i = 0; same && i < ids.size(); ++i) {
        same = foldersList->item(i)->data(Qt::UserRole).toString() == ids[i];
    }
    // The items are replaced only when the ids or their order changed. Otherwise names and counts
    // are rewritten in place, which keeps the selection and the scroll position.
    if (!same) {
        foldersList->clear();
        for (int i = 0; i < ids.size(); ++i) {
            new QListWidgetItem(foldersList);
        }
    }
    for (int i = 0; i < ids.size(); ++i) {
        const QString name = folders[i][QStringLiteral("name")].toString();
        const QString count = QStringLiteral("%1条卦例").arg(folders[i][QStringLiteral("count")].toInteger());
        QListWidgetItem* item = foldersList->item(i);
        item->setText(name);
        item->setData(Qt::UserRole, ids[i]);
        item->setData(BrowserRole::IsFolderRole, true);
        item->setData(BrowserRole::SummaryRole, count);
        item->setData(kFolderNameRole, name);
        item->setData(Qt::AccessibleTextRole, name + QLatin1Char(' ') + count);
        // Restores the selection after a rebuild, and picks up a new name if the folder was
        // renamed.
        if (ids[i] == folderId) {
            foldersList->setCurrentItem(item);
            folderName = name;
        }
    }
    // The selected folder is gone from the statistics. Clearing its id makes refreshSteps ask for
    // a new choice instead of counting it.
    if (!folderId.isEmpty() && !ids.contains(folderId)) {
        folderId.clear();
        folderName.clear();
    }
    foldersEmptyHint->setVisible(ids.isEmpty());
    foldersList->setAccessibleDescription(ids.isEmpty()
                                                  ? QStringLiteral("暂无参与统计的分类，可在分类菜单中勾选计入统计")
                                                  : QString());
    foldersList->setRowNumbering(0, static_cast<int>(ids.size()));
}

// In date mode the label comes from parsing period again; this is text applyDate has already
// accepted. Before a date is applied, the general wording is used.
QString StatisticsPanel::scopeText() const
{
    if (mode == 1 && !period.isEmpty()) {
        return parseStatisticsPeriod(period).label + QStringLiteral("，全部参与统计的分类");
    }
    if (mode == 2) {
        return folderName.isEmpty() ? QStringLiteral("按分类统计") : folderName;
    }
    return QStringLiteral("全部参与统计的分类");
}

// Fills the list with one page of cases for stateRow while keeping the user's place: the same case
// if it is still on the page, otherwise the nearest row. It expects counts to be fresh for the
// current scope.
void StatisticsPanel::loadRecords()
{
    const QString state = statisticsStates()[stateRow];
    const qint64 total = counts.count(state);
    // The offset of the last page: 401 cases give 400, 400 give 200, and none gives 0. Clamping to
    // it moves the user back a page when the last one has emptied, and also bounds what turnPage
    // adds or subtracts.
    const int last = static_cast<int>(std::max<qint64>(0, ((total - 1) / kPageSize) * kPageSize));
    pageOffset = std::max(0, std::min(pageOffset, last));

    // Selection, scroll position and focus have to be noted before the list is cleared below.
    QListWidgetItem* current = recordsList->currentItem();
    const QString rememberedId = current != nullptr ? current->data(BrowserRole::IdRole).toString() : QString();
    const int rememberedRow = recordsList->currentRow();
    const int scroll = recordsList->verticalScrollBar()->value();
    // Asks about the widget that contains the summary, not about this panel: whether the user is
    // working on the content side.
    const bool focusInContent = holdsFocus(summary != nullptr ? summary->parentWidget() : nullptr);

    const QJsonArray rows = store->statisticsPage(folderScope(), periodScope(), state, pageOffset, kPageSize);
    QString currentId;
    {
        // Clearing and refilling changes the current item several times. With signals blocked, the
        // preview is requested once, after the final selection is known.
        const QSignalBlocker blocker(recordsList);
        recordsList->clear();
        for (const QJsonValue& value : rows) {
            const QJsonObject row = value.toObject();
            const QString title = listedCaseTitle(row);
            auto* item = new QListWidgetItem(title, recordsList);
            const QString id = row[QStringLiteral("id")].toString();
            item->setData(BrowserRole::IdRole, id);
            // Has to run before the folder line is added, since the lines below read the date and
            // accessible texts back from the item and extend them.
            fillRecordItem(item, row, title);
            QString folderLine = QStringLiteral("分类：%1").arg(row[QStringLiteral("folderName")].toString());
            const QString groupName = row[QStringLiteral("groupName")].toString();
            if (!groupName.isEmpty()) {
                folderLine += QStringLiteral("，卦例组：%1").arg(groupName);
            }
            item->setData(BrowserRole::DateRole,
                    item->data(BrowserRole::DateRole).toString() + QLatin1Char('\n') + folderLine);
            item->setData(Qt::AccessibleTextRole,
                    item->data(Qt::AccessibleTextRole).toString() + QStringLiteral("，") + folderLine);
            if (id == rememberedId && !rememberedId.isEmpty()) {
                recordsList->setCurrentItem(item);
                currentId = id;
            }
        }
        if (currentId.isEmpty() && recordsList->count() > 0) {
            // The case is gone, so the row that took its place is selected, or the last one: row 5
            // with five cases left becomes row 4. With no earlier row, -1 becomes 0, the top of
            // the page.
            recordsList->setCurrentRow(std::max(0, std::min(rememberedRow, recordsList->count() - 1)));
            currentId = recordsList->currentItem()->data(BrowserRole::IdRole).toString();
        }
        // The old scroll value only fits if the same case is still selected; otherwise the new
        // selection is brought into view.
        if (!rememberedId.isEmpty() && rememberedId == currentId) {
            recordsList->verticalScrollBar()->setValue(scroll);
        } else if (QListWidgetItem* item = recordsList->currentItem()) {
            recordsList->scrollToItem(item);
        }
    }
    recordsList->setRowNumbering(pageOffset, static_cast<int>(total));
    const QString label = statisticsStateLabels()[stateRow];
    QString heading = QStringLiteral("%1 · %2卦例，共%3条").arg(scopeText(), label).arg(total);
    if (total > kPageSize) {
        // Rounds the page count up: 401 cases make (401 + 199) / 200 = 3 pages, and offset 200 is
        // page 2.
        heading += QStringLiteral("，第%1页／共%2页").arg(pageOffset / kPageSize + 1).arg((total + kPageSize - 1) / kPageSize);
    }
    recordsLabel->setText(heading);
    recordsList->setAccessibleName(label + QStringLiteral("卦例"));
    recordsEmptyHint->setVisible(rows.isEmpty());
    recordsList->setAccessibleDescription(rows.isEmpty() ? recordsEmptyHint->text() : QString());
    pageRow->setVisible(total > kPageSize);
    previousButton->setEnabled(pageOffset > 0);
    nextButton->setEnabled(pageOffset + kPageSize < total);
    // True when the selected case was replaced or vanished. After openStatus or turnPage no case
    // is remembered, so opening a list or turning a page does not count as moved.
    const bool moved = !rememberedId.isEmpty() && rememberedId != currentId;
    // The content side was showing a case that is no longer the selected one, so the focus returns
    // to the list.
    if (moved && focusInContent) {
        recordsList->setFocus(Qt::OtherFocusReason);
    }
    const bool previewable = recordsList->currentItem() != nullptr
                             && !recordsList->currentItem()->data(BrowserRole::UnreadableRole).toBool();
    // Stands in for the signals blocked above. An empty id withdraws the preview, and the summary
    // is shown in its place when there is no case or it cannot be read.
    emit previewRecord(previewable ? currentId : QString());
    if (!previewable) {
        emit showSummary();
    }
    // The focus may have been in the list all along, in which case the changed selection has to be
    // announced explicitly.
    if (moved && recordsList->hasFocus()) {
        if (rows.isEmpty()) {
            platform::announce(recordsList, recordsEmptyHint->text());
        } else {
            announceBrowserSelection(recordsList);
        }
    }
}

// Starts the new mode from its totals: showingRecords is cleared before refresh, so no cases are
// loaded. period and folderId are kept, so coming back to a mode shows its last result if that is
// still valid.
void StatisticsPanel::selectMode(int row)
{
    if (row < 0) {
        return;
    }
    mode = row;
    stateRow = 0;
    pageOffset = 0;
    showingRecords = false;
    dateRow->setVisible(mode == 1);
    refresh();
    emit showSummary();
}

void StatisticsPanel::activateMode(int row)
{
    if (row == 2) {
        showStackPage(foldersList);
        // Fetches the folders before a first one is chosen. Selecting row 0 then runs
        // selectFolder, so the totals appear without a further key press.
        refresh();
        if (foldersList->count() > 0 && foldersList->currentItem() == nullptr) {
            foldersList->setCurrentRow(0);
        }
        foldersList->setFocus(Qt::OtherFocusReason);
    } else if (row == 1) {
        dateEdit->setFocus(Qt::OtherFocusReason);
    } else if (row == 0 && !failed) {
        totalsList->setFocus(Qt::OtherFocusReason);
    }
}

// A null item means nothing is selected; both fields become empty and refresh asks for a folder.
void StatisticsPanel::selectFolder(QListWidgetItem* current)
{
    folderId = current != nullptr ? current->data(Qt::UserRole).toString() : QString();
    folderName = current != nullptr ? current->data(kFolderNameRole).toString() : QString();
    refresh();
    emit showSummary();
}

void StatisticsPanel::applyDate()
{
    try {
        // Called only to validate. Rejected input leaves the previous period untouched, and the
        // text of the exception is what the user sees and hears.
        parseStatisticsPeriod(dateEdit->text());
    } catch (const std::invalid_argument& error) {
        totalsList->hide();
        retryButton->hide();
        messageLabel->setText(QString::fromUtf8(error.what()));
        messageLabel->show();
        dateEdit->setFocus(Qt::OtherFocusReason);
        platform::announce(dateEdit, messageLabel->text());
        return;
    }
    // Trimmed just as refreshSteps trims the field before comparing, so " 2026 " counts as the
    // applied 2026.
    period = dateEdit->text().trimmed();
    pageOffset = 0;
    refresh();
    if (!failed) {
        totalsList->setCurrentRow(0);
        totalsList->setFocus(Qt::OtherFocusReason);
    }
}

// The row number is the state index. showingRecords is set before refresh, which loads the cases
// only when it is true.
void StatisticsPanel::openStatus(int row)
{
    if (failed || row < 0) {
        return;
    }
    stateRow = row;
    showingRecords = true;
    pageOffset = 0;
    {
        // Emptying the list makes loadRecords start at the top instead of looking for a case from
        // the previous listing. The signals are blocked because showingRecords is already true and
        // each change would request a preview.
        const QSignalBlocker blocker(recordsList);
        recordsList->clear();
    }
    // The totals go with the keyboard: a reader hears only the case row it lands on.
    reportFocusAfter([this] {
        showStackPage(recordsPage);
        refresh();
        recordsList->setFocus(Qt::OtherFocusReason);
    });
}

void StatisticsPanel::turnPage(int direction)
{
    pageOffset += direction * kPageSize;
    // Without a current row, loadRecords selects the first case of the new page rather than the
    // same row number as before.
    recordsList->setCurrentRow(-1);
    refresh();
    recordsList->setFocus(Qt::OtherFocusReason);
}

// Goes back one level: from the cases to the list they were opened from, then from the folders to
// the modes. False means the panel is at its first level and already has the focus, so the step
// back is left to the caller; if the focus was elsewhere, it is fetched here first.
bool StatisticsPanel::back()
{
    if (showingRecords) {
        // The cases go with the keyboard: a reader hears only where it lands.
        reportFocusAfter([this] {
            // Cleared before refresh, so that only the totals are read and no case is previewed.
            showingRecords = false;
            showStackPage(mode == 2 ? static_cast<QWidget*>(foldersList) : modesList);
            refresh();
            emit showSummary();
            // The user returns to the total the cases were opened from. If refresh failed or had
            // nothing to count, the totals are hidden and the focus goes to the list in the stack.
            if (totalsList->isVisibleTo(summary)) {
                totalsList->setCurrentRow(stateRow);
                totalsList->setFocus(Qt::OtherFocusReason);
            } else {
                focusContent();
            }
        });
        return true;
    }
    if (stack->currentWidget() == foldersList) {
        showStackPage(modesList);
        modesList->setFocus(Qt::OtherFocusReason);
        return true;
    } else if (holdsFocus(this)) {
        return false;
    }
    focusContent();
    return true;
}

QString StatisticsPanel::currentRecordId() const
{
    QListWidgetItem* item = recordsList->currentItem();
    return item != nullptr ? item->data(BrowserRole::IdRole).toString() : QString();
}

void StatisticsPanel::addRecordActions(QMenu* menu)
{
    const QString id = currentRecordId();
    // Adds nothing without a readable selection, and showRecordMenu relies on that to open no
    // empty menu.
    if (!showingRecords || failed || id.isEmpty()) {
        return;
    }
    if (recordsList->currentItem()->data(BrowserRole::UnreadableRole).toBool()) {
        // Nothing of the case can be read: the menu says so, as the library's does.
        menu->addAction(QStringLiteral("无法读取：卦例资料已损坏"))->setEnabled(false);
        return;
    }
    // The id is captured by value, so the action still means this case if a refresh changes the
    // selection while the menu is open.
    menu->addAction(QStringLiteral("查看卦例"), this, [this, id] { emit readRecord(id); });
    menu->addAction(QStringLiteral("独立窗口打开"), this, [this, id] { emit openRecord(id); });
    QMenu* states = menu->addMenu(QStringLiteral("应验状态"));
    // Stays empty if the lookup does not get as far as the assignment; no state is then checked,
    // but the entries are there.
    QString status;
    guardAction(this, QStringLiteral("修改失败"), [&] {
        status = store->shownRecord(id).value(QStringLiteral("verificationStatus")).toString(QStringLiteral("unknown"));
    });
    auto* group = new QActionGroup(states);
    // Starts at 1 because entry 0 stands for the total, which is not a state a case can have.
    for (int i = 1; i < statisticsStates().size(); ++i) {
        QAction* action = states->addAction(statisticsStateLabels()[i]);
        action->setCheckable(true);
        action->setChecked(statisticsStates()[i] == status);
        group->addAction(action);
        connect(action, &QAction::triggered, this, [this, i] { setRecordStatus(statisticsStates()[i]); });
    }
}

void StatisticsPanel::showRecordMenu(const QPoint& position)
{
    // A negative position is taken as a request from the keyboard, which acts on the current row.
    // With the mouse, the row under the pointer becomes current first, and a click on empty space
    // opens nothing.
    const bool keyboard = position.x() < 0;
    if (!keyboard) {
        QListWidgetItem* item = recordsList->itemAt(position);
        if (item == nullptr) {
            return;
        }
        recordsList->setCurrentItem(item);
    }
    QMenu menu(this);
    addRecordActions(&menu);
    if (menu.isEmpty()) {
        return;
    }
    QPoint at = position;
    if (keyboard) {
        // Over the row it acts on, as the library's menu opens.
        const QListWidgetItem* current = recordsList->currentItem();
        at = current != nullptr ? recordsList->visualItemRect(current).center() : QPoint(10, 10);
    }
    // itemAt and visualItemRect work in viewport coordinates, so the point is mapped from the
    // viewport and not from the list with its frame.
    menu.exec(recordsList->viewport()->mapToGlobal(at));
}

// Writes to the store and leaves the rows alone; they are read again when the store reports a
// change. A case whose state no longer matches the open listing then drops out, and loadRecords
// picks its neighbour.
void StatisticsPanel::setRecordStatus(const QString& status)
{
    const QString id = currentRecordId();
    if (id.isEmpty() || !showingRecords || failed) {
        return;
    }
    guardAction(this, QStringLiteral("修改失败"),
            [&] { store->setRecordField(id, QStringLiteral("verificationStatus"), status); });
}

// Works on the id of the clicked case, which need not be the current row, and takes the state from
// the store so that the next one follows from the stored value.
void StatisticsPanel::cycleRecordStatus(const QString& id)
{
    guardAction(this, QStringLiteral("修改失败"), [&] {
        const QString status = store->shownRecord(id).value(QStringLiteral("verificationStatus")).toString();
        store->setRecordField(id, QStringLiteral("verificationStatus"), nextVerificationStatus(status));
    });
}
