// The evidence of what the server confirmed: checkpoints written by pulled
// rounds, receipts folded in when their range joins a complete checkpoint,
// and the history-clear controls.

#include "JournalFixture.h"
#include "support/TestRegistry.h"

#include <QTest>

using namespace journalfix;

namespace {

// The journal's one error text for evidence that cannot be reconciled. The tests compare it by
// exact equality, so it has to follow the journal's wording character for character.
const QString kEvidence = QStringLiteral("同步确认记录无法核对，本机资料已保留");

// Turns a small number into a UUID-shaped id, so id(7) ends in "-000000000007". The zero padding
// makes text order follow number order, which the key lists compared below depend on.
QString id(int n)
{
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

// Stages one final page of the entries and applies it, returning the cursor.
void pullRound(Workspace& w, const QJsonArray& entries, qint64 through)
{
    // The order is fixed: the page is staged under the round this request opened, applied, and
    // only then confirmed. The callback stands in for the module's own apply step and returns the
    // same through as the page.
    const QJsonObject request = w.journal().beginPull(true);
    QVERIFY(w.journal().stagePage(request, pageReply(request, entries, through, through, {}, false)));
    w.journal().applyPages([through](auto&, auto&, auto&) -> qint64 { return through; });
    w.journal().confirmPull(w.journal().commitPullRequest(), {{"committed", true}});
}

// Makes the session "recovering" (full rounds) or "writable" (incremental).
void setState(Workspace& w, const QString& state)
{
    // The stored record is edited in place instead of accepting a new session, so the cursor, the
    // sequence and the stored evidence carry over into the new state.
    QJsonObject record = w.record();
    QJsonObject session = record.value("session").toObject();
    session.insert("state", state);
    record.insert("session", session);
    w.putRecord(record);
}

QJsonObject checkpointOf(Workspace& w)
{
    return w.journal().readEvidence("checkpoint");
}

// A receipt of the record module for one created case at version v.
QJsonObject receipt(qint64 sequence, qint64 v, const QJsonValue& recovery)
{
    // The acknowledgement names id(7), so the row this receipt can produce is "row.case:" followed
    // by id(7), and v serves as both the entity's version and its field's version.
    QJsonObject result{{"acknowledgements",
            QJsonArray{QJsonObject{{"mutationId", id(90)},
                    {"entityType", "case"},
                    {"entityId", id(7)},
                    {"status", "applied"},
                    {"serverVersion", v},
                    {"fieldVersions", QJsonObject{{"question", v}}},
                    {"authoritativePayload", QJsonObject{{"question", "q"}}},
                    {"generatedChanges", QJsonArray()}}}}};
    // Only an undefined value leaves the key out. A default QJsonValue() is null, not undefined,
    // so receipts built with it carry "recovery": null, which gives them no range to join to a
    // checkpoint.
    if (!recovery.isUndefined()) {
        result.insert("recovery", recovery);
    }
    return {{"sessionId", sessionId}, {"sequence", sequence}, {"requestHash", hash}, {"result", result}};
}

// The stretch of versions a receipt vouches for. It joins a checkpoint whose through reaches its
// from: with through 3, range(3, 4) joins and range(5, 6) leaves a gap. Both generations start out
// equal, and a test overwrites one to make them disagree.
QJsonObject range(qint64 from, qint64 through)
{
    return {{"from", from}, {"through", through}, {"generation", generation}, {"replacementToken", token},
            {"sourceGeneration", generation}};
}

// Freezes a one-item batch and accepts the receipt for it.
void pushWith(Workspace& w, const QJsonObject& reply)
{
    // The frozen batch copies its generation and token from the session handed to the callback, so
    // it agrees with the session at the time of the push even after a test has edited the record.
    QVERIFY(w.journal().freezePrepared([](QSqlDatabase&, const QJsonObject& s) -> QJsonObject {
        return {{"generation", s.value("generation")}, {"datasetToken", s.value("replacementToken")}, {"items", 1}};
    }));
    // The request is read back from the journal because a receipt is accepted against the frozen
    // batch. When acceptance throws, the error passes through here to the errorOf around the call.
    const QJsonObject request = w.journal().pushRequest();
    w.journal().acceptReceipt(request, reply, [](auto&, auto&, auto&) {});
}

} // namespace

// Each slot builds its own workspaces, so no evidence is shared between tests. The journal is
// driven by its public calls, while the stored record and evidence are edited directly to reach
// states that a normal run would need many rounds for. An empty errorOf result means that the step
// succeeded.
class JournalEvidenceTest : public QObject {
    Q_OBJECT

private slots:
    // Follows one checkpoint through four rounds: a full one to 5, an incremental one from there
    // to 8, one that starts after a gap, and one that would move backwards.
    void pulledRoundsWriteTheCheckpoint()
    {
        Workspace w;
        w.open(QStringLiteral("recovering"));
        pullRound(w, {caseEntry(id(1), 3), caseEntry(id(2), 5)}, 5);
        QJsonObject checkpoint = checkpointOf(w);
        QCOMPARE(checkpoint.value("complete"), QJsonValue(true));
        QCOMPARE(checkpoint.value("through").toInt(), 5);
        QCOMPARE(checkpoint.value("generation"), QJsonValue(generation));
        QCOMPARE(w.keys("sync.evidence.zeduza.row."),
                (QStringList{"sync.evidence.zeduza.row.case:" + id(1), "sync.evidence.zeduza.row.case:" + id(2)}));

        // An incremental round that starts within the complete record stays complete.
        setState(w, "writable");
        // The first round ended at 5 and this one continues from there to 8, so nothing between
        // them is missed. Its row is added to the two already stored, which makes three.
        pullRound(w, {caseEntry(id(3), 8)}, 8);
        QCOMPARE(checkpointOf(w).value("complete"), QJsonValue(true));
        QCOMPARE(w.keys("sync.evidence.zeduza.row.").size(), 3);

        // One that starts beyond it does not.
        QJsonObject record = w.record();
        // Cursor 9 lies past the stored through of 8, so the evidence has a hole between them. The
        // round still succeeds and moves through to 10, but the checkpoint can no longer claim to
        // be complete.
        record.insert("cursor", 9);
        w.putRecord(record);
        pullRound(w, {caseEntry(id(4), 10)}, 10);
        QCOMPARE(checkpointOf(w).value("complete"), QJsonValue(false));

        // A round whose through lies below the stored one fails and keeps everything.
        record = w.record();
        record.insert("cursor", 0);
        w.putRecord(record);
        // The steps of pullRound are written out because the apply step has to fail here: the page
        // ends at 7 while the checkpoint already stands at 10.
        const QJsonObject request = w.journal().beginPull(true);
        w.journal().stagePage(request, pageReply(request, {}, 7, 7, {}, false));
        QCOMPARE(errorOf([&] { w.journal().applyPages([](auto&, auto&, auto&) -> qint64 { return 7; }); }),
                kEvidence);
        // The staged download is still in the record and through is still 10, so a refused apply
        // changes neither the record's pages nor the evidence.
        QVERIFY(w.record().contains("download"));
        QCOMPARE(checkpointOf(w).value("through").toInt(), 10);
    }

