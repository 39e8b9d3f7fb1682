// A sync step killed for real: a child process runs the journal up to a named
// point, the test kills it with SIGKILL there and reopens the workspace, which
// must hold the state of the last committed step and resume from it.

#include "JournalFixture.h"
#include "store/SyncChangeQueue.h"
#include "support/ChildProcess.h"
#include "support/TestRegistry.h"

#include <QFile>
#include <QJsonDocument>
#include <QSqlQuery>
#include <QTest>

#include <unistd.h>

using namespace journalfix;

namespace {

const QString caseId = QStringLiteral("00000000-0000-4000-8000-000000000001");

// Leaves the request body in the workspace folder, where the test reads it back with sentBody
// after the kill. If the file can't be opened or nothing is written, the child ends at once with
// exit code 5, so a run without a saved body does not go on to its kill point.
void saveBody(const QString& dir, const QJsonObject& body)
{
    QFile file(dir + "/sent.json");
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(body).toJson()) <= 0) {
        ::_exit(5);
    }
    // Closing hands the buffered bytes to the system. Bytes still held in this process would be
    // lost with SIGKILL, and the test would read an empty or cut body.
    file.close();
}

// A missing or unreadable file gives an empty object instead of an error, so callers have to check
// for emptiness before they rely on a comparison or a count.
QJsonObject sentBody(const QString& dir)
{
    QFile file(dir + "/sent.json");
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
}

// Builds the reply the server would give. Session and sequence are copied from the body itself,
// because a receipt whose sequence differs from the request is refused.
QJsonObject pushReceipt(const QJsonObject& body)
{
    return QJsonObject{{"sessionId", body.value("sessionId")},
            {"sequence", body.value("sequence")},
            {"requestHash", hash},
            {"result", QJsonObject{}}};
}

// A receipt handler without effects, for steps the test runs itself after the restart. It does not
// write the "receipt-applied" row, so that row can come from the child alone.
const auto markReceipt = [](QSqlDatabase&, const QJsonObject&, const QJsonObject&) {};

// The child's run: a push or a pull, stopping at the named point.
void runChild(const QString& dir, const QString& point)
{
    // A point is either tested by name at its place or is the last stop of its branch: "received",
    // "renewed" and "applied" are the final reached() of the push, recovery and pull. The request
    // body is saved before each kill, except at "applying", where no commit body exists yet.
    Workspace w(dir, "zeduza");
    SyncChangeQueue& queue = w.store().trackSyncChanges(account, generation, false);
    if (point == "push-sent" || point == "receipt-applying" || point == "received") {
        // The batch has to be frozen first, since pushRequest is empty while nothing is frozen.
        w.journal().freezeNext(queue);
        const QJsonObject body = w.journal().pushRequest();
        saveBody(dir, body);
        if (point == "push-sent") {
            childprocess::reached();
        }
        w.journal().acceptReceipt(body, pushReceipt(body), [&](QSqlDatabase&, const QJsonObject&, const QJsonObject&) {
            // A marker row written from inside the handler. After the restart it shows whether the
            // accept step was committed: absent for "receipt-applying", present for "received".
            w.store().execute("INSERT INTO metadata(key,value) VALUES('receipt-applied','1')");
            if (point == "receipt-applying") {
                // Killed here, the handler has written its row but acceptReceipt has not returned,
                // so the write must be undone on reopening.
                childprocess::reached();
            }
        });
        childprocess::reached();
    }
    if (point == "releasing" || point == "recovered" || point == "renewed") {
        // The server lost the session: what became of the frozen batch is
        // asked with "recover", the batch was not processed.
        w.journal().freezeNext(queue);
        const QJsonObject body = w.journal().recoverRequest();
        saveBody(dir, body);
        // Sequence 1 is the number of the first batch of this workspace. With the answer
        // "notProcessed" the journal hands the frozen batch to the last callback, which puts it
        // back into the outbox through release.
        w.journal().recover(body,
                {{"sessionId", sessionId}, {"sequence", 1}, {"resolution", QJsonObject{{"status", "notProcessed"}}}},
                markReceipt, [&](QSqlDatabase&, const QJsonObject& frozen) {
                    queue.release(frozen, true);
                    // The release has run but recover has not finished. The test expects the
                    // entries to be still dispatched and the batch still frozen.
                    if (point == "releasing") {
                        childprocess::reached();
                    }
                });
        // Between the two steps the batch is back in the outbox and the record carries "renew",
        // while finishRecovery has yet to drop the old session.
        if (point == "recovered") {
            childprocess::reached();
        }
        w.journal().finishRecovery();
        childprocess::reached();
    }
    const QJsonObject request = w.journal().beginPull(false);
    // A single page with one case is enough to complete the download, so applyPages can follow
    // directly.
    w.journal().stagePage(request, pageReply(request, {caseEntry(caseId, 4)}, 4, 4, {}, false));
    // The callback reads staged page 0 and returns 4, which becomes the record's cursor. The
    // marker row shows after the restart whether the application was committed.
    w.journal().applyPages([&](QSqlDatabase&, const QJsonObject&, const auto& read) -> qint64 {
        read(0);
        w.store().execute("INSERT INTO metadata(key,value) VALUES('pages-applied','1')");
        if (point == "applying") {
            childprocess::reached();
        }
        return 4;
    });
    // The commit body exists once applyPages has returned. It is saved so that the test can check
    // that the restarted journal produces the same one.
    saveBody(dir, w.journal().commitPullRequest());
    childprocess::reached();
}

