// Two workspaces of one account sync through the tests' sync server by their
// runtimes, as the data-sync dialog drives them: sync turned on, a run asked
// for, and a conflicting edit settled by the user's choice. A deletion on one
// device that meets additions and edits of the other, in either order, ends in
// a review that the user settles, never in a failed run.
#include "ServerFixture.h"
#include "StoreFixtures.h"
#include "support/SyncRig.h"
#include "support/TestRegistry.h"
#include "sync/control/ReviewTexts.h"
#include "sync/control/SyncRuntime.h"
#include "sync/control/SyncStatusText.h"

#include <QSignalSpy>
#include <QSqlQuery>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>
#include <vector>

using namespace synccontrol;

namespace {

using Device = syncrig::RuntimeDevice<journalfix::ModelTransport>;
using syncrig::AccountReply;

// What a device holds of the library, one line per folder, case and note, in a fixed order.
QStringList libraryOf(Device& device)
{
    QStringList lines;
    QSqlQuery rows = device.store().execute(QStringLiteral(
            "SELECT 'folder '||name FROM folders UNION ALL "
            "SELECT 'case '||json_extract(payload,'$.question')||' '||ifnull(json_extract(payload,'$.judgment'),'') "
            "FROM records UNION ALL SELECT 'note '||content FROM notes ORDER BY 1"));
    while (rows.next()) {
        lines << rows.value(0).toString();
    }
    return lines;
}

// Every open review of the device (one answered waits only for its answer to go up), settled one
// way: the user's own side, or the cloud's.
void settleAll(Device& device, bool ownSide)
{
    QMap<QString, bool> choices;
    for (const QJsonValue& review : device.runtime->reviews()) {
        if (!review.toObject().value("resolutionId").isString()) {
            choices.insert(review.toObject().value("id").toString(), ownSide);
        }
    }
    device.runtime->resolve(choices);
}

QJsonObject noteWith(Device& device, const QString& caseId, const QString& content)
{
    for (const QJsonValue& note : device.store().notes(caseId)) {
        if (note.toObject().value("content").toString() == content) {
            return note.toObject();
        }
    }
    return {};
}

// The case groups of a device with their members.
const QString kGroupsWithMembers = QStringLiteral(
        "SELECT group_concat(g.name||':'||m.record) FROM case_groups g JOIN case_group_members m ON m.group_id=g.id");

// Runs of two devices in turn, each expected to go through.
void syncInTurn(Device& first, Device& later, int rounds)
{
    for (int round = 0; round < rounds; ++round) {
        QCOMPARE(syncrig::reason(first.syncNow()), QStringLiteral(" "));
        QCOMPARE(syncrig::reason(later.syncNow()), QStringLiteral(" "));
    }
}

// The user answers every open review of the device by its kind (the own side where `ownSide`
// says so) and returns how many were answered.
qsizetype answerByKind(Device& device, const std::function<bool(const QString&)>& ownSide)
{
    QMap<QString, bool> choices;
    for (const QJsonValue& review : device.runtime->reviews()) {
        choices.insert(review.toObject().value("id").toString(), ownSide(review.toObject().value("kind").toString()));
    }
    device.runtime->resolve(choices);
    return choices.size();
}

// The device runs, taking the cloud's side in whatever further review comes, then both devices run
// in turn: they end holding the same library with no review open.
void settleThenConverge(Device& device, Device& other)
{
    for (int round = 0; round < 3; ++round) {
        device.syncNow();
        settleAll(device, false);
    }
    syncInTurn(other, device, 2);
    QVERIFY(device.runtime->reviews().isEmpty());
    QCOMPARE(libraryOf(device), libraryOf(other));
}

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

    // A and B are in sync with folders 甲 and 乙 and case 问出行 in 乙 with a note. A deletes folder
    // 乙 or the case; B, which has not seen that, edits the case's judgment and its note, adds a note
    // and (with a folder) adds a case with a judgment to 乙. Whichever device syncs first, the other
    // one's run ends in reviews of the meeting, never in a failure; the user keeps the edits and
    // additions, or the deletion, and both devices end with the same library.
    void aDeletionMeetsEditsOfTheOtherDevice_data()
    {
        QTest::addColumn<bool>("folder");        // A deletes the folder, else the case
        QTest::addColumn<bool>("deletionFirst"); // A's deletion reaches the server before B's edits
        QTest::addColumn<bool>("keepEdits");     // the user keeps B's edits and additions
        for (const bool folder : {true, false}) {
            for (const bool deletionFirst : {true, false}) {
                for (const bool keepEdits : {true, false}) {
                    QTest::addRow("%s deleted, %s, %s", folder ? "folder" : "case",
                            deletionFirst ? "deletion synced first" : "edits synced first",
                            keepEdits ? "edits kept" : "deletion kept")
                            << folder << deletionFirst << keepEdits;
                }
            }
        }
    }

    void aDeletionMeetsEditsOfTheOtherDevice()
    {
        QFETCH(bool, folder);
        QFETCH(bool, deletionFirst);
        QFETCH(bool, keepEdits);
        syncserver::SyncServerModel server;
        Device a(server, syncrig::account, syncrig::installationA);
        Device b(server, syncrig::account, syncrig::installationB);
        const QString kept = a.store().addFolder(QStringLiteral("甲"));
        const QString second = a.store().addFolder(QStringLiteral("乙"));
        const QString caseId =
                a.store().addRecord(fixtures::newRecord(second, QStringLiteral("问出行")), {}, {}, false, {});
        a.store().saveNote(caseId, QStringLiteral("原批注"), QJsonObject());
        a.turnOn();
        b.turnOn();
        QCOMPARE(a.syncNow().code, QString());
        const QStringList synced = libraryOf(a);
        QCOMPARE(libraryOf(b), synced);

        if (folder) {
            a.store().removeFolder(second);
        } else {
            a.store().removeRecord(caseId);
        }
        b.store().saveJudgment(caseId, QStringLiteral("乙写的断语"), QString());
        QVERIFY(b.store().flushEdits());
        b.store().saveNote(caseId, QStringLiteral("乙改的批注"), noteWith(b, caseId, QStringLiteral("原批注")));
        b.store().saveNote(caseId, QStringLiteral("乙添的批注"), QJsonObject());
        if (folder) {
            const QString added =
                    b.store().addRecord(fixtures::newRecord(second, QStringLiteral("问归期")), {}, {}, false, {});
            b.store().saveJudgment(added, QStringLiteral("归期的断语"), QString());
            QVERIFY(b.store().flushEdits());
        }
        const QStringList edited = libraryOf(b);
        const QStringList deleted = libraryOf(a);

        Device& first = deletionFirst ? a : b;
        Device& later = deletionFirst ? b : a;
        QCOMPARE(first.syncNow().code, QString());
        QCOMPARE(syncrig::reason(later.syncNow()), QStringLiteral("SYNC_REVIEW_REQUIRED 同步内容有差异，请先核对"));
        QCOMPARE(later.status(), QStringLiteral("同步需要处理"));
        const QJsonArray reviews = later.runtime->reviews();
        QVERIFY(!reviews.isEmpty());
        // The device that deleted is shown its deletions against what the cloud keeps, with the
        // other device's texts that keeping the deletion would take (its judgment and the note it
        // added, which this device never held); the one that edited, its edits against the cloud's
        // deletion, with its texts that taking the deletion would take.
        QJsonObject ofCase = reviews.at(0).toObject();
        for (const QJsonValue& review : reviews) {
            if (review.toObject().value("targetId") == QJsonValue(caseId)) {
                ofCase = review.toObject();
            }
        }
        QCOMPARE(reviewTitle(ofCase) == QStringLiteral("删除差异"), !deletionFirst);
        const QString detail = reviewDetailText(ofCase, later.store());
        QCOMPARE(detail, deletionFirst ? QStringLiteral("本机：保留修改\n云端：已删除\n本机断语：乙写的断语\n"
                                                        "本机批注：乙改的批注\n本机批注：乙添的批注")
                                       : QStringLiteral("本机：已删除\n云端：保留记录\n云端断语：乙写的断语\n"
                                                        "云端新增批注：乙添的批注"));
        if (folder && !deletionFirst) {
            const QString folderDetail = reviewDetailText(reviews.at(1).toObject(), later.store());
            QVERIFY2(folderDetail.contains(QStringLiteral("云端新增卦例：问归期\n云端断语：归期的断语")),
                    qPrintable(folderDetail));
        }

        // The user keeps the edits (the cloud's side on A, its own on B) or the deletion.
        settleAll(later, deletionFirst == keepEdits);
        for (int round = 0; round < 3; ++round) {
            QCOMPARE(later.syncNow().code, QString());
            QCOMPARE(first.syncNow().code, QString());
        }
        QCOMPARE(later.status(), QStringLiteral("已同步"));
        QCOMPARE(first.status(), QStringLiteral("已同步"));
        QCOMPARE(libraryOf(a), keepEdits ? edited : deleted);
        QCOMPARE(libraryOf(b), keepEdits ? edited : deleted);
        QVERIFY(a.runtime->reviews().isEmpty());
        QVERIFY(b.runtime->reviews().isEmpty());

        // Neither device is stuck: a case made afterwards on either reaches the other.
        b.store().addRecord(fixtures::newRecord(kept, QStringLiteral("问后来")), {}, {}, false, {});
        QCOMPARE(b.syncNow().code, QString());
        QCOMPARE(a.syncNow().code, QString());
        QCOMPARE(libraryOf(a), libraryOf(b));
    }

    // A and B both write the judgment of 问出行; B syncs first, and A's run ends in a review of the
    // two judgments. Before settling it, A's user deletes the case: the deletion does not go over
    // B's judgment unseen, the review becomes one of the deletion ("删除差异") showing B's
    // judgment, and the user keeps the deletion or B's case. Where A instead moved the case (a
    // field B left alone), sent the move in a run that never reached the server and then deleted
    // the case, the move is not asked about: the deletion replaces it, and meets B's judgment in
    // the same review.
    void aDeletionWhileItsReviewIsOpenAsksTheUser_data()
    {
        QTest::addColumn<bool>("keepDeletion");
        QTest::addColumn<bool>("movedFirst");
        QTest::newRow("the deletion kept") << true << false;
        QTest::newRow("the cloud's case kept") << false << false;
        QTest::newRow("moved, then deleted; the deletion kept") << true << true;
        QTest::newRow("moved, then deleted; the cloud's case kept") << false << true;
    }

    void aDeletionWhileItsReviewIsOpenAsksTheUser()
    {
        QFETCH(bool, keepDeletion);
        QFETCH(bool, movedFirst);
        syncserver::SyncServerModel server;
        Device a(server, syncrig::account, syncrig::installationA);
        Device b(server, syncrig::account, syncrig::installationB);
        const QString folder = a.store().addFolder(QStringLiteral("甲"));
        const QString other = a.store().addFolder(QStringLiteral("乙"));
        const QString caseId = a.store().addRecord(fixtures::newRecord(folder, QStringLiteral("问出行")), {}, {}, false, {});
        a.turnOn();
        b.turnOn();
        syncInTurn(a, b, 1);
        if (movedFirst) {
            a.store().manageRecords({caseId}, folder, Store::RecordAction::Move, other, false, {});
        } else {
            a.store().saveJudgment(caseId, QStringLiteral("甲的断语"), QString());
        }
        b.store().saveJudgment(caseId, QStringLiteral("乙的断语"), QString());
        QVERIFY(a.store().flushEdits());
        QVERIFY(b.store().flushEdits());
        QCOMPARE(b.syncNow().code, QString());
        if (movedFirst) {
            a.transport.failOn = QStringLiteral("zeduza/push");
            QCOMPARE(a.syncNow().code, QStringLiteral("NETWORK_UNAVAILABLE"));
        } else {
            QCOMPARE(a.syncNow().code, QStringLiteral("SYNC_REVIEW_REQUIRED"));
        }

        a.store().removeRecord(caseId);
        QVERIFY(a.store().flushEdits());
        QCOMPARE(a.syncNow().code, QStringLiteral("SYNC_REVIEW_REQUIRED"));
        QCOMPARE(b.syncNow().code, QString());
        QCOMPARE(b.judgment(caseId), QStringLiteral("乙的断语"));
        const QJsonArray reviews = a.runtime->reviews();
        QCOMPARE(reviews.size(), 1);
        QCOMPARE(reviewTitle(reviews.at(0).toObject()), QStringLiteral("删除差异"));
        QCOMPARE(reviewDetailText(reviews.at(0).toObject(), a.store()),
                QStringLiteral("本机：已删除\n云端：保留记录\n云端断语：乙的断语"));

        settleAll(a, keepDeletion);
        syncInTurn(a, b, 2);
        for (Device* device : {&a, &b}) {
            QCOMPARE(device->value(QStringLiteral("SELECT count(*) FROM records WHERE id=?"), caseId),
                    keepDeletion ? QStringLiteral("0") : QStringLiteral("1"));
            QVERIFY(device->runtime->reviews().isEmpty());
        }
        if (!keepDeletion) {
            QCOMPARE(a.judgment(caseId), QStringLiteral("乙的断语"));
            QCOMPARE(a.value(QStringLiteral("SELECT folder FROM records WHERE id=?"), caseId), folder);
        }
        QCOMPARE(libraryOf(a), libraryOf(b));
    }

    // A deletes folder 乙 while B moves case 问归期 from 甲 into 乙 and writes its judgment; B syncs
    // first. A's review of the deletion names the case and its judgment, which keeping the deletion
    // takes with it, although A held the case before (in 甲), and the note A holds of it, which goes
    // with it too.
    void aDeletedFolderNamesWhatTheOtherDeviceMovedIntoIt_data()
    {
        QTest::addColumn<bool>("keepDeletion");
        QTest::newRow("the deletion kept") << true;
        QTest::newRow("the cloud's folder kept") << false;
    }

