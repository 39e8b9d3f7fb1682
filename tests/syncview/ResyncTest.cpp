// The way out of the refusals that every run would repeat (a server restored
// from a backup, a recovery answered from a backup while local changes wait):
// the data-sync dialog offers "以本机资料重新同步", the user confirms, the
// binding is dropped in one transaction with every local row and change kept,
// and the next run uploads the local data through the tests' sync server.
#include "ControlFixture.h"
#include "ReplacedRig.h"
#include "ServerFixture.h"
#include "StoreFixtures.h"
#include "store/CipherDriver.h"
#include "store/SyncChangeQueue.h"
#include "store/SyncGroups.h"
#include "support/ChildProcess.h"
#include "support/TestRegistry.h"
#include "support/SyncRig.h"
#include "support/WindowTest.h"
#include "sync/control/SyncRuntime.h"
#include "sync/control/SyncStatusText.h"
#include "sync/session/SyncBindingDrop.h"
#include "syncview/DataSyncDialog.h"

#include <QDialog>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <memory>

using namespace shiyuan::test;
using synccontrol::SyncRuntime;

namespace {

using Device = syncrig::RuntimeDevice<journalfix::ModelTransport>;

const QString& deviceA = syncrig::installationA;
const QString& deviceB = syncrig::installationB;

// The child's routine: drops the binding of device A in the workspace of the
// folder given, stopping at the named step; the third argument is the
// server's epoch.
int dropUntil(const QStringList& arguments)
{
    store::registerWorkspaceDrivers();
    Store store(arguments.at(0), nullptr, QByteArray());
    session::dropSyncBinding(store, {controlfix::account, deviceA, arguments.at(2)}, [&](const QString& at) {
        if (at == arguments.at(1)) {
            childprocess::reached();
        }
    });
    return 3;
}

// Both devices synced: one folder and two cases, the second judged.
struct Synced {
    Synced() : a(server, controlfix::account, deviceA), b(server, controlfix::account, deviceB)
    {
        Store& store = a.workspace.store();
        folder = store.addFolder(QStringLiteral("甲"));
        first = store.addRecord(fixtures::newRecord(folder, QStringLiteral("问出行")), {}, {}, false, {});
        second = store.addRecord(fixtures::newRecord(folder, QStringLiteral("问考试")), {}, {}, false, {});
        store.saveJudgment(second, QStringLiteral("可成"), QString());
        a.runtime->setMode(QStringLiteral("manual"));
        b.runtime->setMode(QStringLiteral("manual"));
    }
    bool converge()
    {
        return a.syncNow().code.isEmpty() && b.syncNow().code.isEmpty() && a.syncNow().code.isEmpty();
    }
    // The server comes back from a backup taken before the second case: a
    // new epoch, the old one as its source, every session gone.
    void restoreServerWithoutSecondCase()
    {
        server.sourceEpoch = server.epoch;
        server.epoch = QUuid::createUuid().toString(QUuid::WithoutBraces);
        server.restored = true;
        server.entities.erase(QStringLiteral("case:") + second);
        server.forgetSessions();
    }

    syncserver::SyncServerModel server;
    Device a;
    Device b;
    QString folder;
    QString first;
    QString second;
};

template <class T = QWidget>
T* named(QWidget* root, const char* name)
{
    return findNamed<T>(root, QString::fromLatin1(name));
}

// Every sync metadata row and every content row, for comparing whole states.
QStringList snapshot(Store& store)
{
    QStringList rows;
    QSqlQuery query = store.execute(QStringLiteral(
            "SELECT 'm',key,value FROM metadata WHERE key LIKE 'sync.%' AND key<>'sync.runtime' UNION ALL SELECT 'f',id,name FROM folders "
            "UNION ALL SELECT 'r',id,payload FROM records UNION ALL SELECT 'n',id,content FROM notes ORDER BY 1,2"));
    while (query.next()) {
        rows.append(query.value(0).toString() + ' ' + query.value(1).toString() + ' ' + query.value(2).toString());
    }
    return rows;
}

int count(Store& store, const QString& sql)
{
    QSqlQuery query = store.execute(sql);
    return query.next() ? query.value(0).toInt() : -1;
}

} // namespace

