// Pulled rounds applied by the record adapter: context checks, protection
// and the held cursor (with the full round that follows a raised cursor),
// a case moved out of a folder deleted in the same round, full snapshots,
// name parking, repeated and stale entities, and the folder-name merge.

#include "RecordLab.h"
#include "StoreFixtures.h"
#include "store/SyncChangeQueue.h"
#include "support/TestRegistry.h"

#include <QJsonDocument>
#include <QSqlQuery>
#include <QTest>

using namespace recordlab;

namespace {

// A server folder F (v1) holding case C (v2) with note N (v3).
struct Seeded {
    QString folder = uuid(101);
    QString kase = uuid(102);
    QString note = uuid(103);
};

Seeded seedFolderCaseNote(Lab& lab, const QString& name = QStringLiteral("甲"))
{
    Seeded s;
    lab.seed({entity("folder", s.folder, 1, folderPayload(name)), entity("case", s.kase, 2, casePayload(s.folder)),
            entity("note", s.note, 3, notePayload(s.kase, QStringLiteral("旧批注")))});
    return s;
}

QString judgmentOf(Lab& lab, const QString& caseId)
{
    return lab.value("SELECT json_extract(payload,'$.judgment') FROM records WHERE id=?", caseId);
}

// Freezes every unsent record mutation as a pushed batch would.
void freezeAll(Lab& lab)
{
    lab.store().transact([&] { lab.queue().markDispatched(lab.queue().nextBatch(100, false, {})); }, false);
}

// A case with a real chart, made here in the folder.
QJsonObject localCase(const QString& folder)
{
    return fixtures::newRecord(folder, QStringLiteral("问事"));
}

} // namespace

