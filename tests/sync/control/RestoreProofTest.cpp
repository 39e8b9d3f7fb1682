// Two devices of one account and a server restored from an older backup: what a
// device can no longer prove to the restored server stays its own, never
// replaced by the server's older rows without a word.
#include "RestoreRig.h"
#include "support/TestRegistry.h"
#include "sync/control/ReviewTexts.h"
#include "sync/session/SyncBindingDrop.h"

#include <QUuid>

using restorefix::Device;

namespace {

const QString kOther = QStringLiteral("bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb");

const QString kThird = QStringLiteral("cccccccc-cccc-4ccc-8ccc-cccccccccccc");

const syncserver::Answer kPass{};

bool holds(Device& device, const char* table, const QString& id)
{
    return device.store()
            .execute(QStringLiteral("SELECT 1 FROM %1 WHERE id=?").arg(QLatin1String(table)), {id})
            .next();
}

QString onlyNoteOf(Device& device, const QString& caseId)
{
    QSqlQuery rows = device.store().execute(QStringLiteral("SELECT id FROM notes WHERE record=?"), {caseId});
    return rows.next() ? rows.value(0).toString() : QString();
}

// The case group as a device holds it: its name and its cases; empty when it holds none.
QString groupHeld(Device& device, const QString& groupId)
{
    QSqlQuery name = device.store().execute(QStringLiteral("SELECT name FROM case_groups WHERE id=?"), {groupId});
    if (!name.next()) {
        return {};
    }
    QString held = name.value(0).toString();
    QSqlQuery members = device.store().execute(
            QStringLiteral("SELECT record FROM case_group_members WHERE group_id=? ORDER BY record"), {groupId});
    while (members.next()) {
        held += QLatin1Char(' ') + members.value(0).toString();
    }
    return held;
}

// Every run of a record module refused, as by a service that is down; the recovery passes.
syncserver::Answer recordsDown(const QString& path, const QJsonObject&)
{
    return path.startsWith(QLatin1String("zeduza/"))
            ? syncserver::refusal(503, QStringLiteral("SYNC_UNAVAILABLE"), QStringLiteral("服务暂不可用"))
            : kPass;
}

// Every run of the group module refused; the record module and the recovery pass.
syncserver::Answer groupsDown(const QString& path, const QJsonObject&)
{
    return path.startsWith(QLatin1String("zeduza-groups/"))
            ? syncserver::refusal(503, QStringLiteral("SYNC_UNAVAILABLE"), QStringLiteral("服务暂不可用"))
            : kPass;
}

// The user's "以本机资料重新同步": the device bound anew to the server's present epoch.
void resync(Device& device, const QString& installation, const QString& epoch)
{
    session::dropSyncBinding(device.store(), {controlfix::account, installation, epoch, true});
}

} // namespace

class RestoreProofTest : public QObject {
    Q_OBJECT

private slots:
    // A deletes a case on the version it knew; B's later judgment reached the server, which is
    // then restored from before it. A's proof and deletion come first and stand; B's proof of
    // the judgment is refused (a change made since the restore stands over it), so B keeps the
    // case and asks about the deletion instead of taking it over its judgment unseen.
    void aRefusedProofStaysThisDevicesChange()
    {
        syncserver::SyncServerModel server;
        Device a(server, controlfix::installation);
        Device b(server, kOther);
        const QString folder = a.store().addFolder(QStringLiteral("出行"));
        const QString caseId = a.store().addRecord(fixtures::newRecord(folder, QStringLiteral("问出行")), {}, {}, false, {});
        QCOMPARE(a.run().code, QString());
        QCOMPARE(b.run().code, QString());
        const syncserver::SyncServerModel::Backup backup = server.backup();

        b.store().saveJudgment(caseId, QStringLiteral("乙"), QString());
        QCOMPARE(b.run().code, QString());
        a.store().removeRecord(caseId);
        server.restoreBackup(backup);

        QCOMPARE(a.run().code, QString());
        QVERIFY(!server.livePayloads().contains("case:" + caseId));
        const synccontrol::AccountReply asked = b.run();
        QCOMPARE(asked.code, QStringLiteral("SYNC_REVIEW_REQUIRED"));
        QCOMPARE(b.judgment(caseId), QStringLiteral("乙"));
        QCOMPARE(b.keys("sync.review.zeduza.case.%"), QStringList{"sync.review.zeduza.case." + caseId});
    }

    // B moves a case after the server was restored from a backup that held the case as B knew
    // it; A's judgment of the case reaches the restored server first, so B can no longer prove
    // the version its move went on. The server holds the folder B's move was made over: the move
    // meets no other device's change and goes up beside A's judgment, with no review.
    void aMoveOverAnUnchangedFieldStandsBesideAnotherDevicesChange()
    {
        syncserver::SyncServerModel server;
        Device a(server, controlfix::installation);
        Device b(server, kOther);
        const QString folder = a.store().addFolder(QStringLiteral("出行"));
        const QString target = a.store().addFolder(QStringLiteral("财运"));
        const QString caseId = a.store().addRecord(fixtures::newRecord(folder, QStringLiteral("问出行")), {}, {}, false, {});
        QCOMPARE(a.run().code, QString());
        QCOMPARE(b.run().code, QString());
        server.restoreBackup(server.backup());

        b.store().manageRecords({caseId}, folder, Store::RecordAction::Move, target, false, {});
        a.store().saveJudgment(caseId, QStringLiteral("甲"), QString());
        QCOMPARE(a.run().code, QString());
        QCOMPARE(b.run().code, QString());
        QCOMPARE(b.keys("sync.review.zeduza.%"), QStringList());
        const QJsonObject held = server.livePayloads().value("case:" + caseId);
        QCOMPARE(held.value("folderId").toString(), target);
        QCOMPARE(held.value("judgment").toString(), QStringLiteral("甲"));
        QCOMPARE(b.judgment(caseId), QStringLiteral("甲"));
    }

    // B's note of a case reached the server, which is then restored from before it; A deletes the
    // case on the restored server, and B's proof brings the note back under the deleted case. B's
    // full round lacks the case and brings the note: B keeps the case for its note and asks about
    // the deletion (its note against A's deletion), never holding silently what the server does
    // not. C, which never had the note, lets the case go and the note wait for it rather than
    // failing its run.
    void aNoteProvenUnderACaseDeletedSinceTheRestoreKeepsTheCase()
    {
        syncserver::SyncServerModel server;
        Device a(server, controlfix::installation);
        Device b(server, kOther);
        Device c(server, kThird);
        const QString folder = a.store().addFolder(QStringLiteral("出行"));
        const QString caseId = a.store().addRecord(fixtures::newRecord(folder, QStringLiteral("问出行")), {}, {}, false, {});
        QCOMPARE(a.run().code, QString());
        QCOMPARE(b.run().code, QString());
        QCOMPARE(c.run().code, QString());
        const syncserver::SyncServerModel::Backup backup = server.backup();
        b.store().saveNote(caseId, QStringLiteral("乙记"), {});
        QCOMPARE(b.run().code, QString());
        const QString noteId = onlyNoteOf(b, caseId);
        server.restoreBackup(backup);

        a.store().removeRecord(caseId);
        QCOMPARE(a.run().code, QString());
        QVERIFY(!server.livePayloads().contains("case:" + caseId));
        QCOMPARE(b.run().code, QStringLiteral("SYNC_REVIEW_REQUIRED"));
        QCOMPARE(b.keys("sync.review.zeduza.case.%"), QStringList{"sync.review.zeduza.case." + caseId});
        QVERIFY(holds(b, "records", caseId));
        QVERIFY(holds(b, "notes", noteId));
        QCOMPARE(c.run().code, QString());
        QVERIFY(!holds(c, "records", caseId));
        QVERIFY(!holds(c, "notes", noteId));
    }

