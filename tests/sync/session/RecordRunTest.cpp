// Runs of the record module with the record adapter against the tests' sync
// server, in this process: an open review stops the push phase after the
// pull, and a cleared server dataset rebuilds the journal and moves the
// workspace onto the new generation.

#include "RecordRig.h"
#include "support/TestRegistry.h"

#include <QJsonDocument>
#include <QSqlQuery>
#include <QTest>

using namespace recordlab;
using session::AccountReply;

class RecordRunTest : public QObject {
    Q_OBJECT

private slots:
    // An unresolved record review blocks every push of the module, but the
    // pull before it still brings the server's changes.
    void openReviewStopsThePushPhaseAfterThePull()
    {
        RecordRig rig;
        const QString folder = uuid(10);
        rig.server.entities["folder:" + folder] = entity("folder", folder, 1, folderPayload(QStringLiteral("云端")));
        rig.server.revision = 1;
        rig.lab.store().execute("INSERT INTO metadata VALUES('sync.review.zeduza.case.x',?)",
                {QString::fromUtf8(QJsonDocument(QJsonObject{{"id", "x"}}).toJson(QJsonDocument::Compact))});
        const AccountReply reply = rig.run();
        QCOMPARE(reply.code, QStringLiteral("SYNC_REVIEW_REQUIRED"));
        QCOMPARE(reply.message, QStringLiteral("同步内容有差异，请先核对"));
        QCOMPARE(rig.server.ops(), (QStringList{"recovery", "retirement", "open", "pull", "commit-pull"}));
        QCOMPARE(rig.lab.value("SELECT name FROM folders WHERE id=?", folder), QStringLiteral("云端"));
        QVERIFY(!rig.lab.w.record().contains("frozen"));
    }

    // The server cleared the dataset: the retirement answer is kept, the
    // journal is rebuilt for the new generation, and the full round that
    // follows moves the workspace onto it.
    void clearedDatasetMovesTheWorkspace()
    {
        RecordRig rig;
        QCOMPARE(rig.run().code, QString());
        rig.lab.store().addFolder(QStringLiteral("本机新建"));
        rig.server.clearDataset();
        rig.server.log.clear();
        const AccountReply reply = rig.run();
        QCOMPARE(reply.code, QString());
        const QStringList ops = rig.server.ops();
        QCOMPARE(ops.mid(0, 3), (QStringList{"recovery", "prepare", "open"}));
        QVERIFY(ops.contains("push"));
        const QJsonObject record = rig.lab.w.record();
        QVERIFY(!record.contains("cloudClear"));
        QCOMPARE(record.value("session").toObject().value("generation"), QJsonValue(rig.server.generation));
        QCOMPARE(rig.lab.meta("sync.local.zeduza").value("generation"), QJsonValue(rig.server.generation));
        QCOMPARE(rig.lab.meta("sync.retirement.zeduza").value("cleared"), QJsonValue(true));
        // The never-pushed folder reached the new dataset.
        bool found = false;
        for (const auto& [key, payload] : rig.server.livePayloads().asKeyValueRange()) {
            found = found || (key.startsWith("folder:") && payload.value("name") == QJsonValue("本机新建"));
        }
        QVERIFY(found);
        QCOMPARE(rig.lab.outbox().size(), 0);
    }

    // A batch that creates a folder is in flight when the server clears the
    // dataset: before the journal is replaced, the client asks what became of
    // the batch; only then does it rebuild the journal and open.
    void clearedDatasetWithACreateInFlight()
    {
        RecordRig rig;
        QCOMPARE(rig.run().code, QString());
        rig.lab.store().addFolder(QStringLiteral("途中"));
        rig.server.processed = [&](const QString& path) {
            if (path == "zeduza/push") {
                rig.transport.timeOuts = 1;
                rig.server.processed = {};
            }
        };
        QCOMPARE(rig.run().code, QStringLiteral("NETWORK_TIMEOUT"));
        QVERIFY(rig.lab.w.journal().frozenCreatesUnconfirmed());
        rig.server.clearDataset();
        rig.server.log.clear();
        QCOMPARE(rig.run().code, QString());
        const QStringList ops = rig.server.ops();
        // The recovery's receipt is acknowledged, then the cleared journal
        // replaces the renewal.
        QCOMPARE(ops.mid(0, 7), (QStringList{"recovery", "retirement", "recover", "ack", "open", "pull", "commit-pull"}));
        const QJsonObject record = rig.lab.w.record();
        QVERIFY(!record.contains("cloudClear") && !record.contains("frozen") && !record.contains("renew"));
        QCOMPARE(rig.lab.meta("sync.local.zeduza").value("generation"), QJsonValue(rig.server.generation));
    }
};

SHIYUAN_TEST(RecordRunTest)
#include "RecordRunTest.moc"
