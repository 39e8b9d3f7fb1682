// The push half of the journal over a real record outbox: freezing,
// the push and ack bodies, receipts, acknowledgements and their refusals.

#include "JournalFixture.h"
#include "store/SyncChangeQueue.h"
#include "store/SyncProtocolFailure.h"
#include "support/TestRegistry.h"

#include <QJsonDocument>
#include <QSqlQuery>
#include <QTest>

using namespace journalfix;

namespace {

// The general message of a refused journal call. Refusals meant for the user are compared with
// their own texts below.
const QString kFailure = QString::fromUtf8(session::kJournalFailure);

// Outbox entries as "unsent" flags in key order.
QList<bool> unsentFlags(Workspace& w)
{
    // toBool gives false for a missing or non-boolean "unsent", so such an entry would count as
    // sent here.
    QList<bool> flags;
    QSqlQuery query = w.store().execute(
            "SELECT value FROM metadata WHERE key LIKE 'sync.outbox.zeduza.%' ORDER BY key");
    while (query.next()) {
        flags.append(QJsonDocument::fromJson(query.value(0).toString().toUtf8()).object().value("unsent").toBool());
    }
    return flags;
}

// Echoes session and sequence from the body and lets a test replace the hash, so one malformed
// field can be tried at a time.
QJsonObject receipt(const QJsonObject& body, const QString& requestHash = hash)
{
    return QJsonObject{{"sessionId", body.value("sessionId")},
            {"sequence", body.value("sequence")},
            {"requestHash", requestHash},
            {"result", QJsonObject{{"applied", QJsonArray{}}}}};
}

// A handler without effects, for calls where the refusal or the change to the record is what
// matters.
const session::SyncSessionJournal::ApplyReceipt noReceipt = [](QSqlDatabase&, const QJsonObject&, const QJsonObject&) {};

} // namespace

// Each test works on workspaces of its own, and many compare all rows before and after a call: a
// refused call must leave the stored rows exactly as they were.
class JournalPushTest : public QObject {
    Q_OBJECT

private slots:
    void freezePushAcknowledge()
    {
        Workspace w;
        SyncChangeQueue& queue = w.store().trackSyncChanges(account, generation, false);
        w.store().addFolder(QStringLiteral("甲"));
        w.open();
        // An open session alone gives nothing to push; the body comes from a frozen batch.
        QVERIFY(w.journal().pushRequest().isEmpty());
        QVERIFY(w.journal().freezeNext(queue));
        const QJsonObject frozen = w.record().value("frozen").toObject();
        QCOMPARE(frozen.value("protocolVersion").toInt(), 4);
        QCOMPARE(frozen.value("generation").toString(), generation);
        QCOMPARE(frozen.value("datasetToken").toString(), token);
        // One mutation per entity (the folder and the preferences), each marked sent.
        QCOMPARE(frozen.value("mutations").toArray().size(), 2);
        QCOMPARE(unsentFlags(w).count(false), 2);

        // Frozen already: true again, and nothing is read from the outbox.
        w.store().addFolder(QStringLiteral("乙"));
        // Taken after the second folder was added, so this snapshot holds its waiting entry. It
        // also serves the refusal checks further down.
        const QStringList before = w.rows();
        QVERIFY(w.journal().freezeNext(queue));
        QCOMPARE(w.rows(), before);

        const QJsonObject body = w.journal().pushRequest();
        // The body wraps the frozen batch unchanged in the session and sequence. The 1 here is the
        // version of the envelope, apart from the 4 inside the batch.
        QCOMPARE(body, (QJsonObject{{"protocolVersion", 1}, {"sessionId", sessionId}, {"sequence", 1}, {"request", frozen}}));
        QJsonObject offByOne = receipt(body);
        offByOne.insert("sequence", 2);
        // Three receipts with one fault each: sequence 2 for a request numbered 1, a hash of 64
        // capital letters and a hash of 63 characters. Each must be refused before the handler or
        // the record is touched.
        for (const QJsonObject& bad : {offByOne, receipt(body, QString(64, 'A')), receipt(body, QString(63, 'a'))}) {
            QCOMPARE(errorOf([&] { w.journal().acceptReceipt(body, bad, noReceipt); }), kFailure);
        }
        QCOMPARE(w.rows(), before);

        // A failing receipt handler rolls back its own writes too.
        QCOMPARE(errorOf([&] {
            // The handler writes a row and then throws. Its message comes through unchanged and
            // the row is gone afterwards, so handler and journal share one transaction, and the
            // batch stays frozen for another try.
            w.journal().acceptReceipt(body, receipt(body), [&](QSqlDatabase&, const QJsonObject&, const QJsonObject&) {
                w.store().execute("INSERT INTO metadata(key,value) VALUES('x','1')");
                throw std::runtime_error("refused");
            });
        }),
                QStringLiteral("refused"));
        QCOMPARE(w.rows(), before);

        // The handler is given the frozen request itself, without the envelope of session and
        // sequence.
        QJsonObject handed;
        w.journal().acceptReceipt(body, receipt(body),
                [&](QSqlDatabase&, const QJsonObject& request, const QJsonObject&) { handed = request; });
        QCOMPARE(handed, frozen);
        QVERIFY(!w.record().contains("frozen"));
        // The late second reply to the same body finds nothing frozen.
        QCOMPARE(errorOf([&] { w.journal().acceptReceipt(body, receipt(body), noReceipt); }), kFailure);
        // Nothing is frozen while an acknowledgement is due.
        QCOMPARE(errorOf([&] { w.journal().freezeNext(queue); }), kFailure);

        // The acknowledgement is built from what the receipt left in the record: session, sequence
        // and hash, without the request.
        const QJsonObject ackBody = w.journal().ackRequest();
        QCOMPARE(ackBody, (QJsonObject{{"sessionId", sessionId}, {"sequence", 1}, {"requestHash", hash}, {"protocolVersion", 1}}));
        // The reply must name the sequence being acknowledged. A 2 for batch 1 is refused; the
        // matching 1 moves the record on to sequence 2 and clears the acknowledgement.
        QCOMPARE(errorOf([&] { w.journal().acknowledge(ackBody, {{"acknowledgedSequence", 2}}); }), kFailure);
        w.journal().acknowledge(ackBody, {{"acknowledgedSequence", 1}});
        QCOMPARE(w.record().value("sequence").toInt(), 2);
        QVERIFY(w.journal().ackRequest().isEmpty());

        // The entries of the first batch stay dispatched; only later ones are
        // offered again (the first batch is settled by its receipt handler).
        QCOMPARE(errorOf([&] { w.journal().freezeNext(queue); }), QStringLiteral("上次同步结果尚未确认，待同步资料已保留"));
    }

