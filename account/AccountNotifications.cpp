#include "account/AccountNotifications.h"

#include "account/AccountService.h"

#include <QJsonArray>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>

namespace {

constexpr int acknowledgeIntervalMs = 45000;

} // namespace

bool isValidNotificationUpdate(const QJsonObject& body)
{
    static const QRegularExpression hex(QStringLiteral("\\A[0-9a-f]{64}\\z"));
    const QJsonObject cursor = body.value(QStringLiteral("cursor")).toObject();
    const QJsonValue events = body.value(QStringLiteral("events"));
    if (body.value(QStringLiteral("protocolVersion")) != QJsonValue(1) || cursor.isEmpty() || cursor.size() > 8
        || !events.isArray() || events.toArray().size() > 8 || !cursor.contains(QStringLiteral("sync"))) {
        return false;
    }
    return std::all_of(cursor.begin(), cursor.end(), [](const QJsonValue& value) {
        return value.isString() && hex.match(value.toString()).hasMatch();
    });
}

AccountNotifications::AccountNotifications(AccountService* accountService, QObject* parent)
    : QObject(parent)
    , service(accountService)
    , sessionGeneration(accountService->requestGeneration())
{
    pollTimer.setSingleShot(true);
    acknowledgeTimer.setInterval(acknowledgeIntervalMs);
    connect(&pollTimer, &QTimer::timeout, this, &AccountNotifications::poll);
    connect(&acknowledgeTimer, &QTimer::timeout, this, &AccountNotifications::acknowledge);
    connect(service, &AccountService::changed, this, &AccountNotifications::sessionChanged);
}

AccountNotifications::~AccountNotifications()
{
    pendingUpdate.reset();
    cursor = {};
    // Aborts a running stream or long poll and silences an acknowledgement.
    requestContext.reset();
}

bool AccountNotifications::hasSession() const
{
    return !service->session().isEmpty();
}

void AccountNotifications::setHealthy(bool value)
{
    if (healthy != value) {
        healthy = value;
        emit healthChanged(value);
    }
}

void AccountNotifications::dropContext()
{
    requestContext.reset();
}

void AccountNotifications::sessionChanged()
{
    if (service->requestGeneration() != sessionGeneration || !hasSession()) {
        ++streamGeneration;
        pollOnly = false;
        streamOpen = false;
        acknowledging = false;
        acknowledgeTimer.stop();
        connectionId.clear();
        setHealthy(false);
        sessionGeneration = service->requestGeneration();
        pollTimer.stop();
        polling = false;
        dropContext();
        cursor = {};
        pendingUpdate.reset();
        failures = 0;
    }
    if (enabled && hasSession() && !polling && !streamOpen && !pollTimer.isActive()) {
        pollTimer.start(0);
    }
}

void AccountNotifications::poll()
{
    if (!enabled || polling || streamOpen || !hasSession()) {
        return;
    }
    polling = true;
    dropContext();
    requestContext = std::make_unique<QObject>();
    if (!pollOnly) {
        polling = false;
        streamOpen = true;
        const quint64 stream = ++streamGeneration;
        service->notificationStream(
            cursor, requestContext.get(),
            [this, stream](const QString& name, const QJsonObject& data) {
                if (stream == streamGeneration) {
                    streamEvent(name, data);
                }
            },
            [this, stream](const AccountReply& reply) {
                if (stream == streamGeneration) {
                    streamEnded(reply);
                }
            });
        return;
    }
    const quint64 session = sessionGeneration;
    service->request("POST", QStringLiteral("account/notifications/poll"),
                     {{QStringLiteral("cursor"), cursor}}, requestContext.get(),
                     [this, session](const AccountReply& reply) {
                         if (session != sessionGeneration) {
                             return;
                         }
                         polling = false;
                         if (enabled) {
                             received(reply);
                         } else {
                             pendingUpdate = reply;
                         }
                     });
}

