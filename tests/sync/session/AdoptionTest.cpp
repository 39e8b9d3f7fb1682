// The server replaced or cleared the record dataset: the group copy with
// replayed review choices, what local work survives under new ids, the
// retired copies, history links, ownership, and the refused adoptions.

#include "RecordLab.h"
#include "StoreFixtures.h"
#include "store/SyncGroups.h"
#include "store/SyncHistory.h"
#include "store/SyncMetadata.h"
#include "support/TestRegistry.h"
#include "sync/session/GroupSnapshot.h"

#include <QJsonDocument>
#include <QSqlQuery>
#include <QTest>

using namespace recordlab;

namespace {

// Bound sets up a workspace tied to an old dataset generation; a test queues local work on it, and
// adopt() then pulls one full round of the new generation. What happened is read back from the
// workspace tables and from metadata rows: the outbox, the retired copies and the tracker state.
// The local work has to be queued before adopting, since the adoption decides from it what to
// carry over. The group copy is tested apart, by calling snapshotRecoveryGroups on outbox and
// review rows written by hand.
const QString kNewGeneration = QStringLiteral("9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d");
const QString kNewToken = QStringLiteral("5f4e3d2c-1b0a-4f9e-8d7c-6b5a4f3e2d1c");
// Compared word for word with the raised error, so a change to the message in the adapter has to
// be made here too.
const QString kRecoveryFailure = QStringLiteral("恢复依据无法确认，本机资料已保留");

// A server folder F "甲" (v1) with case C (v2, note N v3) and case D (v4);
// every tracker bound and nothing pending.
struct Bound {
    Lab lab;
    QString folder = uuid(101);
    QString kase = uuid(102);
    QString note = uuid(103);
    QString other = uuid(104);

    Bound()
    {
        // Tracking starts before the seeding and the outbox is emptied after it, so each test
        // begins with tracked entities but only its own edits queued.
        lab.store().trackGroupChanges(account, generation);
        lab.store().trackHistoryChanges(account);
        lab.seed({entity("folder", folder, 1, folderPayload("甲")), entity("case", kase, 2, casePayload(folder)),
                entity("note", note, 3, notePayload(kase, QStringLiteral("旧批注"))),
                entity("case", other, 4, casePayload(folder))});
        lab.store().execute("DELETE FROM metadata WHERE key LIKE 'sync.outbox.%'");
        put("sync.server", {{"serverEpoch", epoch}});
        // This row ties the old generation to the new one. Its epoch must equal the one stored
        // under sync.server, and its new generation and token those in context(); refusedAdoptions
        // breaks these one at a time.
        put("sync.retirement.zeduza", retirement(false));
    }

    static QJsonObject retirement(bool cleared)
    {
        return QJsonObject{{"known", true}, {"cleared", cleared}, {"accountId", account}, {"serverEpoch", epoch},
                {"sourceGeneration", generation}, {"generation", kNewGeneration}, {"replacementToken", kNewToken}};
    }

    // An existing row under the key is replaced, which lets a test overwrite the retirement the
    // constructor stored.
    void put(const QString& key, const QJsonObject& value)
    {
        lab.store().transact([&] { tracking::upsertMetadata(lab.store(), key, value); }, false);
    }

    // The round ends at 5 although the previous cursor was 7: the lower value is accepted with the
    // change of generation, and 5 is what adopt() returns.
    QJsonObject context() const
    {
        return QJsonObject{{"pageCount", 1}, {"full", true}, {"through", 5}, {"previousCursor", 7},
                {"session", QJsonObject{{"generation", kNewGeneration}, {"replacementToken", kNewToken},
                                    {"minimumCursor", 0}, {"serverTime", kTime}}}};
    }

    // The new generation: a folder named like F and one case in it.
    qint64 adopt(const QJsonObject& context)
    {
        // Folder 201 has the same name as the old folder 101, so work saved from 101 is expected
        // to land in 201 instead of bringing a second folder.
        return lab.pull(context, {entity("folder", uuid(201), 1, folderPayload("甲")),
                                         entity("case", uuid(202), 2, casePayload(uuid(201)))});
    }

    // Entries come in outbox order and are not filtered by operation, so callers check the
    // operation themselves.
    QList<QJsonObject> creates(const QString& module = QStringLiteral("zeduza"))
    {
        QList<QJsonObject> found;
        for (const QJsonValue& e : lab.outbox(module)) {
            found.append(e.toObject());
        }
        return found;
    }
};

// A case with a real chart, made here in the folder.
QJsonObject localCase(const QString& folder)
{
    return fixtures::newRecord(folder, QStringLiteral("问事"));
}

} // namespace

