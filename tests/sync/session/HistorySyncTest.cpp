// The casting history of two workspaces through the session client, the
// history tracker and the tests' sync server: entries, an edited question and
// a clear travel both ways, and the evidence follows the history epoch.

#include "JournalFixture.h"
#include "ServerFixture.h"
#include "StoreFixtures.h"
#include "store/SyncHistory.h"
#include "support/SyncRig.h"
#include "support/TestRegistry.h"

#include <QJsonDocument>
#include <QSqlQuery>
#include <QTest>

using namespace journalfix;
using session::AccountReply;

namespace {

struct Device {
    explicit Device(syncserver::SyncServerModel& server) : transport(server, account, installation)
    {
        tracker = &w.store().trackHistoryChanges(account);
    }

    AccountReply run()
    {
        session::SyncSessionJournal& journal = w.journal();
        session::SyncSessionClient client(transport, journal, nullptr, {});
        return syncrig::runHistory(client, journal, *tracker, QStringLiteral("TEST_NO_REPLY"));
    }

    // "id=question" of every history row, by id.
    QStringList rows()
    {
        QStringList found;
        QSqlQuery query = w.store().execute(
                "SELECT id, json_extract(payload,'$.question') FROM history ORDER BY id");
        while (query.next()) {
            found.append(query.value(0).toString() + '=' + query.value(1).toString());
        }
        return found;
    }

    Workspace w{QStringLiteral("zeduza-history")};
    ModelTransport transport;
    SyncHistory* tracker = nullptr;
};

} // namespace

class HistorySyncTest : public QObject {
    Q_OBJECT

private slots:
    void historyTravelsBothWays()
    {
        syncserver::SyncServerModel server;
        server.epoch = epoch;
        Device a(server);
        Device b(server);
        const QString first = a.w.store().appendHistory(
                QJsonObject{{"snapshot", fixtures::chartSnapshot()}, {"question", "问行程"}});
        a.w.store().appendHistory(QJsonObject{{"snapshot", fixtures::chartSnapshot()}, {"question", "问财"}});
        a.w.store().updateHistoryText(first, QJsonObject{{"question", "问行程改"}});
        QCOMPARE(a.run().code, QString());
        QCOMPARE(server.history.size(), std::size_t(2));
        QCOMPARE(b.run().code, QString());
        QCOMPARE(b.rows(), a.rows());
        QVERIFY(b.rows().contains(first + "=问行程改"));
        QCOMPARE(b.w.journal().readEvidence("checkpoint").value("complete"), QJsonValue(true));

        // B clears the history: the server's epoch moves on, A follows, and
        // A's evidence records the clear it observed.
        b.w.store().clearHistory();
        QCOMPARE(b.run().code, QString());
        QCOMPARE(server.historyEpoch, 1);
        QCOMPARE(a.run().code, QString());
        QCOMPARE(a.rows(), QStringList());
        QVERIFY(!a.w.journal().readEvidence("control.history-clear.observed.0.1").isEmpty());
        const QString bSession = b.w.record().value("session").toObject().value("sessionId").toString();
        QVERIFY(!b.w.journal().readEvidence("control.history-clear." + bSession + ".1").isEmpty());

        // A casting made after the clear reaches B.
        const QString later = a.w.store().appendHistory(
                QJsonObject{{"snapshot", fixtures::chartSnapshot()}, {"question", "清后"}});
        QCOMPARE(a.run().code, QString());
        QCOMPARE(b.run().code, QString());
        QCOMPARE(b.rows(), QStringList{later + "=清后"});
    }
};

SHIYUAN_TEST(HistorySyncTest)
#include "HistorySyncTest.moc"
