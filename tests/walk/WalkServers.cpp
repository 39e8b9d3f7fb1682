// The account and sync servers of the sync walk in one process: HTTPS on
// 127.0.0.1 with the walk's certificate, SMS sign-in with the code 123456 for
// one account on any number of devices (each with tokens of its own), the
// account's workspace key, and the tests' sync server behind "sync/session/".
//   shiyuan_walk_servers <cert.pem> <key.pem> <port>
// Prints "listening" once it accepts connections; runs until killed.
#include "support/LoopbackHttp.h"
#include "support/SyncServer.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSet>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>

#include <cstdio>
#include <memory>

namespace {

// The sign-in reply, the account reply and the data-key reply all carry this same id, so every
// sign-in lands in one account.
const QString accountId = QStringLiteral("3f2b8c1e-5a6d-4e7f-8a9b-0c1d2e3f4a5b");

// Converting to UTC first makes the text end in "Z" with milliseconds, whatever time zone the
// given time was in.
QString iso(const QDateTime& time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

// 32 random bytes become 43 characters of URL-safe Base64 without padding, so the text fits a
// header or a JSON string unescaped.
QString token()
{
    QByteArray bytes(32, '\0');
    QRandomGenerator::global()->generate(bytes.begin(), bytes.end());
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QByteArray json(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

class Servers {
public:
    // The order of the branches matters: those above the signedIn test answer without a token,
    // those below it need one. The target still holds its query, which is why the announcements
    // list is matched by a prefix ending in "?".
    void serve(const loopback::Request& request, const std::shared_ptr<loopback::Exchange>& ex)
    {
        const QString path = request.target.mid(QStringLiteral("/api/v1/").size());
        // A missing or malformed body becomes an empty object, so a verify then fails with 400 and
        // a refresh with 401.
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        const auto ok = [&ex](const QJsonObject& object) { ex->respond(200, json(object)); };
        const QByteArray bearer = request.header("authorization");
        const bool signedIn = bearer.startsWith("Bearer ") && access.contains(QString::fromLatin1(bearer.mid(7)));
        if (path.startsWith(QStringLiteral("announcements?"))) {
            ok({{"announcements", QJsonArray()}});
        } else if (path == QStringLiteral("announcements/notifications/poll")) {
            held.append(ex);  // a long poll with nothing new
        } else if (path == QStringLiteral("auth/sms/send")) {
            ok({{"expiresAt", iso(QDateTime::currentDateTimeUtc().addSecs(300))}, {"retryAfterSeconds", 60}});
        } else if (path == QStringLiteral("auth/sms/verify")) {
            // The code must be a JSON string; the number 123456 does not match. Returning here
            // keeps a failed attempt from issuing tokens.
            if (body.value("code") != QJsonValue("123456")) {
                ex->respond(400, json({{"code", "SMS_CODE_INVALID"}, {"message", "验证码错误"}}));
                return;
            }
            QJsonObject reply = session();
            reply.insert("accountCreated", false);
            ok(reply);
        } else if (path == QStringLiteral("auth/token/refresh")) {
            const QString presented = body.value("refreshToken").toString();
            // A refresh token works once: remove() returns true the first time and the caller gets
            // a new pair, while a second use of the same token gets 401. Tokens of other devices
            // stay untouched.
            if (!refresh.remove(presented)) {
                ex->respond(401, {});
                return;
            }
            ok(session());
        } else if (!signedIn) {
            // From here on a request needs a known access token, so an unknown path gives 401
            // without one and 204 with one.
            ex->respond(401, {});
        } else if (path == QStringLiteral("account")) {
            ok(account());
        } else if (path == QStringLiteral("account/data-key")) {
            ok({{"version", 1}, {"accountId", accountId}, {"key", QString::fromLatin1(QByteArray(32, '\x5a').toBase64())}});
        } else if (path == QStringLiteral("sync/session/data-presence")) {
            // This must stand before the prefix test below, which would otherwise pass the request
            // on to sync.answer().
            ok({{"protocolVersion", 1}, {"hasData", !sync.entities.empty()}});
        } else if (path.startsWith(QStringLiteral("sync/session/"))) {
            const syncserver::Answer answer = sync.answer(request.method, path, body);
            ex->respond(answer.status, json(answer.body));
        } else if (path == QStringLiteral("auth/devices") && request.method == "GET") {
            ok({{"devices", QJsonArray()}});
        } else if (path == QStringLiteral("account/deletion/status")) {
            ok({{"status", "not_committed"}, {"allSessionsRevoked", false}});
        } else if (path.startsWith(QStringLiteral("auth/devices/"))) {
            ok({});
        } else {
            ex->respond(204, {});
        }
    }

private:
    QJsonObject account() const
    {
        return {{"id", accountId}, {"environment", "production"}, {"maskedPhone", "138****8000"}};
    }
    // Adds a new pair to the sets without clearing them, so earlier sign-ins stay valid beside the
    // new one. Sign-in and refresh both end here.
    QJsonObject session()
    {
        const QString accessToken = token();
        const QString refreshToken = token();
        access.insert(accessToken);
        refresh.insert(refreshToken);
        // Both lifetimes count from one instant: an hour for access, a day for refresh.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        return {{"userId", accountId}, {"maskedPhone", "138****8000"}, {"accessToken", accessToken},
                {"refreshToken", refreshToken}, {"accessExpiresAt", iso(now.addSecs(3600))},
                {"refreshExpiresAt", iso(now.addSecs(86400))}};
    }

    // One model for all devices: what one uploads, another can fetch. It lives in memory and
    // starts empty with each run.
    syncserver::SyncServerModel sync;
    QSet<QString> access;
    QSet<QString> refresh;
    // Unanswered polls; holding the pointer keeps each exchange alive after serve() returns.
    QList<std::shared_ptr<loopback::Exchange>> held;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: shiyuan_walk_servers <cert.pem> <key.pem> <port>\n");
        return 2;
    }
    QFile certFile(args.at(1));
    QFile keyFile(args.at(2));
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read the certificate or key\n");
        return 2;
    }
    auto tls = std::make_unique<QSslServer>();
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(QSslCertificate(certFile.readAll()));
    // The key file must hold an elliptic-curve key in PEM form; QSslKey yields a null key for
    // another algorithm.
    configuration.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec));
    tls->setSslConfiguration(configuration);
    // Taken before the move below, which leaves tls null; the server owns the listener from then
    // on.
    QSslServer* listener = tls.get();
    // Declared before the server, whose handler refers to it, so that it is destroyed after it.
    Servers servers;
    loopback::Server server(
            [&servers](const loopback::Request& request, const std::shared_ptr<loopback::Exchange>& ex) {
                servers.serve(request, ex);
            },
            std::move(tls));
    // A QTcpServer that is already listening refuses a second listen(), so any earlier binding is
    // dropped before the requested port is taken.
    listener->close();
    if (!listener->listen(QHostAddress::LocalHost, quint16(args.at(3).toUInt()))) {
        std::fprintf(stderr, "cannot listen on port %s\n", qPrintable(args.at(3)));
        return 2;
    }
    std::printf("listening\n");
    // Output to a pipe is buffered and exec() does not return while serving, so without the flush
    // a waiting script would not see the line.
    std::fflush(stdout);
    return app.exec();
}