    // The two mismatches are treated differently: evidence of another generation is discarded and
    // rebuilt, while a checkpoint of another account stops the round.
    void anotherGenerationOrAccountIsNotMixedIn()
    {
        Workspace w;
        w.open(QStringLiteral("writable"));
        pullRound(w, {caseEntry(id(1), 3)}, 3);
        // The session moves to another generation: the old rows go first.
        QJsonObject record = w.record();
        QJsonObject session = record.value("session").toObject();
        session.insert("generation", id(55).replace(14, 1, "4"));
        record.insert("session", session);
        w.putRecord(record);
        const QString other = session.value("generation").toString();
        const QJsonObject request = w.journal().beginPull(true);
        QJsonObject page = pageReply(request, {caseEntry(id(2), 4)}, 4, 4, {}, false);
        // pageReply fills in the fixture's generation, so the page has to be given the session's
        // new one or it would not belong to this session.
        page.insert("generation", other);
        w.journal().stagePage(request, page);
        // The evidence is written by the apply step itself; the checks that follow hold although
        // this round is never confirmed.
        w.journal().applyPages([](auto&, auto&, auto&) -> qint64 { return 4; });
        QCOMPARE(w.keys("sync.evidence.zeduza.row."), QStringList{"sync.evidence.zeduza.row.case:" + id(2)});
        // The session is incremental and its cursor is already at 3, while the rows that covered
        // the earlier versions are gone. The new generation is therefore known only from there on,
        // and the checkpoint is not complete.
        QCOMPARE(checkpointOf(w).value("complete"), QJsonValue(false));

        // A checkpoint of another account is refused, not overwritten.
        QJsonObject foreign = checkpointOf(w);
        // Only the account is changed, so the refusal below can come from nothing else: generation
        // and through would both allow a round to 5.
        foreign.insert("accountId", id(9));
        w.journal().writeEvidence("checkpoint", foreign);
        const QJsonObject next = w.journal().beginPull(true);
        page = pageReply(next, {}, 5, 5, {}, false);
        page.insert("generation", other);
        w.journal().stagePage(next, page);
        QCOMPARE(errorOf([&] { w.journal().applyPages([](auto&, auto&, auto&) -> qint64 { return 5; }); }), kEvidence);
        QCOMPARE(checkpointOf(w).value("accountId"), QJsonValue(id(9)));
    }

