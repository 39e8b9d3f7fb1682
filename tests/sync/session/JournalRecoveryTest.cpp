// Recovery, renewal, the dataset generation answer, the cleared-dataset
// journal and capacity, and the read-only questions a run asks first.

#include "JournalFixture.h"
#include "store/SyncProtocolFailure.h"
#include "support/TestRegistry.h"

#include <QJsonDocument>
#include <QTest>

using namespace journalfix;

namespace {

// errorOf gives the text of what a step throws and an empty string when it succeeds, so a
// comparison with this text proves both the refusal and its kind.
const QString kFailure = QString::fromUtf8(session::kJournalFailure);

// Pads n with zeros to twelve decimal digits, so id(5) ends in 000000000005. The fixed groups give
// the text the form of a version 4 UUID.
QString id(int n)
{
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

// Writes nothing, so the record changes seen after acceptReceipt or recover come from the journal
// itself and not from a module's receipt handling.
const auto noReceipt = [](QSqlDatabase&, const QJsonObject&, const QJsonObject&) {};

// Session and hash are the fixture's constants. With sequence 1 the receipt answers the push that
// freezeOne prepares on a newly opened workspace.
QJsonObject pushReceipt(qint64 sequence)
{
    return {{"sessionId", sessionId}, {"sequence", sequence}, {"requestHash", hash}, {"result", QJsonObject()}};
}

// Brings the journal to the state where a push is frozen but unanswered. The workspace must be
// open, because the body is built from its session. A failing QVERIFY returns from this helper
// only, so the calling test would carry on after the failure is recorded.
void freezeOne(Workspace& w)
{
    QVERIFY(w.journal().freezePrepared([](QSqlDatabase&, const QJsonObject& s) -> QJsonObject {
        // The session's replacementToken goes into the body under the name datasetToken, while the
        // generation keeps its name.
        return {{"generation", s.value("generation")}, {"datasetToken", s.value("replacementToken")}, {"items", 1}};
    }));
}

// Writes a metadata row directly, past the journal's own checks, so a test can set up states that
// belong to other parts of the store. Replacing lets one test write the same key again with a new
// value.
void putMeta(Workspace& w, const QString& key, const QJsonObject& value)
{
    w.store().execute("INSERT OR REPLACE INTO metadata(key,value) VALUES(?,?)",
            {key, QString::fromUtf8(QJsonDocument(value).toJson(QJsonDocument::Compact))});
}

// Builds the server's answer about a dataset. The same value for source and target together with
// cleared is a contradiction, which renewalAndClearedSession uses as a refusal case.
QJsonObject answerOf(const QString& source, const QString& target, bool known, bool cleared)
{
    return {{"sourceGeneration", source}, {"generation", target}, {"replacementToken", token}, {"known", known},
            {"cleared", cleared}};
}

} // namespace

// Qt Test runs the private slots as test functions and feeds recoverDecisions from the slot with
// the _data suffix. The tests build their own Workspace objects, so no state passes from one to
// the next.
class JournalRecoveryTest : public QObject {
    Q_OBJECT

private slots:
    // Pairs what the journal holds with what the server reports. In these rows a frozen push
    // accepts processed or notProcessed, a pending ack accepts acknowledged, and a journal holding
    // nothing accepts settled.
    void recoverDecisions_data()
    {
        QTest::addColumn<QString>("holds");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("after");  // which of frozen/ack remain
        // The receipt inside the resolution does the work of the lost push reply: the frozen body
        // goes and an ack takes its place.
        QTest::newRow("frozen processed") << "frozen" << "processed" << true << "ack";
        // The server never took the push, so neither a frozen body nor an ack is left, and the
        // release callback runs.
        QTest::newRow("frozen notProcessed") << "frozen" << "notProcessed" << true << "";
        QTest::newRow("frozen settled") << "frozen" << "settled" << false << "frozen";
        QTest::newRow("frozen acknowledged") << "frozen" << "acknowledged" << false << "frozen";
        // Recovery alone does not remove the ack. It still has to be confirmed before the session
        // can be renewed.
        QTest::newRow("ack acknowledged") << "ack" << "acknowledged" << true << "ack";
        QTest::newRow("ack settled") << "ack" << "settled" << false << "ack";
        // With nothing pending there is nothing to resolve, yet the record is still marked for
        // renewal.
        QTest::newRow("nothing settled") << "" << "settled" << true << "";
        QTest::newRow("nothing processed") << "" << "processed" << false << "";
    }

