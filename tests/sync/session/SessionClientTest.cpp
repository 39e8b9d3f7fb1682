// One module's run through the session client against a small in-process
// sync server: the order of the steps, the preflight checks, the epoch echo,
// pull retries, busy and superseded runs, and how exceptions become codes.

#include "JournalFixture.h"
#include "store/SyncProtocolFailure.h"
#include "support/TestRegistry.h"
#include "sync/session/SyncSessionClient.h"

#include <QTest>
#include <QTimer>
#include <QUuid>

#include <optional>

using namespace journalfix;
using session::AccountReply;

namespace {

QString id(int n)
{
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

// A group-module server: items pushed become entries at a new position; one
// installation's session with its processed and acknowledged sequences.
class FakeServer : public session::SyncTransport {
public:
    QStringList log;
    QJsonObject preflight{{"protocolVersion", 1}, {"restored", false}, {"serverEpoch", epoch}, {"status", "active"}};
    bool echoEpoch = true;
    int pullChanged = 0;
    QJsonObject profile{{"profile", QJsonObject{{"id", account}}}};
    quint64 generationCounter = 1;

    void request(const QByteArray& method, const QString& path, const QJsonObject& body, QObject* context,
            Done done) override
    {
        const QString op = path.section('/', -1);
        log.append(op);
        const AccountReply reply = answer(method, op, body);
        QTimer::singleShot(0, context, [done, reply] { done(reply); });
    }
    QJsonObject session() const override { return profile; }
    quint64 requestGeneration() const override { return generationCounter; }
    QString installationId() const override { return installation; }

private:
    AccountReply ok(QJsonObject body)
    {
        if (echoEpoch) {
            body.insert("serverEpoch", epoch);
        }
        return AccountReply{body, {}, {}, 200};
    }

    AccountReply answer(const QByteArray& method, const QString& op, const QJsonObject& body)
    {
        if (method == "GET") {
            return AccountReply{preflight, {}, {}, 200};
        }
        if (body.value("serverEpoch") != QJsonValue(epoch) || body.value("protocolVersion") != QJsonValue(1)) {
            return AccountReply{{}, "BAD_REQUEST", "bad", 400};
        }
        if (op == "open") {
            const QString recoveryId = body.value("recoveryId").toString();
            if (!byRecovery.contains(recoveryId)) {
                Sessioned fresh;
                fresh.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
                byRecovery.insert(recoveryId, fresh);
            }
            const Sessioned& s = byRecovery[recoveryId];
            QJsonObject reply = openReply("writable", s.processed, s.acknowledged, s.committed);
            reply.insert("sessionId", s.id);
            return ok(reply);
        }
        Sessioned* found = nullptr;
        for (Sessioned& s : byRecovery) {
            if (QJsonValue(s.id) == body.value("sessionId")) {
                found = &s;
            }
        }
        if (!found) {
            return AccountReply{{}, "NOT_FOUND", "none", 404};
        }
        qint64& processed = found->processed;
        qint64& acknowledged = found->acknowledged;
        qint64& committed = found->committed;
        if (op == "pull") {
            if (pullChanged > 0) {
                --pullChanged;
                return AccountReply{{}, "SYNC_PULL_CHANGED", "changed", 409};
            }
            QJsonArray entries;
            for (const QString& item : items) {
                entries.append(QJsonObject{{"group", QJsonObject{{"id", item}}}, {"key", item}, {"version", through}});
            }
            return ok(pageReply(body, entries, through, through, {}, false));
        }
        if (op == "commit-pull") {
            committed = body.value("cursor").toInteger();
            return ok({{"committed", true}});
        }
        if (op == "push") {
            const qint64 sequence = body.value("sequence").toInteger();
            if (sequence == processed + 1) {
                processed = sequence;
                for (const QJsonValue& item : body.value("request").toObject().value("items").toArray()) {
                    if (!items.contains(item.toString())) {
                        items.append(item.toString());
                    }
                }
                std::sort(items.begin(), items.end());
                ++through;
            }
            return ok({{"sessionId", found->id}, {"sequence", sequence}, {"requestHash", hash}, {"result", QJsonObject{}}});
        }
        if (op == "ack") {
            acknowledged = body.value("sequence").toInteger();
            return ok({{"acknowledgedSequence", acknowledged}});
        }
        return AccountReply{{}, "NOT_FOUND", "none", 404};
    }

    struct Sessioned {
        QString id;
        qint64 processed = 0;
        qint64 acknowledged = 0;
        qint64 committed = 0;
    };
    QMap<QString, Sessioned> byRecovery;
    QStringList items;
    qint64 through = 0;
};

// The module's side: items waiting to be pushed and what the pages brought.
struct Module {
    QStringList pending;
    QStringList received;
    std::function<bool()> hasMore(session::SyncSessionJournal& journal)
    {
        return [this, &journal] {
            return journal.freezePrepared([this](QSqlDatabase&, const QJsonObject&) -> QJsonObject {
                if (pending.isEmpty()) {
                    return {};
                }
                const QJsonArray list = QJsonArray::fromStringList(std::exchange(pending, {}));
                return {{"generation", generation}, {"datasetToken", token}, {"items", list}};
            });
        };
    }
    session::SyncSessionJournal::ApplyStep apply()
    {
        return [this](QSqlDatabase&, const QJsonObject& context, const auto& read) -> qint64 {
            received.clear();
            for (int page = 0; page < context.value("pageCount").toInt(); ++page) {
                for (const QJsonValue& entry : read(page)) {
                    received.append(entry.toObject().value("key").toString());
                }
            }
            return context.value("through").toInteger();
        };
    }
};

const auto noReceipt = [](QSqlDatabase&, const QJsonObject&, const QJsonObject&) {};
const auto noRelease = [](QSqlDatabase&, const QJsonObject&) {};

// Runs one full synchronisation and waits for its reply.
AccountReply runOnce(session::SyncSessionClient& client, session::SyncSessionJournal& journal, Module& module)
{
    std::optional<AccountReply> result;
    client.synchronize(module.hasMore(journal), noReceipt, noRelease, module.apply(),
            [&](const AccountReply& reply) { result = reply; });
    (void)QTest::qWaitFor([&] { return result.has_value(); }, 5000);
    return result.value_or(AccountReply{{}, "TIMEOUT", {}, 0});
}

} // namespace

class SessionClientTest : public QObject {
    Q_OBJECT

private slots:
    void fullRunOrderAndConvergence()
    {
        FakeServer server;
        Workspace a("zeduza-groups");
        Workspace b("zeduza-groups");
        session::SyncSessionClient clientA(server, a.journal(), nullptr, server.preflight);
        session::SyncSessionClient clientB(server, b.journal(), nullptr, {});
        Module moduleA{{id(1), id(2)}, {}};
        Module moduleB{{id(3)}, {}};

        AccountReply reply = runOnce(clientA, a.journal(), moduleA);
        QCOMPARE(reply.code, QString());
        // The preflight reply handed over is used, then the run pulls, pushes
        // its batch and pulls once more.
        QCOMPARE(server.log, (QStringList{"open", "pull", "commit-pull", "push", "ack", "pull", "commit-pull"}));
        QCOMPARE(moduleA.received, (QStringList{id(1), id(2)}));
        QCOMPARE(a.record().value("sequence").toInt(), 2);

        server.log.clear();
        QCOMPARE(runOnce(clientB, b.journal(), moduleB).code, QString());
        QCOMPARE(server.log.first(), QStringLiteral("recovery"));
        QCOMPARE(moduleB.received, (QStringList{id(1), id(2), id(3)}));

        // A second run of the first client sends its own preflight now and
        // picks up what the other workspace pushed.
        server.log.clear();
        QCOMPARE(runOnce(clientA, a.journal(), moduleA).code, QString());
        QCOMPARE(server.log, (QStringList{"recovery", "open", "pull", "commit-pull"}));
        QCOMPARE(moduleA.received, moduleB.received);
    }

