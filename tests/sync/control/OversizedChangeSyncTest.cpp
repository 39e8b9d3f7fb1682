// Texts stored beyond the byte limit by an older version on one of two devices
// of an account: a change too large for any request is named and left out, the
// other changes reach the other device, and shortening the text sends it; a
// text beyond the byte limit that fits a request arrives on the other device as
// it is, with the changes beside it.
#include "ServerFixture.h"
#include "StoreFixtures.h"
#include "support/SyncRig.h"
#include "support/TestRegistry.h"
#include "sync/control/SyncRuntime.h"
#include "sync/control/SyncStatusText.h"

#include <QSignalSpy>
#include <QSqlQuery>
#include <QTest>

#include <stdexcept>

using namespace synccontrol;

namespace {

using Device = syncrig::RuntimeDevice<journalfix::ModelTransport>;
using syncrig::AccountReply;

} // namespace

class OversizedChangeSyncTest : public QObject {
    Q_OBJECT

private slots:
    void anOversizedChangeIsNamedAndTheOthersSync()
    {
        syncserver::SyncServerModel server;
        Device a(server, syncrig::account, syncrig::installationA);
        Device b(server, syncrig::account, syncrig::installationB);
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

    void aTextBeyondTheByteLimitArrivesAsItIs()
    {
        syncserver::SyncServerModel server;
        Device a(server, syncrig::account, syncrig::installationA);
        Device b(server, syncrig::account, syncrig::installationB);
        Store& store = a.workspace.store();
        const QString folder = store.addFolder(QStringLiteral("甲"));
        const QString heavyCase = store.addRecord(fixtures::newRecord(folder, QStringLiteral("问出行")), {}, {}, false, {});
        const QString other = store.addRecord(fixtures::newRecord(folder, QStringLiteral("问婚姻")), {}, {}, false, {});
        a.runtime->setMode(QStringLiteral("manual"));
        QTRY_COMPARE_WITH_TIMEOUT(syncStatusText(*a.runtime), QStringLiteral("已同步"), 30000);
        b.runtime->setMode(QStringLiteral("manual"));
        QTRY_COMPARE_WITH_TIMEOUT(syncStatusText(*b.runtime), QStringLiteral("已同步"), 30000);

        // A judgment and a note of about 100 KB in 100 clusters, as an older version (which
        // counted clusters only) stored and uploaded them, and an ordinary change beside them.
        const QString judgment = QString(QStringLiteral("a") + QString(500, QChar(0x0301))).repeated(100);
        const QString note = QString(QStringLiteral("b") + QString(500, QChar(0x0300))).repeated(100);
        store.transact([&] {
            store.execute(QStringLiteral("UPDATE records SET payload=json_set(payload,'$.judgment',?) WHERE id=?"),
                    {judgment, heavyCase});
            store.execute(QStringLiteral("INSERT INTO notes(id,record,content,created_at,updated_at) "
                                         "VALUES(?,?,?,'2026-05-01T08:00:00.000Z','2026-05-01T08:00:00.000Z')"),
                    {QStringLiteral("cccccccc-cccc-4ccc-8ccc-cccccccccccc"), heavyCase, note});
        }, false);
        store.saveJudgment(other, QStringLiteral("后来的断语"), QString());
        QCOMPARE(a.syncNow().code, QString());

        QCOMPARE(b.syncNow().code, QString());
        QCOMPARE(b.judgment(heavyCase), judgment);
        QSqlQuery notes = b.workspace.store().execute(QStringLiteral("SELECT content FROM notes WHERE record=?"), {heavyCase});
        QVERIFY(notes.next());
        QCOMPARE(notes.value(0).toString(), note);
        QCOMPARE(b.judgment(other), QStringLiteral("后来的断语"));

        // And B's own saves keep to the limit, while its later changes still reach A.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                b.workspace.store().saveJudgment(other, judgment, QStringLiteral("后来的断语")));
        b.workspace.store().saveJudgment(other, QStringLiteral("乙的断语"), QStringLiteral("后来的断语"));
        QCOMPARE(b.syncNow().code, QString());
        QCOMPARE(a.syncNow().code, QString());
        QCOMPARE(a.judgment(other), QStringLiteral("乙的断语"));
        QCOMPARE(a.judgment(heavyCase), judgment);
    }

    // The same for a case group's name: 100 clusters of about 100 KB, stored and uploaded by an
    // older version, arrive as they are; B's own renames keep to the limit.
    void aGroupNameBeyondTheByteLimitArrivesAsItIs()
    {
        syncserver::SyncServerModel server;
        Device a(server, syncrig::account, syncrig::installationA);
        Device b(server, syncrig::account, syncrig::installationB);
        Store& store = a.workspace.store();
        const QString folder = store.addFolder(QStringLiteral("甲"));
        const QString first = store.addRecord(fixtures::newRecord(folder, QStringLiteral("问出行")), {}, {}, false, {});
        const QString second = store.addRecord(fixtures::newRecord(folder, QStringLiteral("问婚姻")), {}, {}, false, {});
        a.runtime->setMode(QStringLiteral("manual"));
        QTRY_COMPARE_WITH_TIMEOUT(syncStatusText(*a.runtime), QStringLiteral("已同步"), 30000);
        b.runtime->setMode(QStringLiteral("manual"));
        QTRY_COMPARE_WITH_TIMEOUT(syncStatusText(*b.runtime), QStringLiteral("已同步"), 30000);

        const QString name = QString(QStringLiteral("c") + QString(500, QChar(0x0301))).repeated(100);
        const QString groupId = QStringLiteral("dddddddd-dddd-4ddd-8ddd-dddddddddddd");
        store.transact([&] {
            store.execute(QStringLiteral("INSERT INTO case_groups VALUES(?,?,?,'c','2026-05-01T08:00:00.000Z')"),
                    {groupId, folder, name});
            store.execute(QStringLiteral("INSERT INTO case_group_members VALUES(?,?),(?,?)"),
                    {first, groupId, second, groupId});
        }, false);
        store.saveJudgment(second, QStringLiteral("后来的断语"), QString());
        QCOMPARE(a.syncNow().code, QString());

        QCOMPARE(b.syncNow().code, QString());
        Store& other = b.workspace.store();
        QSqlQuery group = other.execute(QStringLiteral("SELECT name FROM case_groups WHERE id=?"), {groupId});
        QVERIFY(group.next());
        QCOMPARE(group.value(0).toString(), name);
        group.finish();
        QCOMPARE(other.groupOfRecord(first), groupId);
        QCOMPARE(b.judgment(second), QStringLiteral("后来的断语"));

        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, other.renameGroup(groupId, name));
        other.renameGroup(groupId, QStringLiteral("乙的组"));
        QCOMPARE(b.syncNow().code, QString());
        QCOMPARE(a.syncNow().code, QString());
        QCOMPARE(store.groupOfRecord(second), groupId);
        QSqlQuery renamed = store.execute(QStringLiteral("SELECT name FROM case_groups WHERE id=?"), {groupId});
        QVERIFY(renamed.next());
        QCOMPARE(renamed.value(0).toString(), QStringLiteral("乙的组"));
    }
};

SHIYUAN_TEST(OversizedChangeSyncTest)

#include "OversizedChangeSyncTest.moc"
