// The start-up repair's stand-ins meet sync: a case, folder or group the repair made, moved or
// stood in for after a tool damaged or removed a row never replaces what the server holds, and
// what the user does to it afterwards goes up as the user's own; two devices sync through the
// tests' sync server on 127.0.0.1.
#include "DamagedSyncRig.h"
#include "store/SyncChangeQueue.h"
#include "support/TestRegistry.h"
#include "sync/control/ReviewTexts.h"
#include "sync/session/SyncBindingDrop.h"
#include "sync/session/SyncRecordAdapter.h"

#include <QJsonArray>
#include <QSqlQuery>

#include <functional>

using synccontrol::AccountReply;
using namespace damagedsync;

class RepairStandInSyncTest : public QObject {
    Q_OBJECT

private slots:
    // In a workspace bound to an account, what the start-up repair makes or moves is never sent as
    // the user's change over what the server holds: a case a tool removed while its note stayed is
    // made again as a stand-in, and the next run brings the server's case back in its place, the
    // note attached; the other device keeps the real case, also when the user deletes the stand-in
    // or when a damaged sync row set aside at the same start makes the run rebuild. While the
    // server's case cannot be stored here, the stand-in keeps the note and the run names the case.
    void theRepairsStandInNeverReplacesTheServersCase_data()
    {
        QTest::addColumn<QString>("then");
        QTest::newRow("nothing more") << QString();
        QTest::newRow("the user deletes the stand-in") << "delete";
        QTest::newRow("a damaged sync row at the same start") << "damaged row";
        QTest::newRow("the user adds a case beside the stand-in") << "case beside";
        QTest::newRow("a case beside the stand-in, then the repair's folder removed") << "case beside, folder removed";
        QTest::newRow("a case beside the stand-in, then the folder's sync row damaged") << "case beside, folder row damaged";
        QTest::newRow("the user renames the repair's folder") << "rename";
        QTest::newRow("a tool removes the repair's folder, and the stand-in is moved") << "folder removed";
        QTest::newRow("the server's case cannot be stored here yet") << "set aside";
        QTest::newRow("the case never sent, a damaged sync row at the same start") << "unsent with a damaged row";
    }

    void theRepairsStandInNeverReplacesTheServersCase()
    {
        QFETCH(QString, then);
        TwoDevices devices;
        auto& [server, a, b, folder] = devices;
        // The case, its judgment and its note were never sent when the tool ran: their creations
        // wait, and they carry what the user wrote.
        const bool unsent = then == QLatin1String("unsent with a damaged row");
        if (unsent) {
            QCOMPARE(devices.exchange(), QString());
        }
        const QString caseId = devices.addCase(QStringLiteral("问出行"));
        a.store().saveJudgment(caseId, QStringLiteral("原断语"), QString());
        a.store().saveNote(caseId, QStringLiteral("批注"), QJsonObject());
        QVERIFY(a.store().flushEdits());
        if (!unsent) {
            QCOMPARE(devices.exchange(), QString());
        }
        if (then == QLatin1String("set aside")) {
            server.model.writeEntity("case:" + caseId, {{"judgment", QString(10001, QChar(0x65AD))}});
        }
        QStringList tool{"DELETE FROM records WHERE id='" + caseId + "'"};
        if (then == QLatin1String("damaged row") || unsent) {
            tool << "UPDATE metadata SET value='{' WHERE key='sync.local.history'";
        }
        QCOMPARE(toolWrites(a, tool), tool.size());
        QCOMPARE(a.judgment(caseId), QString());
        if (then == QLatin1String("delete")) {
            a.store().removeRecord(caseId);
            QVERIFY(a.store().flushEdits());
        }
        const QString recovered = a.value(QStringLiteral("SELECT folder FROM records WHERE id=?"), caseId);
        QString beside;
        if (then.startsWith(QLatin1String("case beside"))) {
            beside = a.store().addRecord(fixtures::newRecord(recovered, QStringLiteral("问归程")), {}, {}, false, {});
        }
        if (then == QLatin1String("case beside, folder removed")) {
            // The folder the user took over waits to go up; the next repair makes another of its name.
            QCOMPARE(toolWrites(a, {"DELETE FROM folders WHERE id='" + recovered + "'"}), 1);
            QVERIFY(a.value(QStringLiteral("SELECT folder FROM records WHERE id=?"), beside) != recovered);
        } else if (then == QLatin1String("case beside, folder row damaged")) {
            // The folder the user took over is the user's for good: the start that sets its
            // waiting creation aside sends it again with the rebuild.
            QCOMPARE(toolWrites(a, {"UPDATE metadata SET value='{' WHERE key LIKE 'sync.outbox.zeduza.%' AND "
                                    "json_extract(value,'$.mutation.entityId')='" + recovered + "'"}),
                    1);
        } else if (then == QLatin1String("rename")) {
            a.store().renameFolder(recovered, QStringLiteral("留存"));
            QVERIFY(a.store().flushEdits());
        } else if (then == QLatin1String("folder removed")) {
            QCOMPARE(toolWrites(a, {"DELETE FROM folders WHERE id='" + recovered + "'"}), 1);
            QVERIFY(a.value(QStringLiteral("SELECT folder FROM records WHERE id=?"), caseId) != recovered);
        } else if (then == QLatin1String("set aside")) {
            // The stand-in and its note stay while the server's case is named, until another
            // client writes a judgment this device can store.
            const AccountReply reply = a.run();
            QCOMPARE(reply.code, QStringLiteral("SYNC_ENTITY_SET_ASIDE"));
            QVERIFY2(reply.message.contains(QStringLiteral("卦例「问出行」")), qPrintable(reply.message));
            QCOMPARE(a.value(QStringLiteral("SELECT group_concat(content) FROM notes WHERE record=?"), caseId),
                    QStringLiteral("批注"));
            server.model.writeEntity("case:" + caseId, {{"judgment", QStringLiteral("原断语")}});
        }
        QCOMPARE(devices.exchange(), QString());
        const QJsonObject held = server.model.entities.at("case:" + caseId);
        QVERIFY(!held.value("deleted").toBool());
        QCOMPARE(held.value("payload").toObject().value("question").toString(), QStringLiteral("问出行"));
        for (Device* device : {&a, &b}) {
            QCOMPARE(device->judgment(caseId), QStringLiteral("原断语"));
            QCOMPARE(syncrig::valueOf(device->store(), QStringLiteral("SELECT folder FROM records WHERE id=?"), {caseId}),
                    folder);
            QCOMPARE(syncrig::valueOf(device->store(), QStringLiteral("SELECT group_concat(content) FROM notes WHERE record=?"),
                             {caseId}),
                    QStringLiteral("批注"));
            // The repair's folder goes with its stand-in, unless the user put a case there: then
            // it is on every device.
            QCOMPARE(syncrig::valueOf(device->store(), QStringLiteral("SELECT group_concat(id) FROM folders WHERE name=?"),
                             {QStringLiteral("找回的卦例")}),
                    beside.isEmpty() ? QString() : recovered);
            QCOMPARE(syncrig::valueOf(device->store(), QStringLiteral("SELECT group_concat(id) FROM folders WHERE name=?"),
                             {QStringLiteral("留存")}),
                    then == QLatin1String("rename") ? recovered : QString());
            if (!beside.isEmpty()) {
                QCOMPARE(syncrig::valueOf(device->store(), QStringLiteral("SELECT folder FROM records WHERE id=?"), {beside}),
                        recovered);
            }
        }
    }

    // A's new case with its note waits to go up when a tool removes the case's row: the start-up
    // repair makes a case in its place for the note. Then the waiting creation of A's case is
    // damaged too. Where that creation never left A, the repair's case is the only copy and goes
    // up with its note. Where it was sent without an answer, the batch kept to ask the server
    // about still holds it, also where the tool's removal and the damage meet one start and the
    // note was written after that push: the server's case takes the repair's place, or where the
    // push never arrived, the creation goes again as the user wrote it. Either way with no
    // review, on both devices.
    void aRepairsCaseWhoseWaitingCreationIsDamaged_data()
    {
        QTest::addColumn<QString>("push");    // of the creation: "" none, "answer lost", "never arrived"
        QTest::addColumn<bool>("noteAfter");  // the note written after that push
        QTest::addColumn<bool>("oneStart");   // the row removed and the creation damaged before one start
        QTest::newRow("the creation never sent") << "" << false << false;
        QTest::newRow("the creation sent, its answer lost") << "answer lost" << false << false;
        QTest::newRow("the creation sent, its answer lost, one start") << "answer lost" << false << true;
        QTest::newRow("the creation sent, its answer lost, the note written after, one start")
                << "answer lost" << true << true;
        QTest::newRow("the creation's push never arrived, the note written after, one start")
                << "never arrived" << true << true;
    }