SHIYUAN_TEST_CHILD(dropUntil)

class ResyncTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup()
    {
        closeAllWindows();
    }

    // After a server restore that cannot be proved every run stops; the
    // dialog's way out keeps the local data, uploads what the backup lacked,
    // and the other device gets it.
    void restoredServerResyncsFromTheDialog()
    {
        Synced rig;
        QVERIFY(rig.converge());
        // A push receipt still pending: a restored server cannot be shown
        // what this workspace confirmed.
        rig.a.workspace.store().saveJudgment(rig.first, QStringLiteral("宜缓"), QString());
        rig.a.workspace.put("sync.evidence.zeduza.receipt." + rig.server.epoch + ".999", {{"pending", true}});
        rig.restoreServerWithoutSecondCase();
        QCOMPARE(rig.a.syncNow().code, QStringLiteral("SYNC_SERVER_RESTORED"));
        QCOMPARE(rig.a.syncNow().code, QStringLiteral("SYNC_SERVER_RESTORED"));  // for ever, on its own
        QVERIFY(rig.a.runtime->needsResync());

        bool checked = false;
        whenModal([&](QWidget* widget) {
            auto* dialog = qobject_cast<QDialog*>(widget);
            auto closing = qScopeGuard([dialog] { dialog->reject(); });
            auto* resync = named<QPushButton>(dialog, "syncResync");
            QVERIFY(resync->isVisible());
            QCOMPARE(resync->text(), QStringLiteral("以本机资料重新同步"));
            QVERIFY(named(dialog, "syncStatusReading")->property("plainText").toString().contains(
                    QStringLiteral("云同步暂时暂停，本机资料已保留。")));

            // "No" changes nothing.
            {
                MessageBoxCatcher boxes(QMessageBox::No);
                QTest::mouseClick(resync, Qt::LeftButton);
                QVERIFY(boxes.waitForBoxes(1));
                QCOMPARE(boxes.seen().at(0).title, QStringLiteral("以本机资料重新同步"));
                QVERIFY(boxes.seen().at(0).text.contains(QStringLiteral("保留本机全部卦例")));
            }
            QVERIFY(rig.a.runtime->needsResync());
            QCOMPARE(rig.a.value("SELECT json_extract(value,'$.serverEpoch') FROM metadata WHERE key='sync.server'"),
                    rig.server.sourceEpoch);

            MessageBoxCatcher boxes(QMessageBox::Yes);
            QTest::mouseClick(resync, Qt::LeftButton);
            QVERIFY(boxes.waitForBoxes(1));
            QVERIFY(!resync->isVisible());
            QTRY_VERIFY_WITH_TIMEOUT(!rig.a.runtime->busy(), 15000);
            QCOMPARE(rig.a.runtime->failureCode() + rig.a.runtime->detail(), QString());
            QCOMPARE(synccontrol::syncStatusText(*rig.a.runtime), QStringLiteral("已同步"));
            QVERIFY(!resync->isVisible());
            checked = true;
        });
        showDataSyncDialog(nullptr, rig.a.workspace.store(), rig.a.transport, *rig.a.runtime);
        QVERIFY(checked);

        // Nothing local was lost; the server holds the case its backup lacked
        // and the edit made while it was away.
        QCOMPARE(rig.a.judgment(rig.first), QStringLiteral("宜缓"));
        QCOMPARE(rig.a.judgment(rig.second), QStringLiteral("可成"));
        QCOMPARE(rig.a.value("SELECT json_extract(value,'$.serverEpoch') FROM metadata WHERE key='sync.server'"),
                rig.server.epoch);
        const auto live = rig.server.livePayloads();
        QCOMPARE(live.value("case:" + rig.second).value("judgment").toString(), QStringLiteral("可成"));
        QCOMPARE(live.value("case:" + rig.first).value("judgment").toString(), QStringLiteral("宜缓"));
        QCOMPARE(rig.a.syncNow().code, QString());

        // The other device had nothing pending: the restore is proved for it
        // and it catches up by itself.
        QCOMPARE(rig.b.syncNow().code, QString());
        QCOMPARE(rig.b.judgment(rig.first), QStringLiteral("宜缓"));
        QCOMPARE(rig.b.judgment(rig.second), QStringLiteral("可成"));
        QVERIFY(!rig.b.runtime->needsResync());
    }

    // A case the restored server lacks, changed here while it was away: the change of some of its
    // fields makes no case on the server; kept over the server's side, the case goes up whole and
    // the other device takes it.
    void aCaseTheRestoredServerLacksGoesUpWhole()
    {
        Synced rig;
        QVERIFY(rig.converge());
        Store& store = rig.a.workspace.store();
        store.saveJudgment(rig.second, QStringLiteral("宜守"), QStringLiteral("可成"));
        rig.a.workspace.put("sync.evidence.zeduza.receipt." + rig.server.epoch + ".999", {{"pending", true}});
        rig.restoreServerWithoutSecondCase();
        QCOMPARE(rig.a.syncNow().code, QStringLiteral("SYNC_SERVER_RESTORED"));
        AccountReply reply = rig.a.wait([&](SyncRuntime::Done done) { rig.a.runtime->resyncFromLocal(std::move(done)); });
        for (int round = 0; round < 3 && reply.code == QLatin1String("SYNC_REVIEW_REQUIRED"); ++round) {
            QMap<QString, bool> keepLocal;
            for (const QJsonValue& review : store.recordChanges()->reviews()) {
                keepLocal.insert(review.toObject().value(QStringLiteral("id")).toString(), true);
            }
            store.recordChanges()->resolve(keepLocal);
            reply = rig.a.syncNow();
        }
        QVERIFY2(reply.code.isEmpty(), qPrintable(reply.code + ' ' + reply.message));
        const QJsonObject held = rig.server.livePayloads().value("case:" + rig.second);
        QCOMPARE(held.value("judgment").toString(), QStringLiteral("宜守"));
        QCOMPARE(held.value("title").toString(), QStringLiteral("问考试"));
        QCOMPARE(rig.b.syncNow().code, QString());
        QCOMPARE(rig.b.judgment(rig.second), QStringLiteral("宜守"));
    }

    // The same case taken on the cloud's side, gone: the other device, which still holds it from
    // before the restore, neither proves it back nor re-sends it from its data unasked, and the
    // device that answered never gets it again.
    void aCaseTheRestoredServerLacksStaysGoneWhenTheCloudIsTaken_data()
    {
        QTest::addColumn<bool>("resync");
        QTest::newRow("the other device proves the lost state") << false;
        QTest::newRow("the other device re-syncs from its data") << true;
    }
    void aCaseTheRestoredServerLacksStaysGoneWhenTheCloudIsTaken()
    {
        QFETCH(bool, resync);
        Synced rig;
        QVERIFY(rig.converge());
        Store& store = rig.a.workspace.store();
        store.saveJudgment(rig.second, QStringLiteral("宜守"), QStringLiteral("可成"));
        rig.a.workspace.put("sync.evidence.zeduza.receipt." + rig.server.epoch + ".999", {{"pending", true}});
        rig.restoreServerWithoutSecondCase();
        QCOMPARE(rig.a.syncNow().code, QStringLiteral("SYNC_SERVER_RESTORED"));
        const AccountReply asked =
                rig.a.wait([&](SyncRuntime::Done done) { rig.a.runtime->resyncFromLocal(std::move(done)); });
        QCOMPARE(asked.code, QStringLiteral("SYNC_REVIEW_REQUIRED"));
        const QJsonArray reviews = rig.a.runtime->reviews();
        QCOMPARE(reviews.size(), 1);
        QCOMPARE(reviews.at(0).toObject().value("targetId").toString(), rig.second);
        QVERIFY(reviews.at(0).toObject().value("response").toObject().value("deleted").toBool());
        rig.a.runtime->resolve({{reviews.at(0).toObject().value("id").toString(), false}});
        QCOMPARE(count(store, "SELECT count(*) FROM records WHERE id='" + rig.second + "'"), 0);
        QCOMPARE(rig.a.syncNow().code, QString());

        const AccountReply other = resync
                ? rig.b.wait([&](SyncRuntime::Done done) { rig.b.runtime->resyncFromLocal(std::move(done)); })
                : rig.b.syncNow();
        QVERIFY(!rig.server.livePayloads().contains("case:" + rig.second));
        if (other.code == QLatin1String("SYNC_REVIEW_REQUIRED")) {
            // Its copy meets the deletion the other user chose: this user is asked, and takes it too.
            const QJsonArray own = rig.b.runtime->reviews();
            QCOMPARE(own.size(), 1);
            QCOMPARE(own.at(0).toObject().value("targetId").toString(), rig.second);
            rig.b.runtime->resolve({{own.at(0).toObject().value("id").toString(), false}});
        } else {
            QCOMPARE(other.code, QString());
        }
        QCOMPARE(rig.b.syncNow().code, QString());
        QCOMPARE(rig.a.syncNow().code, QString());
        QVERIFY(!rig.server.livePayloads().contains("case:" + rig.second));
        QCOMPARE(count(store, "SELECT count(*) FROM records WHERE id='" + rig.second + "'"), 0);
        QCOMPARE(count(rig.b.workspace.store(), "SELECT count(*) FROM records WHERE id='" + rig.second + "'"), 0);
        QCOMPARE(rig.a.judgment(rig.first), rig.b.judgment(rig.first));
    }

    // Both devices re-sync after a restore that neither can prove; one deleted a case and its note
    // meanwhile, and the other's re-sync sent them again unchanged at new versions. The deletion
    // meets only what its user saw: it goes up without a question, and the other device drops the
    // case too.
    void aDeletionMeetingContentSentAgainGoesUp()
    {
        Synced rig;
        Store& store = rig.b.workspace.store();
        rig.a.workspace.store().saveNote(rig.second, QStringLiteral("初记"), {});
        QVERIFY(rig.converge());
        QVERIFY(rig.b.syncNow().code.isEmpty());
        const syncserver::SyncServerModel::Backup before = rig.server.backup();
        for (Device* device : {&rig.a, &rig.b}) {
            device->workspace.put("sync.evidence.zeduza.receipt." + rig.server.epoch + ".999", {{"pending", true}});
        }
        rig.server.restoreBackup(before);
        store.removeRecord(rig.second);
        for (Device* device : {&rig.a, &rig.b}) {
            QCOMPARE(device->syncNow().code, QStringLiteral("SYNC_SERVER_RESTORED"));
            const AccountReply reply =
                    device->wait([&](SyncRuntime::Done done) { device->runtime->resyncFromLocal(std::move(done)); });
            QVERIFY2(reply.code.isEmpty(), qPrintable(reply.code + ' ' + reply.message));
        }
        QCOMPARE(store.recordChanges()->reviews().size(), 0);
        QVERIFY(!rig.server.livePayloads().contains("case:" + rig.second));
        QCOMPARE(rig.a.syncNow().code, QString());
        QCOMPARE(count(rig.a.workspace.store(), "SELECT count(*) FROM records WHERE id='" + rig.second + "'"), 0);
        QCOMPARE(count(rig.a.workspace.store(), QStringLiteral("SELECT count(*) FROM notes")), 0);
    }

    // A restored server that lacks a history entry and a case group made
    // after its backup: a fresh session's full pulls would take them away, so
    // the way out sends them again and both devices keep them.
    void historyAndGroupsComeBackWithTheResync()
    {
        Synced rig;
        QVERIFY(rig.converge());
        const syncserver::SyncServerModel::Backup before = rig.server.backup();
        Store& store = rig.a.workspace.store();
        const QString entry = store.appendHistory(
                QJsonObject{{"snapshot", fixtures::chartSnapshot()}, {"question", QStringLiteral("问归期")}});
        store.joinGroup(rig.second, rig.first, false, QStringLiteral("归途"));
        QVERIFY(rig.converge());
        const QString grouped = replacedfix::groups(store);
        QVERIFY(!grouped.isEmpty());
        QCOMPARE(replacedfix::groups(rig.b.workspace.store()), grouped);

        rig.a.workspace.put("sync.evidence.zeduza.receipt." + rig.server.epoch + ".999", {{"pending", true}});
        rig.server.restoreBackup(before);
        QCOMPARE(rig.a.syncNow().code, QStringLiteral("SYNC_SERVER_RESTORED"));
        const AccountReply resynced =
                rig.a.wait([&](SyncRuntime::Done done) { rig.a.runtime->resyncFromLocal(std::move(done)); });
        QVERIFY2(resynced.code.isEmpty(), qPrintable(resynced.code + ' ' + resynced.message));
        QCOMPARE(rig.a.syncNow().code, QString());

        QCOMPARE(rig.a.value(QStringLiteral("SELECT count(*) FROM history WHERE id=?"), entry), QStringLiteral("1"));
        QCOMPARE(replacedfix::groups(store), grouped);
        QVERIFY(rig.server.history.count(entry) == 1);
        QCOMPARE(rig.b.syncNow().code, QString());
        QCOMPARE(rig.b.value(QStringLiteral("SELECT count(*) FROM history WHERE id=?"), entry), QStringLiteral("1"));
        QCOMPARE(replacedfix::groups(rig.b.workspace.store()), grouped);
    }

    // A restored server that holds a case group at an older version than this
    // device knew: the re-sync does not stop on versions the old server gave,
    // and the rename made since the backup is asked and kept.
    void aGroupTheRestoredServerHoldsOlderIsAsked()
    {
        Synced rig;
        Store& store = rig.a.workspace.store();
        store.joinGroup(rig.second, rig.first, false, QStringLiteral("归途"));
        QVERIFY(rig.converge());
        const syncserver::SyncServerModel::Backup before = rig.server.backup();
        const QString group = rig.a.value(QStringLiteral("SELECT id FROM case_groups"));
        store.renameGroup(group, QStringLiteral("远行"));
        QVERIFY(rig.converge());

        rig.a.workspace.put("sync.evidence.zeduza.receipt." + rig.server.epoch + ".999", {{"pending", true}});
        rig.server.restoreBackup(before);
        QCOMPARE(rig.a.syncNow().code, QStringLiteral("SYNC_SERVER_RESTORED"));
        const AccountReply resynced =
                rig.a.wait([&](SyncRuntime::Done done) { rig.a.runtime->resyncFromLocal(std::move(done)); });
        QCOMPARE(resynced.code, QStringLiteral("SYNC_REVIEW_REQUIRED"));
        QMap<QString, bool> keepLocal;
        for (const QJsonValue& review : store.groupChanges()->reviews()) {
            keepLocal.insert(review.toObject().value(QStringLiteral("id")).toString(), true);
        }
        QCOMPARE(keepLocal.size(), 1);
        store.groupChanges()->resolve(keepLocal);
        QCOMPARE(rig.a.syncNow().code, QString());
        QCOMPARE(rig.a.syncNow().code, QString());
        QCOMPARE(rig.a.value(QStringLiteral("SELECT name FROM case_groups")), QStringLiteral("远行"));
        QCOMPARE(rig.b.syncNow().code, QString());
        QCOMPARE(rig.b.value(QStringLiteral("SELECT name FROM case_groups")), QStringLiteral("远行"));
    }

    // A group one device took apart after the restore stays so when another device proves the
    // lost state that held it: neither device's next run stops on the group's version.
    void aGroupTakenApartSinceTheRestoreStaysSo()
    {
        Synced rig;
        Store& store = rig.a.workspace.store();
        store.joinGroup(rig.second, rig.first, false, QStringLiteral("归途"));
        QVERIFY(rig.converge());
        QVERIFY(rig.b.syncNow().code.isEmpty());
        const syncserver::SyncServerModel::Backup before = rig.server.backup();
        store.detachGroup(rig.second);
        rig.server.restoreBackup(before);
        for (Device* device : {&rig.a, &rig.b, &rig.a, &rig.b}) {
            const AccountReply reply = device->syncNow();
            QVERIFY2(reply.code.isEmpty(), qPrintable(reply.code + ' ' + reply.message));
        }
        QCOMPARE(replacedfix::groups(store), QString());
        QCOMPARE(replacedfix::groups(rig.b.workspace.store()), QString());
    }

    // A note one device wrote comes back from its proof of the lost state after the other device,
    // which never saw it, deleted its case since the restore: the server holds the note under a
    // deleted case. The device that holds the note is asked about that deletion instead of
    // stopping on a note without its case, and keeping its side brings the case back with the
    // note on both devices.
    void aNoteProvenBackUnderACaseDeletedSinceTheRestoreIsAsked()
    {
        Synced rig;
        QVERIFY(rig.converge());
        const QString note = rig.b.workspace.store().saveNote(rig.first, QStringLiteral("一路平安"), QJsonObject());
        QCOMPARE(rig.b.syncNow().code, QString());
        // The restored server lacks the note; the other device deletes the case on it, then the
        // note comes back, unchanged since, at a new version.
        const QString noteKey = QStringLiteral("note:") + note;
        QJsonObject proven = rig.server.entities.at(noteKey);
        rig.server.entities.erase(noteKey);
        QCOMPARE(rig.a.syncNow().code, QString());
        rig.a.workspace.store().removeRecord(rig.first);
        QCOMPARE(rig.a.syncNow().code, QString());
        proven.insert(QStringLiteral("serverVersion"), ++rig.server.revision);
        rig.server.entities[noteKey] = proven;

        const AccountReply asked = rig.b.syncNow();
        QVERIFY2(asked.code == QStringLiteral("SYNC_REVIEW_REQUIRED"), qPrintable(asked.code + ' ' + asked.message));
        const QJsonArray reviews = rig.b.runtime->reviews();
        QCOMPARE(reviews.size(), 1);
        QCOMPARE(reviews.at(0).toObject().value(QStringLiteral("targetId")).toString(), rig.first);
        rig.b.runtime->resolve({{reviews.at(0).toObject().value(QStringLiteral("id")).toString(), true}});
        for (Device* device : {&rig.b, &rig.a, &rig.b}) {
            const AccountReply reply = device->syncNow();
            QVERIFY2(reply.code.isEmpty(), qPrintable(reply.code + ' ' + reply.message));
        }
        for (Device* device : {&rig.a, &rig.b}) {
            QCOMPARE(device->value(QStringLiteral("SELECT content FROM notes WHERE record=?"), rig.first),
                    QStringLiteral("一路平安"));
        }
    }

    // A folder made after the backup is renamed on a device that cannot prove the lost state: the
    // re-sync sends the rename of a folder the restored server never held, which the server makes
    // no folder of (no device could store a folder of a name alone); it asks, and the folder kept
    // goes up whole.
    void aRenameOfAFolderTheRestoredServerNeverHeldIsAsked()
    {
        Synced rig;
        QVERIFY(rig.converge());
        const syncserver::SyncServerModel::Backup before = rig.server.backup();
        const QString made = rig.b.workspace.store().addFolder(QStringLiteral("乙"));
        QCOMPARE(rig.b.syncNow().code, QString());
        QCOMPARE(rig.a.syncNow().code, QString());
        rig.a.workspace.store().renameFolder(made, QStringLiteral("丙"));
        rig.a.workspace.put("sync.evidence.zeduza.receipt." + rig.server.epoch + ".999", {{"pending", true}});
        rig.server.restoreBackup(before);
        QCOMPARE(rig.a.syncNow().code, QStringLiteral("SYNC_SERVER_RESTORED"));
        const AccountReply resynced =
                rig.a.wait([&](SyncRuntime::Done done) { rig.a.runtime->resyncFromLocal(std::move(done)); });
        QVERIFY2(resynced.code == QStringLiteral("SYNC_REVIEW_REQUIRED"),
                qPrintable(resynced.code + ' ' + resynced.message));
        QMap<QString, bool> keepLocal;
        for (const QJsonValue& review : rig.a.runtime->reviews()) {
            keepLocal.insert(review.toObject().value(QStringLiteral("id")).toString(), true);
        }
        rig.a.runtime->resolve(keepLocal);
        for (Device* device : {&rig.a, &rig.b, &rig.a}) {
            const AccountReply reply = device->syncNow();
            QVERIFY2(reply.code.isEmpty(), qPrintable(reply.code + ' ' + reply.message));
        }
        for (Device* device : {&rig.a, &rig.b}) {
            QCOMPARE(device->value(QStringLiteral("SELECT name FROM folders WHERE id=?"), made), QStringLiteral("丙"));
        }
    }

    // A recovery answered from a backup while local changes wait refuses on
    // every run; the way out sends those changes, nothing is lost.
    void pendingChangesAfterABackupRecovery()
    {
        Synced rig;
        QVERIFY(rig.converge());
        rig.a.workspace.store().saveJudgment(rig.first, QStringLiteral("待定"), QString());
        rig.server.forgetSessions();
        rig.server.backupRestoredRecovery = true;
        const AccountReply refused = rig.a.syncNow();
        QCOMPARE(refused.code, QStringLiteral("SYNC_BACKUP_PENDING_REVIEW"));
        // Every later run is refused the same way, and the way out stays offered.
        QCOMPARE(rig.a.syncNow().code, QStringLiteral("SYNC_BACKUP_PENDING_REVIEW"));
        QVERIFY(rig.a.runtime->needsResync());
        QCOMPARE(rig.a.wait([&](SyncRuntime::Done done) { rig.a.runtime->resyncFromLocal(std::move(done)); }).code,
                QString());
        QCOMPARE(rig.a.judgment(rig.first), QStringLiteral("待定"));
        QCOMPARE(rig.server.livePayloads().value("case:" + rig.first).value("judgment").toString(),
                QStringLiteral("待定"));
        QCOMPARE(rig.b.syncNow().code, QString());
        QCOMPARE(rig.b.judgment(rig.first), QStringLiteral("待定"));
    }

    // The same with the waiting change's outbox row damaged meanwhile (a tool wrote into the
    // workspace): the way out sets the row aside and still sends the change.
    void aDamagedOutboxRowDoesNotStopTheWayOut()
    {
        Synced rig;
        QVERIFY(rig.converge());
        Store& store = rig.a.workspace.store();
        store.saveJudgment(rig.first, QStringLiteral("待定"), QString());
        rig.server.forgetSessions();
        rig.server.backupRestoredRecovery = true;
        QCOMPARE(rig.a.syncNow().code, QStringLiteral("SYNC_BACKUP_PENDING_REVIEW"));
        QVERIFY(rig.a.runtime->needsResync());
        QCOMPARE(count(store, QStringLiteral("SELECT count(*) FROM metadata WHERE key LIKE 'sync.outbox.zeduza.%'")), 1);
        store.execute(QStringLiteral("UPDATE metadata SET value='不是资料' WHERE key LIKE 'sync.outbox.zeduza.%'"));

        const AccountReply resynced =
                rig.a.wait([&](SyncRuntime::Done done) { rig.a.runtime->resyncFromLocal(std::move(done)); });
        QVERIFY2(resynced.code.isEmpty(), qPrintable(resynced.code + ' ' + resynced.message));
        QCOMPARE(QDir(store.dataDirectory() + QStringLiteral("/backups"))
                         .entryList({QStringLiteral("before-set-aside-*.sqlite")}, QDir::Files)
                         .size(),
                1);
        QCOMPARE(rig.server.livePayloads().value("case:" + rig.first).value("judgment").toString(),
                QStringLiteral("待定"));
        QCOMPARE(rig.b.syncNow().code, QString());
        QCOMPARE(rig.b.judgment(rig.first), QStringLiteral("待定"));
    }

    // Refusals: signed out, sync off, a run in flight; a failed epoch
    // inquiry leaves the binding as it was.
    void refusalsKeepTheBinding()
    {
        Synced rig;
        QVERIFY(rig.converge());
        Store& store = rig.a.workspace.store();
        const QStringList before = snapshot(store);
        rig.server.status = QStringLiteral("paused");
        QCOMPARE(rig.a.wait([&](SyncRuntime::Done done) { rig.a.runtime->resyncFromLocal(std::move(done)); }).code,
                QStringLiteral("SYNC_MAINTENANCE"));
        QCOMPARE(snapshot(store), before);
        rig.server.status = QStringLiteral("active");

        rig.a.runtime->setMode(QString());
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, rig.a.runtime->resyncFromLocal({}));
        QCOMPARE(snapshot(store), before);
    }

    // The drop is one transaction: killed at any step inside it, the
    // reopened workspace holds the old state exactly; killed after the
    // commit, the new one.
    void killedDropLeavesOldOrNew_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<bool>("dropped");
        QTest::newRow("released") << "released" << false;
        QTest::newRow("queued") << "queued" << false;
        QTest::newRow("dropped") << "dropped" << false;
        QTest::newRow("committed") << "committed" << true;
    }
    void killedDropLeavesOldOrNew()
    {
        QFETCH(QString, step);
        QFETCH(bool, dropped);
        Synced rig;
        QVERIFY(rig.converge());
        rig.a.workspace.store().saveJudgment(rig.first, QStringLiteral("未决"), QString());
        // The child works on a copy, so no other connection is open on it.
        QTemporaryDir copy;
        const QString dir = copy.path();
        rig.a.workspace.store().execute(QStringLiteral("VACUUM INTO ?"), {dir + "/workspace.sqlite"});
        QStringList before;
        {
            Store store(dir, nullptr, QByteArray());
            before = snapshot(store);
            QVERIFY(count(store, "SELECT count(*) FROM metadata WHERE key LIKE 'sync.session.%'") > 0);
            QVERIFY(count(store, "SELECT count(*) FROM metadata WHERE key LIKE 'sync.entity.%'") > 0);
        }

        QVERIFY(childprocess::killAtPoint("dropUntil", {dir, step, rig.server.epoch}));

        Store reopened(dir, nullptr, QByteArray());
        if (!dropped) {
            QCOMPARE(snapshot(reopened), before);
            return;
        }
        QCOMPARE(count(reopened, "SELECT count(*) FROM metadata WHERE key LIKE 'sync.session.%' OR key LIKE "
                                 "'sync.entity.%' OR key LIKE 'sync.evidence.%'"),
                0);
        QSqlQuery marker = reopened.execute(
                QStringLiteral("SELECT json_extract(value,'$.serverEpoch') FROM metadata WHERE key='sync.server'"));
        QVERIFY(marker.next());
        QCOMPARE(marker.value(0).toString(), rig.server.epoch);
        // Every folder, case and the preferences wait for upload; the edit
        // queued before keeps its one entry.
        QCOMPARE(count(reopened, "SELECT count(DISTINCT json_extract(value,'$.mutation.entityType')||':'||"
                                 "json_extract(value,'$.mutation.entityId')) FROM metadata WHERE key LIKE "
                                 "'sync.outbox.zeduza.%'"),
                4);
        QCOMPARE(count(reopened, "SELECT count(*) FROM metadata WHERE key LIKE 'sync.outbox.zeduza.%' AND "
                                 "json_extract(value,'$.mutation.entityId')='" + rig.first + "'"),
                1);
        QCOMPARE(count(reopened, "SELECT count(*) FROM records"), 2);
    }
};

SHIYUAN_TEST(ResyncTest)

#include "ResyncTest.moc"