void AccountNotifications::streamEvent(const QString& name, const QJsonObject& data)
{
    if (!enabled) {
        return;
    }
    if (name == QLatin1String("connected")) {
        const QJsonValue id = data.value(QStringLiteral("connectionId"));
        connectionId = id.isString() ? id.toString() : QString();
        if (data.value(QStringLiteral("protocolVersion")) == QJsonValue(1) && connectionId.size() == 36) {
            acknowledge();
            if (streamOpen) {
                acknowledgeTimer.start();
            }
        } else {
            fail();
        }
        return;
    }
    if (name == QLatin1String("notice")) {
        const AccountReply update{data, {}, {}, 200};
        if (polling) {
            pendingUpdate = update;
        } else {
            received(update);
        }
    }
}

void AccountNotifications::streamEnded(const AccountReply& reply)
{
    if (reply.status == 404 || reply.status == 501) {
        pollOnly = true;
    }
    fail();
}

void AccountNotifications::acknowledge()
{
    if (!streamOpen || acknowledging || connectionId.isEmpty() || !requestContext) {
        return;
    }
    acknowledging = true;
    const quint64 stream = streamGeneration;
    service->request("POST", QStringLiteral("account/notifications/stream/ack"),
                     {{QStringLiteral("connectionId"), connectionId}}, requestContext.get(),
                     [this, stream](const AccountReply& reply) {
                         if (stream != streamGeneration) {
                             return;
                         }
                         acknowledging = false;
                         if (reply.succeeded() && reply.body.value(QStringLiteral("connected")) == QJsonValue(true)) {
                             setHealthy(true);
                         } else {
                             fail();
                         }
                     });
}

void AccountNotifications::received(const AccountReply& update)
{
    if (!hasSession()) {
        return;
    }
    if (!update.succeeded() || !isValidNotificationUpdate(update.body)) {
        fail();
        return;
    }
    const QJsonObject next = update.body.value(QStringLiteral("cursor")).toObject();
    const bool syncChanged = !cursor.contains(QStringLiteral("sync"))
        || cursor.value(QStringLiteral("sync")) != next.value(QStringLiteral("sync"));
    const bool announcementsChanged = next.contains(QStringLiteral("announcements"))
        && cursor.value(QStringLiteral("announcements")) != next.value(QStringLiteral("announcements"));
    polling = false;
    cursor = next;
    failures = 0;
    if (syncChanged) {
        emit syncInvalidated();
    }
    if (announcementsChanged) {
        emit announcementsInvalidated();
    }
    if (pendingUpdate) {
        const AccountReply later = *std::exchange(pendingUpdate, std::nullopt);
        received(later);
        return;
    }
    if (enabled && !streamOpen) {
        pollTimer.start(100);
    }
}

void AccountNotifications::fail()
{
    ++streamGeneration;
    streamOpen = false;
    acknowledging = false;
    acknowledgeTimer.stop();
    dropContext();
    pendingUpdate.reset();
    setHealthy(false);
    polling = false;
    const int n = std::min(failures, 5);
    ++failures;
    if (enabled && hasSession()) {
        const int seconds = std::min(2 << n, 60);
        const quint32 r = QRandomGenerator::global()->generate();
        const int jitter = int((quint64(r) * 1000) >> 32);
        pollTimer.start(seconds * 1000 + jitter);
    }
}

void AccountNotifications::setEnabled(bool on)
{
    if (enabled == on) {
        return;
    }
    enabled = on;
    if (!on) {
        pollTimer.stop();
        acknowledgeTimer.stop();
        ++streamGeneration;
        streamOpen = false;
        acknowledging = false;
        polling = false;
        dropContext();
        setHealthy(false);
        return;
    }
    if (pendingUpdate) {
        const AccountReply later = *std::exchange(pendingUpdate, std::nullopt);
        received(later);
    } else if (!polling && hasSession()) {
        pollTimer.start(0);
    }
}