// The tests share no workspace: each builds its own Bound, so they can run in any order.
class AdoptionTest : public QObject {
    Q_OBJECT

private slots:
    // An unsent edit of C and a history row linked to C: C comes back under
    // a new id with its content, in the same-named new folder, with its
    // note; the old outbox is kept as retired copies.
    void replacedDataset()
    {
        Bound b;
        b.lab.store().saveJudgment(b.kase, QStringLiteral("乙"), QString());
        // Two history rows show both outcomes: the one on C must follow it to its new id, and the
        // one on D must lose its link, because D had no pending work.
        b.lab.store().execute("INSERT INTO history(id,created_at,record,payload) VALUES(?,?,?,'{}')",
                {uuid(150), kTime, b.kase});
        b.lab.store().execute("INSERT INTO history(id,created_at,record,payload) VALUES(?,?,?,'{}')",
                {uuid(151), kTime, b.other});
        // A copy left by an earlier adoption from the same generation stays.
        const QString earlier = "sync.retired." + generation + '.' + b.lab.outbox().at(0).toObject().value("key").toString();
        // The key is the one this adoption would use for the same outbox entry, so the two collide
        // on purpose. The earlier content must win, which is why only one key is counted under the
        // prefix further down.
        b.lab.store().execute("INSERT INTO metadata VALUES(?,'{\"earlier\":true}')", {earlier});
        QCOMPARE(b.adopt(b.context()), qint64(5));

        // The new id is not known beforehand, so the case is found by the edited judgment, which
        // no other case here has.
        const QString renewed = b.lab.value("SELECT id FROM records WHERE json_extract(payload,'$.judgment')='乙'");
        QVERIFY(!renewed.isEmpty() && renewed != b.kase);
        QCOMPARE(b.lab.value("SELECT folder FROM records WHERE id=?", renewed), uuid(201));
        // The two records are case 202 from the server and C under its new id. The one folder is
        // 201, which took the place of the old one.
        QCOMPARE(b.lab.value("SELECT count(*) FROM records"), QString("2"));
        QCOMPARE(b.lab.value("SELECT count(*) FROM folders"), QString("1"));
        QCOMPARE(b.lab.value("SELECT record FROM notes WHERE content='旧批注'"), renewed);
        QCOMPARE(b.lab.value("SELECT record FROM history WHERE id=?", uuid(150)), renewed);
        // D was neither saved nor kept by the new generation.
        QCOMPARE(b.lab.value("SELECT record IS NULL FROM history WHERE id=?", uuid(151)), QString("1"));

        // The new generation holds no preferences: this device's go up as their creation.
        const QList<QJsonObject> outbox = b.creates();
        // The case stands before its note, since the note refers to it. No folder is queued
        // because 201 already exists on the server.
        QCOMPARE(outbox.size(), 3);
        QCOMPARE(outbox.at(0).value("mutation").toObject().value("entityType"), QJsonValue("case"));
        QCOMPARE(outbox.at(1).value("mutation").toObject().value("entityType"), QJsonValue("note"));
        QCOMPARE(outbox.at(2).value("mutation").toObject().value("entityType"), QJsonValue("preferences"));
        // Even the edited case goes up as a create: its new id has no server version to update.
        for (const QJsonObject& entry : outbox) {
            QCOMPARE(entry.value("mutation").toObject().value("operation"), QJsonValue("create"));
            QCOMPARE(entry.value("generation"), QJsonValue(kNewGeneration));
        }
        const QList<QJsonObject> links = b.creates("history");
        // Only the link that moved is queued; the history row that lost its case adds no entry.
        QCOMPARE(links.size(), 1);
        QCOMPARE(links.last().value("action").toObject().value("operation"), QJsonValue("link"));
        QCOMPARE(links.last().value("action").toObject().value("caseId"), QJsonValue(renewed));

        const QString retired = "sync.retired." + generation + '.';
        // The old entry and the copy from the earlier adoption have the same key, so the count
        // stays at 1.
        QCOMPARE(b.lab.keys(retired + "sync.outbox.zeduza.").size(), 1);
        QCOMPARE(b.lab.meta(earlier), (QJsonObject{{"earlier", true}}));
        // The old generation had two cases but one source copy is kept, matching the single case
        // with an unsent edit.
        QCOMPARE(b.lab.keys(retired + "source.case.").size(), 1);
        // Both trackers must move to the new generation, or later edits would be queued against
        // the old one.
        QCOMPARE(b.lab.meta("sync.local.zeduza").value("generation"), QJsonValue(kNewGeneration));
        QCOMPARE(b.lab.meta("sync.local.groups").value("generation"), QJsonValue(kNewGeneration));
        QVERIFY(b.lab.meta("sync.entity.zeduza.case." + b.kase).isEmpty());
    }

