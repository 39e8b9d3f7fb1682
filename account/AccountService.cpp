/*
 * Keeps the account session in sessionRecord, refreshes its tokens on demand, walks a sign-in
 * through its serial requests and carries out account deletion. Ordinary requests pass through
 * token(), which hands out a usable access token or queues the caller behind a single refresh.
 * Results arrive through done callbacks; work begun under an older value of generation mostly
 * drops out silently, so a sign-out or a new sign-in cuts it off. The sign-in steps hand the
 * finished session to control and leave sessionRecord empty; restoreSession is what loads it from
 * there.
 */
#include "account/AccountService.h"

#include "account/AccountControl.h"
#include "account/DeviceInfo.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QRegularExpression>

#include <cmath>
#include <stdexcept>

namespace {

// A parseable time in the past. Written into accessExpiresAt, it makes token() treat the access
// token as used up and start a refresh.
const QString expiredTime = QStringLiteral("1970-01-01T00:00:00.000Z");

// A missing or non-string value becomes an empty string and so an invalid QDateTime; callers test
// isValid() to catch both absent and malformed times.
QDateTime timeOf(const QJsonValue& value)
{
    return QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
}

bool isSixDigits(const QString& code)
{
    // \A and \z bind the match to the whole text, so "123456\n" fails, which a closing $ would let
    // through. Digits outside ASCII fail too.
    static const QRegularExpression pattern(QStringLiteral("\\A[0-9]{6}\\z"));
    return pattern.match(code).hasMatch();
}

// A JSON number holding a whole value within [low, high].
bool isWholeNumber(const QJsonValue& value, double low, double high)
{
    if (!value.isDouble()) {
        return false;
    }
    // With bounds 0 and 3600, 60 passes, 60.5 fails because its floor is 60, and the string "60"
    // has already failed the type test above.
    const double number = value.toDouble();
    return std::floor(number) == number && number >= low && number <= high;
}

// The server answered the confirmation and did not carry it out: a 4xx
// status is its decision about this request (a wrong code, a refused token,
// too many tries). A lost reply, a server failure or an answer that cannot
// be read may hide a committed deletion and is settled by the status check.
bool isDefiniteRefusal(const AccountReply& reply)
{
    return !reply.succeeded() && reply.status >= 400 && reply.status <= 499;
}

// Status stays 0 when the success was settled locally without an exchange; callers that stand in
// for a server answer pass 200.
AccountReply successReply(const QJsonObject& body = {}, qint32 status = 0)
{
    return AccountReply{body, {}, {}, status};
}

// Gives an empty array when the session has no access token.
QByteArray accessTokenOf(const QJsonObject& session)
{
    return session.value(QStringLiteral("accessToken")).toString().toUtf8();
}

} // namespace

// The state of one sign-in road, shared by its serial steps.
struct AccountService::SignIn {
    // Taken after verify() has cleared the old session. Any later change of generation ends the
    // road at its next step.
    quint64 generation = 0;
    // Becomes null when the caller's object is destroyed; the next step then stops without calling
    // done.
    QPointer<QObject> context;
    Done done;
    // Starts as the parsed sign-in reply; its profile is replaced by the fetched account before
    // control receives it.
    QJsonObject session;
    QJsonObject account;
    // Sent directly with the later requests of the road, because token() serves sessionRecord,
    // which is empty during a sign-in.
    QByteArray token;
    // Both flags come from the verify reply and are held here until presenceFetched adds them to
    // the final reply.
    bool accountCreated = false;
    bool deletionCancelled = false;
};

AccountService::AccountService(AccountControl& accountControl, QObject* parent, QNetworkAccessManager* manager)
    : QObject(parent)
    , control(accountControl)
    , client(this, manager)
{
}

// An unlisted method throws to the caller instead of reaching done. A null context returns with no
// call of done at all.
void AccountService::request(const QByteArray& method, const QString& path, const QJsonObject& body,
                             QObject* context, Done done, const QByteArray& idempotencyKey)
{
    // Refused at once, also when the token will only come from a refresh.
    accountRequestUrl(path);
    if (method != "GET" && method != "POST" && method != "PATCH" && method != "DELETE") {
        throw std::invalid_argument("账号请求参数无效");
    }
    if (context == nullptr) {
        return;
    }
    requestAttempt(method, path, body, context, std::move(done), idempotencyKey, false);
}

