/*
 * Builds the main window, ties it to the open store, and undoes that tie when another store takes
 * over. The constructor creates the rail, library column and content column first, because the
 * build helpers fill the member pointers that the later steps use; then it connects the signals
 * and lists the root folders. setStore cuts the old store off, drops what belonged to it, and
 * connects the next one through the same connectStore. Separate windows are held in three
 * containers of QPointers, which the destructor, setStore and closeWindows walk.
 */
#include "mainwindow/MainWindow.h"

#include "casting/HomeCast.h"
#include "casting/SaveCheck.h"
#include "chartview/Detail.h"
#include "chartview/PickerCombos.h"
#include "chartview/Plate.h"
#include "chartview/SharedPreferences.h"
#include "chartview/WindowFurniture.h"
#include "chartview/WindowSizing.h"
#include "chartview/RecordBrowser.h"
#include "chartview/SaveWait.h"
#include "mainwindow/LibraryIcon.h"
#include "mainwindow/NavigationRail.h"
#include "mainwindow/StatisticsPanel.h"
#include "store/Store.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Appends the button to the layout of the tools widget, so that layout must be set before the
// first call. The QIcon takes ownership of the LibraryIcon engine. Label, accessible name and
// tooltip start out the same; a caller can replace the tooltip afterwards.
QToolButton* addLibraryTool(QWidget* tools, const QString& label, const QString& name, int iconKind)
{
    auto* button = new QToolButton(tools);
    button->setObjectName(name);
    button->setText(label);
    button->setIcon(QIcon(new LibraryIcon(iconKind)));
    button->setIconSize(QSize(20, 20));
    button->setFocusPolicy(Qt::StrongFocus);
    button->setAccessibleName(label);
    button->setToolTip(label);
    installMouseButtonHandle(button);
    button->setAutoRaise(true);
    tools->layout()->addWidget(button);
    return button;
}

// The key name joins the accessible name, so a screen reader speaks for example "上一页，Alt+PageUp".
// The shortcut belongs to the button and does not fire while the button is hidden, so the keys
// rest whenever the page bar is hidden.
QPushButton* pageButton(QWidget* parent, const QString& text, const QString& name, Qt::Key key,
                        const QString& keyName)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setShortcut(QKeySequence(Qt::AltModifier | key));
    button->setAccessibleName(text + QStringLiteral("，") + keyName);
    return button;
}

} // namespace

MainWindow::MainWindow(Store& store)
    : QMainWindow(nullptr)
    , store(&store)
{
    preparePlateFonts(this);
    publishSharedPreferences(store);
    setWindowTitle(QStringLiteral("蓍苑"));
    buildWidgetTree();
    resizeWindowForPlate(this, QSize(1250, 850), rail->minimumWidth() + 740);
    // From the rail's last button into the library tools, then down to the list.
    QWidget* previous = rail->focusWidgets().last();
    // Each call places one widget right after the previous one, so the chain has to be linked from
    // front to back. libraryTabOrder was filled while the columns were built and holds the widgets
    // in the order Tab visits them.
    for (QWidget* next : std::as_const(libraryTabOrder)) {
        QWidget::setTabOrder(previous, next);
        previous = next;
    }
    // The Edit menu offers the plate of the shown history entry or case.
    menus(this, [this]() -> Plate* {
        // Existing is not enough: a detail can still be there while the stack shows another page,
        // so the current page is compared too. The state is read anew at each call, and null means
        // that no plate is on show.
        if (!historyDetail.isNull() && recordContent->currentWidget() == historyDetail) {
            return historyDetail->findChild<Plate*>();
        }
        if (!recordDetail.isNull() && recordContent->currentWidget() == recordDetail) {
            return recordDetail->chartPlate();
        }
        return nullptr;
    });
    createShortcuts();
    connectStore();
    connectBrowser();
    connectCasting();
    connectPages();
    refreshBrowser(QString(), true);
    connect(statusBar(), &QStatusBar::messageChanged, this, &MainWindow::showSaveState);
    // Runs once the event loop turns, after the constructor has returned. With this as context the
    // call is dropped if the window is deleted first. The page is looked up then, not now, so the
    // focus goes to whichever page is current at that moment.
    QTimer::singleShot(0, this, [this] {
        if (QWidget* page = browserPages->currentWidget()) {
            page->setFocus(Qt::OtherFocusReason);
        }
    });
}

