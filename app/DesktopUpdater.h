#pragma once

#include "app/UpdateManifest.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class QDialog;
class QLabel;
class QNetworkAccessManager;
class QNetworkReply;
class QPushButton;
class QTextEdit;
class QWidget;

namespace app {

class DownloadProgress;
class UpdateAccount;
class UpdateAnnouncementGate;

// A GET of update data: no redirects followed, always from the network, no
// cookies, 20 s transfer timeout, no credentials.
QNetworkRequest makeUpdateRequest(const QUrl& url);

// Puts release notes into the editor, turning blank lines into space above
// the next paragraph instead of empty paragraphs.
void showReleaseNotes(QTextEdit* editor, const QString& text);

// Keeps the program current: checks the signed manifest of the user's
// channel after the main window shows, after each account change and on the
// user's request, offers a newer release in the "发现新版本" dialog, downloads
// and verifies the installer into the update cache and hands it to the
// update launcher.
class DesktopUpdater : public QObject {
public:
    DesktopUpdater(UpdateAccount* account, QObject* parent, QNetworkAccessManager* manager, QString cacheFolder,
                   TrustedKeys keys);
    ~DesktopUpdater() override;

    void attach(QWidget* mainWindow, UpdateAnnouncementGate* panels);
    void check(bool interactive);
    void checkAutomatically();
    void accountChanged();
    void presentPending();

    // What ends the program once the launcher runs (quitting the
    // application); tests keep their event loop.
    void setQuitAction(std::function<void()> action) { quitAction = std::move(action); }

    // A run on a data root given with "--data-dir" names it here; the
    // launcher is then told, so that it looks for the installer under that
    // root and starts the program on it again.
    void setIsolatedDataRoot(const QString& root) { isolatedDataRoot = root; }

    // The time a whole check may take, however slowly the server answers
    // (a minute); tests shorten it.
    void setCheckDeadline(int milliseconds) { checkDeadline.setInterval(milliseconds); }

    bool isChecking() const { return checking; }
    bool hasPendingRelease() const { return pending.has_value(); }

private:
    quint64 currentGeneration() const;
    bool signedIn() const;
    void requestManifest(bool internal, quint64 generation);
    void handleManifestReply(QNetworkReply* reply, const std::shared_ptr<QByteArray>& body, bool internal,
                             quint64 generation);
    void checkTimedOut();
    void failCheck(const QString& message);
    void showCheckRunning();
    void clearCheckRunning();
    bool readyToPresent() const;
    void showUpdateDialog(const UpdateRelease& release);
    QString downloadInstaller(const UpdateRelease& release, QDialog* dialog, DownloadProgress* progress,
                              QLabel* status, QPushButton* cancel);
    void launchInstaller(const UpdateRelease& release, const QString& folder);
    QString cacheFolderInUse() const;
    QString releaseFolderOf(const UpdateRelease& release) const;

    QPointer<UpdateAccount> account;
    QNetworkAccessManager* manager;
    QString cacheFolder;
    TrustedKeys keys;
    QPointer<QWidget> mainWindow;
    QPointer<UpdateAnnouncementGate> panels;
    QTimer presenter;
    QTimer automaticCheck;
    QTimer checkDeadline;
    QPointer<QNetworkReply> manifestReply;
    std::optional<UpdateRelease> pending;
    QString isolatedDataRoot;
    quint64 checkGeneration = 0;
    // Counts checks, so that an answer to a check given up at its deadline
    // is ignored.
    quint64 checkSerial = 0;
    bool attached = false;
    bool checking = false;
    bool interactive = false;
    bool dialogOpen = false;
    // The offer waits for a hold to end (once, however often it is asked for).
    bool offerAfterHold = false;
    std::function<void()> quitAction = [] { QCoreApplication::quit(); };
};

} // namespace app
