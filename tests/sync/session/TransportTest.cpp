// Two workspaces of one account sync their records through the real account
// service: signed in over HTTPS to a server on 127.0.0.1 whose certificate
// the test made and trusts (nothing is ignored), with the session protocol
// answered by the tests' sync server and the record adapter on both sides.

#include "HttpsSyncDevice.h"
#include "store/CipherDriver.h"
#include "store/SyncChangeQueue.h"
#include "support/SyncRig.h"
#include "support/TestRegistry.h"
#include "sync/session/SyncRecordAdapter.h"
#include "sync/session/SyncSessionClient.h"
#include "StoreFixtures.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QSqlQuery>
#include <QTest>

#include <memory>

using namespace accounttest;

namespace {

// One installation bound to record sync.
struct Device : HttpsSyncDevice {
    using HttpsSyncDevice::HttpsSyncDevice;

    bool signIn()
    {
        if (!signInAndOpen()) {
            return false;
        }
        queue = &store->trackSyncChanges(accountId, sync.generation, false);
        adapter = std::make_unique<session::SyncRecordAdapter>(*store, *queue);
        return true;
    }

    // One run of the record module, as the run over the modules makes it.
    AccountReply run()
    {
        session::SyncSessionJournal journal(*store, accountId, control->installationId(), "zeduza", sync.epoch,
                [] { return true; });
        session::SyncSessionClient client(*transport, journal, nullptr, {});
        return syncrig::runRecords(client, journal, *queue, *adapter, QStringLiteral("TEST_NO_REPLY"));
    }

    QJsonObject record() { return QJsonDocument::fromJson(value("SELECT value FROM metadata WHERE key='sync.session.zeduza'").toUtf8()).object(); }
    int outboxSize() { return value("SELECT count(*) FROM metadata WHERE key LIKE 'sync.outbox.zeduza.%'").toInt(); }

    SyncChangeQueue* queue = nullptr;
    std::unique_ptr<session::SyncRecordAdapter> adapter;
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
        // One batch acknowledged: each entity has a single mutation, since
        // adding a folder leaves the preferences (the user's own folder order) alone.
        QCOMPARE(record.value("sequence").toInt(), 2);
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

    // The server takes a push and closes the connection before any byte of its answer: the push
    // reached it once, the run ends on the lost reply, and the next run sends the same batch
    // again, which the server answers as it did the first time.
    void pushWithoutReplyGoesOnce()
    {
        const TrustInProcess trust(certificate.certificate);
        syncserver::SyncServerModel server;
        Device a(certificate, server);
        QVERIFY(a.signIn());
        const QString folder = a.store->addFolder(QStringLiteral("出行"));
        a.store->addRecord(fixtures::newRecord(folder, QStringLiteral("问出行")), {}, {}, false, {});
        const QString push = QStringLiteral("sync/session/zeduza/push");
        const auto forward = a.api.overrides.at(push);
        int arrivals = 0;
        a.api.overrides[push] = [&](const loopback::Request& request, const std::shared_ptr<loopback::Exchange>& ex) {
            if (++arrivals > 1) {
                forward(request, ex);
                return;
            }
            server.answer(request.method, push, QJsonDocument::fromJson(request.body).object());
            ex->close();
        };
        QCOMPARE(a.run().code, QString("NETWORK_UNAVAILABLE"));
        QCOMPARE(arrivals, 1);
        const qsizetype sent = a.record().value("frozen").toObject().value("mutations").toArray().size();
        QVERIFY(sent >= 2);
        QCOMPARE(a.run().code, QString());
        QCOMPARE(arrivals, 2);
        QCOMPARE(a.outboxSize(), 0);
        QCOMPARE(server.applied.size(), sent);
        for (const int times : server.applied) {
            QCOMPARE(times, 1);
        }
    }
};

SHIYUAN_TEST(TransportTest)
#include "TransportTest.moc"
