#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class AccountControl;
class AccountService;
class FeatureMenu;
class QEvent;
class QJsonObject;
class QKeyEvent;
class QMainWindow;
class QMenuBar;
class QWidget;
class Store;
class SyncStatusButton;
class SyncStatusFeed;

// The account corner of one main window: the account button (the rail's,
// or one of its own beside the menu bar when the window has no rail), the
// account menu, the sync status button in the status bar with F12, the
// spoken account and sync status, keyboard travel between the menu bar and
// the account button, and the tab order of the whole window. It runs the
// sign-in, sign-out, devices and deletion dialogs, and tells the application
// what the user decided through its signals; it changes no account state.
class AccountPanels : public QObject {
    Q_OBJECT

public:
    using Speech = std::function<bool(const QString&, bool)>;

    AccountPanels(QMainWindow* window, AccountControl* control, AccountService* service, Store* store,
                  QObject* parent, Speech speak);
    ~AccountPanels() override;

    AccountPanels(const AccountPanels&) = delete;
    AccountPanels& operator=(const AccountPanels&) = delete;

    // Rebuilds the account menu and the account button for the current state.
    void refreshMenu();
    // Sends this device's description to the server; one at a time.
    void refreshAccount();
    // Attaches the sync status of the signed-in profile (null detaches).
    void setSyncRuntime(SyncStatusFeed* runtime);
    // The workspace the window shows now (the window outlives a profile switch).
    void setStore(Store* open) { store = open; }

    bool statusAnnounced() const { return announcedStatus; }
    const QElapsedTimer& statusAnnouncedAt() const { return announcedAt; }

public slots:
    // The modal dialogs of the corner.
    void login();
    void logout(bool allDevices);
    void devices();

signals:
    void loginPrepared(bool merge);
    void logoutPrepared(bool clearLocal);
    void syncRequested();
    void deletionPrepared();

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private slots:
    void deletion();

private:
    QMenuBar* menuBar() const;
    bool signedIn() const;
    bool mergeAnswer(const QJsonObject& signIn, QWidget* parent);
    bool deletionPending() const;
    void queue(void (AccountPanels::*step)());
    void watchMenus();
    void openAccount();
    void placeCorner();
    void sessionChanged();
    void activationChanged(Qt::ApplicationState state);
    void refreshSyncStatus();
    void announce(QObject* target, const QString& text, bool assertive);
    void announceStatus();
    void syncCompleted(bool announceResult);
    bool mainWindowActive() const;
    bool travel(QObject* object, QKeyEvent* key);
    bool closeRing(QObject* object, QKeyEvent* key);
    void trackFocus(QWidget* old, QWidget* now);
    void updateTabOrder();

    QMainWindow* window;
    // Kept as a plain widget: events still arrive while the window is half
    // destroyed, when only its QWidget part is left.
    QWidget* windowWidget;
    AccountControl* control;
    AccountService* service;
    Store* store;
    FeatureMenu* accountMenu = nullptr;
    QPointer<QWidget> menuBarWidget;
    QPointer<QWidget> accountHeader;
    QPointer<QWidget> accountCorner;
    bool hasRail = false;
    SyncStatusButton* syncButton = nullptr;
    QWidget* accountButton = nullptr;
    QPointer<QWidget> returnFocus;
    QElapsedTimer lastRefresh;
    bool refreshing = false;
    bool announcedStatus = false;
    QElapsedTimer announcedAt;
    QString lastAnnouncedDetail;
    QString lastAnnouncedStatus;
    QStringList announcedReviewIds;
    QPointer<SyncStatusFeed> syncRuntime;
    Speech speak;
};