    void recoverDecisions()
    {
        QFETCH(QString, holds);
        QFETCH(QString, status);
        QFETCH(bool, accepted);
        QFETCH(QString, after);
        Workspace w(QStringLiteral("zeduza-groups"));
        w.open();
        if (!holds.isEmpty()) {
            // The ack case passes through here too, because an ack comes from accepting the
            // receipt of a frozen push.
            freezeOne(w);
        }
        if (holds == "ack") {
            w.journal().acceptReceipt(w.journal().pushRequest(), pushReceipt(1), noReceipt);
        }
        const QJsonObject request = w.journal().recoverRequest();
        // isNull is false for a missing key in QJsonObject, so these two checks also prove that
        // request and ack are present, with JSON null for what the journal does not hold.
        QCOMPARE(request.value("request").isNull(), holds != "frozen");
        QCOMPARE(request.value("ack").isNull(), holds != "ack");
        int released = 0;
        QJsonObject resolution{{"status", status}};
        if (status == "processed") {
            // A processed answer must carry its receipt; recoverRefusals shows the same status
            // refused without one.
            resolution.insert("receipt", pushReceipt(1));
        }
        const QString before = w.recordText();
        const QString error = errorOf([&] {
            // The reply always names the fixture's session and sequence 1, so the outcome depends
            // only on the status and on what the journal holds.
            w.journal().recover(request, {{"sessionId", sessionId}, {"sequence", 1}, {"resolution", resolution}},
                    noReceipt, [&](QSqlDatabase&, const QJsonObject&) { ++released; });
        });
        QCOMPARE(error, accepted ? QString() : kFailure);
        const QJsonObject record = w.record();
        if (!accepted) {
            // A refusal must leave the record the same to the last character, so the user's
            // pending push is not lost by a wrong answer.
            QCOMPARE(w.recordText(), before);
            return;
        }
        // An accepted recovery does not make the old session usable again; renew stays set until
        // finishRecovery has run.
        QCOMPARE(record.value("renew"), QJsonValue(true));
        QCOMPARE(record.contains("frozen"), after == "frozen");
        QCOMPARE(record.contains("ack"), after == "ack");
        // Releasing hands the push back to the module, which is right only if the server did not
        // process it. After processed it would send the same changes twice.
        QCOMPARE(released, status == "notProcessed" ? 1 : 0);
    }

