// Two workspaces of one account sync through the tests' sync server by their
// runtimes, as the data-sync dialog drives them: sync turned on, a run asked
// for, and a conflicting edit settled by the user's choice.
#include "ServerFixture.h"
#include "StoreFixtures.h"
#include "support/SyncRig.h"
#include "support/TestRegistry.h"
#include "sync/control/SyncRuntime.h"
#include "sync/control/SyncStatusText.h"

#include <QSignalSpy>
#include <QSqlQuery>
#include <QTest>

using namespace synccontrol;

namespace {

using Device = syncrig::RuntimeDevice<journalfix::ModelTransport>;
using syncrig::AccountReply;

} // namespace

class RuntimeSyncTest : public QObject {
    Q_OBJECT

private slots:
    void twoWorkspacesConvergeAndAReviewIsSettled()
    {
        syncserver::SyncServerModel server;
        Device a(server, syncrig::account, syncrig::installationA);
        Device b(server, syncrig::account, syncrig::installationB);
        const QString folder = a.workspace.store().addFolder(QStringLiteral("甲"));
        const QString caseId =
                a.workspace.store().addRecord(fixtures::newRecord(folder, QStringLiteral("问出行")), {}, {}, false, {});

        QSignalSpy completedA(a.runtime.get(), &SyncRuntime::completed);
        a.runtime->setMode(QStringLiteral("manual")); // turning on runs at once
        QTRY_COMPARE_WITH_TIMEOUT(completedA.size(), 1, 10000);
        QCOMPARE(completedA[0][0].toBool(), true);
        QCOMPARE(syncStatusText(*a.runtime), QStringLiteral("已同步"));

        b.runtime->setMode(QStringLiteral("manual"));
        QTRY_COMPARE_WITH_TIMEOUT(syncStatusText(*b.runtime), QStringLiteral("已同步"), 10000);
        QCOMPARE(b.value("SELECT json_extract(payload,'$.question') FROM records WHERE id=?", caseId),
                QStringLiteral("问出行"));
        QCOMPARE(b.value("SELECT name FROM folders WHERE id=?", folder), QStringLiteral("甲"));

        // A catches up with what B's first run sent; after that, with nothing
        // new anywhere, a run asks only for the epoch and the heads.
        QCOMPARE(a.syncNow().code, QString());
        server.log.clear();
        QCOMPARE(a.syncNow().code, QString());
        QCOMPARE(server.log, QStringList{QStringLiteral("recovery?heads=1")});

        // The same judgment edited on both sides: the later one becomes a review.
        a.workspace.store().saveJudgment(caseId, QStringLiteral("甲"), QString());
        QCOMPARE(a.syncNow().code, QString());
        b.workspace.store().saveJudgment(caseId, QStringLiteral("乙"), QString());
        QSignalSpy attention(b.runtime.get(), &SyncRuntime::attentionRequired);
        QCOMPARE(b.syncNow().code, QStringLiteral("SYNC_REVIEW_REQUIRED"));
        QTRY_COMPARE(b.runtime->status(), QStringLiteral("同步需要处理"));
        QCOMPARE(attention.size(), 1);
        const QJsonArray reviews = b.runtime->reviews();
        QCOMPARE(reviews.size(), 1);
        QCOMPARE(b.value("SELECT json_extract(payload,'$.judgment') FROM records WHERE id=?", caseId),
                QStringLiteral("乙"));

        // The user takes the cloud's version; the next run applies it.
        b.runtime->resolve({{reviews.at(0).toObject().value("id").toString(), false}});
        QCOMPARE(b.syncNow().code, QString());
        QVERIFY(b.runtime->reviews().isEmpty());
        QCOMPARE(b.value("SELECT json_extract(payload,'$.judgment') FROM records WHERE id=?", caseId),
                QStringLiteral("甲"));
        QCOMPARE(syncStatusText(*b.runtime), QStringLiteral("已同步"));
    }
};

SHIYUAN_TEST(RuntimeSyncTest)

#include "RuntimeSyncTest.moc"
