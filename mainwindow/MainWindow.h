#pragma once

#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <functional>

class NavigationRail;
class Plate;
class QCheckBox;
class QuietCombo;
class QLabel;
class QListWidget;
class QMenu;
class QPushButton;
class QStackedWidget;
class Store;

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

signals:
    void announcementsRequested(QWidget* owner);
    void updateRequested();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildWidgetTree();
    QWidget* buildLibraryColumn();
    QWidget* buildContentColumn();
    void createShortcuts();
    void connectStore();
    void showSaveState(const QString& message);
    void focusListContent();
    // The File menu's backup export and import (main window only).
    void installBackupCommands(QMenu* file);

    NavigationRail* rail = nullptr;
    QWidget* listPage = nullptr;
    QHash<QString, QPointer<QMainWindow>> historyWindows;
    Store* store;
    QString currentFolder;
    QWidget* selectionBar = nullptr;
    QLabel* selectionSummary = nullptr;
    QCheckBox* groupsOnly = nullptr;
    QuietCombo* sortBox = nullptr;
    QListWidget* browser = nullptr;
    QLabel* browserSummary = nullptr;
    QLabel* emptyFoldersHint = nullptr;
    QPushButton* newChartButton = nullptr;
    QPushButton* newFolderButton = nullptr;
    QPushButton* previousPageButton = nullptr;
    QPushButton* nextPageButton = nullptr;
    QWidget* pageBar = nullptr;
    int pageOffset = 0;
    QStackedWidget* browserPages = nullptr;
    QStackedWidget* recordContent = nullptr;
    QHash<QString, QPointer<QMainWindow>> recordWindows;
    QList<QPointer<QMainWindow>> castingWindows;
    QList<QWidget*> libraryTabOrder;
};
