// One entity on the server never stops the sync of an account: two devices of
// one account sync through the tests' sync server. An entity that a device
// cannot store is set aside by itself and named, what the rules allow is stored
// as it is, and every later change of either device reaches the other without a
// review of a device's own change.
#include "ServerFixture.h"
#include "StoreFixtures.h"
#include "support/SyncRig.h"
#include "support/SyncServer.h"
#include "support/TestRegistry.h"

#include <QJsonArray>
#include <QSqlQuery>
#include <QTest>

using syncrig::AccountReply;
using syncrig::account;
using syncrig::installationA;
using syncrig::installationB;

namespace {

using Device = syncrig::RuntimeDevice<journalfix::ModelTransport>;

// A chart cast on the device, in its history; the entry's id.
QString cast(Device& device, const QString& question)
{
    return device.store().appendHistory(QJsonObject{{"snapshot", fixtures::chartSnapshot()}, {"question", question}});
}

} // namespace

class IsolatedFaultSyncTest : public QObject {
    Q_OBJECT

private slots:
    void aServerEntityTheDeviceCannotStore_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("named");  // what the message names; empty when stored as it is
        QTest::newRow("a judgment of 349,525 characters (1 MB)")
                << "judgment" << "卦例「问出行」（断语不能超过10000个字符）";
        QTest::newRow("a case without its folder") << "folderId" << "卦例「问出行」（内容不完整或格式不符）";
        QTest::newRow("a history entry of 100 KB in 100 characters") << "history bytes" << QString();
        QTest::newRow("a history entry of 10,001 characters")
                << "history characters" << "排盘历史「问财」（断语不能超过10000个字符）";
    }

    void aServerEntityTheDeviceCannotStore()
    {
        QFETCH(QString, fault);
        QFETCH(QString, named);
        syncserver::SyncServerModel server;
        Device a(server, account, installationA);
        Device b(server, account, installationB);
        Store& store = a.store();
        const QString folder = store.addFolder(QStringLiteral("甲"));
        const QString odd = store.addRecord(fixtures::newRecord(folder, QStringLiteral("问出行")), {}, {}, false, {});
        const QString other = store.addRecord(fixtures::newRecord(folder, QStringLiteral("问归程")), {}, {}, false, {});
        store.saveJudgment(odd, QStringLiteral("原来的断语"), QString());
        const QString entry = cast(a, QStringLiteral("问财"));
        a.turnOn();
        b.turnOn();
        QCOMPARE(a.status() + b.status(), QStringLiteral("已同步已同步"));

        // Another client or an older version writes it to the server.
        const auto textOf = [](int clusters, int marks) {
            return QString(QString(QChar(0x65AD)) + QString(marks, QChar(0x0301))).repeated(clusters);
        };
        QString text;
        if (fault == QLatin1String("judgment")) {
            server.writeEntity("case:" + odd, {{"judgment", textOf(349525, 0)}});
        } else if (fault == QLatin1String("folderId")) {
            server.writeEntity("case:" + odd, {{"judgment", QStringLiteral("云端的断语")}}, {"folderId"});
        } else {
            text = fault == QLatin1String("history bytes") ? textOf(100, 500) : textOf(10001, 0);
            QJsonObject written = server.history.at(entry);
            QJsonObject draft = written.value("draft").toObject();
            draft.insert("judgment", text);
            written.insert("draft", draft);
            server.writeHistoryEntry(written);
        }
        const QString code = named.isEmpty() ? QString() : QStringLiteral("SYNC_ENTITY_SET_ASIDE");
        const QString historyJudgment =
                QStringLiteral("SELECT ifnull(json_extract(payload,'$.judgment'),'') FROM history WHERE id=?");
        for (Device* device : {&a, &b}) {
            const AccountReply reply = device->syncNow();
            QCOMPARE(reply.code, code);
            QVERIFY2(reply.message.contains(named), qPrintable(reply.message));
            QCOMPARE(device->status(), named.isEmpty() ? QStringLiteral("已同步") : QStringLiteral("部分云端资料未能存入本机"));
            QCOMPARE(device->detail(), reply.message);
            // What the device had stays as it was; what the rules allow is stored as it is.
            QCOMPARE(device->judgment(odd), QStringLiteral("原来的断语"));
            QCOMPARE(device->value(historyJudgment, entry), named.isEmpty() ? text : QString());
        }

        // Every later change of either device reaches the other, with no review.
        const QString later = store.addRecord(fixtures::newRecord(folder, QStringLiteral("问后事")), {}, {}, false, {});
        store.saveJudgment(other, QStringLiteral("甲的断语"), QString());
        const QString laterEntry = cast(a, QStringLiteral("问婚姻"));
        QCOMPARE(a.syncNow().code, code);
        QCOMPARE(b.syncNow().code, code);
        QCOMPARE(b.judgment(other), QStringLiteral("甲的断语"));
        QCOMPARE(b.value(QStringLiteral("SELECT folder FROM records WHERE id=?"), later), folder);
        QCOMPARE(b.value(QStringLiteral("SELECT id FROM history WHERE id=?"), laterEntry), laterEntry);
        b.store().saveJudgment(other, QStringLiteral("乙的断语"), QStringLiteral("甲的断语"));
        QVERIFY(b.store().flushEdits());
        QCOMPARE(b.syncNow().code, code);
        QCOMPARE(a.syncNow().code, code);
        QCOMPARE(a.judgment(other), QStringLiteral("乙的断语"));
    }
};

SHIYUAN_TEST(IsolatedFaultSyncTest)

#include "IsolatedFaultSyncTest.moc"