    // Cleared: only folders and cases made here and never versioned by the
    // server survive (with their notes); edits of server entities go; the
    // preferences shown here become the new dataset's.
    void clearedDataset()
    {
        Bound b;
        b.put("sync.retirement.zeduza", Bound::retirement(true));
        // C has a server version, so this edit must not survive, unlike the local folder, case and
        // note made next.
        b.lab.store().saveJudgment(b.kase, QStringLiteral("乙"), QString());
        const QString local = b.lab.store().addFolder(QStringLiteral("本机"));
        const QString made = b.lab.store().addRecord(localCase(local), {}, {}, false, {});
        b.lab.store().saveNote(made, QStringLiteral("新批注"), {});
        b.adopt(b.context());

        QCOMPARE(b.lab.value("SELECT count(*) FROM records WHERE json_extract(payload,'$.judgment')='乙'"), QString("0"));
        const QString folder = b.lab.value("SELECT id FROM folders WHERE name='本机'");
        // Local work gets new ids too, although the server never saw the old ones.
        QVERIFY(!folder.isEmpty() && folder != local);
        const QString renewed = b.lab.value("SELECT id FROM records WHERE folder=?", folder);
        QVERIFY(!renewed.isEmpty() && renewed != made);
        QCOMPARE(b.lab.value("SELECT record FROM notes WHERE content='新批注'"), renewed);
        QStringList types;
        for (const QJsonObject& entry : b.creates()) {
            types.append(entry.value("mutation").toObject().value("entityType").toString());
        }
        // Parents come before what refers to them: the folder, then its case, then the note.
        QCOMPARE(types, (QStringList{"folder", "case", "note", "preferences"}));
        // A cleared dataset leaves no retired copies, in contrast to a replaced one.
        QVERIFY(b.lab.keys("sync.retired.").isEmpty());
    }

    // A group with a queued edit brings its members back and is rebuilt on
    // them; the saved preferences come back over the new ones, the folder
    // order pointing at the folder that took the saved one's place.
    void groupsAndPreferencesComeBack()
    {
        Bound b;
        // The join is left in the outbox here; that pending group edit is what brings both cases
        // back, though neither was edited itself.
        b.lab.store().joinGroup(b.kase, b.other, false, QStringLiteral("组一"));
        b.lab.seed({entity("folder", uuid(105), 5, folderPayload("乙"))});
        // The order names one folder that will have a successor and one that will not, which
        // decides the result checked at the end.
        b.lab.store().setFolderOrder({uuid(105), b.folder});
        QVERIFY(!b.lab.keys("sync.outbox.groups.").isEmpty());
        b.adopt(b.context());

        // Three records: C and D brought back as members, plus case 202 from the new generation.
        QCOMPARE(b.lab.value("SELECT count(*) FROM records"), QString("3"));
        const QString rebuilt = b.lab.value("SELECT id FROM case_groups WHERE name='组一'");
        QVERIFY(!rebuilt.isEmpty());
        QCOMPARE(b.lab.value("SELECT folder FROM case_groups WHERE id=?", rebuilt), uuid(201));
        QCOMPARE(b.lab.value("SELECT count(*) FROM case_group_members WHERE group_id=?", rebuilt), QString("2"));
        // The rebuilt group must also be queued under its new id, or it would exist only on this
        // device.
        bool queued = false;
        for (const QJsonObject& entry : b.creates("groups")) {
            queued = queued || entry.value("request").toObject().value("groupId") == QJsonValue(rebuilt);
        }
        QVERIFY(queued);
        const QList<QJsonObject> outbox = b.creates();
        const QJsonObject preferences = outbox.last().value("mutation").toObject();
        QCOMPARE(preferences.value("entityType"), QJsonValue("preferences"));
        QCOMPARE(preferences.value("operation"), QJsonValue("create"));
        // The saved order was 105, then 101. Folder 105 has no counterpart in the new generation
        // and drops out, while 101 becomes 201, so one entry is left.
        QCOMPARE(preferences.value("patch").toObject().value("folderOrder"), QJsonValue(QJsonArray{uuid(201)}));
        // The group outbox is kept among the retired copies.
        QVERIFY(!b.lab.keys("sync.retired." + generation + ".sync.outbox.groups.").isEmpty());
    }

