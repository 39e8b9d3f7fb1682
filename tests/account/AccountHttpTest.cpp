/*
 * Drives AccountHttp against a loopback HTTP server and checks what its caller gets back and what
 * went over the wire. Each test installs a handler on a Loopback, sends through an AccountHttp
 * built on that loopback's network manager, and compares both the caught reply and the requests
 * the server recorded. One group covers plain requests: how statuses, bodies, lost connections,
 * bad arguments, aborts and TLS trust become one AccountReply. The other covers the notification
 * event stream: how bytes are cut into events, which code ends the stream, and how a destroyed
 * context stops it. The handler has to be set before the request is sent.
 */
#include "AccountTestSupport.h"

#include "account/AccountHttp.h"
#include "support/ErrorText.h"
#include "support/TestRegistry.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <optional>

using namespace accounttest;

namespace {

// The server records the full target, while the client takes a path relative to its base, so
// expectations are built as method, space, prefix and path: "x" sent by POST must be seen as "POST
// /api/v1/x".
const QString apiPrefix = "/api/v1/";

// The defaults describe a plain JSON success, so a user of the struct sets just the fields that
// differ from that.
struct Scripted {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    QByteArray extraHeaders;
};

// A JSON object of exactly size bytes.
QByteArray objectOfSize(qsizetype size)
{
    // The wrapping takes 8 bytes, 6 in front of the text and 2 behind it, so size must be at least
    // 8. For 1048577 the filler is 1048569 characters, and the result is one byte over 1 MiB.
    return "{\"a\":\"" + QByteArray(size - 8, 'x') + "\"}";
}

// Writes the pieces one by one, a few milliseconds apart, then closes
// (unless keepOpen).
void trickle(const std::shared_ptr<loopback::Exchange>& exchange, QList<QByteArray> pieces, bool keepOpen = false)
{
    // The timer has no parent and ends itself with deleteLater. Until then its lambda owns the
    // exchange and the pieces left over, so the handler that called trickle may return at once.
    auto* timer = new QTimer;
    auto remaining = std::make_shared<QList<QByteArray>>(std::move(pieces));
    QObject::connect(timer, &QTimer::timeout, timer, [timer, exchange, remaining, keepOpen] {
        // Checked before each write, so the close falls on the tick after the last piece, apart
        // from that piece. A client that has already dropped the connection also ends the run
        // here, with pieces still unsent.
        if (remaining->isEmpty() || exchange->gone()) {
            if (!keepOpen)
                exchange->close();
            timer->deleteLater();
            return;
        }
        // One piece per tick keeps the writes apart, which gives the client a chance to read them
        // separately instead of as one block.
        exchange->write(remaining->takeFirst());
    });
    timer->start(2);
}

QList<QByteArray> bytewise(const QByteArray& text)
{
    // Splits by byte and not by character, so a CRLF pair or a multi-byte UTF-8 sequence is cut in
    // the middle as well.
    QList<QByteArray> pieces;
    for (char c : text)
        pieces.append(QByteArray(1, c));
    return pieces;
}

// Collects what one stream delivered: the events in order of arrival, and the closing reply.
// Callbacks write into it by reference, so it must outlive the stream it records.
struct StreamRun {
    QList<QPair<QString, QJsonObject>> events;
    Caught closed;
};

} // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data fills the table for the
// slot of the same name without that ending, which then runs once per row and so gets a fresh
// Loopback for each one.
class AccountHttpTest : public QObject {
    Q_OBJECT

private:
    // A class member, so the folder handed to useTestHost stays in place for the whole run and is
    // removed when the test object is destroyed.
    QTemporaryDir settings;

    // Sends one request through a fresh client and waits for its reply.
    static AccountReply exchange(Loopback& loopback, const QByteArray& method, const QString& path,
                                 const QJsonObject& body = {}, const QByteArray& token = {},
                                 const QByteArray& key = {}, bool bodyless = false)
    {
        // The client lasts for this one call, but the network manager belongs to the loopback and
        // is shared by successive calls. Connection state can therefore carry over from one call
        // to the next.
        AccountHttp client(nullptr, loopback.manager.get());
        QObject context;
        Caught caught;
        client.request(method, path, body, token, &context, caught.callback(), key, bodyless);
        // A missing reply becomes an ordinary value with status -1 and a code of its own, so the
        // caller's comparison fails with a readable difference and the empty optional is not
        // dereferenced.
        if (!caught.wait())
            return AccountReply{{}, "TEST_NO_REPLY", {}, -1};
        return *caught.reply;
    }