    void aDeletedFolderNamesWhatTheOtherDeviceMovedIntoIt()
    {
        QFETCH(bool, keepDeletion);
        syncserver::SyncServerModel server;
        Device a(server, syncrig::account, syncrig::installationA);
        Device b(server, syncrig::account, syncrig::installationB);
        const QString first = a.store().addFolder(QStringLiteral("甲"));
        const QString second = a.store().addFolder(QStringLiteral("乙"));
        const QString caseId = a.store().addRecord(fixtures::newRecord(first, QStringLiteral("问归期")), {}, {}, false, {});
        a.store().saveNote(caseId, QStringLiteral("甲的批注"), QJsonObject());
        a.turnOn();
        b.turnOn();
        syncInTurn(a, b, 1);
        a.store().removeFolder(second);
        b.store().manageRecords({caseId}, first, Store::RecordAction::Move, second, false, {});
        b.store().saveJudgment(caseId, QStringLiteral("乙的断语"), QString());
        QVERIFY(b.store().flushEdits());
        QCOMPARE(b.syncNow().code, QString());
        QCOMPARE(a.syncNow().code, QStringLiteral("SYNC_REVIEW_REQUIRED"));
        const QJsonArray reviews = a.runtime->reviews();
        QCOMPARE(reviews.size(), 1);
        QCOMPARE(reviewTitle(reviews.at(0).toObject()), QStringLiteral("删除差异"));
        QCOMPARE(reviewDetailText(reviews.at(0).toObject(), a.store()),
                QStringLiteral("本机：已删除\n云端：保留记录\n云端改动卦例：问归期\n云端断语：乙的断语\n本机批注：甲的批注"));

        settleAll(a, keepDeletion);
        syncInTurn(a, b, 2);
        for (Device* device : {&a, &b}) {
            QCOMPARE(device->value(QStringLiteral("SELECT group_concat(folder) FROM records WHERE id=?"), caseId),
                    keepDeletion ? QString() : second);
            QVERIFY(device->runtime->reviews().isEmpty());
        }
        QCOMPARE(libraryOf(a), libraryOf(b));
    }

    // B deletes folder 乙 while A writes a note in its case 问归期. B's deletion of the case meets
    // the note and B takes the cloud's case, leaving the folder's review open; A then writes a
    // second note. The folder's review names that note too, which B never held and keeping the
    // deletion takes.
    void aFolderDeletionNamesANoteWrittenAfterItsCaseWasKept()
    {
        syncserver::SyncServerModel server;
        Device a(server, syncrig::account, syncrig::installationA);
        Device b(server, syncrig::account, syncrig::installationB);
        const QString folder = a.store().addFolder(QStringLiteral("乙"));
        const QString caseId = a.store().addRecord(fixtures::newRecord(folder, QStringLiteral("问归期")), {}, {}, false, {});
        a.turnOn();
        b.turnOn();
        syncInTurn(a, b, 1);
        b.store().removeFolder(folder);
        QVERIFY(b.store().flushEdits());
        a.store().saveNote(caseId, QStringLiteral("先写的批注"), QJsonObject());
        QVERIFY(a.store().flushEdits());
        QCOMPARE(a.syncNow().code, QString());
        QCOMPARE(b.syncNow().code, QStringLiteral("SYNC_REVIEW_REQUIRED"));
        for (const QJsonValue& review : b.runtime->reviews()) {
            if (review.toObject().value("kind") == QJsonValue("case")) {
                b.runtime->resolve({{review.toObject().value("id").toString(), false}});
            }
        }
        a.store().saveNote(caseId, QStringLiteral("后写的批注"), QJsonObject());
        QVERIFY(a.store().flushEdits());
        QCOMPARE(a.syncNow().code, QString());

        QCOMPARE(b.syncNow().code, QStringLiteral("SYNC_REVIEW_REQUIRED"));
        QString detail;
        for (const QJsonValue& review : b.runtime->reviews()) {
            if (review.toObject().value("kind") == QJsonValue("folder")) {
                detail = reviewDetailText(review.toObject(), b.store());
            }
        }
        QVERIFY2(detail.contains(QStringLiteral("后写的批注")), qPrintable(detail));
    }

    // The other order: A's deletion of folder 乙 reaches the server first, then B moves case 问归期
    // into 乙. B is asked about the case's folder once: keeping its move brings 乙 back with the
    // case on both devices; taking the cloud's leaves the case in 甲 and 乙 gone from both. Where B
    // moved the case on into 丙 before its run, the first move is B's own and replaced by the
    // second: nothing is asked, and the case ends in 丙 on both devices.
    void aMoveIntoAFolderDeletedFirstIsAskedOnce_data()
    {
        QTest::addColumn<bool>("keepMove");
        QTest::addColumn<bool>("movedOn");
        QTest::addColumn<bool>("strict");
        QTest::newRow("the move kept") << true << false << false;
        QTest::newRow("the cloud's folder taken") << false << false << false;
        QTest::newRow("moved on before the run") << true << true << false;
        // A server that never brings a folder back by itself: the kept move brings it back first.
        QTest::newRow("the move kept, strict server") << true << false << true;
        QTest::newRow("the cloud's folder taken, strict server") << false << false << true;
    }

    void aMoveIntoAFolderDeletedFirstIsAskedOnce()
    {
        QFETCH(bool, keepMove);
        QFETCH(bool, movedOn);
        QFETCH(bool, strict);
        syncserver::SyncServerModel server;
        server.strict = strict;
        Device a(server, syncrig::account, syncrig::installationA);
        Device b(server, syncrig::account, syncrig::installationB);
        const QString first = a.store().addFolder(QStringLiteral("甲"));
        const QString second = a.store().addFolder(QStringLiteral("乙"));
        const QString third = a.store().addFolder(QStringLiteral("丙"));
        const QString caseId = a.store().addRecord(fixtures::newRecord(first, QStringLiteral("问归期")), {}, {}, false, {});
        a.turnOn();
        b.turnOn();
        syncInTurn(a, b, 1);
        a.store().removeFolder(second);
        QVERIFY(a.store().flushEdits());
        QCOMPARE(a.syncNow().code, QString());
        b.store().manageRecords({caseId}, first, Store::RecordAction::Move, second, false, {});
        QVERIFY(b.store().flushEdits());
        if (movedOn) {
            b.store().manageRecords({caseId}, second, Store::RecordAction::Move, third, false, {});
            QVERIFY(b.store().flushEdits());
            QCOMPARE(b.syncNow().code, QString());
        } else {
            QCOMPARE(b.syncNow().code, QStringLiteral("SYNC_REVIEW_REQUIRED"));
            const QJsonArray reviews = b.runtime->reviews();
            QCOMPARE(reviews.size(), 1);
            QCOMPARE(reviewDetailText(reviews.at(0).toObject(), b.store()), QStringLiteral("分类 · 本机：乙\n分类 · 云端：甲"));
            settleAll(b, keepMove);
        }

        syncInTurn(b, a, 2);
        for (Device* device : {&a, &b}) {
            QCOMPARE(device->value(QStringLiteral("SELECT folder FROM records WHERE id=?"), caseId),
                    movedOn ? third : keepMove ? second : first);
            QCOMPARE(device->value(QStringLiteral("SELECT count(*) FROM folders WHERE id=?"), second),
                    keepMove && !movedOn ? QStringLiteral("1") : QStringLiteral("0"));
            QVERIFY(device->runtime->reviews().isEmpty());
        }
        QCOMPARE(libraryOf(a), libraryOf(b));
    }

    // B moves case 问归期 into folder 乙, which A deletes. B's rounds are full ones (the server's
    // oldest kept change lay past B's cursor), which carry no deletion: B keeps the folder for its
    // move, knowing it live, and learns of the deletion only by what the round lacks. Keeping its
    // move, B brings the folder back first (or is asked about it), rather than send the move alone
    // for a server that refuses a change under a deleted folder on every run.
    void aMoveKeptIntoAFolderOnlyAFullRoundLacksBringsItBack_data()
    {
        QTest::addColumn<bool>("strict");
        QTest::newRow("lenient server") << false;
        QTest::newRow("strict server") << true;
    }

    void aMoveKeptIntoAFolderOnlyAFullRoundLacksBringsItBack()
    {
        QFETCH(bool, strict);
        syncserver::SyncServerModel server;
        server.strict = strict;
        Device a(server, syncrig::account, syncrig::installationA);
        Device b(server, syncrig::account, syncrig::installationB);
        const QString first = a.store().addFolder(QStringLiteral("甲"));
        const QString second = a.store().addFolder(QStringLiteral("乙"));
        const QString caseId = a.store().addRecord(fixtures::newRecord(first, QStringLiteral("问归期")), {}, {}, false, {});
        a.turnOn();
        b.turnOn();
        syncInTurn(a, b, 1);
        b.store().manageRecords({caseId}, first, Store::RecordAction::Move, second, false, {});
        QVERIFY(b.store().flushEdits());
        a.store().removeFolder(second);
        QVERIFY(a.store().flushEdits());
        QCOMPARE(syncrig::reason(a.syncNow()), QStringLiteral(" "));
        b.store().execute(QStringLiteral("INSERT INTO metadata(key,value) VALUES('sync.fullRound.zeduza','{\"minimumCursor\":0}')"));
        for (int round = 0; round < 3; ++round) {
            b.syncNow();
            settleAll(b, true);
            a.syncNow();
        }
        syncInTurn(a, b, 2);
        for (Device* device : {&a, &b}) {
            QCOMPARE(device->value(QStringLiteral("SELECT folder FROM records WHERE id=?"), caseId), second);
            QVERIFY(device->runtime->reviews().isEmpty());
        }
        QCOMPARE(libraryOf(a), libraryOf(b));
    }

    // A deletes folder 乙 first; B renames it and moves case 问归期 from 甲 into it. B keeps its
    // move, and later takes the cloud's deletion of the folder: the move, never sent, goes with it,
    // and the case, which the server still holds in 甲, returns there on B rather than vanish from B
    // alone.
    void aCaseMovedIntoAFolderWhoseCloudDeletionIsTakenReturnsToItsFolder_data()
    {
        QTest::addColumn<bool>("strict");
        QTest::newRow("lenient server") << false;
        QTest::newRow("strict server") << true;
    }

    void aCaseMovedIntoAFolderWhoseCloudDeletionIsTakenReturnsToItsFolder()
    {
        QFETCH(bool, strict);
        syncserver::SyncServerModel server;
        server.strict = strict;
        Device a(server, syncrig::account, syncrig::installationA);
        Device b(server, syncrig::account, syncrig::installationB);
        const QString first = a.store().addFolder(QStringLiteral("甲"));
        const QString second = a.store().addFolder(QStringLiteral("乙"));
        const QString caseId = a.store().addRecord(fixtures::newRecord(first, QStringLiteral("问归期")), {}, {}, false, {});
        a.turnOn();
        b.turnOn();
        syncInTurn(a, b, 1);
        a.store().removeFolder(second);
        QVERIFY(a.store().flushEdits());
        QCOMPARE(a.syncNow().code, QString());
        b.store().renameFolder(second, QStringLiteral("改"));
        b.store().manageRecords({caseId}, first, Store::RecordAction::Move, second, false, {});
        QVERIFY(b.store().flushEdits());
        QCOMPARE(b.syncNow().code, QStringLiteral("SYNC_REVIEW_REQUIRED"));
        QMap<QString, bool> caseKept;
        for (const QJsonValue& review : b.runtime->reviews()) {
            if (review.toObject().value("kind") == QLatin1String("case")) {
                caseKept.insert(review.toObject().value("id").toString(), true);
            }
        }
        QCOMPARE(caseKept.size(), 1);
        b.runtime->resolve(caseKept);
        settleThenConverge(b, a);
        for (Device* device : {&a, &b}) {
            QCOMPARE(device->value(QStringLiteral("SELECT folder FROM records WHERE id=?"), caseId), first);
            QCOMPARE(device->value(QStringLiteral("SELECT count(*) FROM folders WHERE id=?"), second), QStringLiteral("0"));
            QVERIFY(device->runtime->reviews().isEmpty());
        }
        QCOMPARE(libraryOf(a), libraryOf(b));
    }

    // A and B both move case 问归期 into 乙 and then write its judgment; A syncs first. B's move
    // meets the server holding the same folder, which asks nothing; B's judgment was written on
    // the version before A's and meets A's in a review rather than going over it unseen.
    void aLaterChangeBehindAMoveTheServerHoldsMeetsTheOtherDevicesText_data()
    {
        QTest::addColumn<bool>("keepOwn");
        QTest::newRow("B's judgment kept") << true;
        QTest::newRow("A's judgment taken") << false;
    }

    void aLaterChangeBehindAMoveTheServerHoldsMeetsTheOtherDevicesText()
    {
        QFETCH(bool, keepOwn);
        syncserver::SyncServerModel server;
        Device a(server, syncrig::account, syncrig::installationA);
        Device b(server, syncrig::account, syncrig::installationB);
        const QString first = a.store().addFolder(QStringLiteral("甲"));
        const QString second = a.store().addFolder(QStringLiteral("乙"));
        const QString caseId = a.store().addRecord(fixtures::newRecord(first, QStringLiteral("问归期")), {}, {}, false, {});
        const QString other = a.store().addRecord(fixtures::newRecord(first, QStringLiteral("问出行")), {}, {}, false, {});
        a.turnOn();
        b.turnOn();
        syncInTurn(a, b, 1);
        for (Device* device : {&a, &b}) {
            device->store().manageRecords({caseId}, first, Store::RecordAction::Move, second, false, {});
            // Another change between keeps the move and the judgment apart in the outbox.
            device->store().saveNote(other, device == &a ? QStringLiteral("甲另记") : QStringLiteral("乙另记"), QJsonObject());
            QVERIFY(device->store().flushEdits());
        }
        a.store().saveJudgment(caseId, QStringLiteral("甲的断语"), QString());
        b.store().saveJudgment(caseId, QStringLiteral("乙的断语"), QString());
        QVERIFY(a.store().flushEdits());
        QVERIFY(b.store().flushEdits());
        QCOMPARE(a.syncNow().code, QString());
        QCOMPARE(b.syncNow().code, QStringLiteral("SYNC_REVIEW_REQUIRED"));
        QStringList details;
        for (const QJsonValue& review : b.runtime->reviews()) {
            details << reviewDetailText(review.toObject(), b.store());
        }
        QVERIFY2(details.contains(QStringLiteral("本机：乙的断语\n云端：甲的断语")), qPrintable(details.join(" | ")));

        settleAll(b, keepOwn);
        syncInTurn(b, a, 2);
        for (Device* device : {&a, &b}) {
            QCOMPARE(device->judgment(caseId), keepOwn ? QStringLiteral("乙的断语") : QStringLiteral("甲的断语"));
            QCOMPARE(device->value(QStringLiteral("SELECT folder FROM records WHERE id=?"), caseId), second);
            QVERIFY(device->runtime->reviews().isEmpty());
        }
        QCOMPARE(libraryOf(a), libraryOf(b));
    }