    // B deletes a case that A has just grouped; A's pull meets the deletion while its group
    // change, which holds the case, still waits, so the case stays. The server is then restored
    // from before the case, and A's recovery brings the deletion back as the version the server
    // confirms; A's full round keeps the case for the waiting group change, and B's later changes
    // move A's cursor past the deletion. Once the group change has gone up, A lets the case go as
    // B did, rather than keeping alone a case whose deletion no later round brings again.
    void aDeletionProvenWhileAGroupHeldTheCaseReachesTheLibrary()
    {
        syncserver::SyncServerModel server;
        Device a(server, controlfix::installation);
        Device b(server, kOther);
        const QString folder = a.store().addFolder(QStringLiteral("出行"));
        QCOMPARE(a.run().code, QString());
        const syncserver::SyncServerModel::Backup backup = server.backup();
        const QString gone = a.store().addRecord(fixtures::newRecord(folder, QStringLiteral("问出行")), {}, {}, false, {});
        const QString kept = a.store().addRecord(fixtures::newRecord(folder, QStringLiteral("问财运")), {}, {}, false, {});
        QCOMPARE(a.run().code, QString());
        QCOMPARE(b.run().code, QString());
        b.store().removeRecord(gone);
        QCOMPARE(b.run().code, QString());

        a.store().manageRecords({gone}, folder, Store::RecordAction::JoinGroup, kept, false, QStringLiteral("一组"));
        server.intercept = groupsDown;
        QVERIFY(!a.run().code.isEmpty());
        server.intercept = nullptr;
        QVERIFY(holds(a, "records", gone));
        server.restoreBackup(backup);

        server.intercept = groupsDown;
        QVERIFY(!a.run().code.isEmpty());
        server.intercept = nullptr;
        QCOMPARE(b.run().code, QString());
        b.store().saveJudgment(kept, QStringLiteral("乙"), QString());
        b.store().renameFolder(folder, QStringLiteral("远行"));
        QCOMPARE(b.run().code, QString());
        server.intercept = groupsDown;
        QVERIFY(!a.run().code.isEmpty());
        server.intercept = nullptr;
        QVERIFY(holds(a, "records", gone));
        for (int run = 0; run < 3; ++run) {
            QCOMPARE(a.run().code, QString());
        }
        QVERIFY(!server.livePayloads().contains("case:" + gone));
        QVERIFY(!holds(a, "records", gone));
        QVERIFY(holds(a, "records", kept));
        QCOMPARE(b.run().code, QString());
        QVERIFY(!holds(b, "records", gone));
        QVERIFY(holds(b, "records", kept));
    }