    void emptyOutboxAndOpenReviews()
    {
        Workspace w;
        SyncChangeQueue& queue = w.store().trackSyncChanges(account, generation, false);
        w.open();
        // Leaves the outbox empty while the session stays open, so that freezeNext has nothing to
        // freeze.
        w.store().execute("DELETE FROM metadata WHERE key LIKE 'sync.outbox.zeduza.%'");
        // The flag is put into the stored record by hand. With an empty outbox freezeNext returns
        // false, yet it still changes the record by removing the flag.
        QJsonObject record = w.record();
        record.insert("capacityCleanup", true);
        w.putRecord(record);
        QVERIFY(!w.journal().freezeNext(queue));
        QVERIFY(!w.record().contains("capacityCleanup"));
        QVERIFY(!w.record().contains("frozen"));

        w.store().addFolder(QStringLiteral("甲"));
        const QString review = "sync.review.zeduza.case." + sessionId;
        // An open review is a row under the module's review prefix. It stops the freeze with a
        // SyncProtocolFailure of its own text, and the folder's entry stays waiting.
        w.store().execute("INSERT INTO metadata(key,value) VALUES(?,?)", {review, "{\"id\":\"r\"}"});
        const QStringList before = w.rows();
        QCOMPARE(errorOf<SyncProtocolFailure>([&] { w.journal().freezeNext(queue); }),
                QStringLiteral("同步内容有差异，请先核对"));
        QCOMPARE(w.rows(), before);
        // A review of a signed-out edit, or one already chosen, does not block.
        w.store().execute("UPDATE metadata SET value=? WHERE key=?",
                {"{\"request\":{\"reconciliation\":{\"signedOutReview\":true}}}", review});
        QVERIFY(w.journal().freezeNext(queue));
    }

