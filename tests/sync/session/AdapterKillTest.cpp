// The record adapter's writes killed for real: a child process pushes an
// edited case or pulls a round through the journal with the real adapter and
// is killed with SIGKILL at a named point; the reopened workspace resumes
// with the same request and ends with one copy of everything.

#include "RecordLab.h"
#include "support/ChildProcess.h"
#include "support/TestRegistry.h"

#include <QFile>
#include <QJsonDocument>
#include <QSqlQuery>
#include <QTest>

#include <unistd.h>

using namespace recordlab;

namespace {

// Each test prepares a workspace in a temporary directory, has a child process run the journal and
// adapter up to a named point, then reopens the directory and finishes the exchange. The two
// processes share no memory: only the directory, the request saved in sent.json and the ids fixed
// here link them. So the order is fixed: prepare, kill, then open a new Lab and resume.
const QString folderId = uuid(101);
const QString caseId = uuid(102);

// A failed write ends the child at once with exit code 5, before it can reach a kill point.
void save(const QString& dir, const QJsonObject& body)
{
    // The destructor closes the file on return, so the bytes are with the operating system before
    // the caller goes on to a kill point, and SIGKILL cannot take them back.
    QFile file(dir + "/sent.json");
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(body).toJson()) <= 0) {
        ::_exit(5);
    }
}

// A file that cannot be opened or parsed gives an empty object; no error is raised here.
QJsonObject saved(const QString& dir)
{
    QFile file(dir + "/sent.json");
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
}

// The server's answer to a push of the edited case: applied at version 5.
QJsonObject pushReply(const QJsonObject& body)
{
    // The mutation id is read from the request because the reply must name the mutation that was
    // really sent. Only the first mutation is acknowledged, which fits a workspace prepared with a
    // single edit.
    const QJsonObject mutation = body.value("request").toObject().value("mutations").toArray().at(0).toObject();
    const QJsonObject ack{{"mutationId", mutation.value("mutationId")}, {"entityType", "case"}, {"entityId", caseId},
            {"status", "applied"}, {"serverVersion", 5}, {"fieldVersions", QJsonObject{{"judgment", 5}}},
            {"authoritativePayload", casePayload(folderId, "乙")}, {"generatedChanges", QJsonArray{}}};
    return QJsonObject{{"sessionId", body.value("sessionId")}, {"sequence", body.value("sequence")},
            {"requestHash", hash},
            {"result", QJsonObject{{"protocolVersion", 4}, {"datasetGeneration", generation}, {"latestRevision", 5},
                               {"serverTime", kTime}, {"acknowledgements", QJsonArray{ack}}}}};
}

// A round bringing a new server folder with one case.
QJsonArray roundEntries()
{
    // The folder comes before the case that lies in it. Versions 6 and 7 are both past the
    // prepared cursor of 2, and 7 is the cursor the test expects afterwards.
    const QString other = uuid(201);
    return {QJsonObject{{"key", "folder:" + other}, {"version", 6}, {"entity", entity("folder", other, 6, folderPayload("乙"))}},
            QJsonObject{{"key", "case:" + uuid(202)}, {"version", 7},
                    {"entity", entity("case", uuid(202), 7, casePayload(other))}}};
}

// The hook runs after the adapter has written but before the cursor goes back to the journal, so a
// kill there falls inside the apply step. The step holds the lab by reference, so the lab must
// outlive it.
session::SyncSessionJournal::ApplyStep adapterStep(Lab& lab, const std::function<void()>& after = {})
{
    return [&lab, after](QSqlDatabase& db, const QJsonObject& context, const auto& read) {
        const qint64 cursor = lab.adapter().applyPages(db, context, read);
        if (after) {
            after();
        }
        return cursor;
    };
}

// The three push points take the first branch; "applying" and "applied" fall through to the pull.
// The push branch has no return of its own, so it relies on the process ending at reached().
void runChild(const QString& dir, const QString& point)
{
    Lab lab(dir);
    Workspace& w = lab.w;
    if (point.startsWith("push") || point == "receipt-applying" || point == "received") {
        w.journal().freezeNext(lab.queue());
        const QJsonObject body = w.journal().pushRequest();
        // Saved ahead of every push kill point, so the parent has the exact request to compare
        // with wherever the child dies.
        save(dir, body);
        if (point == "push-sent") {
            childprocess::reached();
        }
        // A kill inside this callback comes after the adapter's writes but before acceptReceipt
        // returns; the reopened case must then still be at version 2.
        w.journal().acceptReceipt(body, pushReply(body), [&](QSqlDatabase& db, const QJsonObject& r, const QJsonObject& a) {
            lab.adapter().applyReceipt(db, r, a);
            if (point == "receipt-applying") {
                childprocess::reached();
            }
        });
        childprocess::reached();
    }
    const QJsonObject request = w.journal().beginPull(false);
    // Staging is a step of its own, so after a kill during applying this one page is still in the
    // journal and can be applied without asking the server again.
    w.journal().stagePage(request, pageReply(request, roundEntries(), 7, 7, {}, false));
    w.journal().applyPages(adapterStep(lab, [&] {
        if (point == "applying") {
            childprocess::reached();
        }
    }));
    save(dir, w.journal().commitPullRequest());
    childprocess::reached();
}

