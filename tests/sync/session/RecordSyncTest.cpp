// Two workspaces syncing the record module through the session client, the
// record adapter and the tests' sync server: content made in one arrives
// equal in the other, a conflicting edit becomes a review and is settled,
// and a cleared server dataset keeps what was never pushed and gets the
// preferences of the first device to move onto it.

#include "RecordLab.h"
#include "ServerFixture.h"
#include "StoreFixtures.h"
#include "store/SyncMetadata.h"
#include "support/SyncRig.h"
#include "support/TestRegistry.h"

#include <QJsonDocument>
#include <QSqlQuery>
#include <QTest>

using namespace recordlab;
using session::AccountReply;

namespace {

// One device: a workspace bound to the server's dataset, its adapter and
// a client that runs the record module with them.
class Device {
public:
    explicit Device(syncserver::SyncServerModel& server)
        : queue(w.store().trackSyncChanges(account, server.generation, false)), adapter(w.store(), queue),
          transport(server, account, installation), client(transport, w.journal(), nullptr, {})
    {
        // Bound as the runner binds the record module: with the group and
        // history trackers.
        w.store().trackGroupChanges(account, server.generation);
        w.store().trackHistoryChanges(account);
        w.store().transact([&] { tracking::upsertMetadata(w.store(), "sync.server", {{"serverEpoch", epoch}}); }, false);
    }

    AccountReply run()
    {
        return syncrig::runRecords(client, w.journal(), queue, adapter);
    }

    Store& store() { return w.store(); }
    QString value(const QString& sql, const QString& bound = QString())
    {
        QSqlQuery query = bound.isNull() ? store().execute(sql) : store().execute(sql, {bound});
        return query.next() ? query.value(0).toString() : QString();
    }
    // Folders, cases and notes by id with what the user sees of them.
    QStringList content()
    {
        QStringList rows;
        QSqlQuery folders = store().execute("SELECT id,name FROM folders ORDER BY id");
        while (folders.next()) {
            rows.append("folder " + folders.value(0).toString() + ' ' + folders.value(1).toString());
        }
        QSqlQuery cases = store().execute(
                "SELECT id,folder,json_extract(payload,'$.question'),coalesce(json_extract(payload,'$.judgment'),'') "
                "FROM records ORDER BY id");
        while (cases.next()) {
            rows.append(QStringLiteral("case %1 %2 %3 %4")
                                .arg(cases.value(0).toString(), cases.value(1).toString(), cases.value(2).toString(),
                                        cases.value(3).toString()));
        }
        QSqlQuery notes = store().execute("SELECT id,record,content FROM notes ORDER BY id");
        while (notes.next()) {
            rows.append("note " + notes.value(0).toString() + ' ' + notes.value(1).toString() + ' '
                    + notes.value(2).toString());
        }
        return rows;
    }
    QStringList keys(const QString& prefix) { return w.keys(prefix); }

    Workspace w;
    SyncChangeQueue& queue;
    session::SyncRecordAdapter adapter;
    ModelTransport transport;
    session::SyncSessionClient client;
};

struct Pair {
    Pair() { server.epoch = epoch; }
    syncserver::SyncServerModel server;
    Device a{server};
    Device b{server};
    QString caseId;

    // A makes a folder with a case and a note; both devices sync.
    void converge()
    {
        const QString folder = a.store().addFolder(QStringLiteral("甲"));
        caseId = a.store().addRecord(fixtures::newRecord(folder, QStringLiteral("问出行")), {}, {}, false, {});
        a.store().saveNote(caseId, QStringLiteral("应验了"), {});
        QCOMPARE(a.run().code, QString());
        QCOMPARE(b.run().code, QString());
        QCOMPARE(a.run().code, QString());
    }
};

QString judgment(Device& d, const QString& id)
{
    return d.value("SELECT coalesce(json_extract(payload,'$.judgment'),'') FROM records WHERE id=?", id);
}

} // namespace

class RecordSyncTest : public QObject {
    Q_OBJECT

private slots:
    void twoWorkspacesConverge()
    {
        Pair p;
        p.converge();
        QCOMPARE(p.b.content().size(), 3);
        QCOMPARE(p.b.content(), p.a.content());
        QVERIFY(p.a.keys("sync.outbox.zeduza.").isEmpty());
        QVERIFY(p.b.keys("sync.outbox.zeduza.").isEmpty());
        QVERIFY(p.a.keys("sync.review.").isEmpty());
        QCOMPARE(p.a.w.record().value("session").toObject().value("state"), QJsonValue("writable"));
    }

