#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for tests of the program's service
// clients, and a network manager that sends one host's traffic to it. The
// server records every request (method, target, headers, body) and hands it
// to a handler, which answers at once, later, in pieces or never. With a
// QSslServer it speaks HTTPS.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <functional>
#include <memory>

namespace loopback {

struct Request {
    QByteArray method;
    QString target;  // path and query, as sent
    QHash<QByteArray, QByteArray> headers;  // names in lower case
    QByteArray body;

    bool has(const QByteArray& name) const { return headers.contains(name.toLower()); }
    QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
};

// The answer to one request; it outlives the handler call, so a handler may
// answer later or write a long response piece by piece.
class Exchange {
public:
    explicit Exchange(QTcpSocket* connection) : socket(connection) {}

    // A whole response with Content-Length, then the connection closes.
    void respond(int status, const QByteArray& body, const QByteArray& contentType = "application/json",
                 const QByteArray& extraHeaders = {})
    {
        if (!socket)
            return;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\nConnection: close\r\n";
        if (!contentType.isEmpty())
            head += "Content-Type: " + contentType + "\r\n";
        socket->write(head + extraHeaders + "\r\n" + body);
        socket->disconnectFromHost();
    }
    // The head of a response announcing length bytes and only the first part
    // of its body, then the connection drops: a reply cut off mid-body.
    void cutOff(int status, const QByteArray& part, qsizetype length)
    {
        if (!socket)
            return;
        socket->write("HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Length: "
                      + QByteArray::number(length) + "\r\nContent-Type: application/json\r\n\r\n" + part);
        socket->disconnectFromHost();
    }
    // The head of an open-ended response (no length: it ends when closed).
    void begin(int status, const QByteArray& contentType)
    {
        if (socket)
            socket->write("HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: " + contentType
                          + "\r\nConnection: close\r\n\r\n");
    }
    void write(const QByteArray& bytes)
    {
        if (socket)
            socket->write(bytes);
    }
    void close()
    {
        if (socket)
            socket->disconnectFromHost();
    }
    // The client went away (aborted or finished).
    bool gone() const { return !socket || socket->state() != QAbstractSocket::ConnectedState; }

private:
    QPointer<QTcpSocket> socket;
};

using Handler = std::function<void(const Request&, const std::shared_ptr<Exchange>&)>;

class Server : public QObject {
public:
    explicit Server(Handler handler, std::unique_ptr<QTcpServer> listener = std::make_unique<QTcpServer>())
        : server(std::move(listener)), handle(std::move(handler))
    {
        server->listen(QHostAddress::LocalHost, 0);
        connect(server.get(), &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket* socket = server->nextPendingConnection())
                serve(socket);
        });
    }
    quint16 port() const { return server->serverPort(); }

    QList<Request> requests;
    // The targets of the requests, in arrival order ("POST auth/sms/send").
    QStringList seen() const
    {
        QStringList lines;
        for (const Request& request : requests)
            lines.append(QString::fromLatin1(request.method) + ' ' + request.target);
        return lines;
    }

private:
    void serve(QTcpSocket* socket)
    {
        socket->setParent(this);
        auto buffer = std::make_shared<QByteArray>();
        auto done = std::make_shared<bool>(false);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer, done] {
            buffer->append(socket->readAll());
            if (*done)
                return;
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            Request request;
            const QList<QByteArray> lines = buffer->left(end).split('\n');
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            request.method = first.value(0);
            request.target = QString::fromLatin1(first.value(1));
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines.at(i).indexOf(':');
                if (colon > 0)
                    request.headers.insert(lines.at(i).left(colon).trimmed().toLower(),
                                           lines.at(i).mid(colon + 1).trimmed());
            }
            const qsizetype length = request.headers.value("content-length", "0").toLongLong();
            if (buffer->size() < end + 4 + length)
                return;
            request.body = buffer->mid(end + 4, length);
            *done = true;
            requests.append(request);
            handle(request, std::make_shared<Exchange>(socket));
        });
    }

    std::unique_ptr<QTcpServer> server;
    Handler handle;
};

// Sends the requests for one host to the loopback server, over plain HTTP
// or, with tls, over HTTPS to 127.0.0.1. Never through a proxy.
class RoutingManager : public QNetworkAccessManager {
public:
    RoutingManager(QString routedHost, quint16 port, bool tls = false)
        : host(std::move(routedHost)), target(port), secure(tls)
    {
        setProxy(QNetworkProxy::NoProxy);
    }

protected:
    QNetworkReply* createRequest(Operation operation, const QNetworkRequest& original, QIODevice* data) override
    {
        QNetworkRequest request(original);
        QUrl url = request.url();
        if (url.host() == host) {
            url.setScheme(secure ? "https" : "http");
            url.setHost("127.0.0.1");
            url.setPort(target);
            request.setUrl(url);
        }
        return QNetworkAccessManager::createRequest(operation, request, data);
    }

private:
    QString host;
    quint16 target;
    bool secure;
};

} // namespace loopback