    // A groups two cases and syncs; B changes a case of another folder, and the server is restored
    // from a backup taken between, which holds the group as A knew it. A's recovery goes through
    // while the group module's runs fail, so A no longer knows the group's version on the restored
    // server when its user renames the group, adds a case to it or dissolves it. Only A changed
    // the group: the change goes up unasked, never as a review against the name A knew, nor lost
    // to the server's group coming back, and B ends with it.
    void aGroupChangedHereAfterARecoveryGoesUpUnasked_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("renamed") << QStringLiteral("rename");
        QTest::newRow("a case added") << QStringLiteral("join");
        QTest::newRow("dissolved") << QStringLiteral("dissolve");
    }

    void aGroupChangedHereAfterARecoveryGoesUpUnasked()
    {
        QFETCH(QString, change);
        syncserver::SyncServerModel server;
        Device a(server, controlfix::installation);
        Device b(server, kOther);
        const QString folder = a.store().addFolder(QStringLiteral("出行"));
        const QString other = a.store().addFolder(QStringLiteral("财运"));
        const QString one = a.store().addRecord(fixtures::newRecord(folder, QStringLiteral("问一")), {}, {}, false, {});
        const QString two = a.store().addRecord(fixtures::newRecord(folder, QStringLiteral("问二")), {}, {}, false, {});
        const QString three = a.store().addRecord(fixtures::newRecord(folder, QStringLiteral("问三")), {}, {}, false, {});
        const QString elsewhere = a.store().addRecord(fixtures::newRecord(other, QStringLiteral("问财")), {}, {}, false, {});
        const QString group = a.store().joinGroup(one, two, false, QStringLiteral("原组"));
        QCOMPARE(a.run().code, QString());
        QCOMPARE(b.run().code, QString());
        const syncserver::SyncServerModel::Backup backup = server.backup();
        b.store().saveJudgment(elsewhere, QStringLiteral("乙"), QString());
        QCOMPARE(b.run().code, QString());
        server.restoreBackup(backup);

        server.intercept = groupsDown;
        QVERIFY(!a.run().code.isEmpty());
        server.intercept = nullptr;
        if (change == QLatin1String("rename")) {
            a.store().renameGroup(group, QStringLiteral("新组"));
        } else if (change == QLatin1String("join")) {
            a.store().joinGroup(three, group, true, {});
        } else {
            a.store().dissolveGroup(group);
        }
        const QString made = groupHeld(a, group);
        QCOMPARE(a.run().code, QString());
        QCOMPARE(a.keys("sync.review.groups.%"), QStringList());
        QCOMPARE(groupHeld(a, group), made);
        QCOMPARE(b.run().code, QString());
        QCOMPARE(groupHeld(b, group), made);
        QCOMPARE(a.run().code, QString());
        QCOMPARE(groupHeld(a, group), made);
    }

    // A renames a case group both devices hold; the server takes the rename but its answer is
    // lost, a backup of the server is taken then, and the server is restored from it. A's recovery
    // puts the unanswered rename back in its queue while the group module's runs fail, and A's
    // user renames the group again: that rename is made over the first, which the restored server
    // holds. Only A changed the group: it goes up unasked, and B ends with it.
    void aGroupChangeBehindAnUnansweredOneGoesUpAfterARecovery()
    {
        syncserver::SyncServerModel server;
        Device a(server, controlfix::installation);
        Device b(server, kOther);
        const QString folder = a.store().addFolder(QStringLiteral("出行"));
        const QString one = a.store().addRecord(fixtures::newRecord(folder, QStringLiteral("问一")), {}, {}, false, {});
        const QString two = a.store().addRecord(fixtures::newRecord(folder, QStringLiteral("问二")), {}, {}, false, {});
        const QString group = a.store().joinGroup(one, two, false, QStringLiteral("原组"));
        QCOMPARE(a.run().code, QString());
        QCOMPARE(b.run().code, QString());
        a.store().renameGroup(group, QStringLiteral("未答的组"));
        a.transport.timeOutOn = QStringLiteral("zeduza-groups/push");
        QCOMPARE(a.run().code, QStringLiteral("NETWORK_TIMEOUT"));
        server.restoreBackup(server.backup());

        server.intercept = groupsDown;
        QVERIFY(!a.run().code.isEmpty());
        server.intercept = nullptr;
        a.store().renameGroup(group, QStringLiteral("后改的组"));
        const QString made = groupHeld(a, group);
        QCOMPARE(a.run().code, QString());
        QCOMPARE(a.keys("sync.review.groups.%"), QStringList());
        QCOMPARE(b.run().code, QString());
        QCOMPARE(groupHeld(b, group), made);
        QCOMPARE(a.run().code, QString());
        QCOMPARE(groupHeld(a, group), made);
    }

    // Another program writes a judgment over the limit on the server, in a case both devices hold
    // or in a case of its own; B sets that version aside and keeps what it holds. After a restore
    // from before it, B does not prove that version back: the server keeps the case as A and the
    // backup know it (and never gets the other program's case from B), and B keeps its judgment.
    void aVersionSetAsideIsNotProvenToARestoredServer_data()
    {
        QTest::addColumn<bool>("caseOfItsOwn");
        QTest::newRow("a later version of a case both hold") << false;
        QTest::newRow("a case the other program made") << true;
    }

    void aVersionSetAsideIsNotProvenToARestoredServer()
    {
        QFETCH(bool, caseOfItsOwn);
        syncserver::SyncServerModel server;
        Device a(server, controlfix::installation);
        Device b(server, kOther);
        const QString folder = a.store().addFolder(QStringLiteral("出行"));
        const QString caseId = a.store().addRecord(fixtures::newRecord(folder, QStringLiteral("问出行")), {}, {}, false, {});
        a.store().saveJudgment(caseId, QStringLiteral("甲"), QString());
        QCOMPARE(a.run().code, QString());
        QCOMPARE(b.run().code, QString());
        const syncserver::SyncServerModel::Backup backup = server.backup();
        const QString overLong = caseOfItsOwn ? QUuid::createUuid().toString(QUuid::WithoutBraces) : caseId;
        if (caseOfItsOwn) {
            QJsonObject made = server.entities.at("case:" + caseId);
            made.insert("entityId", overLong);
            server.entities["case:" + overLong] = made;
        }
        server.writeEntity("case:" + overLong, {{"judgment", QString(10001, QLatin1Char('x'))}});
        QCOMPARE(b.run().code, QStringLiteral("SYNC_ENTITY_SET_ASIDE"));
        server.restoreBackup(backup);

        QCOMPARE(b.run().code, QString());
        QCOMPARE(server.livePayloads().value("case:" + caseId).value("judgment").toString(), QStringLiteral("甲"));
        QCOMPARE(server.livePayloads().contains("case:" + overLong), !caseOfItsOwn);
        QCOMPARE(b.judgment(caseId), QStringLiteral("甲"));
        QCOMPARE(a.run().code, QString());
        QCOMPARE(a.judgment(caseId), QStringLiteral("甲"));
    }

    // B's judgment waits on the version it was made over while B's run pulls A's judgment of the
    // same case (the answer to B's push is lost); the server is then restored from before both.
    // A's recovery brings its judgment back. B's proof holds A's later row, not the one B's
    // judgment was made over: A's judgment is another device's change, and B's is asked about,
    // never laid over it.
    void aPulledRowIsNotWhatAWaitingChangeWasMadeOver()
    {
        syncserver::SyncServerModel server;
        Device a(server, controlfix::installation);
        Device b(server, kOther);
        const QString folder = a.store().addFolder(QStringLiteral("出行"));
        const QString caseId = a.store().addRecord(fixtures::newRecord(folder, QStringLiteral("问出行")), {}, {}, false, {});
        QCOMPARE(a.run().code, QString());
        QCOMPARE(b.run().code, QString());
        const syncserver::SyncServerModel::Backup backup = server.backup();

        b.store().saveJudgment(caseId, QStringLiteral("乙"), QString());
        a.store().saveJudgment(caseId, QStringLiteral("甲"), QString());
        QCOMPARE(a.run().code, QString());
        b.transport.timeOutOn = QStringLiteral("zeduza/push");
        QCOMPARE(b.run().code, QStringLiteral("NETWORK_TIMEOUT"));
        server.restoreBackup(backup);

        QCOMPARE(a.run().code, QString());
        QCOMPARE(server.livePayloads().value("case:" + caseId).value("judgment").toString(), QStringLiteral("甲"));
        QCOMPARE(b.run().code, QStringLiteral("SYNC_REVIEW_REQUIRED"));
        QCOMPARE(server.livePayloads().value("case:" + caseId).value("judgment").toString(), QStringLiteral("甲"));
        QCOMPARE(b.judgment(caseId), QStringLiteral("乙"));
        QCOMPARE(b.keys("sync.review.zeduza.case.%"), QStringList{"sync.review.zeduza.case." + caseId});
    }

    // B's judgment reached the server, which is then restored from before it; B moves the case
    // while A writes its own judgment over the restored case and sends it first. B's proof of its
    // judgment is refused, and B's waiting move carries only the folder: the judgment still goes
    // up as B's own beside the move, and meets A's as a review instead of giving way to it unseen.
    void aRefusedProofGoesUpWithAWaitingChange()
    {
        syncserver::SyncServerModel server;
        Device a(server, controlfix::installation);
        Device b(server, kOther);
        const QString folder = a.store().addFolder(QStringLiteral("出行"));
        const QString target = a.store().addFolder(QStringLiteral("财运"));
        const QString caseId = a.store().addRecord(fixtures::newRecord(folder, QStringLiteral("问出行")), {}, {}, false, {});
        QCOMPARE(a.run().code, QString());
        QCOMPARE(b.run().code, QString());
        const syncserver::SyncServerModel::Backup backup = server.backup();
        b.store().saveJudgment(caseId, QStringLiteral("乙"), QString());
        QCOMPARE(b.run().code, QString());
        server.restoreBackup(backup);

        b.store().manageRecords({caseId}, folder, Store::RecordAction::Move, target, false, {});
        a.store().saveJudgment(caseId, QStringLiteral("甲"), QString());
        QCOMPARE(a.run().code, QString());
        QCOMPARE(b.run().code, QStringLiteral("SYNC_REVIEW_REQUIRED"));
        QCOMPARE(server.livePayloads().value("case:" + caseId).value("judgment").toString(), QStringLiteral("甲"));
        QCOMPARE(b.judgment(caseId), QStringLiteral("乙"));
        QCOMPARE(b.keys("sync.review.zeduza.case.%"), QStringList{"sync.review.zeduza.case." + caseId});
    }

    // B's note went up but the answer was lost; A pulled it and changed it, and the server was
    // restored from before the note. A's recovery brings the note back with A's change, which the
    // restored server gives the very version the lost state had given B's note (A's judgments
    // had taken the numbers between there). B's creation, still waiting, then finds the note held there, made at the
    // same time: that is no sign the server holds only what B made, so B's text is asked about,
    // never laid over A's.
    void aCreationWaitingThroughARestoreMeetsAnotherDevicesChange()
    {
        syncserver::SyncServerModel server;
        Device a(server, controlfix::installation);
        Device b(server, kOther);
        const QString folder = a.store().addFolder(QStringLiteral("出行"));
        const QString caseId = a.store().addRecord(fixtures::newRecord(folder, QStringLiteral("问出行")), {}, {}, false, {});
        QCOMPARE(a.run().code, QString());
        QCOMPARE(b.run().code, QString());
        const syncserver::SyncServerModel::Backup backup = server.backup();
        QString judgment;
        for (const QString& next : {QStringLiteral("甲一"), QStringLiteral("甲二")}) {
            a.store().saveJudgment(caseId, next, judgment);
            QCOMPARE(a.run().code, QString());
            judgment = next;
        }

        const QString noteId = b.store().saveNote(caseId, QStringLiteral("乙记"), {});
        b.transport.timeOutOn = QStringLiteral("zeduza/push");
        QCOMPARE(b.run().code, QStringLiteral("NETWORK_TIMEOUT"));
        QCOMPARE(a.run().code, QString());
        a.store().saveNote(caseId, QStringLiteral("甲改"), a.store().notes(caseId).at(0).toObject());
        server.restoreBackup(backup);

        QCOMPARE(a.run().code, QString());
        QCOMPARE(server.livePayloads().value("note:" + noteId).value("content").toString(), QStringLiteral("甲改"));
        QCOMPARE(b.run().code, QStringLiteral("SYNC_REVIEW_REQUIRED"));
        QCOMPARE(server.livePayloads().value("note:" + noteId).value("content").toString(), QStringLiteral("甲改"));
        QCOMPARE(b.keys("sync.review.zeduza.note.%"), QStringList{"sync.review.zeduza.note." + noteId});
    }

    // B deletes a folder with its case after the server was restored; A writes the case's
    // judgment and sends it first. B's deletion of the case waits behind the folder's, which the
    // server asks about: the review of the folder names the case with A's judgment, which keeping
    // the deletion takes, rather than leaving it to a review of the case's own that the folder's
    // kept deletion would never let come.
    void aFolderDeletionsReviewNamesACaseThisDeviceDeletedToo()
    {
        syncserver::SyncServerModel server;
        Device a(server, controlfix::installation);
        Device b(server, kOther);
        a.store().addFolder(QStringLiteral("出行"));
        const QString folder = a.store().addFolder(QStringLiteral("财运"));
        const QString caseId = a.store().addRecord(fixtures::newRecord(folder, QStringLiteral("问财运")), {}, {}, false, {});
        QCOMPARE(a.run().code, QString());
        QCOMPARE(b.run().code, QString());
        server.restoreBackup(server.backup());

        b.store().removeFolder(folder);
        a.store().saveJudgment(caseId, QStringLiteral("甲"), QString());
        QCOMPARE(a.run().code, QString());
        QCOMPARE(b.run().code, QStringLiteral("SYNC_REVIEW_REQUIRED"));
        QString shown;
        for (const QString& key : b.keys("sync.review.zeduza.%")) {
            shown += synccontrol::reviewDetailText(b.workspace.read(key), b.store()) + '\n';
        }
        QVERIFY2(shown.contains(QStringLiteral("甲")), qPrintable(shown));
    }

    // A made a case after the backup the server is later restored from, and B wrote its judgment
    // in several runs; A, which never pulled them, re-syncs from its own data after the restore,
    // and makes the case there anew, at a version below the one B proved. B's proof of the
    // judgment is neither taken nor refused (the restored server never held the case): the
    // restore lost B's state, which stays B's own and goes up (or is asked about), never giving
    // way to A's older case unseen.
    void aProofOverAnotherDevicesResyncStaysThisDevicesOwn()
    {
        syncserver::SyncServerModel server;
        Device a(server, controlfix::installation);
        Device b(server, kOther);
        const QString folder = a.store().addFolder(QStringLiteral("出行"));
        QCOMPARE(a.run().code, QString());
        QCOMPARE(b.run().code, QString());
        const syncserver::SyncServerModel::Backup backup = server.backup();
        const QString caseId = a.store().addRecord(fixtures::newRecord(folder, QStringLiteral("问出行")), {}, {}, false, {});
        QCOMPARE(a.run().code, QString());
        QCOMPARE(b.run().code, QString());
        QString judgment;
        for (const QString& next : {QStringLiteral("乙一"), QStringLiteral("乙二"), QStringLiteral("乙")}) {
            b.store().saveJudgment(caseId, next, judgment);
            QCOMPARE(b.run().code, QString());
            judgment = next;
        }
        server.restoreBackup(backup);

        resync(a, controlfix::installation, server.epoch);
        QCOMPARE(a.run().code, QString());
        const QString asked = b.run().code;
        QCOMPARE(b.judgment(caseId), QStringLiteral("乙"));
        if (asked.isEmpty()) {
            QCOMPARE(server.livePayloads().value("case:" + caseId).value("judgment").toString(), QStringLiteral("乙"));
        } else {
            QCOMPARE(asked, QStringLiteral("SYNC_REVIEW_REQUIRED"));
            QCOMPARE(b.keys("sync.review.zeduza.case.%"), QStringList{"sync.review.zeduza.case." + caseId});
        }
    }

    // A makes a case, which B pulls as made. A writes its judgment, whose waiting change goes with
    // damage. The server is restored from a backup that lacks the case, and B's first run brings
    // it back as B proves it; then from an older backup, and A re-syncs from its data, making the
    // case there anew with the judgment at a version below the one B proves. B changed nothing
    // of the case: its proof, the case as A made it, gives way to A's judgment, asked about nowhere.
    void aProofOfACaseAsMadeGivesWayToAnotherDevicesResyncedChange()
    {
        syncserver::SyncServerModel server;
        Device a(server, controlfix::installation);
        Device b(server, kOther);
        const QString folder = a.store().addFolder(QStringLiteral("出行"));
        QCOMPARE(a.run().code, QString());
        QCOMPARE(b.run().code, QString());
        const syncserver::SyncServerModel::Backup older = server.backup();
        for (const QString& question : {QStringLiteral("问一"), QStringLiteral("问二"), QStringLiteral("问三")}) {
            const QString made = a.store().addRecord(fixtures::newRecord(folder, question), {}, {}, false, {});
            QCOMPARE(a.run().code, QString());
            a.store().removeRecord(made);
            QCOMPARE(a.run().code, QString());
        }
        const syncserver::SyncServerModel::Backup later = server.backup();
        const QString caseId = a.store().addRecord(fixtures::newRecord(folder, QStringLiteral("问出行")), {}, {}, false, {});
        QCOMPARE(a.run().code, QString());
        QCOMPARE(b.run().code, QString());
        a.store().saveJudgment(caseId, QStringLiteral("甲"), QString());
        QVERIFY(a.store().flushEdits());
        a.store().execute(QStringLiteral("UPDATE metadata SET value=substr(value,1,40) WHERE key>='sync.outbox.zeduza.' "
                                         "AND key<'sync.outbox.zeduza/'"));
        a.close();
        a.open();
        server.restoreBackup(later);
        QCOMPARE(b.run().code, QString());
        server.restoreBackup(older);

        resync(a, controlfix::installation, server.epoch);
        QCOMPARE(a.run().code, QString());
        QCOMPARE(server.livePayloads().value("case:" + caseId).value("judgment").toString(), QStringLiteral("甲"));
        QCOMPARE(b.run().code, QString());
        QCOMPARE(a.run().code, QString());
        QCOMPARE(server.livePayloads().value("case:" + caseId).value("judgment").toString(), QStringLiteral("甲"));
        for (Device* device : {&a, &b}) {
            QCOMPARE(device->judgment(caseId), QStringLiteral("甲"));
        }
    }

    // A deletes a case B wrote judgments of, and the server asks A about it, showing B's second
    // judgment at the version it had then. The server is restored from before both judgments,
    // and B's next judgment takes that very version number there. A's answer keeping its deletion,
    // given before the restore (still waiting to go up) or after the rebind, was given on B's
    // second judgment, not on the one the server holds now: the server asks again, showing it,
    // and keeps the case until the user lets it go.
    void anAnswerDoesNotTakeTheVersionARestoredServerGaveAgain_data()
    {
        QTest::addColumn<bool>("answeredFirst");
        QTest::newRow("answered before the restore") << true;
        QTest::newRow("answered after the rebind") << false;
    }

    void anAnswerDoesNotTakeTheVersionARestoredServerGaveAgain()
    {
        QFETCH(bool, answeredFirst);
        syncserver::SyncServerModel server;
        Device a(server, controlfix::installation);
        Device b(server, kOther);
        const QString folder = a.store().addFolder(QStringLiteral("出行"));
        const QString caseId = a.store().addRecord(fixtures::newRecord(folder, QStringLiteral("问出行")), {}, {}, false, {});
        QCOMPARE(a.run().code, QString());
        QCOMPARE(b.run().code, QString());
        const syncserver::SyncServerModel::Backup backup = server.backup();
        QString judgment;
        for (const QString& next : {QStringLiteral("乙一"), QStringLiteral("乙二")}) {
            b.store().saveJudgment(caseId, next, judgment);
            QCOMPARE(b.run().code, QString());
            judgment = next;
        }
        a.store().removeRecord(caseId);
        QCOMPARE(a.run().code, QStringLiteral("SYNC_REVIEW_REQUIRED"));
        const QString key = "sync.review.zeduza.case." + caseId;
        const QJsonValue shownVersion = a.workspace.read(key).value("response").toObject().value("serverVersion");
        const QString reviewId = a.workspace.read(key).value("id").toString();
        const auto keepDeletion = [&] {
            a.store().transact([&] { a.store().recordChanges()->resolve({{reviewId, true}}); }, false);
        };
        if (answeredFirst) {
            keepDeletion();
        }
        server.restoreBackup(backup);

        b.store().saveJudgment(caseId, QStringLiteral("乙"), judgment);
        QCOMPARE(b.run().code, QString());
        QCOMPARE(server.entities.at("case:" + caseId).value("serverVersion"), shownVersion);
        if (!answeredFirst) {
            QCOMPARE(a.run().code, QStringLiteral("SYNC_REVIEW_REQUIRED"));
            keepDeletion();
        }
        QCOMPARE(a.run().code, QStringLiteral("SYNC_REVIEW_REQUIRED"));
        QCOMPARE(server.livePayloads().value("case:" + caseId).value("judgment").toString(), QStringLiteral("乙"));
        const QJsonObject asked = a.workspace.read(key);
        QVERIFY(asked.value("id").toString() != reviewId);
        QCOMPARE(asked.value("response").toObject().value("authoritativePayload").toObject().value("judgment").toString(),
                QStringLiteral("乙"));
        QCOMPARE(b.run().code, QString());
        QCOMPARE(b.judgment(caseId), QStringLiteral("乙"));
    }

    // The first run after a restore proves the device's rows and rebinds, but its pull never
    // completes; the server is then restored again. What the device proved the first time it
    // can no longer prove: the run stops (the user re-syncs from the local data), and the
    // judgment stays rather than giving way to the older server's case.
    void rowsProvenOnceAndRestoredAgainAreKept()
    {
        syncserver::SyncServerModel server;
        Device a(server, controlfix::installation);
        const QString folder = a.store().addFolder(QStringLiteral("出行"));
        const QString caseId = a.store().addRecord(fixtures::newRecord(folder, QStringLiteral("问出行")), {}, {}, false, {});
        QCOMPARE(a.run().code, QString());
        const syncserver::SyncServerModel::Backup older = server.backup();
        a.store().saveJudgment(caseId, QStringLiteral("甲"), QString());
        QCOMPARE(a.run().code, QString());
        const syncserver::SyncServerModel::Backup later = server.backup();

        server.restoreBackup(later);
        server.intercept = recordsDown;
        QVERIFY(!a.run().code.isEmpty());
        QCOMPARE(a.keys("sync.evidence.zeduza.%"), QStringList());
        QCOMPARE(a.workspace.read("sync.server").value("serverEpoch").toString(), server.epoch);
        server.intercept = nullptr;

        server.restoreBackup(older);
        for (int run = 0; run < 2; ++run) {
            QCOMPARE(a.run().code, QStringLiteral("SYNC_SERVER_RESTORED"));
            QCOMPARE(a.judgment(caseId), QStringLiteral("甲"));
        }
    }

    // B made a case and A wrote its judgment, which B never pulled; the server is restored from
    // before the case. B's recovery brings back the case it knew, but B's pull never completes,
    // and the server is restored again:
    // both devices re-sync from their local data. A's re-sync makes the case on the server with
    // the judgment; B's creation of it then finds it held there, made at the same time. That is
    // no sign of B's own creation: B's empty judgment is asked about, never laid over A's.
    void aResyncsCreationMeetsAnotherResyncsWhole()
    {
        syncserver::SyncServerModel server;
        Device a(server, controlfix::installation);
        Device b(server, kOther);
        const QString folder = b.store().addFolder(QStringLiteral("出行"));
        QCOMPARE(b.run().code, QString());
        QCOMPARE(a.run().code, QString());
        const syncserver::SyncServerModel::Backup backup = server.backup();
        const QString caseId = b.store().addRecord(fixtures::newRecord(folder, QStringLiteral("问出行")), {}, {}, false, {});
        QCOMPARE(b.run().code, QString());
        QCOMPARE(a.run().code, QString());
        a.store().saveJudgment(caseId, QStringLiteral("甲"), QString());
        QCOMPARE(a.run().code, QString());

        server.restoreBackup(backup);
        server.intercept = recordsDown;
        QVERIFY(!b.run().code.isEmpty());
        server.intercept = nullptr;
        server.restoreBackup(backup);

        resync(a, controlfix::installation, server.epoch);
        QCOMPARE(a.run().code, QString());
        QCOMPARE(server.livePayloads().value("case:" + caseId).value("judgment").toString(), QStringLiteral("甲"));
        resync(b, kOther, server.epoch);
        QCOMPARE(b.run().code, QStringLiteral("SYNC_REVIEW_REQUIRED"));
        QCOMPARE(server.livePayloads().value("case:" + caseId).value("judgment").toString(), QStringLiteral("甲"));
        QCOMPARE(b.keys("sync.review.zeduza.case.%"), QStringList{"sync.review.zeduza.case." + caseId});
        QCOMPARE(a.run().code, QString());
        QCOMPARE(a.judgment(caseId), QStringLiteral("甲"));
    }

    // B makes folder 甲 first, offline; A makes its own 甲 later and sends it; the server is then
    // restored from before it. B's 甲 reaches the server, and A's recovery sends its 甲 again: one
    // pull brings both, B's first (by id). A's 甲, the later made, is held apart as 甲（2） once, not
    // moved on to 甲（3） when its own version follows, and both devices end with the same names.
    void aFolderSentAgainBesideOneOfItsNameIsHeldApartOnce()
    {
        syncserver::SyncServerModel server;
        Device a(server, controlfix::installation);
        Device b(server, kOther);
        QCOMPARE(a.run().code, QString());
        QCOMPARE(b.run().code, QString());
        const syncserver::SyncServerModel::Backup backup = server.backup();
        const QString first = b.store().addFolder(QStringLiteral("甲"));
        QTest::qWait(5);
        QString later = a.store().addFolder(QStringLiteral("甲"));
        while (later < first) {
            a.store().removeFolder(later);
            later = a.store().addFolder(QStringLiteral("甲"));
        }
        QCOMPARE(a.run().code, QString());
        server.restoreBackup(backup);

        QCOMPARE(b.run().code, QString());
        QCOMPARE(a.run().code, QString());
        QCOMPARE(b.run().code, QString());
        QCOMPARE(a.run().code, QString());
        const QString names = QStringLiteral("SELECT group_concat(name,'|') FROM (SELECT name FROM folders "
                                             "WHERE id IN (?,?) ORDER BY id=?)");
        for (Device* device : {&a, &b}) {
            QCOMPARE(device->value(names, {first, later, later}), QStringLiteral("甲|甲（2）"));
        }
        QCOMPARE(server.livePayloads().value("folder:" + later).value("name").toString(), QStringLiteral("甲（2）"));
    }

    // B moves a case into a folder and writes a note in it; the server is then restored from
    // before both, A deletes the folder there (empty as A and the restored server know it), and
    // B's proof brings the case and its note back under the deleted folder. B takes the cloud's
    // side of the folder's review, which names the case and the note as going: they leave the
    // server as well, and A lets the case go too, rather than keeping what B no longer holds.
    void takingAFolderDeletionSendsWhatAProofBroughtBackUnderIt()
    {
        syncserver::SyncServerModel server;
        Device a(server, controlfix::installation);
        Device b(server, kOther);
        const QString home = a.store().addFolder(QStringLiteral("出行"));
        const QString folder = a.store().addFolder(QStringLiteral("财运"));
        const QString caseId = a.store().addRecord(fixtures::newRecord(home, QStringLiteral("问财运")), {}, {}, false, {});
        QCOMPARE(a.run().code, QString());
        QCOMPARE(b.run().code, QString());
        const syncserver::SyncServerModel::Backup backup = server.backup();
        b.store().manageRecords({caseId}, home, Store::RecordAction::Move, folder, false, {});
        b.store().saveNote(caseId, QStringLiteral("乙记"), {});
        QCOMPARE(b.run().code, QString());
        const QString noteId = onlyNoteOf(b, caseId);
        server.restoreBackup(backup);

        a.store().removeFolder(folder);
        QCOMPARE(a.run().code, QString());
        QCOMPARE(b.run().code, QStringLiteral("SYNC_REVIEW_REQUIRED"));
        const QString key = "sync.review.zeduza.folder." + folder;
        QCOMPARE(b.keys("sync.review.zeduza.%"), QStringList{key});
        const QString shown = synccontrol::reviewDetailText(b.workspace.read(key), b.store());
        QVERIFY2(shown.contains(QStringLiteral("乙记")), qPrintable(shown));
        b.store().transact(
                [&] {
                    SyncChangeQueue& queue = *b.store().recordChanges();
                    session::SyncRecordAdapter(b.store(), queue)
                            .takeCloudSides(queue.resolve({{b.workspace.read(key).value("id").toString(), false}}));
                },
                false);
        QCOMPARE(b.run().code, QString());
        QCOMPARE(a.run().code, QString());
        QVERIFY(!server.livePayloads().contains("case:" + caseId));
        QVERIFY(!server.livePayloads().contains("note:" + noteId));
        for (Device* device : {&a, &b}) {
            QVERIFY(!holds(*device, "records", caseId));
            QVERIFY(!holds(*device, "notes", noteId));
        }
    }

    // B's note of a case reached A, and the server is then restored from before the note. C,
    // which never had the note, deletes the case, then renames its folder; B's deletion of the
    // note, made offline, goes up after that. A's full round, in pages of one, lacks the case
    // (its deletion lies below the round's first page) and brings the note's deletion: A lets
    // the case go with its note, as B and C did, rather than keeping it for a note the same
    // round deletes, with nothing left to bring its deletion again.
    void aCaseGoesWithTheNoteAFullRoundDeletes()
    {
        syncserver::SyncServerModel server;
        Device a(server, controlfix::installation);
        Device b(server, kOther);
        Device c(server, kThird);
        const QString folder = a.store().addFolder(QStringLiteral("出行"));
        const QString caseId = a.store().addRecord(fixtures::newRecord(folder, QStringLiteral("问出行")), {}, {}, false, {});
        QCOMPARE(a.run().code, QString());
        QCOMPARE(b.run().code, QString());
        QCOMPARE(c.run().code, QString());
        const syncserver::SyncServerModel::Backup backup = server.backup();
        b.store().saveNote(caseId, QStringLiteral("乙记"), {});
        QCOMPARE(b.run().code, QString());
        QCOMPARE(a.run().code, QString());
        const QString noteId = onlyNoteOf(a, caseId);
        QVERIFY(!noteId.isEmpty());
        b.store().removeNote(caseId, b.store().notes(caseId).first().toObject());
        server.restoreBackup(backup);

        c.store().removeRecord(caseId);
        QCOMPARE(c.run().code, QString());
        c.store().renameFolder(folder, QStringLiteral("远行"));
        c.store().setPreference(QStringLiteral("almanacLunarFirst"), true);
        QCOMPARE(c.run().code, QString());
        QCOMPARE(b.run().code, QString());
        a.transport.pageLimit = 1;
        for (int run = 0; run < 2; ++run) {
            QCOMPARE(a.run().code, QString());
        }
        QVERIFY(!server.livePayloads().contains("case:" + caseId));
        QVERIFY(!holds(b, "records", caseId));
        QVERIFY(!holds(a, "records", caseId));
        QVERIFY(!holds(a, "notes", noteId));
        QVERIFY(holds(a, "folders", folder));
    }

    // B deletes a case that A has just grouped; A's pull meets the deletion while its group change
    // still waits, so the case stays, and the group change then goes up in the same run. The
    // server is restored from before the case before A pulls again: A's recovery records the
    // deletion as the version the restored server confirms, and the full round, in pages of one,
    // brings that very deletion. With nothing holding the case any more, A lets it go as B did.
    void aDeletionRecordedByTheRecoveryTakesTheCaseWhenTheRoundBringsIt()
    {
        syncserver::SyncServerModel server;
        Device a(server, controlfix::installation);
        Device b(server, kOther);
        const QString folder = a.store().addFolder(QStringLiteral("出行"));
        QCOMPARE(a.run().code, QString());
        const syncserver::SyncServerModel::Backup backup = server.backup();
        const QString gone = a.store().addRecord(fixtures::newRecord(folder, QStringLiteral("问出行")), {}, {}, false, {});
        const QString kept = a.store().addRecord(fixtures::newRecord(folder, QStringLiteral("问财运")), {}, {}, false, {});
        QCOMPARE(a.run().code, QString());
        QCOMPARE(b.run().code, QString());
        b.store().removeRecord(gone);
        QCOMPARE(b.run().code, QString());
        a.store().manageRecords({gone}, folder, Store::RecordAction::JoinGroup, kept, false, QStringLiteral("一组"));
        QCOMPARE(a.run().code, QString());
        QVERIFY(holds(a, "records", gone));
        server.restoreBackup(backup);

        a.transport.pageLimit = 1;
        for (int run = 0; run < 3; ++run) {
            QCOMPARE(a.run().code, QString());
        }
        QCOMPARE(b.run().code, QString());
        QVERIFY(!server.livePayloads().contains("case:" + gone));
        QVERIFY(!holds(a, "records", gone));
        QVERIFY(holds(a, "records", kept));
        QVERIFY(!holds(b, "records", gone));
        QVERIFY(holds(b, "records", kept));
    }

    // B's judgment of a case A made reached the server, which is then restored from before the
    // case; other clients' folders take version numbers there, and A, which never pulled the
    // judgment, re-syncs from its own data: its case lands on the very version B proves. The
    // number is the same, the row is not: the restore lost B's judgment, which stays B's own and
    // goes up (or is asked about), never giving way to A's case unseen.
    void aProofMetAtItsOwnVersionByAnotherDevicesResyncStaysThisDevicesOwn()
    {
        syncserver::SyncServerModel server;
        Device a(server, controlfix::installation);
        Device b(server, kOther);
        const QString folder = a.store().addFolder(QStringLiteral("出行"));
        QCOMPARE(a.run().code, QString());
        QCOMPARE(b.run().code, QString());
        const syncserver::SyncServerModel::Backup backup = server.backup();
        const QString caseId = a.store().addRecord(fixtures::newRecord(folder, QStringLiteral("问出行")), {}, {}, false, {});
        QCOMPARE(a.run().code, QString());
        QCOMPARE(b.run().code, QString());
        b.store().saveJudgment(caseId, QStringLiteral("乙"), QString());
        QCOMPARE(b.run().code, QString());
        const qint64 proven = server.entities.at("case:" + caseId).value("serverVersion").toInteger();
        server.restoreBackup(backup);
        a.store().addRecord(fixtures::newRecord(folder, QStringLiteral("问财运")), {}, {}, false, {});

        resync(a, controlfix::installation, server.epoch);
        QCOMPARE(a.run().code, QString());
        QCOMPARE(server.entities.at("case:" + caseId).value("serverVersion").toInteger(), proven);
        const QString asked = b.run().code;
        QCOMPARE(b.judgment(caseId), QStringLiteral("乙"));
        if (asked.isEmpty()) {
            QCOMPARE(server.livePayloads().value("case:" + caseId).value("judgment").toString(), QStringLiteral("乙"));
        } else {
            QCOMPARE(asked, QStringLiteral("SYNC_REVIEW_REQUIRED"));
            QCOMPARE(b.keys("sync.review.zeduza.case.%"), QStringList{"sync.review.zeduza.case." + caseId});
        }
    }

    // B holds a case A made, but no longer knows its version (a recovery let it go, as the restored
    // server did not hold the case as B proved it). Another device makes the case there whole again
    // with its judgment, every field at one version, as keeping a case over a deletion does. B's
    // re-sync sends its stale copy whole: finding the case made at the same time is no sign the
    // server holds only what B made, so the judgment B never saw is asked about, not overwritten.
    void aResyncedCopyWithoutAVersionDoesNotOverwriteACaseMadeWholeElsewhere()
    {
        syncserver::SyncServerModel server;
        Device a(server, controlfix::installation);
        Device b(server, kOther);
        const QString folder = a.store().addFolder(QStringLiteral("出行"));
        const QString caseId = a.store().addRecord(fixtures::newRecord(folder, QStringLiteral("问出行")), {}, {}, false, {});
        QCOMPARE(a.run().code, QString());
        QCOMPARE(b.run().code, QString());
        b.store().execute(QStringLiteral("DELETE FROM metadata WHERE key=?"), {"sync.entity.zeduza.case." + caseId});
        QJsonObject whole = server.entities.at("case:" + caseId).value("payload").toObject();
        whole.insert("judgment", QStringLiteral("丙"));
        server.writeEntity("case:" + caseId, whole);

        resync(b, kOther, server.epoch);
        QCOMPARE(b.run().code, QStringLiteral("SYNC_REVIEW_REQUIRED"));
        QCOMPARE(server.livePayloads().value("case:" + caseId).value("judgment").toString(), QStringLiteral("丙"));
        QCOMPARE(b.keys("sync.review.zeduza.case.%"), QStringList{"sync.review.zeduza.case." + caseId});
    }

    // B's judgment waits on the version B pulled of A's first judgment; the server is restored from
    // before that judgment, and another client's judgment takes the very version number there. B,
    // bound anew by its re-sync, no longer knows what the restored server holds: its waiting
    // judgment goes on no version and is asked about, rather than landing on the number unseen.
    void aChangeWaitingThroughARestoreDoesNotLandOnTheNumberGivenAgain()
    {
        syncserver::SyncServerModel server;
        Device a(server, controlfix::installation);
        Device b(server, kOther);
        const QString folder = a.store().addFolder(QStringLiteral("出行"));
        const QString caseId = a.store().addRecord(fixtures::newRecord(folder, QStringLiteral("问出行")), {}, {}, false, {});
        QCOMPARE(a.run().code, QString());
        const syncserver::SyncServerModel::Backup backup = server.backup();
        a.store().saveJudgment(caseId, QStringLiteral("甲一"), QString());
        QCOMPARE(a.run().code, QString());
        QCOMPARE(b.run().code, QString());
        const qint64 known = server.entities.at("case:" + caseId).value("serverVersion").toInteger();
        b.store().saveJudgment(caseId, QStringLiteral("乙"), QStringLiteral("甲一"));
        QVERIFY(b.store().flushEdits());
        server.restoreBackup(backup);
        server.writeEntity("case:" + caseId, {{"judgment", QStringLiteral("丙")}});
        QCOMPARE(server.entities.at("case:" + caseId).value("serverVersion").toInteger(), known);

        resync(b, kOther, server.epoch);
        QCOMPARE(b.run().code, QStringLiteral("SYNC_REVIEW_REQUIRED"));
        QCOMPARE(server.livePayloads().value("case:" + caseId).value("judgment").toString(), QStringLiteral("丙"));
        QCOMPARE(b.keys("sync.review.zeduza.case.%"), QStringList{"sync.review.zeduza.case." + caseId});
        QCOMPARE(b.judgment(caseId), QStringLiteral("乙"));
    }

    // B writes a judgment of A's case, or edits A's note of it, and the change reaches the server;
    // A never pulls it. The server is restored from a backup without the case, its versions going
    // on above every one it gave before, and A re-syncs from its data: the case is made there anew,
    // with A's older text, at a version above the one B proves. B's text is B's own change the
    // restore lost: it stays with B, sent up or asked about, never replaced by A's copy unseen.
    // So it does where an earlier restore took B's proof back in a run that stopped before the
    // server told the versions it gave, and B's next run found that upload taken already.
    void anOwnChangeOutlastsAnotherDevicesResyncAtAHigherVersion_data()
    {
        QTest::addColumn<bool>("note");
        QTest::addColumn<bool>("provedBefore");
        QTest::newRow("a judgment") << false << false;
        QTest::newRow("a note") << true << false;
        QTest::newRow("a judgment proved in a run that stopped") << false << true;
    }
    void anOwnChangeOutlastsAnotherDevicesResyncAtAHigherVersion()
    {
        QFETCH(bool, note);
        QFETCH(bool, provedBefore);
        syncserver::SyncServerModel server;
        Device a(server, controlfix::installation);
        Device b(server, kOther);
        const QString folder = a.store().addFolder(QStringLiteral("出行"));
        QCOMPARE(a.run().code, QString());
        const syncserver::SyncServerModel::Backup backup = server.backup();
        const QString caseId = a.store().addRecord(fixtures::newRecord(folder, QStringLiteral("问出行")), {}, {}, false, {});
        if (note) {
            a.store().saveNote(caseId, QStringLiteral("甲记"), {});
        }
        QCOMPARE(a.run().code, QString());
        QCOMPARE(b.run().code, QString());
        const auto text = [&](Device& device) {
            return note ? device.store().notes(caseId).first().toObject().value("content").toString()
                        : device.judgment(caseId);
        };
        if (note) {
            b.store().saveNote(caseId, QStringLiteral("乙记"), b.store().notes(caseId).first().toObject());
        } else {
            b.store().saveJudgment(caseId, QStringLiteral("乙"), QString());
        }
        QVERIFY(b.store().flushEdits());
        QCOMPARE(b.run().code, QString());
        const QString written = text(b);
        if (provedBefore) {
            server.restoreBackup(backup);
            server.intercept = [](const QString& path, const QJsonObject&) {
                return path == QLatin1String("recovery/upload/base")
                        ? syncserver::refusal(503, QStringLiteral("SYNC_UNAVAILABLE"), QStringLiteral("服务暂不可用"))
                        : kPass;
            };
            QCOMPARE(b.run().code, QStringLiteral("SYNC_UNAVAILABLE"));
            server.intercept = nullptr;
            QCOMPARE(b.run().code, QString());
            QCOMPARE(text(b), written);
        }

        const qint64 given = server.revision;
        server.restoreBackup(backup);
        server.revision = given + 10;
        resync(a, controlfix::installation, server.epoch);
        QCOMPARE(a.run().code, QString());
        const QString asked = b.run().code;
        QCOMPARE(text(b), written);
        if (asked.isEmpty()) {
            const QJsonObject held = server.livePayloads().value(note ? "note:" + onlyNoteOf(b, caseId) : "case:" + caseId);
            QCOMPARE(held.value(note ? "content" : "judgment").toString(), written);
        } else {
            QCOMPARE(asked, QStringLiteral("SYNC_REVIEW_REQUIRED"));
            QCOMPARE(b.keys("sync.review.zeduza.%").size(), 1);
        }
    }

    // B writes a judgment of A's case, which A pulls and writes over. The server is restored from
    // a backup without the case, and A re-syncs from its data: its judgment goes up, kept by its
    // user, as the case made anew. B proves its own judgment, which the restore lost, and keeps it
    // as its own: but A's was made over it, and B cannot tell. B is asked, and the server keeps
    // A's judgment until B's user answers, never B's laid over it unseen.
    void anOwnChangeProvedOverAnotherDevicesLaterOneIsAsked()
    {
        syncserver::SyncServerModel server;
        Device a(server, controlfix::installation);
        Device b(server, kOther);
        const QString folder = a.store().addFolder(QStringLiteral("出行"));
        QCOMPARE(a.run().code, QString());
        const syncserver::SyncServerModel::Backup backup = server.backup();
        const QString caseId = a.store().addRecord(fixtures::newRecord(folder, QStringLiteral("问出行")), {}, {}, false, {});
        QCOMPARE(a.run().code, QString());
        QCOMPARE(b.run().code, QString());
        b.store().saveJudgment(caseId, QStringLiteral("乙"), QString());
        QVERIFY(b.store().flushEdits());
        QCOMPARE(b.run().code, QString());
        QCOMPARE(a.run().code, QString());
        a.store().saveJudgment(caseId, QStringLiteral("甲"), QStringLiteral("乙"));
        QVERIFY(a.store().flushEdits());

        const qint64 given = server.revision;
        server.restoreBackup(backup);
        server.revision = given + 10;
        resync(a, controlfix::installation, server.epoch);
        QCOMPARE(a.run().code, QStringLiteral("SYNC_REVIEW_REQUIRED"));
        QMap<QString, bool> keepLocal;
        for (const QJsonValue& review : a.store().recordChanges()->reviews()) {
            keepLocal.insert(review.toObject().value("id").toString(), true);
        }
        a.store().transact([&] { a.store().recordChanges()->resolve(keepLocal); }, false);
        QCOMPARE(a.run().code, QString());
        QCOMPARE(server.livePayloads().value("case:" + caseId).value("judgment").toString(), QStringLiteral("甲"));

        QCOMPARE(b.run().code, QStringLiteral("SYNC_REVIEW_REQUIRED"));
        QCOMPARE(b.keys("sync.review.zeduza.%"), QStringList{"sync.review.zeduza.case." + caseId});
        QCOMPARE(b.judgment(caseId), QStringLiteral("乙"));
        QCOMPARE(server.livePayloads().value("case:" + caseId).value("judgment").toString(), QStringLiteral("甲"));
        QCOMPARE(a.run().code, QString());
        QCOMPARE(a.judgment(caseId), QStringLiteral("甲"));
    }

    // B writes a note of A's case, edited twice, and A deletes the case: the server asks A,
    // showing the note. The server is restored from a backup taken before the note; B proves the
    // note back and edits it there, at versions the lost state had given before it asked. A's
    // answer keeping the deletion was given on the note as shown then, not on B's edit: the
    // server asks again, showing the edit, and the note stays until the user lets it go.
    void aDeletionAnsweredAfterARestoreDoesNotTakeANoteChangedThere()
    {
        syncserver::SyncServerModel server;
        Device a(server, controlfix::installation);
        Device b(server, kOther);
        const QString folder = a.store().addFolder(QStringLiteral("出行"));
        const QString caseId = a.store().addRecord(fixtures::newRecord(folder, QStringLiteral("问出行")), {}, {}, false, {});
        QCOMPARE(a.run().code, QString());
        QCOMPARE(b.run().code, QString());
        const syncserver::SyncServerModel::Backup backup = server.backup();
        const auto writeNote = [&](const QString& content) {
            const QJsonArray notes = b.store().notes(caseId);
            b.store().saveNote(caseId, content, notes.isEmpty() ? QJsonObject() : notes.first().toObject());
        };
        for (const QString& content : {QStringLiteral("乙记一"), QStringLiteral("乙记二"), QStringLiteral("乙记三")}) {
            writeNote(content);
            QCOMPARE(b.run().code, QString());
        }
        a.store().removeRecord(caseId);
        QCOMPARE(a.run().code, QStringLiteral("SYNC_REVIEW_REQUIRED"));
        server.restoreBackup(backup);

        writeNote(QStringLiteral("乙记"));
        QCOMPARE(b.run().code, QString());
        QCOMPARE(a.run().code, QStringLiteral("SYNC_REVIEW_REQUIRED"));
        const QString key = "sync.review.zeduza.case." + caseId;
        const QString reviewId = a.workspace.read(key).value("id").toString();
        a.store().transact([&] { a.store().recordChanges()->resolve({{reviewId, true}}); }, false);
        QCOMPARE(a.run().code, QStringLiteral("SYNC_REVIEW_REQUIRED"));
        const QString noteId = onlyNoteOf(b, caseId);
        QCOMPARE(server.livePayloads().value("note:" + noteId).value("content").toString(), QStringLiteral("乙记"));
        QVERIFY(a.workspace.read(key).value("id").toString() != reviewId);
        QCOMPARE(b.run().code, QString());
        QCOMPARE(onlyNoteOf(b, caseId), noteId);
    }
};

SHIYUAN_TEST(RestoreProofTest)

#include "RestoreProofTest.moc"
