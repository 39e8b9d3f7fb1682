// A change too large for any request (a text stored before texts were limited
// in bytes) on one of two devices of an account: it is named and left out, the
// other changes reach the other device, and shortening the text sends it.
#include "ControlFixture.h"
#include "ServerFixture.h"
#include "StoreFixtures.h"
#include "support/TestRegistry.h"
#include "sync/control/SyncRuntime.h"
#include "sync/control/SyncStatusText.h"

#include <QSignalSpy>
#include <QSqlQuery>
#include <QTest>

#include <memory>
#include <optional>

using namespace synccontrol;

namespace {

struct Device {
    Device(syncserver::SyncServerModel& server, const QString& installation)
        : transport(server, controlfix::account, installation)
    {
        runtime = std::make_unique<SyncRuntime>(
                workspace.store(), transport, nullptr, [](SyncScheduler::Answer answer) { answer(true); });
        runtime->setActive(true);
    }

    AccountReply syncNow()
    {
        std::optional<AccountReply> result;
        runtime->syncNow([&](const AccountReply& reply) { result = reply; });
        (void)QTest::qWaitFor([&] { return result.has_value(); }, 30000);
        return result.value_or(AccountReply{{}, QStringLiteral("TIMEOUT"), {}, 0});
    }

    QString judgment(const QString& caseId)
    {
        QSqlQuery row = workspace.store().execute(
                QStringLiteral("SELECT json_extract(payload,'$.judgment') FROM records WHERE id=?"), {caseId});
        return row.next() ? row.value(0).toString() : QString();
    }

    controlfix::Workspace workspace;
    journalfix::ModelTransport transport;
    std::unique_ptr<SyncRuntime> runtime;
};

} // namespace

class OversizedChangeSyncTest : public QObject {
    Q_OBJECT

private slots:
    void anOversizedChangeIsNamedAndTheOthersSync()
    {
        syncserver::SyncServerModel server;
        Device a(server, QStringLiteral("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa"));
        Device b(server, QStringLiteral("bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb"));
        Store& store = a.workspace.store();
        const QString folder = store.addFolder(QStringLiteral("甲"));
        const QString large = store.addRecord(fixtures::newRecord(folder, QStringLiteral("问出行")), {}, {}, false, {});
        const QString other = store.addRecord(fixtures::newRecord(folder, QStringLiteral("问婚姻")), {}, {}, false, {});
        a.runtime->setMode(QStringLiteral("manual"));
        QTRY_COMPARE_WITH_TIMEOUT(syncStatusText(*a.runtime), QStringLiteral("已同步"), 30000);
        b.runtime->setMode(QStringLiteral("manual"));
        QTRY_COMPARE_WITH_TIMEOUT(syncStatusText(*b.runtime), QStringLiteral("已同步"), 30000);

        // A judgment of 4,010,000 bytes in 10,000 clusters, as an older version stored and queued it.
        const QString huge = QString(QStringLiteral("a") + QString(200, QChar(0x0301))).repeated(10000);
        store.transact([&] {
            store.execute(QStringLiteral("UPDATE records SET payload=json_set(payload,'$.judgment',?) WHERE id=?"),
                    {huge, large});
        }, false);
        store.saveJudgment(other, QStringLiteral("后来的断语"), QString());

        const AccountReply stopped = a.syncNow();
        QCOMPARE(stopped.code, QStringLiteral("SYNC_CHANGE_TOO_LARGE"));
        QCOMPARE(stopped.message, QStringLiteral("待上传资料过大，暂未上传：卦例「问出行」的断语。"
                                                 "请缩短后再同步；其他资料已照常同步。"));
        QCOMPARE(syncStatusText(*a.runtime), QStringLiteral("部分资料过大未同步"));
        QCOMPARE(a.runtime->detail(), stopped.message);

        // The later change reached the other device; the large one did not.
        QCOMPARE(b.syncNow().code, QString());
        QCOMPARE(b.judgment(other), QStringLiteral("后来的断语"));
        QCOMPARE(b.judgment(large), QString());

        // Shortening the text clears it: the next run sends the short text.
        store.saveJudgment(large, QStringLiteral("缩短了"), huge);
        QCOMPARE(a.syncNow().code, QString());
        QCOMPARE(syncStatusText(*a.runtime), QStringLiteral("已同步"));
        QCOMPARE(b.syncNow().code, QString());
        QCOMPARE(b.judgment(large), QStringLiteral("缩短了"));
    }
};

SHIYUAN_TEST(OversizedChangeSyncTest)

#include "OversizedChangeSyncTest.moc"
