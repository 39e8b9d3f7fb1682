#pragma once

#include "account/AccountReply.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>

class AccountService;

// Keeps the signed-in user informed of changes made elsewhere: holds the
// notification event stream open, confirms the connection every 45 seconds
// and processes each notice the server pushes. A changed channel fingerprint
// emits its signal. A server without the stream is long-polled instead.
// Every failure reconnects after an exponential back-off with jitter.
class AccountNotifications : public QObject {
    Q_OBJECT

public:
    AccountNotifications(AccountService* service, QObject* parent);
    ~AccountNotifications() override;

    void setEnabled(bool on);
    bool isHealthy() const { return healthy; }

signals:
    void syncInvalidated();
    void announcementsInvalidated();
    void healthChanged(bool healthy);

private:
    void sessionChanged();
    void poll();
    void acknowledge();
    void received(const AccountReply& update);
    void streamEvent(const QString& name, const QJsonObject& data);
    void streamEnded(const AccountReply& reply);
    void fail();
    void setHealthy(bool value);
    void dropContext();
    bool hasSession() const;

    AccountService* service;
    QTimer pollTimer;
    QTimer acknowledgeTimer;
    QString connectionId;
    bool healthy = false;
    bool pollOnly = false;
    bool streamOpen = false;
    bool acknowledging = false;
    quint64 streamGeneration = 0;
    std::unique_ptr<QObject> requestContext;
    QJsonObject cursor;
    std::optional<AccountReply> pendingUpdate;
    quint64 sessionGeneration = 0;
    int failures = 0;
    bool enabled = false;
    bool polling = false;
};

// A valid notification update: protocol 1, a cursor of 1 to 8 lower-case
// 64-digit hex members including "sync", at most 8 events.
bool isValidNotificationUpdate(const QJsonObject& body);
