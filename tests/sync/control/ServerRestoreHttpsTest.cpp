// The server restore road through the real account service: signed in over
// HTTPS to a server on 127.0.0.1 whose certificate the test made and trusts
// (nothing is ignored), every sync path answered by the tests' sync server
// only with the session's bearer token, and the whole run made by the sync
// runner: the restored server is inspected, the proof uploaded, the
// workspace rebound, and the run goes on to the modules.

#include "account/AccountApi.h"
#include "account/AccountControl.h"
#include "account/AccountService.h"
#include "store/CipherDriver.h"
#include "store/Store.h"
#include "support/SyncServer.h"
#include "support/TestRegistry.h"
#include "sync/control/SyncRunner.h"
#include "sync/session/AccountTransport.h"
#include "StoreFixtures.h"

#include <QDir>
#include <QJsonDocument>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

using namespace accounttest;

namespace {

// Every sync path the runner uses, below the API base.
QStringList syncPaths()
{
    QStringList paths{"sync/session/recovery", "sync/session/recovery?heads=1", "sync/session/recovery/inspect"};
    for (const char* phase : {"begin", "probe", "batch", "commit", "base"}) {
        paths.append(QStringLiteral("sync/session/recovery/upload/") + QLatin1String(phase));
    }
    for (const char* module : {"zeduza", "zeduza-groups", "zeduza-history"}) {
        for (const char* op : {"prepare", "retirement", "open", "push", "ack", "pull", "commit-pull", "recover",
                     "recover-backup"}) {
            paths.append(QStringLiteral("sync/session/%1/%2").arg(QLatin1String(module), QLatin1String(op)));
        }
    }
    return paths;
}

struct Device {
    Device(const TestCertificate& certificate, syncserver::SyncServerModel& model)
        : loopback(certificate.server(), true), sync(model)
    {
        root = QDir(dir.path()).canonicalPath() + "/data";
        control = std::make_unique<AccountControl>(root);
        service = std::make_unique<AccountService>(*control, nullptr, loopback.manager.get());
        const auto forward = [this](const loopback::Request& request, const std::shared_ptr<loopback::Exchange>& ex) {
            if (request.header("authorization") != "Bearer " + api.accessToken.toLatin1()) {
                ++unauthorised;
                ex->respond(401, {});
                return;
            }
            const syncserver::Answer answer = sync.answer(request.method,
                    request.target.mid(QStringLiteral("/api/v1/").size()), QJsonDocument::fromJson(request.body).object());
            ex->respond(answer.status, QJsonDocument(answer.body).toJson(QJsonDocument::Compact));
        };
        for (const QString& path : syncPaths()) {
            api.overrides[path] = forward;
        }
    }

    bool signIn()
    {
        Caught caught;
        service->verify("13800138000", "123456", true, &context, caught.callback());
        if (!caught.wait() || !caught.reply->succeeded()) {
            return false;
        }
        {
            Store guest(root, nullptr, {});
            control->completePending(guest, false, {}, nullptr);
        }
        service->restoreSession();
        transport = std::make_unique<session::AccountTransport>(*service, nullptr);
        store = std::make_unique<Store>(workspace.path(), nullptr, QByteArray());
        runner = std::make_unique<synccontrol::SyncRunner>(*store, *transport);
        return !service->session().isEmpty();
    }

    AccountReply run()
    {
        std::optional<AccountReply> result;
        runner->run([&](const AccountReply& reply) { result = reply; }, [] {});
        (void)QTest::qWaitFor([&] { return result.has_value(); }, 30000);
        return result.value_or(AccountReply{{}, "TEST_NO_REPLY", {}, -1});
    }

    QString value(const QString& sql, const QVariant& bound = {})
    {
        QSqlQuery query = bound.isValid() ? store->execute(sql, {bound}) : store->execute(sql);
        return query.next() ? query.value(0).toString() : QString();
    }

    QTemporaryDir dir;
    QTemporaryDir workspace;
    QString root;
    Loopback loopback;
    AccountApi api{loopback};
    syncserver::SyncServerModel& sync;
    std::unique_ptr<AccountControl> control;
    std::unique_ptr<AccountService> service;
    std::unique_ptr<session::AccountTransport> transport;
    std::unique_ptr<Store> store;
    std::unique_ptr<synccontrol::SyncRunner> runner;
    int unauthorised = 0;
    QObject context;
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