// Prepares a workspace with an open session and one folder in the outbox.
void prepare(const QString& dir)
{
    // The folder is added while tracking is on, so the edit is recorded in the outbox, and the
    // session is opened because a push needs one. The workspace closes when this function returns,
    // before the child opens the same folder.
    Workspace w(dir, "zeduza");
    w.store().trackSyncChanges(account, generation, false);
    w.store().addFolder(QStringLiteral("甲"));
    w.open();
}

// The child's routine: the workspace folder and the point to be killed at.
int journalRun(const QStringList& arguments)
{
    runChild(arguments.at(0), arguments.at(1));
    // Reached when the run ends without having been killed. The code differs from the 5 of
    // saveBody, so the two endings can be told apart.
    return 3;
}

// Starts journalRun by its registered name in a child process. The order of the arguments must
// match journalRun, which takes the folder first and the point second.
bool killAt(const QString& dir, const QString& point)
{
    return childprocess::killAtPoint("journalRun", {dir, point});
}

// Tells whether a marker row of the child survived, which means that the step that wrote it was
// committed.
bool hasRow(Workspace& w, const QString& key)
{
    return w.store().execute("SELECT 1 FROM metadata WHERE key=?", {key}).next();
}

} // namespace

SHIYUAN_TEST_CHILD(journalRun)

class JournalKillTest : public QObject {
    Q_OBJECT

private slots:
    void killedDuringPush_data()
    {
        QTest::addColumn<QString>("point");
        // The three points lie before the receipt is accepted, inside its handler and after it is
        // committed.
        QTest::newRow("push sent") << "push-sent";
        QTest::newRow("receipt applying") << "receipt-applying";
        QTest::newRow("receipt accepted") << "received";
    }