// The separate windows are deleted here, while the members and child widgets of this window still
// exist. A window that is already gone reads as null through its QPointer, and deleting null does
// nothing.
MainWindow::~MainWindow()
{
    for (const QPointer<QMainWindow>& window : std::as_const(historyWindows)) {
        delete window.data();
    }
    for (const QPointer<QMainWindow>& window : std::as_const(castingWindows)) {
        delete window.data();
    }
    for (const QPointer<QMainWindow>& window : std::as_const(recordWindows)) {
        delete window.data();
    }
}

void MainWindow::buildWidgetTree()
{
    auto* workspace = new QWidget(this);
    workspace->setObjectName(QStringLiteral("mainWorkspace"));
    auto* layout = new QHBoxLayout(workspace);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    rail = new NavigationRail(workspace);
    layout->addWidget(rail, 0);

    QSplitter* columns = createColumnSplitter();
    columns->setParent(workspace);
    columns->setObjectName(QStringLiteral("mainColumns"));
    QWidget* library = buildLibraryColumn();
    columns->addWidget(library);
    columns->addWidget(buildContentColumn());
    // The splitter shares out its real width in the proportion 320 to 930. After that the stretch
    // factors 0 and 1 give the room gained by widening the window to the content column, while the
    // library keeps its width.
    columns->setSizes({320, 930});
    columns->setStretchFactor(0, 0);
    columns->setStretchFactor(1, 1);
    // Screen readers read the children in stacking order: the library first.
    library->lower();
    layout->addWidget(columns, 1);
    setCentralWidget(workspace);
}

QWidget* MainWindow::buildLibraryColumn()
{
    auto* column = new QWidget;
    column->setObjectName(QStringLiteral("navigationColumn"));
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(16, 6, 8, 8);

    auto* panel = new QFrame(column);
    panel->setObjectName(QStringLiteral("browserPanel"));
    panel->setAutoFillBackground(true);
    panel->setBackgroundRole(QPalette::Base);
    // The selector names the panel because a bare QFrame rule would reach its children too: a
    // QLabel is a QFrame and would get a border of its own.
    panel->setStyleSheet(QStringLiteral("QFrame#browserPanel { border: 1px solid palette(mid); }"));
    auto* panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(1, 1, 1, 1);
    panelLayout->setSpacing(0);
    panelLayout->addWidget(buildBrowserHeader(panel));
    panelLayout->addWidget(buildBrowserPages(panel), 1);
    columnLayout->addWidget(panel, 1);
    columnLayout->addWidget(buildPageBar(column));
    // Appends to the list that buildBrowserTools assigned, so it must come after the header and
    // the pages are built; the four pointers are set there as well.
    libraryTabOrder << newFolderButton << groupsOnly << sortBox << browser;
    return column;
}

// Above the list: the tools, the way back with the listing's summary, the filters and the selection.
QWidget* MainWindow::buildBrowserHeader(QWidget* panel)
{
    auto* header = new QWidget(panel);
    header->setObjectName(QStringLiteral("browserHeader"));
    auto* headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    headerLayout->setSpacing(0);
    headerLayout->addWidget(buildBrowserTools(header));
    headerLayout->addLayout(buildTitleRow(header));
    headerLayout->addLayout(buildFilterRow(header));
    headerLayout->addWidget(buildSelectionBar(header));
    return header;
}

QWidget* MainWindow::buildBrowserTools(QWidget* header)
{
    auto* tools = new QWidget(header);
    tools->setObjectName(QStringLiteral("browserTools"));
    auto* toolsLayout = new QHBoxLayout(tools);
    toolsLayout->setContentsMargins(6, 4, 8, 4);
    toolsLayout->setSpacing(10);
    newChartButton = createNewChartButton([this] { newChart(); });
    newChartButton->setParent(tools);
    toolsLayout->addWidget(newChartButton);
    toolsLayout->addStretch();
    QToolButton* search = addLibraryTool(tools, QStringLiteral("搜索卦例"), QStringLiteral("searchCases"), 0);
    search->setToolTip(QStringLiteral("搜索卦例 (Ctrl+F)"));
    search->setAccessibleDescription(QStringLiteral("Ctrl+F"));
    QToolButton* history = addLibraryTool(tools, QStringLiteral("排盘历史"), QStringLiteral("chartHistory"), 1);
    QToolButton* statistics = addLibraryTool(tools, QStringLiteral("统计"), QStringLiteral("caseStatistics"), 2);
    // Assigns instead of appending: the order starts afresh with the tools, and buildLibraryColumn
    // adds the rest behind them.
    libraryTabOrder = {newChartButton, search, history, statistics};
    return tools;
}

