// A server that answers a recovery from a restored backup while changes of
// the module still wait is refused on every run, and each refusal leaves the
// workspace exactly as it was: the next run asks the same question, gets the
// same answer and is refused the same way, never a broken journal. Once the
// server answers normally again, every waiting change reaches it.

#include "RecordRig.h"
#include "support/TestRegistry.h"

#include <QJsonDocument>
#include <QTest>

using namespace recordlab;
using session::AccountReply;

namespace {

const QString kPending = QStringLiteral("SYNC_BACKUP_PENDING_REVIEW");

struct Rig : RecordRig {
    // Everything a refused run must leave alone: every metadata row (journal,
    // outbox, evidence, entity versions) and the folders themselves.
    QStringList workspace()
    {
        QStringList all = lab.rows();
        all.append(lab.value("SELECT group_concat(id || ':' || name, ',') FROM (SELECT * FROM folders ORDER BY id)"));
        return all;
    }

    QStringList serverFolders() const
    {
        QStringList names;
        for (const auto& [key, payload] : server.livePayloads().asKeyValueRange()) {
            if (key.startsWith("folder:")) {
                names.append(payload.value("name").toString());
            }
        }
        names.sort();
        return names;
    }
};

} // namespace

class BackupPendingTest : public QObject {
    Q_OBJECT

private slots:
    void refusedOnEveryRunUntilTheServerAnswersNormally_data()
    {
        QTest::addColumn<QString>("inFlight");
        // Only an unsent change: the recovery settles nothing.
        QTest::newRow("unsent change") << "none";
        // A batch the server never took: the recovery's release of it is
        // undone with the refusal.
        QTest::newRow("batch not taken") << "refused";
        // A batch the server took whose reply was lost, and a later change:
        // the receipt the recovery brings is undone with the refusal.
        QTest::newRow("batch taken, reply lost") << "taken";
    }
    void refusedOnEveryRunUntilTheServerAnswersNormally()
    {
        QFETCH(QString, inFlight);
        Rig rig;
        QCOMPARE(rig.run().code, QString());
        rig.lab.store().addFolder(QStringLiteral("甲"));
        QStringList expected{QStringLiteral("甲")};
        if (inFlight == "refused") {
            rig.server.pushRefusal = QStringLiteral("SYNC_STORAGE_ERROR");
            rig.server.pushRefusalStatus = 503;
            QCOMPARE(rig.run().code, QStringLiteral("SYNC_STORAGE_ERROR"));
            rig.server.pushRefusal.clear();
        } else if (inFlight == "taken") {
            rig.server.processed = [&](const QString& path) {
                if (path == "zeduza/push") {
                    rig.transport.timeOuts = 1;
                    rig.server.processed = {};
                }
            };
            QCOMPARE(rig.run().code, QStringLiteral("NETWORK_TIMEOUT"));
            QCOMPARE(rig.serverFolders(), expected);
            rig.lab.store().addFolder(QStringLiteral("乙"));
            expected.append(QStringLiteral("乙"));
            expected.sort();
        }
        QCOMPARE(rig.lab.w.record().contains("frozen"), inFlight != "none");

        rig.server.forgetSessions();
        rig.server.backupRestoredRecovery = true;
        const QStringList before = rig.workspace();
        const QJsonObject question = session::recoverRequestOf(rig.lab.w.record());
        for (int attempt = 1; attempt <= 3; ++attempt) {
            rig.server.log.clear();
            rig.server.bodies.clear();
            const AccountReply refused = rig.run();
            QVERIFY2(refused.code == kPending, qPrintable(QString::number(attempt) + ' ' + refused.code));
            QCOMPARE(refused.message, QStringLiteral("旧备份中的待上传改动无法自动核实，本机资料已保留，请先核对后再同步"));
            QCOMPARE(rig.workspace(), before);
            // Every run asks about the same request under the same recovery id.
            const QStringList ops = rig.server.ops();
            QCOMPARE(ops.mid(ops.size() - 2), (QStringList{"recover", "recover-backup"}));
            QJsonObject asked = rig.server.bodies.last();
            asked.remove("serverEpoch");
            QCOMPARE(asked, question);
        }

        // The server answers normally again: nothing was lost on the way.
        rig.server.backupRestoredRecovery = false;
        QCOMPARE(rig.run().code, QString());
        QCOMPARE(rig.serverFolders(), expected);
        QCOMPARE(rig.lab.outbox().size(), 0);
        const QJsonObject record = rig.lab.w.record();
        QVERIFY(record.value("recoveryId") != question.value("recoveryId"));
        QVERIFY(!record.contains("frozen") && !record.contains("ack") && !record.contains("renew"));
    }
};

SHIYUAN_TEST(BackupPendingTest)
#include "BackupPendingTest.moc"