    static void openStream(Loopback& loopback, AccountHttp& client, QObject* context, StreamRun& run)
    {
        // The 64-character cursor and the token "token" are fixed because eventStreamsDecode
        // compares the request body and the authorization header with them literally. The event
        // callback holds run by reference.
        client.notificationStream(
            QJsonObject{{"sync", QString(64, 'a')}}, "token", context,
            [&run](const QString& name, const QJsonObject& data) { run.events.append({name, data}); },
            run.closed.callback());
        Q_UNUSED(loopback);
    }

private slots:
    void initTestCase()
    {
        // Checked first, because the path of a temporary folder that could not be created would be
        // useless as the place for the test host's settings.
        QVERIFY(settings.isValid());
        useTestHost(settings.path());
    }

    void repliesMapToOneResult_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        // Compared with "the reply's object is not empty". A row that answers with {} therefore
        // expects false even though its body was parsed.
        QTest::addColumn<bool>("bodyKept");

        const QString unfinished = "操作未完成，请稍后重试";
        const QString tooLarge = "服务返回内容过大，请稍后重试";
        // A 204 is a success with no body, while an empty 200 further down is an HTTP_ERROR: an
        // ordinary success has to bring a JSON object.
        QTest::newRow("204 without body") << "x" << 204 << QByteArray() << "" << "" << false;
        QTest::newRow("200 object, its code ignored") << "x" << 200 << QByteArray("{\"code\":\"X\",\"a\":1}") << ""
                                                      << "" << true;
        QTest::newRow("200 array") << "x" << 200 << QByteArray("[]") << "HTTP_ERROR" << unfinished << false;
        QTest::newRow("200 not json") << "x" << 200 << QByteArray("{oops") << "HTTP_ERROR" << unfinished << false;
        QTest::newRow("200 empty") << "x" << 200 << QByteArray() << "HTTP_ERROR" << unfinished << false;
        // A text that is not Unicode: read as it is, "\\ud800" and "\\udbff" would both become "?".
        QTest::newRow("200 lone surrogate") << "x" << 200 << QByteArray("{\"name\":\"分类\\ud800\"}") << "HTTP_ERROR"
                                            << unfinished << false;
        QTest::newRow("200 lone low surrogate in a key") << "x" << 200 << QByteArray("{\"\\udfff\":1}") << "HTTP_ERROR"
                                                         << unfinished << false;
        QTest::newRow("200 surrogate pair") << "x" << 200 << QByteArray("{\"name\":\"\\ud83d\\ude00\"}") << "" << ""
                                            << true;
        QTest::newRow("409 lone surrogate in the message") << "x" << 409
                                                           << QByteArray("{\"code\":\"X\",\"message\":\"m\\udbff\"}")
                                                           << "HTTP_ERROR" << unfinished << false;
        QTest::newRow("302") << "x" << 302 << QByteArray("{}") << "UNEXPECTED_REDIRECT" << "服务暂时不可用" << false;
        QTest::newRow("409 code and message") << "x" << 409 << QByteArray("{\"code\":\"X\",\"message\":\"m\"}") << "X"
                                              << "m" << true;
        // The message limit is 1024 characters, inclusive. One more and the server's text is
        // replaced by the generic one, while the code X and the parsed body are still passed on.
        QTest::newRow("409 message of 1024") << "x" << 409
                                             << QByteArray("{\"code\":\"X\",\"message\":\"" + QByteArray(1024, 'm') + "\"}")
                                             << "X" << QString(1024, 'm') << true;
        QTest::newRow("409 message of 1025") << "x" << 409
                                             << QByteArray("{\"code\":\"X\",\"message\":\"" + QByteArray(1025, 'm') + "\"}")
                                             << "X" << unfinished << true;
        // The server's message counts only together with a string code. Without one, here and in
        // the next row where the code is the number 5, both code and message fall back to the
        // generic pair, but the body is kept.
        QTest::newRow("409 message without code") << "x" << 409 << QByteArray("{\"message\":\"m\"}") << "HTTP_ERROR"
                                                  << unfinished << true;
        QTest::newRow("500 code not a string") << "x" << 500 << QByteArray("{\"code\":5,\"message\":\"m\"}")
                                               << "HTTP_ERROR" << unfinished << true;
        // Some statuses have a text of their own when the server gives none: 401 asks the user to
        // sign in again and 429 to slow down, where other refusals get the "unfinished" text.
        QTest::newRow("401 empty") << "x" << 401 << QByteArray() << "HTTP_ERROR" << "登录状态无效，请重新登录" << false;
        QTest::newRow("429") << "x" << 429 << QByteArray("{}") << "HTTP_ERROR" << "操作过于频繁，请稍后重试" << false;
        // The limit for ordinary paths is 1048576 bytes, inclusive. The reply one byte longer is
        // refused as a whole, with no part of its body passed on.
        QTest::newRow("1 MiB accepted") << "x" << 200 << objectOfSize(1048576) << "" << "" << true;
        QTest::newRow("1 MiB + 1 refused") << "x" << 200 << objectOfSize(1048577) << "RESPONSE_TOO_LARGE"
                                           << tooLarge << false;
        // Paths under sync/session get a larger limit. The 1048577 bytes refused for "x" pass
        // here, while 8388609, one byte over 8 MiB, is refused with the same code.
        QTest::newRow("1 MiB + 1 on a sync path") << "sync/session/x" << 200 << objectOfSize(1048577) << "" << ""
                                                  << true;
        QTest::newRow("8 MiB + 1 on a sync path") << "sync/session/x" << 200 << objectOfSize(8388609)
                                                  << "RESPONSE_TOO_LARGE" << tooLarge << false;
    }

    void repliesMapToOneResult()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        Loopback loopback;
        loopback.handler = [&](const loopback::Request& request, const std::shared_ptr<loopback::Exchange>& ex) {
            // The redirect target really exists and answers 200. A client that followed it would
            // end up with a success and a second recorded request, so both the code and the
            // request list would show it.
            if (request.target.endsWith("/elsewhere")) {
                ex->respond(200, "{}");
                return;
            }
            // The port is known only once the server listens, so the address is put together
            // inside the handler.
            const QByteArray location = "Location: http://127.0.0.1:" + QByteArray::number(loopback.server->port())
                + "/api/v1/elsewhere\r\n";
            ex->respond(status, body, "application/json", status == 302 ? location : QByteArray());
        };
        const AccountReply reply = exchange(loopback, "POST", path, {{"a", 1}});
        QTEST(reply.code, "code");
        QTEST(reply.message, "message");
        // The status is passed through as the server sent it even when the code says the reply was
        // refused, for example 200 with RESPONSE_TOO_LARGE.
        QCOMPARE(reply.status, status);
        QTEST(!reply.body.isEmpty(), "bodyKept");
        // Exactly one request: a redirect is never followed.
        QCOMPARE(loopback.server->seen(), QStringList{"POST " + apiPrefix + path});
    }

    void unreachableServerIsNoNetwork()
    {
        loopback::RoutingManager manager(host, 1);  // nothing listens on port 1
        AccountHttp client(nullptr, &manager);
        QObject context;
        Caught caught;
        client.request("GET", "account", {}, {}, &context, caught.callback());
        QVERIFY(caught.wait());
        QCOMPARE(caught.reply->code, QString("NETWORK_UNAVAILABLE"));
        QCOMPARE(caught.reply->message, QString("当前网络不可用"));
        // Status 0 means that no HTTP status was received at all. A reply cut off after its
        // headers has the same code but keeps its status, so the code and not the status tells
        // that the connection was lost.
        QCOMPARE(caught.reply->status, 0);
    }

    // A connection lost after the headers: a success cut off mid-body is a
    // lost connection like one before the headers; a refusal stays the
    // server's answer.
    void cutOffBodies_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("200") << 200 << "NETWORK_UNAVAILABLE" << "当前网络不可用";
        QTest::newRow("201") << 201 << "NETWORK_UNAVAILABLE" << "当前网络不可用";
        QTest::newRow("409") << 409 << "HTTP_ERROR" << "操作未完成，请稍后重试";
    }

    void cutOffBodies()
    {
        QFETCH(int, status);
        Loopback loopback;
        loopback.handler = [&](const loopback::Request&, const std::shared_ptr<loopback::Exchange>& ex) {
            // The part that is sent already spells out the code X, yet the 409 row expects
            // HTTP_ERROR and an empty body: nothing is picked out of JSON that did not arrive
            // whole.
            ex->cutOff(status, "{\"code\":\"X\",\"mess", 200);
        };
        const AccountReply reply = exchange(loopback, "POST", "sync/session/zeduza/push", {{"a", 1}});
        QTEST(reply.code, "code");
        QTEST(reply.message, "message");
        // The headers did arrive, so the status is the real one, 200 or 201, even where the code
        // is NETWORK_UNAVAILABLE.
        QCOMPARE(reply.status, status);
        QVERIFY(reply.body.isEmpty());
    }

    // A server that reads a request and closes the connection without a
    // byte of reply: the request reached it once and only once, and the
    // caller learns of a lost reply.
    void connectionClosedWithoutReplyIsOneAttempt_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("tls");
        // The rows mix methods and paths because the rule must not depend on them. Sending a push,
        // a verification code or a device removal a second time could have a second effect, and
        // even the harmless GET is expected once.
        QTest::newRow("sync push") << QByteArray("POST") << "sync/session/zeduza/push" << false;
        QTest::newRow("sync push over TLS") << QByteArray("POST") << "sync/session/zeduza/push" << true;
        QTest::newRow("verification code") << QByteArray("POST") << "auth/sms/send" << false;
        QTest::newRow("device removal") << QByteArray("DELETE") << "auth/devices/0b7c5a52-4f2e-4b5e-9a8c-2d7e1b9f6a31"
                                        << false;
        QTest::newRow("account read") << QByteArray("GET") << "account" << false;
    }

    void connectionClosedWithoutReplyIsOneAttempt()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(bool, tls);
        TestCertificate made;
        // The certificate is made just for the TLS row; for the others the condition is already
        // true and make() is not called.
        QVERIFY(!tls || made.make());
        Loopback loopback(tls ? made.server() : std::make_unique<QTcpServer>(), tls);
        // An optional, so that trust is installed for the TLS row alone and ends with this
        // function. It has to be in place before the exchange, or the handshake would fail and the
        // server would see no request.
        std::optional<TrustInProcess> trust;
        if (tls)
            trust.emplace(made.certificate);
        loopback.handler = [](const loopback::Request&, const std::shared_ptr<loopback::Exchange>& ex) {
            ex->close();
        };
        const AccountReply reply = exchange(loopback, method, path, {{"a", 1}}, "tok");
        QCOMPARE(reply.code, QString("NETWORK_UNAVAILABLE"));
        QCOMPARE(reply.message, QString("当前网络不可用"));
        QCOMPARE(reply.status, 0);
        // A repeated attempt could still be on its way when the reply is reported, so the list of
        // requests is compared after a short wait.
        QTest::qWait(50);
        QCOMPARE(loopback.server->seen(), QStringList{QString::fromLatin1(method) + ' ' + apiPrefix + path});
    }

    void requestsCarryTheirHeadersAndBodiesOnly()
    {
        Loopback loopback;
        loopback.handler = [](const loopback::Request&, const std::shared_ptr<loopback::Exchange>& ex) {
            ex->respond(200, "{}");
        };
        // The keys are given as b, a. QJsonObject keeps its keys sorted, which is why the body
        // expected further down begins with a.
        exchange(loopback, "POST", "auth/logout", {{"b", 2}, {"a", "x"}}, "tok", "key-1");
        // GET here, and DELETE in the last call, are given a body on purpose: it has to be
        // dropped, together with its content type.
        exchange(loopback, "GET", "account", {{"ignored", true}});
        // The bodyless flag makes a POST with no body and no content type. Without the flag an
        // empty object is still sent as {}, as the PATCH that follows shows.
        exchange(loopback, "POST", "account/deletion/status", {}, "tok", "key-2", true);
        exchange(loopback, "PATCH", "auth/devices/current", {});
        exchange(loopback, "DELETE", "auth/devices/0b7c5a52-4f2e-4b5e-9a8c-2d7e1b9f6a31", {{"x", 1}});
        // Bound once the five exchanges are over. The indexes below follow the order of the calls,
        // which is certain because each exchange waits for its reply.
        const QList<loopback::Request>& seen = loopback.server->requests;
        QCOMPARE(seen.size(), 5);
        for (const loopback::Request& request : seen) {
            QCOMPARE(request.header("accept"), QByteArray("application/json"));
            QCOMPARE(request.header("cache-control"), QByteArray("no-store"));
            QVERIFY(!request.has("cookie"));
        }
        QCOMPARE(seen[0].header("authorization"), QByteArray("Bearer tok"));
        QCOMPARE(seen[0].header("idempotency-key"), QByteArray("key-1"));
        QCOMPARE(seen[0].header("content-type"), QByteArray("application/json"));
        QCOMPARE(seen[0].body, QByteArray("{\"a\":\"x\",\"b\":2}"));
        // An empty token or key leaves its header out altogether; no empty header is sent.
        QVERIFY(!seen[1].has("authorization") && !seen[1].has("idempotency-key"));
        QVERIFY(!seen[1].has("content-type") && seen[1].body.isEmpty());
        QCOMPARE(seen[2].method, QByteArray("POST"));
        QVERIFY(!seen[2].has("content-type") && seen[2].body.isEmpty());
        QCOMPARE(seen[3].body, QByteArray("{}"));
        QCOMPARE(seen[3].method, QByteArray("PATCH"));
        QVERIFY(!seen[4].has("content-type") && seen[4].body.isEmpty());
    }

    void argumentsThatCouldLeaveTheBaseAreRefused_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("token");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<bool>("bodyless");
        QTest::addColumn<bool>("accepted");
        // Each refused row has one fault, in the path, the method, a header value or the body
        // flag, so a failing row points at the check that let it through.
        QTest::newRow("leading slash") << QByteArray("GET") << "/x" << QByteArray() << QByteArray() << false << false;
        QTest::newRow("two slashes") << QByteArray("GET") << "//evil.test/x" << QByteArray() << QByteArray() << false
                                     << false;
        QTest::newRow("absolute") << QByteArray("GET") << "https://evil.test/api/v1/x" << QByteArray() << QByteArray()
                                  << false << false;
        QTest::newRow("same host absolute") << QByteArray("GET") << "https://account.test/api/v1/x" << QByteArray()
                                            << QByteArray() << false << false;
        QTest::newRow("dots") << QByteArray("GET") << "a/../b" << QByteArray() << QByteArray() << false << false;
        // The percent-encoded form must be refused as well, because a later decoding step would
        // turn %2e%2e into the two dots of the row above.
        QTest::newRow("encoded dots") << QByteArray("GET") << "%2e%2e/%2e%2e/x" << QByteArray() << QByteArray()
                                      << false << false;
        QTest::newRow("fragment") << QByteArray("GET") << "x#f" << QByteArray() << QByteArray() << false << false;
        QTest::newRow("user info") << QByteArray("GET") << "https://u@account.test/api/v1/x" << QByteArray()
                                   << QByteArray() << false << false;
        QTest::newRow("lower-case method") << QByteArray("get") << "x" << QByteArray() << QByteArray() << false
                                           << false;
        QTest::newRow("PUT") << QByteArray("PUT") << "x" << QByteArray() << QByteArray() << false << false;
        // A line break inside a header value would end that header and start another, so LF in a
        // token and CR in a key are both refused.
        QTest::newRow("token with LF") << QByteArray("GET") << "x" << QByteArray("a\nb") << QByteArray() << false
                                       << false;
        QTest::newRow("key with CR") << QByteArray("GET") << "x" << QByteArray() << QByteArray("a\rb") << false
                                     << false;
        QTest::newRow("bodyless with body") << QByteArray("POST") << "x" << QByteArray() << QByteArray() << true
                                            << false;
        // The accepted rows guard against checks that are too strict: a UUID in the path, a query
        // string and the empty path, which stands for the base address, all have to pass.
        QTest::newRow("device path") << QByteArray("DELETE") << "auth/devices/0b7c5a52-4f2e-4b5e-9a8c-2d7e1b9f6a31"
                                     << QByteArray() << QByteArray() << false << true;
        QTest::newRow("announcement query") << QByteArray("GET") << "announcements?platform=windows&build=148"
                                            << QByteArray() << QByteArray() << false << true;
        QTest::newRow("the base itself") << QByteArray("GET") << "" << QByteArray() << QByteArray() << false << true;
    }

    void argumentsThatCouldLeaveTheBaseAreRefused()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, token);
        QFETCH(QByteArray, key);
        QFETCH(bool, bodyless);
        QFETCH(bool, accepted);
        Loopback loopback;
        loopback.handler = [](const loopback::Request&, const std::shared_ptr<loopback::Exchange>& ex) {
            ex->respond(200, "{}");
        };
        AccountHttp client(nullptr, loopback.manager.get());
        QObject context;
        Caught caught;
        // A body is supplied exactly when the row is bodyless, because that pair is the
        // contradiction under test. The flag alone is valid, as
        // requestsCarryTheirHeadersAndBodiesOnly shows.
        const QJsonObject body = bodyless ? QJsonObject{{"a", 1}} : QJsonObject{};
        const QString error = shiyuan::test::errorOf<std::invalid_argument>(
            [&] { client.request(method, path, body, token, &context, caught.callback(), key, bodyless); });
        if (accepted) {
            QCOMPARE(error, QString("<none>"));
            QVERIFY(caught.wait());
            QCOMPARE(loopback.server->requests.size(), 1);
        } else {
            QCOMPARE(error, QString("账号请求参数无效"));
            // Gives a request that slipped out despite the exception time to reach the server
            // before both the callback count and the request list are checked.
            QTest::qWait(50);
            QCOMPARE(caught.calls, 0);
            QVERIFY(loopback.server->requests.isEmpty());
        }
    }

    void contextsAndAbortsEndRequestsQuietly()
    {
        Loopback loopback;
        QList<std::shared_ptr<loopback::Exchange>> held;
        loopback.handler = [&](const loopback::Request&, const std::shared_ptr<loopback::Exchange>& ex) {
            // Keeping the exchange lets the test ask later, through gone(), whether the client
            // dropped that connection.
            held.append(ex);  // never answered
        };
        AccountHttp client(nullptr, loopback.manager.get());

        // A long poll dies with its context: the connection is dropped.
        auto pollContext = std::make_unique<QObject>();
        Caught poll;
        client.request("POST", "account/notifications/poll", {}, {}, pollContext.get(), poll.callback());
        // The context may go only after the request has reached the server. Otherwise the test
        // would cover a request that was not yet sent, and there would be no exchange to look at.
        QTRY_COMPARE(held.size(), 1);
        pollContext.reset();
        QTRY_VERIFY(held.at(0)->gone());

        // Other requests run on but call nobody once their context is gone.
        auto quiet = std::make_unique<QObject>();
        Caught silent;
        client.request("GET", "account", {}, {}, quiet.get(), silent.callback());
        QObject context;
        Caught aborted;
        client.request("GET", "auth/devices", {}, {}, &context, aborted.callback());
        // Counts the poll as well, so 3 means that both later requests have arrived and are still
        // unanswered when the context goes and the abort comes.
        QTRY_COMPARE(held.size(), 3);
        quiet.reset();
        client.abortAll();
        // An aborted request whose context is still alive does get its callback, with the same
        // code and status 0 as a lost connection, and exactly once.
        QVERIFY(aborted.wait());
        QCOMPARE(aborted.reply->code, QString("NETWORK_UNAVAILABLE"));
        QCOMPARE(aborted.reply->status, 0);
        QTest::qWait(50);
        // Counts cannot be negative, so a sum of 0 proves that neither the poll nor the silent
        // request called back.
        QCOMPARE(poll.calls + silent.calls, 0);
        QCOMPARE(aborted.calls, 1);
    }

    void tlsIsVerifiedNeverIgnored()
    {
        TestCertificate made;
        QVERIFY(made.make());
        Loopback loopback(made.server(), true);
        loopback.handler = [](const loopback::Request&, const std::shared_ptr<loopback::Exchange>& ex) {
            ex->respond(200, "{\"ok\":true}");
        };
        // This run has to come first, while the certificate is not yet trusted. The empty request
        // list shows that the handshake failed before a request was sent.
        const AccountReply untrusted = exchange(loopback, "GET", "account");
        QCOMPARE(untrusted.code, QString("NETWORK_UNAVAILABLE"));
        QCOMPARE(untrusted.message, QString("当前网络不可用"));
        QVERIFY(loopback.server->requests.isEmpty());

        const TrustInProcess trust(made.certificate);
        // Drops the connections the manager has cached, so that the second exchange starts a new
        // handshake in which the added trust counts.
        loopback.manager->clearConnectionCache();
        const AccountReply trusted = exchange(loopback, "GET", "account");
        QCOMPARE(trusted.code, QString());
        QCOMPARE(trusted.body.value("ok"), QJsonValue(true));
    }

    void eventStreamsDecode_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QStringList>("events");  // "name data"
        QTest::addColumn<QString>("code");

        const QByteArray connected = "{\"connectionId\":\"0b7c5a52-4f2e-4b5e-9a8c-2d7e1b9f6a31\",\"protocolVersion\":1}";
        // Cut into single bytes, this stream splits CR from LF and the blank line from the data
        // before it. A line ending must not be taken for two, or an event would end too early.
        QTest::newRow("CRLF, one byte at a time")
            << 200 << QByteArray("text/event-stream")
            << QByteArray("event: connected\r\ndata: " + connected + "\r\n\r\nevent: notice\r\ndata: {\"n\":1}\r\n\r\n")
            << QStringList{"connected " + connected, "notice {\"n\":1}"} << "NOTIFICATION_CLOSED";
        // The two data lines are joined by a line feed, giving {"a":, a line break and 1}, which
        // is valid JSON. "lonely" has no data and is not delivered, and its name must not stick:
        // the next event is called "message" again.
        QTest::newRow("charset, lines joined, fields ignored")
            << 200 << QByteArray("text/event-stream; charset=utf-8")
            << QByteArray(": comment\nid: 7\nretry: 10\ndata: {\"a\":\ndata: 1}\n\nevent: lonely\n\ndata: {}\n\n")
            << QStringList{"message {\"a\":1}", "message {}"} << "NOTIFICATION_CLOSED";
        // One space after the colon belongs to the syntax and is removed, and a second one is part
        // of the value. The data line without a space is just as valid.
        QTest::newRow("two leading spaces keep one") << 200 << QByteArray("text/event-stream")
                                                     << QByteArray("event:  x\ndata:{}\n\n") << QStringList{" x {}"}
                                                     << "NOTIFICATION_CLOSED";
        QTest::newRow("wrong content type") << 200 << QByteArray("application/json") << QByteArray("data: {}\n\n")
                                            << QStringList{} << "INVALID_SERVER_RESPONSE";
        // An event whose data is not a JSON object ends the stream. What came before it has been
        // delivered, and the good event after it is not.
        QTest::newRow("array after a good event")
            << 200 << QByteArray("text/event-stream") << QByteArray("data: {}\n\ndata: [1]\n\ndata: {}\n\n")
            << QStringList{"message {}"} << "INVALID_SERVER_RESPONSE";
        QTest::newRow("broken json") << 200 << QByteArray("text/event-stream") << QByteArray("data: {\"a\"\n\n")
                                     << QStringList{} << "INVALID_SERVER_RESPONSE";
        QTest::newRow("lone surrogate") << 200 << QByteArray("text/event-stream")
                                        << QByteArray("data: {}\n\ndata: {\"a\":\"\\ud800\"}\n\n")
                                        << QStringList{"message {}"} << "INVALID_SERVER_RESPONSE";
        // The connection ends without the closing blank line, so the half-written notice is
        // dropped without complaint and the end counts as an ordinary close.
        QTest::newRow("stops mid-event") << 200 << QByteArray("text/event-stream")
                                         << QByteArray("data: {}\n\nevent: notice\ndata: {\"half\":")
                                         << QStringList{"message {}"} << "NOTIFICATION_CLOSED";
        // 8192 bytes up to and including the blank line's line feed.
        const QByteArray exact = "data: {\"a\":\"" + QByteArray(8192 - 16, 'x') + "\"}\n\n";
        QTest::newRow("8192 bytes") << 200 << QByteArray("text/event-stream") << exact
                                    << QStringList{"message {\"a\":\"" + QString(8192 - 16, 'x') + "\"}"}
                                    << "NOTIFICATION_CLOSED";
        const QByteArray over = "data: {\"a\":\"" + QByteArray(8192 - 15, 'x') + "\"}\n\n";
        QTest::newRow("8193 bytes") << 200 << QByteArray("text/event-stream") << over << QStringList{}
                                    << "RESPONSE_TOO_LARGE";
        // A single comment line of 8203 bytes that yields no event. If only data were counted, a
        // server could send comments without limit and the check would not notice.
        QTest::newRow("comments count too") << 200 << QByteArray("text/event-stream")
                                            << QByteArray(": " + QByteArray(8200, 'c') + "\n") << QStringList{}
                                            << "RESPONSE_TOO_LARGE";
        // A refused stream ends with the general closing code, so the status 404 is what lets the
        // caller tell this case from a stream that ran and then ended.
        QTest::newRow("404") << 404 << QByteArray("application/json") << QByteArray("{}") << QStringList{}
                             << "NOTIFICATION_CLOSED";
    }

    void eventStreamsDecode()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, stream);
        QFETCH(QString, code);
        Loopback loopback;
        loopback.handler = [&](const loopback::Request&, const std::shared_ptr<loopback::Exchange>& ex) {
            ex->begin(status, contentType);
            // Small streams go out a byte at a time, so lines and events are
            // split across reads; big ones in a few pieces.
            if (stream.size() < 400) {
                trickle(ex, bytewise(stream));
            } else {
                // An 8192-byte stream goes out as 1000, 5000 and 2192 bytes, so the size has to be
                // added up over several reads. At 2 ms a byte it would take more than 16 seconds.
                trickle(ex, {stream.left(1000), stream.mid(1000, 5000), stream.mid(6000)});
            }
        };
        AccountHttp client(nullptr, loopback.manager.get());
        QObject context;
        StreamRun run;
        openStream(loopback, client, &context, run);
        // The closing callback comes last, so once it has fired the list of events is complete and
        // can be compared.
        QVERIFY(run.closed.wait(20000));
        QStringList events;
        for (const auto& [name, data] : run.events)
            events.append(name + ' ' + QString::fromUtf8(QJsonDocument(data).toJson(QJsonDocument::Compact)));
        QTEST(events, "events");
        QCOMPARE(run.closed.reply->code, code);
        QCOMPARE(run.closed.reply->status, status);
        QCOMPARE(run.closed.calls, 1);
        // value(0) returns an empty request when none arrived, so the comparisons below fail
        // instead of reading past the end of the list.
        const loopback::Request& request = loopback.server->requests.value(0);
        QCOMPARE(request.header("accept"), QByteArray("text/event-stream"));
        QCOMPARE(request.header("authorization"), QByteArray("Bearer token"));
        QCOMPARE(request.body, QByteArray("{\"cursor\":{\"sync\":\"" + QByteArray(64, 'a') + "\"}}"));
    }

    void streamEndsWithItsContext()
    {
        Loopback loopback;
        std::shared_ptr<loopback::Exchange> open;
        loopback.handler = [&](const loopback::Request&, const std::shared_ptr<loopback::Exchange>& ex) {
            open = ex;
            ex->begin(200, "text/event-stream");
            // Both events are sent as one piece, so the second may already be in the client's
            // hands while the first is being delivered. The server keeps the connection open,
            // which means that gone() can only come from the client's side.
            trickle(ex, {"data: {\"n\":1}\n\ndata: {\"n\":2}\n\n"}, true);
        };
        AccountHttp client(nullptr, loopback.manager.get());
        auto context = std::make_unique<QObject>();
        StreamRun run;
        client.notificationStream({}, {}, context.get(),
                                  [&](const QString& name, const QJsonObject& data) {
                                      run.events.append({name, data});
                                      // Destroys the context in the middle of delivery. The stream
                                      // has to notice this before it hands over the next event it
                                      // has already read, or the count of 1 below would become 2.
                                      context.reset();  // the consumer lets go inside the callback
                                  },
                                  run.closed.callback());
        QTRY_VERIFY(open && open->gone());
        QTest::qWait(50);
        QCOMPARE(run.events.size(), 1);
        // Letting go of the context is silent: the closing callback is not called either.
        QCOMPARE(run.closed.calls, 0);
        // A stream with an empty token still carries the authorization header, with the bare
        // scheme in it, whereas request() leaves the header out.
        QCOMPARE(loopback.server->requests.value(0).header("authorization"), QByteArray("Bearer"));
        // The token is checked before the stream starts, so the exception comes even with a null
        // context and empty callbacks.
        QCOMPARE(shiyuan::test::errorOf<std::invalid_argument>(
                     [&] { client.notificationStream({}, "a\r\nX: y", nullptr, {}, {}); }),
                 QString("Invalid token"));
    }
};

// The class has Q_OBJECT and is defined in a .cpp file, so its generated moc code has to be
// included after the definition.
SHIYUAN_TEST(AccountHttpTest)
#include "AccountHttpTest.moc"