// The returned layout has no parent until the caller adds it to the header's layout. Its widgets
// get the header as parent directly, so they are owned from the start. buildFilterRow works the
// same way.
QHBoxLayout* MainWindow::buildTitleRow(QWidget* header)
{
    auto* titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(0, 0, 8, 0);
    backHeading = new NavigationHeading(header);
    backHeading->setObjectName(QStringLiteral("browserBackIcon"));
    backHeading->setFixedWidth(32);
    backHeading->setBackAvailable(false);
    titleRow->addWidget(backHeading, 0);
    browserSummary = new QLabel(header);
    browserSummary->setObjectName(QStringLiteral("browserSummary"));
    browserSummary->setWordWrap(true);
    // At the root the summary is hidden; its room keeps "新建分类" at the right.
    QSizePolicy summaryPolicy = browserSummary->sizePolicy();
    summaryPolicy.setRetainSizeWhenHidden(true);
    browserSummary->setSizePolicy(summaryPolicy);
    titleRow->addWidget(browserSummary, 1);
    newFolderButton = new QPushButton(QStringLiteral("新建分类"), header);
    newFolderButton->setObjectName(QStringLiteral("newFolderButton"));
    titleRow->addWidget(newFolderButton, 0);
    return titleRow;
}

QHBoxLayout* MainWindow::buildFilterRow(QWidget* header)
{
    auto* filterRow = new QHBoxLayout;
    filterRow->setContentsMargins(8, 0, 0, 0);
    groupsOnly = new QCheckBox(QStringLiteral("只看卦例组"), header);
    groupsOnly->setObjectName(QStringLiteral("recordGroupsOnly"));
    filterRow->addWidget(groupsOnly);
    filterRow->addStretch();
    sortBox = new QuietCombo(header);
    sortBox->setObjectName(QStringLiteral("recordSort"));
    sortBox->setAccessibleName(QStringLiteral("卦例排序"));
    // The second argument is stored as the item's data: the sort key stays the same whatever the
    // visible label says.
    sortBox->addItem(QStringLiteral("最新在前"), QStringLiteral("time_desc"));
    sortBox->addItem(QStringLiteral("最早在前"), QStringLiteral("time_asc"));
    sortBox->addItem(QStringLiteral("名称拼音升序"), QStringLiteral("title_asc"));
    sortBox->addItem(QStringLiteral("名称拼音降序"), QStringLiteral("title_desc"));
    sortBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    sortBox->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Its face and its focus ring (in the look's focus colour) are rules of
    // the application style sheet, which knows the look.
    filterRow->addWidget(sortBox);
    // The folder list at the root has no filters; a folder's listing shows them.
    groupsOnly->hide();
    sortBox->hide();
    return filterRow;
}

QWidget* MainWindow::buildSelectionBar(QWidget* header)
{
    selectionBar = new QWidget(header);
    auto* selectionLayout = new QVBoxLayout(selectionBar);
    selectionLayout->setContentsMargins(8, 2, 8, 4);
    selectionSummary = new QLabel(selectionBar);
    selectionSummary->setObjectName(QStringLiteral("recordSelectionSummary"));
    selectionSummary->setWordWrap(true);
    selectionLayout->addWidget(selectionSummary);
    selectionBar->hide();
    return selectionBar;
}

QWidget* MainWindow::buildBrowserPages(QWidget* panel)
{
    browserPages = new QStackedWidget(panel);
    browserPages->setObjectName(QStringLiteral("browserPages"));
    browser = new RecordBrowser(browserPages);
    browser->setObjectName(QStringLiteral("browser"));
    browser->setFrameShape(QFrame::NoFrame);
    browser->setMinimumWidth(210);
    browser->setContextMenuPolicy(Qt::CustomContextMenu);
    browser->setAccessibleName(QStringLiteral("分类"));
    emptyFoldersHint = addEmptyHint(browser, QStringLiteral("暂无分类"));
    emptyFoldersHint->setObjectName(QStringLiteral("emptyFoldersHint"));
    emptyFoldersHint->hide();
    // The library list must be the first page added: setStore deletes the pages of this stack
    // except the one at index 0.
    browserPages->addWidget(browser);
    return browserPages;
}

// Alt+PageUp and Alt+PageDown page through a long listing.
QWidget* MainWindow::buildPageBar(QWidget* column)
{
    pageBar = new QWidget(column);
    auto* pageLayout = new QHBoxLayout(pageBar);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    previousPageButton = pageButton(pageBar, QStringLiteral("上一页"), QStringLiteral("previousRecordPage"), Qt::Key_PageUp,
                                    QStringLiteral("Alt+PageUp"));
    nextPageButton = pageButton(pageBar, QStringLiteral("下一页"), QStringLiteral("nextRecordPage"), Qt::Key_PageDown,
                                QStringLiteral("Alt+PageDown"));
    pageLayout->addWidget(previousPageButton);
    pageLayout->addWidget(nextPageButton);
    pageBar->hide();
    return pageBar;
}

QWidget* MainWindow::buildContentColumn()
{
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 16, 16, 8);
    recordContent = new QStackedWidget(column);
    recordContent->setObjectName(QStringLiteral("recordContent"));

    auto* home = new QWidget(recordContent);
    auto* homeLayout = new QVBoxLayout(home);
    homeLayout->setSpacing(10);
    homeLayout->addStretch();
    auto* message = new QLabel(QStringLiteral("蓍苑"), home);
    message->setObjectName(QStringLiteral("emptyMessage"));
    QFont title = message->font();
    title.setPointSize(24);
    title.setWeight(QFont::Medium);
    message->setFont(title);
    message->setAlignment(Qt::AlignCenter);
    message->setWordWrap(true);
    homeLayout->addWidget(message);
    auto* slogan = new QLabel(QStringLiteral("专注排盘，用心记录"), home);
    slogan->setObjectName(QStringLiteral("emptySlogan"));
    QFont sloganFont = slogan->font();
    sloganFont.setPointSize(13);
    slogan->setFont(sloganFont);
    slogan->setAlignment(Qt::AlignCenter);
    slogan->setWordWrap(true);
    slogan->setForegroundRole(QPalette::PlaceholderText);
    homeLayout->addWidget(slogan);
    homeLayout->addStretch();
    homeCast = new HomeCast(home);
    // The home page must be index 0 of this stack. setStore keeps that page, deletes the others
    // and then returns to index 0.
    recordContent->addWidget(homeCast);
    layout->addWidget(recordContent, 1);
    return column;
}