    // A, alone, deletes a note, moves case 问归期 out of folder 乙 and then deletes 乙: its run
    // sends the move before the folder's deletion, so nothing asks A about its own changes, and B
    // ends with A's library.
    void aFolderDeletedAfterACaseMovedOutOfItAsksNothing()
    {
        syncserver::SyncServerModel server;
        Device a(server, syncrig::account, syncrig::installationA);
        Device b(server, syncrig::account, syncrig::installationB);
        const QString first = a.store().addFolder(QStringLiteral("甲"));
        const QString second = a.store().addFolder(QStringLiteral("乙"));
        const QString noted = a.store().addRecord(fixtures::newRecord(first, QStringLiteral("问出行")), {}, {}, false, {});
        a.store().saveNote(noted, QStringLiteral("批注"), QJsonObject());
        const QString moved = a.store().addRecord(fixtures::newRecord(second, QStringLiteral("问归期")), {}, {}, false, {});
        a.turnOn();
        b.turnOn();
        syncInTurn(a, b, 1);
        a.store().removeNote(noted, noteWith(a, noted, QStringLiteral("批注")));
        a.store().manageRecords({moved}, second, Store::RecordAction::Move, first, false, {});
        a.store().removeFolder(second);
        QVERIFY(a.store().flushEdits());
        QCOMPARE(syncrig::reason(a.syncNow()), QStringLiteral(" "));
        QVERIFY(a.runtime->reviews().isEmpty());
        QCOMPARE(b.syncNow().code, QString());
        QCOMPARE(libraryOf(b), libraryOf(a));
        QCOMPARE(b.value(QStringLiteral("SELECT folder FROM records WHERE id=?"), moved), first);
    }