    // One request serves the whole test. That works because a refusal leaves the record unchanged,
    // so the request still matches it at the next attempt.
    void recoverRefusals()
    {
        Workspace w(QStringLiteral("zeduza-groups"));
        w.open();
        freezeOne(w);
        const QJsonObject request = w.journal().recoverRequest();
        const QJsonObject notProcessed{{"status", "notProcessed"}};
        const auto release = [](QSqlDatabase&, const QJsonObject&) {};
        const QString before = w.recordText();
        // Another sequence, another session, a stale body, a processed status without receipt.
        for (const QJsonObject& reply :
                {QJsonObject{{"sessionId", sessionId}, {"sequence", 2}, {"resolution", notProcessed}},
                        QJsonObject{{"sessionId", id(5)}, {"sequence", 1}, {"resolution", notProcessed}},
                        QJsonObject{{"sessionId", sessionId}, {"sequence", 1},
                                {"resolution", QJsonObject{{"status", "processed"}}}}}) {
            // The request is valid here, so the refusal comes from the reply: sequence 2 for a
            // push numbered 1, a session other than the fixture's, or processed without a receipt.
            QCOMPARE(errorOf([&] { w.journal().recover(request, reply, noReceipt, release); }), kFailure);
        }
        QJsonObject stale = request;
        // Now the reply is right and the request is not. The journal must notice that the body it
        // is given is no longer the one its record would produce.
        stale.insert("sequence", 2);
        QCOMPARE(errorOf([&] {
            w.journal().recover(stale, {{"sessionId", sessionId}, {"sequence", 1}, {"resolution", notProcessed}},
                    noReceipt, release);
        }),
                kFailure);
        QCOMPARE(w.recordText(), before);

        // A restored backup while the module's outbox holds entries: the
        // release is undone with everything else.
        const QString failure = errorOf([&] {
            // The callback writes an outbox row during the release, so the check for waiting
            // entries has to see what the release itself has put back.
            w.journal().recover(request,
                    {{"sessionId", sessionId}, {"sequence", 1}, {"resolution", notProcessed}, {"backupRestored", true}},
                    noReceipt, [&](QSqlDatabase&, const QJsonObject&) {
                        putMeta(w, "sync.outbox.groups.00000001", {{"dispatched", false}});
                    });
        });
        // This case has its own message instead of the general one, because the user has to
        // compare the data before syncing again.
        QCOMPARE(failure, QStringLiteral("旧备份中的待上传改动无法自动核实，本机资料已保留，请先核对后再同步"));
        // The callback did insert a row, so an empty list shows that its write was rolled back
        // together with the journal's changes.
        QCOMPARE(w.keys("sync.outbox.groups."), QStringList());
        QCOMPARE(w.recordText(), before);
    }

    // The same acknowledged answer keeps the ack in recoverDecisions. With backupRestored set the
    // ack is dropped at once, while renew is set in both cases.
    void backupRestoredDropsTheAck()
    {
        Workspace w(QStringLiteral("zeduza-groups"));
        w.open();
        freezeOne(w);
        w.journal().acceptReceipt(w.journal().pushRequest(), pushReceipt(1), noReceipt);
        // The release callback is empty here, since an acknowledged push has nothing to give back.
        w.journal().recover(w.journal().recoverRequest(),
                {{"sessionId", sessionId}, {"sequence", 1}, {"resolution", QJsonObject{{"status", "acknowledged"}}},
                        {"backupRestored", true}},
                noReceipt, {});
        QVERIFY(!w.record().contains("ack"));
        QCOMPARE(w.record().value("renew"), QJsonValue(true));
    }

