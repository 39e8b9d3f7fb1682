#pragma once

#include "account/AccountReply.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

// The one HTTPS client of the account service. One call sends one JSON
// request under the API base ("https://<service host>/api/v1/") and hands the
// caller exactly one AccountReply when the exchange is over: one attempt, no
// retry (not even the network layer's own when a connection closes before any
// reply byte: that is a lost reply, "NETWORK_UNAVAILABLE"), no redirect, no
// cache and no cookies. Paths that could leave the
// base and header values that could split a header are refused before
// anything is sent. Reply size and duration are bounded. Callbacks run on the
// event loop, only while the caller's context object lives.
class AccountHttp : public QObject {
public:
    using Callback = std::function<void(AccountReply)>;
    using EventCallback = std::function<void(const QString& event, const QJsonObject& data)>;

    // Uses the given manager (not owned), or one of its own when null.
    AccountHttp(QObject* parent, QNetworkAccessManager* manager);
    ~AccountHttp() override;

    AccountHttp(const AccountHttp&) = delete;
    AccountHttp& operator=(const AccountHttp&) = delete;

    // Throws std::invalid_argument "账号请求参数无效" for a refused path,
    // method, header value or body; nothing is sent then.
    void request(const QByteArray& method, const QString& path, const QJsonObject& body, const QByteArray& token,
                 QObject* context, Callback callback, const QByteArray& idempotencyKey = {}, bool bodyless = false);

    // Opens the notification event stream with the cursor. Every complete
    // event goes to onEvent; the end of the stream, for any reason, goes once
    // to onClosed. Destroying the context ends the stream without callbacks.
    // Throws std::invalid_argument "Invalid token" for a token with CR or LF.
    void notificationStream(const QJsonObject& cursor, const QByteArray& token, QObject* context,
                            EventCallback onEvent, Callback onClosed);

    // Aborts every running request and stream of this client.
    void abortAll();

private:
    void keep(QNetworkReply* reply);
    QNetworkAccessManager* network;
    QList<QPointer<QNetworkReply>> running;
};

// The validated, resolved address of a path under the API base. Throws
// std::invalid_argument "账号请求参数无效".
QUrl accountRequestUrl(const QString& path);