void MainWindow::createShortcuts()
{
    auto* listContent = new QShortcut(QKeySequence(Qt::Key_F3), this);
    connect(listContent, &QShortcut::activated, this, &MainWindow::focusListContent);
    // One level up from anywhere in the window: the list pages and the content column too.
    for (const QKeyCombination back : {Qt::AltModifier | Qt::Key_Up, Qt::AltModifier | Qt::Key_Left}) {
        auto* shortcut = new QShortcut(QKeySequence(back), this);
        connect(shortcut, &QShortcut::activated, this, &MainWindow::goBack);
    }
}

// Chooses the target for F3 in three steps: an open statistics panel decides for itself where the
// focus goes, then comes the library page when no list page is open, and last the open list page.
void MainWindow::focusListContent()
{
    if (!statisticsPanel.isNull()) {
        statisticsPanel->focusContent();
        return;
    }
    if (listPage == nullptr) {
        browserPages->currentWidget()->setFocus(Qt::ShortcutFocusReason);
        return;
    }
    // A search or history page: its list when it shows one, else the page (its input).
    auto* list = listPage->findChild<RecordBrowser*>();
    // A list that exists but is hidden cannot usefully take the focus, so the page gets it in that
    // case as well as when there is no list.
    QWidget* target = list != nullptr && list->isVisible() ? static_cast<QWidget*>(list) : listPage;
    target->setFocus(Qt::ShortcutFocusReason);
}

// Runs once for each store the window is given. The connections have two receivers, this window
// and its status bar, and setStore has to cut both. A new connection with another receiver needs
// its own disconnect there.
void MainWindow::connectStore()
{
    connect(store, &Store::preferencesChanged, this, [this] {
        publishSharedPreferences(*store);
        refreshCastingCalendars();
    });
    connect(store, &Store::changed, this, &MainWindow::onStoreChanged);
    connect(store, &Store::saveStateChanged, statusBar(),
            [bar = statusBar()](bool, const QString& message) { bar->showMessage(message); });
    // A save of a case of megabytes runs beside the window, which holds the program meanwhile.
    store->setLongWriteWaits([window = QPointer<MainWindow>(this)]() -> std::unique_ptr<LongWriteWait> {
        // The callback is held by the store, so it can be called when the window no longer exists.
        // The QPointer then reads null and no wait is created on a status bar that is gone.
        if (window.isNull()) {
            return nullptr;
        }
        return std::make_unique<SaveWait>(window->statusBar());
    });
}

