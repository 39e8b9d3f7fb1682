#pragma once

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include "store/Store.h"

#include <functional>
#include <memory>

class Detail;
class WorkWait;
class HomeCast;
class NavigationRail;
class NewWindow;
struct CompletedCast;
class Plate;
class StatisticsPanel;
struct SearchPageState;
class QCheckBox;
class QuietCombo;
class QHBoxLayout;
class QLabel;
class NavigationHeading;
class QItemSelection;
class QListWidget;
class QListWidgetItem;
class QMenu;
class RecordBrowser;
class QPushButton;
class QStackedWidget;

// The one main window of the open profile: the navigation rail, the library
// column (tools, header, list and page buttons) and the content column (the
// home page, later the detail of the selected case). The application
// controller creates it over the profile's store, keeps it across profile
// switches (setStore) and deletes it.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(Store& store);
    ~MainWindow() override;

    // Re-points the window at another open store: separate windows and extra
    // pages go without questions, the lists start at the root. Same store:
    // nothing happens.
    void setStore(Store* next);
    // Closes the separate windows (each may refuse) and writes pending edits;
    // false when something refused, and the change or close is abandoned.
    bool closeWindows();
    // Equips a window of this profile with the menu bar.
    void menus(QMainWindow* window, std::function<Plate*()> plateProvider);

    Store& currentStore() const { return *store; }
    NavigationRail* navigationRail() const { return rail; }

    // ---- The library list: listing, paging and selection ----
    // Rebuilds the list of the open folder (or of the folders at the root),
    // keeping the current row and selection when the same folder is listed.
    void refreshBrowser(const QString& selectId, bool announce);
    void expandGroup(const QString& groupId, int direction);
    void goBack();
    void showPage(int direction);
    void updateSelectionSummary();
    void clearSelection();
    void selectAll();
    QStringList selectedRecordIds();
    QString openFolder() const { return currentFolder; }

    // ---- Folder and case management ----
    void addBrowserActions(QMenu& menu);
    void activateItem(QListWidgetItem* item);
    void newFolder();
    void renameCurrent();
    void deleteSelection();
    void moveFolder(const QString& folderId, int position);
    void applySort();
    void setStatisticsIncluded(const QString& folderId, bool included);
    void onStoreChanged(const QString& recordId);
    // Ctrl+S of the main, record and history windows: a shown history entry
    // is saved as a case, else pending judgments and case edits are written.
    void saveCurrent(QMainWindow* window);
    // The case-document dialog for one folder, the chosen cases, or (both
    // empty) the folders picked in the dialog.
    void exportCaseDocuments(const QString& folderId, const QStringList& recordIds);
    void addSelectedDocumentAction(QMenu& menu);

    // ---- Batch actions, groups, verification, cut and paste ----
    void addBatchActions(QMenu& menu);
    void applyBatchAction(Store::RecordAction action, const QString& argument);
    void moveRecords(const QStringList& ids, const QString& source, const QString& target);
    void showStatus(const QString& message);
    void addCaseManagement(QMenu& menu, const QString& recordId, QWidget* parent);
    void leaveCaseGroup(const QString& recordId, QWidget* parent);
    void dissolveCaseGroup(const QString& groupId, const QString& groupName, int memberCount);
    void setVerification(const QString& recordId, const QString& status, QWidget* parent);
    void cycleVerification(const QString& recordId);
    void addToCaseGroup(const QString& recordId, QWidget* parent);
    void addCasesToGroup(const QString& groupId);
    void cutRecords(const QStringList& ids, const QString& folderId, QWidget* parent);
    // Ctrl+X and the "剪切" entries of the list: cutRecords with the selected
    // cases of the open folder, inside the action's guard.
    void cutSelection();
    void pasteRecords();
    bool cutPending() const { return !cutIds.isEmpty(); }

    // ---- Casting, record and history windows (MainWindowCasting.cpp) ----
    // The new-chart action: raises an open casting window, else opens one.
    void newChart();
    bool raiseCastingWindow();
    // A case in its own record window (raised when it already has one).
    void openRecord(const QString& recordId);
    // A casting-history entry in its own history window.
    void openHistory(const QString& historyId);
    void previewCurrent();
    HomeCast* homeCastPanel() const { return homeCast; }
    // ---- List pages (search, casting history, statistics), the record
    // preview and the settings (MainWindowPages.cpp) ----
    // A list page in place of the library list; null when the previous page
    // could not be closed.
    QWidget* openListPage(const QString& title);
    // False when a pending history judgment could not be saved.
    bool closeListPage();
    bool saveHistoryJudgments(bool showError);
    void showSearchPage();
    void showStatisticsPage();
    bool leaveStatistics();
    void history();
    void saveHistoryAsCase(const QString& historyId, QWidget* parent);
    // The case in the content column; the empty id shows the home page.
    void showRecord(const QString& recordId);
    void openSettings();
    QWidget* currentListPage() const { return listPage; }

