/*
 * Builds signed update manifests and serves them without leaving the machine. A test starts from
 * manifest(), changes what it needs and passes the object through signedManifest or envelope,
 * which sign the compact JSON with the test secret key. useTestService writes the matching public
 * key and the host name to the settings, so it has to run before the code that reads them. On the
 * network side a LoopbackServer takes a free port, a RoutingManager is built with that port, and
 * requests for the service host then reach the server's routes. Both keep a log that a test can
 * check.
 */
#pragma once

// Loopback fixtures of the update road: a signer with a test key pair, a
// small HTTP server on 127.0.0.1 and a network manager that sends the
// service host's traffic there.

#include <QByteArray>
#include <QCryptographicHash>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <openssl/evp.h>

#include <memory>

namespace updatetest {

inline constexpr const char* serviceHost = "update.test";

// RFC 8032, test 1: a key pair that is nobody's release key.
inline QByteArray testSecretKey()
{
    return QByteArray::fromHex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
}
inline QByteArray testPublicKey()
{
    return QByteArray::fromHex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
}

// The URL alphabet without trailing '=' signs: the single byte "a" gives "YQ", where plain Base64
// gives "YQ==".
inline QByteArray base64Url(const QByteArray& bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// Ed25519 signature over the message. Exactly 32 bytes are read from the secret, so a shorter
// array must not be passed.
inline QByteArray signMessage(const QByteArray& message, const QByteArray& secret = testSecretKey())
{
    EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                                 reinterpret_cast<const unsigned char*>(secret.constData()), 32);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    QByteArray signature(64, '\0');
    // Goes in as the capacity of the buffer and comes out as the size written, which is 64 for
    // Ed25519.
    std::size_t length = 64;
    // No digest is named, because Ed25519 hashes inside the algorithm and takes the whole message
    // in one EVP_DigestSign call.
    EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key);
    EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &length,
                   reinterpret_cast<const unsigned char*>(message.constData()), std::size_t(message.size()));
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(key);
    return signature;
}

// The envelope: the outer members plus a signature over the payload.
inline QByteArray envelope(const QJsonObject& payload, const QJsonObject& outer,
                           const QByteArray& context = "windows-update", const QString& keyId = "windows-release-v1")
{
    // The same bytes are signed and sent, so the signature fits exactly what the receiver decodes.
    const QByteArray payloadBytes = QJsonDocument(payload).toJson(QJsonDocument::Compact);
    QJsonObject object = outer;
    // The signature covers the context, a newline and the payload. One made for "linux-update"
    // therefore does not verify as "windows-update". The outer members and the key id are outside
    // the signed text.
    object.insert("signature", QJsonObject{{"keyId", keyId},
                                           {"payload", QString::fromLatin1(base64Url(payloadBytes))},
                                           {"value", QString::fromLatin1(base64Url(signMessage(
                                                         "Shiyuan/" + context + '\n' + payloadBytes)))}});
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

inline QByteArray installerBytes()
{
    // 2 + 62 = 64 bytes, the sizeBytes stated in manifest(). A new length has to be changed there
    // too, while the hash follows by itself.
    return QByteArray("MZ") + QByteArray(62, '\0');
}

inline QString installerSha256()
{
    return QString::fromLatin1(QCryptographicHash::hash(installerBytes(), QCryptographicHash::Sha256).toHex());
}

// A valid manifest of release 1.0.24 build 149.
inline QJsonObject manifest(const QString& channel = "official")
{
    // Version name and build appear again in the installer address, so changing one of them alone
    // makes the members disagree. The notes hold an entry with spaces and an empty one, which lets
    // a test see trimming and skipping.
    return QJsonObject{
        {"schemaVersion", 1},
        {"applicationId", "com.vemu.pelorin"},
        {"architecture", "x64"},
        {"channel", channel},
        {"versionName", "1.0.24"},
        {"versionCode", 149},
        {"installer", QJsonObject{{"url", "https://update.test/update/windows/releases/149/Shiyuan-1.0.24-149-x64-setup.exe"},
                                  {"sha256", installerSha256()},
                                  {"sizeBytes", 64}}},
        {"releaseNotes", QJsonArray{" a ", "", "b"}}};
}

// A valid manifest with another version name; the installer address
// follows it, as the release's label is part of the path.
inline QJsonObject manifestOfVersion(const QString& versionName, const QString& channel = "official")
{
    QJsonObject payload = manifest(channel);
    payload.insert("versionName", versionName);
    QStringList groups = versionName.split('.');
    while (groups.size() < 3)
        groups.append("0");
    QJsonObject installer = payload.value("installer").toObject();
    installer.insert("url", "https://update.test/update/windows/releases/149/Shiyuan-" + groups.join('.')
                                + "-149-x64-setup.exe");
    payload.insert("installer", installer);
    return payload;
}

inline QByteArray signedManifest(const QJsonObject& payload = manifest())
{
    // Payload and outer members are the same object and so agree. A test of a mismatch calls
    // envelope itself.
    return envelope(payload, payload);
}

// Points the service host and the signing key at the test's.
inline void useTestService(const QString& settingsFolder)
{
    // Format and path come before the QSettings object, which takes the default format when it is
    // constructed. The values then land in an INI file under the given folder and not in the
    // user's own settings.
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsFolder);
    QSettings settings;
    settings.setValue("service/host", serviceHost);
    settings.setValue("update/signingKey", QString::fromLatin1(testPublicKey().toHex()));
}

