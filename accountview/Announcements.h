#pragma once

#include "account/AccountHttp.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>

#include <functional>

class AccountPanels;
class AccountService;
class QNetworkAccessManager;
class QWidget;

// The announcements of the service: the current list, the installation's
// read state (announcements-read.json in the data root), the unread count on
// the Help menu, the list and announcement dialogs, the presentation of an
// unread announcement at a quiet moment after the start or a long absence,
// and the anonymous watch for new ones while nobody is signed in.
// Announcements are public: no request carries a token.
class Announcements : public QObject {
    Q_OBJECT

public:
    using Fetched = std::function<void(const AccountReply&, const QList<QJsonObject>&)>;

    Announcements(const QString& dataRoot, AccountService* service, QObject* parent, QNetworkAccessManager* manager);
    ~Announcements() override;

    // A new main window and its account corner.
    void attach(QWidget* window, AccountPanels* accountPanels);
    int unreadCount() const;
    // Writes the unread count into the Help menu of every window.
    void updateUnreadTexts();
    bool isRead(const QString& id) const { return readIds.contains(id); }

    // Presentation wait and the guest back-off; tests shorten them.
    struct Timing {
        int presentWindowMs = 10000;
        int retryMs = 500;
        int quietAfterStatusMs = 1000;
        int awayMs = 299999;
    };
    void setTiming(const Timing& timing) { times = timing; }

public slots:
    void check();
    void openList(QWidget* owner);
    void present(const QJsonObject& announcement, QWidget* parent);
    void presentPending();
    void watchGuest();

signals:
    void shown();
    void unreadChanged(int count);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fetch(QObject* context, Fetched done);
    void take(const QList<QJsonObject>& list);
    void afterCheck(const AccountReply& reply);
    void refetched(const QString& id, const AccountReply& reply, const QList<QJsonObject>& list);
    void dropPresentation();
    void applicationStateChanged(Qt::ApplicationState state);
    void accountChanged();
    void followDestination(const QString& destination);
    bool signedIn() const;
    void startGuestTimer(int ms);

    QString readStatePath;
    AccountService* accountService;
    AccountHttp client;
    QPointer<QWidget> mainWindow;
    QPointer<AccountPanels> panels;
    QSet<QString> readIds;
    QList<QJsonObject> announcements;
    QJsonObject pending;
    QTimer checkTimer;
    QTimer presentTimer;
    QTimer guestTimer;
    QJsonObject guestCursor;
    QPointer<QObject> guestPoll;
    QElapsedTimer inactiveSince;
    QElapsedTimer pendingSince;
    bool attachedOnce = false;
    bool presentationPending = false;
    bool presenting = false;
    bool checking = false;
    bool dialogOpen = false;
    int guestFailures = 0;
    Timing times;
};