signals:
    void announcementsRequested(QWidget* owner);
    void updateRequested();
    // A case or casting-history entry to open in its own window.
    void openRecordRequested(const QString& recordId);
    void openHistoryRequested(const QString& historyId);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildWidgetTree();
    QWidget* buildLibraryColumn();
    QWidget* buildBrowserHeader(QWidget* panel);
    QWidget* buildBrowserTools(QWidget* header);
    QHBoxLayout* buildTitleRow(QWidget* header);
    QHBoxLayout* buildFilterRow(QWidget* header);
    QWidget* buildSelectionBar(QWidget* header);
    QWidget* buildBrowserPages(QWidget* panel);
    QWidget* buildPageBar(QWidget* column);
    QWidget* buildContentColumn();
    void createShortcuts();
    void connectStore();
    void showSaveState(const QString& message);
    void focusListContent();
    // The File menu's backup export and import (main window only).
    void installBackupCommands(QMenu* file);
    void connectBrowser();
    // Forgets what the list showed (its rows, folder, page and selection), so
    // that the next listing starts afresh at the root and speaks: after an
    // import or a profile switch none of it belongs to the data any more.
    void forgetListing();
    // Runs a slot body that lists the library anew. When the store cannot be
    // read (a damaged row), undo and the folder, page and expanded groups from
    // before the step come back, the list is shown as far as it can be read
    // (as before the step, else the folder list), and then the warning titled
    // with the action. False when the step failed.
    bool relist(const QString& title, const std::function<void()>& step, const std::function<void()>& undo = {});
    // The steps of refreshBrowser (MainWindowLibrary.cpp).
    struct ListedRows;
    struct RowIds {
        QString current;
        QString anchor;
        QString select;
    };
    void relistAfterHold();
    // The folders' ids in the order the root lists them, and the name of one of them.
    QStringList shownFolderOrder(const QString& folderId, QString& name, WorkWait& wait);
    void endCutOfMissingCases();
    QJsonObject readOpenFolder();
    void showListTools(bool root);
    void keepSelection(bool root, const QString& selectId, bool onlyGroups);
    void readRootFolders(ListedRows& rows, WorkWait& wait);
    void readFolderPage(ListedRows& rows, const QJsonObject& folder, const QString& selectId, bool onlyGroups);
    void showListSummary(const ListedRows& rows, bool onlyGroups);
    // Places the rows, keeping the current, anchor and selected ones; true when the rows shown
    // before were kept.
    bool showRows(ListedRows& rows, const RowIds& ids, const std::function<void()>& waiting);
    void showCaseRows(const ListedRows& rows, bool reuse);
    void fillCaseRows(const ListedRows& rows);
    void onSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
    void trackSelection(const QItemSelection& selection, bool selected);
    QHash<QString, QStringList> folderGroups();
    void copyRecords(bool withHeader);
    void copyRecord(const QString& recordId, bool withHeader);
    void copyRecordImage(const QString& recordId);
    // The case detail of the content column goes when it shows one of the
    // cases about to be deleted; the home page shows in its place.
    void removeDetailOf(const QStringList& recordIds);
    void endCutIfClipboardChanged();
    // The list's context menu: a mouse request at its point, a keyboard
    // request (negative x) at the current row, which it acts on as a right
    // click on that row does (an unselected row becomes the selection).
    void showBrowserMenu(const QPoint& point);
    NewWindow* createChart(const CompletedCast* cast);
    void handOverCast(const CompletedCast& cast);
    void castingSaved(const QString& recordId);
    void connectCasting();
    // "开始排盘" in every window but a casting window; "保存" and
    // "添加到已有卦例或卦例组" in a casting window.
    void addCastingEntries(QMenu* file, QMainWindow* window);
    // Every open casting window keeps its form as the draft (before a backup).
    void saveCastingDrafts();
    // A preference change can move the pillars of unsaved castings.
    void refreshCastingCalendars();
    void connectPages();
    // The results of the search page open a case, or a group's folder with the group open
    // (MainWindowPages.cpp).
    void connectSearchResults(const std::shared_ptr<SearchPageState>& state, const std::function<bool()>& current);
    void refreshHistoryPage();
    void showHistorySelection();
    void showHistoryMenu(const QPoint& position);
    // Deletes one entry; the list keeps the focus and says so.
    void removeHistoryEntry(const QString& historyId, QWidget* list);
    void clearHistoryList();

    NavigationRail* rail = nullptr;
    QWidget* listPage = nullptr;
    QHash<QString, QPointer<QMainWindow>> historyWindows;
    Store* store;
    QString currentFolder;
    QWidget* selectionBar = nullptr;
    QLabel* selectionSummary = nullptr;
    QCheckBox* groupsOnly = nullptr;
    QuietCombo* sortBox = nullptr;
    RecordBrowser* browser = nullptr;
    NavigationHeading* backHeading = nullptr;
    QLabel* browserSummary = nullptr;
    QLabel* emptyFoldersHint = nullptr;
    QPushButton* newChartButton = nullptr;
    QPushButton* newFolderButton = nullptr;
    QPushButton* previousPageButton = nullptr;
    QPushButton* nextPageButton = nullptr;
    QWidget* pageBar = nullptr;
    int pageOffset = 0;
    QString listedFolder;
    QSet<QString> expandedGroups;
    QSet<QString> selectedRows;
    QSet<QString> selectedRecords;
    bool listUpdating = false;
    // A listing asked for while the program was held follows once the hold is over.
    bool listPending = false;
    // An import writes: store changes are not listed one by one, the imported library is
    // shown whole once it is done; a change not yet listed when it ends is listed then.
    bool importWriting = false;
    bool relistAfterImport = false;
    QStringList cutIds;
    QString cutToken;
    QString cutSourceFolder;
    QStackedWidget* browserPages = nullptr;
    QStackedWidget* recordContent = nullptr;
    QHash<QString, QPointer<QMainWindow>> recordWindows;
    QList<QPointer<QMainWindow>> castingWindows;
    QList<QWidget*> libraryTabOrder;
    HomeCast* homeCast = nullptr;
    QPointer<StatisticsPanel> statisticsPanel;
    QPointer<QWidget> historyDetail;
    QPointer<Detail> recordDetail;
};