    // The checkpoint is complete up to 3 when the pushes begin. The first receipt leaves a gap
    // after it and waits; the second starts exactly at 3 and is folded in.
    void receiptsFoldIntoAContiguousCheckpoint()
    {
        Workspace w;
        w.open(QStringLiteral("recovering"));
        pullRound(w, {caseEntry(id(1), 3)}, 3);
        setState(w, "writable");

        // A range that starts beyond the checkpoint stays a pending receipt.
        pushWith(w, receipt(1, 6, range(5, 6)));
        const QString receiptKey = "sync.evidence.zeduza.receipt." + sessionId + ".1";
        QCOMPARE(w.keys("sync.evidence.zeduza.receipt."), QStringList{receiptKey});
        QCOMPARE(checkpointOf(w).value("through").toInt(), 3);
        // The first push has to be acknowledged before another batch is frozen, as the next
        // receipt carries sequence 2. Acknowledging does not touch the evidence.
        w.journal().acknowledge(w.journal().ackRequest(), {{"acknowledgedSequence", 1}});

        // A joining range writes its rows, moves through and drops every receipt.
        pushWith(w, receipt(2, 4, range(3, 4)));
        QCOMPARE(w.keys("sync.evidence.zeduza.receipt."), QStringList());
        const QJsonObject checkpoint = checkpointOf(w);
        QCOMPARE(checkpoint.value("through").toInt(), 4);
        // The checkpoint remembers the receipt it last took in, here sequence 2, so that fact
        // outlives the receipt rows that were dropped.
        QCOMPARE(checkpoint.value("receiptAck").toObject().value("sequence").toInt(), 2);
        QCOMPARE(w.journal().readEvidence("row.case:" + id(7)).value("version").toInt(), 4);
    }

    // Covers the two ways a receipt contradicts what is known: other content already stored under
    // its id, and a range whose source is not the generation the batch was frozen for.
    void receiptRules()
    {
        Workspace w;
        w.open(QStringLiteral("writable"));
        // The same receipt twice passes; different content under its id fails.
        pushWith(w, receipt(1, 2, QJsonValue()));
        const QJsonObject stored = w.journal().readEvidence("receipt." + sessionId + ".1");
        QCOMPARE(stored.value("response").toObject().value("sequence").toInt(), 1);
        QJsonObject changed = stored;
        // The altered copy is planted under sequence 2 before the second push, so that push finds
        // a request under its own id that differs from the one it sent.
        changed.insert("request", QJsonObject{{"items", 2}});
        w.journal().writeEvidence("receipt." + sessionId + ".2", changed);
        w.journal().acknowledge(w.journal().ackRequest(), {{"acknowledgedSequence", 1}});
        QCOMPARE(errorOf([&] { pushWith(w, receipt(2, 3, QJsonValue())); }), kEvidence);
        // The refused receipt leaves the batch frozen, so the push is still open and not taken as
        // done.
        QVERIFY(w.record().contains("frozen"));

        // A range from another generation than the request's is refused.
        Workspace x;
        x.open(QStringLiteral("writable"));
        QJsonObject bad = range(0, 1);
        bad.insert("sourceGeneration", id(3));
        QCOMPARE(errorOf([&] { pushWith(x, receipt(1, 1, bad)); }), kEvidence);
    }