    void preflightChecks_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("code");
        QTest::newRow("protocol 2") << "protocolVersion" << QJsonValue(2) << "SYNC_RESPONSE_INVALID";
        QTest::newRow("restored text") << "restored" << QJsonValue("false") << "SYNC_RESPONSE_INVALID";
        QTest::newRow("epoch upper") << "serverEpoch" << QJsonValue(epoch.toUpper()) << "SYNC_RESPONSE_INVALID";
        QTest::newRow("status Active") << "status" << QJsonValue("Active") << "SYNC_RESPONSE_INVALID";
        QTest::newRow("paused") << "status" << QJsonValue("paused") << "SYNC_MAINTENANCE";
        QTest::newRow("other epoch") << "serverEpoch" << QJsonValue(generation) << "SYNC_SERVER_RESTORED";
        QTest::newRow("restored, no record") << "restored" << QJsonValue(true) << "SYNC_SERVER_RESTORED";
    }

    void preflightChecks()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        QFETCH(QString, code);
        FakeServer server;
        server.preflight.insert(key, value);
        Workspace w("zeduza-groups");
        session::SyncSessionClient client(server, w.journal(), nullptr, {});
        Module module;
        QCOMPARE(runOnce(client, w.journal(), module).code, code);
        QCOMPARE(server.log, QStringList{"recovery"});
        QVERIFY(w.recordText().isEmpty());
    }

    void epochEchoAndPullRetries()
    {
        FakeServer server;
        server.echoEpoch = false;
        Workspace w("zeduza-groups");
        session::SyncSessionClient client(server, w.journal(), nullptr, {});
        Module module;
        QCOMPARE(runOnce(client, w.journal(), module).code, QStringLiteral("SYNC_SERVER_RESTORED"));
        QVERIFY(!w.record().contains("session"));

        server.echoEpoch = true;
        server.pullChanged = 2;
        QCOMPARE(runOnce(client, w.journal(), module).code, QString());
        server.log.clear();
        server.pullChanged = 3;
        QCOMPARE(runOnce(client, w.journal(), module).code, QStringLiteral("SYNC_PULL_CHANGED"));
        QCOMPARE(server.log.count("pull"), 3);
    }

    void busySupersededAndLocalFailures()
    {
        FakeServer server;
        Workspace w("zeduza-groups");
        session::SyncSessionClient client(server, w.journal(), nullptr, {});
        Module module;
        std::optional<AccountReply> first;
        std::optional<AccountReply> second;
        client.synchronize(module.hasMore(w.journal()), noReceipt, noRelease, module.apply(),
                [&](const AccountReply& reply) { first = reply; });
        client.synchronize(module.hasMore(w.journal()), noReceipt, noRelease, {},
                [&](const AccountReply& reply) { second = reply; });
        QCOMPARE(second->code, QStringLiteral("SYNC_ADAPTER_REQUIRED"));
        client.synchronize(module.hasMore(w.journal()), noReceipt, noRelease, module.apply(),
                [&](const AccountReply& reply) { second = reply; });
        QCOMPARE(second->code, QStringLiteral("SYNC_BUSY"));
        // The account changes while the first run waits for a reply.
        server.generationCounter = 2;
        emit server.changed();
        QCOMPARE(first->code, QStringLiteral("SYNC_SUPERSEDED"));
        QTest::qWait(20);

        // A module callback's own failure keeps its code; any other error
        // becomes the fixed local-state text.
        FakeServer again;
        Workspace x("zeduza-groups");
        session::SyncSessionClient other(again, x.journal(), nullptr, {});
        std::optional<AccountReply> result;
        auto failing = [&](auto thrown) {
            result.reset();
            other.synchronize(module.hasMore(x.journal()), noReceipt, noRelease,
                    [thrown](QSqlDatabase&, const QJsonObject&, const auto&) -> qint64 { throw thrown; },
                    [&](const AccountReply& reply) { result = reply; });
            (void)QTest::qWaitFor([&] { return result.has_value(); }, 5000);
            return result->code + ' ' + result->message;
        };
        QCOMPARE(failing(SyncProtocolFailure("SYNC_GROUP_CASES_PENDING", "稍后")), QStringLiteral("SYNC_GROUP_CASES_PENDING 稍后"));
        QCOMPARE(failing(std::runtime_error("secret detail")),
                QStringLiteral("SYNC_LOCAL_STATE_UNAVAILABLE 同步进度无法确认，本机资料与待同步内容已保留。"));
    }
};

SHIYUAN_TEST(SessionClientTest)
#include "SessionClientTest.moc"
