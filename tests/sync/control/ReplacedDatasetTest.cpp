// The server replaces the record dataset by another copy of the account's data while a
// workspace holds local work on the old one: the workspace's next runs move
// onto the new generation, keep every local record (re-created under new
// ids, merged into a same-named folder of the new copy), push them into it,
// and a second workspace then holds the same as the first.
#include "ReplacedRig.h"
#include "support/TestRegistry.h"

using namespace synccontrol;
using restorefix::Device;

using namespace replacedfix;

class ReplacedDatasetTest : public QObject {
    Q_OBJECT

private slots:
    void replacedDatasetIsAdoptedAndLocalWorkPushed()
    {
        syncserver::SyncServerModel server;
        Device a(server, controlfix::installation);
        Store& store = a.store();
        const QString folder = store.addFolder(QStringLiteral("出行"));
        const QString history = store.appendHistory(
                QJsonObject{{"snapshot", fixtures::chartSnapshot()}, {"question", "问出行"}});
        const QString caseId = store.addRecord(fixtures::newRecord(folder, QStringLiteral("问出行")), history, {}, false, {});
        store.saveNote(caseId, QStringLiteral("初记"), {});
        QCOMPARE(value(store, "SELECT record FROM history WHERE id=?", {history}), caseId);
        QCOMPARE(a.run().code, QString());
        const QString oldGeneration = server.generation;
        // A second workspace holds the old generation too.
        Device b(server, kInstallationB);
        QCOMPARE(b.run().code, QString());
        QCOMPARE(synced(b.store()), synced(store));

        // The other copy: its own folder of the same name, with a case and note.
        syncserver::SyncServerModel other;
        other.epoch = server.epoch;
        Device c(other, kInstallationC);
        const QString otherFolder = c.store().addFolder(QStringLiteral("出行"));
        const QString otherCase = c.store().addRecord(
                fixtures::newRecord(otherFolder, QStringLiteral("问婚姻")), {}, {}, false, {});
        c.store().saveNote(otherCase, QStringLiteral("他记"), {});
        QCOMPARE(c.run().code, QString());

        // Local work on the old generation: an unsent edit of a pushed case,
        // a new case grouped with it, and a folder and case never pushed.
        store.saveJudgment(caseId, QStringLiteral("甲"), QString());
        store.addRecord(fixtures::newRecord(folder, QStringLiteral("问归期")), {}, caseId, false, QStringLiteral("归途"));
        QCOMPARE(groups(store), QStringLiteral("归途:问出行,问归期"));
        const QString localFolder = store.addFolder(QStringLiteral("本机"));
        const QString localCase = store.addRecord(fixtures::newRecord(localFolder, QStringLiteral("问失物")), {}, {}, false, {});
        const QStringList before = byQuestion(store);

        server.replaceDataset(other.backup());
        server.log.clear();
        const AccountReply adopted = a.run();
        QVERIFY2(adopted.code.isEmpty(), qPrintable(adopted.code + ' ' + adopted.message + ' ' + server.log.join(',')));

        // The new generation is owned; the old ids are gone, every local
        // record is back under a new id, the edited case in the new copy's
        // same-named folder with its note, and nothing was lost.
        QCOMPARE(a.workspace.read("sync.local.zeduza").value("generation").toString(), server.generation);
        QCOMPARE(value(store, "SELECT count(*) FROM records WHERE id IN (?,?)", {caseId, localCase}), QString("0"));
        QCOMPARE(value(store, "SELECT count(*) FROM folders WHERE id IN (?,?)", {folder, localFolder}), QString("0"));
        QCOMPARE(value(store, "SELECT id FROM folders WHERE name='出行'"), otherFolder);
        const QString newCase = value(store, "SELECT id FROM records WHERE json_extract(payload,'$.question')='问出行'");
        QVERIFY(!newCase.isEmpty());
        QCOMPARE(value(store, "SELECT folder FROM records WHERE id=?", {newCase}), otherFolder);
        QCOMPARE(a.judgment(newCase), QStringLiteral("甲"));
        QCOMPARE(value(store, "SELECT content FROM notes WHERE record=?", {newCase}), QStringLiteral("初记"));
        QCOMPARE(value(store, "SELECT record FROM history WHERE id=?", {history}), newCase);
        QStringList expected = before;
        expected.append(QStringLiteral("问婚姻||出行|他记"));
        expected.sort();
        QCOMPARE(byQuestion(store), expected);
        QCOMPARE(groups(store), QStringLiteral("归途:问出行,问归期"));

        // Copies of the superseded queue stay under the old generation.
        QVERIFY(!a.keys("sync.retired." + oldGeneration + ".sync.outbox.zeduza.%").isEmpty());
        QVERIFY(!a.keys("sync.retired." + oldGeneration + ".source.case.%").isEmpty());

        // Everything reached the new generation on the server, once.
        QCOMPARE(a.keys("sync.outbox.%"), QStringList());
        const QMap<QString, QJsonObject> live = server.livePayloads();
        QCOMPARE(live.value("case:" + newCase).value("judgment").toString(), QStringLiteral("甲"));
        QCOMPARE(live.value("case:" + newCase).value("folderId").toString(), otherFolder);
        QVERIFY(live.contains("case:" + otherCase));
        const QString newLocalFolder = value(store, "SELECT id FROM folders WHERE name='本机'");
        QVERIFY(live.contains("folder:" + newLocalFolder));
        QCOMPARE(liveKeys(server), syncedKeys(store));
        QCOMPARE(server.backup().rows["zeduza-groups"].size(), std::size_t(1));
        QCOMPARE(server.history.count(history) ? server.history.at(history).value("caseId").toString() : QString(),
                newCase);
        for (auto it = server.applied.begin(); it != server.applied.end(); ++it) {
            QVERIFY2(it.value() == 1, qPrintable(it.key()));
        }

        // The next run is an ordinary one and changes nothing.
        const QStringList adoptedRows = synced(store);
        server.log.clear();
        QCOMPARE(a.run().code, QString());
        QCOMPARE(server.log.filter("/recover"), QStringList());
        QCOMPARE(synced(store), adoptedRows);

        // The second workspace moves onto the new generation too: its copy of
        // the old records is gone, and it holds what A holds; so does a
        // workspace that syncs for the first time.
        QCOMPARE(b.run().code, QString());
        QCOMPARE(synced(b.store()), adoptedRows);
        QCOMPARE(b.workspace.read("sync.local.zeduza").value("generation").toString(), server.generation);
        Device fresh(server, QStringLiteral("dddddddd-dddd-4ddd-8ddd-dddddddddddd"));
        QCOMPARE(fresh.run().code, QString());
        QCOMPARE(synced(fresh.store()), adoptedRows);
        QCOMPARE(groups(b.store()), QStringLiteral("归途:问出行,问归期"));
        QCOMPARE(value(b.store(), "SELECT record FROM history WHERE id=?", {history}), newCase);

        // And the two stay together: an edit made on B reaches A.
        b.store().saveJudgment(otherCase, QStringLiteral("乙"), QString());
        QCOMPARE(b.run().code, QString());
        QCOMPARE(a.run().code, QString());
        QCOMPARE(a.judgment(otherCase), QStringLiteral("乙"));
        QCOMPARE(synced(store), synced(b.store()));
    }