    // Carries one journal through renewal, retirement and the fresh journal that follows. The
    // steps build on each other, so moving a block changes the state that the later checks start
    // from.
    void renewalAndClearedSession()
    {
        Workspace w(QStringLiteral("zeduza-groups"));
        w.open();
        freezeOne(w);
        w.journal().acceptReceipt(w.journal().pushRequest(), pushReceipt(1), noReceipt);
        w.journal().recover(w.journal().recoverRequest(),
                {{"sessionId", sessionId}, {"sequence", 1}, {"resolution", QJsonObject{{"status", "acknowledged"}}}},
                noReceipt, {});
        // Renewal waits for the acknowledgement.
        QCOMPARE(errorOf([&] { w.journal().finishRecovery(); }), kFailure);
        // The ack and the renew mark are both still set, and in that state no further push may be
        // frozen.
        QCOMPARE(errorOf([&] { w.journal().freezePrepared([](auto&, auto&) { return QJsonObject(); }); }), kFailure);
        QJsonObject record = w.record();
        // Edits the record by hand to the state after a confirmed ack. Sequence 2 makes the later
        // reset to 1 visible, and capacityCleanup is there to show that it survives renewal.
        record.remove("ack");
        record.insert("sequence", 2);
        record.insert("capacityCleanup", true);
        w.putRecord(record);
        // A leftover staged page, which renewal must throw away because it belongs to the session
        // that ends.
        putMeta(w, "sync.pages.zeduza-groups.page.0", {});
        // Kept from before the renewal, since finishRecovery overwrites the field.
        const QString oldRecovery = record.value("recoveryId").toString();
        w.journal().finishRecovery();
        record = w.record();
        // The numbering begins again for the next session: sequence 2 becomes 1 and the cursor
        // returns to 0.
        QCOMPARE(record.value("sequence").toInt(), 1);
        QCOMPARE(record.value("cursor").toInt(), 0);
        QVERIFY(!record.contains("session") && !record.contains("renew"));
        // Both halves matter: a changed value that is not a valid id would pass the first check
        // alone.
        QVERIFY(record.value("recoveryId").toString() != oldRecovery && session::isSyncUuid(record.value("recoveryId")));
        QCOMPARE(record.value("capacityCleanup"), QJsonValue(true));
        QCOMPARE(w.keys("sync.pages."), QStringList());

        // The basis of a groups journal without a session and without an
        // ownership row is empty; with the row it is the row's generation.
        QCOMPARE(w.journal().localGeneration(), QString());
        // The ownership row uses the short name groups, while page and evidence keys use the full
        // module name zeduza-groups. Mixing the two would write a row that the journal does not
        // look up.
        putMeta(w, "sync.local.groups", {{"accountId", account}, {"generation", generation}});
        QCOMPARE(w.journal().localGeneration(), generation);

        // A cleared answer that keeps the generation is refused whole: no retirement row.
        QCOMPARE(errorOf([&] { w.journal().recordRetirement(answerOf(generation, generation, true, true)); }),
                kFailure);
        QCOMPARE(w.keys("sync.retirement."), QStringList());
        // A new generation the server does not know is refused.
        QCOMPARE(errorOf([&] { w.journal().recordRetirement(answerOf(generation, id(8), false, false)); }), kFailure);

        // The cleared answer: evidence cleared, the control kept, cloudClear set.
        w.journal().writeEvidence("row.x", {{"key", "x"}});
        const QJsonObject cleared = answerOf(generation, id(8), true, true);
        w.journal().recordRetirement(cleared);
        // The comparison is with the exact list: row.x must be gone, and the one row left is the
        // retirement control, keyed by the generation that was retired.
        QCOMPARE(w.keys("sync.evidence.zeduza-groups."),
                QStringList{"sync.evidence.zeduza-groups.control.retirement." + generation});
        // The answer is stored whole in the record, where prepareClearedSession finds it.
        QCOMPARE(w.record().value("cloudClear").toObject(), cleared);
        QCOMPARE(w.journal().readEvidence("control.retirement." + generation).value("scope"),
                QJsonValue("control:retirement:zeduza-groups"));
        // The same answer again leaves the evidence alone.
        w.journal().writeEvidence("row.y", {{"key", "y"}});
        w.journal().recordRetirement(cleared);
        QVERIFY(w.keys("sync.evidence.zeduza-groups.").contains("sync.evidence.zeduza-groups.row.y"));

        // The fresh journal of the cleared dataset, made once.
        w.journal().prepareClearedSession();
        record = w.record();
        // The prepared mark is added inside the stored answer and tells a later call that the work
        // is done.
        QCOMPARE(record.value("cloudClear").toObject().value("prepared"), QJsonValue(true));
        // QJsonObject returns its keys sorted, hence the alphabetical list. Being exact, it also
        // shows that capacityCleanup, which renewal kept, is dropped here.
        QCOMPARE(QStringList(record.keys()), (QStringList{"accountId", "cloudClear", "cursor", "installationId",
                                                       "journalVersion", "module", "recoveryId", "sequence",
                                                       "serverEpoch"}));
        const QString prepared = w.recordText();
        w.journal().prepareClearedSession();
        // Comparing text instead of chosen fields proves that the second call changes nothing at
        // all in the record.
        QCOMPARE(w.recordText(), prepared);
    }

