#pragma once

#include "account/AccountHttp.h"
#include "account/AccountReply.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <exception>
#include <functional>
#include <optional>
#include <vector>

class AccountControl;
class QNetworkAccessManager;

// The one object through which the program talks to the account server for
// the signed-in account. It keeps the session in memory, hands out a valid
// access token (one shared refresh shortly before it lapses), repeats a
// request once after an HTTP 401 and signs the account out locally when the
// repetition is refused too. It also carries the sign-in road, sign-out, the
// deletion requests and the notification stream.
//
// Every answer arrives through a callback on the GUI thread, at most once,
// and only while the caller's context object lives. Replies of an earlier
// session never reach their callers: every step remembers the generation it
// started under and drops its reply when the generation has moved on.
class AccountService : public QObject {
    Q_OBJECT

public:
    using Done = std::function<void(AccountReply)>;

    AccountService(AccountControl& control, QObject* parent, QNetworkAccessManager* manager);

    AccountService(const AccountService&) = delete;
    AccountService& operator=(const AccountService&) = delete;

    // The session record; empty while nobody is signed in.
    const QJsonObject& session() const { return sessionRecord; }
    quint64 requestGeneration() const { return generation; }
    AccountControl& accountControl() const { return control; }

    // One authorised call. A path or method that would leave the API base is
    // refused at once with std::invalid_argument "账号请求参数无效".
    void request(const QByteArray& method, const QString& path, const QJsonObject& body, QObject* context, Done done,
                 const QByteArray& idempotencyKey = {});

    // Forgets the session in memory and voids every reply in flight.
    void clearSession();
    // Loads the active profile's stored session. Throws when it cannot be
    // read (the service then stays signed out).
    void restoreSession();

    // ---- Sign-in by SMS code ----
    void sendCode(const QString& phone, bool adultConfirmed, QObject* context, Done done);
    void verify(const QString& phone, const QString& code, bool adultConfirmed, QObject* context, Done done);

    // ---- Sign-out, deletion and the notification stream ----
    void logout(bool allDevices, QObject* context, Done done);
    void sendDeletionCode(QObject* context, Done done);
    void confirmDeletion(const QString& code, const QString& requestId, bool clearLocal, QObject* context, Done done);
    void recoverDeletion(QObject* context, Done done);
    void notificationStream(const QJsonObject& cursor, QObject* context,
                            std::function<void(QString, QJsonObject)> onEvent, Done done);

signals:
    // The signed-in state or the session record may have changed.
    void changed();

private:
    std::optional<AccountReply> signInRefusal(const QString& phone, const QString* code, bool adultConfirmed);
    using TokenDone = std::function<void(AccountReply, QByteArray)>;
    struct TokenWaiter {
        QPointer<QObject> context;
        TokenDone done;
    };
    struct SignIn;

    void token(QObject* context, TokenDone done);
    void requestAttempt(const QByteArray& method, const QString& path, const QJsonObject& body, QObject* context,
                        Done done, const QByteArray& idempotencyKey, bool retried);
    void finishRefresh(AccountReply reply, quint64 remembered);
    void expireAccessToken(const QByteArray& sentToken);
    void verified(const std::shared_ptr<SignIn>& road, const AccountReply& reply);
    void accountFetched(const std::shared_ptr<SignIn>& road, const AccountReply& reply);
    void keyFetched(const std::shared_ptr<SignIn>& road, const AccountReply& reply);
    void presenceFetched(const std::shared_ptr<SignIn>& road, AccountReply reply);
    void signOutLocally(AccountReply& reply);

    AccountControl& control;
    AccountHttp client;
    QJsonObject sessionRecord;
    quint64 generation = 0;
    bool refreshing = false;
    std::vector<TokenWaiter> tokenWaiters;
};

// The session record of a server body: {"profile", "accessToken",
// "refreshToken", "accessExpiresAt", "refreshExpiresAt"}. Throws
// std::invalid_argument with the user's message when the body does not make
// a valid session (or belongs to another profile than expectedProfile).
QJsonObject parseSession(const QJsonObject& body, const QJsonObject& expectedProfile);

// "RESPONSE_INVALID" / "服务返回内容无法确认，请重试。"
AccountReply responseInvalidReply();
// "LOCAL_STATE_UNAVAILABLE" / "账号资料处理未完成，原资料已保留。"
AccountReply localStateReply();
// "LOCAL_STATE_UNAVAILABLE" with the step title, "失败。" and a known detail.
AccountReply localStateFailureReply(const QString& title, const std::exception& error);
// A mainland mobile number: eleven digits, "1" then 3 to 9.
bool isMainlandMobile(const QString& phone);
