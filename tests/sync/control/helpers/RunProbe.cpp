// One whole sync run (epoch inquiry, the server-restore gate, the three
// modules) in a process of its own, against a sync server at
// http://127.0.0.1:<port>/api/v1/ that a test runs. The test kills this
// process at a named point of the exchange and starts it again.
//
// Usage: sync_run_probe <workspace folder> <port>; exit 0 on success, 1 with
// the failure code on standard error, 2 on bad arguments.

#include "ControlFixture.h"
#include "store/CipherDriver.h"
#include "store/Store.h"
#include "sync/control/SyncRunner.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>

#include <cstdio>

namespace {

// The session transport over plain HTTP to the test's server on this machine.
class HttpTransport : public session::SyncTransport {
public:
    explicit HttpTransport(quint16 port) : base(QStringLiteral("http://127.0.0.1:%1/api/v1/").arg(port))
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
    QJsonObject session() const override { return {{"profile", QJsonObject{{"id", controlfix::account}}}}; }
    quint64 requestGeneration() const override { return 1; }
    QString installationId() const override { return controlfix::installation; }

private:
    QString base;
    QNetworkAccessManager network;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        return 2;
    }
    store::registerWorkspaceDrivers();
    Store workspace(QString::fromLocal8Bit(argv[1]), nullptr, QByteArray());
    HttpTransport transport(quint16(QByteArray(argv[2]).toUInt()));
    synccontrol::SyncRunner runner(workspace, transport);
    int code = 1;
    runner.run(
            [&](const session::AccountReply& reply) {
                if (reply.code.isEmpty()) {
                    code = 0;
                } else {
                    std::fprintf(stderr, "%s\n", reply.code.toUtf8().constData());
                }
                QCoreApplication::exit(code);
            },
            [] {});
    return app.exec();
}
