#pragma once

#include "store/StoreStatistics.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

class QLabel;
class QLineEdit;
class QListWidgetItem;
class QMenu;
class QPushButton;
class QStackedWidget;
class QTimer;
class RecordBrowser;
class Store;

// The status keys of the statistics ("" = all) and their labels, by index.
const QStringList& statisticsStates();
const QStringList& statisticsStateLabels();

// How the judgments of the saved cases turned out. The panel (mode list,
// folder list, record page of one status) sits in the library column; its
// summary page (scope, date filter, message, totals) is built without a
// parent for the host to place in the content column and is owned by the
// panel. Every store change refreshes it once per pass of the event loop
// until detach().
class StatisticsPanel : public QWidget {
    Q_OBJECT

public:
    StatisticsPanel(Store& store, QWidget* parent);
    ~StatisticsPanel() override;

    QWidget* summaryPage() const { return summary.data(); }
    void focusContent();
    // One step back inside the panel; false when the host should leave.
    bool back();
    // Stops every refresh and lets go of the store, before the page is deleted.
    void detach();
    // The actions on the current record of an open record page.
    void addRecordActions(QMenu* menu);

signals:
    void showSummary();
    void previewRecord(const QString& id);
    void readRecord(const QString& id);
    void openRecord(const QString& id);

private:
    QWidget* buildSummaryPage();
    QWidget* buildRecordPage();
    void connectWidgets();
    void refresh();
    void refreshSteps();
    void showFailure();
    void loadFolders();
    void loadRecords();
    QString scopeText() const;
    QString folderScope() const;
    QString periodScope() const;
    void selectMode(int row);
    void activateMode(int row);
    void selectFolder(QListWidgetItem* current);
    void applyDate();
    void openStatus(int row);
    void turnPage(int direction);
    void showStackPage(QWidget* page);
    void showRecordMenu(const QPoint& position);
    void setRecordStatus(const QString& status);
    void cycleRecordStatus(const QString& id);
    QString currentRecordId() const;

    Store* store;
    QPointer<QWidget> summary;
    QStackedWidget* stack = nullptr;
    RecordBrowser* modesList = nullptr;
    RecordBrowser* foldersList = nullptr;
    RecordBrowser* recordsList = nullptr;
    RecordBrowser* totalsList = nullptr;
    QWidget* recordsPage = nullptr;
    QWidget* dateRow = nullptr;
    QWidget* pageRow = nullptr;
    QLineEdit* dateEdit = nullptr;
    QLabel* rangeLabel = nullptr;
    QLabel* messageLabel = nullptr;
    QLabel* recordsLabel = nullptr;
    QLabel* recordsEmptyHint = nullptr;
    QLabel* foldersEmptyHint = nullptr;
    QPushButton* retryButton = nullptr;
    QPushButton* previousButton = nullptr;
    QPushButton* nextButton = nullptr;
    QTimer* refreshTimer = nullptr;
    QString folderId;
    QString folderName;
    QString period;
    StatisticsCounts counts;
    int mode = 0;
    int stateRow = 0;
    int pageOffset = 0;
    bool showingRecords = false;
    bool failed = false;
    bool live = true;
};