    // Preparing the cleared session drops the frozen push, so it has to wait while that push holds
    // creates the server has not confirmed. Otherwise the only trace of what was sent could be
    // lost.
    void clearedSessionWaitsForUnconfirmedCreates()
    {
        Workspace w;
        w.open();
        putMeta(w, "sync.local.zeduza", {{"accountId", account}, {"generation", generation}});
        QJsonObject record = w.record();
        // The frozen push is written straight into the record, with just the fields that identify
        // the created entity.
        record.insert("frozen", QJsonObject{{"mutations", QJsonArray{QJsonObject{{"operation", "create"},
                                                            {"entityType", "folder"}, {"entityId", id(1)}}}}});
        record.insert("cloudClear", answerOf(generation, id(8), true, true));
        w.putRecord(record);
        // No entity row exists yet for the folder, which counts as unconfirmed.
        QVERIFY(w.journal().frozenCreatesUnconfirmed());
        QCOMPARE(errorOf([&] { w.journal().prepareClearedSession(); }), kFailure);
        // A row with serverVersion 0 is no proof either. Only the positive version written next
        // shows that the server has the folder.
        putMeta(w, "sync.entity.zeduza.folder." + id(1), {{"serverVersion", 0}});
        QVERIFY(w.journal().frozenCreatesUnconfirmed());
        putMeta(w, "sync.entity.zeduza.folder." + id(1), {{"serverVersion", 3}});
        QVERIFY(!w.journal().frozenCreatesUnconfirmed());
        // Notes, updates and deletes never count.
        record.insert("frozen", QJsonObject{{"mutations",
                QJsonArray{QJsonObject{{"operation", "create"}, {"entityType", "note"}, {"entityId", id(2)}},
                        QJsonObject{{"operation", "update"}, {"entityType", "case"}, {"entityId", id(3)}}}}});
        w.putRecord(record);
        QVERIFY(!w.journal().frozenCreatesUnconfirmed());
        w.journal().prepareClearedSession();
        // With nothing left to wait for, the call that was refused above goes through and removes
        // the frozen push.
        QVERIFY(!w.record().contains("frozen"));
    }

    // Covers the capacity code and the preferences question together, because both look at the
    // frozen push set up below.
    void capacityAndPreferencesWithoutBase()
    {
        Workspace w;
        w.open();
        // Nothing is frozen yet, so there is no push that the capacity answer could refer to.
        QCOMPARE(errorOf([&] { w.journal().recordCapacityError("SYNC_NOTE_LIMIT"); }), kFailure);
        QJsonObject record = w.record();
        // A preferences update with base version 0 serves both halves: it is the frozen push for
        // the capacity code and the one without a base for the later question.
        record.insert("frozen", QJsonObject{{"mutations", QJsonArray{QJsonObject{{"operation", "update"},
                                                            {"entityType", "preferences"}, {"baseServerVersion", 0}}}}});
        w.putRecord(record);
        // A code that does not speak of capacity is ignored without an error, unlike the call
        // without a frozen push.
        w.journal().recordCapacityError("SYNC_STORAGE_ERROR");
        QVERIFY(!w.record().contains("capacityError"));
        w.journal().recordCapacityError("SYNC_NOTE_LIMIT");
        QCOMPARE(w.record().value("capacityError"), QJsonValue("SYNC_NOTE_LIMIT"));
        // Without the workspace's record outbox there is no clean-up to begin.
        QVERIFY(!w.journal().beginCapacityRecovery());
        QVERIFY(!w.record().contains("capacityCleanup"));
        // Other modules never keep a capacity code.
        Workspace groups(QStringLiteral("zeduza-groups"));
        groups.open();
        freezeOne(groups);
        // A push is frozen here as well, so it is the module that makes the journal ignore the
        // code.
        groups.journal().recordCapacityError("SYNC_NOTE_LIMIT");
        QVERIFY(!groups.record().contains("capacityError"));

        QVERIFY(w.journal().frozenPreferencesWithoutBase());
        // A known server version for the preferences answers the question, although the frozen
        // body itself still says 0.
        putMeta(w, "sync.entity.zeduza.preferences.preferences", {{"serverVersion", 2}});
        QVERIFY(!w.journal().frozenPreferencesWithoutBase());
        // This journal also holds a frozen push, but not one with a preferences update.
        QVERIFY(!groups.journal().frozenPreferencesWithoutBase());
        // From here the run counts as superseded, and even a read-only question must fail with
        // that message. The flag stays false, so checks that need a current run belong above this
        // line.
        w.current_ = false;
        QCOMPARE(errorOf([&] { w.journal().frozenPreferencesWithoutBase(); }),
                QString::fromUtf8(session::kRunSuperseded));
    }