    // Group receipts bring their rows inside the recovery range, and a history receipt is split at
    // its clear. Both differ from the record module, whose rows come from the acknowledgements.
    void groupAndHistoryRows()
    {
        // A group row with a single case fails the whole receipt step.
        Workspace groups(QStringLiteral("zeduza-groups"));
        groups.open(QStringLiteral("recovering"));
        // An empty full round sets a complete checkpoint at 2, so that the receipts below, with
        // their range from 2 to 3, join it and their rows are really examined.
        const QJsonObject first = groups.journal().beginPull(false);
        QVERIFY(groups.journal().stagePage(first, pageReply(first, {}, 2, 2, {}, false)));
        groups.journal().applyPages([](auto&, auto&, auto&) -> qint64 { return 2; });
        groups.journal().confirmPull(groups.journal().commitPullRequest(), {{"committed", true}});
        auto groupRow = [](const QJsonArray& cases) {
            return QJsonObject{{"key", id(20)}, {"version", 3},
                    {"group", QJsonObject{{"id", id(20)}, {"folderId", id(21)}, {"name", "甲组"}, {"version", 3},
                                      {"updatedAtUtcMs", 1}, {"deleted", false}, {"caseIds", cases}}}};
        };
        // The sequence stays 1 for all three attempts, because a refused receipt leaves the same
        // batch waiting for its answer.
        auto groupReceipt = [&](const QJsonArray& cases) {
            QJsonObject recovery = range(2, 3);
            recovery.insert("rows", QJsonArray{groupRow(cases)});
            return QJsonObject{{"sessionId", sessionId}, {"sequence", 1}, {"requestHash", hash},
                    {"result", QJsonObject{{"recovery", recovery}}}};
        };
        QCOMPARE(errorOf([&] { pushWith(groups, groupReceipt({id(1)})); }), kEvidence);
        // Naming one case twice does not make two: the case ids have to be distinct, and only the
        // third attempt meets that.
        QCOMPARE(errorOf([&] { pushWith(groups, groupReceipt({id(1), id(1)})); }), kEvidence);
        QCOMPARE(errorOf([&] { pushWith(groups, groupReceipt({id(1), id(2)})); }), QString());
        QCOMPARE(groups.journal().readEvidence("row." + id(20)).value("version").toInt(), 3);

        // A history batch create, clear, create: evidence cleared, the clear's
        // control kept, and a receipt of the operations after the clear.
        Workspace history(QStringLiteral("zeduza-history"));
        history.open(QStringLiteral("writable"));
        // A bare checkpoint is enough here; it exists only so that its removal by the clear can be
        // seen.
        history.journal().writeEvidence("checkpoint", {{"accountId", account}});
        QVERIFY(history.journal().freezePrepared([](QSqlDatabase&, const QJsonObject& s) -> QJsonObject {
            // The batch is frozen at epoch 0 and holds one clear, and the reply below reports
            // epoch 1. The operation sequences 1 to 3 decide what falls before and after the
            // clear.
            return {{"generation", s.value("generation")}, {"datasetToken", s.value("replacementToken")}, {"epoch", 0},
                    {"operations", QJsonArray{QJsonObject{{"operation", "create"}, {"sequence", 1}},
                                           QJsonObject{{"operation", "clear"}, {"sequence", 2}},
                                           QJsonObject{{"operation", "create"}, {"sequence", 3}}}}};
        }));
        history.journal().acceptReceipt(history.journal().pushRequest(),
                {{"sessionId", sessionId}, {"sequence", 1}, {"requestHash", hash}, {"result", QJsonObject{{"epoch", 1}}}},
                [](auto&, auto&, auto&) {});
        QVERIFY(history.journal().readEvidence("checkpoint").isEmpty());
        // The control records sequence 2, the clear's own position, so the create at 1 counts as
        // cleared and the one at 3 does not.
        QCOMPARE(history.journal()
                         .readEvidence("control.history-clear." + sessionId + ".1")
                         .value("request")
                         .toObject()
                         .value("clearedThroughSequence")
                         .toInt(),
                2);
        // The stored request is cut down to the create at sequence 3. The evidenceType marks it as
        // such a remainder, so it is not mistaken for the whole request that was sent.
        const QJsonObject after = history.journal().readEvidence("receipt." + sessionId + ".1");
        QCOMPARE(after.value("request").toObject().value("operations").toArray().size(), 1);
        QCOMPARE(after.value("request").toObject().value("evidenceType"), QJsonValue("afterHistoryClear"));
    }

