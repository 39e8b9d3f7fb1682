// Push receipts of the record module applied by the record adapter: what
// each status leaves behind, later local edits, reviews and their folding,
// notices, refused receipts, and a conflict that becomes a review and is
// settled through the journal.

#include "RecordLab.h"
#include "store/SyncProtocolFailure.h"
#include "support/TestRegistry.h"

#include <QJsonDocument>
#include <QSqlQuery>
#include <QTest>

using namespace recordlab;

namespace {

// A server folder (v1) with a case (v2) whose judgment was edited here.
struct Edited {
    Lab lab;
    QString folder = uuid(101);
    QString kase = uuid(102);

    // Seeding comes first so that 乙 is a local edit to a case the workspace already holds at
    // version 2. The delete between the two steps leaves that edit alone in the outbox; without
    // it, entries queued while binding could join the frozen batch, and firstMutation() might not
    // return the judgment edit the tests expect.
    Edited()
    {
        lab.seed({entity("folder", folder, 1, folderPayload("甲")), entity("case", kase, 2, casePayload(folder))});
        // Whatever binding queued has been pushed already.
        lab.store().execute("DELETE FROM metadata WHERE key LIKE 'sync.outbox.zeduza.%'");
        lab.store().saveJudgment(kase, QStringLiteral("乙"), QString());
    }

    // Collects up to 100 waiting mutations and marks them dispatched in the same transaction, then
    // wraps them as a push request. The marking matters because applyReceipt refuses entries still
    // flagged unsent, as the "unsent" case of refusals() checks. Whatever is edited after this
    // call is missing from the returned batch and counts as a later local change.
    QJsonObject freeze()
    {
        QJsonArray batch;
        lab.store().transact([&] {
            batch = lab.queue().nextBatch(100, false, {});
            lab.queue().markDispatched(batch);
        }, false);
        return QJsonObject{{"protocolVersion", 4}, {"generation", generation}, {"datasetToken", token}, {"mutations", batch}};
    }

    // Queues a mutation for the case directly, without touching its stored record. The 2 is the
    // base version, the one the case was seeded with, so a test can tell an entry that was rebased
    // to 5 from one that was left alone.
    void append(const QString& operation, const QJsonObject& patch)
    {
        lab.store().transact([&] { lab.queue().append("case", kase, operation, patch, kTime, 2, {}); }, false);
    }

    // Runs the adapter inside a store transaction, so an exception thrown while a receipt is
    // applied passes out through transact(). refusals() relies on this when it expects the error
    // and finds the rows as they were before.
    void apply(const QJsonObject& request, const QJsonObject& receipt)
    {
        lab.store().transact([&] { lab.adapter().applyReceipt(lab.store().connection(), request, receipt); }, false);
    }

    // Reads the judgment from the stored record rather than from the outbox or a review. The
    // deletion tests take a null string here to mean that the case's row is gone.
    QString judgment() { return lab.value("SELECT json_extract(payload,'$.judgment') FROM records WHERE id=?", kase); }
    QJsonObject version() { return lab.meta("sync.entity.zeduza.case." + kase); }
};

// Copies the mutation's id, entity type and entity id, which have to match the request for the
// receipt to be accepted. Only judgment gets a field version, so a question edited locally stands
// for a field that the server did not change.
QJsonObject acknowledgement(const QJsonObject& mutation, const QString& status, qint64 version, const QJsonObject& payload)
{
    return QJsonObject{{"mutationId", mutation.value("mutationId")}, {"entityType", mutation.value("entityType")},
            {"entityId", mutation.value("entityId")}, {"status", status}, {"serverVersion", version},
            {"fieldVersions", QJsonObject{{"judgment", version}}}, {"authoritativePayload", payload},
            {"generatedChanges", QJsonArray{}}};
}

// The default latest revision of 9 lies above the entity versions 3 and 5 used by the tests. A
// latest revision below an acknowledged version is refused, so a test that acknowledges a version
// above 9 has to pass its own value.
QJsonObject receipt(const QJsonArray& acknowledgements, qint64 latest = 9)
{
    return QJsonObject{{"protocolVersion", 4}, {"datasetGeneration", generation}, {"latestRevision", latest},
            {"serverTime", kTime}, {"acknowledgements", acknowledgements}};
}

QJsonObject firstMutation(const QJsonObject& request)
{
    return request.value("mutations").toArray().at(0).toObject();
}

} // namespace