    // A deletes case 问出行 (or its folder 乙) and syncs; B, which has not seen that, writes the
    // case's judgment and syncs: a review. While it is open B adds a note to the case, then takes
    // the cloud's deletion with the case shown: the note goes with the case, as with a deletion B
    // made, and is never asked about again.
    void aCloudDeletionTakenTakesWhatWasWrittenUnderIt_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::newRow("case deleted") << false;
        QTest::newRow("folder deleted") << true;
    }

    void aCloudDeletionTakenTakesWhatWasWrittenUnderIt()
    {
        QFETCH(bool, folder);
        syncserver::SyncServerModel server;
        Device a(server, syncrig::account, syncrig::installationA);
        Device b(server, syncrig::account, syncrig::installationB);
        a.store().addFolder(QStringLiteral("甲"));
        const QString second = a.store().addFolder(QStringLiteral("乙"));
        const QString caseId =
                a.store().addRecord(fixtures::newRecord(second, QStringLiteral("问出行")), {}, {}, false, {});
        a.turnOn();
        b.turnOn();
        QCOMPARE(a.syncNow().code, QString());
        QCOMPARE(b.syncNow().code, QString());
        if (folder) {
            a.store().removeFolder(second);
        } else {
            a.store().removeRecord(caseId);
        }
        QCOMPARE(a.syncNow().code, QString());
        b.store().saveJudgment(caseId, QStringLiteral("乙写的断语"), QString());
        QVERIFY(b.store().flushEdits());
        QCOMPARE(syncrig::reason(b.syncNow()), QStringLiteral("SYNC_REVIEW_REQUIRED 同步内容有差异，请先核对"));
        b.store().saveNote(caseId, QStringLiteral("乙添的批注"), QJsonObject());
        settleAll(b, false);
        for (int round = 0; round < 2; ++round) {
            QCOMPARE(b.syncNow().code, QString());
            QCOMPARE(a.syncNow().code, QString());
        }
        QVERIFY(b.runtime->reviews().isEmpty());
        QCOMPARE(b.status(), QStringLiteral("已同步"));
        QVERIFY(!b.store().hasRecord(caseId));
        QCOMPARE(libraryOf(a), libraryOf(b));
    }

    // B deletes 问出行; A, not having pulled, adds a note to it and meets the deletion in a review.
    // Before settling it A writes the case's judgment, then keeps its note: the server brings the
    // case back with the note, and A's judgment, meeting the deletion in a review of its own, stays
    // on A until the user settles that review too.
    void aCaseBroughtBackForAKeptNoteKeepsTheJudgmentWrittenHere_data()
    {
        QTest::addColumn<bool>("keepJudgment"); // the user keeps A's judgment, else the cloud's side
        QTest::newRow("the judgment kept") << true;
        QTest::newRow("the cloud's side taken") << false;
    }

    void aCaseBroughtBackForAKeptNoteKeepsTheJudgmentWrittenHere()
    {
        QFETCH(bool, keepJudgment);
        syncserver::SyncServerModel server;
        Device a(server, syncrig::account, syncrig::installationA);
        Device b(server, syncrig::account, syncrig::installationB);
        const QString folderId = a.store().addFolder(QStringLiteral("甲"));
        const QString caseId =
                a.store().addRecord(fixtures::newRecord(folderId, QStringLiteral("问出行")), {}, {}, false, {});
        a.turnOn();
        b.turnOn();
        syncInTurn(a, b, 1);
        b.store().removeRecord(caseId);
        QCOMPARE(b.syncNow().code, QString());
        a.store().saveNote(caseId, QStringLiteral("甲添的批注"), QJsonObject());
        QCOMPARE(a.syncNow().code, QStringLiteral("SYNC_REVIEW_REQUIRED"));
        a.store().saveJudgment(caseId, QStringLiteral("甲写的断语"), QString());
        QVERIFY(a.store().flushEdits());
        settleAll(a, true);

        QCOMPARE(syncrig::reason(a.syncNow()), QStringLiteral("SYNC_REVIEW_REQUIRED 同步内容有差异，请先核对"));
        QVERIFY2(libraryOf(a).contains(QStringLiteral("case 问出行 甲写的断语")), qPrintable(libraryOf(a).join('\n')));
        const QJsonArray reviews = a.runtime->reviews();
        QCOMPARE(reviews.size(), 1);
        QCOMPARE(reviewTitle(reviews.at(0).toObject()), QStringLiteral("断语内容差异"));

        // Whatever further review the choice leads to is settled the same way.
        for (int round = 0; round < 3; ++round) {
            settleAll(a, keepJudgment);
            a.syncNow();
        }
        syncInTurn(b, a, 2);
        QVERIFY(a.runtime->reviews().isEmpty());
        QCOMPARE(libraryOf(a), libraryOf(b));
        QCOMPARE(libraryOf(a).contains(QStringLiteral("case 问出行 甲写的断语")), keepJudgment);
    }

    // B deletes a case; A, not yet pulled, had changed its judgment and its note, and is asked about
    // both. Before answering, A writes another note on the case. A takes the cloud's deletion of
    // the case but keeps its note, which brings the case back: the note written meanwhile goes up
    // with it, instead of staying on A alone.
    void aNoteWrittenBeforeAKeptNoteBringsItsCaseBackGoesUp()
    {
        syncserver::SyncServerModel server;
        Device a(server, syncrig::account, syncrig::installationA);
        Device b(server, syncrig::account, syncrig::installationB);
        const QString folderId = a.store().addFolder(QStringLiteral("甲"));
        const QString caseId =
                a.store().addRecord(fixtures::newRecord(folderId, QStringLiteral("问出行")), {}, {}, false, {});
        a.store().saveNote(caseId, QStringLiteral("原批注"), QJsonObject());
        a.turnOn();
        b.turnOn();
        syncInTurn(a, b, 1);
        b.store().removeRecord(caseId);
        QCOMPARE(b.syncNow().code, QString());
        a.store().saveJudgment(caseId, QStringLiteral("甲写的断语"), QString());
        a.store().saveNote(caseId, QStringLiteral("甲改的批注"), noteWith(a, caseId, QStringLiteral("原批注")));
        QVERIFY(a.store().flushEdits());
        QCOMPARE(a.syncNow().code, QStringLiteral("SYNC_REVIEW_REQUIRED"));
        a.store().saveNote(caseId, QStringLiteral("甲后添的批注"), QJsonObject());
        QVERIFY(a.store().flushEdits());
        QCOMPARE(answerByKind(a, [](const QString& kind) { return kind == "note"; }), 2);
        settleThenConverge(a, b);
        QVERIFY2(libraryOf(b).contains(QStringLiteral("note 甲后添的批注")), qPrintable(libraryOf(b).join('\n')));
    }

    // B deletes folder 乙; A, not yet pulled, renames it and puts a case in it, and is asked about
    // both. The case is answered in the same answers as the folder's deletion, which A takes:
    // a new case kept goes up with its note and brings the folder back on every device, as the
    // cloud last held it, with nothing more to answer; a case
    // moved in, whose cloud side (its old folder) A takes, stays there. Neither stays on A alone
    // nor goes from A with the folder; nor does a case A made in the folder after the review came,
    // which the folder brought back holds.
    void aCaseAnsweredWithItsFolderDeletionStays_data()
    {
        QTest::addColumn<bool>("moved");
        QTest::addColumn<bool>("madeAfter");
        QTest::newRow("a new case kept") << false << false;
        QTest::newRow("a case moved in, the cloud's folder taken") << true << false;
        QTest::newRow("a new case kept, another made before answering") << false << true;
    }

    void aCaseAnsweredWithItsFolderDeletionStays()
    {
        QFETCH(bool, moved);
        QFETCH(bool, madeAfter);
        syncserver::SyncServerModel server;
        Device a(server, syncrig::account, syncrig::installationA);
        Device b(server, syncrig::account, syncrig::installationB);
        const QString home = a.store().addFolder(QStringLiteral("甲"));
        const QString folderId = a.store().addFolder(QStringLiteral("乙"));
        const QString old = a.store().addRecord(fixtures::newRecord(home, QStringLiteral("问旧事")), {}, {}, false, {});
        a.turnOn();
        b.turnOn();
        syncInTurn(a, b, 1);
        b.store().removeFolder(folderId);
        QCOMPARE(b.syncNow().code, QString());
        a.store().renameFolder(folderId, QStringLiteral("乙改"));
        const QString caseId = moved ? old
                                     : a.store().addRecord(fixtures::newRecord(folderId, QStringLiteral("问新事")), {}, {},
                                               false, {});
        if (moved) {
            a.store().manageRecords({caseId}, home, Store::RecordAction::Move, folderId, false, {});
        }
        a.store().saveNote(caseId, QStringLiteral("甲添的批注"), QJsonObject());
        QVERIFY(a.store().flushEdits());
        QCOMPARE(a.syncNow().code, QStringLiteral("SYNC_REVIEW_REQUIRED"));
        if (madeAfter) {
            a.store().addRecord(fixtures::newRecord(folderId, QStringLiteral("问后事")), {}, {}, false, {});
        }
        QVERIFY(answerByKind(a, [&](const QString& kind) { return !moved && kind != "folder"; }) >= 2);
        // The answers settle it: nothing more is asked.
        syncInTurn(a, b, 2);
        QVERIFY(a.runtime->reviews().isEmpty());
        QCOMPARE(libraryOf(a), libraryOf(b));
        QCOMPARE(libraryOf(b).contains(QStringLiteral("case 问后事 ")), madeAfter);
        QVERIFY2(libraryOf(b).contains(QStringLiteral("note 甲添的批注")), qPrintable(libraryOf(b).join('\n')));
        // A folder a kept case holds comes back as the cloud last held it.
        QCOMPARE(syncrig::valueOf(b.store(), QStringLiteral("SELECT f.name FROM records r JOIN folders f ON f.id=r.folder "
                                                            "WHERE r.id=?"),
                         {caseId}),
                moved ? QStringLiteral("甲") : QStringLiteral("乙"));
    }

    // B deletes folder 乙 with case 问出行 in it; A, not having pulled, writes the case's judgment.
    // B is asked about both and keeps the case first (the cloud's side): the folder's review then
    // names the case with the judgment kept, which keeping the deletion would take. Whichever side
    // B takes of it, both devices end alike, the case and its judgment gone only with the folder B
    // chose to delete having been shown them. Where a third device C moves the case to 甲 after
    // B kept it and before B's folder review is settled, that review no longer names the case:
    // keeping the deletion does not take it, and it stays in 甲 with its judgment on every device.
    void aCaseKeptUnderAFolderDeletedHereIsNamedByTheFolderReview_data()
    {
        QTest::addColumn<bool>("keepDeletion");
        QTest::addColumn<bool>("thirdMovesOut");
        QTest::newRow("the folder's deletion kept") << true << false;
        QTest::newRow("the cloud's folder taken") << false << false;
        QTest::newRow("the folder's deletion kept, the case moved out by a third device") << true << true;
    }

    void aCaseKeptUnderAFolderDeletedHereIsNamedByTheFolderReview()
    {
        QFETCH(bool, keepDeletion);
        QFETCH(bool, thirdMovesOut);
        syncserver::SyncServerModel server;
        Device a(server, syncrig::account, syncrig::installationA);
        Device b(server, syncrig::account, syncrig::installationB);
        Device c(server, syncrig::account, QStringLiteral("cccccccc-cccc-4ccc-8ccc-cccccccccccc"));
        const QString home = a.store().addFolder(QStringLiteral("甲"));
        const QString folderId = a.store().addFolder(QStringLiteral("乙"));
        const QString caseId =
                a.store().addRecord(fixtures::newRecord(folderId, QStringLiteral("问出行")), {}, {}, false, {});
        a.turnOn();
        b.turnOn();
        syncInTurn(a, b, 1);
        if (thirdMovesOut) {
            c.turnOn();
            QCOMPARE(c.syncNow().code, QString());
        }
        b.store().removeFolder(folderId);
        a.store().saveJudgment(caseId, QStringLiteral("甲写的断语"), QString());
        QVERIFY(a.store().flushEdits());
        QCOMPARE(a.syncNow().code, QString());
        QCOMPARE(b.syncNow().code, QStringLiteral("SYNC_REVIEW_REQUIRED"));
        for (const QJsonValue& review : b.runtime->reviews()) {
            if (review.toObject().value("kind") == QJsonValue("case")) {
                b.runtime->resolve({{review.toObject().value("id").toString(), false}});
            }
        }
        if (thirdMovesOut) {
            QCOMPARE(c.syncNow().code, QString());
            c.store().manageRecords({caseId}, folderId, Store::RecordAction::Move, home, false, {});
            // A case of C's own in 乙 keeps the folder's deletion a question.
            c.store().addRecord(fixtures::newRecord(folderId, QStringLiteral("问新事")), {}, {}, false, {});
            QVERIFY(c.store().flushEdits());
            QCOMPARE(c.syncNow().code, QString());
            b.syncNow();
        }
        QString detail;
        for (int round = 0; round < 3 && detail.isEmpty(); ++round) {
            for (const QJsonValue& review : b.runtime->reviews()) {
                if (review.toObject().value("kind") == QJsonValue("folder")) {
                    detail = reviewDetailText(review.toObject(), b.store());
                }
            }
            if (detail.isEmpty()) {
                b.syncNow();
            }
        }
        QVERIFY2(detail.contains(QStringLiteral("云端改动卦例：问出行")) != thirdMovesOut, qPrintable(detail));
        QVERIFY2(detail.contains(QStringLiteral("云端新增卦例：问新事")) == thirdMovesOut, qPrintable(detail));
        QVERIFY2(thirdMovesOut || detail.contains(QStringLiteral("云端改动卦例：问出行\n云端断语：甲写的断语")),
                qPrintable(detail));
        for (int round = 0; round < 3; ++round) {
            settleAll(b, keepDeletion);
            b.syncNow();
        }
        syncInTurn(a, b, 2);
        QVERIFY(b.runtime->reviews().isEmpty());
        QCOMPARE(libraryOf(a), libraryOf(b));
        QCOMPARE(libraryOf(b).contains(QStringLiteral("case 问出行 甲写的断语")), !keepDeletion || thirdMovesOut);
        if (thirdMovesOut) {
            QCOMPARE(c.syncNow().code, QString());
            QCOMPARE(libraryOf(c), libraryOf(b));
        }
    }

    // B deletes folder 乙 with case 问出行 and its note in it; A, not having pulled, writes the
    // case's judgment and changes the note. B takes the cloud's side of the case and of the note
    // (in either order) before the folder's review comes: that review names the note with the
    // case, as keeping the deletion takes both, though B answered the note's own review earlier.
    void aNoteKeptUnderACaseKeptUnderAFolderDeletedHereIsNamedByTheFolderReview_data()
    {
        QTest::addColumn<bool>("noteFirst");
        QTest::newRow("the case answered first") << false;
        QTest::newRow("the note answered first") << true;
    }

    void aNoteKeptUnderACaseKeptUnderAFolderDeletedHereIsNamedByTheFolderReview()
    {
        QFETCH(bool, noteFirst);
        syncserver::SyncServerModel server;
        Device a(server, syncrig::account, syncrig::installationA);
        Device b(server, syncrig::account, syncrig::installationB);
        a.store().addFolder(QStringLiteral("甲"));
        const QString folderId = a.store().addFolder(QStringLiteral("乙"));
        const QString caseId =
                a.store().addRecord(fixtures::newRecord(folderId, QStringLiteral("问出行")), {}, {}, false, {});
        a.store().saveNote(caseId, QStringLiteral("原批注"), QJsonObject());
        QVERIFY(a.store().flushEdits());
        a.turnOn();
        b.turnOn();
        syncInTurn(a, b, 1);
        b.store().removeFolder(folderId);
        a.store().saveJudgment(caseId, QStringLiteral("甲写的断语"), QString());
        a.store().saveNote(caseId, QStringLiteral("甲改的批注"), noteWith(a, caseId, QStringLiteral("原批注")));
        QVERIFY(a.store().flushEdits());
        QCOMPARE(a.syncNow().code, QString());
        QString detail;
        for (const QString kind : {noteFirst ? "note" : "case", noteFirst ? "case" : "note", "folder"}) {
            for (int round = 0; round < 3; ++round) {
                b.syncNow();
                for (const QJsonValue& review : b.runtime->reviews()) {
                    const QJsonObject open = review.toObject();
                    if (open.value("kind") == QJsonValue(kind) && !open.value("resolutionId").isString()) {
                        if (kind == QLatin1String("folder")) {
                            detail = reviewDetailText(open, b.store());
                        } else {
                            b.runtime->resolve({{open.value("id").toString(), false}});
                        }
                    }
                }
            }
        }
        QVERIFY2(detail.contains(QStringLiteral("云端改动卦例：问出行")), qPrintable(detail));
        QVERIFY2(detail.contains(QStringLiteral("甲改的批注")), qPrintable(detail));
        for (int round = 0; round < 3; ++round) {
            settleAll(b, true);
            b.syncNow();
        }
        syncInTurn(a, b, 2);
        QVERIFY(b.runtime->reviews().isEmpty());
        QCOMPARE(libraryOf(a), libraryOf(b));
        QVERIFY(!libraryOf(b).contains(QStringLiteral("note 甲改的批注")));
    }

    // A's cursor stays at the start while a folder it holds a case waiting for comes in each round
    // (A's first run lost its answer, then its new case's push lost its reply). A round from the
    // start is the server's snapshot, which carries no deletions: B's case deleted meanwhile
    // leaves A too, instead of staying there alone while both devices say 已同步.
    void aDeletionReachesADeviceWhoseRoundsStartFromTheBeginning()
    {
        syncserver::SyncServerModel server;
        Device a(server, syncrig::account, syncrig::installationA);
        Device b(server, syncrig::account, syncrig::installationB);
        const QString folder = a.store().addFolder(QStringLiteral("甲"));
        a.transport.timeOutOn = QStringLiteral("zeduza/ack");
        a.turnOn();
        b.turnOn();
        QCOMPARE(b.syncNow().code, QString());
        const QString other =
                b.store().addRecord(fixtures::newRecord(folder, QStringLiteral("问二")), {}, {}, false, {});
        QCOMPARE(b.syncNow().code, QString());

        a.store().addRecord(fixtures::newRecord(folder, QStringLiteral("问一")), {}, {}, false, {});
        a.transport.timeOutOn = QStringLiteral("zeduza/push");
        a.syncNow();
        QVERIFY(a.store().hasRecord(other));
        b.store().removeRecord(other);
        QCOMPARE(b.syncNow().code, QString());
        for (int round = 0; round < 2; ++round) {
            QCOMPARE(a.syncNow().code, QString());
            QCOMPARE(b.syncNow().code, QString());
        }
        QVERIFY(!a.store().hasRecord(other));
        QCOMPARE(libraryOf(a), libraryOf(b));
    }

    // A deletes folder 乙 or its case while B edits the case's note; A's review shows B's note and
    // A keeps the deletion. Before A's choice reaches the server, B adds a note (or writes the
    // judgment) and syncs: A is asked again with B's new text, which keeping the deletion would
    // take; it never goes unseen. So too when A kept the folder's deletion but took the cloud's side
    // of the case and of the note (the folder takes them) and B then changed that note again: the
    // note's answered review showed the earlier text only. So too when a third device C, which
    // deleted the same, is asked about that deletion after B's new text and before A's choice
    // arrives: what C was shown is not what A was shown.
    void aKeptDeletionAsksAgainForWhatCameAfterTheReview_data()
    {
        QTest::addColumn<bool>("folder");  // A deletes the folder, else the case
        QTest::addColumn<bool>("noteAgain");  // A takes the cloud's note, B changes it again (else adds one)
        QTest::addColumn<bool>("thirdAsked");  // C deleted the same and is asked after B's new text
        QTest::newRow("folder deleted, a note added") << true << false << false;
        QTest::newRow("case deleted, a note added") << false << false << false;
        QTest::newRow("folder deleted, the cloud's case and note taken, the note changed again") << true << true << false;
        QTest::newRow("case deleted, a note added, a third device asked since") << false << false << true;
        QTest::newRow("folder deleted, a note added, a third device asked since") << true << false << true;
    }

    void aKeptDeletionAsksAgainForWhatCameAfterTheReview()
    {
        QFETCH(bool, folder);
        QFETCH(bool, noteAgain);
        QFETCH(bool, thirdAsked);
        syncserver::SyncServerModel server;
        Device a(server, syncrig::account, syncrig::installationA);
        Device b(server, syncrig::account, syncrig::installationB);
        std::unique_ptr<Device> c;
        if (thirdAsked) {
            c = std::make_unique<Device>(server, syncrig::account, QStringLiteral("cccccccc-cccc-4ccc-8ccc-cccccccccccc"));
        }
        a.store().addFolder(QStringLiteral("甲"));
        const QString second = a.store().addFolder(QStringLiteral("乙"));
        const QString caseId =
                a.store().addRecord(fixtures::newRecord(second, QStringLiteral("问出行")), {}, {}, false, {});
        a.store().saveNote(caseId, QStringLiteral("原批注"), QJsonObject());
        a.turnOn();
        b.turnOn();
        QCOMPARE(a.syncNow().code, QString());
        if (c) {
            c->turnOn();
            QCOMPARE(c->syncNow().code, QString());
        }
        for (Device* deleting : {&a, c.get()}) {
            if (deleting && folder) {
                deleting->store().removeFolder(second);
            } else if (deleting) {
                deleting->store().removeRecord(caseId);
            }
        }
        b.store().saveNote(caseId, QStringLiteral("乙改的批注"), noteWith(b, caseId, QStringLiteral("原批注")));
        QCOMPARE(b.syncNow().code, QString());
        QCOMPARE(a.syncNow().code, QStringLiteral("SYNC_REVIEW_REQUIRED"));
        answerByKind(a, [&](const QString& kind) { return !noteAgain || kind == QLatin1String("folder"); });

        const QString later = noteAgain ? QStringLiteral("乙再改的批注") : QStringLiteral("乙后添的批注");
        b.store().saveNote(caseId, later, noteAgain ? noteWith(b, caseId, QStringLiteral("乙改的批注")) : QJsonObject());
        QCOMPARE(b.syncNow().code, QString());
        if (c) {
            QCOMPARE(c->syncNow().code, QStringLiteral("SYNC_REVIEW_REQUIRED"));
        }
        QCOMPARE(syncrig::reason(a.syncNow()), QStringLiteral("SYNC_REVIEW_REQUIRED 同步内容有差异，请先核对"));
        QCOMPARE(b.syncNow().code, QString());
        QCOMPARE(noteWith(b, caseId, later).isEmpty(), false);
        QStringList shown;
        for (const QJsonValue& review : a.runtime->reviews()) {
            if (!review.toObject().value("resolutionId").isString()) {
                shown << reviewDetailText(review.toObject(), a.store());
            }
        }
        QVERIFY2(shown.join('\n').contains(later), qPrintable(shown.join('\n')));

        // The note's earlier answer meets the deletion kept now in a review of its own.
        for (int round = 0; round < 3 && !a.runtime->reviews().isEmpty(); ++round) {
            settleAll(a, true);
            a.syncNow();
        }
        for (int round = 0; round < 2; ++round) {
            QCOMPARE(a.syncNow().code, QString());
            QCOMPARE(b.syncNow().code, QString());
        }
        QCOMPARE(libraryOf(a), libraryOf(b));
        // The deletion kept again, with the later text shown, takes the note with it.
        QCOMPARE(b.value(QStringLiteral("SELECT count(*) FROM notes")), QStringLiteral("0"));
    }

    // A, not synced meanwhile, adds a note to a case in 乙, edits its other note and adds a case
    // to 乙, then deletes the case (or 乙). What the deletion took either never left A, or went
    // out in a run whose push the server never took: A's run sends it before the deletion or
    // not at all, never after it, so there is no review of A's own additions and edits against
    // its own deletion, and B, which changed nothing, ends with A's library.
    void aDeletionSupersedesChangesNotYetSent_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<bool>("sentBefore");  // the changes went out in a run that failed
        for (const bool folder : {false, true}) {
            for (const bool sentBefore : {false, true}) {
                QTest::addRow("%s deleted%s", folder ? "folder" : "case", sentBefore ? ", changes sent before" : "")
                        << folder << sentBefore;
            }
        }
    }

    void aDeletionSupersedesChangesNotYetSent()
    {
        QFETCH(bool, folder);
        QFETCH(bool, sentBefore);
        syncserver::SyncServerModel server;
        Device a(server, syncrig::account, syncrig::installationA);
        Device b(server, syncrig::account, syncrig::installationB);
        a.store().addFolder(QStringLiteral("甲"));
        const QString second = a.store().addFolder(QStringLiteral("乙"));
        const QString caseId =
                a.store().addRecord(fixtures::newRecord(second, QStringLiteral("问出行")), {}, {}, false, {});
        a.store().saveNote(caseId, QStringLiteral("原批注"), QJsonObject());
        a.turnOn();
        b.turnOn();
        QCOMPARE(a.syncNow().code, QString());
        QCOMPARE(b.syncNow().code, QString());

        a.store().saveNote(caseId, QStringLiteral("甲添的批注"), QJsonObject());
        a.store().saveNote(caseId, QStringLiteral("甲改的批注"), noteWith(a, caseId, QStringLiteral("原批注")));
        a.store().addRecord(fixtures::newRecord(second, QStringLiteral("问归期")), {}, {}, false, {});
        if (sentBefore) {
            server.intercept = [](const QString& path, const QJsonObject&) {
                return path.endsWith(QLatin1String("zeduza/push"))
                        ? syncserver::refusal(503, QStringLiteral("SYNC_UNAVAILABLE"), QStringLiteral("服务暂不可用"))
                        : syncserver::Answer{};
            };
            QVERIFY(!a.syncNow().code.isEmpty());
            server.intercept = nullptr;
            // A further edit of the case waits behind the one that went out.
            a.store().saveJudgment(caseId, QStringLiteral("甲写的断语"), QString());
            QVERIFY(a.store().flushEdits());
        }
        if (folder) {
            a.store().removeFolder(second);
        } else {
            a.store().removeRecord(caseId);
        }
        QCOMPARE(syncrig::reason(a.syncNow()), QStringLiteral(" "));
        QVERIFY(a.runtime->reviews().isEmpty());
        QCOMPARE(a.status(), QStringLiteral("已同步"));
        QCOMPARE(b.syncNow().code, QString());
        QCOMPARE(b.status(), QStringLiteral("已同步"));
        QCOMPARE(libraryOf(b), libraryOf(a));
    }

    // A case made in a folder and moved out of it before its first run, the folder deleted before
    // that run (here, or by the other device): the case goes up where it is, and neither device
    // is asked about a deletion nobody made of the case.
    void aCaseMovedOutOfAFolderDeletedBeforeARunGoesUp_data()
    {
        QTest::addColumn<bool>("intoNewFolder");  // moved into a folder made after the case
        QTest::addColumn<bool>("deletedThere");   // the other device deleted the folder, synced
        QTest::addColumn<bool>("afterReview");    // moved only once a run met the deletion in a review
        QTest::addRow("made and deleted here, moved into a synced folder") << false << false << false;
        QTest::addRow("made and deleted here, moved into a folder made later") << true << false << false;
        QTest::addRow("deleted by the other device, moved into a synced folder") << false << true << false;
        QTest::addRow("deleted by the other device, moved into a folder made later") << true << true << false;
        QTest::addRow("deleted by the other device, moved out after its review") << false << true << true;
    }

    void aCaseMovedOutOfAFolderDeletedBeforeARunGoesUp()
    {
        QFETCH(bool, intoNewFolder);
        QFETCH(bool, deletedThere);
        QFETCH(bool, afterReview);
        syncserver::SyncServerModel server;
        Device a(server, syncrig::account, syncrig::installationA);
        Device b(server, syncrig::account, syncrig::installationB);
        const QString first = a.store().addFolder(QStringLiteral("甲"));
        const QString synced = a.store().addFolder(QStringLiteral("丁"));
        a.turnOn();
        b.turnOn();
        syncInTurn(a, b, 1);

        const QString passing = deletedThere ? synced : a.store().addFolder(QStringLiteral("乙"));
        if (deletedThere) {
            b.store().removeFolder(passing);
            QCOMPARE(syncrig::reason(b.syncNow()), QStringLiteral(" "));
        }
        const QString caseId =
                a.store().addRecord(fixtures::newRecord(passing, QStringLiteral("问出行")), {}, {}, false, {});
        a.store().saveJudgment(caseId, QStringLiteral("甲写的断语"), QString());
        a.store().saveNote(caseId, QStringLiteral("甲的批注"), QJsonObject());
        QVERIFY(a.store().flushEdits());
        if (afterReview) {
            QCOMPARE(a.syncNow().code, QStringLiteral("SYNC_REVIEW_REQUIRED"));
        }
        const QString target = intoNewFolder ? a.store().addFolder(QStringLiteral("丙")) : first;
        a.store().manageRecords({caseId}, passing, Store::RecordAction::Move, target, false, {});
        if (!deletedThere) {
            a.store().removeFolder(passing);
        }

        syncInTurn(a, b, 2);
        QVERIFY(a.runtime->reviews().isEmpty());
        QVERIFY(b.runtime->reviews().isEmpty());
        QCOMPARE(a.status(), QStringLiteral("已同步"));
        QCOMPARE(libraryOf(b), libraryOf(a));
        QVERIFY(libraryOf(b).contains(QStringLiteral("note 甲的批注")));
        QVERIFY(!libraryOf(b).contains(deletedThere ? QStringLiteral("folder 丁") : QStringLiteral("folder 乙")));
    }

    // A and B hold a case group of two cases in 乙. B adds a case to 乙 and syncs; A deletes 乙:
    // A's run sends the deletions of the group's cases, which the server takes, while the folder's
    // waits for A's review, and the run stops before it sends the group. B, syncing then, applies
    // the deletions and meets the server's group still naming the deleted cases: it is dissolved
    // on B as on A, and B's run goes through.
    void aGroupWhoseCasesTheServerDeletedIsDissolved()
    {
        syncserver::SyncServerModel server;
        Device a(server, syncrig::account, syncrig::installationA);
        Device b(server, syncrig::account, syncrig::installationB);
        a.store().addFolder(QStringLiteral("甲"));
        const QString second = a.store().addFolder(QStringLiteral("乙"));
        const QString one = a.store().addRecord(fixtures::newRecord(second, QStringLiteral("问一")), {}, {}, false, {});
        const QString two = a.store().addRecord(fixtures::newRecord(second, QStringLiteral("问二")), {}, {}, false, {});
        a.store().joinGroup(one, two, false, QStringLiteral("组一"));
        a.turnOn();
        b.turnOn();
        QCOMPARE(a.syncNow().code, QString());
        QCOMPARE(b.value(QStringLiteral("SELECT name FROM case_groups")), QStringLiteral("组一"));

        b.store().addRecord(fixtures::newRecord(second, QStringLiteral("问三")), {}, {}, false, {});
        QCOMPARE(b.syncNow().code, QString());
        a.store().removeFolder(second);
        QCOMPARE(a.syncNow().code, QStringLiteral("SYNC_REVIEW_REQUIRED"));
        QCOMPARE(syncrig::reason(b.syncNow()), QStringLiteral(" "));
        QCOMPARE(b.status(), QStringLiteral("已同步"));
        QCOMPARE(b.value(QStringLiteral("SELECT count(*) FROM case_groups")), QStringLiteral("0"));

        settleAll(a, false);
        for (int round = 0; round < 2; ++round) {
            QCOMPARE(a.syncNow().code, QString());
            QCOMPARE(b.syncNow().code, QString());
        }
        QCOMPARE(libraryOf(a), libraryOf(b));
        QCOMPARE(a.status(), QStringLiteral("已同步"));
        QCOMPARE(b.status(), QStringLiteral("已同步"));
    }

    // A moves a case into 乙 while B writes its judgment and deletes 乙; B keeps its judgment and its
    // deletion. The receipt of the kept judgment places the case in 乙, which B no longer holds:
    // it waits for its folder, as a pulled one does, and B's runs go through; both devices end
    // alike.
    void aReceiptPlacesACaseInAFolderDeletedHere()
    {
        syncserver::SyncServerModel server;
        Device a(server, syncrig::account, syncrig::installationA);
        Device b(server, syncrig::account, syncrig::installationB);
        const QString kept = a.store().addFolder(QStringLiteral("甲"));
        const QString second = a.store().addFolder(QStringLiteral("乙"));
        const QString caseId = a.store().addRecord(fixtures::newRecord(kept, QStringLiteral("问出行")), {}, {}, false, {});
        a.turnOn();
        b.turnOn();
        QCOMPARE(a.syncNow().code, QString());
        a.store().manageRecords({caseId}, kept, Store::RecordAction::Move, second, false, {});
        b.store().saveJudgment(caseId, QStringLiteral("乙写的断语"), QString());
        QVERIFY(b.store().flushEdits());
        b.store().removeFolder(second);
        QCOMPARE(a.syncNow().code, QString());
        for (int round = 0; round < 3; ++round) {
            const AccountReply reply = b.syncNow();
            if (reply.code == QLatin1String("SYNC_REVIEW_REQUIRED")) {
                settleAll(b, true);
            } else {
                QCOMPARE(syncrig::reason(reply), QStringLiteral(" "));
            }
        }
        QCOMPARE(a.syncNow().code, QString());
        QCOMPARE(b.syncNow().code, QString());
        QCOMPARE(libraryOf(a), libraryOf(b));
        QCOMPARE(a.status(), QStringLiteral("已同步"));
        QCOMPARE(b.status(), QStringLiteral("已同步"));
    }

    // B adds a note to a case and writes its judgment; A, which has not pulled them, deletes the
    // case (or its folder) and then re-syncs from its local data, as the data-sync dialog does. The
    // re-sync decides by A's baseline: B's texts are never removed unseen. They stay, or A is shown
    // them in a review; kept there, both devices end with them.
    void aResyncNeverRemovesTextsItHasNotSeen_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::newRow("case deleted") << false;
        QTest::newRow("folder deleted") << true;
    }

    void aResyncNeverRemovesTextsItHasNotSeen()
    {
        QFETCH(bool, folder);
        syncserver::SyncServerModel server;
        Device a(server, syncrig::account, syncrig::installationA);
        Device b(server, syncrig::account, syncrig::installationB);
        a.store().addFolder(QStringLiteral("甲"));
        const QString second = a.store().addFolder(QStringLiteral("乙"));
        const QString caseId = a.store().addRecord(fixtures::newRecord(second, QStringLiteral("问出行")), {}, {}, false, {});
        a.turnOn();
        b.turnOn();
        QCOMPARE(a.syncNow().code, QString());
        b.store().saveNote(caseId, QStringLiteral("乙添的批注"), QJsonObject());
        b.store().saveJudgment(caseId, QStringLiteral("乙写的断语"), QString());
        QVERIFY(b.store().flushEdits());
        QCOMPARE(b.syncNow().code, QString());
        if (folder) {
            a.store().removeFolder(second);
        } else {
            a.store().removeRecord(caseId);
        }

        const AccountReply resynced = a.wait([&](SyncRuntime::Done done) { a.runtime->resyncFromLocal(std::move(done)); });
        QStringList shown;
        for (const QJsonValue& review : a.runtime->reviews()) {
            shown << reviewDetailText(review.toObject(), a.store());
        }
        const QString texts = libraryOf(a).join('\n') + '\n' + shown.join('\n');
        QVERIFY2(texts.contains(QStringLiteral("乙添的批注")) && texts.contains(QStringLiteral("乙写的断语")),
                qPrintable(syncrig::reason(resynced) + '\n' + texts));
        // The user keeps the other device's texts at every review.
        for (int round = 0; round < 4; ++round) {
            settleAll(a, false);
            const AccountReply reply = a.syncNow();
            QVERIFY2(reply.code.isEmpty() || reply.code == QLatin1String("SYNC_REVIEW_REQUIRED"),
                    qPrintable(syncrig::reason(reply)));
            QCOMPARE(b.syncNow().code, QString());
        }
        QCOMPARE(a.status(), QStringLiteral("已同步"));
        QCOMPARE(libraryOf(a), libraryOf(b));
        QVERIFY(libraryOf(a).contains(QStringLiteral("note 乙添的批注")));
    }

    // A and B each set their own folder order; A also deletes a case. B meets a review
    // "分类顺序差异" and answers it either way: afterwards A's deletion has arrived on B, both
    // devices show the same order, and only then do both say 已同步.
    void aDeletionArrivesAfterAFolderOrderReview_data()
    {
        QTest::addColumn<bool>("keepOwnOrder");
        QTest::newRow("B keeps its order") << true;
        QTest::newRow("B takes A's order") << false;
    }

    void aDeletionArrivesAfterAFolderOrderReview()
    {
        QFETCH(bool, keepOwnOrder);
        syncserver::SyncServerModel server;
        Device a(server, syncrig::account, syncrig::installationA);
        Device b(server, syncrig::account, syncrig::installationB);
        const QString first = a.store().addFolder(QStringLiteral("甲"));
        const QString second = a.store().addFolder(QStringLiteral("乙"));
        const QString third = a.store().addFolder(QStringLiteral("丙"));
        const QString caseId = a.store().addRecord(fixtures::newRecord(first, QStringLiteral("问出行")), {}, {}, false, {});
        a.turnOn();
        b.turnOn();
        QCOMPARE(a.syncNow().code, QString());
        QVERIFY(b.store().hasRecord(caseId));

        a.store().setFolderOrder({third, first, second});
        a.store().removeRecord(caseId);
        QCOMPARE(a.syncNow().code, QString());
        b.store().setFolderOrder({second, third, first});
        QCOMPARE(b.syncNow().code, QStringLiteral("SYNC_REVIEW_REQUIRED"));
        QCOMPARE(reviewTitle(b.runtime->reviews().at(0).toObject()), QStringLiteral("分类顺序差异"));
        settleAll(b, keepOwnOrder);
        for (int round = 0; round < 2; ++round) {
            QCOMPARE(b.syncNow().code, QString());
            QCOMPARE(a.syncNow().code, QString());
        }
        QCOMPARE(a.status(), QStringLiteral("已同步"));
        QCOMPARE(b.status(), QStringLiteral("已同步"));
        QVERIFY(!b.store().hasRecord(caseId));
        const auto order = [](Device& device) {
            QStringList names;
            for (const QJsonValue& folder : device.store().folders()) {
                names << folder.toObject().value("name").toString();
            }
            return names;
        };
        QCOMPARE(order(a), order(b));
        QCOMPARE(order(b), keepOwnOrder ? (QStringList{"乙", "丙", "甲"}) : (QStringList{"丙", "甲", "乙"}));
    }

    // One device orders the folders before the other device's new folder 丁 reached it, so its
    // order names 丁 nowhere; the other orders all four. The review of the two orders shows each
    // side as its device shows the folders: the folders an order does not name follow in the
    // order they were made.
    void aFolderOrderReviewShowsTheOrderShown_data()
    {
        QTest::addColumn<bool>("cloudPartial");  // the cloud's order is the one that names fewer folders
        QTest::newRow("the cloud's order names fewer folders") << true;
        QTest::newRow("this device's order names fewer folders") << false;
    }

    void aFolderOrderReviewShowsTheOrderShown()
    {
        QFETCH(bool, cloudPartial);
        syncserver::SyncServerModel server;
        Device a(server, syncrig::account, syncrig::installationA);
        Device b(server, syncrig::account, syncrig::installationB);
        const QString first = a.store().addFolder(QStringLiteral("甲"));
        const QString second = a.store().addFolder(QStringLiteral("乙"));
        const QString third = a.store().addFolder(QStringLiteral("丙"));
        a.turnOn();
        b.turnOn();
        QCOMPARE(a.syncNow().code, QString());
        // The device whose order names fewer folders orders before 丁, made on the other, reaches it;
        // A syncs first, and B is asked.
        Device& partial = cloudPartial ? a : b;
        Device& whole = cloudPartial ? b : a;
        partial.store().setFolderOrder({third, first, second});
        const QString fourth = whole.store().addFolder(QStringLiteral("丁"));
        whole.store().setFolderOrder({fourth, second, third, first});
        QCOMPARE(a.syncNow().code, QString());
        QCOMPARE(b.syncNow().code, QStringLiteral("SYNC_REVIEW_REQUIRED"));
        QCOMPARE(b.runtime->reviews().size(), 1);
        const QJsonObject review = b.runtime->reviews().at(0).toObject();
        QCOMPARE(reviewTitle(review), QStringLiteral("分类顺序差异"));
        const QString shownWhole = QStringLiteral("丁、乙、丙、甲");
        const QString shownPartial = QStringLiteral("丙、甲、乙、丁");
        QCOMPARE(reviewDetailText(review, b.store()),
                QStringLiteral("本机：%1\n云端：%2").arg(cloudPartial ? shownWhole : shownPartial, cloudPartial ? shownPartial : shownWhole));
    }

    // A turns sync on and syncs; A then signs out keeping the data (the program drops the sync of
    // the account) and writes a judgment, which B writes too. The edit carries the signed-out mark,
    // also when sync was turned on in the same run of the program: signed in again, A is asked about
    // it, and the question holds back nothing else A sends.
    void editsWhileSignedOutCarryTheMark()
    {
        syncserver::SyncServerModel server;
        Device a(server, syncrig::account, syncrig::installationA);
        Device b(server, syncrig::account, syncrig::installationB);
        const QString folder = a.store().addFolder(QStringLiteral("甲"));
        const QString caseId = a.store().addRecord(fixtures::newRecord(folder, QStringLiteral("问出行")), {}, {}, false, {});
        a.turnOn();
        b.turnOn();
        QCOMPARE(a.syncNow().code, QString());
        a.runtime.reset();
        a.transport.signOut();
        a.store().saveJudgment(caseId, QStringLiteral("退出后写的"), QString());
        QVERIFY(a.store().flushEdits());
        QCOMPARE(a.value("SELECT count(*) FROM metadata WHERE key LIKE 'sync.outbox.zeduza.%' AND "
                         "json_extract(value,'$.mutation.reconciliation.signedOutReview')=1"),
                QStringLiteral("1"));
        b.store().saveJudgment(caseId, QStringLiteral("乙写的"), QString());
        QVERIFY(b.store().flushEdits());
        QCOMPARE(b.syncNow().code, QString());

        a.transport.signIn();
        a.close();
        a.open();
        QCOMPARE(a.syncNow().code, QStringLiteral("SYNC_REVIEW_REQUIRED"));
        const QString made = a.store().addRecord(fixtures::newRecord(folder, QStringLiteral("问归期")), {}, {}, false, {});
        QCOMPARE(a.syncNow().code, QStringLiteral("SYNC_REVIEW_REQUIRED"));
        QCOMPARE(b.syncNow().code, QString());
        QVERIFY(b.store().hasRecord(made));
    }

    // A and B, each before it pulls, group the same two cases under a name of its own: the server
    // then holds both groups with the same cases. Every run of either device goes through, and
    // both end with the same one group (the later one), whichever device syncs first.
    void twoDevicesGroupTheSameCasesAtOnce_data()
    {
        QTest::addColumn<bool>("aFirst");
        QTest::newRow("A syncs first") << true;
        QTest::newRow("B syncs first") << false;
    }

    void twoDevicesGroupTheSameCasesAtOnce()
    {
        QFETCH(bool, aFirst);
        syncserver::SyncServerModel server;
        Device a(server, syncrig::account, syncrig::installationA);
        Device b(server, syncrig::account, syncrig::installationB);
        const QString folder = a.store().addFolder(QStringLiteral("甲"));
        const QString one = a.store().addRecord(fixtures::newRecord(folder, QStringLiteral("问一")), {}, {}, false, {});
        const QString two = a.store().addRecord(fixtures::newRecord(folder, QStringLiteral("问二")), {}, {}, false, {});
        a.turnOn();
        b.turnOn();
        QCOMPARE(a.syncNow().code, QString());
        a.store().joinGroup(one, two, false, QStringLiteral("甲组"));
        b.store().joinGroup(one, two, false, QStringLiteral("乙组"));
        Device& first = aFirst ? a : b;
        Device& later = aFirst ? b : a;
        syncInTurn(first, later, 3);
        QCOMPARE(a.value(kGroupsWithMembers), b.value(kGroupsWithMembers));
        QCOMPARE(a.value(QStringLiteral("SELECT count(*) FROM case_groups")), QStringLiteral("1"));
        QCOMPARE(a.status(), QStringLiteral("已同步"));
        QCOMPARE(b.status(), QStringLiteral("已同步"));
    }

    // A deletes folder 甲 and makes a new 甲, while B, not synced meanwhile, writes a judgment in a
    // case of the old one and keeps it over the deletion, which brings the old 甲 back beside the
    // new. A server that keeps both names as they came holds two folders 甲: each device holds one
    // of them as 甲（2）, the same one on both (the server's choice, or else the later made), and
    // the devices end alike.
    void aFolderBroughtBackBesideOneOfItsNameIsHeldApart_data()
    {
        QTest::addColumn<bool>("strict");
        QTest::newRow("server renames") << false;
        QTest::newRow("strict server") << true;
    }

    void aFolderBroughtBackBesideOneOfItsNameIsHeldApart()
    {
        QFETCH(bool, strict);
        syncserver::SyncServerModel server;
        server.strict = strict;
        Device a(server, syncrig::account, syncrig::installationA);
        Device b(server, syncrig::account, syncrig::installationB);
        const QString old = a.store().addFolder(QStringLiteral("甲"));
        const QString caseId = a.store().addRecord(fixtures::newRecord(old, QStringLiteral("问一")), {}, {}, false, {});
        a.turnOn();
        b.turnOn();
        syncInTurn(a, b, 1);
        a.store().removeFolder(old);
        QCOMPARE(a.syncNow().code, QString());
        const QString made = a.store().addFolder(QStringLiteral("甲"));
        QCOMPARE(a.syncNow().code, QString());
        b.store().saveJudgment(caseId, QStringLiteral("乙断"), b.judgment(caseId));
        QVERIFY(b.store().flushEdits());
        for (int round = 0; round < 3; ++round) {
            b.syncNow();
            settleAll(b, true);
        }
        syncInTurn(a, b, 2);
        for (Device* device : {&a, &b}) {
            QCOMPARE(device->value(QStringLiteral("SELECT group_concat(name,'|') FROM (SELECT name FROM folders "
                                                  "WHERE id IN (?,?) ORDER BY name)"),
                             {old, made}),
                    QStringLiteral("甲|甲（2）"));
            QCOMPARE(device->judgment(caseId), QStringLiteral("乙断"));
            QVERIFY(device->runtime->reviews().isEmpty());
            QCOMPARE(device->status(), QStringLiteral("已同步"));
        }
        QCOMPARE(libraryOf(a), libraryOf(b));
    }

    // A and B rename one case group differently, neither synced meanwhile; A's rename reaches the
    // server first. B's rename meets it in a review, and the name the user of B chooses is the one
    // both devices end with.
    void twoRenamesOfOneGroupAreReviewed_data()
    {
        QTest::addColumn<bool>("ownSide");
        QTest::newRow("B keeps its name") << true;
        QTest::newRow("B takes the cloud's name") << false;
    }

    void twoRenamesOfOneGroupAreReviewed()
    {
        QFETCH(bool, ownSide);
        syncserver::SyncServerModel server;
        Device a(server, syncrig::account, syncrig::installationA);
        Device b(server, syncrig::account, syncrig::installationB);
        const QString folder = a.store().addFolder(QStringLiteral("甲"));
        const QString one = a.store().addRecord(fixtures::newRecord(folder, QStringLiteral("问一")), {}, {}, false, {});
        const QString two = a.store().addRecord(fixtures::newRecord(folder, QStringLiteral("问二")), {}, {}, false, {});
        const QString group = a.store().joinGroup(one, two, false, QStringLiteral("原组"));
        a.turnOn();
        b.turnOn();
        syncInTurn(a, b, 1);
        a.store().renameGroup(group, QStringLiteral("甲组"));
        b.store().renameGroup(group, QStringLiteral("乙组"));
        QCOMPARE(a.syncNow().code, QString());
        QCOMPARE(b.syncNow().code, QStringLiteral("SYNC_REVIEW_REQUIRED"));
        const QJsonArray reviews = b.runtime->reviews();
        QCOMPARE(reviews.size(), 1);
        QCOMPARE(reviews.at(0).toObject().value("kind").toString(), QStringLiteral("group_name"));
        QCOMPARE(reviewDetailText(reviews.at(0).toObject(), b.store()), QStringLiteral("本机：乙组\n云端：甲组"));
        settleAll(b, ownSide);
        syncInTurn(b, a, 2);
        const QString chosen = ownSide ? QStringLiteral("乙组") : QStringLiteral("甲组");
        for (Device* device : {&a, &b}) {
            QCOMPARE(device->value(QStringLiteral("SELECT name FROM case_groups WHERE id=?"), group), chosen);
            QVERIFY(device->runtime->reviews().isEmpty());
            QCOMPARE(device->status(), QStringLiteral("已同步"));
        }
    }

    // C's library is restored from a backup of A's taken before B renamed their case group, and C
    // signs in: its group goes up on no version of the server's. It does not rename the group back
    // unseen; the user of C is asked, and the name chosen is the one every device ends with.
    void aGroupFromAnOlderBackupIsReviewed_data()
    {
        QTest::addColumn<bool>("ownSide");
        QTest::newRow("C keeps the backup's name") << true;
        QTest::newRow("C takes the cloud's name") << false;
    }

    void aGroupFromAnOlderBackupIsReviewed()
    {
        QFETCH(bool, ownSide);
        syncserver::SyncServerModel server;
        Device a(server, syncrig::account, syncrig::installationA);
        Device b(server, syncrig::account, syncrig::installationB);
        Device c(server, syncrig::account, QStringLiteral("cccccccc-cccc-4ccc-8ccc-cccccccccccc"));
        const QString folder = a.store().addFolder(QStringLiteral("甲"));
        const QString one = a.store().addRecord(fixtures::newRecord(folder, QStringLiteral("问一")), {}, {}, false, {});
        const QString two = a.store().addRecord(fixtures::newRecord(folder, QStringLiteral("问二")), {}, {}, false, {});
        const QString group = a.store().joinGroup(one, two, false, QStringLiteral("原组"));
        a.turnOn();
        b.turnOn();
        syncInTurn(a, b, 1);
        // The backup: a copy of A's workspace file as it was then.
        QTemporaryDir kept;
        const QString backup = kept.filePath(QStringLiteral("workspace.sqlite"));
        a.close();
        QVERIFY(QFile::copy(a.workspace.file(), backup));
        a.open();
        b.store().renameGroup(group, QStringLiteral("乙组"));
        syncInTurn(b, a, 1);

        c.store().restoreFrom(backup);
        QCOMPARE(c.value(QStringLiteral("SELECT name FROM case_groups WHERE id=?"), group), QStringLiteral("原组"));
        c.turnOn();
        bool asked = false;
        for (int round = 0; round < 3; ++round) {
            c.syncNow();
            QMap<QString, bool> choices;
            for (const QJsonValue& value : c.runtime->reviews()) {
                const QJsonObject review = value.toObject();
                const bool named = review.value("kind") == QJsonValue("group_name");
                if (named) {
                    asked = true;
                    QCOMPARE(reviewDetailText(review, c.store()), QStringLiteral("本机：原组\n云端：乙组"));
                }
                if (!review.value("resolutionId").isString()) {
                    choices.insert(review.value("id").toString(), named && ownSide);
                }
            }
            c.runtime->resolve(choices);
        }
        QVERIFY(asked);
        syncInTurn(c, a, 1);
        syncInTurn(b, c, 1);
        const QString chosen = ownSide ? QStringLiteral("原组") : QStringLiteral("乙组");
        for (Device* device : {&a, &b, &c}) {
            QCOMPARE(device->value(QStringLiteral("SELECT name FROM case_groups WHERE id=?"), group), chosen);
            QVERIFY(device->runtime->reviews().isEmpty());
        }
    }

    // A dissolves a case group (a case leaves it) while B, not synced meanwhile, renames it; the
    // rename reaches the server after the dissolution. Neither device stops: the devices end alike
    // and at rest.
    void aGroupDissolvedHereAndRenamedThere()
    {
        syncserver::SyncServerModel server;
        Device a(server, syncrig::account, syncrig::installationA);
        Device b(server, syncrig::account, syncrig::installationB);
        const QString folder = a.store().addFolder(QStringLiteral("甲"));
        const QString one = a.store().addRecord(fixtures::newRecord(folder, QStringLiteral("问一")), {}, {}, false, {});
        const QString two = a.store().addRecord(fixtures::newRecord(folder, QStringLiteral("问二")), {}, {}, false, {});
        const QString group = a.store().joinGroup(one, two, false, QStringLiteral("甲组"));
        a.turnOn();
        b.turnOn();
        QCOMPARE(a.syncNow().code, QString());
        QCOMPARE(b.syncNow().code, QString());
        a.store().detachGroup(one);
        b.store().renameGroup(group, QStringLiteral("乙组"));
        syncInTurn(a, b, 3);
        QCOMPARE(a.value(kGroupsWithMembers), b.value(kGroupsWithMembers));
        QCOMPARE(a.status(), QStringLiteral("已同步"));
        QCOMPARE(b.status(), QStringLiteral("已同步"));
    }

    // B makes a case group in 甲 whose cases A does not hold there when it pulls the group: one was
    // moved to 乙 on A, or B's new case waits behind a review of B (B deleted 乙 while A wrote a
    // judgment there) while the group went up. No case is unstorable: the group waits without a
    // word until its cases arrive or B dissolves it, and the devices end alike.
    void aGroupWhoseCaseIsNotHereYetWaitsSilently_data()
    {
        QTest::addColumn<bool>("moved");
        QTest::newRow("a case moved on the other device") << true;
        QTest::newRow("a new case waiting behind a review") << false;
    }

    void aGroupWhoseCaseIsNotHereYetWaitsSilently()
    {
        QFETCH(bool, moved);
        syncserver::SyncServerModel server;
        Device a(server, syncrig::account, syncrig::installationA);
        Device b(server, syncrig::account, syncrig::installationB);
        const QString folder = a.store().addFolder(QStringLiteral("甲"));
        const QString other = a.store().addFolder(QStringLiteral("乙"));
        const QString one = a.store().addRecord(fixtures::newRecord(folder, QStringLiteral("问一")), {}, {}, false, {});
        QString two = a.store().addRecord(fixtures::newRecord(folder, QStringLiteral("问二")), {}, {}, false, {});
        const QString far = a.store().addRecord(fixtures::newRecord(other, QStringLiteral("问远")), {}, {}, false, {});
        a.turnOn();
        b.turnOn();
        QCOMPARE(a.syncNow().code, QString());
        QCOMPARE(b.syncNow().code, QString());
        if (moved) {
            a.store().manageRecords({one}, folder, Store::RecordAction::Move, other, false, {});
        } else {
            a.store().saveJudgment(far, QStringLiteral("甲写的断语"), QString());
            QVERIFY(a.store().flushEdits());
            b.store().removeFolder(other);
            two = b.store().addRecord(fixtures::newRecord(folder, QStringLiteral("问三")), {}, {}, false, {});
        }
        b.store().joinGroup(one, two, false, QStringLiteral("乙组"));
        QCOMPARE(syncrig::reason(a.syncNow()), QStringLiteral(" "));
        QCOMPARE(syncrig::reason(b.syncNow()), moved ? QStringLiteral(" ") : QStringLiteral("SYNC_REVIEW_REQUIRED 同步内容有差异，请先核对"));
        QCOMPARE(syncrig::reason(a.syncNow()), QStringLiteral(" "));
        settleAll(b, true);
        syncInTurn(b, a, 2);
        QCOMPARE(libraryOf(a), libraryOf(b));
        QCOMPARE(a.value(kGroupsWithMembers), b.value(kGroupsWithMembers));
        QCOMPARE(a.status(), QStringLiteral("已同步"));
        QCOMPARE(b.status(), QStringLiteral("已同步"));
    }

    // A sets the folder order 丙,甲,乙 and two display options; a fresh device that turns sync on
    // takes them and sends nothing of its own defaults, also while A adds a folder before its next
    // pull, and a third device after it.
    void aNewDeviceTakesTheAccountsPreferences_data()
    {
        QTest::addColumn<int>("devices");
        QTest::addColumn<bool>("folderAdded");  // A adds a folder before it pulls again
        QTest::newRow("a second device") << 2 << false;
        QTest::newRow("a second device while A adds a folder") << 2 << true;
        QTest::newRow("a third device") << 3 << false;
    }

    void aNewDeviceTakesTheAccountsPreferences()
    {
        QFETCH(int, devices);
        QFETCH(bool, folderAdded);
        syncserver::SyncServerModel server;
        Device a(server, syncrig::account, syncrig::installationA);
        const QString first = a.store().addFolder(QStringLiteral("甲"));
        const QString second = a.store().addFolder(QStringLiteral("乙"));
        const QString third = a.store().addFolder(QStringLiteral("丙"));
        a.store().setFolderOrder({third, first, second});
        a.store().setPreference(QStringLiteral("showNaJia"), true);
        a.store().setPreference(QStringLiteral("almanacLunarFirst"), true);
        a.turnOn();
        QCOMPARE(a.status(), QStringLiteral("已同步"));
        const auto names = [](Device& device) {
            QStringList shown;
            for (const QJsonValue& folder : device.store().folders()) {
                shown << folder.toObject().value("name").toString();
            }
            return shown;
        };
        const QJsonObject chosen = a.store().preferences();

        std::vector<std::unique_ptr<Device>> fresh;
        const QStringList others{syncrig::installationB, QStringLiteral("cccccccc-cccc-4ccc-8ccc-cccccccccccc")};
        for (int n = 1; n < devices; ++n) {
            fresh.push_back(std::make_unique<Device>(server, syncrig::account, others.at(n - 1)));
            fresh.back()->turnOn();
            QCOMPARE(fresh.back()->status(), QStringLiteral("已同步"));
        }
        if (folderAdded) {
            a.store().addFolder(QStringLiteral("丁"));
        }
        QCOMPARE(a.syncNow().code, QString());
        QVERIFY(a.runtime->reviews().isEmpty());
        for (auto& device : fresh) {
            QCOMPARE(device->syncNow().code, QString());
        }
        const QStringList order = names(a);
        QCOMPARE(order.mid(0, 3), (QStringList{"丙", "甲", "乙"}));
        for (const char* key : {"showNaJia", "almanacLunarFirst"}) {
            QCOMPARE(a.store().preferences().value(key), chosen.value(key));
        }
        for (auto& device : fresh) {
            QCOMPARE(names(*device), order);
            for (const char* key : {"showNaJia", "almanacLunarFirst"}) {
                QCOMPARE(device->store().preferences().value(key), QJsonValue(true));
            }
            QVERIFY(device->runtime->reviews().isEmpty());
        }
    }

    // A and B turn sync on while the server holds no preferences. A's first push never reaches
    // the server; B's goes through with B's own settings. A's user then turns an option on and A
    // syncs again: A's first-use preferences meet B's on the server, and A takes B's and sends
    // only its user's change; no review on either device, and both end with the same preferences.
    void twoNewDevicesMakeTheAccountsPreferencesAtOnce()
    {
        syncserver::SyncServerModel server;
        Device a(server, syncrig::account, syncrig::installationA);
        Device b(server, syncrig::account, syncrig::installationB);
        b.store().setPreference(QStringLiteral("showNaJia"), true);
        server.intercept = [](const QString& path, const QJsonObject&) {
            return path.endsWith(QLatin1String("zeduza/push"))
                    ? syncserver::refusal(503, QStringLiteral("SYNC_UNAVAILABLE"), QStringLiteral("服务暂不可用"))
                    : syncserver::Answer{};
        };
        a.turnOn();
        server.intercept = nullptr;
        b.turnOn();
        QCOMPARE(b.status(), QStringLiteral("已同步"));

        a.store().setPreference(QStringLiteral("almanacLunarFirst"), true);
        QCOMPARE(syncrig::reason(a.syncNow()), QStringLiteral(" "));
        QCOMPARE(syncrig::reason(b.syncNow()), QStringLiteral(" "));
        for (Device* device : {&a, &b}) {
            QVERIFY(device->runtime->reviews().isEmpty());
            QCOMPARE(device->status(), QStringLiteral("已同步"));
            QCOMPARE(device->store().preferences().value("showNaJia"), QJsonValue(true));
            QCOMPARE(device->store().preferences().value("almanacLunarFirst"), QJsonValue(true));
        }
    }

    // B deletes A's case after the server's last backup, and the server is restored from it. A,
    // which never saw the deletion, writes a note on the case that goes up to the restored server,
    // and then B proves the lost state, which held the case deleted. The deletion does not come
    // back over the note written since the restore, and both devices end holding the case and the
    // note alike, whichever side A keeps when it meets B's deletion.
    void aDeletionTheLostStateHeldNeverLeavesANoteWrittenSinceLive_data()
    {
        QTest::addColumn<bool>("ownSide");
        QTest::newRow("A keeps its side") << true;
        QTest::newRow("A takes the cloud's") << false;
    }

    void aDeletionTheLostStateHeldNeverLeavesANoteWrittenSinceLive()
    {
        QFETCH(bool, ownSide);
        syncserver::SyncServerModel server;
        Device a(server, syncrig::account, syncrig::installationA);
        Device b(server, syncrig::account, syncrig::installationB);
        const QString folder = a.store().addFolder(QStringLiteral("甲"));
        const QString caseId = a.store().addRecord(fixtures::newRecord(folder, QStringLiteral("问出行")), {}, {}, false, {});
        a.turnOn();
        b.turnOn();
        syncInTurn(a, b, 1);
        const syncserver::SyncServerModel::Backup backup = server.backup();
        b.store().removeRecord(caseId);
        QVERIFY(b.store().flushEdits());
        QCOMPARE(syncrig::reason(b.syncNow()), QStringLiteral(" "));
        server.restoreBackup(backup);
        a.store().saveNote(caseId, QStringLiteral("甲的批注"), QJsonObject());
        QVERIFY(a.store().flushEdits());
        a.syncNow();
        a.store().saveJudgment(caseId, QStringLiteral("甲写的断语"), QString());
        QVERIFY(a.store().flushEdits());
        for (int round = 0; round < 3; ++round) {
            b.syncNow();
            settleAll(b, false);
            a.syncNow();
            settleAll(a, ownSide);
        }
        syncInTurn(a, b, 2);
        QCOMPARE(libraryOf(b), libraryOf(a));
        for (const auto& [key, entity] : server.entities) {
            const QString parent = "case:" + entity.value("payload").toObject().value("caseId").toString();
            QVERIFY2(!key.startsWith(QLatin1String("note:")) || entity.value("deleted").toBool()
                             || (server.entities.count(parent) && !server.entities.at(parent).value("deleted").toBool()),
                    qPrintable(key));
        }
    }

    // A deletes folder 默认, which reaches the server; the server is restored from before that
    // and A's recovery deletes it again. B, which never pulled the deletion, makes a case in the
    // folder meanwhile (its outbox row damaged or not): B's recovery drops the folder's baseline,
    // which the restored server no longer confirms, and its full round keeps the folder for the
    // waiting case, which meets the folder's deletion in a review. Taking the cloud's side, B lets
    // the folder go as well; keeping its case, both devices hold the folder again.
    void aFolderDeletedAcrossARestoreLeavesOnceTheCaseHeldInItIsSettled_data()
    {
        QTest::addColumn<bool>("damaged");
        QTest::addColumn<bool>("ownSide");
        QTest::newRow("the cloud's side taken") << false << false;
        QTest::newRow("the case's row damaged, the cloud's side taken") << true << false;
        QTest::newRow("the case kept") << false << true;
    }

    void aFolderDeletedAcrossARestoreLeavesOnceTheCaseHeldInItIsSettled()
    {
        QFETCH(bool, damaged);
        QFETCH(bool, ownSide);
        syncserver::SyncServerModel server;
        Device a(server, syncrig::account, syncrig::installationA);
        Device b(server, syncrig::account, syncrig::installationB);
        const QString folder = a.store().addFolder(QStringLiteral("默认"));
        a.store().addFolder(QStringLiteral("夹一"));
        a.turnOn();
        b.turnOn();
        syncInTurn(a, b, 1);
        const syncserver::SyncServerModel::Backup backup = server.backup();
        a.store().removeFolder(folder);
        QVERIFY(a.store().flushEdits());
        QCOMPARE(syncrig::reason(a.syncNow()), QStringLiteral(" "));
        server.restoreBackup(backup);
        b.store().addRecord(fixtures::newRecord(folder, QStringLiteral("问六")), {}, {}, false, {});
        QVERIFY(b.store().flushEdits());
        QCOMPARE(syncrig::reason(a.syncNow()), QStringLiteral(" "));
        if (damaged) {
            b.store().execute(QStringLiteral("UPDATE metadata SET value=substr(value,1,40) WHERE key>='sync.outbox.zeduza.' "
                                             "AND key<'sync.outbox.zeduza/'"));
            b.close();
            b.open();
        }
        for (int round = 0; round < 3; ++round) {
            b.syncNow();
            settleAll(b, ownSide);
            a.syncNow();
        }
        syncInTurn(a, b, 2);
        QVERIFY(b.runtime->reviews().isEmpty());
        QCOMPARE(libraryOf(b), libraryOf(a));
        QCOMPARE(libraryOf(b).contains(QStringLiteral("folder 默认")), ownSide);
    }

    // B's judgment reached the server after its last backup; A, which never saw it, writes its own
    // on the case; the server is restored from that backup and A's judgment goes up first, on a
    // version the lost state had given to B's. B, sending again what its frozen push held or taking
    // "以本机资料重新同步", never sends its judgment over A's unseen: B is asked, and whichever side
    // B keeps is what both devices hold.
    void aJudgmentOnlyTheLostStateHeldMeetsAnotherDevicesChange_data()
    {
        QTest::addColumn<bool>("replyLost");
        QTest::addColumn<bool>("resync");
        QTest::addColumn<bool>("ownSide");
        QTest::newRow("B's reply lost, B keeps its judgment") << true << false << true;
        QTest::newRow("B's reply lost, B takes A's") << true << false << false;
        QTest::newRow("B re-syncs from its data, keeps its judgment") << false << true << true;
        QTest::newRow("B re-syncs from its data, takes A's") << false << true << false;
    }

    void aJudgmentOnlyTheLostStateHeldMeetsAnotherDevicesChange()
    {
        QFETCH(bool, replyLost);
        QFETCH(bool, resync);
        QFETCH(bool, ownSide);
        syncserver::SyncServerModel server;
        Device a(server, syncrig::account, syncrig::installationA);
        Device b(server, syncrig::account, syncrig::installationB);
        const QString folder = a.store().addFolder(QStringLiteral("甲"));
        const QString caseId = a.store().addRecord(fixtures::newRecord(folder, QStringLiteral("问出行")), {}, {}, false, {});
        a.turnOn();
        b.turnOn();
        syncInTurn(a, b, 1);
        const syncserver::SyncServerModel::Backup backup = server.backup();

        b.store().saveJudgment(caseId, QStringLiteral("乙写的断语"), QString());
        QVERIFY(b.store().flushEdits());
        if (replyLost) {
            b.transport.timeOutOn = QStringLiteral("zeduza/push");
        }
        b.syncNow();
        QCOMPARE(server.livePayloads().value("case:" + caseId).value("judgment").toString(), QStringLiteral("乙写的断语"));
        a.store().saveJudgment(caseId, QStringLiteral("甲写的断语"), QString());
        QVERIFY(a.store().flushEdits());
        server.restoreBackup(backup);
        QCOMPARE(syncrig::reason(a.syncNow()), QStringLiteral(" "));

        if (resync) {
            b.wait([&](SyncRuntime::Done done) { b.runtime->resyncFromLocal(std::move(done)); });
        }
        QString shown;
        for (int round = 0; round < 3; ++round) {
            b.syncNow();
            for (const QJsonValue& review : b.runtime->reviews()) {
                shown += reviewDetailText(review.toObject(), b.store()) + '\n';
            }
            settleAll(b, ownSide);
        }
        QVERIFY2(shown.contains(QStringLiteral("乙写的断语")) && shown.contains(QStringLiteral("甲写的断语")),
                qPrintable(shown + libraryOf(b).join('\n')));
        syncInTurn(a, b, 2);
        const QString chosen = ownSide ? QStringLiteral("乙写的断语") : QStringLiteral("甲写的断语");
        for (Device* device : {&a, &b}) {
            QCOMPARE(device->judgment(caseId), chosen);
            QVERIFY(device->runtime->reviews().isEmpty());
        }
    }

    // The server restored twice (from a backup whose epoch no device was bound to), so no device
    // can prove the lost state and each re-syncs from its data. A device that never changed a
    // preference sends none: a strict server, which versions every field a change sends, would
    // otherwise hold every field as another device's change, and the other device's waiting
    // change of one preference would become a review of a field only it changed. Nor does a device
    // that re-syncs after the one that changed it put back the value the lost server gave.
    void aResyncAfterARestoreSendsNoPreferenceItNeverChanged_data()
    {
        QTest::addColumn<bool>("changerFirst");
        QTest::newRow("the other device first") << false;
        QTest::newRow("the changing device first") << true;
    }

    void aResyncAfterARestoreSendsNoPreferenceItNeverChanged()
    {
        QFETCH(bool, changerFirst);
        syncserver::SyncServerModel server;
        server.strict = true;
        Device a(server, syncrig::account, syncrig::installationA);
        Device b(server, syncrig::account, syncrig::installationB);
        a.turnOn();
        b.turnOn();
        syncInTurn(a, b, 2);
        const bool before = b.store().preferences().value(QStringLiteral("showNaJia")).toBool();
        b.store().setPreference(QStringLiteral("showNaJia"), !before);
        const syncserver::SyncServerModel::Backup backup = server.backup();
        server.restoreBackup(backup);
        server.restoreBackup(backup);

        const std::array<Device*, 2> order = changerFirst ? std::array<Device*, 2>{&b, &a} : std::array<Device*, 2>{&a, &b};
        for (Device* device : order) {
            device->syncNow();
            QVERIFY(device->runtime->needsResync());
            const AccountReply reply =
                    device->wait([&](SyncRuntime::Done done) { device->runtime->resyncFromLocal(std::move(done)); });
            QStringList shown;
            for (const QJsonValue& review : device->runtime->reviews()) {
                shown << reviewDetailText(review.toObject(), device->store());
            }
            QVERIFY2(shown.isEmpty(), qPrintable(syncrig::reason(reply) + '\n' + shown.join('\n')));
        }
        syncInTurn(a, b, 2);
        for (Device* device : {&a, &b}) {
            QCOMPARE(device->store().preferences().value(QStringLiteral("showNaJia")).toBool(), !before);
        }
    }

    // The server restored twice from a backup made before any device synced, so it holds no
    // preferences, while A's change of one still waits on the lost state's version. Each device
    // re-syncs from its data: the preferences go up whole, no device meets preferences it cannot
    // store, and A's change reaches B.
    void aResyncOntoAServerWithoutPreferencesSendsThemWhole_data()
    {
        QTest::addColumn<bool>("strict");
        QTest::newRow("lenient server") << false;
        QTest::newRow("strict server") << true;
    }

    void aResyncOntoAServerWithoutPreferencesSendsThemWhole()
    {
        QFETCH(bool, strict);
        syncserver::SyncServerModel server;
        server.strict = strict;
        const syncserver::SyncServerModel::Backup blank = server.backup();
        Device a(server, syncrig::account, syncrig::installationA);
        Device b(server, syncrig::account, syncrig::installationB);
        a.turnOn();
        b.turnOn();
        syncInTurn(a, b, 2);
        const bool before = a.store().preferences().value(QStringLiteral("showNaJia")).toBool();
        a.store().setPreference(QStringLiteral("showNaJia"), !before);
        server.restoreBackup(blank);
        server.restoreBackup(blank);

        for (Device* device : {&a, &b}) {
            device->syncNow();
            QVERIFY(device->runtime->needsResync());
            const AccountReply reply =
                    device->wait([&](SyncRuntime::Done done) { device->runtime->resyncFromLocal(std::move(done)); });
            QVERIFY2(reply.code.isEmpty() && device->runtime->reviews().isEmpty(), qPrintable(syncrig::reason(reply)));
        }
        syncInTurn(a, b, 2);
        for (Device* device : {&a, &b}) {
            QCOMPARE(device->store().preferences().value(QStringLiteral("showNaJia")).toBool(), !before);
        }
    }

    // B deletes a folder with its case, unsent; the server is restored from a backup that holds
    // both, and A writes a judgment on the case there. B's recovery finds the case changed, so its
    // deletion of it goes on no version and waits behind the folder's, which meets a review. Kept,
    // the folder's deletion takes the case along on the server, and the case's own deletion never
    // meets a review: the folder's review names A's judgment, and whichever side B keeps is what
    // both devices hold.
    void aFolderDeletionKeptAcrossARestoreNamesTheJudgmentItTakes_data()
    {
        QTest::addColumn<bool>("ownSide");
        QTest::newRow("B keeps its deletion") << true;
        QTest::newRow("B takes the cloud's") << false;
    }

    void aFolderDeletionKeptAcrossARestoreNamesTheJudgmentItTakes()
    {
        QFETCH(bool, ownSide);
        syncserver::SyncServerModel server;
        server.strict = true;
        Device a(server, syncrig::account, syncrig::installationA);
        Device b(server, syncrig::account, syncrig::installationB);
        a.store().addFolder(QStringLiteral("默认"));
        const QString folder = a.store().addFolder(QStringLiteral("甲"));
        const QString caseId = a.store().addRecord(fixtures::newRecord(folder, QStringLiteral("问出行")), {}, {}, false, {});
        QVERIFY(a.store().flushEdits());
        a.turnOn();
        b.turnOn();
        syncInTurn(a, b, 2);
        const syncserver::SyncServerModel::Backup backup = server.backup();
        b.store().removeFolder(folder);
        QVERIFY(b.store().flushEdits());
        server.restoreBackup(backup);
        a.store().saveJudgment(caseId, QStringLiteral("甲写的断语"), QString());
        QVERIFY(a.store().flushEdits());
        QCOMPARE(syncrig::reason(a.syncNow()), QStringLiteral(" "));

        QString shown;
        for (int round = 0; round < 3; ++round) {
            b.syncNow();
            for (const QJsonValue& review : b.runtime->reviews()) {
                shown += reviewDetailText(review.toObject(), b.store()) + '\n';
            }
            settleAll(b, ownSide);
        }
        QVERIFY2(shown.contains(QStringLiteral("甲写的断语")), qPrintable(shown + libraryOf(b).join('\n')));
        syncInTurn(a, b, 2);
        for (Device* device : {&a, &b}) {
            QCOMPARE(libraryOf(*device).contains(QStringLiteral("case 问出行 甲写的断语")), !ownSide);
            QVERIFY(device->runtime->reviews().isEmpty());
        }
    }

    // A deletes a case and B writes a judgment on it, neither sent; the server is restored twice
    // from a backup older than the case, so both devices re-sync from their data. B keeps its case,
    // which goes up whole and takes from the restored server the very version A's deletion was
    // made on. A's deletion, made before the re-sync, never takes B's judgment unseen: A is asked,
    // and whichever side A keeps is what both devices hold.
    void aDeletionMadeBeforeAResyncMeetsTheCaseBroughtBackOnItsVersion_data()
    {
        QTest::addColumn<bool>("ownSide");
        QTest::newRow("A keeps its deletion") << true;
        QTest::newRow("A takes B's case") << false;
    }

    void aDeletionMadeBeforeAResyncMeetsTheCaseBroughtBackOnItsVersion()
    {
        QFETCH(bool, ownSide);
        syncserver::SyncServerModel server;
        server.strict = true;
        Device a(server, syncrig::account, syncrig::installationA);
        Device b(server, syncrig::account, syncrig::installationB);
        const QString folder = a.store().addFolder(QStringLiteral("甲"));
        a.turnOn();
        b.turnOn();
        syncInTurn(a, b, 2);
        const syncserver::SyncServerModel::Backup backup = server.backup();
        const QString caseId = a.store().addRecord(fixtures::newRecord(folder, QStringLiteral("问出行")), {}, {}, false, {});
        QVERIFY(a.store().flushEdits());
        syncInTurn(a, b, 1);
        const qint64 deletedOn = server.entities.at("case:" + caseId).value("serverVersion").toInteger();
        a.store().removeRecord(caseId);
        QVERIFY(a.store().flushEdits());
        b.store().saveJudgment(caseId, QStringLiteral("乙写的断语"), QString());
        QVERIFY(b.store().flushEdits());
        server.restoreBackup(backup);
        server.restoreBackup(backup);

        b.syncNow();
        QVERIFY(b.runtime->needsResync());
        b.wait([&](SyncRuntime::Done done) { b.runtime->resyncFromLocal(std::move(done)); });
        for (int round = 0; round < 2; ++round) {
            settleAll(b, true);
            b.syncNow();
        }
        QCOMPARE(server.livePayloads().value("case:" + caseId).value("judgment").toString(), QStringLiteral("乙写的断语"));
        QCOMPARE(server.entities.at("case:" + caseId).value("serverVersion").toInteger(), deletedOn);

        a.syncNow();
        QVERIFY(a.runtime->needsResync());
        a.wait([&](SyncRuntime::Done done) { a.runtime->resyncFromLocal(std::move(done)); });
        QString shown;
        for (int round = 0; round < 3; ++round) {
            for (const QJsonValue& review : a.runtime->reviews()) {
                shown += reviewDetailText(review.toObject(), a.store()) + '\n';
            }
            settleAll(a, ownSide);
            a.syncNow();
        }
        QVERIFY2(shown.contains(QStringLiteral("乙写的断语")), qPrintable(shown + libraryOf(a).join('\n')));
        syncInTurn(a, b, 2);
        for (Device* device : {&a, &b}) {
            QCOMPARE(libraryOf(*device).contains(QStringLiteral("case 问出行 乙写的断语")), !ownSide);
            QVERIFY(device->runtime->reviews().isEmpty());
        }
    }

    // The server restored twice, B re-syncs from its data, but its run does not get through; B then
    // deletes a note (or its case) nobody else changed, while the re-sync's rows of it still wait.
    // The server holds just what B deleted: the deletion goes up and nothing is asked.
    void aDeletionWhileAResyncWaitsAsksNothing_data()
    {
        QTest::addColumn<bool>("wholeCase");
        QTest::newRow("the note") << false;
        QTest::newRow("its case") << true;
    }

    void aDeletionWhileAResyncWaitsAsksNothing()
    {
        QFETCH(bool, wholeCase);
        syncserver::SyncServerModel server;
        Device a(server, syncrig::account, syncrig::installationA);
        Device b(server, syncrig::account, syncrig::installationB);
        const QString folder = a.store().addFolder(QStringLiteral("甲"));
        const QString caseId = a.store().addRecord(fixtures::newRecord(folder, QStringLiteral("问出行")), {}, {}, false, {});
        a.store().saveJudgment(caseId, QStringLiteral("甲的断语"), QString());
        a.store().saveNote(caseId, QStringLiteral("甲的批注"), QJsonObject());
        QVERIFY(a.store().flushEdits());
        a.turnOn();
        b.turnOn();
        syncInTurn(a, b, 2);
        const syncserver::SyncServerModel::Backup backup = server.backup();
        server.restoreBackup(backup);
        server.restoreBackup(backup);

        b.syncNow();
        QVERIFY(b.runtime->needsResync());
        server.intercept = [](const QString& path, const QJsonObject&) {
            return path == QLatin1String("zeduza/open")
                    ? syncserver::refusal(503, QStringLiteral("SYNC_UNAVAILABLE"), QStringLiteral("服务暂不可用"))
                    : syncserver::Answer{};
        };
        QVERIFY(!b.wait([&](SyncRuntime::Done done) { b.runtime->resyncFromLocal(std::move(done)); }).code.isEmpty());
        server.intercept = nullptr;
        if (wholeCase) {
            b.store().removeRecord(caseId);
        } else {
            b.store().removeNote(caseId, noteWith(b, caseId, QStringLiteral("甲的批注")));
        }
        QVERIFY(b.store().flushEdits());

        const AccountReply reply = b.syncNow();
        QStringList shown;
        for (const QJsonValue& review : b.runtime->reviews()) {
            shown << reviewDetailText(review.toObject(), b.store());
        }
        QVERIFY2(shown.isEmpty(), qPrintable(syncrig::reason(reply) + '\n' + shown.join('\n')));
        QCOMPARE(syncrig::reason(reply), QStringLiteral(" "));
        const QMap<QString, QJsonObject> live = server.livePayloads();
        QCOMPARE(live.contains("case:" + caseId), !wholeCase);
        for (auto it = live.cbegin(); it != live.cend(); ++it) {
            QVERIFY2(it.value().value("content").toString() != QStringLiteral("甲的批注"), qPrintable(it.key()));
        }
        QCOMPARE(syncrig::reason(b.syncNow()), QStringLiteral(" "));
        QVERIFY(b.runtime->reviews().isEmpty());
    }

    // A and B each make a folder 甲, B's first; B's creation waits unconfirmed while A's goes up,
    // and the server keeps both names. B, running again, holds A's 甲 apart as 甲（2） and sends
    // that. A then deletes its 甲, which it still knows by that name: the name the devices gave it
    // is no change of a user's, nothing else of the folder changed, and the deletion goes up
    // without a question.
    void aFolderDeletedAfterAnotherDeviceHeldItApartAsksNothing()
    {
        syncserver::SyncServerModel server;
        server.strict = true;
        Device a(server, syncrig::account, syncrig::installationA);
        Device b(server, syncrig::account, syncrig::installationB);
        a.turnOn();
        b.turnOn();
        syncInTurn(a, b, 1);
        const QString first = b.store().addFolder(QStringLiteral("甲"));
        QTest::qWait(5);
        const QString later = a.store().addFolder(QStringLiteral("甲"));
        server.intercept = [](const QString& path, const QJsonObject&) {
            return path == QLatin1String("zeduza/push")
                    ? syncserver::refusal(503, QStringLiteral("SYNC_UNAVAILABLE"), QStringLiteral("服务暂不可用"))
                    : syncserver::Answer{};
        };
        QVERIFY(!b.syncNow().code.isEmpty());
        server.intercept = nullptr;
        QCOMPARE(syncrig::reason(a.syncNow()), QStringLiteral(" "));
        QCOMPARE(syncrig::reason(b.syncNow()), QStringLiteral(" "));
        QCOMPARE(b.value(QStringLiteral("SELECT name FROM folders WHERE id=?"), later), QStringLiteral("甲（2）"));
        QCOMPARE(a.value(QStringLiteral("SELECT name FROM folders WHERE id=?"), later), QStringLiteral("甲"));

        a.store().removeFolder(later);
        const AccountReply reply = a.syncNow();
        QStringList shown;
        for (const QJsonValue& review : a.runtime->reviews()) {
            shown << reviewDetailText(review.toObject(), a.store());
        }
        QVERIFY2(shown.isEmpty(), qPrintable(syncrig::reason(reply) + '\n' + shown.join('\n')));
        syncInTurn(b, a, 2);
        for (Device* device : {&a, &b}) {
            QCOMPARE(device->value(QStringLiteral("SELECT group_concat(id) FROM folders WHERE name LIKE '甲%'")), first);
            QVERIFY(device->runtime->reviews().isEmpty());
        }
    }
};

SHIYUAN_TEST(RuntimeSyncTest)

#include "RuntimeSyncTest.moc"