    // Each row spoils one condition and leaves the others valid, so a refusal can be traced to
    // that condition. "where" picks the object to change; "key" and "value" are the change.
    void refusedAdoptions_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");
        QTest::newRow("not a full round") << "context" << "full" << QJsonValue(false);
        QTest::newRow("not known") << "retirement" << "known" << QJsonValue(false);
        QTest::newRow("other account") << "retirement" << "accountId" << QJsonValue(installation);
        QTest::newRow("other server epoch") << "retirement" << "serverEpoch" << QJsonValue(token);
        QTest::newRow("other source") << "retirement" << "sourceGeneration" << QJsonValue(token);
        QTest::newRow("other target") << "retirement" << "generation" << QJsonValue(token);
        QTest::newRow("other token") << "retirement" << "replacementToken" << QJsonValue(token);
        // The text "false" is refused although it reads like the valid value: the type counts as
        // well.
        QTest::newRow("cleared not a bool") << "retirement" << "cleared" << QJsonValue("false");
        // An empty object under "frozen" is enough to block the adoption, and this row has an
        // error message of its own.
        QTest::newRow("group request frozen") << "groups" << "frozen" << QJsonValue(QJsonObject{});
    }

    void refusedAdoptions()
    {
        QFETCH(QString, where);
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        Bound b;
        b.lab.store().saveJudgment(b.kase, QStringLiteral("乙"), QString());
        QJsonObject context = b.context();
        if (where == "context") {
            context.insert(key, value);
        } else if (where == "retirement") {
            // Starts from a valid retirement and overwrites one field, then replaces the row the
            // constructor stored.
            QJsonObject r = Bound::retirement(false);
            r.insert(key, value);
            b.put("sync.retirement.zeduza", r);
        } else {
            b.put("sync.session.zeduza-groups", {{key, value}});
        }
        // Taken after all the setup, so any row the refused adoption leaves behind shows up as a
        // difference.
        const QStringList before = b.lab.rows();
        const QString expected = where == "groups" ? QStringLiteral("请先核对未确认的分组请求") : kRecoveryFailure;
        QCOMPARE(errorOf([&] { b.adopt(context); }), expected);
        QCOMPARE(b.lab.rows(), before);
        QCOMPARE(b.lab.value("SELECT count(*) FROM records"), QString("2"));
    }

    // The group copy: review choices and the edits queued after the first
    // of them are replayed; everything else is left as the groups stand.
    void groupSnapshot_data()
    {
        // "name" and "members" describe the copied group, and "touched" is the size of the
        // returned case set. Rows with an error stop before these are compared, so their values
        // there are fillers.
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("members");
        QTest::addColumn<int>("touched");
        QTest::addColumn<QString>("error");
        // With no review nothing is replayed: the queued name "前名" does not appear and no case is
        // touched.
        QTest::newRow("no reviews, edit queued") << "edit-only" << "组一" << 2 << 0 << QString();
        QTest::newRow("cloud name chosen") << "cloud-name" << "云名" << 2 << 2 << QString();
        QTest::newRow("later rename wins") << "cloud-name+rename" << "后名" << 2 << 2 << QString();
        QTest::newRow("edit before the choice not replayed") << "edit+cloud-name" << "云名" << 2 << 2 << QString();
        // Taking C out of the group leaves one member, and only C counts as touched.
        QTest::newRow("no group chosen") << "membership-none" << "组一" << 1 << 1 << QString();
        QTest::newRow("no choice yet") << "unresolved" << QString() << 0 << 0
                                      << "云端资料已替换，请先完成分组差异选择，再重试同步";
        QTest::newRow("local choice not offered") << "local-refused" << QString() << 0 << 0 << kRecoveryFailure;
        // The rename queued after the choice lists a single case, so replaying it would leave a
        // group of one, which is refused.
        QTest::newRow("group of one") << "cloud-name+single" << QString() << 0 << 0 << kRecoveryFailure;
        QTest::newRow("choice without its request") << "orphan-review" << QString() << 0 << 0 << kRecoveryFailure;
    }

    void groupSnapshot()
    {
        QFETCH(QString, scenario);
        QFETCH(QString, name);
        QFETCH(int, members);
        QFETCH(int, touched);
        QFETCH(QString, error);
        Bound b;
        const QString group = b.lab.store().joinGroup(b.kase, b.other, false, QStringLiteral("组一"));
        // The entry queued by the join is removed, so the outbox holds only what the helpers below
        // write.
        b.lab.store().execute("DELETE FROM metadata WHERE key LIKE 'sync.outbox.groups.%'");
        int sequence = 0;
        // The counter goes up with each call, so the order of the calls below is the order of the
        // outbox, and with it what counts as before or after a choice.
        const auto queue = [&](const QJsonObject& request) {
            b.put(tracking::outboxKey("sync.outbox.groups.", ++sequence),
                    {{"dispatched", false}, {"request", request}});
        };
        const auto edit = [&](const QString& mutation, const QString& newName, const QJsonArray& ids) {
            queue({{"mutationId", mutation}, {"datasetGeneration", generation}, {"groupId", group},
                    {"group", QJsonObject{{"id", group}, {"folderId", b.folder}, {"name", newName},
                                      {"updatedAtUtcMs", 1777622400000.0}, {"caseIds", ids}}},
                    {"reconciliation", QJsonObject{{"base", QJsonObject{{"name", "组一"},
                                                                {"caseIds", QJsonArray{b.kase, b.other}}}}}}});
        };
        // Writes a review row holding both sides: the local patch and the cloud's payload. A
        // resolution id names the queued request that carries the choice; when it is null the
        // field is left out, meaning nothing was chosen yet.
        const auto review = [&](const QString& kind, const QString& target, const QJsonValue& resolution,
                                    const QJsonObject& local, const QJsonObject& cloud, bool localAllowed) {
            QJsonObject row{{"id", uuid(400)}, {"kind", kind}, {"targetId", target}, {"generation", generation},
                    {"request", QJsonObject{{"operation", "update"}, {"patch", local}}},
                    {"response", QJsonObject{{"authoritativePayload", cloud}, {"localChoiceAvailable", localAllowed}}}};
            if (!resolution.isNull()) {
                row.insert("resolutionId", resolution);
            }
            b.put("sync.review.groups." + kind + '.' + target, row);
        };
        // Uses the same mutation id, 300, that the reviews give as their resolution; this match is
        // what ties a choice to its request.
        const auto resolve = [&](const QString& kind, const QString& target, const QJsonValue& desired) {
            queue({{"mutationId", uuid(300)}, {"datasetGeneration", generation}, {"targetId", target}, {"kind", kind},
                    {"desired", desired}});
        };
        const QJsonArray both{b.kase, b.other};
        // These conditions are not exclusive, and their order matters. "edit+cloud-name" queues
        // the edit as 1 and the choice as 2, so the edit is not replayed; "cloud-name+rename"
        // queues the choice as 1 and the rename as 2, so the rename wins.
        if (scenario.startsWith("edit")) {
            edit(uuid(299), "前名", both);
        }
        if (scenario.contains("cloud-name") || scenario == "orphan-review") {
            // The orphan case stores this review with its resolution id but queues no request 300
            // to match it.
            review("group_name", group, uuid(300), {{"name", "本名"}}, {{"name", "云名"}}, true);
            if (scenario != "orphan-review") {
                resolve("group_name", group, "云名");
            }
        }
        if (scenario.endsWith("+rename")) {
            edit(uuid(301), "后名", both);
        }
        if (scenario.endsWith("+single")) {
            edit(uuid(301), "后名", QJsonArray{b.kase});
        }
        if (scenario == "membership-none") {
            review("membership", b.kase, uuid(300), {{"group", QJsonObject{{"name", "组一"}}}}, {}, true);
            // A null desired value stands for choosing no group.
            resolve("membership", b.kase, QJsonValue::Null);
        }
        if (scenario == "unresolved") {
            review("group_name", group, QJsonValue::Null, {{"name", "本名"}}, {{"name", "云名"}}, true);
        }
        // The choice asks for the local name while the response says the local side was not
        // available.
        if (scenario == "local-refused") {
            review("group_name", group, uuid(300), {{"name", "本名"}}, {{"name", "云名"}}, false);
            resolve("group_name", group, "本名");
        }
        // Filled only if the call succeeds; an error leaves it empty.
        QSet<QString> cases;
        const QString failure = errorOf([&] {
            // The copy goes into temp tables, which belong to the database connection, so it has
            // to be read back through the same store.
            b.lab.store().transact([&] { cases = session::snapshotRecoveryGroups(b.lab.store(), b.lab.queue(), false); },
                    false);
        });
        QCOMPARE(failure, error);
        if (!error.isEmpty()) {
            return;
        }
        QCOMPARE(int(cases.size()), touched);
        QCOMPARE(b.lab.value("SELECT name FROM temp.sync_recovery_groups WHERE id=?", group), name);
        QCOMPARE(b.lab.value("SELECT count(*) FROM temp.sync_recovery_members WHERE group_id=?", group),
                QString::number(members));
        // The workspace's own groups are untouched.
        QCOMPARE(b.lab.value("SELECT name FROM case_groups WHERE id=?", group), QString("组一"));
    }

};

SHIYUAN_TEST(AdoptionTest)
#include "AdoptionTest.moc"
