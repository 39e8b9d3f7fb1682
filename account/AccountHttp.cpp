#include "account/AccountHttp.h"

#include "account/ServiceHost.h"
#include "engine/QtJsonText.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>

namespace {

constexpr qint64 defaultCap = 1048576;
constexpr qint64 largeCap = 8388608;
constexpr int defaultLimitMs = 15000;
constexpr int longPollLimitMs = 60000;
constexpr int streamEventLimit = 8192;
constexpr int streamIdleMs = 60000;
constexpr int serverMessageLimit = 1024;

[[noreturn]] void refuse()
{
    throw std::invalid_argument("账号请求参数无效");
}

bool splitsHeader(const QByteArray& value)
{
    return value.contains('\r') || value.contains('\n');
}

void applyAttributes(QNetworkRequest& request)
{
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
}

// The body of one request, read once from start to end. When a connection
// closes before any byte of the reply, the network layer sends the request
// again on its own, after rewinding its body; this body cannot be rewound, so
// the request ends there as a lost connection and reaches the server at most
// once. Every request carries one, an empty one when it has no body.
class OnePassBody : public QIODevice {
public:
    explicit OnePassBody(QByteArray content) : bytes(std::move(content)) { open(QIODevice::ReadOnly); }

    bool isSequential() const override { return false; }
    qint64 size() const override { return bytes.size(); }
    bool seek(qint64 position) override { return position == pos() && QIODevice::seek(position); }
    bool reset() override { return false; }

protected:
    qint64 readData(char* data, qint64 maximum) override
    {
        const qint64 count = std::min(maximum, bytes.size() - pos());
        std::memcpy(data, bytes.constData() + pos(), size_t(count));
        return count;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    const QByteArray bytes;
};

// Sends the request with its body (possibly empty) through a OnePassBody owned by the reply.
QNetworkReply* sendOnce(QNetworkAccessManager& network, const QNetworkRequest& request, const QByteArray& method,
                        const QByteArray& bytes)
{
    auto* body = new OnePassBody(bytes);
    QNetworkReply* reply = network.sendCustomRequest(request, method, body);
    body->setParent(reply);
    return reply;
}

int statusOf(const QNetworkReply* reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// What one request's handlers share.
struct Exchange {
    QByteArray body;
    bool tooLarge = false;
    bool timedOut = false;
    qint64 cap = defaultCap;
    QPointer<QObject> context;
    AccountHttp::Callback callback;
};

QString messageForStatus(int status)
{
    switch (status) {
    case 401:
        return QStringLiteral("登录状态无效，请重新登录");
    case 429:
        return QStringLiteral("操作过于频繁，请稍后重试");
    case 0:
        return QStringLiteral("当前网络不可用");
    default:
        return QStringLiteral("操作未完成，请稍后重试");
    }
}

AccountReply finishedReply(QNetworkReply* reply, const Exchange& exchange)
{
    const int status = statusOf(reply);
    if (exchange.timedOut) {
        return {{}, QStringLiteral("NETWORK_TIMEOUT"), QStringLiteral("网络请求超时，请稍后重试"), status};
    }
    if (exchange.tooLarge || exchange.body.size() > exchange.cap) {
        return {{}, QStringLiteral("RESPONSE_TOO_LARGE"), QStringLiteral("服务返回内容过大，请稍后重试"), status};
    }
    if (status >= 300 && status <= 399) {
        return {{}, QStringLiteral("UNEXPECTED_REDIRECT"), QStringLiteral("服务暂时不可用"), status};
    }
    QJsonParseError error{};
    const QJsonDocument document = engine::readQtJson(exchange.body, &error);
    const bool networkOk = reply->error() == QNetworkReply::NoError;
    if (status == 204 && networkOk && exchange.body.isEmpty()) {
        return {{}, {}, {}, status};
    }
    if (status >= 200 && status <= 299 && networkOk && error.error == QJsonParseError::NoError
        && document.isObject()) {
        return {document.object(), {}, {}, status};
    }
    // A success cut off mid-body: the connection was lost as surely as one
    // lost before the headers, and it is retried the same way.
    if (status >= 200 && status <= 299 && !networkOk) {
        return {{}, QStringLiteral("NETWORK_UNAVAILABLE"), messageForStatus(0), status};
    }
    const QJsonObject body = document.isObject() ? document.object() : QJsonObject();
    const QJsonValue serverCode = body.value(QStringLiteral("code"));
    QString code = serverCode.isString() ? serverCode.toString() : QString();
    const bool serverGaveCode = !code.isEmpty();
    if (!serverGaveCode) {
        code = status != 0 ? QStringLiteral("HTTP_ERROR") : QStringLiteral("NETWORK_UNAVAILABLE");
    }
    QString message = messageForStatus(status);
    const QString serverMessage = body.value(QStringLiteral("message")).toString();
    if (serverGaveCode && !serverMessage.isEmpty() && serverMessage.size() <= serverMessageLimit) {
        message = serverMessage;
    }
    return {body, code, message, status};
}

// The parse state of one event stream.
struct Decoder {
    QByteArray line;
    QByteArray data;
    QString event = QStringLiteral("message");
    QString error;
    qint32 count = 0;
    QPointer<QObject> context;
    AccountHttp::EventCallback onEvent;
    AccountHttp::Callback onClosed;
};

void readStream(QNetworkReply* reply, QTimer* idle, const std::shared_ptr<Decoder>& decoder)
{
    if (!decoder->context) {
        reply->abort();
        return;
    }
    if (statusOf(reply) != 200) {
        reply->readAll();
        reply->abort();
        return;
    }
    if (!reply->header(QNetworkRequest::ContentTypeHeader).toString().startsWith(
            QLatin1String("text/event-stream"))) {
        decoder->error = QStringLiteral("INVALID_SERVER_RESPONSE");
        reply->abort();
        return;
    }
    idle->start(streamIdleMs);
    const QByteArray bytes = reply->readAll();
    Decoder& d = *decoder;
    for (const char byte : bytes) {
        if (++d.count > streamEventLimit) {
            d.error = QStringLiteral("RESPONSE_TOO_LARGE");
            reply->abort();
            return;
        }
        if (byte != '\n') {
            d.line.append(byte);
            continue;
        }
        QByteArray line = std::exchange(d.line, QByteArray());
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        if (line.isEmpty()) {
            if (d.data.isEmpty()) {
                d.event = QStringLiteral("message");
                d.count = 0;
                continue;
            }
            QJsonParseError error{};
            const QJsonDocument document = engine::readQtJson(d.data, &error);
            if (error.error != QJsonParseError::NoError || !document.isObject()) {
                d.error = QStringLiteral("INVALID_SERVER_RESPONSE");
                reply->abort();
                return;
            }
            const QString name = std::exchange(d.event, QStringLiteral("message"));
            d.data.clear();
            d.count = 0;
            d.onEvent(name, document.object());
            if (!decoder->context || !reply->isRunning()) {
                return;
            }
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        const QByteArray field = colon < 0 ? line : line.left(colon);
        QByteArray value = colon < 0 ? QByteArray() : line.mid(colon + 1);
        if (value.startsWith(' ')) {
            value.remove(0, 1);
        }
        if (field == "event") {
            d.event = QString::fromUtf8(value);
        } else if (field == "data") {
            d.data.append(value);
            d.data.append('\n');
        }
    }
}

} // namespace

QUrl accountRequestUrl(const QString& path)
{
    const QUrl base = accountApiBase();
    const QUrl reference(path, QUrl::TolerantMode);
    if (!reference.scheme().isEmpty() || path.startsWith(QLatin1Char('/')) || path.contains(QLatin1String(".."))) {
        refuse();
    }
    const QUrl resolved = base.resolved(reference);
    if (resolved.scheme() != base.scheme() || resolved.host(QUrl::FullyDecoded) != base.host(QUrl::FullyDecoded)
        || resolved.port(-1) != base.port(-1)) {
        refuse();
    }
    if (!resolved.path(QUrl::FullyDecoded).startsWith(QLatin1String("/api/v1/")) || resolved.hasFragment()) {
        refuse();
    }
    if (!resolved.userInfo().isEmpty()) {
        refuse();
    }
    return resolved;
}

AccountHttp::AccountHttp(QObject* parent, QNetworkAccessManager* manager)
    : QObject(parent)
    , network(manager != nullptr ? manager : new QNetworkAccessManager(this))
{
}

AccountHttp::~AccountHttp() = default;

void AccountHttp::keep(QNetworkReply* reply)
{
    running.removeIf([](const QPointer<QNetworkReply>& entry) { return entry.isNull(); });
    running.append(reply);
}

void AccountHttp::request(const QByteArray& method, const QString& path, const QJsonObject& body,
                          const QByteArray& token, QObject* context, Callback callback,
                          const QByteArray& idempotencyKey, bool bodyless)
{
    const QUrl url = accountRequestUrl(path);
    if (method != "GET" && method != "POST" && method != "PATCH" && method != "DELETE") {
        refuse();
    }
    if (splitsHeader(token) || splitsHeader(idempotencyKey) || (bodyless && !body.isEmpty())) {
        refuse();
    }
    QNetworkRequest request(url);
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("Cache-Control", "no-store");
    if (!token.isEmpty()) {
        request.setRawHeader("Authorization", "Bearer " + token);
    }
    if (!idempotencyKey.isEmpty()) {
        request.setRawHeader("Idempotency-Key", idempotencyKey);
    }
    applyAttributes(request);
    QByteArray bytes;
    if (!bodyless && method != "GET" && method != "DELETE") {
        bytes = QJsonDocument(body).toJson(QJsonDocument::Compact);
    }
    if (!bytes.isEmpty()) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    }
    QNetworkReply* reply = sendOnce(*network, request, method, bytes);
    keep(reply);

    auto exchange = std::make_shared<Exchange>();
    exchange->cap = path.startsWith(QLatin1String("sync/session/")) || path.startsWith(QLatin1String("announcements?"))
        ? largeCap
        : defaultCap;
    exchange->context = context;
    exchange->callback = std::move(callback);
    reply->setReadBufferSize(exchange->cap + 1);
    const bool longPoll = path.endsWith(QLatin1String("notifications/poll"));
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    // A coarse timer may fire up to 5 % early; the limits are promises.
    timer->setTimerType(Qt::PreciseTimer);
    timer->start(longPoll ? longPollLimitMs : defaultLimitMs);
    if (longPoll && context != nullptr) {
        connect(context, &QObject::destroyed, reply, [reply] {
            if (reply->isRunning()) {
                reply->abort();
            }
        });
    }
    connect(reply, &QIODevice::readyRead, reply, [reply, exchange] {
        exchange->body.append(reply->readAll());
        if (exchange->body.size() > exchange->cap) {
            exchange->tooLarge = true;
            exchange->body.clear();
            reply->abort();
        }
    });
    connect(timer, &QTimer::timeout, reply, [reply, exchange] {
        exchange->timedOut = true;
        reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [reply, timer, exchange] {
        timer->stop();
        reply->deleteLater();
        // The network layer may tell a reply's end twice (an abort meeting the end it had already
        // queued): the caller hears it once, and the callback is taken as it is called.
        if (!exchange->context || !exchange->callback) {
            return;
        }
        if (!exchange->tooLarge && reply->isOpen()) {
            exchange->body.append(reply->readAll());
        }
        const AccountReply result = finishedReply(reply, *exchange);
        // The callback may start new requests or delete the context.
        const Callback callback = std::exchange(exchange->callback, nullptr);
        callback(result);
    });
}

void AccountHttp::notificationStream(const QJsonObject& cursor, const QByteArray& token, QObject* context,
                                     EventCallback onEvent, Callback onClosed)
{
    if (splitsHeader(token)) {
        throw std::invalid_argument("Invalid token");
    }
    QNetworkRequest request(accountRequestUrl(QStringLiteral("account/notifications/stream")));
    request.setRawHeader("Accept", "text/event-stream");
    request.setRawHeader("Cache-Control", "no-store");
    request.setRawHeader("Authorization", "Bearer " + token);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    applyAttributes(request);
    QNetworkReply* reply = sendOnce(
        *network, request, "POST",
        QJsonDocument(QJsonObject{{QStringLiteral("cursor"), cursor}}).toJson(QJsonDocument::Compact));
    keep(reply);
    reply->setReadBufferSize(streamEventLimit + 1);
    auto decoder = std::make_shared<Decoder>();
    decoder->context = context;
    decoder->onEvent = std::move(onEvent);
    decoder->onClosed = std::move(onClosed);
    auto* idle = new QTimer(reply);
    idle->setSingleShot(true);
    idle->setTimerType(Qt::PreciseTimer);
    idle->start(streamIdleMs);
    if (context != nullptr) {
        connect(context, &QObject::destroyed, reply, [reply] {
            if (reply->isRunning()) {
                reply->abort();
            }
        });
    }
    connect(idle, &QTimer::timeout, reply, [reply, decoder] {
        decoder->error = QStringLiteral("NETWORK_TIMEOUT");
        reply->abort();
    });
    connect(reply, &QIODevice::readyRead, reply, [reply, idle, decoder] { readStream(reply, idle, decoder); });
    connect(reply, &QNetworkReply::finished, this, [reply, idle, decoder] {
        idle->stop();
        reply->deleteLater();
        // Heard once, however often the network layer tells the end.
        if (!decoder->context || !decoder->onClosed) {
            return;
        }
        const QString code = decoder->error.isEmpty() ? QStringLiteral("NOTIFICATION_CLOSED") : decoder->error;
        const Callback closed = std::exchange(decoder->onClosed, nullptr);
        closed(AccountReply{{}, code, {}, statusOf(reply)});
    });
}

void AccountHttp::abortAll()
{
    const QList<QPointer<QNetworkReply>> taken = std::exchange(running, {});
    for (const QPointer<QNetworkReply>& reply : taken) {
        if (reply && reply->isRunning()) {
            reply->abort();
        }
    }
}
