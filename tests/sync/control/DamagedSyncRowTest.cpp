// One damaged sync row never stops sync for good: two devices of one account
// sync through the tests' sync server on 127.0.0.1 and one row of the first is
// damaged on disk, either while the program was closed (the workspace opens
// again, the row set aside after a safety copy, the binding rebuilt from the
// server at the next run) or while it runs (the next run meets the row, sets it
// aside as opening does and starts again); a later change reaches the other
// device, both ways.
#include "DamagedSyncRig.h"
#include "StoreFixtures.h"
#include "store/SyncChangeQueue.h"
#include "support/LoopbackHttp.h"
#include "support/LoopbackSyncTransport.h"
#include "support/SyncRig.h"
#include "support/SyncServer.h"
#include "support/TestRegistry.h"
#include "sync/control/ReviewTexts.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlQuery>
#include <QTest>

#include <memory>
#include <stdexcept>
#include <functional>
#include <utility>

using synccontrol::AccountReply;

using namespace damagedsync;

class DamagedSyncRowTest : public QObject {
    Q_OBJECT

private slots:
    void aLaterChangeReachesTheOtherDevice_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<bool>("setAside");  // a sync row is set aside after a safety copy
        QTest::addColumn<bool>("running");   // damaged while the program runs, not while it was closed
        const QString outbox = QStringLiteral("UPDATE metadata SET value=%1 WHERE key LIKE 'sync.outbox.zeduza.%'");
        const std::pair<const char*, std::pair<QString, bool>> damages[] = {
            {"nothing damaged", {QString(), false}},
            {"an outbox row that is not JSON", {outbox.arg(QStringLiteral("'不是资料'")), true}},
            {"an outbox row {}", {outbox.arg(QStringLiteral("'{}'")), true}},
            {"the checkpoint evidence []",
                    {"UPDATE metadata SET value='[]' WHERE key LIKE 'sync.evidence.zeduza.checkpoint'", true}},
            {"the session row {", {"UPDATE metadata SET value='{' WHERE key='sync.session.zeduza'", true}},
            {"an entity row beyond the reader",
                    {"UPDATE metadata SET value='{\"serverVersion\":1e999}' WHERE key LIKE 'sync.entity.zeduza.case.%'",
                            true}},
            {"the queue's sequence -5", {"UPDATE metadata SET value='-5' WHERE key='sync.local.sequence'", false}},
            {"the record binding {", {"UPDATE metadata SET value='{' WHERE key='sync.local.zeduza'", true}},
            {"the history binding {", {"UPDATE metadata SET value='{' WHERE key='sync.local.history'", true}},
            {"the group binding []", {"UPDATE metadata SET value='[]' WHERE key='sync.local.groups'", true}},
        };
        for (const bool running : {false, true}) {
            for (const auto& [name, damage] : damages) {
                QTest::addRow("%s, %s", name, running ? "while running" : "at start")
                        << damage.first << damage.second << running;
            }
        }
    }

    void aLaterChangeReachesTheOtherDevice()
    {
        QFETCH(QString, damage);
        QFETCH(bool, setAside);
        QFETCH(bool, running);
        TwoDevices devices;
        auto& [server, a, b, folder] = devices;
        const QString caseId = devices.addCase(QStringLiteral("问出行"));
        a.store().saveNote(caseId, QStringLiteral("批注"), QJsonObject());
        QCOMPARE(devices.exchange(), QString());
        // A change waits in A's outbox when A quits, or when a tool writes into its workspace.
        a.store().saveJudgment(caseId, QStringLiteral("未传的断语"), QString());
        QVERIFY(a.store().flushEdits());

        const int changed = toolWrites(a, damage.isEmpty() ? QStringList() : QStringList{damage}, running);
        QVERIFY2(damage.isEmpty() || changed > 0, qPrintable(damage));
        if (running) {
            // The run that meets the row goes through, and so does the change after it.
            QCOMPARE(reason(a.run()), QStringLiteral(" "));
        } else {
            const QStringList told = a.store().rowsSetAside();
            QCOMPARE(!told.filter(QStringLiteral("同步记录")).isEmpty(), setAside);
        }
        a.store().saveNote(caseId, QStringLiteral("后来的批注"), QJsonObject());
        QVERIFY(a.store().flushEdits());
        if (running) {
            // The sync that meets the row keeps a safety copy; at start the opening repair keeps its
            // copy only until the workspace passes its checks, and tells what it removed instead.
            QCOMPARE(!safetyCopies(a).isEmpty(), setAside);
        }

        // A later change on A reaches B, the waiting one with it.
        QCOMPARE(reason(a.run()), QStringLiteral(" "));
        QCOMPARE(reason(b.run()), QStringLiteral(" "));
        QCOMPARE(b.judgment(caseId), QStringLiteral("未传的断语"));
        QSqlQuery notes = b.store().execute(QStringLiteral("SELECT content FROM notes WHERE record=? ORDER BY content"),
                {caseId});
        QStringList contents;
        while (notes.next()) {
            contents << notes.value(0).toString();
        }
        QCOMPARE(contents, (QStringList{QStringLiteral("后来的批注"), QStringLiteral("批注")}));

        // And one of B's reaches A.
        b.store().saveJudgment(caseId, QStringLiteral("乙的断语"), QStringLiteral("未传的断语"));
        QVERIFY(b.store().flushEdits());
        QCOMPARE(reason(b.run()), QStringLiteral(" "));
        QCOMPARE(reason(a.run()), QStringLiteral(" "));
        QCOMPARE(a.judgment(caseId), QStringLiteral("乙的断语"));
        QVERIFY(!a.store().syncRebuildPending());
    }

    // The row cut is the last change of an entity that has others still waiting: the rebuild sends
    // what the library holds beyond them, for a case never sent too.
    void anEditBehindACutRowOfAWaitingEntityArrives_data()
    {
        QTest::addColumn<bool>("sentBefore");
        QTest::newRow("a case never sent") << false;
        QTest::newRow("a sent case edited twice") << true;
    }

    void anEditBehindACutRowOfAWaitingEntityArrives()
    {
        QFETCH(bool, sentBefore);
        TwoDevices devices;
        auto& [server, a, b, folder] = devices;
        QString caseId = sentBefore ? devices.addCase(QStringLiteral("问出行")) : QString();
        QCOMPARE(devices.exchange(), QString());
        if (!sentBefore) {
            caseId = devices.addCase(QStringLiteral("问出行"));
        } else {
            a.store().saveJudgment(caseId, QStringLiteral("先写的断语"), QString());
            QVERIFY(a.store().flushEdits());
        }
        a.store().saveJudgment(caseId, QStringLiteral("后写的断语"), sentBefore ? QStringLiteral("先写的断语") : QString());
        QVERIFY(a.store().flushEdits());
        QCOMPARE(toolWrites(a, {QStringLiteral("UPDATE metadata SET value=substr(value,1,20) WHERE key=(SELECT max(key) "
                                               "FROM metadata WHERE key LIKE 'sync.outbox.zeduza.%')")}),
                1);
        QCOMPARE(a.store().rowsSetAside().filter(QStringLiteral("同步记录")).size(), 1);

        QCOMPARE(devices.exchange(), QString());
        QCOMPARE(a.judgment(caseId), QStringLiteral("后写的断语"));
        QCOMPARE(b.judgment(caseId), QStringLiteral("后写的断语"));
    }

    // A save that meets a sync row damaged while the program runs sets it aside as a run does and
    // goes through; the next run rebuilds the binding from the server and the change reaches B.
    void aSaveMeetingADamagedRowGoesThrough_data()
    {
        QTest::addColumn<QString>("damage");  // %1: the case
        QTest::newRow("the record binding {") << "UPDATE metadata SET value='{' WHERE key='sync.local.zeduza'";
        QTest::newRow("the case's version row beyond the reader")
                << "UPDATE metadata SET value='{\"serverVersion\":1e999}' WHERE key='sync.entity.zeduza.case.%1'";
        QTest::newRow("the case's version row []")
                << "UPDATE metadata SET value='[]' WHERE key='sync.entity.zeduza.case.%1'";
        QTest::newRow("a review row of the case {")
                << "INSERT INTO metadata VALUES('sync.review.zeduza.case.%1','{')";
        QTest::newRow("the group binding []") << "UPDATE metadata SET value='[]' WHERE key='sync.local.groups'";
        QTest::newRow("the history binding {") << "UPDATE metadata SET value='{' WHERE key='sync.local.history'";
    }

    void aSaveMeetingADamagedRowGoesThrough()
    {
        QFETCH(QString, damage);
        TwoDevices devices;
        auto& [server, a, b, folder] = devices;
        const QString caseId = devices.addCase(QStringLiteral("问出行"));
        const QString second = devices.addCase(QStringLiteral("问归程"));
        QCOMPARE(devices.exchange(), QString());
        a.store().saveJudgment(caseId, QStringLiteral("未传的断语"), QString());
        damage.replace(QStringLiteral("%1"), caseId);
        QVERIFY2(toolWrites(a, {damage}, true) > 0, qPrintable(damage));

        // A typed edit and a note of the case are saved, the case joins a group and a chart is cast.
        a.store().setRecordField(caseId, QStringLiteral("question"), QStringLiteral("问归期"));
        QVERIFY2(a.store().flushEdits(), qPrintable(a.store().lastError()));
        a.store().saveNote(caseId, QStringLiteral("后来的批注"), QJsonObject());
        const QString group = a.store().joinGroup(second, caseId, false, QStringLiteral("出行组"));
        a.store().appendHistory(QJsonObject{{"snapshot", fixtures::chartSnapshot()}, {"question", "问财"}});
        QCOMPARE(safetyCopies(a).size(),
                1);

        QCOMPARE(reason(a.run()), QStringLiteral(" "));
        QCOMPARE(reason(b.run()), QStringLiteral(" "));
        QSqlQuery row = b.store().execute(QStringLiteral("SELECT json_extract(payload,'$.question') FROM records WHERE "
                                                         "id=?"), {caseId});
        QVERIFY(row.next());
        QCOMPARE(row.value(0).toString(), QStringLiteral("问归期"));
        row.finish();
        QCOMPARE(b.judgment(caseId), QStringLiteral("未传的断语"));
        QSqlQuery note = b.store().execute(QStringLiteral("SELECT content FROM notes WHERE record=?"), {caseId});
        QVERIFY(note.next());
        QCOMPARE(note.value(0).toString(), QStringLiteral("后来的批注"));
        note.finish();
        QCOMPARE(b.store().groupOfRecord(caseId), group);
        QCOMPARE(b.store().groupOfRecord(second), group);
        QStringList questions;
        for (const QJsonValue& entry : b.store().history()) {
            questions << entry[QStringLiteral("question")].toString();
        }
        QVERIFY2(questions.contains(QStringLiteral("问财")), qPrintable(questions.join(',')));
        QVERIFY(!a.store().syncRebuildPending());
    }

    // While the program runs, a tool cuts the outbox row of a new case's creation in half. The
    // user's deletion of the case, or of its folder, meets that row as JSON that does not read:
    // the row is set aside and the deletion goes through, and the case reaches no device.
    void aDeletionMeetingACutRowGoesThrough_data()
    {
        QTest::addColumn<bool>("folder");  // the case's folder deleted, not only the case
        QTest::newRow("the case deleted") << false;
        QTest::newRow("its folder deleted") << true;
    }

    void aDeletionMeetingACutRowGoesThrough()
    {
        QFETCH(bool, folder);
        TwoDevices devices;
        auto& [server, a, b, synced] = devices;
        const QString made = a.store().addFolder(QStringLiteral("乙"));
        QCOMPARE(devices.exchange(), QString());
        const QString caseId = devices.addCase(QStringLiteral("问出行"), made);
        QVERIFY(a.store().flushEdits());
        QCOMPARE(toolWrites(a, {"UPDATE metadata SET value=substr(value,1,length(value)/2) WHERE key LIKE "
                                "'sync.outbox.zeduza.%' AND value LIKE '%\"create\"%'"},
                         true),
                1);
        if (folder) {
            a.store().removeFolder(made);
        } else {
            a.store().removeRecord(caseId);
        }
        QVERIFY(a.store().flushEdits());
        QCOMPARE(devices.exchange(), QString());
        for (Device* device : {&a, &b}) {
            QCOMPARE(device->value(QStringLiteral("SELECT count(*) FROM records WHERE id=?"), caseId), QStringLiteral("0"));
            QCOMPARE(device->value(QStringLiteral("SELECT count(*) FROM folders WHERE id=?"), made),
                    folder ? QStringLiteral("0") : QStringLiteral("1"));
        }
    }

    // A deletion not yet sent whose outbox rows are damaged cannot be told from a row a tool
    // removed: nothing left says it was the user's. The case (or the folder with it) comes back
    // from the server on this device and stays on the other, with its note, whether the rows
    // were damaged while the program was closed or while it runs; nothing is deleted anywhere.
    void anUnsentDeletionLostWithItsRowComesBack_data()
    {
        QTest::addColumn<bool>("folder");   // the whole folder deleted, not only the case
        QTest::addColumn<bool>("running");  // damaged while the program runs, not while it was closed
        for (const bool folder : {false, true}) {
            for (const bool running : {false, true}) {
                QTest::addRow("%s, %s", folder ? "a folder" : "a case", running ? "while running" : "at start")
                        << folder << running;
            }
        }
    }

    void anUnsentDeletionLostWithItsRowComesBack()
    {
        QFETCH(bool, folder);
        QFETCH(bool, running);
        TwoDevices devices;
        auto& [server, a, b, folderId] = devices;
        const QString caseId = devices.addCase(QStringLiteral("问出行"));
        a.store().saveNote(caseId, QStringLiteral("批注"), QJsonObject());
        QCOMPARE(devices.exchange(), QString());
        if (folder) {
            a.store().removeFolder(folderId);
        } else {
            a.store().removeRecord(caseId);
        }
        QVERIFY(a.store().flushEdits());
        QVERIFY(toolWrites(a, {emptiedOutbox}, running) > 0);
        QCOMPARE(devices.exchange(), QString());
        for (Device* device : {&a, &b}) {
            QCOMPARE(device->value(QStringLiteral("SELECT count(*) FROM notes WHERE record=?"), caseId), QStringLiteral("1"));
            QVERIFY(device->store().execute(QStringLiteral("SELECT 1 FROM folders WHERE id=?"), {folderId}).next());
        }
        QVERIFY(!server.model.entities.at("case:" + caseId).value("deleted").toBool());
    }

    // A deletes folder 乙 with its two cases (or only the case 问出行 with its note); the outbox
    // row deleting one case (or the note) is damaged while the program is closed. The rebuild at
    // the next run deletes it again, as the deletion still waiting of what held it says the user
    // did: nobody is asked about A's own deletion, and it all goes everywhere.
    void aDeletionLostUnderAWaitingDeletionGoesAgain_data()
    {
        QTest::addColumn<bool>("folder");  // the folder deleted and a case's row damaged, else the case and its note's
        QTest::newRow("a case of a deleted folder") << true;
        QTest::newRow("a note of a deleted case") << false;
    }

    void aDeletionLostUnderAWaitingDeletionGoesAgain()
    {
        QFETCH(bool, folder);
        TwoDevices devices;
        auto& [server, a, b, first] = devices;
        const QString made = a.store().addFolder(QStringLiteral("乙"));
        const QString caseId = devices.addCase(QStringLiteral("问出行"), made);
        const QString other = devices.addCase(QStringLiteral("问归程"), made);
        a.store().saveNote(caseId, QStringLiteral("批注"), QJsonObject());
        QVERIFY(a.store().flushEdits());
        QCOMPARE(devices.exchange(), QString());
        const QString noteId = a.value(QStringLiteral("SELECT id FROM notes WHERE record=?"), caseId);
        if (folder) {
            a.store().removeFolder(made);
        } else {
            a.store().removeRecord(caseId);
        }
        QVERIFY(a.store().flushEdits());
        QCOMPARE(toolWrites(a, {"UPDATE metadata SET value=substr(value,1,40) WHERE key LIKE 'sync.outbox.zeduza.%' AND "
                                "json_extract(value,'$.mutation.entityId')='" + (folder ? caseId : noteId) + "'"}),
                1);

        QCOMPARE(devices.exchange(), QString());
        QVERIFY(server.model.entities.at("case:" + caseId).value("deleted").toBool());
        for (Device* device : {&a, &b}) {
            QCOMPARE(device->value(QStringLiteral("SELECT count(*) FROM records WHERE id IN (?,?)"), {caseId, other}),
                    folder ? QStringLiteral("0") : QStringLiteral("1"));
            QCOMPARE(device->value(QStringLiteral("SELECT count(*) FROM notes")), QStringLiteral("0"));
        }
    }

    // A row that nothing waiting to be sent depends on is met only when a pull reads it: the run
    // that fails on it sets it aside and starts once more. The case's version on the server is
    // no longer known here, so B's newer judgment comes back as a review, not overwritten.
    void aRowMetByAPullWhileRunning()
    {
        TwoDevices devices;
        auto& [server, a, b, folder] = devices;
        const QString caseId = devices.addCase(QStringLiteral("问出行"));
        QCOMPARE(devices.exchange(), QString());

        b.store().saveJudgment(caseId, QStringLiteral("乙的断语"), QString());
        QVERIFY(b.store().flushEdits());
        QCOMPARE(reason(b.run()), QStringLiteral(" "));
        QCOMPARE(toolWrites(a,
                         {"UPDATE metadata SET value='{\"serverVersion\":1e999}' WHERE key='sync.entity.zeduza.case."
                                 + caseId + "'"},
                         true),
                1);
        QCOMPARE(a.run().code, QStringLiteral("SYNC_REVIEW_REQUIRED"));
        QCOMPARE(safetyCopies(a).size(),
                1);
        QVERIFY(!a.store().syncRebuildPending());
        QCOMPARE(server.model.entities.at("case:" + caseId).value("payload").toObject().value("judgment").toString(),
                QStringLiteral("乙的断语"));

        // A takes the cloud's version; then a later change on A reaches B.
        QSqlQuery review = a.store().execute(
                QStringLiteral("SELECT json_extract(value,'$.id') FROM metadata WHERE key LIKE 'sync.review.zeduza.%'"));
        QVERIFY(review.next());
        const QString reviewId = review.value(0).toString();
        QVERIFY(!review.next());
        review.finish();
        a.store().transact([&] { a.store().recordChanges()->resolve({{reviewId, false}}); }, false);
        a.store().saveNote(caseId, QStringLiteral("后来的批注"), QJsonObject());
        QVERIFY(a.store().flushEdits());
        QCOMPARE(reason(a.run()), QStringLiteral(" "));
        QCOMPARE(a.judgment(caseId), QStringLiteral("乙的断语"));
        QCOMPARE(reason(b.run()), QStringLiteral(" "));
        QSqlQuery note = b.store().execute(QStringLiteral("SELECT content FROM notes WHERE record=?"), {caseId});
        QVERIFY(note.next());
        QCOMPARE(note.value(0).toString(), QStringLiteral("后来的批注"));
        QCOMPARE(b.judgment(caseId), QStringLiteral("乙的断语"));
    }

    // B renames a case group, adds a case to it or dissolves it, and syncs; A, which has not
    // pulled, meets a damaged outbox row of an unrelated case edit when it starts, and syncs: the
    // rebuild leaves the group A never changed to the server, and both devices end with B's group.
    void theRebuildKeepsTheOtherDevicesGroupChange_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("renamed") << "renamed";
        QTest::newRow("a case added") << "added";
        QTest::newRow("dissolved") << "dissolved";
    }

    void theRebuildKeepsTheOtherDevicesGroupChange()
    {
        QFETCH(QString, change);
        TwoDevices devices;
        auto& [server, a, b, folder] = devices;
        const QString first = devices.addCase(QStringLiteral("问甲一"));
        const QString second = devices.addCase(QStringLiteral("问甲二"));
        const QString third = devices.addCase(QStringLiteral("问甲三"));
        const QString unrelated = devices.addCase(QStringLiteral("问乙"));
        const QString group = a.store().joinGroup(second, first, false, QStringLiteral("旧组名"));
        QCOMPARE(devices.exchange(), QString());

        if (change == QLatin1String("renamed")) {
            b.store().renameGroup(group, QStringLiteral("新组名"));
        } else if (change == QLatin1String("added")) {
            b.store().joinGroup(third, group, true, QString());
        } else {
            b.store().dissolveGroup(group);
        }
        QCOMPARE(reason(b.run()), QStringLiteral(" "));
        const QString query = QStringLiteral("SELECT ifnull(group_concat(name||':'||record,','),'') FROM "
                                             "(SELECT g.name,m.record FROM case_groups g JOIN case_group_members m "
                                             "ON m.group_id=g.id ORDER BY m.record)");
        const QString groups = b.value(query);

        a.store().saveJudgment(unrelated, QStringLiteral("未传的断语"), QString());
        QVERIFY(a.store().flushEdits());
        QVERIFY(toolWrites(a, {emptiedOutbox}) > 0);
        QCOMPARE(devices.exchange(), QString());
        QCOMPARE(b.value(query), groups);
        QCOMPARE(a.value(query), groups);
        QCOMPARE(b.judgment(unrelated), QStringLiteral("未传的断语"));
    }

    // B renames a case group or adds a case to it, and syncs; A, which has not pulled, changes the
    // other of the two and meets a damaged outbox row of an unrelated case edit when it starts. The
    // rebuild still knows what the server last confirmed of the group: each device's change meets
    // none of the other's and stands unasked, and both devices end with both.
    void aGroupChangedOnBothDevicesApartStandsAfterARebuild_data()
    {
        QTest::addColumn<bool>("renamedHere");  // A renames and B adds a case; else the other way
        QTest::newRow("renamed here, a case added there") << true;
        QTest::newRow("a case added here, renamed there") << false;
    }

    void aGroupChangedOnBothDevicesApartStandsAfterARebuild()
    {
        QFETCH(bool, renamedHere);
        TwoDevices devices;
        auto& [server, a, b, folder] = devices;
        const QString first = devices.addCase(QStringLiteral("问甲一"));
        const QString second = devices.addCase(QStringLiteral("问甲二"));
        const QString third = devices.addCase(QStringLiteral("问甲三"));
        const QString unrelated = devices.addCase(QStringLiteral("问乙"));
        const QString group = a.store().joinGroup(second, first, false, QStringLiteral("旧组名"));
        QCOMPARE(devices.exchange(), QString());

        Device& renaming = renamedHere ? a : b;
        Device& adding = renamedHere ? b : a;
        adding.store().joinGroup(third, group, true, QString());
        QVERIFY(adding.store().flushEdits());
        renaming.store().renameGroup(group, QStringLiteral("新组名"));
        QVERIFY(renaming.store().flushEdits());
        QCOMPARE(reason(b.run()), QStringLiteral(" "));
        a.store().saveJudgment(unrelated, QStringLiteral("未传的断语"), QString());
        QVERIFY(a.store().flushEdits());
        QVERIFY(toolWrites(a, {emptiedOutbox}) > 0);

        QCOMPARE(devices.exchange(), QString());
        QCOMPARE(a.value(QStringLiteral("SELECT count(*) FROM metadata WHERE key LIKE 'sync.review.%'")),
                QStringLiteral("0"));
        const QString query = QStringLiteral("SELECT g.name||':'||group_concat(m.record) FROM case_groups g JOIN "
                                             "(SELECT * FROM case_group_members ORDER BY record) m ON m.group_id=g.id");
        QStringList members{first, second, third};
        members.sort();
        const QString expected = QStringLiteral("新组名:") + members.join(QLatin1Char(','));
        QCOMPARE(a.value(query), expected);
        QCOMPARE(b.value(query), expected);
    }

    // A makes a case group and meets a damaged outbox row of an unrelated edit; the run that
    // rebuilds the binding pulls from the start and holds its cursor there, below the group's
    // folder (the server's first entity) while the group waits. B then deletes a case A never
    // changed, and syncs: the deletion reaches A, though A's next round starts from the start again.
    void aDeletionOfTheOtherDeviceReachesTheRebuiltDevice()
    {
        TwoDevices devices;
        auto& [server, a, b, folder] = devices;
        const QString first = devices.addCase(QStringLiteral("问甲一"));
        const QString second = devices.addCase(QStringLiteral("问甲二"));
        const QString deleted = devices.addCase(QStringLiteral("问将删"));
        const QString unrelated = devices.addCase(QStringLiteral("问乙"));
        QCOMPARE(devices.exchange(), QString());

        a.store().joinGroup(second, first, false, QStringLiteral("甲组"));
        a.store().saveJudgment(unrelated, QStringLiteral("未传的断语"), QString());
        QVERIFY(a.store().flushEdits());
        QVERIFY(toolWrites(a, {emptiedOutbox}) > 0);
        QCOMPARE(reason(a.run()), QStringLiteral(" "));
        b.store().removeRecord(deleted);
        QCOMPARE(reason(b.run()), QStringLiteral(" "));

        QCOMPARE(devices.exchange(), QString());
        QVERIFY(!a.store().hasRecord(deleted));
        QCOMPARE(b.judgment(unrelated), QStringLiteral("未传的断语"));
        QCOMPARE(a.value(QStringLiteral("SELECT count(*) FROM metadata WHERE key LIKE 'sync.review.%'")),
                QStringLiteral("0"));
    }

    // B deletes a case and syncs, then renames its folder and edits the other case; A, which has
    // not pulled, puts both cases into a new case group and meets a damaged outbox row of a chart
    // it cast. A's run that rebuilds the binding pulls the server's whole library, which lacks the
    // case, while the waiting group holds it, and holds its cursor only below the folder and the
    // other case, above the deletion: the deletion still reaches A once the group went up.
    void aDeletionMeetingAWaitingGroupAfterARebuildArrives()
    {
        TwoDevices devices;
        auto& [server, a, b, folder] = devices;
        const QString kept = devices.addCase(QStringLiteral("问甲一"));
        const QString deleted = devices.addCase(QStringLiteral("问将删"));
        QCOMPARE(devices.exchange(), QString());
        b.store().removeRecord(deleted);
        QCOMPARE(reason(b.run()), QStringLiteral(" "));
        b.store().renameFolder(folder, QStringLiteral("乙夹"));
        b.store().saveJudgment(kept, QStringLiteral("乙的断语"), QString());
        QVERIFY(b.store().flushEdits());
        QCOMPARE(reason(b.run()), QStringLiteral(" "));

        a.store().joinGroup(deleted, kept, false, QStringLiteral("甲组"));
        a.store().appendHistory(QJsonObject{{"snapshot", fixtures::chartSnapshot()}, {"question", "问未传"}});
        QVERIFY(a.store().flushEdits());
        QVERIFY(toolWrites(a, {"UPDATE metadata SET value='{}' WHERE key LIKE 'sync.outbox.history.%'"}) > 0);
        QCOMPARE(devices.exchange(), QString());
        QCOMPARE(devices.exchange(), QString());
        QVERIFY(!a.store().hasRecord(deleted));
        QVERIFY(!b.store().hasRecord(deleted));
        QCOMPARE(a.judgment(kept), QStringLiteral("乙的断语"));
        const QString groups = QStringLiteral("SELECT ifnull(group_concat(g.name||':'||m.record),'') FROM case_groups g "
                                              "JOIN case_group_members m ON m.group_id=g.id");
        QCOMPARE(a.value(groups), b.value(groups));
    }

    // B deletes the folder 甲 (after moving one of its cases to 乙, or with both) and syncs; A,
    // which has not pulled, puts both cases into a new case group and meets a damaged outbox row of
    // an unrelated edit. The run that rebuilds the binding pulls the server's whole library, which
    // lacks the folder, while the waiting group holds it; once the group went up, the next round
    // from the start carries the deletion, also when nothing changed on the server meanwhile and
    // when the case that held the folder leaves it in that same round.
    void aFolderDeletionMeetingAWaitingGroupAfterARebuildArrives_data()
    {
        QTest::addColumn<bool>("movedOut");
        QTest::newRow("both cases deleted with it") << false;
        QTest::newRow("one case moved out first") << true;
    }

    void aFolderDeletionMeetingAWaitingGroupAfterARebuildArrives()
    {
        QFETCH(bool, movedOut);
        TwoDevices devices;
        auto& [server, a, b, folder] = devices;
        const QString other = a.store().addFolder(QStringLiteral("乙"));
        const QString first = devices.addCase(QStringLiteral("问甲一"));
        const QString second = devices.addCase(QStringLiteral("问甲二"));
        const QString unrelated = devices.addCase(QStringLiteral("问乙"), other);
        QCOMPARE(devices.exchange(), QString());
        if (movedOut) {
            b.store().manageRecords({first}, folder, Store::RecordAction::Move, other, false, {});
        }
        b.store().removeFolder(folder);
        QCOMPARE(reason(b.run()), QStringLiteral(" "));

        a.store().joinGroup(second, first, false, QStringLiteral("甲组"));
        a.store().saveJudgment(unrelated, QStringLiteral("未传的断语"), QString());
        QVERIFY(a.store().flushEdits());
        QVERIFY(toolWrites(a, {emptiedOutbox}) > 0);
        QCOMPARE(devices.exchange(), QString());
        QCOMPARE(devices.exchange(), QString());
        const QString expected = movedOut ? QStringLiteral("乙 / 问乙@乙,问甲一@乙") : QStringLiteral("乙 / 问乙@乙");
        QCOMPARE(a.value(kFoldersAndCases), expected);
        QCOMPARE(b.value(kFoldersAndCases), expected);
        QCOMPARE(b.judgment(unrelated), QStringLiteral("未传的断语"));
    }

    // A meets a damaged outbox row of a judgment it wrote; the run that rebuilds the binding stops
    // before its pull, and the row the rebuild queued is damaged too before the next start. B
    // renames the folder and syncs. The second rebuild still knows what the server confirmed of
    // the folder and the other case, which A never changed: it sends A's judgment alone, no
    // review, and both devices end with B's name and A's judgment.
    void aSecondRebuildBeforeAPullSendsOnlyWhatChanged()
    {
        Server server;
        Device a(server.http.port(), syncrig::account, syncrig::installationA);
        Device b(server.http.port(), syncrig::account, syncrig::installationB);
        const QString folder = a.store().addFolder(QStringLiteral("甲"));
        a.store().addRecord(fixtures::newRecord(folder, QStringLiteral("问甲")), {}, {}, false, {});
        const QString edited = a.store().addRecord(fixtures::newRecord(folder, QStringLiteral("问乙")), {}, {}, false, {});
        QCOMPARE(reason(a.run()), QStringLiteral(" "));
        QCOMPARE(reason(b.run()), QStringLiteral(" "));

        a.store().saveJudgment(edited, QStringLiteral("未传的断语"), QString());
        QVERIFY(a.store().flushEdits());
        const auto damageOutbox = [&a] {
            a.close();
            QVERIFY(syncrig::writeBeside(a.workspace.file(),
                            "UPDATE metadata SET value='{}' WHERE key LIKE 'sync.outbox.zeduza.%'")
                    > 0);
            a.open();
        };
        damageOutbox();
        server.model.intercept = [](const QString& path, const QJsonObject&) {
            return path == QLatin1String("zeduza/open")
                    ? syncserver::refusal(503, QStringLiteral("SYNC_UNAVAILABLE"), QStringLiteral("服务暂不可用"))
                    : syncserver::Answer{};
        };
        QVERIFY(!a.run().code.isEmpty());
        server.model.intercept = nullptr;
        damageOutbox();

        b.store().renameFolder(folder, QStringLiteral("乙夹"));
        QCOMPARE(reason(b.run()), QStringLiteral(" "));
        QCOMPARE(reason(a.run()), QStringLiteral(" "));
        QCOMPARE(reason(b.run()), QStringLiteral(" "));
        QCOMPARE(a.value(QStringLiteral("SELECT count(*) FROM metadata WHERE key LIKE 'sync.review.%'")),
                QStringLiteral("0"));
        QCOMPARE(a.value(QStringLiteral("SELECT name FROM folders WHERE id=?"), folder), QStringLiteral("乙夹"));
        QCOMPARE(b.judgment(edited), QStringLiteral("未传的断语"));
    }

    // A's membership change waits in a group outbox row that is damaged; after the rebuild (whose
    // pull holds the group's cases back for the waiting group) A edits a case both devices hold
    // alike: the edit goes up on the version A last saw, with no review, and B takes it.
    void aLaterEditAfterADamagedGroupRowIsNoConflict_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<bool>("running");  // damaged while the program runs, not while it was closed
        const QString cut = QStringLiteral("UPDATE metadata SET value='{}' WHERE key LIKE 'sync.outbox.groups.%'");
        const QString text = QStringLiteral("UPDATE metadata SET value='不是资料' WHERE key LIKE 'sync.outbox.groups.%'");
        QTest::newRow("{} at start") << cut << false;
        QTest::newRow("not JSON while running") << text << true;
    }

    void aLaterEditAfterADamagedGroupRowIsNoConflict()
    {
        QFETCH(QString, damage);
        QFETCH(bool, running);
        TwoDevices devices;
        auto& [server, a, b, folder] = devices;
        const QString first = devices.addCase(QStringLiteral("问甲一"));
        const QString second = devices.addCase(QStringLiteral("问甲二"));
        const QString third = devices.addCase(QStringLiteral("问甲三"));
        a.store().saveJudgment(first, QStringLiteral("甲原断语"), QString());
        const QString group = a.store().joinGroup(second, first, false, QStringLiteral("甲组"));
        QCOMPARE(devices.exchange(), QString());

        a.store().joinGroup(third, group, true, QString());
        QVERIFY(a.store().flushEdits());
        QVERIFY(toolWrites(a, {damage}, running) > 0);
        QCOMPARE(reason(a.run()), QStringLiteral(" "));
        a.store().saveJudgment(first, QStringLiteral("甲原断语·再改"), QStringLiteral("甲原断语"));
        QVERIFY(a.store().flushEdits());
        QCOMPARE(devices.exchange(), QString());
        QCOMPARE(b.judgment(first), QStringLiteral("甲原断语·再改"));
        QCOMPARE(a.judgment(first), QStringLiteral("甲原断语·再改"));
        QCOMPARE(b.value(QStringLiteral("SELECT group_id FROM case_group_members WHERE record=?"), third), group);
    }

    // B's first run never reached the server, and the rows of its preferences, never sent, are
    // damaged while it was closed: B takes the account's preferences with the change its user
    // makes after the start, and the change reaches A.
    void aChangeAfterDamagedFirstPreferencesReachesTheOtherDevice_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("emptied") << "''";
        QTest::newRow("cut") << "substr(value,1,9)";
    }

    void aChangeAfterDamagedFirstPreferencesReachesTheOtherDevice()
    {
        QFETCH(QString, value);
        Server server;
        Device a(server.http.port(), syncrig::account, syncrig::installationA);
        a.store().setPreference(QStringLiteral("showNaJia"), false);
        QCOMPARE(reason(a.run()), QStringLiteral(" "));
        Device b(server.http.port(), syncrig::account, syncrig::installationB);
        server.model.intercept = [](const QString& path, const QJsonObject&) {
            return path.endsWith(QLatin1String("/pull")) ? syncserver::refusal(503, "SYNC_STORAGE_ERROR", "暂不可用")
                                                         : syncserver::Answer();
        };
        QVERIFY(!b.run().code.isEmpty());
        server.model.intercept = nullptr;
        b.store().setPreference(QStringLiteral("almanacLunarFirst"), true);
        QVERIFY(b.store().flushEdits());
        QVERIFY(toolWrites(b, {"UPDATE metadata SET value=" + value
                                      + " WHERE key LIKE 'sync.outbox.zeduza.%' AND value LIKE '%\"preferences\"%'"})
                > 0);
        b.store().setPreference(QStringLiteral("showAllHiddenSpirits"), true);
        QVERIFY(b.store().flushEdits());
        QCOMPARE(reason(b.run()), QStringLiteral(" "));
        QCOMPARE(reason(a.run()), QStringLiteral(" "));
        for (Device* device : {&a, &b}) {
            const QJsonObject preferences = device->store().preferences();
            QCOMPARE(preferences.value("showNaJia").toBool(), false);
            QCOMPARE(preferences.value("showAllHiddenSpirits").toBool(), true);
        }
    }

    // A changes one field twice and then another field of the same entity (another setting, or
    // the case's folder). A run takes the first change up and stops before the next; a tool then
    // damages the row of the second change, which waited on the version the first made. The third
    // change waited behind it: it goes on the version A knows, and the second goes up again from
    // the library. The server's side differs from A's only by A's own changes, which is no review.
    void aChangeBehindADamagedOneOfTheSameEntity_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("a setting") << "preferences";
        QTest::newRow("a case") << "case";
    }

    void aChangeBehindADamagedOneOfTheSameEntity()
    {
        QFETCH(QString, kind);
        TwoDevices devices;
        auto& [server, a, b, folder] = devices;
        const QString caseId = devices.addCase(QStringLiteral("问出行"));
        const QString other = a.store().addFolder(QStringLiteral("乙"));
        QCOMPARE(devices.exchange(), QString());
        const bool setting = kind == QLatin1String("preferences");
        const QList<std::function<void()>> changes = setting
                ? QList<std::function<void()>>{[&] { a.store().setPreference(QStringLiteral("showNaJia"), true); },
                          [&] { a.store().setPreference(QStringLiteral("showNaJia"), false); },
                          [&] { a.store().setPreference(QStringLiteral("showAllHiddenSpirits"), true); }}
                : QList<std::function<void()>>{[&] { a.store().saveJudgment(caseId, QStringLiteral("一"), QString()); },
                          [&] { a.store().saveJudgment(caseId, QStringLiteral("二"), QStringLiteral("一")); },
                          [&] {
                              a.store().manageRecords({caseId}, folder, Store::RecordAction::Move, other, false, {});
                          }};
        for (const auto& change : changes) {
            change();
            QVERIFY(a.store().flushEdits());
        }
        // The run stops at its first request after the records' push.
        bool pushed = false;
        server.model.intercept = [&](const QString& path, const QJsonObject&) {
            pushed = pushed || path == QLatin1String("zeduza/push");
            return pushed && path != QLatin1String("zeduza/push")
                    ? syncserver::refusal(503, "SYNC_STORAGE_ERROR", "暂不可用")
                    : syncserver::Answer();
        };
        QVERIFY(!a.run().code.isEmpty());
        server.model.intercept = nullptr;
        const QString second = setting ? QStringLiteral("json_extract(value,'$.mutation.patch.showNaJia')=0")
                                       : QStringLiteral("json_extract(value,'$.mutation.patch.judgment')='二'");
        QCOMPARE(toolWrites(a, {"UPDATE metadata SET value=substr(value,1,9) WHERE key LIKE 'sync.outbox.zeduza.%' AND "
                                + second}),
                1);

        QCOMPARE(devices.exchange(), QString());
        QCOMPARE(devices.exchange(), QString());
        for (Device* device : {&a, &b}) {
            if (setting) {
                const QJsonObject preferences = device->store().preferences();
                QCOMPARE(preferences.value("showNaJia").toBool(), false);
                QCOMPARE(preferences.value("showAllHiddenSpirits").toBool(), true);
            } else {
                QCOMPARE(device->value(kWrittenCase, caseId), QStringLiteral("二 乙 "));
            }
        }
    }

    // B makes a case in folder 甲 and moves it into a new folder 乙 before any of it goes up; A
    // meanwhile deletes 甲. The case never met the deletion here: it goes up in 乙, with no review,
    // also when a tool damaged the row of 乙's creation before the move (the rebuild sends 乙 again).
    void aNewCaseMovedOutOfAFolderDeletedElsewhere_data()
    {
        QTest::addColumn<bool>("damaged");
        QTest::newRow("its rows whole") << false;
        QTest::newRow("the new folder's row cut") << true;
    }

    void aNewCaseMovedOutOfAFolderDeletedElsewhere()
    {
        QFETCH(bool, damaged);
        TwoDevices devices;
        auto& [server, a, b, folder] = devices;
        QCOMPARE(devices.exchange(), QString());
        const QString made = b.store().addRecord(fixtures::newRecord(folder, QStringLiteral("问出行")), {}, {}, false, {});
        const QString other = b.store().addFolder(QStringLiteral("乙"));
        QVERIFY(b.store().flushEdits());
        if (damaged) {
            QCOMPARE(toolWrites(b, {"UPDATE metadata SET value=substr(value,1,9) WHERE key LIKE 'sync.outbox.zeduza.%' "
                                    "AND json_extract(value,'$.mutation.entityId')='" + other + "'"}, true),
                    1);
        }
        b.store().manageRecords({made}, folder, Store::RecordAction::Move, other, false, {});
        QVERIFY(b.store().flushEdits());
        a.store().removeFolder(folder);
        QVERIFY(a.store().flushEdits());
        QCOMPARE(reason(a.run()), QStringLiteral(" "));
        QCOMPARE(devices.exchange(), QString());
        QCOMPARE(a.value(kFoldersAndCases), QStringLiteral("乙 / 问出行@乙"));
        QCOMPARE(b.value(kFoldersAndCases), QStringLiteral("乙 / 问出行@乙"));
    }

    // A's new folder 乙 reaches the server but the answer is lost, and the start after sets aside an
    // unrelated damaged row: A's run rebuilds and sends 乙's creation again, which the server holds
    // as A made it. Meanwhile B renamed 乙, and a tool removed B's row of it. A sends no change of
    // 乙's time alone, which would raise the server's version under B's rename: the rename goes
    // through with no review, and both devices end with 丙.
    void aCreationTheServerHoldsAlreadyChangesNothingThere()
    {
        TwoDevices devices;
        auto& [server, a, b, folder] = devices;
        QCOMPARE(devices.exchange(), QString());
        const QString made = a.store().addFolder(QStringLiteral("乙"));
        QVERIFY(a.store().flushEdits());
        runWithPushAnswerLost(server, a, QStringLiteral("zeduza/push"));
        QCOMPARE(reason(b.run()), QStringLiteral(" "));
        b.store().renameFolder(made, QStringLiteral("丙"));
        QVERIFY(b.store().flushEdits());
        QCOMPARE(toolWrites(b, {"DELETE FROM folders WHERE id='" + made + "'"}), 1);
        a.store().setPreference(QStringLiteral("showNaJia"), true);
        QVERIFY(a.store().flushEdits());
        QCOMPARE(toolWrites(a, {"UPDATE metadata SET value='{' WHERE key LIKE 'sync.outbox.zeduza.%' AND "
                                "value LIKE '%showNaJia%'"}),
                1);
        QCOMPARE(reason(a.run()), QStringLiteral(" "));
        QCOMPARE(devices.exchange(), QString());
        QCOMPARE(devices.exchange(), QString());
        QCOMPARE(a.value(kFoldersAndCases), QStringLiteral("丙,甲 / "));
        QCOMPARE(b.value(kFoldersAndCases), QStringLiteral("丙,甲 / "));
    }

    // B renames 甲 and a tool cuts the row that waits to send it; the server is restored twice from
    // a backup that holds 甲 as B last knew it, so B's rebuild binds it to an epoch its versions do
    // not come from and sends the rename on no version. The server still holds the name the rename
    // was made over: only B changed it, and it goes up without a review.
    void aRenameRebuiltOntoATwiceRestoredServerGoesUp()
    {
        TwoDevices devices;
        auto& [server, a, b, folder] = devices;
        QCOMPARE(devices.exchange(), QString());
        b.store().renameFolder(folder, QStringLiteral("乙"));
        QVERIFY(b.store().flushEdits());
        const syncserver::SyncServerModel::Backup copy = server.model.backup();
        server.model.restoreBackup(copy);
        server.model.restoreBackup(copy);
        QCOMPARE(toolWrites(b, {emptiedOutbox}), 1);
        QVERIFY(b.store().syncRebuildPending());

        QCOMPARE(reason(b.run()), QStringLiteral(" "));
        QCOMPARE(b.value(QStringLiteral("SELECT count(*) FROM metadata WHERE key LIKE 'sync.review.%'")),
                QStringLiteral("0"));
        QCOMPARE(server.model.livePayloads().value("folder:" + folder).value("name").toString(), QStringLiteral("乙"));
    }

    // B writes a judgment and a tool cuts the row that waits to send it; the server is restored
    // twice, so B's rebuild binds it to an epoch its versions do not come from. B meanwhile moved
    // the case into a new folder, a change that still waits: the rebuild sends the case's other
    // fields beside that change, the judgment among them, and the server ends with both.
    void aJudgmentRebuiltBesideAWaitingMoveOntoATwiceRestoredServerGoesUp()
    {
        TwoDevices devices;
        auto& [server, a, b, folder] = devices;
        const QString caseId = devices.addCase(QStringLiteral("问出行"));
        QCOMPARE(devices.exchange(), QString());
        b.store().saveJudgment(caseId, QStringLiteral("乙的断语"), QString());
        QVERIFY(b.store().flushEdits());
        const syncserver::SyncServerModel::Backup copy = server.model.backup();
        server.model.restoreBackup(copy);
        server.model.restoreBackup(copy);
        QCOMPARE(toolWrites(b, {emptiedOutbox}), 1);
        QVERIFY(b.store().syncRebuildPending());
        const QString moved = b.store().addFolder(QStringLiteral("乙"));
        b.store().manageRecords({caseId}, folder, Store::RecordAction::Move, moved, false, {});
        QVERIFY(b.store().flushEdits());

        QCOMPARE(reason(b.run()), QStringLiteral(" "));
        QCOMPARE(reason(b.run()), QStringLiteral(" "));
        QCOMPARE(b.value(QStringLiteral("SELECT count(*) FROM metadata WHERE key LIKE 'sync.review.%'")),
                QStringLiteral("0"));
        QCOMPARE(b.judgment(caseId), QStringLiteral("乙的断语"));
        QCOMPARE(b.value(kFoldersAndCases), QStringLiteral("乙,甲 / 问出行@乙"));
        const QJsonObject held = server.model.livePayloads().value("case:" + caseId);
        QCOMPARE(held.value("judgment").toString(), QStringLiteral("乙的断语"));
        QCOMPARE(held.value("folderId").toString(), moved);
    }

    // A's notes on two cases reach the server but the answer is lost. A removes the first note, a
    // tool cuts the row that created it, and A deletes the second case with its note. The rebuild
    // asks the server what became of the batch before anything else: A's deletions go on the
    // versions it gave, with no review, and both devices end without the notes and the case.
    void deletionsAfterAnUnansweredBatchWhoseRowIsCutGoThrough_data()
    {
        QTest::addColumn<bool>("strict");
        QTest::newRow("lenient server") << false;
        QTest::newRow("strict server") << true;
    }

    void deletionsAfterAnUnansweredBatchWhoseRowIsCutGoThrough()
    {
        QFETCH(bool, strict);
        TwoDevices devices;
        auto& [server, a, b, folder] = devices;
        server.model.strict = strict;
        const QString kept = devices.addCase(QStringLiteral("问出行"));
        const QString gone = devices.addCase(QStringLiteral("问仕途"));
        QVERIFY(a.store().flushEdits());
        QCOMPARE(devices.exchange(), QString());
        a.store().saveNote(kept, QStringLiteral("先删的批注"), QJsonObject());
        a.store().saveNote(gone, QStringLiteral("随卦例删的批注"), QJsonObject());
        QVERIFY(a.store().flushEdits());
        runWithPushAnswerLost(server, a, QStringLiteral("zeduza/push"));
        a.store().removeNote(kept, a.store().notes(kept).first().toObject());
        QVERIFY(a.store().flushEdits());
        QCOMPARE(toolWrites(a, {"UPDATE metadata SET value='' WHERE key LIKE 'sync.outbox.zeduza.%' AND "
                                "json_extract(value,'$.mutation.operation')='create' AND "
                                "json_extract(value,'$.mutation.patch.caseId')='" + kept + "'"}),
                1);
        a.store().removeRecord(gone);
        QVERIFY(a.store().flushEdits());

        QCOMPARE(devices.exchange(), QString());
        QCOMPARE(devices.exchange(), QString());
        for (Device* device : {&a, &b}) {
            QCOMPARE(device->value(QStringLiteral("SELECT count(*) FROM notes")), QStringLiteral("0"));
            QCOMPARE(device->value(kFoldersAndCases), QStringLiteral("甲 / 问出行@甲"));
        }
    }

    // A's judgment reaches the server but the answer is lost, and A then deletes the case; the server
    // is restored from a backup that holds the judgment, so A's recovery sends both on no version.
    // The judgment is A's own: the deletion goes through with no review, and B loses the case too.
    void aDeletionBehindItsOwnUnansweredChangeAfterARestoreGoesThrough()
    {
        TwoDevices devices;
        auto& [server, a, b, folder] = devices;
        const QString caseId = devices.addCase(QStringLiteral("问出行"));
        QCOMPARE(devices.exchange(), QString());
        a.store().saveJudgment(caseId, QStringLiteral("甲的断语"), QString());
        QVERIFY(a.store().flushEdits());
        runWithPushAnswerLost(server, a, QStringLiteral("zeduza/push"));
        a.store().removeRecord(caseId);
        QVERIFY(a.store().flushEdits());
        server.model.restoreBackup(server.model.backup());

        QCOMPARE(reason(a.run()), QStringLiteral(" "));
        QCOMPARE(a.value(QStringLiteral("SELECT count(*) FROM metadata WHERE key LIKE 'sync.review.%'")),
                QStringLiteral("0"));
        QVERIFY(!server.model.livePayloads().contains("case:" + caseId));
        QCOMPARE(reason(b.run()), QStringLiteral(" "));
        QCOMPARE(b.value(QStringLiteral("SELECT count(*) FROM records WHERE id=?"), caseId), QStringLiteral("0"));
    }

    // B answers a review, keeping its judgment, and a tool damages the outbox row that carries the
    // answer. The review opens again rather than waiting for good on a change never sent: B's run
    // asks for it, and once B answers again both devices end with B's judgment.
    void anAnswerWhoseRowIsDamagedIsAskedAgain()
    {
        TwoDevices devices;
        auto& [server, a, b, folder] = devices;
        const QString caseId = devices.addCase(QStringLiteral("问出行"));
        QVERIFY(a.store().flushEdits());
        QCOMPARE(devices.exchange(), QString());
        a.store().saveJudgment(caseId, QStringLiteral("甲的断语"), QString());
        QVERIFY(a.store().flushEdits());
        QCOMPARE(reason(a.run()), QStringLiteral(" "));
        b.store().saveJudgment(caseId, QStringLiteral("乙的断语"), QString());
        QVERIFY(b.store().flushEdits());
        QCOMPARE(b.run().code, QStringLiteral("SYNC_REVIEW_REQUIRED"));
        const QString first = b.store().recordChanges()->reviews().at(0).toObject().value("id").toString();
        b.store().transact([&] { b.store().recordChanges()->resolve({{first, true}}); }, false);
        QCOMPARE(toolWrites(b, {"UPDATE metadata SET value='{' WHERE key LIKE 'sync.outbox.zeduza.%'"}), 1);

        QCOMPARE(b.run().code, QStringLiteral("SYNC_REVIEW_REQUIRED"));
        const QJsonArray reviews = b.store().recordChanges()->reviews();
        QCOMPARE(reviews.size(), 1);
        QVERIFY(!reviews.at(0).toObject().contains("resolutionId"));
        b.store().transact([&] { b.store().recordChanges()->resolve({{reviews.at(0).toObject().value("id").toString(), true}}); },
                false);
        QCOMPARE(reason(b.run()), QStringLiteral(" "));
        QCOMPARE(reason(a.run()), QStringLiteral(" "));
        for (Device* device : {&a, &b}) {
            QCOMPARE(device->value(QStringLiteral("SELECT json_extract(payload,'$.judgment') FROM records WHERE id=?"), caseId),
                    QStringLiteral("乙的断语"));
        }
    }

    // A tool removed the row of a grouped case, and the start-up repair stood in for it in the
    // group's folder 甲. The user deletes 甲, which shows only the stand-in of that case. The server
    // keeps the case in 甲, so the deletion meets a review, and the review names the case and its
    // judgment: the stand-in never showed them, and keeping the deletion takes them.
    void aFolderDeletionNamesTheCaseAStandInHid()
    {
        TwoDevices devices;
        auto& [server, a, b, folder] = devices;
        const QString caseId = devices.addCase(QStringLiteral("问出行"));
        const QString beside = devices.addCase(QStringLiteral("问归程"));
        a.store().saveJudgment(caseId, QStringLiteral("原断语"), QString());
        a.store().saveNote(caseId, QStringLiteral("批注"), QJsonObject());
        a.store().joinGroup(beside, caseId, false, QStringLiteral("出行组"));
        QVERIFY(a.store().flushEdits());
        QCOMPARE(devices.exchange(), QString());
        QCOMPARE(toolWrites(a, {"DELETE FROM records WHERE id='" + caseId + "'"}), 1);
        QCOMPARE(a.value(QStringLiteral("SELECT folder FROM records WHERE id=?"), caseId), folder);
        a.store().removeFolder(folder);
        QVERIFY(a.store().flushEdits());

        QCOMPARE(a.run().code, QStringLiteral("SYNC_REVIEW_REQUIRED"));
        const QJsonArray reviews = a.store().recordChanges()->reviews();
        QCOMPARE(reviews.size(), 1);
        const QString detail = synccontrol::reviewDetailText(reviews.at(0).toObject(), a.store());
        QVERIFY2(detail.contains(QStringLiteral("问出行")) && detail.contains(QStringLiteral("原断语")), qPrintable(detail));
    }

    // As above, and A edits the note of the stand-in while the review is open. A keeps the
    // deletion, which names the case: the note's edit goes with it, and is not asked about again
    // as a change meeting A's own deletion.
    void aKeptFolderDeletionTakesWhatWaitedOfTheCaseItNames()
    {
        TwoDevices devices;
        auto& [server, a, b, folder] = devices;
        const QString caseId = devices.addCase(QStringLiteral("问出行"));
        a.store().saveJudgment(caseId, QStringLiteral("原断语"), QString());
        a.store().saveNote(caseId, QStringLiteral("批注"), QJsonObject());
        QVERIFY(a.store().flushEdits());
        QCOMPARE(devices.exchange(), QString());
        QCOMPARE(toolWrites(a, {"DELETE FROM records WHERE id='" + caseId + "'"}), 1);
        a.store().removeFolder(folder);
        QVERIFY(a.store().flushEdits());

        QCOMPARE(a.run().code, QStringLiteral("SYNC_REVIEW_REQUIRED"));
        const QJsonArray reviews = a.store().recordChanges()->reviews();
        QCOMPARE(reviews.size(), 1);
        QVERIFY(synccontrol::reviewDetailText(reviews.at(0).toObject(), a.store()).contains(QStringLiteral("问出行")));
        a.store().saveNote(caseId, QStringLiteral("改过的批注"), a.store().notes(caseId).at(0).toObject());
        QVERIFY(a.store().flushEdits());
        a.store().transact([&] { a.store().recordChanges()->resolve({{reviews.at(0).toObject().value("id").toString(), true}}); },
                false);
        QCOMPARE(devices.exchange(), QString());
        QCOMPARE(devices.exchange(), QString());
        for (Device* device : {&a, &b}) {
            QCOMPARE(device->value(QStringLiteral("SELECT count(*) FROM records WHERE id=?"), caseId), QStringLiteral("0"));
            QCOMPARE(device->value(QStringLiteral("SELECT count(*) FROM notes")), QStringLiteral("0"));
        }
    }

    // A's push reaches the server but its answer is lost, so the batch stays frozen in A's
    // session; a tool then damages the outbox row of a change in that batch. The next run sets the
    // row aside and rebuilds from the library: it never stops for good, and the change reaches B.
    void aBatchSentWithoutAnswerWhoseRowIsDamaged_data()
    {
        QTest::addColumn<QString>("module");
        QTest::addColumn<bool>("arrives");  // the push reached the server, only its answer was lost
        QTest::newRow("a case's judgment") << "zeduza once" << true;
        // The user writes the judgment again before the next run: the server holds A's own first
        // text, which is no other device's change to ask about.
        QTest::newRow("a case's judgment, written again after") << "zeduza again" << true;
        QTest::newRow("a history entry") << "zeduza-history" << true;
        QTest::newRow("a case group") << "zeduza-groups" << true;
        // Another setting changed after the damage: the server's side differs from the library
        // only by A's own changes, which is no review.
        QTest::newRow("a setting, another changed after") << "preferences" << true;
        // A creation whose answer was lost and whose row went with damage: the rebuild sends the
        // entity whole, and the server holds A's own creation, which A changed after the damage.
        QTest::newRow("a new folder, renamed after") << "folder" << true;
        QTest::newRow("a new case, its judgment written after") << "case" << true;
        // The push never reached the server: the creation the batch carried goes again before A's
        // later change, never that change alone over an entity nobody deleted.
        QTest::newRow("a new folder whose push never arrived, renamed after") << "folder" << false;
        QTest::newRow("a new case whose push never arrived, its judgment written after") << "case" << false;
    }

    void aBatchSentWithoutAnswerWhoseRowIsDamaged()
    {
        QFETCH(QString, module);
        QFETCH(bool, arrives);
        Server server;
        Device a(server.http.port(), syncrig::account, syncrig::installationA);
        Device b(server.http.port(), syncrig::account, syncrig::installationB);
        const QString folder = a.store().addFolder(QStringLiteral("甲"));
        const QString first = a.store().addRecord(fixtures::newRecord(folder, QStringLiteral("问出行")), {}, {}, false, {});
        const QString second = a.store().addRecord(fixtures::newRecord(folder, QStringLiteral("问仕途")), {}, {}, false, {});
        QCOMPARE(reason(a.run()), QStringLiteral(" "));
        QCOMPARE(reason(b.run()), QStringLiteral(" "));
        QString made;
        if (module == QLatin1String("folder")) {
            made = a.store().addFolder(QStringLiteral("乙"));
        } else if (module == QLatin1String("case")) {
            made = a.store().addRecord(fixtures::newRecord(folder, QStringLiteral("问新事")), {}, {}, false, {});
        } else if (module.startsWith(QLatin1String("zeduza "))) {
            a.store().saveJudgment(first, QStringLiteral("未答的断语"), QString());
        } else if (module == QLatin1String("zeduza-history")) {
            a.store().appendHistory(QJsonObject{{"snapshot", fixtures::chartSnapshot()}, {"question", "问未答"}});
        } else if (module == QLatin1String("preferences")) {
            a.store().setPreference(QStringLiteral("showAllHiddenSpirits"), true);
        } else {
            a.store().joinGroup(first, second, false, QStringLiteral("未答的组"));
        }
        QVERIFY(a.store().flushEdits());
        const bool created = module == QLatin1String("folder") || module == QLatin1String("case");
        const bool records = module.startsWith(QLatin1String("zeduza ")) || module == QLatin1String("preferences") || created;
        const QString push = (records ? QStringLiteral("zeduza") : module) + QStringLiteral("/push");
        runWithPushAnswerLost(server, a, push, arrives);
        const QString prefix = records                               ? QStringLiteral("sync.outbox.zeduza.")
                : module == QLatin1String("zeduza-history") ? QStringLiteral("sync.outbox.history.")
                                                             : QStringLiteral("sync.outbox.groups.");
        const QString cut = "UPDATE metadata SET value=substr(value,1,9) WHERE key LIKE '" + prefix + "%'";
        QVERIFY((module == QLatin1String("preferences") || created ? toolWrites(a, {cut})
                                                                    : syncrig::writeBeside(a.workspace.file(), cut))
                > 0);
        // The program started again after the tool; its user changes what the lost answer was about.
        if (module == QLatin1String("preferences")) {
            a.store().setPreference(QStringLiteral("almanacLunarFirst"), true);
        } else if (module == QLatin1String("folder")) {
            a.store().renameFolder(made, QStringLiteral("乙改"));
        } else if (module == QLatin1String("case")) {
            a.store().saveJudgment(made, QStringLiteral("后写的断语"), QString());
        } else if (module == QLatin1String("zeduza again")) {
            a.store().saveJudgment(first, QStringLiteral("再写的断语"), QStringLiteral("未答的断语"));
        }
        QVERIFY(a.store().flushEdits());

        QCOMPARE(reason(a.run()), QStringLiteral(" "));
        QCOMPARE(reason(b.run()), QStringLiteral(" "));
        if (module == QLatin1String("folder")) {
            QCOMPARE(b.value(QStringLiteral("SELECT name FROM folders WHERE id=?"), made), QStringLiteral("乙改"));
        } else if (module == QLatin1String("case")) {
            QCOMPARE(b.judgment(made), QStringLiteral("后写的断语"));
        } else if (module.startsWith(QLatin1String("zeduza "))) {
            QCOMPARE(b.judgment(first), module == QLatin1String("zeduza again") ? QStringLiteral("再写的断语")
                                                                                 : QStringLiteral("未答的断语"));
        } else if (module == QLatin1String("zeduza-history")) {
            QCOMPARE(b.value(QStringLiteral("SELECT count(*) FROM history")), QStringLiteral("1"));
        } else if (module == QLatin1String("preferences")) {
            for (Device* device : {&a, &b}) {
                const QJsonObject preferences = device->store().preferences();
                QCOMPARE(preferences.value("showAllHiddenSpirits").toBool(), true);
                QCOMPARE(preferences.value("almanacLunarFirst").toBool(), true);
            }
        } else {
            QCOMPARE(b.value(QStringLiteral("SELECT name FROM case_groups")), QStringLiteral("未答的组"));
        }
    }

    // A's push of a case group goes out but its answer is lost, and A's user renames the group;
    // a tool then damages the outbox row of an unrelated judgment, so the next run rebuilds and
    // puts the unanswered group change back in its queue. The rename is made over what that
    // change sent, which only A changed: it goes up unasked and reaches B, also when the rename
    // comes after a rebuild whose group run failed.
    void aGroupChangeBehindAnUnansweredOneGoesUpAfterARebuild_data()
    {
        QTest::addColumn<bool>("synced");  // the group reached both devices before the lost answer
        QTest::addColumn<bool>("arrives");  // the push reached the server, only its answer was lost
        QTest::addColumn<bool>("afterRebuild");  // renamed after the rebuild, not before it
        QTest::newRow("a new group, renamed") << false << true << false;
        QTest::newRow("a new group whose push never arrived, renamed") << false << false << false;
        QTest::newRow("a synced group renamed twice") << true << true << false;
        QTest::newRow("a new group, renamed after the rebuild") << false << true << true;
    }

    void aGroupChangeBehindAnUnansweredOneGoesUpAfterARebuild()
    {
        QFETCH(bool, synced);
        QFETCH(bool, arrives);
        QFETCH(bool, afterRebuild);
        TwoDevices devices;
        auto& [server, a, b, folder] = devices;
        const QString first = devices.addCase(QStringLiteral("问出行"));
        const QString second = devices.addCase(QStringLiteral("问归程"));
        const QString unrelated = devices.addCase(QStringLiteral("问财"));
        QString group;
        if (synced) {
            group = a.store().joinGroup(first, second, false, QStringLiteral("行程"));
            QCOMPARE(devices.exchange(), QString());
            a.store().renameGroup(group, QStringLiteral("未答的组"));
        } else {
            QCOMPARE(devices.exchange(), QString());
            group = a.store().joinGroup(first, second, false, QStringLiteral("未答的组"));
        }
        QVERIFY(a.store().flushEdits());
        runWithPushAnswerLost(server, a, QStringLiteral("zeduza-groups/push"), arrives);
        const auto rename = [&] {
            a.store().renameGroup(group, QStringLiteral("后改的组"));
            QVERIFY(a.store().flushEdits());
        };
        if (!afterRebuild) {
            rename();
        }
        a.store().saveJudgment(unrelated, QStringLiteral("未传的断语"), QString());
        QVERIFY(a.store().flushEdits());
        QVERIFY(toolWrites(a, {emptiedOutbox}) > 0);
        if (afterRebuild) {
            server.model.intercept = [](const QString& path, const QJsonObject&) {
                return path.startsWith(QLatin1String("zeduza-groups/"))
                        ? syncserver::refusal(503, QStringLiteral("SYNC_UNAVAILABLE"), QStringLiteral("服务暂不可用"))
                        : syncserver::Answer{};
            };
            QVERIFY(!a.run().code.isEmpty());
            server.model.intercept = nullptr;
            rename();
        }

        QCOMPARE(reason(a.run()), QStringLiteral(" "));
        QCOMPARE(a.value(QStringLiteral("SELECT count(*) FROM metadata WHERE key LIKE 'sync.review.%'")),
                QStringLiteral("0"));
        QCOMPARE(server.model.backup().rows["zeduza-groups"].at(group).value("name").toString(), QStringLiteral("后改的组"));
        QCOMPARE(reason(b.run()), QStringLiteral(" "));
        for (Device* device : {&a, &b}) {
            QCOMPARE(device->value(QStringLiteral("SELECT name FROM case_groups WHERE id=?"), group), QStringLiteral("后改的组"));
        }
        QCOMPARE(b.judgment(unrelated), QStringLiteral("未传的断语"));
    }

    // On B a tool removes folder 乙 that holds a case group the server holds, and B's start-up
    // repair moves the group and its cases into a "找回的卦例" of its own. The user then makes that
    // folder theirs before the next run, which rebuilds: the group's move stays the repair's all
    // the same, and the server's group stays as it was, in 乙.
    void theRepairsGroupMoveStaysItsOwnInAFolderTheUserTookOver_data()
    {
        QTest::addColumn<QString>("then");
        QTest::newRow("a case added beside the group") << "case beside";
        QTest::newRow("the repair's folder renamed") << "rename";
    }

    void theRepairsGroupMoveStaysItsOwnInAFolderTheUserTookOver()
    {
        QFETCH(QString, then);
        TwoDevices devices;
        auto& [server, a, b, folder] = devices;
        const QString first = devices.addCase(QStringLiteral("问出行"));
        const QString second = devices.addCase(QStringLiteral("问归程"));
        const QString group = a.store().joinGroup(first, second, false, QStringLiteral("行程"));
        QCOMPARE(devices.exchange(), QString());
        QCOMPARE(toolWrites(b, {"DELETE FROM folders WHERE id='" + folder + "'"}), 1);
        const QString recovered = b.value(QStringLiteral("SELECT folder FROM case_groups WHERE id=?"), group);
        QCOMPARE(b.value(QStringLiteral("SELECT name FROM folders WHERE id=?"), recovered), QStringLiteral("找回的卦例"));
        if (then == QLatin1String("case beside")) {
            b.store().addRecord(fixtures::newRecord(recovered, QStringLiteral("问新事")), {}, {}, false, {});
        } else {
            b.store().renameFolder(recovered, QStringLiteral("留存"));
        }
        QVERIFY(b.store().flushEdits());

        QCOMPARE(reason(b.run()), QStringLiteral(" "));
        QCOMPARE(reason(a.run()), QStringLiteral(" "));
        const QJsonObject held = server.model.backup().rows["zeduza-groups"].at(group);
        QCOMPARE(held.value("version").toInteger(), 1);
        QCOMPARE(held.value("folderId").toString(), folder);
        QCOMPARE(reason(b.run()), QStringLiteral(" "));
        for (Device* device : {&a, &b}) {
            QCOMPARE(device->value(QStringLiteral("SELECT folder FROM case_groups WHERE id=?"), group), folder);
            QCOMPARE(device->value(QStringLiteral("SELECT group_concat(folder) FROM records WHERE id IN (?,?)"), {first, second}),
                    folder + ',' + folder);
        }
    }
};

SHIYUAN_TEST(DamagedSyncRowTest)

#include "DamagedSyncRowTest.moc"