// Called for each change of the status bar's text, not just for those from the store. Only the
// exact text "已保存" sets the property to true; a cleared or different message sets it back to
// false.
void MainWindow::showSaveState(const QString& message)
{
    QStatusBar* bar = statusBar();
    bar->setProperty("saveComplete", message == QStringLiteral("已保存"));
    // Style sheet rules that test a property are not evaluated again when the property changes;
    // taking the style off and putting it on again makes them apply.
    bar->style()->unpolish(bar);
    bar->style()->polish(bar);
}

// The order matters: the old store is disconnected before anything is torn down, so its signals
// cannot reach a half-cleared window, and the member changes before connectStore and
// refreshBrowser, which read it. Passing the current store returns early and leaves windows, pages
// and selection alone.
void MainWindow::setStore(Store* next)
{
    if (next == store) {
        return;
    }
    homeCast->reset();
    // The statistics page goes with the old profile, and with it the key
    // filter it put on the whole application.
    if (!statisticsPanel.isNull()) {
        qApp->removeEventFilter(this);
    }
    disconnect(store, nullptr, this, nullptr);
    // The status bar is the receiver of the save messages, so the line above, which names this
    // window, does not cut them.
    disconnect(store, nullptr, statusBar(), nullptr);
    store->setLongWriteWaits({});
    for (const QPointer<QMainWindow>& window : std::as_const(castingWindows)) {
        // Deleted, not closed: no close event is sent, so no window can ask or refuse. Whoever
        // needs the pending edits has to run closeWindows first.
        delete window.data();
    }
    for (const QPointer<QMainWindow>& window : std::as_const(recordWindows)) {
        delete window.data();
    }
    for (const QPointer<QMainWindow>& window : std::as_const(historyWindows)) {
        delete window.data();
    }
    historyWindows.clear();
    castingWindows.clear();
    recordWindows.clear();
    // The children of the content column are read after the list pages are
    // gone: the statistics page takes its summary page with it.
    for (QStackedWidget* stack : {browserPages, recordContent}) {
        const QList<QWidget*> pages = stack->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        for (QWidget* page : pages) {
            // Page 0 stays. A direct child that is not a page of the stack has the index -1 and is
            // left alone too.
            if (page != stack->widget(0) && stack->indexOf(page) >= 0) {
                delete page;
            }
        }
    }
    // A plain pointer, unlike the QPointers to the statistics panel and the details, which turn
    // null by themselves when their pages are deleted. Without this line it would still point at a
    // deleted page.
    listPage = nullptr;
    recordContent->setCurrentIndex(0);
    // Nothing of the old profile's list stays: its rows, folder, open groups,
    // selection and pending cut.
    forgetListing();
    expandedGroups.clear();
    cutIds.clear();
    cutToken.clear();
    cutSourceFolder.clear();
    store = next;
    connectStore();
    publishSharedPreferences(*store);
    // If a message of the old store was still showing, clearing it also runs showSaveState with an
    // empty text, which takes off the "saved" look.
    statusBar()->clearMessage();
    refreshBrowser(QString(), true);
    browser->setFocus(Qt::OtherFocusReason);
}

bool MainWindow::closeWindows()
{
    // A judgment typed into a history view is written before anything closes.
    if (!saveHistoryJudgments(true)) {
        return false;
    }
    // A generic lambda because two containers are hashes and one is a list; going over a QHash
    // this way yields its values, the windows. It stops at the first window that refuses.
    auto closeAll = [](const auto& windows, bool visibleOnly) {
        for (const QPointer<QMainWindow>& window : windows) {
            if (window.isNull() || (visibleOnly && !window->isVisible())) {
                continue;
            }
            if (!window->close()) {
                return false;
            }
        }
        return true;
    };
    // Hidden history and record windows are passed over, but casting windows are asked even when
    // hidden. If a casting window refuses, the history windows are already closed and stay so, the
    // record windows are not asked, and the result is false.
    if (!closeAll(historyWindows, true) || !closeAll(castingWindows, false) || !closeAll(recordWindows, true)) {
        return false;
    }
    return ensureSavedOrDiscarded(*store, this, QString());
}

// An event that is not accepted leaves the window open, so a single refusal in closeWindows keeps
// the main window on screen.
void MainWindow::closeEvent(QCloseEvent* event)
{
    event->setAccepted(closeWindows());
}