    void rowOrderAndDeletions()
    {
        // Group receipt rows: of two rows of one key the higher version wins,
        // a row at or below the checkpoint's through is skipped, and every
        // row then carries the receipt's through as its version.
        Workspace groups(QStringLiteral("zeduza-groups"));
        groups.open(QStringLiteral("recovering"));
        const QJsonObject first = groups.journal().beginPull(false);
        QVERIFY(groups.journal().stagePage(first, pageReply(first, {}, 2, 2, {}, false)));
        groups.journal().applyPages([](auto&, auto&, auto&) -> qint64 { return 2; });
        groups.journal().confirmPull(groups.journal().commitPullRequest(), {{"committed", true}});
        // The two distinct cases are fixed, so these rows pass the rule on case ids and only key,
        // version and name matter.
        auto row = [](int group, int version, const QString& name) {
            return QJsonObject{{"key", id(group)}, {"version", version},
                    {"group", QJsonObject{{"id", id(group)}, {"folderId", id(99)}, {"name", name}, {"version", version},
                                      {"updatedAtUtcMs", 1}, {"deleted", false}, {"caseIds", QJsonArray{id(1), id(2)}}}}};
        };
        QJsonObject recovery = range(2, 6);
        // Against a through of 2, group 20 is kept from its version 5 row although the version 4
        // row comes later in the array, and group 21 at version 2 is skipped as already covered.
        // The kept row is then stored with version 6, the end of the range.
        recovery.insert("rows", QJsonArray{row(20, 5, "新"), row(20, 4, "旧"), row(21, 2, "早")});
        pushWith(groups, {{"sessionId", sessionId}, {"sequence", 1}, {"requestHash", hash},
                                 {"result", QJsonObject{{"recovery", recovery}}}});
        const QJsonObject kept = groups.journal().readEvidence("row." + id(20));
        QCOMPARE(kept.value("group").toObject().value("name"), QJsonValue("新"));
        QCOMPARE(kept.value("version").toInt(), 6);
        QVERIFY(groups.journal().readEvidence("row." + id(21)).isEmpty());

        // A deleted record entity stays as a row whose entity has no payload.
        Workspace records;
        records.open(QStringLiteral("recovering"));
        pullRound(records, {caseEntry(id(7), 3)}, 3);
        QJsonObject deleted = receipt(1, 4, range(3, 4));
        // Qt's JSON getters return copies, so the changed acknowledgement has to be put back level
        // by level: into the array, the result and then the receipt.
        QJsonObject result = deleted.value("result").toObject();
        QJsonArray acks = result.value("acknowledgements").toArray();
        QJsonObject ack = acks.at(0).toObject();
        ack.insert("status", "deleted");
        acks.replace(0, ack);
        result.insert("acknowledgements", acks);
        deleted.insert("result", result);
        pushWith(records, deleted);
        const QJsonObject entityRow = records.journal().readEvidence("row.case:" + id(7));
        QCOMPARE(entityRow.value("entity").toObject().value("deleted"), QJsonValue(true));
        // The acknowledgement still carries a payload with a question, so the empty object shows
        // that a deletion does not store it. A missing payload would read as empty too.
        QCOMPARE(entityRow.value("entity").toObject().value("payload").toObject(), QJsonObject());
    }