// Either calls done before returning, or queues it until the running refresh ends, so callers must
// be ready for both. The checks run in order: a recorded deletion blocks first, then pending local
// work, then a missing session.
void AccountService::token(QObject* context, TokenDone done)
{
    if (!control.deletion().isEmpty()) {
        done(failureReply("ACCOUNT_DELETION_PENDING", "请先完成注销结果核对"), {});
        return;
    }
    if (!control.pending().isEmpty()) {
        done(failureReply("WORKSPACE_PENDING", "请先完成本机资料处理"), {});
        return;
    }
    if (sessionRecord.isEmpty()) {
        done(failureReply("AUTHENTICATION_REQUIRED", "请先登录"), {});
        return;
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QDateTime accessEnd = timeOf(sessionRecord.value(QStringLiteral("accessExpiresAt")));
    // The 30 seconds keep a token from running out on its way to the server. With 20 seconds left
    // it is refreshed, with 31 it is handed out.
    if (accessEnd.isValid() && accessEnd > now.addSecs(30)) {
        done(successReply(), accessTokenOf(sessionRecord));
        return;
    }
    // The caller is queued before the refreshing test, so one refresh answers all who ask
    // meanwhile and the refresh token is not sent twice in parallel.
    tokenWaiters.push_back(TokenWaiter{context, std::move(done)});
    if (refreshing) {
        return;
    }
    refreshing = true;
    const quint64 remembered = generation;
    const QDateTime refreshEnd = timeOf(sessionRecord.value(QStringLiteral("refreshExpiresAt")));
    // An expired refresh token needs no request. The local failure takes the same path as a server
    // refusal, so finishRefresh answers the waiter and signs out.
    if (!refreshEnd.isValid() || refreshEnd <= now) {
        finishRefresh(failureReply("AUTHENTICATION_REQUIRED", "登录状态已过期，请重新登录"), remembered);
        return;
    }
    client.request("POST", QStringLiteral("auth/token/refresh"),
                   {{QStringLiteral("refreshToken"), sessionRecord.value(QStringLiteral("refreshToken"))},
                    {QStringLiteral("deviceId"), control.installationId()}},
                   {}, this, [this, remembered](AccountReply reply) { finishRefresh(std::move(reply), remembered); });
}

// Ends a refresh in a fixed order: take over the new session, detach the queue, sign out in
// control if refused, answer the waiters, and clear memory last.
void AccountService::finishRefresh(AccountReply reply, quint64 remembered)
{
    // Whatever raised generation has also emptied the queue and reset refreshing, so a late reply
    // has nobody to answer and must not touch the newer state.
    if (generation != remembered) {
        return;
    }
    if (reply.succeeded()) {
        try {
            const QJsonObject profile = sessionRecord.value(QStringLiteral("profile")).toObject();
            // The refreshed tokens must belong to the account already signed in. A different
            // userId throws, which keeps the old record and turns the reply into a local failure.
            if (profile.value(QStringLiteral("id")) != reply.body.value(QStringLiteral("userId"))) {
                throw std::runtime_error("another account");
            }
            QJsonObject body = reply.body;
            body.insert(QStringLiteral("profile"), profile);
            const QJsonObject next = parseSession(body, profile);
            // Stored before it replaces the one in memory.
            control.storeSession(next);
            sessionRecord = next;
        } catch (const std::exception&) {
            reply = localStateReply();
        }
    }
    // The queue is detached and the flag reset before any callback runs, because a waiter may call
    // token() again and must then join a new queue, not the one being walked.
    std::vector<TokenWaiter> waiters = std::exchange(tokenWaiters, {});
    refreshing = false;
    bool signOut = false;
    // The code is tested beside the status because the locally detected expiry carries status 0.
    // Other failures, such as a lost connection, keep the session for a later try.
    if (!reply.succeeded() && (reply.status == 401 || reply.code == QLatin1String("AUTHENTICATION_REQUIRED"))) {
        signOut = true;
        try {
            control.signOut(false);
        } catch (const std::exception&) {
            reply = localStateReply();
        }
    }
    for (TokenWaiter& waiter : waiters) {
        // A waiter's callback may sign out or start a new sign-in; the remaining waiters then
        // belong to an ended session and are dropped.
        if (generation != remembered) {
            break;
        }
        if (waiter.context) {
            waiter.done(reply, reply.succeeded() ? accessTokenOf(sessionRecord) : QByteArray());
        }
    }
    // Clearing comes after the waiters, since it raises generation and their own checks would then
    // swallow the failure they should report.
    if (signOut && generation == remembered) {
        clearSession();
    }
}

void AccountService::expireAccessToken(const QByteArray& sentToken)
{
    // A token that a concurrent refresh already replaced is left alone.
    if (!sessionRecord.isEmpty() && accessTokenOf(sessionRecord) == sentToken) {
        // Only the copy in memory is changed. The refresh token stays, so the next token() call
        // can still renew the session.
        sessionRecord.insert(QStringLiteral("accessExpiresAt"), expiredTime);
    }
}

// The session in memory goes even if control fails to sign out; the caller's reply then tells of
// the local failure instead of the 401.
void AccountService::signOutLocally(AccountReply& reply)
{
    try {
        control.signOut(false);
    } catch (const std::exception&) {
        reply = localStateReply();
    }
    clearSession();
}

// Sends a request with a current token and repeats it at most once after a 401. The retry carries
// the same idempotency key, so both attempts name the same operation.
void AccountService::requestAttempt(const QByteArray& method, const QString& path, const QJsonObject& body,
                                    QObject* context, Done done, const QByteArray& idempotencyKey, bool retried)
{
    const quint64 remembered = generation;
    const QPointer<QObject> guard(context);
    token(context, [=, this](const AccountReply& tokenReply, const QByteArray& accessToken) {
        // The wait for a token may span a refresh, so session and caller are checked again before
        // anything is sent.
        if (generation != remembered || !guard) {
            return;
        }
        if (!tokenReply.succeeded()) {
            done(tokenReply);
            return;
        }
        client.request(
            method, path, body, accessToken, guard.data(),
            [=, this](AccountReply reply) {
                if (generation != remembered) {
                    return;
                }
                if (reply.status == 401) {
                    if (!retried) {
                        // The token is marked expired first; otherwise token() would hand the same
                        // one out again. If another refresh has already replaced it, the retry
                        // simply picks up the new one.
                        expireAccessToken(accessToken);
                        requestAttempt(method, path, body, guard.data(), done, idempotencyKey, true);
                        return;
                    }
                    // A second 401 means that a renewed token was refused as well. The sign-out
                    // raises generation, yet done below still runs, so the caller learns why the
                    // session ended.
                    signOutLocally(reply);
                }
                done(reply);
            },
            idempotencyKey);
    });
}

void AccountService::clearSession()
{
    // Raised before the requests are aborted, so a callback that runs from here on already sees a
    // foreign generation and leaves the cleared state alone.
    ++generation;
    tokenWaiters.clear();
    refreshing = false;
    sessionRecord = QJsonObject();
    client.abortAll();
    emit changed();
}

void AccountService::restoreSession()
{
    // Clearing first means that an exception while reading or parsing the stored session leaves
    // this object signed out and not holding the previous account. On success changed() is emitted
    // twice.
    clearSession();
    const QJsonObject stored = control.session();
    if (!stored.isEmpty()) {
        sessionRecord = parseSession(stored, control.activeProfile());
    }
    emit changed();
}

// ---- Sign-in by SMS code ----

// The checks both sign-in steps make before asking the server, in their
// order; a refusal is the reply to give. A new sign-in starts from a fresh
// installation id.
std::optional<AccountReply> AccountService::signInRefusal(const QString& phone, const QString* code,
                                                          bool adultConfirmed)
{
    if (!control.deletion().isEmpty())
        return failureReply("ACCOUNT_DELETION_PENDING", "请先完成注销结果核对");
    if (!isMainlandMobile(phone))
        return failureReply("PHONE_INVALID", "请输入11位手机号");
    // code is null when a code is only being requested, and this check is then skipped.
    if (code && !isSixDigits(*code))
        return failureReply("CODE_INVALID", "请输入6位验证码");
    if (!adultConfirmed)
        return failureReply("ADULT_CONFIRMATION_REQUIRED", "请确认已满18周岁");
    try {
        // Comes after all input checks, so a mistyped phone number or code leaves the installation
        // untouched.
        control.resetInstallation();
    } catch (const std::exception&) {
        return localStateReply();
    }
    return std::nullopt;
}

void AccountService::sendCode(const QString& phone, bool adultConfirmed, QObject* context, Done done)
{
    if (const std::optional<AccountReply> refused = signInRefusal(phone, nullptr, adultConfirmed)) {
        done(*refused);
        return;
    }
    // The current session is not cleared here; that happens in verify(). A request for a code
    // alone signs nobody out.
    const quint64 remembered = generation;
    client.request("POST", QStringLiteral("auth/sms/send"),
                   {{QStringLiteral("phone"), phone},
                    {QStringLiteral("deviceId"), control.installationId()},
                    {QStringLiteral("adultConfirmed"), true}},
                   {}, context, [this, remembered, done](AccountReply reply) {
                       if (generation != remembered) {
                           return;
                       }
                       // A success without a readable expiry or a whole wait of 0 to 3600 seconds
                       // is turned into a failure, so callers may use both fields unchecked.
                       if (reply.succeeded()
                           && (!timeOf(reply.body.value(QStringLiteral("expiresAt"))).isValid()
                               || !isWholeNumber(reply.body.value(QStringLiteral("retryAfterSeconds")), 0, 3600))) {
                           reply = responseInvalidReply();
                       }
                       done(reply);
                   });
}

void AccountService::verify(const QString& phone, const QString& code, bool adultConfirmed, QObject* context,
                            Done done)
{
    if (const std::optional<AccountReply> refused = signInRefusal(phone, &code, adultConfirmed)) {
        done(*refused);
        return;
    }
    // The old session leaves memory before the code is sent, so it stays gone even if the server
    // refuses the code. The road must read generation after this call, or its first step would
    // stop at once.
    clearSession();
    auto road = std::make_shared<SignIn>();
    road->generation = generation;
    road->context = context;
    road->done = std::move(done);
    const DeviceInfo device = currentDevice();
    client.request("POST", QStringLiteral("auth/sms/verify"),
                   {{QStringLiteral("phone"), phone},
                    {QStringLiteral("code"), code},
                    {QStringLiteral("adultConfirmed"), true},
                    {QStringLiteral("deviceId"), control.installationId()},
                    {QStringLiteral("platform"), device.platform},
                    {QStringLiteral("appVersion"), QCoreApplication::applicationVersion()},
                    {QStringLiteral("deviceName"), device.deviceName},
                    {QStringLiteral("deviceModel"), device.deviceModel}},
                   {}, context, [this, road](const AccountReply& reply) { verified(road, reply); });
}

namespace {

// A step of the sign-in road goes on only for its own generation and while
// its caller waits; a failed reply ends the road.
bool roadContinues(quint64 current, quint64 remembered, const QPointer<QObject>& context)
{
    return current == remembered && context;
}

} // namespace

void AccountService::verified(const std::shared_ptr<SignIn>& road, const AccountReply& reply)
{
    if (!roadContinues(generation, road->generation, road->context)) {
        return;
    }
    if (!reply.succeeded()) {
        road->done(reply);
        return;
    }
    // The profile from this reply is provisional: the next step checks its id against the account
    // resource and puts the full account in its place.
    try {
        road->session = parseSession(reply.body, {});
    } catch (const std::exception&) {
        road->done(responseInvalidReply());
        return;
    }
    road->accountCreated = reply.body.value(QStringLiteral("accountCreated")).toBool(false);
    road->deletionCancelled = reply.body.value(QStringLiteral("deletionCancelled")).toBool(false);
    road->token = accessTokenOf(road->session);
    client.request("GET", QStringLiteral("account"), {}, road->token, road->context,
                   [this, road](const AccountReply& next) { accountFetched(road, next); });
}

void AccountService::accountFetched(const std::shared_ptr<SignIn>& road, const AccountReply& reply)
{
    if (!roadContinues(generation, road->generation, road->context)) {
        return;
    }
    if (!reply.succeeded()) {
        road->done(reply);
        return;
    }
    // The id must match the one the session was issued for, otherwise one account's tokens would
    // be stored with another's profile.
    const QJsonObject account = reply.body;
    bool acceptable = account.value(QStringLiteral("id"))
            == road->session.value(QStringLiteral("profile")).toObject().value(QStringLiteral("id"))
        && !account.value(QStringLiteral("maskedPhone")).toString().isEmpty();
    try {
        // Called only to see whether it throws; an account that yields no profile id is refused
        // before anything is stored for it.
        profileIdFor(account);
    } catch (const std::exception&) {
        acceptable = false;
    }
    if (!acceptable) {
        road->done(responseInvalidReply());
        return;
    }
    road->account = account;
    road->session.insert(QStringLiteral("profile"), account);
    client.request("GET", QStringLiteral("account/data-key"), {}, road->token, road->context,
                   [this, road](const AccountReply& next) { keyFetched(road, next); });
}

void AccountService::keyFetched(const std::shared_ptr<SignIn>& road, const AccountReply& reply)
{
    if (!roadContinues(generation, road->generation, road->context)) {
        return;
    }
    if (!reply.succeeded()) {
        road->done(reply);
        return;
    }
    const QJsonValue encoded = reply.body.value(QStringLiteral("key"));
    // Strict decoding fails on a stray character instead of skipping it. A missing key decodes to
    // zero bytes and is caught by the type and length tests; 44 characters with one "=" give the
    // required 32 bytes.
    const auto decoded = QByteArray::fromBase64Encoding(encoded.toString().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!encoded.isString() || reply.body.value(QStringLiteral("version")) != QJsonValue(1)
        || reply.body.value(QStringLiteral("accountId")) != road->account.value(QStringLiteral("id"))
        || !decoded || decoded.decoded.size() != 32) {
        road->done(responseInvalidReply());
        return;
    }
    try {
        // The key is stored before the switch begins, so a failure here leaves no switch to an
        // account whose key is missing.
        storeWorkspaceKey(control, road->account, decoded.decoded);
    } catch (const std::exception& error) {
        road->done(localStateFailureReply(QStringLiteral("保存账号密钥"), error));
        return;
    }
    try {
        // A failure in the data query that follows is reported to the caller, but the switch begun
        // here stays recorded.
        control.beginSwitch(road->account, road->session);
    } catch (const std::exception& error) {
        road->done(localStateFailureReply(QStringLiteral("保存登录信息"), error));
        return;
    }
    // An account created by this very sign-in has no data on the server, so the query is replaced
    // by the answer it would give. It takes the normal path, which checks it and adds the flags.
    if (road->accountCreated && control.active() == QLatin1String("guest")) {
        presenceFetched(road, successReply({{QStringLiteral("protocolVersion"), 1}, {QStringLiteral("hasData"), false}},
                                           200));
        return;
    }
    client.request("GET", QStringLiteral("sync/session/data-presence"), {}, road->token, road->context,
                   [this, road](const AccountReply& next) { presenceFetched(road, next); });
}

void AccountService::presenceFetched(const std::shared_ptr<SignIn>& road, AccountReply reply)
{
    if (!roadContinues(generation, road->generation, road->context)) {
        return;
    }
    if (!reply.succeeded()) {
        road->done(reply);
        return;
    }
    if (reply.body.value(QStringLiteral("protocolVersion")) != QJsonValue(1)
        || !reply.body.value(QStringLiteral("hasData")).isBool()) {
        road->done(responseInvalidReply());
        return;
    }
    // The caller gets one body holding hasData and both sign-in flags, and needs no access to the
    // road.
    reply.body.insert(QStringLiteral("accountCreated"), road->accountCreated);
    reply.body.insert(QStringLiteral("deletionCancelled"), road->deletionCancelled);
    road->done(reply);
}

// ---- Sign-out, deletion requests and the notification stream ----

void AccountService::logout(bool allDevices, QObject* context, Done done)
{
    if (context == nullptr) {
        return;
    }
    // The request can refresh and retry like any other. Success clears nothing here; only a
    // repeated 401 ends the local session on this path.
    requestAttempt("POST", allDevices ? QStringLiteral("auth/logout-all") : QStringLiteral("auth/logout"), {}, context,
                   std::move(done), {}, false);
}

void AccountService::sendDeletionCode(QObject* context, Done done)
{
    if (context == nullptr) {
        return;
    }
    requestAttempt("POST", QStringLiteral("account/deletion/sms/send"), {{QStringLiteral("purpose"), "confirm"}},
                   context,
                   [done](AccountReply reply) {
                       const QJsonObject& body = reply.body;
                       // Unlike in sendCode, a wait of 0 is refused. The upper bound is 2^53 - 1,
                       // up to which a double holds each whole number exactly.
                       if (reply.succeeded()
                           && (body.value(QStringLiteral("accepted")) != QJsonValue(true)
                               || !timeOf(body.value(QStringLiteral("expiresAt"))).isValid()
                               || !isWholeNumber(body.value(QStringLiteral("expiresInSeconds")), 1, 9007199254740991.0)
                               || !isWholeNumber(body.value(QStringLiteral("retryAfterSeconds")), 1,
                                                 9007199254740991.0))) {
                           reply = responseInvalidReply();
                       }
                       done(reply);
                   },
                   {}, false);
}

// The request id names the deletion in the local record and is also its idempotency key. Callers
// must keep it unique to this deletion, since recoverDeletion sends the recorded id again.
void AccountService::confirmDeletion(const QString& code, const QString& requestId, bool clearLocal,
                                     QObject* context, Done done)
{
    if (!isSixDigits(code)) {
        done(failureReply("CODE_INVALID", "请输入6位注销专用验证码"));
        return;
    }
    const quint64 remembered = generation;
    const QPointer<QObject> guard(context);
    token(context, [=, this](const AccountReply& tokenReply, const QByteArray& accessToken) {
        if (!guard || generation != remembered) {
            return;
        }
        if (!tokenReply.succeeded()) {
            done(tokenReply);
            return;
        }
        try {
            // Recorded before anything is sent: a lost answer is settled
            // later by the status check with the same request id.
            control.beginDeletion(requestId, clearLocal);
        } catch (const std::exception&) {
            done(localStateReply());
            return;
        }
        // This snapshot identifies the deletion in the callback. Generation cannot serve there
        // alone, as the record may also be changed by recoverDeletion, which leaves generation as
        // it is.
        const QJsonObject expected = control.deletion();
        // Other work under this session is cut off, and the recorded deletion makes token() refuse
        // new requests. sessionRecord itself stays, so the account can go on if the server
        // refuses.
        ++generation;
        tokenWaiters.clear();
        refreshing = false;
        client.abortAll();
        emit changed();
        client.request(
            "POST", QStringLiteral("account/deletion/confirm"),
            {{QStringLiteral("code"), code}, {QStringLiteral("consequencesConfirmed"), true}}, accessToken,
            guard.data(),
            [this, guard, expected, done](AccountReply reply) {
                if (!guard || control.deletion() != expected) {
                    return;
                }
                // A 401 counts as a refusal as well and is not retried. With status 0 or 500 no
                // branch applies: the record stays and done gets the failure.
                if (isDefiniteRefusal(reply)) {
                    try {
                        // Nothing to settle: the account goes on, and the
                        // user may enter the code again.
                        control.dropDeletion(expected);
                        emit changed();
                    } catch (const std::exception&) {
                        reply = localStateReply();
                    }
                } else if (reply.succeeded()) {
                    if (isValidDeletionStatus(reply.body, false)
                        && reply.body.value(QStringLiteral("status")) == QJsonValue(QStringLiteral("deletion_pending"))) {
                        try {
                            control.recordDeletionOutcome(expected, reply);
                        } catch (const std::exception&) {
                            reply = localStateReply();
                        }
                    } else {
                        // The record is kept on an unreadable success too, because the deletion
                        // may have taken place; recoverDeletion can ask again.
                        reply = responseInvalidReply();
                    }
                }
                done(reply);
            },
            requestId.toUtf8());
    });
}

// Settles a recorded deletion from local state where possible and asks the server only in the
// phase request_pending. Without a record it succeeds at once with an empty body.
void AccountService::recoverDeletion(QObject* context, Done done)
{
    const QJsonObject record = control.deletion();
    if (record.isEmpty()) {
        done(successReply());
        return;
    }
    const QString phase = record.value(QStringLiteral("phase")).toString();
    const QJsonObject outcome = record.value(QStringLiteral("outcome")).toObject();
    if (phase == QLatin1String("finalizing")) {
        done(successReply(outcome, 200));
        return;
    }
    if (phase != QLatin1String("request_pending")) {
        done(isValidDeletionStatus(outcome, false) ? successReply(outcome, 200) : responseInvalidReply());
        return;
    }
    QByteArray accessToken;
    // token() would refuse here because of the recorded deletion, so the session kept with that
    // record supplies the token.
    try {
        // The stored token as it is: no refresh while a deletion is recorded.
        accessToken = accessTokenOf(parseSession(control.deletionSession(), {}));
    } catch (const std::exception&) {
        done(localStateReply());
        return;
    }
    client.request(
        "POST", QStringLiteral("account/deletion/status"), {}, accessToken, context,
        [this, record, done](AccountReply reply) {
            // The record may have been settled or replaced while the request ran. Acting on the
            // old answer could drop a newer deletion, so the caller is told to try again.
            if (control.deletion() != record) {
                done(failureReply("LOCAL_STATE_CHANGED", "注销处理状态已变化，请重试"));
                return;
            }
            if (reply.succeeded()) {
                if (!isValidDeletionStatus(reply.body, true)) {
                    reply = responseInvalidReply();
                } else {
                    try {
                        // The server never carried the deletion out, so the record goes and
                        // token() no longer blocks on it. Other valid statuses are recorded as the
                        // outcome. A failed reply changes nothing, and the check can be repeated.
                        if (reply.body.value(QStringLiteral("status")) == QJsonValue(QStringLiteral("not_committed"))) {
                            control.dropDeletion(record);
                        } else {
                            control.recordDeletionOutcome(record, reply);
                        }
                    } catch (const std::exception&) {
                        reply = localStateReply();
                    }
                }
            }
            done(reply);
        },
        record.value(QStringLiteral("requestId")).toString().toUtf8(), true);
}

void AccountService::notificationStream(const QJsonObject& cursor, QObject* context,
                                        std::function<void(QString, QJsonObject)> onEvent, Done done)
{
    const quint64 remembered = generation;
    const QPointer<QObject> guard(context);
    token(context, [=, this](const AccountReply& tokenReply, const QByteArray& accessToken) {
        if (!guard || generation != remembered) {
            return;
        }
        if (!tokenReply.succeeded()) {
            done(tokenReply);
            return;
        }
        const auto ended = [=, this](const AccountReply& reply) {
            if (!guard || generation != remembered) {
                return;
            }
            // The stream is not reopened here. The expired mark makes the caller's next attempt
            // refresh the token first, while done reports the 401.
            if (reply.status == 401) {
                expireAccessToken(accessToken);
            }
            done(reply);
        };
        const auto event = [=, this](const QString& name, const QJsonObject& data) {
            if (!guard || generation != remembered) {
                return;
            }
            // An error event is turned into an ordinary reply and ends the stream like a failed
            // connection, so a 401 sent as an event also expires the token. It does not reach
            // onEvent.
            if (name == QLatin1String("error")) {
                const QJsonValue code = data.value(QStringLiteral("code"));
                const QJsonValue status = data.value(QStringLiteral("status"));
                ended(AccountReply{{},
                                   code.isString() ? code.toString() : QStringLiteral("NOTIFICATION_CLOSED"),
                                   {},
                                   isWholeNumber(status, -2147483648.0, 2147483647.0) ? status.toInt() : 0});
                return;
            }
            onEvent(name, data);
        };
        client.notificationStream(cursor, accessToken, guard.data(), event, ended);
    });
}
