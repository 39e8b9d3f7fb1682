// Two workspaces of one account sync their records through the real account
// service: signed in over HTTPS to a server on 127.0.0.1 whose certificate
// the test made and trusts (nothing is ignored), with the session protocol
// answered by the tests' sync server and the record adapter on both sides.

#include "account/AccountApi.h"
#include "account/AccountControl.h"
#include "account/AccountService.h"
#include "store/CipherDriver.h"
#include "store/Store.h"
#include "store/SyncChangeQueue.h"
#include "support/SyncServer.h"
#include "support/TestRegistry.h"
#include "sync/session/AccountTransport.h"
#include "sync/session/SyncRecordAdapter.h"
#include "sync/session/SyncSessionClient.h"
#include "StoreFixtures.h"

#include <QDir>
#include <QJsonDocument>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace accounttest;

namespace {

const QStringList kModules{"zeduza", "zeduza-groups", "zeduza-history"};
const QStringList kOps{"prepare", "retirement", "open", "push", "ack", "pull", "commit-pull", "recover",
        "recover-backup"};

// One installation: its data root, account control, signed-in account
// service over its own HTTPS loopback, and a workspace bound to record sync.
struct Device {
    Device(const TestCertificate& certificate, syncserver::SyncServerModel& model)
        : loopback(certificate.server(), true), sync(model)
    {
        root = QDir(dir.path()).canonicalPath() + "/data";
        control = std::make_unique<AccountControl>(root);
        service = std::make_unique<AccountService>(*control, nullptr, loopback.manager.get());
        const auto forward = [this](const loopback::Request& request, const std::shared_ptr<loopback::Exchange>& ex) {
            if (request.header("authorization") != "Bearer " + api.accessToken.toLatin1()) {
                ex->respond(401, {});
                return;
            }
            const syncserver::Answer answer = sync.answer(request.method,
                    request.target.mid(QStringLiteral("/api/v1/").size()), QJsonDocument::fromJson(request.body).object());
            ex->respond(answer.status, QJsonDocument(answer.body).toJson(QJsonDocument::Compact));
        };
        api.overrides["sync/session/recovery"] = forward;
        api.overrides["sync/session/recovery?heads=1"] = forward;
        for (const QString& module : kModules) {
            for (const QString& op : kOps) {
                api.overrides["sync/session/" + module + '/' + op] = forward;
            }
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
        queue = &store->trackSyncChanges(accountId, sync.generation, false);
        adapter = std::make_unique<session::SyncRecordAdapter>(*store, *queue);
        return !service->session().isEmpty();
    }

    // One run of the record module, as the run over the modules makes it.
    AccountReply run()
    {
        session::SyncSessionJournal journal(*store, accountId, control->installationId(), "zeduza", sync.epoch,
                [] { return true; });
        session::SyncSessionClient client(*transport, journal, nullptr, {});
        std::optional<AccountReply> result;
        client.synchronize([&] { return journal.freezeNext(*queue); },
                [&](QSqlDatabase& db, const QJsonObject& request, const QJsonObject& receipt) {
                    adapter->applyReceipt(db, request, receipt);
                },
                [&](QSqlDatabase&, const QJsonObject& request) { queue->release(request); },
                [&](QSqlDatabase& db, const QJsonObject& pull, const auto& read) {
                    return adapter->applyPages(db, pull, read);
                },
                [&](const AccountReply& reply) { result = reply; });
        (void)QTest::qWaitFor([&] { return result.has_value(); }, 20000);
        return result.value_or(AccountReply{{}, "TEST_NO_REPLY", {}, -1});
    }

    QString value(const QString& sql, const QVariant& bound = {})
    {
        QSqlQuery query = bound.isValid() ? store->execute(sql, {bound}) : store->execute(sql);
        return query.next() ? query.value(0).toString() : QString();
    }
    QJsonObject record() { return QJsonDocument::fromJson(value("SELECT value FROM metadata WHERE key='sync.session.zeduza'").toUtf8()).object(); }
    int outboxSize() { return value("SELECT count(*) FROM metadata WHERE key LIKE 'sync.outbox.zeduza.%'").toInt(); }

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
    SyncChangeQueue* queue = nullptr;
    std::unique_ptr<session::SyncRecordAdapter> adapter;
    QObject context;
};

} // namespace

class TransportTest : public QObject {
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

