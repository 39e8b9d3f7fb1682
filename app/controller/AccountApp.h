#pragma once

#include "account/AccountControl.h"
#include "app/DesktopUpdater.h"
#include "account/AccountNotifications.h"
#include "account/AccountService.h"
#include "account/SyncStatusFeed.h"
#include "accountview/Announcements.h"
#include "app/controller/ServiceUpdateAccount.h"
#include "sync/session/AccountTransport.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>

class AccountPanels;
class ProfileMerge;
class QNetworkAccessManager;
class QPushButton;
class QWidget;
class ReadingText;
class Store;
namespace synccontrol {
class SyncRuntime;
}

// Holds the running session together: the account control of the data root,
// the account service and its notifications for the whole run and, for the
// active profile, its workspace store and the one top-level window (the main
// window, the start-up error window or the deletion recovery window). It
// swaps everything when the user signs in, signs out or finishes an account
// deletion. Window swaps never happen inside a signal of the window being
// replaced.
class AccountApp : public QObject {
    Q_OBJECT

public:
    // Throws when the account data of the data root cannot be opened (for
    // example while another process holds its lock).
    explicit AccountApp(const QString& dataRoot, QObject* parent = nullptr, QNetworkAccessManager* manager = nullptr);
    ~AccountApp() override;

    AccountApp(const AccountApp&) = delete;
    AccountApp& operator=(const AccountApp&) = delete;

    // Opens the active profile and shows its main window; the deletion
    // recovery while a deletion is recorded; a failure shows the start-up
    // error window instead.
    void start();
    // Brings the program forward when a second instance asks for it.
    void activate();
    // A notice shown once the library's window is up (what the start set aside before it began).
    void tellAtOpening(const QString& text) { openingNotices.append(text); }

    QWidget* window() const { return topWindow.get(); }
    Store* currentStore() const { return store.get(); }
    AccountControl& accountControl() { return control; }
    AccountService& accountService() { return service; }
    AccountNotifications& accountNotifications() { return notifications; }
    Announcements& announcementFeed() { return announcements; }
    // The account corner of the current window; null while the deletion
    // recovery is shown.
    AccountPanels* accountPanels() const;
    // The account as the update check sees it.
    app::UpdateAccount& updateAccount() { return updates; }
    // The update check, download and hand-off; its cache lies under the data
    // root.
    app::DesktopUpdater& desktopUpdater() { return *updater; }
    // The backup services a guest merge uses (not owned; may stay unset, and
    // a merge is then refused with its message).
    void setProfileMerge(ProfileMerge* merge) { profileMerge = merge; }
    // The sync of the signed-in profile; null while signed out.
    synccontrol::SyncRuntime* syncRuntime() const { return runtime.get(); }
    session::SyncTransport& syncTransport() { return transport; }
    // Opens the data-sync dialog over the window, only while a profile is
    // signed in with its store and sync open.
    void showDataSync();

public slots:
    // After a completed sign-in: completes the pending switch (merging the
    // source profile's content when asked) and reopens the active profile.
    void switchAccount(bool merge);
    // The local sign-out after the server session ended; with clearLocal the
    // guest profile opens and the account's folder is wiped.
    void logout(bool clearLocal);
    // Shows the recovery of a recorded deletion; autoCheck starts the status
    // check at once.
    void showDeletionRecovery(bool autoCheck);

signals:
    void syncCompleted(bool announceResult);
    void syncAttentionRequired();
    void syncFailed();
    void announcementShown();

private:
    void openCurrent();
    void openSyncRuntime();
    void resumeSync();
    void connectPanels();
    void openProfileStore();
    bool releaseWindow();
    void recoverFromFailure(const QString& message);
    void showStartupError(const QString& message);
    void retryStart();
    void confirmLocalExit();
    void completeDeletion(bool localOnly);
    void showDeletionNotice(const QJsonObject& notice);
    void recheckDeletion(ReadingText* text, QPushButton* recheck, QPushButton* localExit);

    AccountControl control;
    AccountService service;
    AccountNotifications notifications;
    Announcements announcements;
    app::ServiceUpdateAccount updates;
    ProfileMerge* profileMerge = nullptr;
    std::unique_ptr<app::DesktopUpdater> updater;
    // Declared before the window so that it is destroyed after it: the
    // window's views still point at the store while they go.
    std::unique_ptr<Store> store;
    session::AccountTransport transport;
    // Declared after the store it works on, so that it goes first.
    std::unique_ptr<synccontrol::SyncRuntime> runtime;
    // The corner's view of the runtime, owned by it.
    QPointer<SyncStatusFeed> statusFeed;
    std::unique_ptr<QWidget> topWindow;
    // A child of the window: it goes with it.
    QPointer<AccountPanels> panels;
    std::unique_ptr<app::UpdateAnnouncementGate> updateGate;
    // Shown once after the profile opened: its account could not be, or a
    // damaged draft was taken out.
    QStringList openingNotices;
    // The notice of the open store's start-up repair, marked shown once the user has read it.
    QString repairNotice;
    // A damaged account state file was set aside at construction; told at the first start.
    bool stateSetAsideUntold = false;
};