// A server folder and case, the case's judgment edited here, a session open whose cursor has
// passed both (its next round is an incremental one).
void prepare(const QString& dir, bool edited)
{
    // The lab is local to this function, so it is gone before the child or the test opens the same
    // directory.
    Lab lab(dir);
    lab.seed({entity("folder", folderId, 1, folderPayload("甲")), entity("case", caseId, 2, casePayload(folderId))});
    // Clears what is queued before the edit below, so the judgment is the only thing left to push.
    lab.store().execute("DELETE FROM metadata WHERE key LIKE 'sync.outbox.zeduza.%'");
    if (edited) {
        lab.store().saveJudgment(caseId, QStringLiteral("乙"), QString());
    }
    lab.w.open(QStringLiteral("writable"), 2);
}

// The child's routine: the workspace folder and the point to be killed at.
int adapterRun(const QStringList& arguments)
{
    runChild(arguments.at(0), arguments.at(1));
    // Reached only if the child outlived its kill point; 3 sets this apart from the 5 of a failed
    // save.
    return 3;
}

bool killAt(const QString& dir, const QString& point)
{
    // The routine is found by name, so the string must match the one registered below, and the
    // list must keep the order adapterRun reads.
    return childprocess::killAtPoint("adapterRun", {dir, point});
}

// The workspace content, row by row.
QStringList fixturesDump(Lab& lab)
{
    // Columns are taken by position and rows sorted by id, so two dumps are equal only if the same
    // rows hold the same values in columns 1 to 3.
    QStringList rows;
    for (const QString& table : {QStringLiteral("folders"), QStringLiteral("records"), QStringLiteral("notes")}) {
        QSqlQuery query = lab.store().execute("SELECT * FROM " + table + " ORDER BY id");
        while (query.next()) {
            rows.append(table + ':' + query.value(1).toString() + query.value(2).toString() + query.value(3).toString());
        }
    }
    return rows;
}

} // namespace

SHIYUAN_TEST_CHILD(adapterRun)

class AdapterKillTest : public QObject {
    Q_OBJECT

private slots:
    void killedDuringPush_data()
    {
        QTest::addColumn<QString>("point");
        QTest::newRow("push sent") << "push-sent";
        QTest::newRow("receipt being applied") << "receipt-applying";
        QTest::newRow("receipt applied") << "received";
    }

    // The same push goes out again (or only its acknowledgement), the
    // receipt lands once: no outbox entry, no review, one version record.
    void killedDuringPush()
    {
        QFETCH(QString, point);
        QTemporaryDir dir;
        prepare(dir.path(), true);
        QVERIFY(killAt(dir.path(), point));
        const QJsonObject sent = saved(dir.path());

        Lab lab(dir.path());
        Workspace& w = lab.w;
        // At the two earlier points the receipt never landed, so the case is still at its seeded
        // version 2 and the push is repeated. After "received" only the acknowledgement is left.
        if (point != "received") {
            QCOMPARE(lab.meta("sync.entity.zeduza.case." + caseId).value("serverVersion").toInt(), 2);
            QVERIFY(w.journal().freezeNext(lab.queue()));
            // The whole body is compared, so a new mutation id or sequence after the restart would
            // fail here.
            QCOMPARE(w.journal().pushRequest(), sent);
            w.journal().acceptReceipt(sent, pushReply(sent), [&](QSqlDatabase& db, const QJsonObject& r,
                                                                      const QJsonObject& a) {
                lab.adapter().applyReceipt(db, r, a);
            });
        }
        QVERIFY(w.journal().pushRequest().isEmpty());
        // Acknowledging sequence 1 is what moves the session on to 2.
        w.journal().acknowledge(w.journal().ackRequest(), {{"acknowledgedSequence", 1}});
        QCOMPARE(w.record().value("sequence").toInt(), 2);
        QVERIFY(lab.keys("sync.outbox.zeduza.").isEmpty());
        QVERIFY(lab.keys("sync.review.").isEmpty());
        QCOMPARE(lab.meta("sync.entity.zeduza.case." + caseId).value("serverVersion").toInt(), 5);
        QCOMPARE(lab.value("SELECT json_extract(payload,'$.judgment') FROM records WHERE id=?", caseId), QString("乙"));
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
        prepare(dir.path(), false);
        QVERIFY(killAt(dir.path(), point));

        Lab lab(dir.path());
        Workspace& w = lab.w;
        if (point == "applying") {
            // Nothing of the round reached the workspace; the pages wait.
            QCOMPARE(lab.value("SELECT count(*) FROM folders"), QString("1"));
            QCOMPARE(lab.value("SELECT count(*) FROM records"), QString("1"));
            QVERIFY(w.journal().commitPullRequest().isEmpty());
            QCOMPARE(w.keys("sync.pages.zeduza.page.").size(), 1);
            w.journal().applyPages(adapterStep(lab));
        } else {
            // The round was already applied, so the journal must offer the very commit request the
            // child saved, without applying again.
            QCOMPARE(w.journal().commitPullRequest(), saved(dir.path()));
        }
        // Taken after applying and compared again after confirmPull, which must close the round
        // without touching content. The counts are one prepared row plus one from the round.
        const QStringList content = fixturesDump(lab);
        QCOMPARE(lab.value("SELECT count(*) FROM folders"), QString("2"));
        QCOMPARE(lab.value("SELECT count(*) FROM records"), QString("2"));
        QCOMPARE(w.record().value("cursor").toInt(), 7);
        w.journal().confirmPull(w.journal().commitPullRequest(), {{"committed", true}});
        QVERIFY(!w.record().contains("pull"));
        QCOMPARE(fixturesDump(lab), content);
    }

};

SHIYUAN_TEST(AdapterKillTest)
#include "AdapterKillTest.moc"
