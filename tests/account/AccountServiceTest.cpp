/*
 * Runs the account service, its on-disk control state and the notification client against a
 * scripted loopback account server. A Rig holds one such set on a fresh data folder. Most tests
 * sign in first, which takes three steps in fixed order: verify records a pending profile switch,
 * the control completes it, and restoreSession loads the stored session. Tests then override
 * single server paths and compare three things: the reply, the requests the server saw, and what
 * remains in the control file and the credential store. They cover sign-in, token refresh, local
 * sign-out, account deletion with its recovery, and the stream with its long-poll fallback.
 */
#include "AccountApi.h"

#include "account/AccountControl.h"
#include "account/AccountNotifications.h"
#include "account/AccountService.h"
#include "store/CipherDriver.h"
#include "store/CredentialStore.h"
#include "store/Store.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

using namespace accounttest;

namespace {

// A number that passes the local check. The refusal rows use it wherever the number is not what is
// being refused.
const QString phone = "13800138000";
const QString api = "/api/v1/";

QByteArray readFile(const QString& path)
{
    // A file that cannot be opened reads as empty, the same as a file with nothing in it.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QJsonObject readJson(const std::optional<QByteArray>& bytes)
{
    // A missing credential, broken JSON and JSON that is not an object all come back as an empty
    // object, so a comparison with an expected record fails without a separate check.
    return bytes ? QJsonDocument::fromJson(*bytes).object() : QJsonObject();
}

// One data root with its control, service and a loopback account server.
struct Rig {
    // The order of the members matters, since they are destroyed in reverse: the service goes
    // before the control it refers to, both go before the loopback, and the folder is removed
    // last.
    QTemporaryDir dir;
    QString root;
    Loopback loopback;
    AccountApi server{loopback};
    std::unique_ptr<AccountControl> control;
    std::unique_ptr<AccountService> service;
    QObject context;

    Rig()
    {
        // canonicalPath gives an empty string for a path that does not exist, so it is applied to
        // the temporary folder, which does, and "/data" is added afterwards.
        root = QDir(dir.path()).canonicalPath() + "/data";
        control = std::make_unique<AccountControl>(root);
        // The service gets the loopback's network manager, and that is how its requests end up at
        // the scripted server.
        service = std::make_unique<AccountService>(*control, nullptr, loopback.manager.get());
    }
    QString controlFile() const { return root + "/account-control.json"; }
    const store::CredentialStore& credentials() const { return control->credentialStore(); }

    // Runs the sign-in road up to the recorded switch and no further: the guest profile is still
    // active afterwards. If no reply comes, the result has status -1 and TEST_NO_REPLY, which no
    // expectation matches.
    AccountReply verify(const QString& code = "123456")
    {
        Caught caught;
        service->verify(phone, code, true, &context, caught.callback());
        caught.wait();
        return caught.reply.value_or(AccountReply{{}, "TEST_NO_REPLY", {}, -1});
    }
    // Signs in and completes the switch from the guest profile.
    bool signIn()
    {
        if (!verify().succeeded())
            return false;
        {
            // The store of the guest profile, the source of the switch, is opened for this block
            // alone and is closed again before the session is restored.
            Store guest(root, nullptr, {});
            control->completePending(guest, false, {}, nullptr);
        }
        // Completing the switch makes the stored session the current one on disk, but the service
        // takes it up only here. Skipping this call would leave session() empty and signIn() would
        // return false.
        service->restoreSession();
        return !service->session().isEmpty();
    }
    // Sends a request with an empty body and waits for the reply. It also suits requests the
    // service refuses at once, since their reply has already been caught when the wait begins.
    AccountReply call(const QByteArray& method, const QString& path)
    {
        Caught caught;
        service->request(method, path, {}, &context, caught.callback());
        caught.wait();
        return caught.reply.value_or(AccountReply{{}, "TEST_NO_REPLY", {}, -1});
    }
};

} // namespace

class AccountServiceTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir settings;

private slots:
    void initTestCase()
    {
        // Done before any test opens a Store, since the workspace database is opened through these
        // drivers.
        store::registerWorkspaceDrivers();
        QVERIFY(settings.isValid());
        useTestHost(settings.path());
    }