    void upToDateNeedsProofFromEveryPlace()
    {
        // A module at through 40 on the server's generation, with a complete
        // checkpoint there; each case below takes one proof away.
        using Change = std::function<void(Workspace&, QJsonObject& head)>;
        // The name clean is also the expected result: the loop below expects true for that case
        // and false for the others, so renaming it would turn the test round.
        const QList<QPair<QString, Change>> cases{
                {"clean", [](Workspace&, QJsonObject&) {}},
                {"head absent", [](Workspace&, QJsonObject& h) { h.insert("present", false); }},
                {"head without through", [](Workspace&, QJsonObject& h) { h.remove("through"); }},
                {"head ahead", [](Workspace&, QJsonObject& h) { h.insert("through", 41); }},
                {"checkpoint incomplete",
                        [](Workspace& w, QJsonObject&) {
                            // Reads the checkpoint and writes it back with one field changed, so
                            // that only completeness is missing and the generation, token and
                            // position still agree.
                            QJsonObject c = w.journal().readEvidence("checkpoint");
                            c.insert("complete", false);
                            w.journal().writeEvidence("checkpoint", c);
                        }},
                {"no checkpoint",
                        [](Workspace& w, QJsonObject&) {
                            // Removes all evidence rows, the checkpoint among them, which must
                            // count as unknown and not as up to date.
                            w.store().execute("DELETE FROM metadata WHERE key LIKE 'sync.evidence.%'");
                        }},
                {"pending ack",
                        [](Workspace& w, QJsonObject&) {
                            QJsonObject r = w.record();
                            r.insert("ack", QJsonObject{{"sessionId", sessionId}, {"sequence", 1}, {"requestHash", hash}});
                            w.putRecord(r);
                        }},
                {"prepared cloudClear",
                        [](Workspace& w, QJsonObject&) {
                            QJsonObject r = w.record();
                            QJsonObject clear = answerOf(generation, id(8), true, true);
                            // Even a cleared dataset whose fresh journal is already prepared is
                            // not up to date, since its new content has not been fetched.
                            clear.insert("prepared", true);
                            r.insert("cloudClear", clear);
                            w.putRecord(r);
                        }},
                {"open review", [](Workspace& w, QJsonObject&) { putMeta(w, "sync.review.groups.membership.x", {}); }},
                {"ownership of another generation",
                        [](Workspace& w, QJsonObject&) {
                            // The row names the right account, so only the generation differs.
                            putMeta(w, "sync.local.groups", {{"accountId", account}, {"generation", id(8)}});
                        }},
                {"no ownership row",
                        [](Workspace& w, QJsonObject&) { w.store().execute("DELETE FROM metadata WHERE key='sync.local.groups'"); }},
        };
        for (const auto& [name, change] : cases) {
            // A new workspace for each case keeps one removed proof from affecting the next.
            Workspace w(QStringLiteral("zeduza-groups"));
            w.open(QStringLiteral("writable"), 40);
            putMeta(w, "sync.local.groups", {{"accountId", account}, {"generation", generation}});
            w.journal().writeEvidence("checkpoint", {{"accountId", account}, {"serverEpoch", epoch},
                    {"generation", generation}, {"replacementToken", token}, {"through", 40}, {"complete", true}});
            QJsonObject head{{"present", true}, {"generation", generation}, {"replacementToken", token}, {"through", 40}};
            // Runs after the whole state is in place, because some changes edit or delete rows
            // written just above.
            change(w, head);
            QVERIFY2(w.journal().upToDate(head) == (name == "clean"), qPrintable(name));
        }

        // History: the ownership row must exist but carries no generation.
        Workspace history(QStringLiteral("zeduza-history"));
        history.open(QStringLiteral("writable"), 40);
        history.journal().writeEvidence("checkpoint", {{"accountId", account}, {"serverEpoch", epoch},
                {"generation", generation}, {"replacementToken", token}, {"through", 40}, {"complete", true}});
        const QJsonObject head{{"present", true}, {"generation", generation}, {"replacementToken", token}, {"through", 40}};
        // The checkpoint and the head already agree at 40; the missing ownership row alone gives
        // the no.
        QVERIFY(!history.journal().upToDate(head));
        putMeta(history, "sync.local.history", {{"accountId", account}});
        QVERIFY(history.journal().upToDate(head));
        // The ownership row has no generation, so for this module the value must come from
        // somewhere else than that row.
        QCOMPARE(history.journal().localGeneration(), generation);
        // The question at open has its own conditions: it says no here although upToDate has just
        // said yes for the same state.
        QVERIFY(!history.journal().upToDateAtOpen());
    }