class PushReceiptTest : public QObject {
    Q_OBJECT

private slots:
    // The judgment column is what the case's row must hold afterwards, and for the review rows
    // also what the review's patch must hold. A later edit 丙 outlives the server's 云 when the
    // status is "applied", but a deletion removes the row whether or not there was one.
    void statuses_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("laterEdit");
        QTest::addColumn<QString>("judgment");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("applied") << "applied" << false << "云" << false;
        QTest::newRow("applied, edited again") << "applied" << true << "丙" << false;
        QTest::newRow("conflict copy") << "conflict_copy" << false << "云" << false;
        QTest::newRow("deleted") << "deleted" << false << QString() << true;
        QTest::newRow("deleted, edited again") << "deleted" << true << QString() << true;
        QTest::newRow("review required") << "review_required" << false << "乙" << false;
        QTest::newRow("review required, edited again") << "review_required" << true << "丙" << false;
    }

    void statuses()
    {
        QFETCH(QString, status);
        QFETCH(bool, laterEdit);
        QFETCH(QString, judgment);
        QFETCH(bool, deleted);
        Edited e;
        const QJsonObject request = e.freeze();
        if (laterEdit) {
            // This edit has to follow freeze(): 乙 is then already dispatched, so 丙 waits as an
            // entry of its own that the receipt does not acknowledge.
            e.lab.store().saveJudgment(e.kase, QStringLiteral("丙"), QStringLiteral("乙"));
        }
        const QJsonObject mutation = firstMutation(request);
        e.apply(request, receipt({acknowledgement(mutation, status, 5, casePayload(e.folder, "云"))}));
        QCOMPARE(e.judgment(), judgment);
        // The server's version is recorded for every status, including "review_required", where
        // the local judgment stays in place of the server's payload.
        QCOMPARE(e.version().value("serverVersion").toInt(), 5);
        QCOMPARE(e.version().value("deleted").toBool(), deleted);
        const QJsonArray outbox = e.lab.outbox();
        const bool review = status == "review_required";
        // The acknowledged entry is gone; a later edit stays, rebased, or is
        // folded into the review.
        QCOMPARE(outbox.size(), laterEdit && !review ? 1 : 0);
        if (!outbox.isEmpty()) {
            // The later edit now names version 5 as its base, so the next push starts from the
            // version just acknowledged. This holds for "deleted, edited again" too, although the
            // row itself is gone.
            QCOMPARE(outbox.at(0).toObject().value("mutation").toObject().value("baseServerVersion").toInt(), 5);
        }
        const QJsonObject written = e.lab.meta("sync.review.zeduza.case." + e.kase);
        QCOMPARE(!written.isEmpty(), review);
        if (review) {
            // The review's local side is the newest local value: 乙 when nothing followed the push,
            // 丙 when the later edit was folded in. The server's 云 is kept beside it as the other
            // side to choose from.
            QCOMPARE(written.value("request").toObject().value("patch").toObject().value("judgment").toString(), judgment);
            QCOMPARE(written.value("response").toObject().value("authoritativePayload").toObject().value("judgment"),
                    QJsonValue("云"));
            QCOMPARE(written.value("request").toObject().contains("reconciliation"), true);
        }
    }

    // Two later updates fold into the review of the judgment the server changed too (the later
    // value wins), the question nobody else changed goes on the server's version; an earlier
    // review of the entity is replaced. A later deletion replaces the change instead: nothing is
    // asked about it, and what waits stays on the version it went on, to meet the server's
    // judgment there.
    void reviewFoldsLaterUpdates_data()
    {
        QTest::addColumn<bool>("deletion");
        QTest::newRow("updates wait") << false;
        QTest::newRow("updates and a deletion wait") << true;
    }

    void reviewFoldsLaterUpdates()
    {
        QFETCH(bool, deletion);
        Edited e;
        const QJsonObject request = e.freeze();
        // The first update carries two fields that must part ways: its judgment goes into the
        // review, where 丁 from the next update then replaces 丙, while its question has to stay in
        // the outbox.
        e.append("update", {{"judgment", "丙"}, {"question", "问一"}});
        e.append("update", {{"judgment", "丁"}});
        if (deletion) {
            e.append("delete", {});
        }
        // An older review is planted for the same entity, already carrying a resolutionId. Its id
        // "old" shows afterwards whether the review was replaced or left in place.
        e.lab.store().execute("INSERT INTO metadata VALUES(?,?)",
                {"sync.review.zeduza.case." + e.kase, QStringLiteral("{\"id\":\"old\",\"resolutionId\":\"x\"}")});
        e.apply(request,
                receipt({acknowledgement(firstMutation(request), "review_required", 5, casePayload(e.folder, "云"))}));
        const QJsonObject review = e.lab.meta("sync.review.zeduza.case." + e.kase);
        const QJsonArray outbox = e.lab.outbox();
        // With a deletion waiting, the old review is kept and no new one is written. The three
        // appended entries stay in order on base 2 even though the entity's recorded version moves
        // to 5; rebasing them would hide from the server that they were made without its judgment.
        if (deletion) {
            QCOMPARE(review.value("id"), QJsonValue("old"));
            QCOMPARE(e.version().value("serverVersion").toInt(), 5);
            QCOMPARE(outbox.size(), 3);
            QCOMPARE(outbox.at(2).toObject().value("mutation").toObject().value("operation"), QJsonValue("delete"));
            for (const QJsonValue& waiting : outbox) {
                QCOMPARE(waiting.toObject().value("mutation").toObject().value("baseServerVersion").toInt(), 2);
            }
            return;
        }
        // The missing resolutionId shows that the new review was written from scratch and not
        // merged into the old one, so a choice made for the earlier question cannot settle this
        // one.
        QVERIFY(review.value("id") != QJsonValue("old") && !review.contains("resolutionId"));
        const QJsonObject patch = review.value("request").toObject().value("patch").toObject();
        QCOMPARE(patch.value("judgment"), QJsonValue("丁"));
        QVERIFY(!patch.contains("question"));
        QVERIFY(review.value("request").toObject().value("reconciliation").isObject());
        // Two updates were waiting and one entry remains: the second held only a judgment, which
        // the review took over, and the first is reduced to its question, now based on version 5.
        QCOMPARE(outbox.size(), 1);
        const QJsonObject rest = outbox.at(0).toObject().value("mutation").toObject();
        QCOMPARE(rest.value("patch").toObject().value("question"), QJsonValue("问一"));
        QCOMPARE(rest.value("baseServerVersion").toInt(), 5);
    }

    // "deleted" removes the row even with a later create waiting (which is
    // based on 0); a generated deletion of the same version counts as one.
    void deletionsAndNotices()
    {
        {
            Edited e;
            const QJsonObject request = e.freeze();
            // A create is queued behind the dispatched update with base 0. Unlike the later update
            // in statuses(), it must keep that base when the receipt brings version 5, because a
            // create starts from no server version.
            e.lab.store().transact([&] {
                e.lab.queue().append("case", e.kase, "create", casePayload(e.folder), kTime, 0, {});
            }, false);
            e.apply(request, receipt({acknowledgement(firstMutation(request), "deleted", 5, {})}));
            QVERIFY(e.judgment().isNull());
            QCOMPARE(e.lab.outbox().at(0).toObject().value("mutation").toObject().value("baseServerVersion").toInt(), 0);
        }
        {
            Edited e;
            const QJsonObject request = e.freeze();
            QJsonObject ack = acknowledgement(firstMutation(request), "applied", 5, casePayload(e.folder));
            // The acknowledgement itself says "applied" and carries a full payload, which alone
            // would keep the row. The generated change deletes the same case at the same version
            // 5, and the deletion has to win.
            QJsonObject gone = entity("case", e.kase, 5, {}, true);
            gone.insert("revision", 5);
            gone.insert("operation", "delete");
            ack.insert("generatedChanges", QJsonArray{gone});
            ack.insert("conflictId", "c-1");
            // An empty renamedFrom must leave no notice, so the single key expected below comes
            // from conflictId alone. The key includes the mutation's id, which keeps notices from
            // different mutations apart.
            ack.insert("renamedFrom", "");
            e.apply(request, receipt({ack}));
            QVERIFY(e.judgment().isNull());
            QCOMPARE(e.version().value("deleted"), QJsonValue(true));
            const QString prefix = "sync.notice.zeduza." + firstMutation(request).value("mutationId").toString() + '.';
            QCOMPARE(e.lab.keys("sync.notice.zeduza."), QStringList{prefix + "conflictId"});
            QCOMPARE(e.lab.meta(prefix + "conflictId"),
                    (QJsonObject{{"kind", "conflict_copy"}, {"entityType", "case"}, {"entityId", e.kase}}));
        }
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("protocol 3") << "protocol";
        QTest::newRow("one acknowledgement short") << "short";
        QTest::newRow("same mutation twice") << "twice";
        QTest::newRow("other entity") << "entity";
        QTest::newRow("status in capitals") << "status";
        QTest::newRow("latest revision below") << "latest";
        QTest::newRow("entry still unsent") << "unsent";
        QTest::newRow("other generation") << "generation";
    }

    // Builds a receipt that would be accepted, plants one fault in it, and expects the whole
    // receipt to be refused with no row changed.
    void refusals()
    {
        QFETCH(QString, fault);
        Edited e;
        // The rename adds a second mutation to the batch. With only one, leaving out, repeating or
        // reordering acknowledgements could not be tested.
        e.lab.store().renameFolder(e.folder, QStringLiteral("丙"));
        QJsonObject request = e.freeze();
        const QJsonArray mutations = request.value("mutations").toArray();
        QCOMPARE(mutations.size(), 2);
        QJsonArray acks;
        for (const QJsonValue& m : mutations) {
            acks.append(acknowledgement(m.toObject(), "applied", 5, m.toObject().value("entityType") == QJsonValue("case")
                                                                     ? casePayload(e.folder)
                                                                     : folderPayload("丙")));
        }
        // Acknowledgements in another order than the mutations are fine.
        acks = QJsonArray{acks.at(1), acks.at(0)};
        QJsonObject answer = receipt(acks);
        if (fault == "protocol") {
            answer.insert("protocolVersion", 3);
        } else if (fault == "short") {
            // The answer holds its own copy of the array, so each changed acks has to be inserted
            // again; otherwise the receipt would still be the valid one.
            acks.removeLast();
            answer.insert("acknowledgements", acks);
        } else if (fault == "twice") {
            // The count still matches the two mutations, so a check of the number alone would let
            // this through. The repeated mutation id has to be noticed.
            acks[1] = acks[0];
            answer.insert("acknowledgements", acks);
        } else if (fault == "entity") {
            QJsonObject a = acks[0].toObject();
            a.insert("entityId", uuid(999));
            acks[0] = a;
            answer.insert("acknowledgements", acks);
        } else if (fault == "status") {
            QJsonObject a = acks[0].toObject();
            a.insert("status", "APPLIED");
            acks[0] = a;
            answer.insert("acknowledgements", acks);
        } else if (fault == "latest") {
            // Both acknowledgements report version 5, so a latest revision of 4 contradicts them.
            answer.insert("latestRevision", 4);
        } else if (fault == "unsent") {
            e.lab.store().execute("UPDATE metadata SET value=json_set(value,'$.unsent',json('true')) "
                                  "WHERE key LIKE 'sync.outbox.zeduza.%'");
        } else if (fault == "generation") {
            // Request and receipt are changed together and agree with each other, so the refusal
            // cannot come from comparing just those two.
            request.insert("generation", token);
            answer.insert("datasetGeneration", token);
        }
        // Taken after the fault is planted, because the "unsent" case itself rewrites outbox rows.
        // From here on, only applyReceipt could cause a difference.
        const QStringList before = e.lab.rows();
        QCOMPARE(errorOf([&] { e.apply(request, answer); }), kFailure);
        QCOMPARE(e.lab.rows(), before);
        // acks is untouched in this branch, so wrapping it again gives the valid receipt. The
        // refusal must leave the dispatched entries in a state where that receipt can still be
        // applied.
        if (fault == "protocol") {
            // The same batch with the right receipt goes through.
            e.apply(request, receipt(acks));
            QCOMPARE(e.lab.outbox().size(), 0);
            QCOMPARE(e.lab.value("SELECT name FROM folders WHERE id=?", e.folder), QString("丙"));
        }
    }

    // The user's edit meets another device's: the server asks for a review,
    // freezing stops until the user chose, and the chosen cloud value is taken
    // as the server holds it, with nothing sent.
    void conflictBecomesReviewAndIsSettled()
    {
        Edited e;
        Workspace& w = e.lab.w;
        w.open();
        const auto applyReceipt = [&](QSqlDatabase& db, const QJsonObject& request, const QJsonObject& result) {
            e.lab.adapter().applyReceipt(db, request, result);
        };
        // Plays one full exchange through the journal: freeze a batch, answer it with the session
        // and sequence it named, apply the receipt, then confirm the acknowledgement. The order is
        // fixed, since each step works on what the one before it left in the journal.
        const auto push = [&](const QString& status, qint64 version, const QString& judgment) {
            QVERIFY(w.journal().freezeNext(e.lab.queue()));
            const QJsonObject body = w.journal().pushRequest();
            const QJsonObject mutation = firstMutation(body.value("request").toObject());
            const QJsonObject reply{{"sessionId", body.value("sessionId")}, {"sequence", body.value("sequence")},
                    {"requestHash", hash},
                    {"result", receipt({acknowledgement(mutation, status, version, casePayload(e.folder, judgment))})}};
            w.journal().acceptReceipt(body, reply, applyReceipt);
            w.journal().acknowledge(w.journal().ackRequest(), {{"acknowledgedSequence", body.value("sequence")}});
        };
        push("review_required", 3, "甲");
        const QJsonObject review = e.lab.meta("sync.review.zeduza.case." + e.kase);
        QCOMPARE(review.value("request").toObject().value("patch").toObject().value("judgment"), QJsonValue("乙"));
        QCOMPARE(review.value("response").toObject().value("authoritativePayload").toObject().value("judgment"),
                QJsonValue("甲"));
        QCOMPARE(e.judgment(), QString("乙"));
        // The open review stops freezing with an error, whereas an empty outbox merely makes
        // freezeNext() return false, as checked at the end.
        QCOMPARE(errorOf([&] { w.journal().freezeNext(e.lab.queue()); }), QString("同步内容有差异，请先核对"));
        // The false picks the cloud side for this review. resolve() returns what was settled that
        // way and takeCloudSides() writes it to the records, both in one transaction, so the
        // review does not disappear without the server's value arriving.
        e.lab.store().transact(
                [&] { e.lab.adapter().takeCloudSides(e.lab.queue().resolve({{review.value("id").toString(), false}})); },
                false);
        QVERIFY(e.lab.keys("sync.review.zeduza.").isEmpty());
        QCOMPARE(e.judgment(), QString("甲"));
        QCOMPARE(e.lab.outbox().size(), 0);
        QVERIFY(!w.journal().freezeNext(e.lab.queue()));
        // The one push used sequence 1, so the next is 2. It would be higher if settling the
        // review had sent anything.
        QCOMPARE(w.record().value("sequence").toInt(), 2);
    }
};

SHIYUAN_TEST(PushReceiptTest)
#include "PushReceiptTest.moc"