    void signInRoadRecordsAPendingSwitch()
    {
        Rig rig;
        Caught sent;
        rig.service->sendCode(phone, true, &rig.context, sent.callback());
        QVERIFY(sent.wait());
        QCOMPARE(sent.reply->code, QString());
        const AccountReply reply = rig.verify();
        QCOMPARE(reply.code, QString());
        QCOMPARE(reply.body, (QJsonObject{{"accountCreated", false}, {"deletionCancelled", false}, {"hasData", true},
                                          {"protocolVersion", 1}}));
        // The order is part of the rule: the account, the data key and the data presence are asked
        // for after verify has supplied the access token that these three requests carry.
        QCOMPARE(rig.loopback.server->seen(),
                 (QStringList{"POST " + api + "auth/sms/send", "POST " + api + "auth/sms/verify", "GET " + api + "account",
                              "GET " + api + "account/data-key", "GET " + api + "sync/session/data-presence"}));
        const auto& requests = rig.loopback.server->requests;
        const QJsonObject sendBody = QJsonDocument::fromJson(requests[0].body).object();
        QCOMPARE(sendBody, (QJsonObject{{"adultConfirmed", true}, {"deviceId", rig.control->installationId()},
                                        {"phone", phone}}));
        const QJsonObject verifyBody = QJsonDocument::fromJson(requests[1].body).object();
        QCOMPARE(verifyBody.value("platform"), QJsonValue("windows"));
        QCOMPARE(verifyBody.value("deviceName"), QJsonValue("Linux 电脑"));
        QCOMPARE(verifyBody.value("deviceModel"), QJsonValue("Linux 电脑"));
        QCOMPARE(verifyBody.value("deviceId"), QJsonValue(rig.control->installationId()));
        // The verify request is what obtains the token, so it goes out without one; requests 2 to
        // 4 below must carry it.
        QVERIFY(!requests[1].has("authorization"));
        for (int i = 2; i < 5; ++i)
            QCOMPARE(requests[i].header("authorization"), "Bearer " + rig.server.accessToken.toLatin1());

        QCOMPARE(rig.credentials().read("key." + profileId), std::optional(rig.server.workspaceKey));
        // The pending record ties the parts together: its operation id names the credential slot
        // "session." plus id that holds the new session, and its source and target name the two
        // profiles.
        const QJsonObject pending = rig.control->pending();
        QVERIFY(isCanonicalUuid(pending.value("operation").toString()));
        QCOMPARE(pending.value("phase"), QJsonValue("prepared"));
        QCOMPARE(pending.value("source"), QJsonValue("guest"));
        QCOMPARE(pending.value("target"), QJsonValue(profileId));
        QCOMPARE(pending.value("profile").toObject(), rig.server.account);
        const QJsonObject stored
            = readJson(rig.credentials().read("session." + pending.value("operation").toString()));
        QCOMPARE(stored.keys(), (QStringList{"accessExpiresAt", "accessToken", "profile", "refreshExpiresAt",
                                             "refreshToken"}));
        QCOMPARE(stored.value("profile").toObject(), rig.server.account);
        // The session is stored but not in use: until the switch is completed the service reports
        // none and the guest stays active.
        QVERIFY(rig.service->session().isEmpty());
        QCOMPARE(rig.control->active(), QString("guest"));
        // Nothing secret in the control file.
        QVERIFY(!readFile(rig.controlFile()).contains(rig.server.accessToken.toLatin1()));

        // While the switch is pending, requests wait for it.
        QCOMPARE(rig.call("GET", "auth/devices").code, QString("WORKSPACE_PENDING"));
        {
            Store guest(rig.root, nullptr, {});
            QStringList phases;
            rig.control->completePending(guest, false, [&](const QString& phase) { phases << phase; }, nullptr);
            // The callback reports the phases in the order they are reached. The commit comes
            // last, after the data has been copied and the source finished.
            QCOMPARE(phases, (QStringList{"copied", "sourceFinished", "committed"}));
        }
        QCOMPARE(rig.control->active(), profileId);
        QVERIFY(QFileInfo::exists(rig.root + "/accounts/" + profileId + "/workspace.sqlite"));
        rig.service->restoreSession();
        QCOMPARE(rig.service->session().value("accessToken"), QJsonValue(rig.server.accessToken));
    }