    // Decides from the session reply alone, without a separate head. The revision, the cursor and
    // the checkpoint must all stand at 12.
    void upToDateAtOpen()
    {
        Workspace w;
        w.journal().initialize();
        QJsonObject record = w.record();
        // Set before the session is accepted, because a reply whose cursor lies beyond the local
        // one is refused.
        record.insert("cursor", 12);
        w.putRecord(record);
        QJsonObject reply = openReply("writable", 0, 0, 12);
        reply.insert("datasetRevision", 12);
        w.journal().acceptSession(reply, 0);
        putMeta(w, "sync.local.zeduza", {{"accountId", account}, {"generation", generation}});
        w.journal().writeEvidence("checkpoint", {{"accountId", account}, {"serverEpoch", epoch},
                {"generation", generation}, {"replacementToken", token}, {"through", 12}, {"complete", true}});
        QVERIFY(w.journal().upToDateAtOpen());
        // A minimum cursor above the revision, or one outbox row, says no.
        reply.insert("minimumCursor", 13);
        // The same session may be accepted again, and its new values replace the stored ones. A
        // minimum of 13 against revision 12 is enough for a no.
        w.journal().acceptSession(reply, 0);
        QVERIFY(!w.journal().upToDateAtOpen());
        reply.insert("minimumCursor", 0);
        // Takes the minimum back to 0, so the outbox row is the only reason for the next no.
        w.journal().acceptSession(reply, 0);
        putMeta(w, "sync.outbox.zeduza.00000001", {});
        QVERIFY(!w.journal().upToDateAtOpen());
        // An ownership row of another account makes the basis unreadable.
        putMeta(w, "sync.local.zeduza", {{"accountId", id(4)}, {"generation", generation}});
        // A row of another account raises an error instead of giving an empty generation, which
        // would read like a journal that simply has no basis yet.
        QCOMPARE(errorOf([&] { w.journal().localGeneration(); }), kFailure);
    }
};

// The moc include after this line must stay: the class has Q_OBJECT and is defined in a source
// file, so its meta-object code is compiled in from there.
SHIYUAN_TEST(JournalRecoveryTest)
#include "JournalRecoveryTest.moc"
