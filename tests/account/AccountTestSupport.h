#pragma once

// What the account tests share: the test service host in the settings, a
// loopback server with a routing manager, waiting for one reply, and a TLS
// certificate made for 127.0.0.1.

#include "account/AccountReply.h"
#include "support/LoopbackHttp.h"

#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

namespace accounttest {

inline constexpr const char* host = "account.test";

// Points the service host at the test's; settings live in folder.
inline void useTestHost(const QString& folder)
{
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder);
    QSettings().setValue("service/host", host);
}

// One reply caught from a callback.
struct Caught {
    std::optional<AccountReply> reply;
    int calls = 0;
    std::function<void(AccountReply)> callback()
    {
        return [this](AccountReply r) {
            reply = std::move(r);
            ++calls;
        };
    }
    bool wait(int ms = 10000)
    {
        return QTest::qWaitFor([this] { return reply.has_value(); }, ms);
    }
};

// The server, its routing manager and the handler the test sets.
struct Loopback {
    loopback::Handler handler;
    std::unique_ptr<loopback::Server> server;
    std::unique_ptr<loopback::RoutingManager> manager;

    explicit Loopback(std::unique_ptr<QTcpServer> listener = std::make_unique<QTcpServer>(), bool tls = false)
    {
        server = std::make_unique<loopback::Server>(
            [this](const loopback::Request& request, const std::shared_ptr<loopback::Exchange>& exchange) {
                if (handler)
                    handler(request, exchange);
                else
                    exchange->respond(404, "{}");
            },
            std::move(listener));
        manager = std::make_unique<loopback::RoutingManager>(host, server->port(), tls);
    }
};

// A self-signed certificate and key for 127.0.0.1, made with the openssl tool.
struct TestCertificate {
    QSslCertificate certificate;
    QSslKey key;
    bool make()
    {
        QTemporaryDir keys;
        QProcess openssl;
        openssl.setWorkingDirectory(keys.path());
        openssl.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                  "-nodes", "-keyout", "key.pem", "-out", "cert.pem", "-days", "1", "-subj",
                                  "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
        if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
            return false;
        QFile certFile(keys.filePath("cert.pem"));
        QFile keyFile(keys.filePath("key.pem"));
        if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
            return false;
        certificate = QSslCertificate(certFile.readAll());
        key = QSslKey(keyFile.readAll(), QSsl::Ec);
        return !certificate.isNull() && !key.isNull();
    }
    std::unique_ptr<QTcpServer> server() const
    {
        auto tls = std::make_unique<QSslServer>();
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(certificate);
        configuration.setPrivateKey(key);
        tls->setSslConfiguration(configuration);
        return tls;
    }
};

// Trusts a certificate in this process while it lives; nothing is ignored.
class TrustInProcess {
public:
    explicit TrustInProcess(const QSslCertificate& certificate) : original(QSslConfiguration::defaultConfiguration())
    {
        QSslConfiguration trusting = original;
        trusting.addCaCertificate(certificate);
        QSslConfiguration::setDefaultConfiguration(trusting);
    }
    ~TrustInProcess() { QSslConfiguration::setDefaultConfiguration(original); }
    TrustInProcess(const TrustInProcess&) = delete;
    TrustInProcess& operator=(const TrustInProcess&) = delete;

private:
    QSslConfiguration original;
};

} // namespace accounttest
