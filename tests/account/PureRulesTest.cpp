/*
 * Calls the account code's small rules directly, without opening a data root, and compares either
 * the result or the exact error text. The session table changes one field of a valid body per row,
 * so the text shows which rule refused it. The notification table varies cursor, event count and
 * protocol version in the same way.
 */
#include "account/AccountNotifications.h"
#include "account/AccountService.h"
#include "account/DeviceInfo.h"
#include "platform/SystemName.h"
#include "support/ErrorText.h"
#include "support/TestRegistry.h"

#include <QJsonArray>
#include <QSysInfo>
#include <QTest>

namespace {

// insert replaces a key that already exists, so changes overrides the valid values and leaves the
// rest. The tokens have 43 characters and the refresh expiry is a day after the access expiry.
QJsonObject session(const QJsonObject& changes)
{
    QJsonObject body{{"userId", "3f2b8c1e-5a6d-4e7f-8a9b-0c1d2e3f4a5b"},
                     {"maskedPhone", "138****8000"},
                     {"accessToken", QString(43, 'a')},
                     {"refreshToken", QString(43, 'b')},
                     {"accessExpiresAt", "2030-01-01T00:00:00.000Z"},
                     {"refreshExpiresAt", "2030-01-02T00:00:00.000Z"}};
    for (auto it = changes.begin(); it != changes.end(); ++it)
        body.insert(it.key(), it.value());
    return body;
}

} // namespace

// The account service's pure rules, each as one table.
class PureRulesTest : public QObject {
    Q_OBJECT

private slots:
    // This computer keeps the protocol's platform word, but what the user
    // reads of it names its own system.
    void currentDeviceNamesThisSystem()
    {
        const QString system = platform::systemName();
        const DeviceInfo device = currentDevice();
        QCOMPARE(device.platform, QString("windows"));
        const QJsonObject shown = device.toJson();
        // Without a system name the version falls back to the kernel's: kernel 6.1.0 would read
        // "Linux 6.1.0".
        QCOMPARE(shown, (QJsonObject{{"deviceName", "Linux 电脑"},
                                     {"deviceModel", "Linux 电脑"},
                                     {"systemVersion", system.isEmpty() ? "Linux " + QSysInfo::kernelVersion() : system},
                                     {"automatic", true}}));
        QVERIFY(!shown.value("systemVersion").toString().contains("Windows"));
    }

    void parseSession_data()
    {
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<QString>("error");
        QTest::newRow("built from userId") << session({}) << "<none>";
        QTest::newRow("42 characters") << session({{"accessToken", QString(42, 'a')}}) << "登录信息无效";
        // 42 letters and a line feed are 43 characters, so the length is right and the character
        // check has to refuse it.
        QTest::newRow("token with a line feed") << session({{"refreshToken", QString(42, 'a') + "\n"}})
                                                << "登录信息无效";
        // The refresh token must outlast the access token; equal times are refused.
        QTest::newRow("equal expiries") << session({{"refreshExpiresAt", "2030-01-01T00:00:00.000Z"}})
                                        << "登录信息无效";
        QTest::newRow("no phone") << session({{"maskedPhone", ""}}) << "账号身份无法确认";
        QTest::newRow("not a uuid") << session({{"userId", "x"}}) << "账号资料格式无效";
    }

    void parseSession()
    {
        QFETCH(QJsonObject, body);
        QFETCH(QString, error);
        QJsonObject parsed;
        // The leading :: is needed because this slot has the same name and would hide the function
        // under test.
        QCOMPARE(shiyuan::test::errorOf<std::invalid_argument>([&] { parsed = ::parseSession(body, {}); }), error);
        if (error == "<none>") {
            // keys() comes back sorted. userId and maskedPhone are gone from the top level, and
            // the profile gains an environment the body did not have.
            QCOMPARE(parsed.keys(), (QStringList{"accessExpiresAt", "accessToken", "profile", "refreshExpiresAt",
                                                 "refreshToken"}));
            QCOMPARE(parsed.value("profile").toObject().value("environment"), QJsonValue("production"));
            // The second argument is the account the session is expected to belong to; a valid
            // body for another id is refused.
            QCOMPARE(shiyuan::test::errorOf<std::invalid_argument>([&] {
                         ::parseSession(body, {{"id", "0b7c5a52-4f2e-4b5e-9a8c-2d7e1b9f6a31"}, {"environment", "production"}});
                     }),
                     QString("账号身份无法确认"));
        }
    }

    void localStateFailureNamesKnownCausesOnly()
    {
        QCOMPARE(localStateFailureReply("保存账号密钥", std::runtime_error("账号状态保存失败，原资料已保留。")).message,
                 QString("保存账号密钥失败。账号状态保存失败，原资料已保留。"));
        // An unrecognised error text is replaced by general advice, so "disk said no" does not
        // reach the user.
        QCOMPARE(localStateFailureReply("保存登录信息", std::runtime_error("disk said no")).message,
                 QString("保存登录信息失败。原资料已保留，请重试。"));
    }

    void notificationUpdates_data()
    {
        QTest::addColumn<QJsonObject>("cursor");
        QTest::addColumn<int>("events");
        QTest::addColumn<int>("version");
        QTest::addColumn<bool>("valid");
        const QString hex(64, 'a');
        QJsonObject nine;
        // i = 0 adds sync and the rest add c1 to c8: nine well-formed members, so their number is
        // what is refused.
        for (int i = 0; i < 9; ++i)
            nine.insert(i == 0 ? QString("sync") : QString("c%1").arg(i), hex);
        QTest::newRow("sync only") << QJsonObject{{"sync", hex}} << 0 << 1 << true;
        QTest::newRow("eight events") << QJsonObject{{"sync", hex}} << 8 << 1 << true;
        QTest::newRow("nine events") << QJsonObject{{"sync", hex}} << 9 << 1 << false;
        QTest::newRow("nine members") << nine << 0 << 1 << false;
        QTest::newRow("no sync") << QJsonObject{{"announcements", hex}} << 0 << 1 << false;
        // 63 digits and "A" make the full 64, which leaves the upper case as the fault.
        QTest::newRow("upper-case digit") << QJsonObject{{"sync", QString(63, 'a') + "A"}} << 0 << 1 << false;
        QTest::newRow("63 digits") << QJsonObject{{"sync", QString(63, 'a')}} << 0 << 1 << false;
        QTest::newRow("protocol 2") << QJsonObject{{"sync", hex}} << 0 << 2 << false;
    }

    void notificationUpdates()
    {
        QFETCH(QJsonObject, cursor);
        QFETCH(int, events);
        QFETCH(int, version);
        QJsonArray list;
        for (int i = 0; i < events; ++i)
            list.append(i);
        // The events are plain numbers, so their count is what is judged here. QTEST reads the
        // "valid" column itself, hence no QFETCH for it.
        QTEST(isValidNotificationUpdate({{"cursor", cursor}, {"events", list}, {"protocolVersion", version}}), "valid");
    }
};

SHIYUAN_TEST(PureRulesTest)
#include "PureRulesTest.moc"