class PageApplicationTest : public QObject {
    Q_OBJECT

private slots:
    void contextRefusals_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");
        QTest::newRow("no pages") << "pageCount" << QJsonValue(0);
        QTest::newRow("full as number") << "full" << QJsonValue(1);
        QTest::newRow("full as text") << "full" << QJsonValue("true");
        QTest::newRow("through below previous") << "previousCursor" << QJsonValue(21);
        QTest::newRow("through not an integer") << "through" << QJsonValue(20.5);
    }

    void contextRefusals()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        Lab lab;
        QJsonObject context = lab.context(20);
        context.insert(key, value);
        const QStringList before = lab.rows();
        QCOMPARE(errorOf([&] { lab.pull(context, {entity("folder", uuid(1), 3, folderPayload("甲"))}); }), kFailure);
        QCOMPARE(lab.rows(), before);
        QCOMPARE(lab.value("SELECT count(*) FROM folders"), QString("0"));
    }

    void heldCursor_data()
    {
        QTest::addColumn<qint64>("minimum");
        QTest::addColumn<bool>("blocked");
        QTest::addColumn<qint64>("cursor");
        QTest::addColumn<bool>("fullNext");
        QTest::newRow("nothing blocked") << qint64(0) << false << qint64(20) << false;
        QTest::newRow("blocked 7 and 12") << qint64(0) << true << qint64(6) << false;
        QTest::newRow("minimum below the hold") << qint64(5) << true << qint64(6) << false;
        QTest::newRow("minimum above the hold") << qint64(10) << true << qint64(10) << true;
    }

    // Two local cases with unsent work block their incoming versions 7 and
    // 12; an unrelated server folder and case of the round still arrive.
    void heldCursor()
    {
        QFETCH(qint64, minimum);
        QFETCH(bool, blocked);
        QFETCH(qint64, cursor);
        QFETCH(bool, fullNext);
        Lab lab;
        lab.w.open(QStringLiteral("writable"), 3);
        const QString local = lab.store().addFolder(QStringLiteral("本机"));
        const QString first = lab.store().addRecord(localCase(local), {}, {}, false, {});
        const QString second = lab.store().addRecord(localCase(local), {}, {}, false, {});
        const QString server = uuid(1);
        QJsonArray round{entity("folder", server, 14, folderPayload("云")), entity("case", uuid(2), 15, casePayload(server))};
        if (blocked) {
            round.append(entity("case", first, 7, casePayload(local, "云端")));
            round.append(entity("case", second, 12, casePayload(local, "云端")));
        }
        QCOMPARE(lab.pull(round, 20, false, minimum), cursor);
        QCOMPARE(lab.value("SELECT count(*) FROM records WHERE id=?", uuid(2)), QString("1"));
        QCOMPARE(judgmentOf(lab, first), QString(""));
        QVERIFY(lab.meta("sync.entity.zeduza.case." + first).isEmpty());
        QCOMPARE(session::fullRoundRequired(lab.store()), fullNext);
        // The journal's next round (its own cursor at 3): a full one from 0
        // when the server's minimum swallowed a blocked change.
        const QJsonObject request = lab.w.journal().beginPull(false);
        QCOMPARE(request.value("after").toInteger(), fullNext ? 0 : 3);
        QCOMPARE(lab.w.record().value("download").toObject().value("full").toBool(), fullNext);
        if (fullNext) {
            // A full round without anything blocked ends the demand.
            lab.store().execute("DELETE FROM metadata WHERE key LIKE 'sync.outbox.zeduza.%'");
            round.append(entity("folder", local, 13, folderPayload("本机")));
            lab.pull(round, 20, true, minimum);
            QCOMPARE(judgmentOf(lab, first), QString("云端"));
            QVERIFY(!session::fullRoundRequired(lab.store()));
        }
    }

    // A case edited here keeps the edit against a newer server version; once
    // the push is acknowledged, the round delivered again applies.
    void unsentEditKeptUntilPushed()
    {
        Lab lab;
        const Seeded s = seedFolderCaseNote(lab);
        lab.store().saveJudgment(s.kase, QStringLiteral("乙"), QString());
        QCOMPARE(lab.pull({entity("case", s.kase, 5, casePayload(s.folder, "甲"))}, 9, false, 1), qint64(4));
        QCOMPARE(judgmentOf(lab, s.kase), QString("乙"));
        QCOMPARE(lab.meta("sync.entity.zeduza.case." + s.kase).value("serverVersion").toInt(), 2);
        lab.store().execute("DELETE FROM metadata WHERE key LIKE 'sync.outbox.zeduza.%'");
        QCOMPARE(lab.pull({entity("case", s.kase, 5, casePayload(s.folder, "甲"))}, 9), qint64(9));
        QCOMPARE(judgmentOf(lab, s.kase), QString("甲"));
    }

    // Another device moved C from F to a new folder G, then deleted F: the
    // case keeps its note and the history row keeps its link. When the move
    // is blocked, the folder's deletion waits with it.
    void caseMovedOutOfDeletedFolder_data()
    {
        QTest::addColumn<bool>("moveBlocked");
        QTest::newRow("applied") << false;
        QTest::newRow("move blocked") << true;
    }

    void caseMovedOutOfDeletedFolder()
    {
        QFETCH(bool, moveBlocked);
        Lab lab;
        const Seeded s = seedFolderCaseNote(lab);
        lab.store().execute("INSERT INTO history(id,created_at,record,payload) VALUES(?,?,?,'{}')",
                {uuid(104), kTime, s.kase});
        const QString moved = uuid(201);
        if (moveBlocked) {
            // A local folder of the same name whose create is already sent.
            lab.store().addFolder(QStringLiteral("乙"));
            freezeAll(lab);
        }
        const qint64 cursor = lab.pull({entity("folder", moved, 10, folderPayload("乙")),
                entity("case", s.kase, 11, casePayload(moved)), entity("folder", s.folder, 12, {}, true)}, 12);
        QCOMPARE(lab.value("SELECT count(*) FROM notes WHERE id=?", s.note), QString("1"));
        QCOMPARE(lab.value("SELECT record FROM history WHERE id=?", uuid(104)), s.kase);
        if (moveBlocked) {
            QCOMPARE(cursor, qint64(9));
            QCOMPARE(lab.value("SELECT folder FROM records WHERE id=?", s.kase), s.folder);
            QCOMPARE(lab.value("SELECT count(*) FROM folders WHERE id=?", s.folder), QString("1"));
        } else {
            QCOMPARE(cursor, qint64(12));
            QCOMPARE(lab.value("SELECT folder FROM records WHERE id=?", s.kase), moved);
            QCOMPARE(lab.value("SELECT count(*) FROM folders WHERE id=?", s.folder), QString("0"));
        }
    }

    // Cases with pending group work keep their local rows; without a group
    // tracker every grouped case counts as pending.
    void groupWorkProtectsCases_data()
    {
        QTest::addColumn<bool>("tracker");
        QTest::addColumn<bool>("groupRequest");
        QTest::addColumn<bool>("blocked");
        QTest::newRow("tracker, request queued") << true << true << true;
        QTest::newRow("tracker, nothing queued") << true << false << false;
        QTest::newRow("no tracker") << false << false << true;
    }

    void groupWorkProtectsCases()
    {
        QFETCH(bool, tracker);
        QFETCH(bool, groupRequest);
        QFETCH(bool, blocked);
        Lab lab;
        if (tracker) {
            lab.store().trackGroupChanges(account, generation);
        }
        const Seeded s = seedFolderCaseNote(lab);
        const QString other = uuid(110);
        lab.seed({entity("case", other, 4, casePayload(s.folder))});
        lab.store().joinGroup(s.kase, other, false, QStringLiteral("组"));
        lab.store().execute("DELETE FROM metadata WHERE key LIKE 'sync.outbox.zeduza.%'");
        if (!groupRequest) {
            lab.store().execute("DELETE FROM metadata WHERE key LIKE 'sync.outbox.groups.%'");
        }
        QCOMPARE(lab.pull({entity("case", s.kase, 6, casePayload(s.folder, "云"))}, 8), blocked ? qint64(5) : qint64(8));
        QCOMPARE(judgmentOf(lab, s.kase), blocked ? QString("") : QString("云"));
    }

    // A server folder named like a local folder whose rename is unsent is
    // held back, with its new cases and their notes.
    void nameClashBlocksTheNewFolderAndItsContent()
    {
        Lab lab;
        const Seeded s = seedFolderCaseNote(lab);
        lab.store().renameFolder(s.folder, QStringLiteral("乙"));
        const QString folder = uuid(201);
        const QString kase = uuid(202);
        QCOMPARE(lab.pull({entity("folder", folder, 10, folderPayload("乙")), entity("case", kase, 11, casePayload(folder)),
                                  entity("note", uuid(203), 12, notePayload(kase, QStringLiteral("新"))),
                                  entity("note", uuid(204), 13, notePayload(s.kase, QStringLiteral("另")))},
                         13),
                qint64(9));
        QCOMPARE(lab.value("SELECT count(*) FROM folders"), QString("1"));
        QCOMPARE(lab.value("SELECT count(*) FROM records"), QString("1"));
        // A note of a case that exists here is not held back.
        QCOMPARE(lab.value("SELECT group_concat(content) FROM (SELECT content FROM notes ORDER BY id)"), QString("旧批注,另"));
    }

    void fullSnapshot()
    {
        Lab lab;
        const Seeded s = seedFolderCaseNote(lab);
        const QString edited = uuid(110);
        lab.seed({entity("case", edited, 4, casePayload(s.folder))});
        lab.store().saveJudgment(edited, QStringLiteral("乙"), QString());
        const QString other = uuid(120);
        QCOMPARE(lab.pull({entity("folder", other, 6, folderPayload("云"))}, 10, true), qint64(10));
        // The unprotected case went with its note; the edited one and its
        // folder stay, with their version records.
        QCOMPARE(lab.value("SELECT count(*) FROM records WHERE id=?", s.kase), QString("0"));
        QCOMPARE(lab.value("SELECT count(*) FROM notes"), QString("0"));
        QVERIFY(lab.meta("sync.entity.zeduza.note." + s.note).isEmpty());
        QCOMPARE(judgmentOf(lab, edited), QString("乙"));
        QCOMPARE(lab.value("SELECT count(*) FROM folders WHERE id=?", s.folder), QString("1"));
        QVERIFY(!lab.meta("sync.entity.zeduza.folder." + s.folder).isEmpty());
        QVERIFY(!lab.meta("sync.entity.zeduza.case." + edited).isEmpty());
    }

    void namesSwapInOneRound()
    {
        Lab lab;
        lab.seed({entity("folder", uuid(1), 1, folderPayload("甲")), entity("folder", uuid(2), 2, folderPayload("乙"))});
        lab.pull({entity("folder", uuid(1), 3, folderPayload("乙")), entity("folder", uuid(2), 4, folderPayload("甲"))}, 4);
        QCOMPARE(lab.value("SELECT name FROM folders WHERE id=?", uuid(1)), QString("乙"));
        QCOMPARE(lab.value("SELECT name FROM folders WHERE id=?", uuid(2)), QString("甲"));
    }

    // Refused rounds change nothing: a repeated entity (the database's own
    // error, the process goes on), a version above "through", a stored
    // version newer than the incoming one, a deleted entity coming back.
    void refusedRounds()
    {
        Lab lab;
        lab.seed({entity("folder", uuid(1), 5, folderPayload("甲"))});
        lab.pull({entity("folder", uuid(1), 6, {}, true)}, 6);
        const QStringList before = lab.rows();
        const QJsonObject folder = entity("folder", uuid(2), 7, folderPayload("乙"));
        const QString repeated = errorOf([&] { lab.pull({folder, folder}, 8); });
        QVERIFY(!repeated.isEmpty() && repeated != kFailure);
        QCOMPARE(errorOf([&] { lab.pull({entity("folder", uuid(2), 9, folderPayload("乙"))}, 8); }), kFailure);
        QCOMPARE(errorOf([&] { lab.pull({entity("folder", uuid(1), 4, {}, true)}, 8); }), kFailure);
        QCOMPARE(errorOf([&] { lab.pull({entity("folder", uuid(1), 6, folderPayload("甲"))}, 8); }), kFailure);
        QCOMPARE(lab.rows(), before);
        QCOMPARE(lab.value("SELECT count(*) FROM folders"), QString("0"));
        // The same deletion again is no error.
        QCOMPARE(lab.pull({entity("folder", uuid(1), 6, {}, true)}, 8), qint64(8));
    }

    // A folder made offline, holding two cases and the draft, meets a
    // server folder of the same name.
    void folderNameMerge_data()
    {
        QTest::addColumn<QString>("variant");
        QTest::newRow("never sent") << "merge";
        QTest::newRow("create already sent") << "sent";
        QTest::newRow("server folder has local work") << "server-pending";
    }

    void folderNameMerge()
    {
        QFETCH(QString, variant);
        Lab lab;
        const QString server = uuid(1);
        const QString earlier = lab.store().addFolder(QStringLiteral("先"));
        const QString local = lab.store().addFolder(QStringLiteral("X"));
        const QString one = lab.store().addRecord(localCase(local), {}, {}, false, {});
        const QString two = lab.store().addRecord(localCase(local), {}, {}, false, {});
        lab.store().execute("INSERT INTO drafts(id,folder,payload) VALUES(?,?,'{}')", {uuid(9), local});
        lab.store().setFolderOrder({local, earlier});
        if (variant == "sent") {
            freezeAll(lab);
        } else if (variant == "server-pending") {
            lab.store().transact([&] {
                lab.queue().append("folder", server, "update", {{"name", "Y"}}, kTime, 1, {});
            }, false);
        }
        // Either way the server folder now holds cases with pending work,
        // so the round is delivered again until they are pushed.
        QCOMPARE(lab.pull({entity("folder", server, 3, folderPayload("X"))}, 3), qint64(2));
        if (variant != "merge") {
            QCOMPARE(lab.value("SELECT name FROM folders WHERE id=?", local), QString("X"));
            QCOMPARE(lab.value("SELECT count(*) FROM folders WHERE id=?", server), QString("0"));
            return;
        }
        QCOMPARE(lab.value("SELECT count(*) FROM folders WHERE id=?", local), QString("0"));
        QCOMPARE(lab.value("SELECT name FROM folders WHERE id=?", server), QString("X"));
        QCOMPARE(lab.value("SELECT count(*) FROM records WHERE folder=?", server), QString("2"));
        QCOMPARE(lab.value("SELECT folder FROM drafts WHERE id=?", uuid(9)), server);
        QStringList pointed;
        int orders = 0;
        for (const QJsonValue& value : lab.outbox()) {
            const QJsonObject mutation = value.toObject().value("mutation").toObject();
            QVERIFY(mutation.value("entityId") != QJsonValue(local));
            if (mutation.value("entityType") == QJsonValue("case")) {
                pointed.append(mutation.value("patch").toObject().value("folderId").toString());
            }
            if (mutation.value("entityType") == QJsonValue("preferences")
                    && mutation.value("patch").toObject().value("folderOrder").toArray().size() > 1) {
                ++orders;
                const QJsonArray order = mutation.value("patch").toObject().value("folderOrder").toArray();
                QVERIFY(order.contains(QJsonValue(server)) && !order.contains(QJsonValue(local)));
            }
        }
        QCOMPARE(pointed, (QStringList{server, server}));
        QVERIFY(orders > 0);
        QCOMPARE(QJsonDocument::fromJson(lab.value("SELECT value FROM metadata WHERE key='folderOrder'").toUtf8()).array(),
                (QJsonArray{server, earlier}));
        QCOMPARE(lab.value("SELECT folder FROM records WHERE id=?", one), server);
        QCOMPARE(lab.value("SELECT folder FROM records WHERE id=?", two), server);
    }

    void folderOrderReplacement()
    {
        const QString l = uuid(1);
        const QString f = uuid(2);
        QCOMPARE(session::replaceFolderInOrder(l, f, {uuid(3), l, f}), (QJsonArray{uuid(3), f}));
        QCOMPARE(session::replaceFolderInOrder(l, f, {f, uuid(3), l}), (QJsonArray{f, uuid(3)}));
        QCOMPARE(session::replaceFolderInOrder(l, f, {1, l, QJsonValue()}), (QJsonArray{"", f}));
    }

    // A pending group request placing a group in the merged folder follows
    // it while unsent; once dispatched the round is refused.
    void mergeRepointsGroupRequests_data()
    {
        QTest::addColumn<bool>("dispatched");
        QTest::newRow("unsent") << false;
        QTest::newRow("dispatched") << true;
    }

    void mergeRepointsGroupRequests()
    {
        QFETCH(bool, dispatched);
        Lab lab;
        const QString local = lab.store().addFolder(QStringLiteral("X"));
        const QJsonObject entry{{"dispatched", dispatched},
                {"request", QJsonObject{{"mutationId", uuid(7)}, {"datasetGeneration", generation}, {"groupId", uuid(8)},
                                    {"group", QJsonObject{{"id", uuid(8)}, {"folderId", local}}}}}};
        lab.store().execute("INSERT INTO metadata VALUES('sync.outbox.groups.0000000000000001',?)",
                {QString::fromUtf8(QJsonDocument(entry).toJson(QJsonDocument::Compact))});
        const QStringList before = lab.rows();
        const auto pull = [&] { lab.pull({entity("folder", uuid(1), 3, folderPayload("X"))}, 3); };
        if (dispatched) {
            QCOMPARE(errorOf(pull), kFailure);
            QCOMPARE(lab.rows(), before);
        } else {
            pull();
            QCOMPARE(lab.outbox("groups").at(0).toObject().value("request").toObject().value("group").toObject().value(
                             "folderId"),
                    QJsonValue(uuid(1)));
        }
    }

};

SHIYUAN_TEST(PageApplicationTest)
#include "PageApplicationTest.moc"