    void aRepairsCaseWhoseWaitingCreationIsDamaged()
    {
        QFETCH(QString, push);
        QFETCH(bool, noteAfter);
        QFETCH(bool, oneStart);
        TwoDevices devices;
        auto& [server, a, b, folder] = devices;
        QCOMPARE(devices.exchange(), QString());
        const QString caseId = devices.addCase(QStringLiteral("问出行"));
        const auto writeNote = [&] {
            a.store().saveNote(caseId, QStringLiteral("批注"), QJsonObject());
            QVERIFY(a.store().flushEdits());
        };
        if (!noteAfter) {
            writeNote();
        }
        if (!push.isEmpty()) {
            runWithPushAnswerLost(server, a, QStringLiteral("zeduza/push"), push == QLatin1String("answer lost"));
        }
        if (noteAfter) {
            writeNote();
        }
        const QString removal = "DELETE FROM records WHERE id='" + caseId + "'";
        const QString damage = "UPDATE metadata SET value=substr(value,1,9) WHERE key LIKE 'sync.outbox.zeduza.%' AND "
                               "json_extract(value,'$.mutation.operation')='create' AND "
                               "json_extract(value,'$.mutation.entityId')='" + caseId + "'";
        if (oneStart) {
            QCOMPARE(toolWrites(a, {damage, removal}), 2);
        } else {
            QCOMPARE(toolWrites(a, {removal}), 1);
            QCOMPARE(toolWrites(a, {damage}), 1);
        }
        QCOMPARE(devices.exchange(), QString());
        QCOMPARE(devices.exchange(), QString());
        const QString question = !push.isEmpty() ? QStringLiteral("问出行") : a.value(QStringLiteral("SELECT json_extract(payload,'$.question') FROM records WHERE id=?"), caseId);
        QVERIFY(question.startsWith(!push.isEmpty() ? QStringLiteral("问出行") : QStringLiteral("原卦例已不存在")));
        for (Device* device : {&a, &b}) {
            QCOMPARE(device->value(QStringLiteral("SELECT json_extract(payload,'$.question') FROM records WHERE id=?"), caseId),
                    question);
            QCOMPARE(device->value(QStringLiteral("SELECT group_concat(content) FROM notes WHERE record=?"), caseId),
                    QStringLiteral("批注"));
            QCOMPARE(device->value(QStringLiteral("SELECT count(*) FROM metadata WHERE key LIKE 'sync.review.%'")),
                    QStringLiteral("0"));
        }
    }

    // What the user writes in the repair's stand-in is the user's, but written without the
    // server's case in sight: where that case holds a judgment the stand-in did not show, the two
    // meet in a review the user settles either way; where it holds what the stand-in showed, the
    // user's judgment goes up over it with no review. So also when the outbox row of the edit is
    // damaged before the run, and when the case's creation still waited to go up (it carries the
    // judgment the stand-in did not show). A note deleted in a stand-in is the user's deletion.
    // Both devices end with the server's case, its folder and question, and the chosen judgment.
    void whatTheUserWritesInAStandInMeetsTheServersCase_data()
    {
        QTest::addColumn<QString>("held");      // the judgment the server's case holds
        QTest::addColumn<QString>("edit");      // "judgment" (新断语), or "delete note"
        QTest::addColumn<QString>("then");      // "damaged row": the edit's outbox row emptied; "unsent": the case never
                                                // sent; "removed again": the tool removes the stand-in's row too
        QTest::addColumn<bool>("keepOwn");      // the user's choice in the review
        QTest::addColumn<QString>("detail");    // what the review of A shows, empty when there is none
        QTest::addColumn<QString>("judgment");  // the judgment both devices end with
        const QString both = QStringLiteral("本机：新断语\n云端：原断语");
        QTest::newRow("over the server's judgment, the user's kept") << "原断语" << "judgment" << "" << true << both << "新断语";
        QTest::newRow("over the server's judgment, the cloud's taken") << "原断语" << "judgment" << "" << false << both << "原断语";
        QTest::newRow("over the server's judgment, the edit's row damaged")
                << "原断语" << "judgment" << "damaged row" << true << both << "新断语";
        QTest::newRow("over a creation that waited, the cloud's taken") << "原断语" << "judgment" << "unsent" << false << both << "原断语";
        QTest::newRow("where the server's case has none, the edit's row damaged")
                << "" << "judgment" << "damaged row" << false << "" << "新断语";
        QTest::newRow("a note of the stand-in deleted") << "原断语" << "delete note" << "" << false << "" << "原断语";
        QTest::newRow("where the server's case has none, the stand-in removed again")
                << "" << "judgment" << "removed again" << false << "" << "新断语";
        QTest::newRow("over the server's judgment, the stand-in removed again")
                << "原断语" << "judgment" << "removed again" << true << both << "新断语";
    }

    void whatTheUserWritesInAStandInMeetsTheServersCase()
    {
        QFETCH(QString, held);
        QFETCH(QString, edit);
        QFETCH(QString, then);
        QFETCH(bool, keepOwn);
        QFETCH(QString, detail);
        QFETCH(QString, judgment);
        TwoDevices devices;
        auto& [server, a, b, folder] = devices;
        const bool unsent = then == QLatin1String("unsent");
        if (unsent) {
            QCOMPARE(devices.exchange(), QString());
        }
        const QString caseId = devices.addCase(QStringLiteral("问出行"));
        if (!held.isEmpty()) {
            a.store().saveJudgment(caseId, held, QString());
        }
        a.store().saveNote(caseId, QStringLiteral("批注"), QJsonObject());
        QVERIFY(a.store().flushEdits());
        if (!unsent) {
            QCOMPARE(devices.exchange(), QString());
        }
        QCOMPARE(toolWrites(a, {"DELETE FROM records WHERE id='" + caseId + "'"}), 1);
        QCOMPARE(a.judgment(caseId), QString());
        if (edit == QLatin1String("judgment")) {
            a.store().saveJudgment(caseId, QStringLiteral("新断语"), QString());
        } else {
            a.store().removeNote(caseId, a.store().notes(caseId).first().toObject());
        }
        QVERIFY(a.store().flushEdits());
        if (then == QLatin1String("damaged row")) {
            QCOMPARE(toolWrites(a, {emptiedOutbox}, true), 1);
        } else if (then == QLatin1String("removed again")) {
            // The user's judgment is left only in its waiting change; the next repair stands in again.
            QCOMPARE(toolWrites(a, {"DELETE FROM records WHERE id='" + caseId + "'"}), 1);
            QCOMPARE(a.judgment(caseId), QString());
        }
        const AccountReply reply = a.run();
        const QJsonArray reviews = a.store().recordChanges()->reviews();
        QCOMPARE(reviews.size(), detail.isEmpty() ? 0 : 1);
        if (!detail.isEmpty()) {
            QCOMPARE(reply.code, QStringLiteral("SYNC_REVIEW_REQUIRED"));
            const QJsonObject review = reviews.at(0).toObject();
            QCOMPARE(synccontrol::reviewTitle(review), QStringLiteral("断语内容差异"));
            QCOMPARE(synccontrol::reviewDetailText(review, a.store()), detail);
            a.store().transact([&] { a.store().recordChanges()->resolve({{review.value("id").toString(), keepOwn}}); }, false);
        }
        QCOMPARE(devices.exchange(), QString());
        QCOMPARE(devices.exchange(), QString());
        const QJsonObject onServer = server.model.entities.at("case:" + caseId);
        QVERIFY(!onServer.value("deleted").toBool());
        QCOMPARE(onServer.value("payload").toObject().value("question").toString(), QStringLiteral("问出行"));
        for (Device* device : {&a, &b}) {
            QCOMPARE(device->judgment(caseId), judgment);
            QCOMPARE(device->value(QStringLiteral("SELECT folder||' '||json_extract(payload,'$.question') FROM records WHERE id=?"),
                             caseId),
                    folder + QStringLiteral(" 问出行"));
            QCOMPARE(device->value(QStringLiteral("SELECT group_concat(content) FROM notes WHERE record=?"), caseId),
                    edit == QLatin1String("delete note") ? QString() : QStringLiteral("批注"));
            QCOMPARE(device->value(QStringLiteral("SELECT count(*) FROM folders WHERE name=?"), QStringLiteral("找回的卦例")),
                    QStringLiteral("0"));
        }
    }

    // A tool removes a case's row while its note stays; A's start-up repair makes a stand-in in
    // "找回的卦例", and A's user then deletes the case's folder, which shows nothing here. The server
    // still keeps the case in that folder: the deletion's review names it with its judgment, and the note A holds of it, before
    // the user chooses, and both devices end as chosen (the case gone with the folder, or the
    // folder back with the server's case in it).
    void aFolderDeletionNamesTheCaseTheRepairStoodInFor_data()
    {
        QTest::addColumn<bool>("keepOwn");
        QTest::newRow("the deletion kept") << true;
        QTest::newRow("the cloud's folder kept") << false;
    }

    void aFolderDeletionNamesTheCaseTheRepairStoodInFor()
    {
        QFETCH(bool, keepOwn);
        TwoDevices devices;
        auto& [server, a, b, folder] = devices;
        const QString caseId = devices.addCase(QStringLiteral("问出行"));
        a.store().saveJudgment(caseId, QStringLiteral("原断语"), QString());
        a.store().saveNote(caseId, QStringLiteral("批注"), QJsonObject());
        QVERIFY(a.store().flushEdits());
        QCOMPARE(devices.exchange(), QString());
        QCOMPARE(toolWrites(a, {"DELETE FROM records WHERE id='" + caseId + "'"}), 1);
        QVERIFY(a.value(QStringLiteral("SELECT folder FROM records WHERE id=?"), caseId) != folder);
        a.store().removeFolder(folder);
        QVERIFY(a.store().flushEdits());

        QCOMPARE(a.run().code, QStringLiteral("SYNC_REVIEW_REQUIRED"));
        const QJsonArray reviews = a.store().recordChanges()->reviews();
        QCOMPARE(reviews.size(), 1);
        const QJsonObject review = reviews.at(0).toObject();
        QCOMPARE(synccontrol::reviewTitle(review), QStringLiteral("删除差异"));
        QCOMPARE(synccontrol::reviewDetailText(review, a.store()),
                QStringLiteral("本机：已删除\n云端：保留记录\n云端改动卦例：问出行\n云端断语：原断语\n本机批注：批注"));
        a.store().transact([&] { a.store().recordChanges()->resolve({{review.value("id").toString(), keepOwn}}); }, false);
        QCOMPARE(devices.exchange(), QString());
        QCOMPARE(devices.exchange(), QString());
        QCOMPARE(server.model.entities.at("case:" + caseId).value("deleted").toBool(), keepOwn);
        for (Device* device : {&a, &b}) {
            QCOMPARE(device->value(QStringLiteral("SELECT count(*) FROM folders WHERE id=?"), folder),
                    keepOwn ? QStringLiteral("0") : QStringLiteral("1"));
            QCOMPARE(device->value(QStringLiteral("SELECT folder FROM records WHERE id=?"), caseId),
                    keepOwn ? QString() : folder);
            QCOMPARE(device->judgment(caseId), keepOwn ? QString() : QStringLiteral("原断语"));
            QCOMPARE(device->value(QStringLiteral("SELECT group_concat(content) FROM notes WHERE record=?"), caseId),
                    keepOwn ? QString() : QStringLiteral("批注"));
        }
    }