    void preparedBatchChecks()
    {
        // Puts the outcome into one string: "+frozen" alone is success, an error text alone is a
        // refusal that stored nothing, and an empty string means neither error nor batch. Each
        // call uses a new workspace, so no case sees the record of another.
        auto frozenBy = [](const QJsonObject& request, QJsonObject sessionExtra = {}) {
            Workspace w("zeduza-groups");
            w.open();
            if (!sessionExtra.isEmpty()) {
                QJsonObject record = w.record();
                QJsonObject session = record.value("session").toObject();
                // The extra keys replace those of the stored session, which lets a case change
                // what the session claims to support.
                for (auto it = sessionExtra.begin(); it != sessionExtra.end(); ++it) {
                    session.insert(it.key(), it.value());
                }
                record.insert("session", session);
                w.putRecord(record);
            }
            const QString error = errorOf([&] {
                w.journal().freezePrepared([&](QSqlDatabase&, const QJsonObject&) { return request; });
            });
            return error + (w.record().contains("frozen") ? "+frozen" : "");
        };
        // Generation and token match the workspace. The cases below change one thing each, so a
        // refusal can be traced to that field.
        const QJsonObject good{{"generation", generation}, {"datasetToken", token}, {"items", QJsonArray{1}}};
        QCOMPARE(frozenBy(good), QStringLiteral("+frozen"));
        QJsonObject other = good;
        other.insert("generation", sessionId);
        QCOMPARE(frozenBy(other), kFailure);
        other = good;
        other.insert("datasetToken", sessionId);
        QCOMPARE(frozenBy(other), kFailure);
        other = good;
        // The text alone is 2621440 characters, and the other fields and the JSON punctuation come
        // on top. A request of this size is refused, not cut.
        other.insert("text", QString(2621440, 'x'));
        QCOMPARE(frozenBy(other), kFailure);
        // An empty request means there is nothing to send: no error and no batch.
        QCOMPARE(frozenBy(QJsonObject{}), QString());
        // Deep inside a request, a signed-out edit needs the session's support.
        QJsonObject signedOut = good;
        // The mark sits in an object within the "items" array, so a check of the top-level keys
        // alone would miss it. The default session accepts it; one with signedOutReviewVersion 2
        // does not.
        signedOut.insert("items", QJsonArray{QJsonObject{{"reconciliation", QJsonObject{{"signedOutReview", true}}}}});
        QCOMPARE(frozenBy(signedOut), QStringLiteral("+frozen"));
        QCOMPARE(frozenBy(signedOut, {{"signedOutReviewVersion", 2}}), kFailure);

        Workspace w("zeduza-groups");
        w.open();
        // Without a function to build the request the call is refused.
        QCOMPARE(errorOf([&] { w.journal().freezePrepared({}); }), kFailure);
        // Frozen under a session that took signed-out edits, kept when the
        // current session does not.
        w.journal().freezePrepared([&](QSqlDatabase&, const QJsonObject&) { return signedOut; });
        // Removes the support from the stored session after the freeze. pushRequest must then
        // refuse to hand out the body, but the batch stays in the record so that the edit is not
        // lost.
        QJsonObject record = w.record();
        QJsonObject session = record.value("session").toObject();
        session.remove("signedOutReviewVersion");
        record.insert("session", session);
        w.putRecord(record);
        QCOMPARE(errorOf<SyncProtocolFailure>([&] { w.journal().pushRequest(); }),
                QStringLiteral("同步服务暂不支持核对退出后的变更，本机数据已保留"));
        QVERIFY(w.record().contains("frozen"));
    }

    void sequenceCeiling()
    {
        // Both numbers lie below 2^53 = 9007199254740992, so a double holds them exactly.
        // Acknowledging ...989 gives ...990, the largest sequence the record may hold; ...990
        // would step to ...991, which the reading rules refuse.
        for (const double sequence : {9007199254740989.0, 9007199254740990.0}) {
            Workspace w;
            QJsonObject record = freshRecord();
            record.insert("sequence", sequence);
            record.insert("session", openReply());
            // The pending acknowledgement has to carry the record's own sequence, or the record
            // would be refused on reading, before the ceiling is tried.
            record.insert("ack", QJsonObject{{"sessionId", sessionId}, {"sequence", sequence}, {"requestHash", hash}});
            w.putRecord(record);
            const QJsonObject body = w.journal().ackRequest();
            // The reply matches the request in both rounds, which leaves the step to the next
            // number as the one thing that can fail.
            const QString error = errorOf([&] { w.journal().acknowledge(body, {{"acknowledgedSequence", sequence}}); });
            if (sequence == 9007199254740989.0) {
                QCOMPARE(error, QString());
                QCOMPARE(w.record().value("sequence").toDouble(), 9007199254740990.0);
            } else {
                QCOMPARE(error, kFailure);
            }
        }
    }
};

SHIYUAN_TEST(JournalPushTest)
#include "JournalPushTest.moc"
