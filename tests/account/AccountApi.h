#pragma once

// An account server of the tests' own, written from the requests the client
// sends and the replies it checks: SMS sign-in with one account, its record,
// workspace key and data presence, token refresh with rotation, sign-out,
// the deletion requests, the device list with renames, remote sign-outs and
// this device's own description, and the notification acknowledgement. A test can put
// any answer in place of one path's (bad input) or hold a request.

#include "AccountTestSupport.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QUuid>

#include <map>

namespace accounttest {

inline const QString accountId = "3f2b8c1e-5a6d-4e7f-8a9b-0c1d2e3f4a5b";
inline const QString profileId = "account_9c83846613cdbef7e5730a21947dfa32a815baaf8c3108c18de6d175052dfe51";

inline QString isoMs(const QDateTime& time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

inline QString newToken()
{
    QByteArray bytes(32, '\0');
    QRandomGenerator::global()->generate(bytes.begin(), bytes.end());
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

inline QByteArray json(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The body of a committed deletion pending its grace period.
inline QJsonObject pendingDeletion()
{
    return {{"allSessionsRevoked", true},
            {"graceExpiresAt", "2024-01-08T00:00:00.000Z"},
            {"requestedAt", "2024-01-01T00:00:00.000Z"},
            {"status", "deletion_pending"}};
}

// A session body as the server hands it out for the account record.
inline QJsonObject sessionBodyOf(const QJsonObject& account, const QString& accessToken, const QString& refreshToken,
                                 qint64 accessSeconds = 3600, qint64 refreshSeconds = 86400)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    return {{"userId", account.value("id")},
            {"maskedPhone", account.value("maskedPhone")},
            {"accessToken", accessToken},
            {"refreshToken", refreshToken},
            {"accessExpiresAt", isoMs(now.addSecs(accessSeconds))},
            {"refreshExpiresAt", isoMs(now.addSecs(refreshSeconds))}};
}

class AccountApi {
public:
    // What the server hands out; tests change these before the requests.
    QJsonObject account{{"id", accountId}, {"environment", "production"}, {"maskedPhone", "138****8000"}};
    QByteArray workspaceKey = QByteArray(32, '\x5a');
    bool hasData = true;
    bool accountCreated = false;
    qint64 accessSeconds = 3600;
    qint64 refreshSeconds = 86400;
    QString accessToken;
    QString refreshToken;
    int refreshes = 0;
    QJsonObject deletionStatus{{"status", "not_committed"}, {"allSessionsRevoked", false}};
    // The account's devices (records as the server lists them) and the
    // published announcements (public, no token needed).
    QJsonArray devices;
    QJsonArray announcements;
    // Guest polls are held open (a long poll with nothing new) unless a
    // cursor is set; then they are answered with it at once.
    QJsonObject guestCursor;
    QList<std::shared_ptr<loopback::Exchange>> heldPolls;

    // path (below /api/v1/) → a replacement answer.
    using Override = std::function<void(const loopback::Request&, const std::shared_ptr<loopback::Exchange>&)>;
    std::map<QString, Override> overrides;

    explicit AccountApi(Loopback& loopback)
    {
        loopback.handler = [this](const loopback::Request& request, const std::shared_ptr<loopback::Exchange>& ex) {
            serve(request, ex);
        };
    }

    // Deletion confirmations reach the server, but their answers are lost
    // (the connection drops): only the status check can settle them.
    void loseDeletionConfirmations()
    {
        overrides["account/deletion/confirm"] = [](const loopback::Request&,
                                                   const std::shared_ptr<loopback::Exchange>& ex) { ex->close(); };
    }

    QJsonObject sessionBody()
    {
        accessToken = newToken();
        refreshToken = newToken();
        return sessionBodyOf(account, accessToken, refreshToken, accessSeconds, refreshSeconds);
    }

private:
    void serve(const loopback::Request& request, const std::shared_ptr<loopback::Exchange>& ex)
    {
        const QString path = request.target.mid(QStringLiteral("/api/v1/").size());
        const auto replaced = overrides.find(path);
        if (replaced != overrides.end()) {
            replaced->second(request, ex);
            return;
        }
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        const auto ok = [&ex](const QJsonObject& object) { ex->respond(200, json(object)); };
        const auto refuse = [&ex](int status, const char* code) {
            ex->respond(status, json({{"code", code}, {"message", "服务拒绝"}}));
        };
        const bool bearer = !accessToken.isEmpty() && request.header("authorization") == "Bearer " + accessToken.toLatin1();
        if (path.startsWith("announcements?")) {
            ok({{"announcements", announcements}});
        } else if (path == "announcements/notifications/poll") {
            if (guestCursor.isEmpty())
                heldPolls.append(ex);
            else
                ok({{"protocolVersion", 1}, {"cursor", guestCursor}});
        } else if (path == "auth/sms/send") {
            ok({{"expiresAt", isoMs(QDateTime::currentDateTimeUtc().addSecs(300))}, {"retryAfterSeconds", 60}});
        } else if (path == "auth/sms/verify") {
            if (body.value("code") != QJsonValue("123456")) {
                refuse(400, "SMS_CODE_INVALID");
                return;
            }
            QJsonObject reply = sessionBody();
            reply.insert("accountCreated", accountCreated);
            ok(reply);
        } else if (path == "auth/token/refresh") {
            if (body.value("refreshToken").toString() != refreshToken) {
                ex->respond(401, {});
                return;
            }
            ++refreshes;
            ok(sessionBody());
        } else if (!bearer) {
            ex->respond(401, {});
        } else if (path == "account") {
            ok(account);
        } else if (path == "account/data-key") {
            ok({{"version", 1}, {"accountId", account.value("id")},
                {"key", QString::fromLatin1(workspaceKey.toBase64())}});
        } else if (path == "sync/session/data-presence") {
            ok({{"protocolVersion", 1}, {"hasData", hasData}});
        } else if (path == "account/deletion/sms/send") {
            ok({{"accepted", true}, {"expiresAt", isoMs(QDateTime::currentDateTimeUtc().addSecs(120))},
                {"expiresInSeconds", 120}, {"retryAfterSeconds", 60}});
        } else if (path == "account/deletion/confirm") {
            if (body.value("code") != QJsonValue("654321")) {
                refuse(400, "DELETION_CODE_INVALID");
                return;
            }
            deletionStatus = pendingDeletion();
            ok(deletionStatus);
        } else if (path == "account/deletion/status") {
            ok(deletionStatus);
        } else if (path == "auth/devices" && request.method == "GET") {
            ok({{"devices", devices}});
        } else if (path.startsWith("auth/devices/")) {
            const QString id = path.mid(QStringLiteral("auth/devices/").size());
            for (qsizetype i = 0; i < devices.size(); ++i) {
                QJsonObject device = devices.at(i).toObject();
                const bool match = id == "current" ? device.value("current") == QJsonValue(true)
                                                   : QUuid::fromString(device.value("id").toString()) == QUuid::fromString(id);
                if (!match)
                    continue;
                if (request.method == "DELETE") {
                    devices.removeAt(i);
                } else if (body.value("automatic") == QJsonValue(true)) {
                    // The device's own description; a name the user gave stays.
                    device.insert("model", body.value("deviceModel"));
                    device.insert("systemVersion", body.value("systemVersion"));
                    devices.replace(i, device);
                } else if (body.contains("deviceName")) {
                    device.insert("displayName", body.value("deviceName"));
                    devices.replace(i, device);
                }
                break;
            }
            ok({});
        } else if (path == "account/notifications/stream/ack") {
            ok({{"connected", true}});
        } else {
            ex->respond(204, {});
        }
    }
};

} // namespace accounttest