    void conflictBecomesReviewAndIsSettled()
    {
        Pair p;
        p.converge();
        p.a.store().saveJudgment(p.caseId, QStringLiteral("甲"), QString());
        QCOMPARE(p.a.run().code, QString());
        p.b.store().saveJudgment(p.caseId, QStringLiteral("乙"), QString());
        const AccountReply reply = p.b.run();
        QCOMPARE(reply.code, QString("SYNC_REVIEW_REQUIRED"));
        QCOMPARE(reply.message, QString("同步内容有差异，请先核对"));
        const QJsonArray reviews = p.b.queue.reviews();
        QCOMPARE(reviews.size(), 1);
        const QJsonObject review = reviews.at(0).toObject();
        QCOMPARE(review.value("request").toObject().value("patch").toObject().value("judgment"), QJsonValue("乙"));
        QCOMPARE(review.value("response").toObject().value("authoritativePayload").toObject().value("judgment"),
                QJsonValue("甲"));
        QCOMPARE(judgment(p.b, p.caseId), QString("乙"));
        // The same run again ends the same way, nothing changes.
        QCOMPARE(p.b.run().code, QString("SYNC_REVIEW_REQUIRED"));
        QCOMPARE(judgment(p.b, p.caseId), QString("乙"));

        p.b.store().transact([&] { p.b.queue.resolve({{review.value("id").toString(), false}}); }, false);
        QCOMPARE(p.b.run().code, QString());
        QVERIFY(p.b.queue.reviews().isEmpty());
        QCOMPARE(judgment(p.b, p.caseId), QString("甲"));
        QCOMPARE(p.a.run().code, QString());
        QCOMPARE(p.a.content(), p.b.content());
    }

    // The server dataset is cleared: A's folder and case that never reached
    // it come back under new ids and are pushed; its edit of a case the
    // server knew is dropped with that case.
    void clearedDatasetKeepsWhatWasNeverPushed()
    {
        Pair p;
        p.converge();
        p.a.store().saveJudgment(p.caseId, QStringLiteral("甲"), QString());
        const QString local = p.a.store().addFolder(QStringLiteral("本机"));
        p.a.store().addRecord(fixtures::newRecord(local, QStringLiteral("问失物")), {}, {}, false, {});
        p.server.clearDataset();
        p.server.log.clear();
        const AccountReply reply = p.a.run();
        QVERIFY2(reply.code.isEmpty(), qPrintable(p.server.ops().join(',')));
        QCOMPARE(p.a.value("SELECT count(*) FROM records WHERE id=?", p.caseId), QString("0"));
        const QString folder = p.a.value("SELECT id FROM folders WHERE name='本机'");
        QVERIFY(!folder.isEmpty() && folder != local);
        QCOMPARE(p.a.value("SELECT json_extract(payload,'$.question') FROM records WHERE folder=?", folder),
                QString("问失物"));
        QCOMPARE(p.a.value("SELECT json_extract(value,'$.generation') FROM metadata WHERE key='sync.local.zeduza'"),
                p.server.generation);
        QVERIFY(p.a.keys("sync.outbox.zeduza.").isEmpty());
        QVERIFY(p.server.livePayloads().contains("folder:" + folder));
        QVERIFY(p.a.keys("sync.retired.").isEmpty());
    }

    // The server dataset is cleared while B's change of a preference waits: the first device to
    // move gives the new dataset its preferences, and the other takes them, so both show the same.
    void clearedDatasetGetsOneDevicesPreferences()
    {
        Pair p;
        p.converge();
        const bool shown = p.b.store().preferences().value("showNaJia").toBool();
        p.b.store().setPreference(QStringLiteral("showNaJia"), !shown);
        p.server.clearDataset();
        QCOMPARE(p.a.run().code, QString());
        QCOMPARE(p.b.run().code, QString());
        QCOMPARE(p.a.run().code, QString());
        QVERIFY(p.server.livePayloads().contains("preferences:preferences"));
        QCOMPARE(p.b.store().preferences().value("showNaJia"), QJsonValue(shown));
        QCOMPARE(p.a.store().preferences().value("showNaJia"), QJsonValue(shown));
    }
};

SHIYUAN_TEST(RecordSyncTest)
#include "RecordSyncTest.moc"
