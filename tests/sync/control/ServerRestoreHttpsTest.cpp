// The server restore road through the real account service: signed in over
// HTTPS to a server on 127.0.0.1 whose certificate the test made and trusts
// (nothing is ignored), every sync path answered by the tests' sync server
// only with the session's bearer token, and the whole run made by the sync
// runner: the restored server is inspected, the proof uploaded, the
// workspace rebound, and the run goes on to the modules.

#include "HttpsSyncDevice.h"
#include "store/CipherDriver.h"
#include "support/SyncRig.h"
#include "support/TestRegistry.h"
#include "sync/control/SyncRunner.h"
#include "StoreFixtures.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace accounttest;

namespace {

// One installation whose whole runs the sync runner makes.
struct Device : HttpsSyncDevice {
    using HttpsSyncDevice::HttpsSyncDevice;

    bool signIn()
    {
        if (!signInAndOpen()) {
            return false;
        }
        runner = std::make_unique<synccontrol::SyncRunner>(*store, *transport);
        return true;
    }

    AccountReply run()
    {
        return syncrig::awaitReply([this](syncrig::Done done) { runner->run(std::move(done), [] {}); },
                QStringLiteral("TEST_NO_REPLY"));
    }

    std::unique_ptr<synccontrol::SyncRunner> runner;
};

} // namespace

class ServerRestoreHttpsTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir settings;
    TestCertificate certificate;

private slots:
    void initTestCase()
    {
        store::registerWorkspaceDrivers();
        QVERIFY(settings.isValid());
        useTestHost(settings.path());
        QVERIFY(certificate.make());
    }

    void restoredServerOverHttps()
    {
        const TrustInProcess trust(certificate.certificate);
        syncserver::SyncServerModel server;
        Device a(certificate, server);
        QVERIFY(a.signIn());
        const QString folder = a.store->addFolder(QStringLiteral("出行"));
        const QString first = a.store->addRecord(fixtures::newRecord(folder, QStringLiteral("问出行")), {}, {}, false, {});
        QCOMPARE(a.run().code, QString());
        const syncserver::SyncServerModel::Backup backup = server.backup();
        const QString second = a.store->addRecord(fixtures::newRecord(folder, QStringLiteral("问财运")), {}, {}, false, {});
        a.store->saveJudgment(first, QStringLiteral("甲"), QString());
        QCOMPARE(a.run().code, QString());
        const QString before = a.value("SELECT group_concat(id || '=' || payload, '|') FROM (SELECT * FROM records ORDER BY id)");

        server.restoreBackup(backup);
        QVERIFY(!server.livePayloads().contains("case:" + second));
        server.log.clear();
        QCOMPARE(a.run().code, QString());
        QCOMPARE(server.log.mid(0, 3), (QStringList{"recovery?heads=1", "recovery/inspect", "recovery/upload/begin"}));
        QVERIFY(server.log.contains("recovery/upload/commit"));
        QCOMPARE(server.uploadsCommitted.size(), 1);
        QCOMPARE(a.unauthorised, 0);
        QCOMPARE(QJsonDocument::fromJson(a.value("SELECT value FROM metadata WHERE key='sync.server'").toUtf8())
                         .object()
                         .value("serverEpoch")
                         .toString(),
                server.epoch);
        QCOMPARE(a.value("SELECT group_concat(id || '=' || payload, '|') FROM (SELECT * FROM records ORDER BY id)"),
                before);
        QCOMPARE(server.livePayloads().value("case:" + first).value("judgment").toString(), QStringLiteral("甲"));
        QVERIFY(server.livePayloads().contains("case:" + second));
    }
};

SHIYUAN_TEST(ServerRestoreHttpsTest)

#include "ServerRestoreHttpsTest.moc"