    // The request is never rebuilt: after the restart the same body is sent
    // again (or only its acknowledgement), and the outbox holds no second copy.
    void killedDuringPush()
    {
        QFETCH(QString, point);
        QTemporaryDir dir;
        prepare(dir.path());
        QVERIFY(killAt(dir.path(), point));
        const QJsonObject sent = sentBody(dir.path());
        // sentBody returns an empty object on failure, so this check keeps the later comparisons
        // from succeeding on two empty bodies.
        QVERIFY(!sent.isEmpty());

        Workspace w(dir.path(), "zeduza");
        SyncChangeQueue& queue = w.store().trackSyncChanges(account, generation, false);
        // Once the receipt is committed the batch is no longer frozen: there is nothing to push
        // and just the acknowledgement is due.
        if (point == "received") {
            QVERIFY(hasRow(w, "receipt-applied"));
            QVERIFY(w.journal().pushRequest().isEmpty());
        } else {
            QVERIFY(!hasRow(w, "receipt-applied"));
            QCOMPARE(w.journal().pushRequest(), sent);
            // With a batch already frozen, freezeNext reports true and leaves it alone, so the
            // body after it must still equal the one the child saved.
            QVERIFY(w.journal().freezeNext(queue));
            QCOMPARE(w.journal().pushRequest(), sent);
            // Accepting the receipt here brings this branch to the state the other one starts
            // from, so both go on with the same acknowledgement.
            w.journal().acceptReceipt(sent, pushReceipt(sent), markReceipt);
        }
        w.journal().acknowledge(w.journal().ackRequest(), {{"acknowledgedSequence", 1}});
        QCOMPARE(w.record().value("sequence").toInt(), 2);
        // Each mutation of the batch should have one dispatched entry, stored with "unsent" false,
        // which json_extract returns as 0. With two mutations the count must be 2; a second
        // dispatched copy would make it 3.
        const int mutations = sent.value("request").toObject().value("mutations").toArray().size();
        QSqlQuery dispatched = w.store().execute(
                "SELECT count(*) FROM metadata WHERE key LIKE 'sync.outbox.zeduza.%' "
                "AND json_extract(value,'$.unsent')=0");
        QVERIFY(dispatched.next());
        QCOMPARE(dispatched.value(0).toInt(), mutations);
    }

    void killedDuringRecovery_data()
    {
        QTest::addColumn<QString>("point");
        QTest::newRow("releasing") << "releasing";
        QTest::newRow("recovered") << "recovered";
        QTest::newRow("renewed") << "renewed";
    }

    // A recovery cut off anywhere leaves the batch either frozen (asked
    // about again with the same body) or back in the outbox once, never both
    // and never lost.
    void killedDuringRecovery()
    {
        QFETCH(QString, point);
        QTemporaryDir dir;
        prepare(dir.path());
        QVERIFY(killAt(dir.path(), point));
        const QJsonObject sent = sentBody(dir.path());
        const int mutations = sent.value("request").toObject().value("mutations").toArray().size();
        // An unreadable body would give zero mutations, and the loop at the end would then check
        // nothing.
        QVERIFY(mutations > 0);

        Workspace w(dir.path(), "zeduza");
        SyncChangeQueue& queue = w.store().trackSyncChanges(account, generation, false);
        // Counts outbox entries by their "unsent" flag: 0 for dispatched, 1 for waiting. A query
        // without a row gives -1, which cannot match a real count.
        const auto count = [&](int unsent) {
            QSqlQuery query = w.store().execute("SELECT count(*) FROM metadata WHERE key LIKE 'sync.outbox.zeduza.%' "
                                                "AND json_extract(value,'$.unsent')=?", {unsent});
            return query.next() ? query.value(0).toInt() : -1;
        };
        // The interrupted release left no trace: the same question is asked again and the entries
        // are still dispatched. Running recover to its end brings this case level with
        // "recovered".
        if (point == "releasing") {
            QCOMPARE(w.journal().recoverRequest(), sent);
            QCOMPARE(count(0), mutations);
            w.journal().recover(sent,
                    {{"sessionId", sessionId}, {"sequence", 1}, {"resolution", QJsonObject{{"status", "notProcessed"}}}},
                    markReceipt, [&](QSqlDatabase&, const QJsonObject& frozen) { queue.release(frozen, true); });
        }
        // The child finished the renewal itself for "renewed". The other two points stop at the
        // "renew" mark, which finishRecovery clears together with the session.
        if (point != "renewed") {
            QCOMPARE(w.record().value("renew"), QJsonValue(true));
            QVERIFY(!w.record().contains("frozen"));
            w.journal().finishRecovery();
        }
        // From here on the three points must have led to the same record, whatever was left to do
        // after the restart.
        const QJsonObject record = w.record();
        QVERIFY(!record.contains("session") && !record.contains("renew") && !record.contains("frozen"));
        // The batch was not processed, so its number is not used up and the next session starts
        // from 1 again, but under a new recoveryId.
        QCOMPARE(record.value("sequence").toInt(), 1);
        QVERIFY(record.value("recoveryId") != sent.value("recoveryId"));
        QCOMPARE(count(0), 0);
        // Looks up each mutation by its id among the waiting entries. A count of 0 would mean a
        // lost edit and 2 a doubled one; a total alone could hide one of each.
        for (const QJsonValue& mutation : sent.value("request").toObject().value("mutations").toArray()) {
            QSqlQuery copies = w.store().execute("SELECT count(*) FROM metadata WHERE key LIKE 'sync.outbox.zeduza.%' "
                                                 "AND json_extract(value,'$.mutation.mutationId')=? "
                                                 "AND json_extract(value,'$.unsent')=1",
                    {mutation.toObject().value("mutationId").toString()});
            QVERIFY(copies.next());
            QCOMPARE(copies.value(0).toInt(), 1);
        }
    }