    void brandNewAccountFromTheGuestSkipsDataPresence()
    {
        Rig rig;
        // Everything here depends on this flag. A new account cannot have data on the server yet,
        // so hasData is false without the question being asked.
        rig.server.accountCreated = true;
        const AccountReply reply = rig.verify();
        QCOMPARE(reply.code, QString());
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.body.value("hasData"), QJsonValue(false));
        QCOMPARE(reply.body.value("accountCreated"), QJsonValue(true));
        QVERIFY(!rig.loopback.server->seen().contains("GET " + api + "sync/session/data-presence"));
    }

    void localRefusalsSendNothing_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("adult");
        QTest::addColumn<QString>("expected");
        // Eleven digits are not enough, the second digit is checked too. The next two rows hold a
        // valid number plus one character; the line feed matters because in many pattern syntaxes
        // $ also matches just before a final line feed.
        QTest::newRow("second digit 2") << "12345678901" << "123456" << true << "PHONE_INVALID 请输入11位手机号";
        QTest::newRow("trailing space") << "13800138000 " << "123456" << true << "PHONE_INVALID 请输入11位手机号";
        QTest::newRow("trailing line feed") << "13800138000\n" << "123456" << true << "PHONE_INVALID 请输入11位手机号";
        QTest::newRow("five digits") << phone << "12345" << true << "CODE_INVALID 请输入6位验证码";
        QTest::newRow("not an adult") << phone << "123456" << false
                                      << "ADULT_CONFIRMATION_REQUIRED 请确认已满18周岁";
    }

    void localRefusalsSendNothing()
    {
        QFETCH(QString, number);
        QFETCH(QString, code);
        QFETCH(bool, adult);
        Rig rig;
        Caught caught;
        rig.service->verify(number, code, adult, &rig.context, caught.callback());
        // Checked without running the event loop: local refusals call back from inside verify(),
        // so a caller must be ready for the answer before the call returns.
        QVERIFY(caught.reply.has_value());  // before the call returned
        QTEST(caught.reply->code + ' ' + caught.reply->message, "expected");
        // Leaves time for a request that was sent despite the refusal to arrive before the list is
        // checked.
        QTest::qWait(20);
        QVERIFY(rig.loopback.server->requests.isEmpty());
    }

    // Bad input from the server on the sign-in road: the road's message and
    // no local change at all.
    void badServerAnswersChangeNothing_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        const QString invalid = "RESPONSE_INVALID 服务返回内容无法确认，请重试。";
        // A complete and valid session. Rows built with withSession change one field of it, so the
        // refusal can only come from that field.
        const QJsonObject session = sessionBodyOf(
            {{"id", accountId}, {"environment", "production"}, {"maskedPhone", "138****8000"}}, newToken(), newToken());
        const auto withSession = [&](const char* key, const QJsonValue& value) {
            QJsonObject body = session;
            body.insert(QLatin1String(key), value);
            return json(body);
        };
        // Builds a data-key answer with the right account and, by default, version 1, so each row
        // below differs from a good answer in the key or the version alone.
        const auto key = [](const QJsonValue& value, int version = 1) {
            return json({{"version", version}, {"accountId", accountId}, {"key", value}});
        };
        // This fails in the HTTP layer, which explains the generic HTTP_ERROR. The rows marked
        // invalid bring well-formed JSON that the service itself turns down.
        QTest::newRow("verify: malformed json") << "auth/sms/verify" << 200 << QByteArray("{\"accessToken\":")
                                                << "HTTP_ERROR 操作未完成，请稍后重试";
        QTest::newRow("verify: token a number") << "auth/sms/verify" << 200 << withSession("accessToken", 5)
                                                << invalid;
        QTest::newRow("verify: 42-character token") << "auth/sms/verify" << 200
                                                    << withSession("accessToken", QString(42, 'a')) << invalid;
        // The refresh token has to outlive the access token; equal times are already refused.
        QTest::newRow("verify: equal expiries")
            << "auth/sms/verify" << 200 << withSession("refreshExpiresAt", session.value("accessExpiresAt")) << invalid;
        // The wrapping adds 8 bytes, so the body is 1048584 bytes long, over the 1048576 allowed
        // for ordinary paths.
        QTest::newRow("verify: oversize") << "auth/sms/verify" << 200
                                          << QByteArray("{\"a\":\"" + QByteArray(1048576, 'x') + "\"}")
                                          << "RESPONSE_TOO_LARGE 服务返回内容过大，请稍后重试";
        QTest::newRow("verify: redirect") << "auth/sms/verify" << 307 << QByteArray("{}")
                                          << "UNEXPECTED_REDIRECT 服务暂时不可用";
        QTest::newRow("account: another id")
            << "account" << 200
            << json({{"id", QUuid::createUuid().toString(QUuid::WithoutBraces)}, {"environment", "production"},
                     {"maskedPhone", "138****8000"}})
            << invalid;
        QTest::newRow("account: no phone") << "account" << 200
                                           << json({{"id", accountId}, {"environment", "production"}}) << invalid;
        QTest::newRow("account: unknown environment")
            << "account" << 200
            << json({{"id", accountId}, {"environment", "staging"}, {"maskedPhone", "138****8000"}}) << invalid;
        // In base64, 31 and 32 bytes both come to 44 characters and differ just in the padding, so
        // the length of the text is no check; the decoded bytes have to be counted.
        QTest::newRow("key: 31 bytes") << "account/data-key" << 200
                                       << key(QString::fromLatin1(QByteArray(31, 'k').toBase64())) << invalid;
        // Three bytes 0xfb encode to "+/v7" in the standard alphabet and to "-_v7" in the URL-safe
        // one. The row decodes to the right 32 bytes if the alphabet is ignored, and it must still
        // be refused.
        QTest::newRow("key: url-safe alphabet")
            << "account/data-key" << 200
            << key(QString::fromLatin1(QByteArray(32, '\xfb').toBase64(QByteArray::Base64UrlEncoding))) << invalid;
        QTest::newRow("key: version 2") << "account/data-key" << 200
                                        << key(QString::fromLatin1(QByteArray(32, 'k').toBase64()), 2) << invalid;
        QTest::newRow("key: a number") << "account/data-key" << 200 << key(7) << invalid;
    }

    void badServerAnswersChangeNothing()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        Rig rig;
        // Only the path of the row is overridden. The other steps of the road get the server's
        // usual answers, so the road runs exactly as far as the bad one.
        rig.server.overrides[path] = [&](const loopback::Request& request,
                                         const std::shared_ptr<loopback::Exchange>& ex) {
            if (path == "auth/sms/verify") {
                rig.server.sessionBody();  // the tokens the rest of the road would accept
            }
            Q_UNUSED(request);
            ex->respond(status, body);
        };
        // The installation is confirmed before the road, so the file must
        // stay byte for byte.
        const QByteArray before = readFile(rig.controlFile());
        const AccountReply reply = rig.verify();
        QTEST(reply.code + ' ' + reply.message, "expected");
        QCOMPARE(readFile(rig.controlFile()), before);
        // Holds for the late steps too: when the account or the data key is refused, the session
        // that verify had already returned must not leave a key, a pending switch or a session
        // behind.
        QVERIFY(!rig.credentials().read("key." + profileId).has_value());
        QVERIFY(rig.control->pending().isEmpty());
        QVERIFY(rig.service->session().isEmpty());
    }

    void expiringTokenIsRefreshedOnceForEveryWaiter()
    {
        Rig rig;
        // Signing in still works with so short a life, because the token is not renewed until a
        // request needs it.
        rig.server.accessSeconds = 10;  // inside the 30-second margin
        QVERIFY(rig.signIn());
        // Kept because the refresh replaces the server's token, while the refresh request itself
        // must carry the old one.
        const QString oldRefresh = rig.server.refreshToken;
        const QString slot = rig.control->state().value("sessionSlot").toString();
        // Removes the requests made by signing in, so the list below starts with the refresh.
        rig.loopback.server->requests.clear();
        // The renewed token has to lie outside the margin, or the waiting requests would find it
        // about to expire as well.
        rig.server.accessSeconds = 3600;
        QList<Caught> caught(3);
        // The three requests are made without returning to the event loop, so they all wait on the
        // same refresh. The list keeps its size from here on, since the callbacks belong to its
        // elements.
        for (int i = 0; i < 3; ++i)
            rig.service->request("GET", QString("auth/devices?n=%1").arg(i), {}, &rig.context, caught[i].callback());
        for (Caught& one : caught)
            QVERIFY(one.wait());
        QCOMPARE(rig.server.refreshes, 1);
        // One refresh first, then the waiting requests in the order in which they were made, told
        // apart by n.
        QCOMPARE(rig.loopback.server->seen(),
                 (QStringList{"POST " + api + "auth/token/refresh", "GET " + api + "auth/devices?n=0",
                              "GET " + api + "auth/devices?n=1", "GET " + api + "auth/devices?n=2"}));
        const auto& requests = rig.loopback.server->requests;
        QCOMPARE(QJsonDocument::fromJson(requests[0].body).object(),
                 (QJsonObject{{"deviceId", rig.control->installationId()}, {"refreshToken", oldRefresh}}));
        QVERIFY(!requests[0].has("authorization"));
        for (int i = 1; i < 4; ++i)
            QCOMPARE(requests[i].header("authorization"), "Bearer " + rig.server.accessToken.toLatin1());
        // The new record is the stored one.
        QCOMPARE(readJson(rig.credentials().read(slot)), rig.service->session());
        QCOMPARE(rig.service->session().value("refreshToken"), QJsonValue(rig.server.refreshToken));
    }

    void refreshOfAnotherAccountKeepsTheSession()
    {
        Rig rig;
        rig.server.accessSeconds = 10;
        QVERIFY(rig.signIn());
        const QString slot = rig.control->state().value("sessionSlot").toString();
        const QJsonObject before = readJson(rig.credentials().read(slot));
        rig.server.overrides["auth/token/refresh"] = [&](const loopback::Request&,
                                                          const std::shared_ptr<loopback::Exchange>& ex) {
            QJsonObject body = rig.server.sessionBody();
            // A valid session with fresh tokens, except that it names another user. Taking it over
            // would tie this profile's data to a different account.
            body.insert("userId", QUuid::createUuid().toString(QUuid::WithoutBraces));
            ex->respond(200, json(body));
        };
        QList<Caught> caught(2);
        for (Caught& one : caught)
            rig.service->request("GET", "auth/devices", {}, &rig.context, one.callback());
        for (Caught& one : caught) {
            QVERIFY(one.wait());
            // Both waiting requests fail with the same local error, and neither is sent with the
            // old token or the foreign one.
            QCOMPARE(one.reply->code + ' ' + one.reply->message,
                     QString("LOCAL_STATE_UNAVAILABLE 账号资料处理未完成，原资料已保留。"));
        }
        // The old session survives in the store and in memory, and the control still points to its
        // slot.
        QCOMPARE(readJson(rig.credentials().read(slot)), before);
        QCOMPARE(rig.service->session(), before);
        QCOMPARE(rig.control->state().value("sessionSlot").toString(), slot);
    }

    void repeatedUnauthorisedSignsOutLocally()
    {
        Rig rig;
        QVERIFY(rig.signIn());
        const QString slot = rig.control->state().value("sessionSlot").toString();
        rig.server.overrides["auth/devices"] = [](const loopback::Request&,
                                                   const std::shared_ptr<loopback::Exchange>& ex) {
            // Answers 401 each time, so a fresh token does not help and the second refusal has to
            // be final.
            ex->respond(401, {});
        };
        rig.loopback.server->requests.clear();
        QSignalSpy changed(rig.service.get(), &AccountService::changed);
        const AccountReply reply = rig.call("GET", "auth/devices");
        QCOMPARE(reply.code + ' ' + reply.message, QString("HTTP_ERROR 登录状态无效，请重新登录"));
        QCOMPARE(reply.status, 401);
        // A 401 leads to one refresh and one repeat of the request. There is no third attempt,
        // which would otherwise go on for as long as the server refuses.
        QCOMPARE(rig.loopback.server->seen(), (QStringList{"GET " + api + "auth/devices", "POST " + api + "auth/token/refresh",
                                                           "GET " + api + "auth/devices"}));
        // Local sign-out clears the slot name in the control state, the stored credential and the
        // session in memory, and listeners are told once.
        QCOMPARE(rig.control->state().value("sessionSlot").toString(), QString());
        QVERIFY(!rig.credentials().read(slot).has_value());
        QVERIFY(rig.service->session().isEmpty());
        QCOMPARE(changed.count(), 1);
        // The profile keeps its data and stays active, signed out.
        QCOMPARE(rig.control->active(), profileId);
        // The request is made twice, once for the code and once for the message. Both calls are
        // answered with the same refusal because the first one changes nothing.
        QCOMPARE(rig.call("GET", "auth/devices").code + ' ' + rig.call("GET", "auth/devices").message,
                 QString("AUTHENTICATION_REQUIRED 请先登录"));
    }

    void lapsedRefreshTokenSignsOutWithoutARequest()
    {
        Rig rig;
        // Both lives are short enough to run out within the wait of 2.1 seconds that follows: the
        // access token after 1 second, the refresh token after 2.
        rig.server.accessSeconds = 1;
        rig.server.refreshSeconds = 2;
        QVERIFY(rig.signIn());
        QTest::qWait(2100);
        rig.loopback.server->requests.clear();
        const AccountReply reply = rig.call("GET", "auth/devices");
        // The code is the one for a user who is not signed in, but the message says that the
        // session expired. The next request would find no session and give the other text.
        QCOMPARE(reply.code + ' ' + reply.message, QString("AUTHENTICATION_REQUIRED 登录状态已过期，请重新登录"));
        QVERIFY(rig.loopback.server->requests.isEmpty());
        QVERIFY(rig.service->session().isEmpty());
        QCOMPARE(rig.control->state().value("sessionSlot").toString(), QString());
    }

    void clearedSessionVoidsARunningRefresh()
    {
        Rig rig;
        rig.server.accessSeconds = 10;
        QVERIFY(rig.signIn());
        const QString slot = rig.control->state().value("sessionSlot").toString();
        // The stored record before the refresh, to prove later that the late answer did not
        // replace it.
        const QJsonObject before = readJson(rig.credentials().read(slot));
        std::shared_ptr<loopback::Exchange> held;
        rig.server.overrides["auth/token/refresh"] = [&](const loopback::Request&,
                                                          const std::shared_ptr<loopback::Exchange>& ex) {
            held = ex;
        };
        Caught caught;
        rig.service->request("GET", "auth/devices", {}, &rig.context, caught.callback());
        QTRY_VERIFY(held != nullptr);
        // Clears the session while the refresh is still unanswered. The stored record stays, as
        // the last check shows; what ends is the session in memory and the right of the running
        // refresh to change anything.
        rig.service->clearSession();
        // The answer is a perfectly good session, so the cleared session is the one reason for
        // ignoring it.
        held->respond(200, json(rig.server.sessionBody()));
        QTest::qWait(100);
        // The waiting request is dropped silently: its caller gets neither a result nor an error.
        QCOMPARE(caught.calls, 0);
        QCOMPARE(readJson(rig.credentials().read(slot)), before);
    }

    void deletionRunsThroughItsPhases_data()
    {
        QTest::addColumn<bool>("clearLocal");
        QTest::newRow("keep local data") << false;
        QTest::newRow("clear local data") << true;
    }

    void deletionRunsThroughItsPhases()
    {
        QFETCH(bool, clearLocal);
        Rig rig;
        QVERIFY(rig.signIn());
        const QString slot = rig.control->state().value("sessionSlot").toString();
        Caught code;
        rig.service->sendDeletionCode(&rig.context, code.callback());
        QVERIFY(code.wait());
        QCOMPARE(code.reply->code, QString());

        const QString requestId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        QSignalSpy changed(rig.service.get(), &AccountService::changed);
        Caught confirmed;
        rig.service->confirmDeletion("654321", requestId, clearLocal, &rig.context, confirmed.callback());
        // Counted before the wait: the pending deletion is announced from inside
        // confirmDeletion(), ahead of the server's answer, so listeners can react to it at once.
        QCOMPARE(changed.count(), 1);
        QVERIFY(confirmed.wait());
        QCOMPARE(confirmed.reply->code, QString());
        // The caller's request id travels as the idempotency key. The status check later sends the
        // same key and so asks about this very deletion.
        QCOMPARE(rig.loopback.server->requests.last().header("idempotency-key"), requestId.toLatin1());
        QCOMPARE(rig.control->deletion().value("phase"), QJsonValue("server_committed"));
        QCOMPARE(rig.control->deletion().value("outcome").toObject(), pendingDeletion());
        // Every account request now waits for the deletion to be settled.
        Caught refused;
        rig.service->request("GET", "auth/devices", {}, &rig.context, refused.callback());
        // No wait is needed, because the service refuses from its own deletion record without
        // sending anything.
        QCOMPARE(refused.reply->code + ' ' + refused.reply->message,
                 QString("ACCOUNT_DELETION_PENDING 请先完成注销结果核对"));
        Caught recovered;
        rig.service->recoverDeletion(&rig.context, recovered.callback());
        // The outcome is already recorded, so recovery answers from the record within the call,
        // with status 200 as if the server had been asked.
        QCOMPARE(recovered.reply->body, pendingDeletion());
        QCOMPARE(recovered.reply->status, 200);

        // The argument is false when the server's outcome is known and true for a local exit
        // without one, as statusAnswerAfterALocalExitChangesNothing shows.
        rig.control->finishDeletion(false);
        QVERIFY(rig.control->deletion().isEmpty());
        QCOMPARE(rig.control->deletionNotice(),
                 (QJsonObject{{"clearLocal", clearLocal}, {"graceExpiresAt", "2024-01-08T00:00:00.000Z"},
                              {"status", "deletion_pending"}}));
        // The session goes in both rows; clearLocal decides only about the profile, its folder and
        // its data key.
        QVERIFY(!rig.credentials().read(slot).has_value());
        QCOMPARE(rig.control->state().value("sessionSlot").toString(), QString());
        const QString folder = rig.root + "/accounts/" + profileId;
        if (clearLocal) {
            // The active profile has just been removed, so the guest takes its place. When local
            // data is kept, the profile stays active without a session.
            QCOMPARE(rig.control->active(), QString("guest"));
            QVERIFY(!QFileInfo::exists(folder));
            QVERIFY(!rig.credentials().read("key." + profileId).has_value());
            QVERIFY(rig.control->state().value("profiles").toObject().isEmpty());
        } else {
            QCOMPARE(rig.control->active(), profileId);
            QVERIFY(QFileInfo::exists(folder + "/workspace.sqlite"));
            QVERIFY(rig.credentials().read("key." + profileId).has_value());
        }
        // The notice outlives the deletion record so that the user can still be told the result;
        // it goes only when it is cleared explicitly.
        rig.control->clearDeletionNotice();
        QVERIFY(rig.control->deletionNotice().isEmpty());
    }

    // How the confirmation's answer leaves the deletion record: the server's
    // refusal (a 4xx status) drops it and the account goes on; an answer
    // that never arrived whole, or one that may hide a committed deletion,
    // keeps it for the status check.
    void confirmationAnswers_data()
    {
        // The server's status and code; status 0: the connection dropped
        // before an answer; -1: a 200 cut off mid-body.
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("serverCode");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("kept");
        const QString offline = "当前网络不可用";
        QTest::newRow("wrong code") << 400 << "DELETION_CODE_INVALID" << "DELETION_CODE_INVALID" << "验证码错误" << false;
        QTest::newRow("too many tries") << 429 << "RATE_LIMITED" << "RATE_LIMITED" << "验证码错误" << false;
        // A 401 here drops the record like any other 4xx and does not sign the user out: the
        // checks below expect a session and a device request that succeeds.
        QTest::newRow("token refused") << 401 << "TOKEN_INVALID" << "TOKEN_INVALID" << "验证码错误" << false;
        // The server did answer, but a 5xx does not prove that the deletion was not carried out,
        // so the record is kept although the server's own code and message are passed on.
        QTest::newRow("server failure") << 503 << "MAINTENANCE" << "MAINTENANCE" << "验证码错误" << true;
        QTest::newRow("connection dropped") << 0 << "" << "NETWORK_UNAVAILABLE" << offline << true;
        QTest::newRow("cut off mid-body") << -1 << "" << "NETWORK_UNAVAILABLE" << offline << true;
    }

    void confirmationAnswers()
    {
        QFETCH(int, answer);
        QFETCH(QString, serverCode);
        QFETCH(bool, kept);
        Rig rig;
        QVERIFY(rig.signIn());
        rig.server.overrides["account/deletion/confirm"] = [=](const loopback::Request&,
                                                               const std::shared_ptr<loopback::Exchange>& ex) {
            const QByteArray committed = json(pendingDeletion());
            if (answer > 0)
                ex->respond(answer, json({{"code", serverCode}, {"message", "验证码错误"}}));
            else if (answer == 0)
                ex->close();
            else
                ex->cutOff(200, committed.left(20), committed.size());
        };
        QSignalSpy changed(rig.service.get(), &AccountService::changed);
        Caught confirmed;
        // clearLocal is true in each row, and still nothing local may be removed: an unsettled or
        // refused confirmation does not touch the data.
        rig.service->confirmDeletion("111111", QUuid::createUuid().toString(QUuid::WithoutBraces), true,
                                     &rig.context, confirmed.callback());
        QVERIFY(confirmed.wait());
        QTEST(confirmed.reply->code, "code");
        QTEST(confirmed.reply->message, "message");
        QCOMPARE(rig.control->deletion().value("phase").toString(), kept ? QString("request_pending") : QString());
        // Dropped, the account's requests go out again and its listeners hear of it.
        QCOMPARE(changed.count(), kept ? 1 : 2);
        QCOMPARE(rig.call("GET", "auth/devices").code, kept ? QString("ACCOUNT_DELETION_PENDING") : QString());
        QVERIFY(!rig.service->session().isEmpty());
    }

    void lostConfirmationIsSettledByTheStatusCheck()
    {
        Rig rig;
        QVERIFY(rig.signIn());
        const QString requestId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        Caught invalid;
        // Five digits are refused locally, within the call, and before a deletion is recorded. The
        // same request id can therefore be used again below.
        rig.service->confirmDeletion("12345", requestId, true, &rig.context, invalid.callback());
        QCOMPARE(invalid.reply->code + ' ' + invalid.reply->message, QString("CODE_INVALID 请输入6位注销专用验证码"));
        QVERIFY(rig.control->deletion().isEmpty());

        rig.server.loseDeletionConfirmations();
        Caught lost;
        rig.service->confirmDeletion("111111", requestId, true, &rig.context, lost.callback());
        QVERIFY(lost.wait());
        QCOMPARE(lost.reply->code, QString("NETWORK_UNAVAILABLE"));
        QCOMPARE(rig.control->deletion().value("phase"), QJsonValue("request_pending"));
        // Taken now, because the status request has to carry the token of the session that asked
        // for the deletion.
        const QByteArray storedToken = rig.server.accessToken.toLatin1();

        // A not-committed answer that claims revoked sessions is refused.
        rig.server.deletionStatus = {{"status", "not_committed"}, {"allSessionsRevoked", true}};
        Caught bad;
        rig.service->recoverDeletion(&rig.context, bad.callback());
        QVERIFY(bad.wait());
        QCOMPARE(bad.reply->code, QString("RESPONSE_INVALID"));
        QCOMPARE(rig.control->deletion().value("phase"), QJsonValue("request_pending"));

        // The same answer without the contradiction, and with a null requestedAt, which must be
        // accepted. It is what finally removes the record.
        rig.server.deletionStatus = {{"status", "not_committed"}, {"allSessionsRevoked", false},
                                     {"requestedAt", QJsonValue::Null}};
        Caught dropped;
        rig.service->recoverDeletion(&rig.context, dropped.callback());
        QVERIFY(dropped.wait());
        QCOMPARE(dropped.reply->code, QString());
        // A reference into the server's list, valid as long as no further request is added; the
        // rest of the test sends none.
        const loopback::Request& status = rig.loopback.server->requests.last();
        QCOMPARE(status.target, api + "account/deletion/status");
        QCOMPARE(status.header("idempotency-key"), requestId.toLatin1());
        QCOMPARE(status.header("authorization"), "Bearer " + storedToken);
        QVERIFY(!status.has("content-type") && status.body.isEmpty());
        QVERIFY(rig.control->deletion().isEmpty());
        QVERIFY(!rig.control->session().isEmpty());  // the account goes on
    }

    void statusAnswerAfterALocalExitChangesNothing()
    {
        Rig rig;
        QVERIFY(rig.signIn());
        rig.server.loseDeletionConfirmations();
        Caught lost;
        rig.service->confirmDeletion("654321", QUuid::createUuid().toString(QUuid::WithoutBraces), false,
                                     &rig.context, lost.callback());
        QVERIFY(lost.wait());
        std::shared_ptr<loopback::Exchange> held;
        rig.server.overrides["account/deletion/status"] = [&](const loopback::Request&,
                                                              const std::shared_ptr<loopback::Exchange>& ex) {
            // Holding the answer back opens the gap in which the local state can change while the
            // status check is under way.
            held = ex;
        };
        Caught late;
        rig.service->recoverDeletion(&rig.context, late.callback());
        QTRY_VERIFY(held != nullptr);
        // The user leaves without waiting for the server. The record is gone after this call, so
        // the running check has nothing left to settle.
        rig.control->finishDeletion(true);
        const QByteArray after = readFile(rig.controlFile());
        // A valid confirmation that arrives too late. It must not overwrite the notice, and the
        // caller is told that the state has changed.
        held->respond(200, json(pendingDeletion()));
        QVERIFY(late.wait());
        QCOMPARE(late.reply->code + ' ' + late.reply->message, QString("LOCAL_STATE_CHANGED 注销处理状态已变化，请重试"));
        QCOMPARE(readFile(rig.controlFile()), after);
        QCOMPARE(rig.control->deletionNotice().value("status"), QJsonValue("local_only_unknown"));
        // Without an answer from the server no end of the grace period is known, so the notice
        // must not name one.
        QVERIFY(!rig.control->deletionNotice().contains("graceExpiresAt"));
    }

    void notificationStreamKeepsTheUserInformed()
    {
        Rig rig;
        QVERIFY(rig.signIn());
        const QByteArray connected
            = "event: connected\r\ndata: {\"connectionId\":\"0b7c5a52-4f2e-4b5e-9a8c-2d7e1b9f6a31\",\"protocolVersion\":1}\r\n\r\n";
        const QString sync(64, 'a');
        // Builds a notice event around a cursor. Without an announcements value the key is left
        // out altogether, which is a different case from a changed value.
        const auto notice = [](const QString& syncValue, const QString& announcements) {
            QJsonObject cursor{{"sync", syncValue}};
            if (!announcements.isEmpty())
                cursor.insert("announcements", announcements);
            return "event: notice\ndata: " + json({{"cursor", cursor}, {"events", QJsonArray()}, {"protocolVersion", 1}})
                + "\n\n";
        };
        std::shared_ptr<loopback::Exchange> stream;
        QList<QByteArray> streamBodies;
        rig.server.overrides["account/notifications/stream"] = [&](const loopback::Request& request,
                                                                   const std::shared_ptr<loopback::Exchange>& ex) {
            // One entry per connection, so the length of this list counts the attempts, and stream
            // is always the exchange of the latest one.
            streamBodies.append(request.body);
            stream = ex;
            ex->begin(200, "text/event-stream; charset=utf-8");
            ex->write(connected);
        };
        AccountNotifications notifications(rig.service.get(), nullptr);
        QSignalSpy health(&notifications, &AccountNotifications::healthChanged);
        QSignalSpy syncs(&notifications, &AccountNotifications::syncInvalidated);
        QSignalSpy announcements(&notifications, &AccountNotifications::announcementsInvalidated);
        // Creating the object does not connect yet. The signal spies are attached before this call
        // so that the first health change is not missed.
        notifications.setEnabled(true);
        QTRY_COMPARE(health.count(), 1);
        QCOMPARE(health.at(0).at(0), QVariant(true));
        QVERIFY(notifications.isHealthy());
        // Checked without waiting: by the time the stream counts as healthy, its acknowledgement
        // has already reached the server.
        QVERIFY(rig.loopback.server->seen().contains("POST " + api + "account/notifications/stream/ack"));
        // On the first connection nothing has been applied yet, so the cursor sent is an empty
        // object.
        QCOMPARE(QJsonDocument::fromJson(streamBodies.value(0)).object(), (QJsonObject{{"cursor", QJsonObject()}}));

        // Both values are new to the client, so this one notice raises a sync signal and an
        // announcement signal.
        stream->write(notice(sync, QString(64, 'b')));
        QTRY_COMPARE(syncs.count(), 1);
        QCOMPARE(announcements.count(), 1);
        stream->write(notice(sync, QString(64, 'c')));  // same sync fingerprint
        QTRY_COMPARE(announcements.count(), 2);
        // Sync changes and announcements are absent. The total of 2 sync signals also proves that
        // the notice before, with its unchanged sync value, raised none, and a missing
        // announcements value raises none either.
        stream->write(notice(QString(64, 'd'), {}));
        QTRY_COMPARE(syncs.count(), 2);
        QCOMPARE(announcements.count(), 2);

        // A notice the client cannot trust ends the connection; the next
        // attempt comes after the back-off and sends the applied cursor.
        QElapsedTimer clock;
        clock.start();
        // 63 characters where the accepted values have 64. The value is not applied: the next
        // connection still sends the one made of d, and no sync signal follows.
        stream->write(notice(QString(63, 'e'), {}));
        QTRY_COMPARE(health.count(), 2);
        QCOMPARE(health.at(1).at(0), QVariant(false));
        QTRY_COMPARE_WITH_TIMEOUT(streamBodies.size(), 2, 5000);
        // The second attempt has to come no earlier than 1.9 seconds after the bad notice.
        // Reconnecting at once would hammer a server that keeps sending such notices.
        QVERIFY2(clock.elapsed() >= 1900, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(QJsonDocument::fromJson(streamBodies.value(1)).object().value("cursor").toObject().value("sync"),
                 QJsonValue(QString(64, 'd')));
        QCOMPARE(syncs.count(), 2);

        // Signing out drops the stream at once.
        QTRY_COMPARE(health.count(), 3);
        rig.service->clearSession();
        // Compared without waiting: the loss of health is signalled from inside clearSession(),
        // while the server sees the dropped connection a little later.
        QCOMPARE(health.count(), 4);
        QVERIFY(!notifications.isHealthy());
        QTRY_VERIFY(stream->gone());
    }

    void serverWithoutTheStreamIsLongPolled()
    {
        Rig rig;
        QVERIFY(rig.signIn());
        rig.server.overrides["account/notifications/stream"] = [](const loopback::Request&,
                                                                  const std::shared_ptr<loopback::Exchange>& ex) {
            // For this client a 404 means that the server does not offer the stream, so it changes
            // to polling instead of trying the stream again.
            ex->respond(404, "{}");
        };
        int polls = 0;
        rig.server.overrides["account/notifications/poll"] = [&](const loopback::Request&,
                                                                 const std::shared_ptr<loopback::Exchange>& ex) {
            ++polls;
            // The first poll brings a new sync value. Later polls get no answer, so the count
            // stops at 2 and the test does not turn into a fast loop.
            if (polls == 1)
                ex->respond(200, json({{"cursor", QJsonObject{{"sync", QString(64, 'a')}}},
                                       {"events", QJsonArray()},
                                       {"protocolVersion", 1}}));
        };
        AccountNotifications notifications(rig.service.get(), nullptr);
        QSignalSpy syncs(&notifications, &AccountNotifications::syncInvalidated);
        notifications.setEnabled(true);
        QTRY_COMPARE_WITH_TIMEOUT(syncs.count(), 1, 5000);
        QTRY_COMPARE(polls, 2);  // the next long poll follows at once
        QCOMPARE(rig.loopback.server->seen().count("POST " + api + "account/notifications/stream"), 1);
        // Health describes the stream alone; working polls do not make the client healthy.
        QVERIFY(!notifications.isHealthy());
    }

    void errorEventsEndTheStreamWithTheirCode()
    {
        Rig rig;
        QVERIFY(rig.signIn());
        rig.server.overrides["account/notifications/stream"] = [](const loopback::Request&,
                                                                  const std::shared_ptr<loopback::Exchange>& ex) {
            // The HTTP status is 200, so the failure is visible only in the event itself.
            ex->begin(200, "text/event-stream");
            ex->write("event: error\ndata: {\"code\":\"E\",\"status\":503}\n\n");
        };
        QList<QString> events;
        Caught ended;
        rig.service->notificationStream({}, &rig.context, [&](const QString& name, const QJsonObject&) { events << name; },
                                        ended.callback());
        QVERIFY(ended.wait());
        // The code and status are taken from the event's data, so the closing reply shows 503 and
        // not the 200 of the connection.
        QCOMPARE(ended.reply->code, QString("E"));
        QCOMPARE(ended.reply->status, 503);
        // The service consumes the error event itself, and the event callback is not told about
        // it.
        QVERIFY(events.isEmpty());
    }
};

// As with any Q_OBJECT class defined in a .cpp file, the generated moc code has to follow the
// class in the same file.
SHIYUAN_TEST(AccountServiceTest)
#include "AccountServiceTest.moc"