    void twoWorkspacesConverge()
    {
        const TrustInProcess trust(certificate.certificate);
        syncserver::SyncServerModel server;
        Device a(certificate, server);
        Device b(certificate, server);
        QVERIFY(a.signIn());
        QVERIFY(b.signIn());
        QVERIFY(a.control->installationId() != b.control->installationId());

        const QString folder = a.store->addFolder(QStringLiteral("出行"));
        const QString item = a.store->addRecord(fixtures::newRecord(folder, QStringLiteral("问出行")), {}, {}, false, {});
        a.store->saveNote(item, QStringLiteral("应在午后"), {});
        QVERIFY(a.outboxSize() > 0);

        QCOMPARE(a.run().code, QString());
        QCOMPARE(a.outboxSize(), 0);
        QJsonObject record = a.record();
        // Two batches acknowledged: a batch holds one mutation per entity, and
        // the preferences have a create and a later update (the folder order).
        QCOMPARE(record.value("sequence").toInt(), 3);
        for (const char* member : {"frozen", "ack", "pull", "download"}) {
            QVERIFY2(!record.contains(QLatin1String(member)), member);
        }
        QCOMPARE(record.value("session").toObject().value("state"), QJsonValue("writable"));
        QCOMPARE(record.value("cursor").toInteger(), server.revision);

        QCOMPARE(b.run().code, QString());
        for (const QString table : {"folders", "records", "notes"}) {
            const QString sql = "SELECT group_concat(id || '=' || " + QString(table == "notes" ? "content" : "payload")
                    + ", '|') FROM (SELECT * FROM " + table + " ORDER BY id)";
            QCOMPARE(b.value(sql), a.value(sql));
        }
        QCOMPARE(b.value("SELECT count(*) FROM records").toInt(), 1);

        // B's change travels back; then both are current.
        b.store->saveNote(item, QStringLiteral("再问一次"), {});
        QCOMPARE(b.run().code, QString());
        QCOMPARE(a.run().code, QString());
        QCOMPARE(a.value("SELECT group_concat(content, '|') FROM (SELECT content FROM notes ORDER BY content)"),
                QStringLiteral("再问一次|应在午后"));
        QCOMPARE(a.outboxSize(), 0);
        QCOMPARE(b.outboxSize(), 0);

        // The server loses its sessions: A's next batch is refused with
        // SYNC_RECOVERY_REQUIRED over the wire, recovered (not processed),
        // released and pushed again in a new session; B receives it.
        a.store->saveNote(item, QStringLiteral("第三条"), {});
        server.processed = [&](const QString& path) {
            if (path == "zeduza/commit-pull") {
                server.forgetSessions();
                server.processed = {};
            }
        };
        server.log.clear();
        QCOMPARE(a.run().code, QString());
        const QStringList ops = server.ops();
        QCOMPARE(ops.mid(ops.indexOf("push")).mid(0, 4), (QStringList{"push", "recover", "retirement", "open"}));
        QCOMPARE(ops.count("push"), 2);
        QCOMPARE(a.outboxSize(), 0);
        QCOMPARE(b.run().code, QString());
        QCOMPARE(b.value("SELECT count(*) FROM notes").toInt(), 3);

        // Every request of both went over TLS with the signed-in session.
        for (const Device* device : {&a, &b}) {
            for (const loopback::Request& request : device->loopback.server->requests) {
                if (request.target.contains("sync/session/")) {
                    QCOMPARE(request.header("authorization"), "Bearer " + device->api.accessToken.toLatin1());
                }
            }
        }
    }
};

SHIYUAN_TEST(TransportTest)
#include "TransportTest.moc"
