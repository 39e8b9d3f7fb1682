#pragma once

#include "sync/session/SyncTransport.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>

#include <cstdio>
#include <utility>

// The session transport of a probe process over plain HTTP to the test's sync
// server on this machine, for one account and installation.
class LoopbackSyncTransport : public session::SyncTransport {
public:
    LoopbackSyncTransport(quint16 port, QString account, QString installation)
        : base(QStringLiteral("http://127.0.0.1:%1/api/v1/").arg(port)), account(std::move(account)),
          installation(std::move(installation))
    {
        network.setProxy(QNetworkProxy::NoProxy);
    }

    void request(const QByteArray& method, const QString& path, const QJsonObject& body, QObject* context,
            Done done) override
    {
        QNetworkRequest request(QUrl(base + path));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        QNetworkReply* reply = method == "GET"
                ? network.get(request)
                : network.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
        QObject::connect(reply, &QNetworkReply::finished, context, [reply, done = std::move(done)] {
            reply->deleteLater();
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const QJsonObject object = QJsonDocument::fromJson(reply->readAll()).object();
            if (status >= 200 && status < 300) {
                done(session::AccountReply{object, {}, {}, status});
            } else {
                const QString code = object.value("code").toString();
                done(session::AccountReply{{}, code.isEmpty() ? QStringLiteral("NETWORK_UNAVAILABLE") : code,
                        object.value("message").toString(), status});
            }
        });
    }
    QJsonObject session() const override { return {{"profile", QJsonObject{{"id", account}}}}; }
    quint64 requestGeneration() const override { return 1; }
    QString installationId() const override { return installation; }

private:
    QString base;
    QString account;
    QString installation;
    QNetworkAccessManager network;
};

// Ends a probe process with its run's reply: 0 after a clean run, else 1 with
// the reply's code on standard error, where the test reads it.
inline void exitWithReply(const session::AccountReply& reply)
{
    if (!reply.code.isEmpty()) {
        std::fprintf(stderr, "%s\n", reply.code.toUtf8().constData());
    }
    QCoreApplication::exit(reply.code.isEmpty() ? 0 : 1);
}