    void killedBetweenApplyAndCommit_data()
    {
        QTest::addColumn<QString>("point");
        QTest::newRow("applying") << "applying";
        QTest::newRow("applied") << "applied";
    }

    void killedBetweenApplyAndCommit()
    {
        QFETCH(QString, point);
        QTemporaryDir dir;
        prepare(dir.path());
        // No push: drop the outbox so the child goes straight to the pull.
        {
            // The inner block closes this workspace before the child opens the same folder.
            Workspace w(dir.path(), "zeduza");
            w.store().execute("DELETE FROM metadata WHERE key LIKE 'sync.outbox.zeduza.%'");
        }
        // runChild does not test for "applied" by name; it is the stop at the very end of the
        // pull, after the commit body has been saved.
        QVERIFY(killAt(dir.path(), point == "applied" ? "applied" : "applying"));

        Workspace w(dir.path(), "zeduza");
        if (point == "applying") {
            // Nothing of the round is applied; the staged pages wait.
            QVERIFY(!hasRow(w, "pages-applied"));
            // There is no commit to send until the pages are applied. The download is complete
            // with its one page stored and the cursor still at 0, so applyPages can be repeated
            // without fetching anything.
            QVERIFY(w.journal().commitPullRequest().isEmpty());
            QCOMPARE(w.record().value("download").toObject().value("complete").toBool(), true);
            QCOMPARE(w.keys("sync.pages.zeduza.page.").size(), 1);
            QCOMPARE(w.record().value("cursor").toInt(), 0);
            w.journal().applyPages([](QSqlDatabase&, const QJsonObject&, const auto&) -> qint64 { return 4; });
        } else {
            // Applied and only the commit missing: the same commit goes out.
            QVERIFY(hasRow(w, "pages-applied"));
            QCOMPARE(w.journal().commitPullRequest(), sentBody(dir.path()));
            // Applying also removes the staged pages, so none may be left beside the pending
            // commit.
            QCOMPARE(w.keys("sync.pages.zeduza.").size(), 0);
        }
        // The cursor moves to 4 when the pages are applied, before the commit is confirmed. The
        // confirmation then just clears the pending pull.
        QCOMPARE(w.record().value("cursor").toInt(), 4);
        w.journal().confirmPull(w.journal().commitPullRequest(), {{"committed", true}});
        QVERIFY(!w.record().contains("pull"));
    }
};

SHIYUAN_TEST(JournalKillTest)
#include "JournalKillTest.moc"
