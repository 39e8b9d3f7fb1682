/*
 * Each test scripts a server answer in a Loopback handler, sends an AccountHttp request through
 * that loopback's manager and waits in a Caught for the closing reply. A clock started just before
 * the request checks that the end did not come early, while the longer wait() limit bounds a hang.
 * The waits are real, so both tests together take at least 75 seconds.
 */
#include "AccountTestSupport.h"

#include "account/AccountHttp.h"
#include "support/TestRegistry.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace accounttest;

// The time limits of the account client on real timers: a whole exchange is
// bounded even while data keeps arriving, and a silent stream is closed.
class AccountTimeLimitsTest : public QObject {
    Q_OBJECT

private:
    // A member, because QTemporaryDir deletes its directory when destroyed and both tests run
    // after initTestCase returns.
    QTemporaryDir settings;

private slots:
    void initTestCase()
    {
        QVERIFY(settings.isValid());
        useTestHost(settings.path());
    }

    void exchangeEndsAfterFifteenSecondsThoughDataArrives()
    {
        Loopback loopback;
        QTimer drip;
        loopback.handler = [&](const loopback::Request&, const std::shared_ptr<loopback::Exchange>& ex) {
            ex->begin(200, "application/json");
            ex->write("{\"a\":\"");
            // The captured pointer keeps the exchange alive after the handler returns. One byte
            // every 500 ms makes about 30 writes in 15 seconds, so a limit restarted by arriving
            // data would never fire.
            QObject::connect(&drip, &QTimer::timeout, [ex] { ex->write("x"); });
            drip.start(500);
        };
        AccountHttp client(nullptr, loopback.manager.get());
        QObject context;
        Caught caught;
        QElapsedTimer clock;
        clock.start();
        client.request("GET", "account", {}, {}, &context, caught.callback());
        QVERIFY(caught.wait(30000));
        QCOMPARE(caught.reply->code + ' ' + caught.reply->message, QString("NETWORK_TIMEOUT 网络请求超时，请稍后重试"));
        QVERIFY2(clock.elapsed() >= 15000, qPrintable(QString::number(clock.elapsed())));
    }

    void silentStreamEndsAfterSixtySeconds()
    {
        Loopback loopback;
        loopback.handler = [](const loopback::Request&, const std::shared_ptr<loopback::Exchange>& ex) {
            ex->begin(200, "text/event-stream");
            // The blank line completes the event, hence exactly one is counted below.
            ex->write("data: {}\n\n");  // then nothing
        };
        AccountHttp client(nullptr, loopback.manager.get());
        QObject context;
        Caught closed;
        int events = 0;
        QElapsedTimer clock;
        clock.start();
        client.notificationStream({}, "t", &context, [&](const QString&, const QJsonObject&) { ++events; },
                                  closed.callback());
        QVERIFY(closed.wait(90000));
        QCOMPARE(closed.reply->code, QString("NETWORK_TIMEOUT"));
        QCOMPARE(closed.reply->status, 200);
        QCOMPARE(events, 1);
        QVERIFY2(clock.elapsed() >= 60000, qPrintable(QString::number(clock.elapsed())));
    }
};

SHIYUAN_TEST(AccountTimeLimitsTest)
#include "AccountTimeLimitsTest.moc"