    // Two full rounds at history epochs 2 and 3. The higher epoch shows that a clear happened
    // elsewhere, so the old epoch's rows and receipts go and a control is left as proof.
    void historyEpochMovesOn()
    {
        Workspace history(QStringLiteral("zeduza-history"));
        history.open(QStringLiteral("recovering"));
        auto round = [&](int historyEpoch, qint64 through) {
            const QJsonObject request = history.journal().beginPull(true);
            // The row's id is taken from the epoch, so id(2) and id(3) tell which round a
            // surviving row came from. The epoch is added by hand because pageReply does not set
            // one.
            QJsonObject page = pageReply(request,
                    {QJsonObject{{"id", id(historyEpoch)}, {"key", id(historyEpoch)}, {"version", through}}}, through,
                    through, {}, false);
            page.insert("epoch", historyEpoch);
            QVERIFY(history.journal().stagePage(request, page));
            history.journal().applyPages([through](auto&, auto&, auto&) -> qint64 { return through; });
        };
        round(2, 5);
        QCOMPARE(history.journal().readEvidence("checkpoint").value("historyEpoch").toInt(), 2);
        // A planted receipt of the same account, which has to disappear together with the rows of
        // epoch 2.
        history.journal().writeEvidence("receipt.x.1", {{"accountId", account}});
        round(3, 6);
        QCOMPARE(history.journal().readEvidence("checkpoint").value("historyEpoch").toInt(), 3);
        QVERIFY(history.journal().readEvidence("receipt.x.1").isEmpty());
        QVERIFY(history.journal().readEvidence("row." + id(2)).isEmpty());
        QVERIFY(!history.journal().readEvidence("row." + id(3)).isEmpty());
        // The key joins the old and the new epoch, 2 and 3, and the response keeps the through of
        // the round that noticed the change.
        const QJsonObject observed = history.journal().readEvidence("control.history-clear.observed.2.3");
        QCOMPARE(observed.value("request").toObject().value("sourceEpoch").toInt(), 2);
        QCOMPARE(observed.value("response").toObject().value("through").toInt(), 6);
    }

    // Shows what it takes to retire a receipt without a range: neither its acknowledgement nor a
    // confirmed incremental round is enough, but a confirmed full round is.
    void confirmedCompleteRoundDropsReceipts()
    {
        Workspace w;
        // The cursor starts at 1 with no checkpoint stored, so the versions up to 1 have no
        // evidence and the incremental round that follows cannot be complete.
        w.open(QStringLiteral("writable"), 1);
        pushWith(w, receipt(1, 2, QJsonValue()));
        w.journal().acknowledge(w.journal().ackRequest(), {{"acknowledgedSequence", 1}});
        QCOMPARE(w.keys("sync.evidence.zeduza.receipt.").size(), 1);
        // An incremental round without a complete record keeps the receipt.
        QJsonObject request = w.journal().beginPull(false);
        w.journal().stagePage(request, pageReply(request, {caseEntry(id(1), 2)}, 2, 2, {}, false));
        w.journal().applyPages([](auto&, auto&, auto&) -> qint64 { return 2; });
        w.journal().confirmPull(w.journal().commitPullRequest(), {{"committed", true}});
        QCOMPARE(w.keys("sync.evidence.zeduza.receipt.").size(), 1);
        // A complete one confirmed by the server supersedes it.
        setState(w, "recovering");
        // The recovering state makes this a full round, and its through of 3 lies beyond the
        // receipt's version 2, so the checkpoint covers what the receipt proved.
        pullRound(w, {caseEntry(id(1), 2)}, 3);
        QCOMPARE(w.keys("sync.evidence.zeduza.receipt."), QStringList());
    }
};

SHIYUAN_TEST(JournalEvidenceTest)
#include "JournalEvidenceTest.moc"