struct Route {
    int status = 200;
    QByteArray body;
    QByteArray extraHeaders;  // complete header lines, each ending in CRLF
    int trickleMilliseconds = 0;  // > 0: the body goes out a byte at a time
};

// Answers each request with its route (404 when none), then closes.
// With a QSslServer it speaks HTTPS.
class LoopbackServer : public QObject {
public:
    explicit LoopbackServer(std::unique_ptr<QTcpServer> listener = std::make_unique<QTcpServer>())
        : server(std::move(listener))
    {
        // Port 0 lets the system choose a free port, so servers running side by side do not
        // collide. port() tells which one it was.
        server->listen(QHostAddress::LocalHost, 0);
        connect(server.get(), &QTcpServer::pendingConnectionAvailable, this, [this] {
            // One signal can stand for several waiting connections, so the queue is emptied until
            // it gives null.
            while (QTcpSocket* socket = server->nextPendingConnection())
                serve(socket);
        });
    }
    quint16 port() const { return server->serverPort(); }

    // Looked up when a request arrives, so routes may be added or replaced while the server runs.
    // The key is the request target as sent, including a query.
    QHash<QString, Route> routes;
    QStringList requested;

private:
    void serve(QTcpSocket* socket)
    {
        // The listener owns the sockets it hands out. This moves the socket to the server object,
        // which also carries the connections made below.
        socket->setParent(this);
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            // A request can arrive in pieces, so nothing is answered until the blank line that
            // ends the headers is in the buffer.
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            // "GET /a?b=1 HTTP/1.1" splits into three parts and the middle one is the path. A line
            // without a space gives an empty path.
            const QList<QByteArray> line = buffer->left(buffer->indexOf("\r\n")).split(' ');
            const QString path = line.size() > 1 ? QString::fromLatin1(line.at(1)) : QString();
            buffer->clear();
            requested.append(path);
            answer(socket, routes.value(path, Route{404, "missing", {}, 0}));
        });
    }

    void answer(QTcpSocket* socket, const Route& route)
    {
        // Content-Length states the full size even when the body trickles, so the client knows
        // that more is to come.
        QByteArray head = "HTTP/1.1 " + QByteArray::number(route.status) + " X\r\nContent-Length: "
            + QByteArray::number(route.body.size()) + "\r\nConnection: close\r\n" + route.extraHeaders + "\r\n";
        socket->write(head);
        if (route.trickleMilliseconds <= 0) {
            socket->write(route.body);
            // The socket closes after the bytes already written have gone out, so the body is not
            // cut off.
            socket->disconnectFromHost();
            return;
        }
        auto* timer = new QTimer(socket);
        auto sent = std::make_shared<qsizetype>(0);
        // The body is captured by value because the route passed in is a temporary that is gone
        // before the first tick.
        connect(timer, &QTimer::timeout, socket, [socket, timer, sent, body = route.body] {
            if (*sent >= body.size()) {
                timer->stop();
                socket->disconnectFromHost();
                return;
            }
            // With 3 bytes at 10 ms, bytes leave at about 10, 20 and 30 ms, and the tick at 40 ms
            // closes the connection.
            socket->write(body.mid((*sent)++, 1));
        });
        timer->start(route.trickleMilliseconds);
    }

    std::unique_ptr<QTcpServer> server;
};

// Sends requests for the service host to the loopback server instead, over
// plain HTTP or, with tls, over HTTPS to 127.0.0.1.
class RoutingManager : public QNetworkAccessManager {
public:
    RoutingManager(quint16 port, bool tls = false) : target(port), secure(tls) {}
    QList<QUrl> seen;

protected:
    QNetworkReply* createRequest(Operation operation, const QNetworkRequest& original, QIODevice* data) override
    {
        QNetworkRequest request(original);
        QUrl url = request.url();
        // Logged before the rewrite, so tests see the address the program asked for and not the
        // loopback one.
        seen.append(url);
        // Scheme, host and port are replaced, while path and query stay. Requests for other hosts
        // go out unchanged.
        if (url.host() == QLatin1String(serviceHost)) {
            url.setScheme(secure ? "https" : "http");
            url.setHost("127.0.0.1");
            url.setPort(target);
            request.setUrl(url);
        }
        return QNetworkAccessManager::createRequest(operation, request, data);
    }

private:
    quint16 target;
    bool secure;
};

} // namespace updatetest