    // A group request was sent but never confirmed when the dataset was
    // replaced: the run settles the group module first, then adopts, and
    // the group is rebuilt on the re-created cases and pushed again.
    void unconfirmedGroupRequestIsSettledFirst()
    {
        syncserver::SyncServerModel server;
        Device a(server, controlfix::installation);
        Store& store = a.store();
        const QString folder = store.addFolder(QStringLiteral("出行"));
        const QString caseId = store.addRecord(fixtures::newRecord(folder, QStringLiteral("问出行")), {}, {}, false, {});
        QCOMPARE(a.run().code, QString());

        store.addRecord(fixtures::newRecord(folder, QStringLiteral("问归期")), {}, caseId, false, QStringLiteral("归途"));
        server.intercept = [](const QString& path, const QJsonObject&) {
            return path == QLatin1String("zeduza-groups/push")
                    ? syncserver::refusal(503, QStringLiteral("SYNC_STORAGE_ERROR"), QStringLiteral("暂不可用"))
                    : syncserver::Answer{};
        };
        QCOMPARE(a.run().code, QStringLiteral("SYNC_STORAGE_ERROR"));
        QVERIFY(a.workspace.read("sync.session.zeduza-groups").contains("frozen"));
        server.intercept = {};

        const OtherDataset other = otherDataset(server.epoch);
        QCOMPARE(other.runCode, QString());
        const QStringList before = byQuestion(store);

        server.replaceDataset(other.backup);
        server.log.clear();
        const AccountReply adopted = a.run();
        QVERIFY2(adopted.code.isEmpty(), qPrintable(adopted.code + ' ' + adopted.message + ' ' + server.log.join(',')));
        QVERIFY(server.log.indexOf("zeduza-groups/recover") >= 0);
        QCOMPARE(a.workspace.read("sync.local.groups").value("generation").toString(), server.generation);
        QStringList expected = before + QStringList{QStringLiteral("问婚姻||出行|")};
        expected.sort();
        QCOMPARE(byQuestion(store), expected);
        QCOMPARE(groups(store), QStringLiteral("归途:问出行,问归期"));
        QCOMPARE(a.keys("sync.outbox.%"), QStringList());

        Device b(server, kInstallationB);
        QCOMPARE(b.run().code, QString());
        QCOMPARE(synced(b.store()), synced(store));
        QCOMPARE(groups(b.store()), QStringLiteral("归途:问出行,问归期"));
    }