    // A tool removes the folder of a case the server holds; A's start-up repair moves the case
    // into "找回的卦例". The case stays the user's: what the user then writes in it or deletes goes
    // up (also when the outbox row of the edit is damaged, and the run rebuilds), the move does
    // not, and both devices end with the case in its folder as the server has it.
    void whatTheUserDoesToACaseTheRepairMovedGoesUp_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("damaged");  // the outbox row of the user's change is emptied before the run
        QTest::newRow("a judgment written") << "judgment" << false;
        QTest::newRow("a judgment written, its row damaged") << "judgment" << true;
        QTest::newRow("the case deleted") << "delete case" << false;
        QTest::newRow("its note deleted") << "delete note" << false;
    }

    void whatTheUserDoesToACaseTheRepairMovedGoesUp()
    {
        QFETCH(QString, action);
        QFETCH(bool, damaged);
        TwoDevices devices;
        auto& [server, a, b, folder] = devices;
        const QString caseId = devices.addCase(QStringLiteral("问出行"));
        a.store().saveJudgment(caseId, QStringLiteral("原断语"), QString());
        const QString note = a.store().saveNote(caseId, QStringLiteral("批注"), QJsonObject());
        QVERIFY(a.store().flushEdits());
        QCOMPARE(devices.exchange(), QString());
        QCOMPARE(toolWrites(a, {"DELETE FROM folders WHERE id='" + folder + "'"}), 1);
        QCOMPARE(a.value(QStringLiteral("SELECT f.name FROM records r JOIN folders f ON f.id=r.folder WHERE r.id=?"), caseId),
                QStringLiteral("找回的卦例"));
        if (action == QLatin1String("judgment")) {
            a.store().saveJudgment(caseId, QStringLiteral("新断语"), QStringLiteral("原断语"));
        } else if (action == QLatin1String("delete case")) {
            a.store().removeRecord(caseId);
        } else {
            a.store().removeNote(caseId, a.store().notes(caseId).first().toObject());
        }
        QVERIFY(a.store().flushEdits());
        if (damaged) {
            QCOMPARE(toolWrites(a, {emptiedOutbox}, true), 1);
        }
        QCOMPARE(devices.exchange(), QString());
        QCOMPARE(devices.exchange(), QString());
        const QJsonObject held = server.model.entities.at("case:" + caseId);
        QCOMPARE(held.value("deleted").toBool(), action == QLatin1String("delete case"));
        for (Device* device : {&a, &b}) {
            if (action == QLatin1String("delete case")) {
                QCOMPARE(device->value(QStringLiteral("SELECT count(*) FROM records WHERE id=?"), caseId), QStringLiteral("0"));
                continue;
            }
            QCOMPARE(device->judgment(caseId), action == QLatin1String("judgment") ? QStringLiteral("新断语") : QStringLiteral("原断语"));
            QCOMPARE(device->value(QStringLiteral("SELECT folder FROM records WHERE id=?"), caseId), folder);
            QCOMPARE(device->value(QStringLiteral("SELECT count(*) FROM notes WHERE id=?"), note),
                    action == QLatin1String("delete note") ? QStringLiteral("0") : QStringLiteral("1"));
        }
        if (action != QLatin1String("delete case")) {
            QCOMPARE(held.value("payload").toObject().value("folderId").toString(), folder);
        }
    }

    // B writes a note in a case both devices hold, and before it goes up a tool removes the case's
    // row on B: the start-up repair makes a case in "找回的卦例" for the note. B's change of another
    // case in 甲 waits too, so the run's first round holds 甲 back and the round after the push
    // starts from the beginning again; that round brings the server's case back out of the
    // repair's folder, which goes, and the note B's push confirmed stays on the case, on both devices.
    void aNoteWaitingInACaseTheRepairStoodInForStays()
    {
        TwoDevices devices;
        auto& [server, a, b, folder] = devices;
        const QString caseId = devices.addCase(QStringLiteral("问出行"));
        const QString other = devices.addCase(QStringLiteral("问归程"));
        a.store().saveNote(caseId, QStringLiteral("甲的批注"), QJsonObject());
        QVERIFY(a.store().flushEdits());
        QCOMPARE(devices.exchange(), QString());
        b.store().saveNote(caseId, QStringLiteral("乙的批注"), QJsonObject());
        b.store().saveJudgment(other, QStringLiteral("乙的断语"), QString());
        QVERIFY(b.store().flushEdits());
        QCOMPARE(toolWrites(b, {"DELETE FROM records WHERE id='" + caseId + "'"}), 1);
        QCOMPARE(devices.exchange(), QString());
        QCOMPARE(devices.exchange(), QString());
        const QString notes = QStringLiteral("SELECT group_concat(content,',') FROM (SELECT content FROM notes WHERE record=? "
                                             "ORDER BY content)");
        for (Device* device : {&a, &b}) {
            QCOMPARE(device->value(notes, caseId), QStringLiteral("乙的批注,甲的批注"));
            QCOMPARE(device->value(kFolderOfQuestion, QStringLiteral("问出行")), QStringLiteral("甲"));
            QCOMPARE(device->value(QStringLiteral("SELECT count(*) FROM folders")), QStringLiteral("1"));
        }
    }

    // A deletes a case both devices hold. B, not knowing yet, writes a note in it, and before it
    // goes up a tool removes the case's row on B: the start-up repair makes a case in "找回的卦例"
    // for the note. B's note meets the deletion in a review, and B takes the cloud's side: the
    // note goes, and with it the repair's case and folder, which nothing of the user's holds any
    // more; both devices end with neither.
    void aStandInForACaseDeletedThereGoesWithItsLastNote()
    {
        TwoDevices devices;
        auto& [server, a, b, folder] = devices;
        const QString caseId = devices.addCase(QStringLiteral("问出行"));
        QCOMPARE(devices.exchange(), QString());
        a.store().removeRecord(caseId);
        QVERIFY(a.store().flushEdits());
        QCOMPARE(reason(a.run()), QStringLiteral(" "));
        b.store().saveNote(caseId, QStringLiteral("乙的批注"), QJsonObject());
        QVERIFY(b.store().flushEdits());
        QCOMPARE(toolWrites(b, {"DELETE FROM records WHERE id='" + caseId + "'"}), 1);
        server.model.restoreBackup(server.model.backup());

        QCOMPARE(b.run().code, QStringLiteral("SYNC_REVIEW_REQUIRED"));
        const QJsonArray reviews = b.store().recordChanges()->reviews();
        QCOMPARE(reviews.size(), 1);
        b.store().transact(
                [&] {
                    SyncChangeQueue& queue = *b.store().recordChanges();
                    session::SyncRecordAdapter(b.store(), queue)
                            .takeCloudSides(queue.resolve({{reviews.at(0).toObject().value("id").toString(), false}}));
                },
                false);
        QCOMPARE(devices.exchange(), QString());
        QCOMPARE(devices.exchange(), QString());
        QCOMPARE(b.value(kFoldersAndCases), a.value(kFoldersAndCases));
        QCOMPARE(b.value(kFoldersAndCases), QStringLiteral("甲 / "));
    }

    // Both devices hold A's case in 甲 when A's start-up repair rebuilds its sync rows (a damaged
    // row), or moves the case into "找回的卦例" too (a tool removed 甲), and the server is then
    // restored from a backup that holds all of it. A's run proves what it had confirmed: nothing
    // of the library goes up as A's, and no version the server holds changes.
    void aRebuildAfterTheServerWasRestoredSendsNothingUnchanged_data()
    {
        QTest::addColumn<bool>("folderRemoved");
        QTest::newRow("a damaged sync row") << false;
        QTest::newRow("the case's folder removed") << true;
    }

    void aRebuildAfterTheServerWasRestoredSendsNothingUnchanged()
    {
        QFETCH(bool, folderRemoved);
        TwoDevices devices;
        auto& [server, a, b, folder] = devices;
        const QString caseId = devices.addCase(QStringLiteral("问出行"));
        a.store().saveJudgment(caseId, QStringLiteral("原断语"), QString());
        QVERIFY(a.store().flushEdits());
        QCOMPARE(devices.exchange(), QString());
        const auto versions = [&] {
            QStringList held;
            for (const auto& [key, entity] : server.model.entities) {
                held << key + QLatin1Char('@') + QString::number(entity.value("serverVersion").toInteger());
            }
            return held;
        };
        const QStringList before = versions();
        QCOMPARE(toolWrites(a, {folderRemoved ? "DELETE FROM folders WHERE id='" + folder + "'"
                                              : QStringLiteral("UPDATE metadata SET value='{' WHERE key='sync.local.history'")}),
                1);
        QVERIFY(a.store().syncRebuildPending());
        server.model.restoreBackup(server.model.backup());
        QCOMPARE(devices.exchange(), QString());
        QCOMPARE(versions(), before);
        for (Device* device : {&a, &b}) {
            QCOMPARE(device->value(kWrittenCase, caseId), QStringLiteral("原断语 甲 "));
        }
    }

    // A makes folder 乙 and a case with a judgment and a note in it, none of it sent yet; the
    // outbox row of 乙's creation is damaged, and a tool removes 乙: A's start-up repair moves the
    // case into "找回的卦例". The case is the only copy there is: it goes up where it now is, that
    // folder with it, and B gets both with nothing to review (also when the repair ran at a
    // start of its own, after the one that set the damaged row aside, and when the folder was
    // removed first and its creation's row damaged only at a later start).

    void aCaseTheRepairMovedBeforeItsCreationWentUpGoesUpWhereItIs_data()
    {
        QTest::addColumn<ToolOrder>("order");
        QTest::newRow("one start") << ToolOrder::OneStart;
        QTest::newRow("two starts") << ToolOrder::DamageFirst;
        QTest::newRow("two starts, the folder removed first") << ToolOrder::RemovalFirst;
    }

    void aCaseTheRepairMovedBeforeItsCreationWentUpGoesUpWhereItIs()
    {
        QFETCH(ToolOrder, order);
        TwoDevices devices;
        auto& [server, a, b, first] = devices;
        QCOMPARE(devices.exchange(), QString());
        const auto [folder, caseId] = devices.addUnsentCaseInNewFolder();
        const QString damage = QStringLiteral("UPDATE metadata SET value='{' WHERE key LIKE 'sync.outbox.zeduza.%' AND "
                                              "json_extract(value,'$.mutation.entityId')='%1'")
                                       .arg(folder);
        const QString removal = "DELETE FROM folders WHERE id='" + folder + "'";
        if (order == ToolOrder::DamageFirst) {
            QCOMPARE(toolWrites(a, {damage}), 1);
            QCOMPARE(toolWrites(a, {removal}), 1);
        } else if (order == ToolOrder::RemovalFirst) {
            QCOMPARE(toolWrites(a, {removal}), 1);
            QCOMPARE(toolWrites(a, {damage}), 1);
        } else {
            QCOMPARE(toolWrites(a, {damage, removal}), 2);
        }
        const QString recovered =
                a.value(QStringLiteral("SELECT f.id FROM records r JOIN folders f ON f.id=r.folder WHERE r.id=?"), caseId);
        QCOMPARE(a.value(QStringLiteral("SELECT name FROM folders WHERE id=?"), recovered), QStringLiteral("找回的卦例"));

        QCOMPARE(devices.exchange(), QString());
        QCOMPARE(server.model.entities.at("case:" + caseId).value("payload").toObject().value("folderId").toString(),
                recovered);
        for (Device* device : {&a, &b}) {
            QCOMPARE(device->value(kWrittenCase, caseId), QStringLiteral("甲写的断语 找回的卦例 甲的批注"));
        }
    }

    // A's new case in its new folder 乙, with a judgment and a note, waits to go up when a tool
    // removes the case's row: the repair stands in for it in "找回的卦例". A's user then deletes 乙,
    // which shows nothing here. The waiting creation carries what the user wrote: it goes up where
    // the stand-in is, 乙 never does, and nobody is asked about a folder only A ever had.
    void anUnsentCaseTheRepairStoodInForOutlivesItsFolder()
    {
        TwoDevices devices;
        auto& [server, a, b, first] = devices;
        QCOMPARE(devices.exchange(), QString());
        const auto [folder, caseId] = devices.addUnsentCaseInNewFolder();
        QCOMPARE(toolWrites(a, {"DELETE FROM records WHERE id='" + caseId + "'"}), 1);
        QCOMPARE(a.value(QStringLiteral("SELECT f.name FROM records r JOIN folders f ON f.id=r.folder WHERE r.id=?"), caseId),
                QStringLiteral("找回的卦例"));
        a.store().removeFolder(folder);
        QVERIFY(a.store().flushEdits());

        QCOMPARE(devices.exchange(), QString());
        QVERIFY(a.store().recordChanges()->reviews().isEmpty());
        QVERIFY(!server.model.entities.count("folder:" + folder));
        for (Device* device : {&a, &b}) {
            QCOMPARE(device->value(QStringLiteral("SELECT json_extract(payload,'$.question') FROM records WHERE id=?"), caseId),
                    QStringLiteral("问出行"));
            QCOMPARE(device->value(kWrittenCase, caseId), QStringLiteral("甲写的断语 找回的卦例 甲的批注"));
            QCOMPARE(device->value(QStringLiteral("SELECT count(*) FROM folders WHERE id=?"), folder), QStringLiteral("0"));
        }
    }

    // A moves a case out of folder 乙, and the move's outbox row is damaged; after the start that
    // sets it aside, A deletes 乙 with the other case in it. The rebuild sends the move, and the
    // deletion waits for it: the server never meets 乙 with the case still in it, and nobody is
    // asked about a change of A's own.
    void aMoveSetAsideBeforeItsFolderIsDeletedGoesFirst()
    {
        TwoDevices devices;
        auto& [server, a, b, first] = devices;
        const QString folder = a.store().addFolder(QStringLiteral("乙"));
        const QString caseId = devices.addCase(QStringLiteral("问出行"), folder);
        const QString left = devices.addCase(QStringLiteral("问归程"), folder);  // deleted with the folder
        QCOMPARE(devices.exchange(), QString());
        a.store().manageRecords({caseId}, folder, Store::RecordAction::Move, first, false, {});
        QVERIFY(a.store().flushEdits());
        QCOMPARE(toolWrites(a, {"UPDATE metadata SET value=substr(value,1,40) WHERE key LIKE 'sync.outbox.zeduza.%' AND "
                                "json_extract(value,'$.mutation.entityId')='" + caseId + "'"}),
                1);
        a.store().removeFolder(folder);
        QVERIFY(a.store().flushEdits());

        QCOMPARE(devices.exchange(), QString());
        QVERIFY(server.model.entities.at("folder:" + folder).value("deleted").toBool());
        for (Device* device : {&a, &b}) {
            QCOMPARE(device->value(QStringLiteral("SELECT folder FROM records WHERE id=?"), caseId), first);
            QCOMPARE(device->value(QStringLiteral("SELECT count(*) FROM folders WHERE id=?"), folder), QStringLiteral("0"));
            QCOMPARE(device->value(QStringLiteral("SELECT count(*) FROM records WHERE id=?"), left), QStringLiteral("0"));
        }
    }

    // On B a tool removes folder 乙 that holds a case group the server holds; B's start-up repair
    // moves the group and its cases into a "找回的卦例" of its own. Neither the move nor that folder
    // goes up: A never meets a group it cannot store, and both devices end with 乙 as the server has it.
    void theRepairsGroupMoveStaysItsOwn()
    {
        Server server;
        Device a(server.http.port(), syncrig::account, syncrig::installationA);
        Device b(server.http.port(), syncrig::account, syncrig::installationB);
        const QString folder = a.store().addFolder(QStringLiteral("乙"));
        const QString first = a.store().addRecord(fixtures::newRecord(folder, QStringLiteral("问出行")), {}, {}, false, {});
        const QString second = a.store().addRecord(fixtures::newRecord(folder, QStringLiteral("问归程")), {}, {}, false, {});
        const QString group = a.store().joinGroup(first, second, false, QStringLiteral("行程"));
        QCOMPARE(reason(a.run()), QStringLiteral(" "));
        QCOMPARE(reason(b.run()), QStringLiteral(" "));
        b.close();
        QCOMPARE(syncrig::writeBeside(b.workspace.file(), "DELETE FROM folders WHERE id='" + folder + "'"), 1);
        b.open();
        QCOMPARE(b.value(QStringLiteral("SELECT f.name FROM case_groups g JOIN folders f ON f.id=g.folder WHERE g.id=?"), group),
                QStringLiteral("找回的卦例"));

        QCOMPARE(reason(b.run()), QStringLiteral(" "));
        QCOMPARE(reason(a.run()), QStringLiteral(" "));
        QCOMPARE(reason(b.run()), QStringLiteral(" "));
        for (Device* device : {&a, &b}) {
            QCOMPARE(device->value(QStringLiteral("SELECT folder FROM case_groups WHERE id=?"), group), folder);
            QCOMPARE(device->value(QStringLiteral("SELECT group_concat(folder) FROM records WHERE id IN (?,?)"), {first, second}),
                    folder + ',' + folder);
            QCOMPARE(device->value(QStringLiteral("SELECT count(*) FROM folders WHERE name=?"), QStringLiteral("找回的卦例")),
                    QStringLiteral("0"));
        }
    }

    // A renames a case group both devices hold, and B receives the new name. On B a tool then
    // removes the group's row, and B's start-up repair removes its member rows. Nothing of that goes
    // up, and B gets the group back from the server though nothing of it changed there since.
    void aGroupWhoseRowIsGoneComesBackFromTheServer()
    {
        Server server;
        Device a(server.http.port(), syncrig::account, syncrig::installationA);
        Device b(server.http.port(), syncrig::account, syncrig::installationB);
        const QString folder = a.store().addFolder(QStringLiteral("乙"));
        const QString first = a.store().addRecord(fixtures::newRecord(folder, QStringLiteral("问出行")), {}, {}, false, {});
        const QString second = a.store().addRecord(fixtures::newRecord(folder, QStringLiteral("问归程")), {}, {}, false, {});
        const QString group = a.store().joinGroup(first, second, false, QStringLiteral("行程"));
        QCOMPARE(reason(a.run()), QStringLiteral(" "));
        QCOMPARE(reason(b.run()), QStringLiteral(" "));
        a.store().renameGroup(group, QStringLiteral("归程组"));
        QVERIFY(a.store().flushEdits());
        QCOMPARE(reason(a.run()), QStringLiteral(" "));
        QCOMPARE(reason(b.run()), QStringLiteral(" "));
        QCOMPARE(toolWrites(b, {"DELETE FROM case_groups WHERE id='" + group + "'"}), 1);
        QCOMPARE(b.value(QStringLiteral("SELECT count(*) FROM case_group_members")), QStringLiteral("0"));

        const QString members = QStringLiteral("SELECT g.name||':'||group_concat(m.record) FROM case_groups g JOIN "
                                               "case_group_members m ON m.group_id=g.id GROUP BY g.id");
        QCOMPARE(reason(b.run()), QStringLiteral(" "));
        QCOMPARE(reason(a.run()), QStringLiteral(" "));
        for (Device* device : {&a, &b}) {
            QCOMPARE(device->value(members).section(':', 0, 0), QStringLiteral("归程组"));
            QCOMPARE(device->value(members).section(':', 1).split(',').size(), 2);
        }
    }

    // A tool removes folder 甲 on A, and A writes a case in the "找回的卦例" the repair moved 甲's
    // case into, whose creation then waits. A tool removes that folder too: the next start moves
    // both cases into another "找回的卦例", and A writes a case there as well (also after a run the
    // server refused before the rebuild could send anything). The first one's waiting creation
    // never goes up beside the second of its name: every run goes through, and both devices end
    // with the same library, one "找回的卦例" holding the new cases.
    void aRemovedRepairFolderWhoseCreationWaitsNeverGoesUpBesideTheNextOne_data()
    {
        QTest::addColumn<bool>("refusedFirst");  // a run refused at opening comes before the last case
        QTest::newRow("the last case written before the run") << false;
        QTest::newRow("the last case written after a refused run") << true;
    }

    void aRemovedRepairFolderWhoseCreationWaitsNeverGoesUpBesideTheNextOne()
    {
        QFETCH(bool, refusedFirst);
        TwoDevices devices;
        auto& [server, a, b, first] = devices;
        devices.addCase(QStringLiteral("问出行"));
        QCOMPARE(devices.exchange(), QString());
        const auto recovered = [&a] {
            return a.value(QStringLiteral("SELECT id FROM folders WHERE name=?"), QStringLiteral("找回的卦例"));
        };
        QCOMPARE(toolWrites(a, {"DELETE FROM folders WHERE id='" + first + "'"}), 1);
        const QString taken = recovered();
        devices.addCase(QStringLiteral("问归程"), taken);
        QCOMPARE(toolWrites(a, {"DELETE FROM folders WHERE id='" + taken + "'"}), 1);
        if (refusedFirst) {
            server.model.intercept = [](const QString& path, const QJsonObject&) {
                return path == QLatin1String("zeduza/open")
                        ? syncserver::refusal(503, QStringLiteral("SYNC_UNAVAILABLE"), QStringLiteral("服务暂不可用"))
                        : syncserver::Answer{};
            };
            QVERIFY(!a.run().code.isEmpty());
            server.model.intercept = nullptr;
        }
        devices.addCase(QStringLiteral("问求财"), recovered());

        checkSettledInOneRecoveryFolder(devices, a, {QStringLiteral("问归程"), QStringLiteral("问求财")});
    }

    // A deletes its empty "找回的卦例" and syncs; on B a tool removes folder 乙, and B's start-up
    // repair moves 乙's case and note into B's "找回的卦例". The deletion pulled by B never takes
    // what the repair moved: the case and note stay on both devices, with the server's folder.
    void aPulledDeletionKeepsWhatTheRepairMoved_data()
    {
        QTest::addColumn<bool>("edited");  // B's judgment of the case waits unsent when the tool runs
        QTest::newRow("nothing waiting") << false;
        QTest::newRow("an edit of the case waiting") << true;
    }

    void aPulledDeletionKeepsWhatTheRepairMoved()
    {
        QFETCH(bool, edited);
        TwoDevices devices;
        auto& [server, a, b, first] = devices;
        const QString folder = a.store().addFolder(QStringLiteral("乙"));
        const QString recovered = a.store().addFolder(QStringLiteral("找回的卦例"));
        const QString caseId = devices.addCase(QStringLiteral("问出行"), folder);
        a.store().saveJudgment(caseId, QStringLiteral("原断语"), QString());
        a.store().saveNote(caseId, QStringLiteral("批注"), QJsonObject());
        QVERIFY(a.store().flushEdits());
        QCOMPARE(devices.exchange(), QString());

        a.store().removeFolder(recovered);
        QVERIFY(a.store().flushEdits());
        QCOMPARE(reason(a.run()), QStringLiteral(" "));
        const QString judgment = edited ? QStringLiteral("乙改的断语") : QStringLiteral("原断语");
        if (edited) {
            b.store().saveJudgment(caseId, judgment, QStringLiteral("原断语"));
            QVERIFY(b.store().flushEdits());
        }
        QCOMPARE(toolWrites(b, {"DELETE FROM folders WHERE id='" + folder + "'"}), 1);
        QCOMPARE(b.value(QStringLiteral("SELECT folder FROM records WHERE id=?"), caseId), recovered);

        QCOMPARE(reason(b.run()), QStringLiteral(" "));
        QCOMPARE(reason(a.run()), QStringLiteral(" "));
        QCOMPARE(reason(b.run()), QStringLiteral(" "));
        QVERIFY(!server.model.entities.at("case:" + caseId).value("deleted").toBool());
        for (Device* device : {&a, &b}) {
            QCOMPARE(device->judgment(caseId), judgment);
            QCOMPARE(device->value(QStringLiteral("SELECT f.name FROM records r JOIN folders f ON f.id=r.folder WHERE r.id=?"),
                             caseId),
                    QStringLiteral("乙"));
            QCOMPARE(device->value(QStringLiteral("SELECT group_concat(content) FROM notes WHERE record=?"), caseId),
                    QStringLiteral("批注"));
        }
    }

    // The user's folder named "找回的卦例" holds case 问出行. On B a tool removes it; the repair moves
    // the case into a new "找回的卦例", where B's user then makes a case too. A deletes the old
    // folder with its case; B writes a note on the case and keeps it in the review that follows,
    // which brings the old folder back on the server beside B's new one of the same name. The
    // server names the one it brought back apart, and B's run goes through rather than failing on
    // the name for good.
    void aFolderBroughtBackBesideOneOfItsNameGoesThrough()
    {
        TwoDevices devices;
        auto& [server, a, b, first] = devices;
        const QString old = a.store().addFolder(QStringLiteral("找回的卦例"));
        const QString caseId = devices.addCase(QStringLiteral("问出行"), old);
        QCOMPARE(devices.exchange(), QString());
        QCOMPARE(toolWrites(b, {"DELETE FROM folders WHERE id='" + old + "'"}), 1);
        const QString made = b.value(QStringLiteral("SELECT folder FROM records WHERE id=?"), caseId);
        QVERIFY(made != old);
        const QString beside = b.store().addRecord(fixtures::newRecord(made, QStringLiteral("问归程")), {}, {}, false, {});
        a.store().removeFolder(old);
        QVERIFY(a.store().flushEdits());
        QCOMPARE(reason(a.run()), QStringLiteral(" "));
        b.store().saveNote(caseId, QStringLiteral("乙的批注"), QJsonObject());
        QVERIFY(b.store().flushEdits());

        QCOMPARE(b.run().code, QStringLiteral("SYNC_REVIEW_REQUIRED"));
        const QJsonArray reviews = b.store().recordChanges()->reviews();
        QCOMPARE(reviews.size(), 1);
        b.store().transact([&] { b.store().recordChanges()->resolve({{reviews.at(0).toObject().value("id").toString(), true}}); },
                false);
        QCOMPARE(devices.exchange(), QString());
        QCOMPARE(devices.exchange(), QString());
        for (Device* device : {&a, &b}) {
            QCOMPARE(device->value(QStringLiteral("SELECT group_concat(content) FROM notes WHERE record=?"), caseId),
                    QStringLiteral("乙的批注"));
            QCOMPARE(device->value(QStringLiteral("SELECT f.name FROM records r JOIN folders f ON f.id=r.folder WHERE r.id=?"),
                             beside),
                    QStringLiteral("找回的卦例"));
            QCOMPARE(device->value(QStringLiteral("SELECT f.name FROM records r JOIN folders f ON f.id=r.folder WHERE r.id=?"),
                             caseId),
                    QStringLiteral("找回的卦例（2）"));
        }
        QCOMPARE(syncrig::valueOf(a.store(), kFoldersAndCases, {}), syncrig::valueOf(b.store(), kFoldersAndCases, {}));
    }

    // A tool removes folder 乙 on A, and the start-up repair moves 乙's case into "找回的卦例". B
    // deletes the case; A writes a judgment in it and keeps its side in the review that follows.
    // The case goes up where A shows it, and the repair's folder, which the server never had, goes
    // up before it as the user's: both devices end with the case in "找回的卦例".
    void aCaseKeptInTheRepairsFolderTakesThatFolderUp()
    {
        TwoDevices devices;
        auto& [server, a, b, first] = devices;
        const QString folder = a.store().addFolder(QStringLiteral("乙"));
        const QString caseId = devices.addCase(QStringLiteral("问出行"), folder);
        QCOMPARE(devices.exchange(), QString());
        QCOMPARE(toolWrites(a, {"DELETE FROM folders WHERE id='" + folder + "'"}), 1);
        b.store().removeRecord(caseId);
        QVERIFY(b.store().flushEdits());
        QCOMPARE(reason(b.run()), QStringLiteral(" "));
        a.store().saveJudgment(caseId, QStringLiteral("甲写的断语"), QString());
        QVERIFY(a.store().flushEdits());

        QCOMPARE(a.run().code, QStringLiteral("SYNC_REVIEW_REQUIRED"));
        const QJsonArray reviews = a.store().recordChanges()->reviews();
        QCOMPARE(reviews.size(), 1);
        a.store().transact([&] { a.store().recordChanges()->resolve({{reviews.at(0).toObject().value("id").toString(), true}}); },
                false);
        QCOMPARE(devices.exchange(), QString());
        QCOMPARE(devices.exchange(), QString());
        QCOMPARE(a.value(kFoldersAndCases), b.value(kFoldersAndCases));
        for (Device* device : {&a, &b}) {
            QCOMPARE(device->value(kWrittenCase, caseId), QStringLiteral("甲写的断语 找回的卦例 "));
        }
    }

    // A moves its case from 甲 into 乙, and before the move goes up a tool removes 乙 on A: the
    // start-up repair moves the case into "找回的卦例". B deletes the case; A keeps its side in the
    // review that follows. What A's user did is the move into 乙, which the server still has: the
    // case comes back there on both devices, not in the repair's folder.
    void aCaseKeptOverItsDeletionGoesBackWhereTheUserMovedIt()
    {
        TwoDevices devices;
        auto& [server, a, b, folder] = devices;
        const QString other = a.store().addFolder(QStringLiteral("乙"));
        const QString caseId = devices.addCase(QStringLiteral("问出行"));
        QCOMPARE(devices.exchange(), QString());
        a.store().manageRecords({caseId}, folder, Store::RecordAction::Move, other, false, {});
        QVERIFY(a.store().flushEdits());
        QCOMPARE(toolWrites(a, {"DELETE FROM folders WHERE id='" + other + "'"}), 1);
        QCOMPARE(a.value(kFolderOfQuestion, QStringLiteral("问出行")), QStringLiteral("找回的卦例"));
        b.store().removeRecord(caseId);
        QVERIFY(b.store().flushEdits());
        QCOMPARE(reason(b.run()), QStringLiteral(" "));

        QCOMPARE(a.run().code, QStringLiteral("SYNC_REVIEW_REQUIRED"));
        const QJsonArray reviews = a.store().recordChanges()->reviews();
        QCOMPARE(reviews.size(), 1);
        a.store().transact([&] { a.store().recordChanges()->resolve({{reviews.at(0).toObject().value("id").toString(), true}}); },
                false);
        QCOMPARE(devices.exchange(), QString());
        QCOMPARE(devices.exchange(), QString());
        QCOMPARE(server.model.entities.at("case:" + caseId).value("payload").toObject().value("folderId").toString(), other);
        for (Device* device : {&a, &b}) {
            QCOMPARE(device->value(QStringLiteral("SELECT folder FROM records WHERE id=?"), caseId), other);
        }
        QCOMPARE(a.value(kFoldersAndCases), b.value(kFoldersAndCases));
    }

    // A makes folder 乙, which reaches the server, and a case in it whose creation waits; the
    // server is then restored from a backup from before 乙, and a tool removes 乙 on A before A
    // learns it: the start-up repair moves the case into "找回的卦例", 乙 standing in for the
    // server's folder. A re-syncs from its local data; the case's creation, still naming 乙, meets
    // a server without it, and A keeps its side. The case goes up where A shows it, in the
    // repair's folder, which goes up before it: both devices end with the case there.
    void aKeptCreationWhoseFolderIsGoneGoesUpWhereTheCaseShows()
    {
        TwoDevices devices;
        auto& [server, a, b, first] = devices;
        QCOMPARE(devices.exchange(), QString());
        const auto backup = server.model.backup();
        const QString folder = a.store().addFolder(QStringLiteral("乙"));
        QCOMPARE(reason(a.run()), QStringLiteral(" "));
        const QString caseId = devices.addCase(QStringLiteral("问出行"), folder);
        a.store().saveJudgment(caseId, QStringLiteral("甲写的断语"), QString());
        QVERIFY(a.store().flushEdits());
        server.model.restoreBackup(backup);
        QCOMPARE(toolWrites(a, {"DELETE FROM folders WHERE id='" + folder + "'"}), 1);
        QCOMPARE(a.value(kFolderOfQuestion, QStringLiteral("问出行")), QStringLiteral("找回的卦例"));
        session::dropSyncBinding(a.store(), {syncrig::account, syncrig::installationA, server.model.epoch, true});

        QCOMPARE(a.run().code, QStringLiteral("SYNC_REVIEW_REQUIRED"));
        const QJsonArray reviews = a.store().recordChanges()->reviews();
        QCOMPARE(reviews.size(), 1);
        QCOMPARE(reviews.at(0).toObject().value("targetId").toString(), caseId);
        a.store().transact([&] { a.store().recordChanges()->resolve({{reviews.at(0).toObject().value("id").toString(), true}}); },
                false);
        QCOMPARE(devices.exchange(), QString());
        QCOMPARE(devices.exchange(), QString());
        const QString shown = a.value(QStringLiteral("SELECT folder FROM records WHERE id=?"), caseId);
        QCOMPARE(server.model.entities.at("case:" + caseId).value("payload").toObject().value("folderId").toString(), shown);
        for (Device* device : {&a, &b}) {
            QCOMPARE(device->value(kWrittenCase, caseId), QStringLiteral("甲写的断语 找回的卦例 "));
        }
        QCOMPARE(a.value(kFoldersAndCases), b.value(kFoldersAndCases));
    }

    // B writes a note in a case both devices hold; before it goes up a tool removes the case's row
    // on B, and the start-up repair makes a stand-in for the note, where B's user may write a
    // judgment too. The server's dataset is then replaced by a backup that holds the case. B moves
    // onto it: the note, and what B's user wrote in the stand-in, go up on the server's case (which
    // holds no judgment of its own to meet); the stand-in's text and the repair's folder never
    // reach the server. So too where the server was restored from that backup first and B re-synced
    // from its local data before the row went, dropping every version: B's waiting change of the
    // case, made over what the server held, still tells the repair that the server had the case.
    void aStandInMovingOntoANewDatasetMeetsTheCaseItHolds_data()
    {
        QTest::addColumn<QString>("judgment");  // written in the stand-in; empty for none
        QTest::addColumn<bool>("resynced");     // onto the restored server, before the row went
        QTest::newRow("a note") << QString() << false;
        QTest::newRow("a note and a judgment") << QStringLiteral("乙写的断语") << false;
        QTest::newRow("a note, re-synced onto a restored server first") << QString() << true;
        QTest::newRow("a note and a judgment, re-synced onto a restored server first") << QStringLiteral("乙写的断语")
                                                                                        << true;
    }

    void aStandInMovingOntoANewDatasetMeetsTheCaseItHolds()
    {
        QFETCH(QString, judgment);
        QFETCH(bool, resynced);
        TwoDevices devices;
        auto& [server, a, b, folder] = devices;
        const QString caseId = devices.addCase(QStringLiteral("问出行"));
        QCOMPARE(devices.exchange(), QString());
        const auto copy = server.model.backup();
        b.store().saveNote(caseId, QStringLiteral("乙的批注"), QJsonObject());
        QVERIFY(b.store().flushEdits());
        if (resynced) {
            server.model.restoreBackup(copy);
            session::dropSyncBinding(b.store(), {syncrig::account, syncrig::installationB, server.model.epoch, true});
        }
        QCOMPARE(toolWrites(b, {"DELETE FROM records WHERE id='" + caseId + "'"}), 1);
        QCOMPARE(b.value(kFolderOfQuestion, QStringLiteral("原卦例已不存在，此卦例为保留其批注而建，卦盘按第一条批注的时间排出")),
                QStringLiteral("找回的卦例"));
        if (!judgment.isEmpty()) {
            b.store().saveJudgment(caseId, judgment, QString());
            QVERIFY(b.store().flushEdits());
        }
        server.model.replaceDataset(copy);

        QCOMPARE(devices.exchange(), QString());
        QCOMPARE(devices.exchange(), QString());
        for (const auto& [key, entity] : server.model.entities) {
            QVERIFY2(!entity.value("payload").toObject().value("question").toString().startsWith(QStringLiteral("原卦例已不存在")),
                    qPrintable(key));
            QVERIFY2(entity.value("payload").toObject().value("name").toString() != QStringLiteral("找回的卦例"), qPrintable(key));
        }
        for (Device* device : {&a, &b}) {
            QCOMPARE(device->judgment(caseId), judgment);
            QCOMPARE(device->value(QStringLiteral("SELECT f.name||' '||json_extract(r.payload,'$.question')||' '||"
                                                  "(SELECT group_concat(content) FROM notes WHERE record=r.id) FROM "
                                                  "records r JOIN folders f ON f.id=r.folder WHERE r.id=?"),
                             caseId),
                    QStringLiteral("甲 问出行 乙的批注"));
        }
        QCOMPARE(a.value(kFoldersAndCases), b.value(kFoldersAndCases));
    }

    // Both devices hold A's case with its note when a tool removes the case's row on B: the repair
    // stands in for it, and B's user edits the note there. Before the edit goes up the server's
    // dataset is replaced by a backup that holds the case and the note. B moves onto it with its
    // edit: where the backup holds the note as B last knew it, the edit goes up over it unasked;
    // where A changed the note after the backup was made (and B took that), B is asked about the
    // backup's text, and the user's answer settles it on both devices. So too where the server was
    // restored from that backup first and B re-synced, dropping every version: the edit, waiting on
    // no version, still knows the note it was made over.
    void anEditedNoteOfAStandInMovesOntoANewDatasetHoldingIt_data()
    {
        QTest::addColumn<bool>("changedSince");  // A changed the note after the backup
        QTest::addColumn<bool>("resynced");      // onto the server restored from the backup, after the edit
        QTest::addColumn<bool>("keepOwn");       // the user's choice in B's review, where there is one
        QTest::addColumn<QString>("note");       // the note both devices end with
        const QString edited = QStringLiteral("乙改的批注");
        QTest::newRow("the backup holds the note as B knew it") << false << false << true << edited;
        QTest::newRow("changed since the backup, B's edit kept") << true << false << true << edited;
        QTest::newRow("changed since the backup, the backup's taken") << true << false << false << QStringLiteral("批注");
        QTest::newRow("re-synced onto the restored backup first") << false << true << true << edited;
    }

    void anEditedNoteOfAStandInMovesOntoANewDatasetHoldingIt()
    {
        QFETCH(bool, changedSince);
        QFETCH(bool, resynced);
        QFETCH(bool, keepOwn);
        QFETCH(QString, note);
        TwoDevices devices;
        auto& [server, a, b, folder] = devices;
        const QString caseId = devices.addCase(QStringLiteral("问出行"));
        a.store().saveNote(caseId, QStringLiteral("批注"), QJsonObject());
        QVERIFY(a.store().flushEdits());
        QCOMPARE(devices.exchange(), QString());
        const auto copy = server.model.backup();
        if (changedSince) {
            a.store().saveNote(caseId, QStringLiteral("甲改的批注"), a.store().notes(caseId).first().toObject());
            QVERIFY(a.store().flushEdits());
            QCOMPARE(devices.exchange(), QString());
        }
        QCOMPARE(toolWrites(b, {"DELETE FROM records WHERE id='" + caseId + "'"}), 1);
        b.store().saveNote(caseId, QStringLiteral("乙改的批注"), b.store().notes(caseId).first().toObject());
        QVERIFY(b.store().flushEdits());
        if (resynced) {
            server.model.restoreBackup(copy);
            session::dropSyncBinding(b.store(), {syncrig::account, syncrig::installationB, server.model.epoch, true});
        }
        server.model.replaceDataset(copy);

        const AccountReply reply = b.run();
        const QJsonArray reviews = b.store().recordChanges()->reviews();
        QCOMPARE(reviews.size(), changedSince ? 1 : 0);
        if (changedSince) {
            QCOMPARE(reply.code, QStringLiteral("SYNC_REVIEW_REQUIRED"));
            const QJsonObject review = reviews.at(0).toObject();
            QCOMPARE(synccontrol::reviewTitle(review), QStringLiteral("批注内容差异"));
            QCOMPARE(synccontrol::reviewDetailText(review, b.store()), QStringLiteral("本机：乙改的批注\n云端：批注"));
            b.store().transact(
                    [&] {
                        SyncChangeQueue& queue = *b.store().recordChanges();
                        session::SyncRecordAdapter(b.store(), queue)
                                .takeCloudSides(queue.resolve({{review.value("id").toString(), keepOwn}}));
                    },
                    false);
        }
        QCOMPARE(devices.exchange(), QString());
        QCOMPARE(devices.exchange(), QString());
        for (Device* device : {&a, &b}) {
            QCOMPARE(device->value(kWrittenCase, caseId), QStringLiteral(" 甲 ") + note);
            QCOMPARE(device->value(QStringLiteral("SELECT count(*) FROM folders WHERE name=?"), QStringLiteral("找回的卦例")),
                    QStringLiteral("0"));
        }
    }

    // Both devices hold A's case with its note when a tool removes the case's row on A: the
    // repair stands in for it. The server is then restored from a backup from before the case, and
    // A re-syncs from its local data, which drops the versions the lost server gave. The stand-in
    // still stands in for a case the server had: a rebuild after a damaged sync row, or another
    // re-sync, never sends it as a case of A's own. B's run brings the case back to the server,
    // A keeps its note when asked, and both devices end with the case and its note, in 甲.
    void aStandInOutlivesTheVersionsOfARestoredServer_data()
    {
        QTest::addColumn<bool>("resyncAgain");  // else a damaged sync row makes the next run rebuild
        QTest::newRow("a rebuild after a damaged sync row") << false;
        QTest::newRow("another re-sync") << true;
    }

    void aStandInOutlivesTheVersionsOfARestoredServer()
    {
        QFETCH(bool, resyncAgain);
        TwoDevices devices;
        auto& [server, a, b, folder] = devices;
        QCOMPARE(devices.exchange(), QString());
        const auto backup = server.model.backup();
        const QString caseId = devices.addCase(QStringLiteral("问出行"));
        a.store().saveNote(caseId, QStringLiteral("批注"), QJsonObject());
        QVERIFY(a.store().flushEdits());
        QCOMPARE(devices.exchange(), QString());
        QCOMPARE(toolWrites(a, {"DELETE FROM records WHERE id='" + caseId + "'"}), 1);
        server.model.restoreBackup(backup);
        const auto resync = [&] {
            session::dropSyncBinding(a.store(), {syncrig::account, syncrig::installationA, server.model.epoch, true});
        };
        resync();
        if (resyncAgain) {
            resync();
        } else {
            QCOMPARE(toolWrites(a, {QStringLiteral("UPDATE metadata SET value='{' WHERE key='sync.local.history'")}), 1);
            QVERIFY(a.store().syncRebuildPending());
        }

        const auto placeholders = [&] {
            QStringList held;
            for (const auto& [key, entity] : server.model.entities) {
                if (entity.value("payload").toObject().value("question").toString().startsWith(QStringLiteral("原卦例已不存在"))) {
                    held << key;
                }
            }
            return held;
        };
        // The restored server holds neither the case nor its note: A's note, sent again by the
        // re-sync, is asked about; A keeps it once B's run has brought the case back.
        QCOMPARE(a.run().code, QStringLiteral("SYNC_REVIEW_REQUIRED"));
        QCOMPARE(placeholders(), QStringList());
        const QJsonArray reviews = a.store().recordChanges()->reviews();
        QCOMPARE(reviews.size(), 1);
        QCOMPARE(reviews.at(0).toObject().value("kind").toString(), QStringLiteral("note"));
        QCOMPARE(reason(b.run()), QStringLiteral(" "));
        a.store().transact([&] { a.store().recordChanges()->resolve({{reviews.at(0).toObject().value("id").toString(), true}}); },
                false);
        QCOMPARE(devices.exchange(), QString());
        QCOMPARE(devices.exchange(), QString());
        QCOMPARE(placeholders(), QStringList());
        for (Device* device : {&a, &b}) {
            QCOMPARE(device->value(kWrittenCase, caseId), QStringLiteral(" 甲 批注"));
        }
    }

    // A's new case in 甲, with a judgment and a note, waits to go up when a tool removes the case's
    // row: the repair stands in for it in "找回的卦例". The server's dataset is then replaced by an
    // empty copy, or cleared. A moves onto the new dataset with the case as its waiting creation
    // holds it, in 甲 (in the stand-in's folder where the user has deleted 甲 since): the stand-in's
    // text never reaches the server, nor does the repair's folder while the case leaves it, and
    // both devices end with the case as A's user wrote it.
    void anUnsentCaseTheRepairStoodInForMovesOntoANewDatasetAsWritten_data()
    {
        QTest::addColumn<bool>("cleared");
        QTest::addColumn<bool>("folderDeleted");
        QTest::newRow("replaced by an empty copy") << false << false;
        QTest::newRow("cleared") << true << false;
        QTest::newRow("replaced, the case's folder deleted since") << false << true;
    }

    void anUnsentCaseTheRepairStoodInForMovesOntoANewDatasetAsWritten()
    {
        QFETCH(bool, cleared);
        QFETCH(bool, folderDeleted);
        TwoDevices devices;
        auto& [server, a, b, folder] = devices;
        QCOMPARE(devices.exchange(), QString());
        const QString caseId = devices.addCase(QStringLiteral("问出行"));
        a.store().saveJudgment(caseId, QStringLiteral("甲写的断语"), QString());
        a.store().saveNote(caseId, QStringLiteral("甲的批注"), QJsonObject());
        QVERIFY(a.store().flushEdits());
        QCOMPARE(toolWrites(a, {"DELETE FROM records WHERE id='" + caseId + "'"}), 1);
        QCOMPARE(a.value(QStringLiteral("SELECT f.name FROM records r JOIN folders f ON f.id=r.folder WHERE r.id=?"), caseId),
                QStringLiteral("找回的卦例"));
        if (folderDeleted) {
            a.store().removeFolder(folder);
            QVERIFY(a.store().flushEdits());
        }
        if (cleared) {
            server.model.clearDataset();
        } else {
            server.model.replaceDataset(syncserver::SyncServerModel().backup());
        }

        QCOMPARE(devices.exchange(), QString());
        QCOMPARE(devices.exchange(), QString());
        for (const auto& [key, entity] : server.model.entities) {
            const QJsonObject payload = entity.value("payload").toObject();
            QVERIFY2(!payload.value("question").toString().startsWith(QStringLiteral("原卦例已不存在")), qPrintable(key));
            QVERIFY2(folderDeleted || payload.value("name").toString() != QStringLiteral("找回的卦例"), qPrintable(key));
        }
        for (Device* device : {&a, &b}) {
            QCOMPARE(device->value(QStringLiteral("SELECT f.name||' '||json_extract(r.payload,'$.judgment')||' '||"
                                                  "(SELECT group_concat(content) FROM notes WHERE record=r.id) FROM "
                                                  "records r JOIN folders f ON f.id=r.folder WHERE "
                                                  "json_extract(r.payload,'$.question')=?"),
                             QStringLiteral("问出行")),
                    (folderDeleted ? QStringLiteral("找回的卦例") : QStringLiteral("甲")) + QStringLiteral(" 甲写的断语 甲的批注"));
        }
        QCOMPARE(a.value(kFoldersAndCases), b.value(kFoldersAndCases));
    }

    // On each device a tool removes folder 乙 and the start-up repair moves 乙's case into a
    // "找回的卦例" of its own. A writes a new case there and syncs. B writes a new case in its own
    // one too, then a tool removes that folder as well: B's next start moves both cases into
    // another "找回的卦例" while the creation of the folder B had taken over still waits. B's run
    // folds that waiting folder into A's of the same name, as it folds the repair's own, and
    // never fails on the name: both devices end with the same library, both new cases in one
    // "找回的卦例".
    void aRemovedFolderWhoseCreationWaitsMeetsTheOtherDevicesOfItsName()
    {
        TwoDevices devices;
        auto& [server, a, b, first] = devices;
        const QString folder = a.store().addFolder(QStringLiteral("乙"));
        devices.addCase(QStringLiteral("问出行"), folder);
        QCOMPARE(devices.exchange(), QString());
        const auto recovered = [](Device& device) {
            return device.value(QStringLiteral("SELECT id FROM folders WHERE name=?"), QStringLiteral("找回的卦例"));
        };
        const auto addCase = [](Device& device, const QString& in, const QString& question) {
            device.store().addRecord(fixtures::newRecord(in, question), {}, {}, false, {});
        };
        QCOMPARE(toolWrites(a, {"DELETE FROM folders WHERE id='" + folder + "'"}), 1);
        addCase(a, recovered(a), QStringLiteral("问甲新"));
        QCOMPARE(reason(a.run()), QStringLiteral(" "));
        QCOMPARE(toolWrites(b, {"DELETE FROM folders WHERE id='" + folder + "'"}), 1);
        const QString taken = recovered(b);
        addCase(b, taken, QStringLiteral("问乙新"));
        QCOMPARE(toolWrites(b, {"DELETE FROM folders WHERE id='" + taken + "'"}), 1);

        checkSettledInOneRecoveryFolder(devices, b, {QStringLiteral("问甲新"), QStringLiteral("问乙新")});
    }

    // A's case 问出行 with a note is on both devices when a tool removes its row on A: the start-up
    // repair makes a stand-in for the note. A's judgment waits from before the removal, or A's user
    // writes it in the stand-in. B deletes the case, and A keeps its side in the review that
    // follows: the case comes back as A's user knows it, the server's question with A's judgment,
    // and the repair's placeholder text never reaches the server or B.
    void aStandInKeptOverTheCloudsDeletionGoesUpAsTheUsersCase_data()
    {
        QTest::addColumn<bool>("writtenBefore");  // the judgment written before the row went
        QTest::addColumn<bool>("resynced");       // A re-syncs, dropping the versions, before the deletion
        QTest::newRow("the judgment written in the stand-in") << false << false;
        QTest::newRow("the judgment waiting from before") << true << false;
        QTest::newRow("the judgment written in the stand-in, the versions dropped") << false << true;
    }

    void aStandInKeptOverTheCloudsDeletionGoesUpAsTheUsersCase()
    {
        QFETCH(bool, writtenBefore);
        QFETCH(bool, resynced);
        TwoDevices devices;
        auto& [server, a, b, folder] = devices;
        const QString caseId = devices.addCase(QStringLiteral("问出行"));
        a.store().saveNote(caseId, QStringLiteral("批注"), QJsonObject());
        QVERIFY(a.store().flushEdits());
        QCOMPARE(devices.exchange(), QString());
        const QJsonValue title = server.model.entities.at("case:" + caseId).value("payload").toObject().value("title");
        const auto writeJudgment = [&] {
            a.store().saveJudgment(caseId, QStringLiteral("新断语"), QString());
            QVERIFY(a.store().flushEdits());
        };
        if (writtenBefore) {
            writeJudgment();
        }
        QCOMPARE(toolWrites(a, {"DELETE FROM records WHERE id='" + caseId + "'"}), 1);
        QVERIFY(a.value(QStringLiteral("SELECT json_extract(payload,'$.question') FROM records WHERE id=?"), caseId)
                        .startsWith(QStringLiteral("原卦例已不存在")));
        if (!writtenBefore) {
            writeJudgment();
        }
        if (resynced) {
            session::dropSyncBinding(a.store(), {syncrig::account, syncrig::installationA, server.model.epoch});
        }
        b.store().removeRecord(caseId);
        QVERIFY(b.store().flushEdits());
        QCOMPARE(reason(b.run()), QStringLiteral(" "));

        // A keeps its side of every review: the case's, and its note's where the versions went.
        QCOMPARE(a.run().code, QStringLiteral("SYNC_REVIEW_REQUIRED"));
        QMap<QString, bool> choices;
        for (const QJsonValue& review : a.store().recordChanges()->reviews()) {
            choices.insert(review.toObject().value("id").toString(), true);
        }
        QCOMPARE(choices.size(), resynced ? 2 : 1);
        a.store().transact([&] { a.store().recordChanges()->resolve(choices); }, false);
        QCOMPARE(devices.exchange(), QString());
        QCOMPARE(devices.exchange(), QString());
        const QJsonObject onServer = server.model.entities.at("case:" + caseId);
        QVERIFY(!onServer.value("deleted").toBool());
        QCOMPARE(onServer.value("payload").toObject().value("question").toString(), QStringLiteral("问出行"));
        QCOMPARE(onServer.value("payload").toObject().value("title"), title);
        for (Device* device : {&a, &b}) {
            QCOMPARE(device->value(QStringLiteral("SELECT json_extract(payload,'$.question')||' '||json_extract(payload,'$.judgment') "
                                                  "FROM records WHERE id=?"),
                             caseId),
                    QStringLiteral("问出行 新断语"));
        }
        QCOMPARE(a.value(kFoldersAndCases), b.value(kFoldersAndCases));
    }

    // A's new case in its new folder 乙, with a judgment and a note, waits to go up when the
    // server's dataset is replaced: A moves onto the new one, and its run stops before anything
    // goes up, the case's creation waiting there on no version a server gave. A tool then removes
    // 乙 (the repair moves the case into "找回的卦例"), and at a later start the case's creation
    // row is damaged, the only row that named 乙. The rebuild sends the case as the creation it
    // is, where it shows, never as a change of a case the server never had: nobody is asked, and
    // both devices end with the case as A's user wrote it, in "找回的卦例".
    void aCaseTheRepairMovedWhoseCreationWentAfterADatasetMoveGoesUpCreated()
    {
        TwoDevices devices;
        auto& [server, a, b, first] = devices;
        QCOMPARE(devices.exchange(), QString());
        devices.addUnsentCaseInNewFolder();
        server.model.replaceDataset(syncserver::SyncServerModel().backup());
        server.model.intercept = [](const QString& path, const QJsonObject&) {
            return path == QLatin1String("zeduza/push") ? syncserver::refusal(503, "SYNC_STORAGE_ERROR", "暂不可用")
                                                        : syncserver::Answer();
        };
        QVERIFY(!a.run().code.isEmpty());
        server.model.intercept = nullptr;
        // The move gives what only A held new ids.
        const QString folder = a.value(QStringLiteral("SELECT id FROM folders WHERE name=?"), QStringLiteral("乙"));
        QVERIFY(!folder.isEmpty());
        QCOMPARE(toolWrites(a, {"DELETE FROM folders WHERE id='" + folder + "'"}), 1);
        QCOMPARE(a.value(kFolderOfQuestion, QStringLiteral("问出行")), QStringLiteral("找回的卦例"));
        QCOMPARE(toolWrites(a, {QStringLiteral("UPDATE metadata SET value='{' WHERE key LIKE 'sync.outbox.zeduza.%' AND "
                                               "json_extract(value,'$.mutation.entityType')='case' AND "
                                               "json_extract(value,'$.mutation.operation')='create'")}),
                1);

        QCOMPARE(devices.exchange(), QString());
        QCOMPARE(devices.exchange(), QString());
        const QString caseId = a.value(QStringLiteral("SELECT id FROM records WHERE json_extract(payload,'$.question')=?"),
                QStringLiteral("问出行"));
        for (Device* device : {&a, &b}) {
            QCOMPARE(device->value(kWrittenCase, caseId), QStringLiteral("甲写的断语 找回的卦例 甲的批注"));
        }
        QCOMPARE(a.value(kFoldersAndCases), b.value(kFoldersAndCases));
    }
};

SHIYUAN_TEST(RepairStandInSyncTest)
#include "RepairStandInSyncTest.moc"