    // The dataset was replaced twice while the workspace was away: it moves
    // straight onto the current generation with its local work.
    void replacedTwiceWhileAway()
    {
        syncserver::SyncServerModel server;
        Device a(server, controlfix::installation);
        Store& store = a.store();
        const QString caseId = store.addRecord(
                fixtures::newRecord(store.addFolder(QStringLiteral("出行")), QStringLiteral("问出行")), {}, {}, false, {});
        QCOMPARE(a.run().code, QString());
        store.saveJudgment(caseId, QStringLiteral("甲"), QString());

        const OtherDataset other = otherDataset(server.epoch);
        QCOMPARE(other.runCode, QString());
        server.replaceDataset(syncserver::SyncServerModel().backup());
        server.replaceDataset(other.backup);

        const AccountReply adopted = a.run();
        QVERIFY2(adopted.code.isEmpty(), qPrintable(adopted.code + ' ' + adopted.message + ' ' + server.log.join(',')));
        QCOMPARE(a.workspace.read("sync.local.zeduza").value("generation").toString(), server.generation);
        QCOMPARE(byQuestion(store), (QStringList{"问出行|甲|出行|", "问婚姻||出行|"}));
        QCOMPARE(liveKeys(server), syncedKeys(store));
    }

    // A conflicting edit waited for the user's review when the dataset was
    // replaced: the review has nothing left to compare with, the edit is kept
    // on a re-created case and pushed, and the other workspace follows.
    void editUnderReviewIsKept()
    {
        syncserver::SyncServerModel server;
        Device a(server, controlfix::installation);
        Device b(server, kInstallationB);
        const QString caseId = a.store().addRecord(
                fixtures::newRecord(a.store().addFolder(QStringLiteral("出行")), QStringLiteral("问出行")), {}, {}, false,
                {});
        QCOMPARE(a.run().code, QString());
        QCOMPARE(b.run().code, QString());
        b.store().saveJudgment(caseId, QStringLiteral("乙"), QString());
        QCOMPARE(b.run().code, QString());
        a.store().saveJudgment(caseId, QStringLiteral("甲"), QString());
        QCOMPARE(a.run().code, QStringLiteral("SYNC_REVIEW_REQUIRED"));
        QVERIFY(!a.keys("sync.review.zeduza.%").isEmpty());

        server.replaceDataset(syncserver::SyncServerModel().backup());
        const AccountReply adopted = a.run();
        QVERIFY2(adopted.code.isEmpty(), qPrintable(adopted.code + ' ' + adopted.message + ' ' + server.log.join(',')));
        QCOMPARE(a.keys("sync.review.zeduza.%"), QStringList());
        QCOMPARE(byQuestion(a.store()), QStringList{"问出行|甲|出行|"});
        QCOMPARE(liveKeys(server), syncedKeys(a.store()));
        QCOMPARE(b.run().code, QString());
        QCOMPARE(synced(b.store()), synced(a.store()));
    }
};

SHIYUAN_TEST(ReplacedDatasetTest)

#include "ReplacedDatasetTest.moc"
