/*
 * Tests the syncing of casting history through the tracker that trackHistoryChanges returns. Local
 * changes become numbered actions under sync.outbox.history, where later changes fold into those
 * not yet sent. prepareBatch sends up to five at a time and applyReceipt or release ends the
 * flight. applyPages rebuilds the history table from the server's entries and lays the pending
 * actions over them. The row sync.local.history holds the account, epoch and counter that these
 * steps share.
 */
#include "SyncFixture.h"
#include "support/TestRegistry.h"

#include "store/SyncHistory.h"
#include "store/HistoryEntryCodec.h"
#include "store/StoredJson.h"
#include "engine/ChartEngine.h"
#include "engine/SnapshotCodec.h"

#include <QJsonArray>
#include <QSqlQuery>
#include <QtTest>

namespace {

// Refusals of quite different kinds give this one text, so the tests compare dumps or outbox lines
// to see what a refusal left behind.
const char* const kHistoryError = "排盘历史数据暂时无法读取，本机历史已保留";

struct History {
    fixtures::Workspace workspace;
    QSqlDatabase unused;

    Store& store() { return workspace.store(); }
    SyncHistory& tracker() { return store().trackHistoryChanges(syncfix::account); }
    // A casting at the given minute of 2024-01-01.
    QString cast(int minute, const QString& question = "问")
    {
        const QString id = store().appendHistory(QJsonObject{{"snapshot", fixtures::chartSnapshot()}, {"question", question}});
        // The time is changed by plain SQL after appendHistory has run. With the tracker already
        // bound, the queued create therefore keeps the real time of the call; entries cast before
        // binding are queued with the time set here.
        store().execute("UPDATE history SET created_at=? WHERE id=?",
                {QStringLiteral("2024-01-01T00:%1:00.000Z").arg(minute, 2, 10, QLatin1Char('0')), id});
        return id;
    }
    QList<QJsonObject> actions()
    {
        QList<QJsonObject> result;
        for (const QJsonObject& entry : syncfix::entries(store(), "sync.outbox.history.")) {
            result.append(entry.value("action").toObject());
        }
        return result;
    }
    // Gives each action as "sequence operation id", with " sent" while it is in flight. A create
    // has its id inside the entry, other actions at the top level, and a clear has none, which is
    // why its line ends in a space, as in "7 clear ".
    QStringList lines()
    {
        QStringList result;
        for (const QJsonObject& entry : syncfix::entries(store(), "sync.outbox.history.")) {
            const QJsonObject action = entry.value("action").toObject();
            QString id = action.value("id").toString();
            if (id.isEmpty()) {
                id = action.value("entry").toObject().value("id").toString();
            }
            result.append(QStringLiteral("%1 %2 %3%4")
                                  .arg(action.value("sequence").toInt())
                                  .arg(action.value("operation").toString(), id,
                                          entry.value("dispatched").toBool() ? " sent" : ""));
        }
        return result;
    }
    QString run(const std::function<void()>& step)
    {
        return syncfix::errorOf<std::runtime_error>([&] { store().transact(step, false); });
    }
    QJsonObject prepare()
    {
        QJsonObject request;
        // The context values come back in the request: generation "g" as it is and
        // replacementToken 5 as datasetToken. A refusal is dropped here, so it looks like an empty
        // outbox.
        run([&] { request = tracker().prepareBatch(unused, {{"generation", "g"}, {"replacementToken", 5}}); });
        return request;
    }
    qint64 pull(const QJsonObject& summary, const QList<QJsonArray>& pages, QString* error = nullptr)
    {
        // Stays -1 when the pull is refused, which cannot be mistaken for a cursor. The refusal
        // text goes to error if the caller gave one.
        qint64 cursor = -1;
        const QString failure = run([&] {
            cursor = tracker().applyPages(unused, summary, [&](int k) { return pages.at(k); });
        });
        if (error) {
            *error = failure;
        }
        return cursor;
    }
};

// The header of a pull. "through" is fixed at 30, so a pull that succeeds returns 30 and stores it
// as the revision; entries is the declared number of entries over the pages.
QJsonObject summary(int epoch, int pageCount, int entries = 1)
{
    return {{"epoch", epoch}, {"through", 30}, {"entryCount", entries}, {"pageCount", pageCount},
            {"session", QJsonObject{{"generation", "gen-7"}}}};
}

} // namespace

class SyncHistoryTest : public QObject {
    Q_OBJECT

private slots:
    void firstBindingQueuesTheHistoryOldestFirst()
    {
        History h;
        // Cast out of time order on purpose: binding has to sort by time, not by insertion.
        const QString newest = h.cast(30);
        const QString oldest = h.cast(10);
        const QString middle = h.cast(20);
        const QString folder = h.store().addFolder("甲");
        const QString record = h.store().addRecord(fixtures::newRecord(folder), middle, {}, false, {});
        h.tracker();
        // The link follows directly after the create of the same entry, so the server knows the
        // entry before it is tied to a case. That moves the newest create to sequence 4.
        QCOMPARE(h.lines(), (QStringList{"1 create " + oldest, "2 create " + middle, "3 link " + middle, "4 create " + newest}));
        QCOMPARE(h.actions().at(2).value("caseId").toString(), record);
        // 2024-01-01T00:00Z is 1704067200 seconds; ten minutes more give 1704067800, here in
        // milliseconds.
        QCOMPARE(h.actions().at(0).value("entry").toObject().value("createdAtUtcMs").toInteger(), qint64(1704067800000));
        // Compared as text, which pins the member names and their order. At this point the row has
        // no revision and no generation yet.
        QCOMPARE(syncfix::text(h.store(), "sync.local.history"),
                QStringLiteral("{\"accountId\":\"%1\",\"epoch\":0,\"sequence\":4,\"version\":1}").arg(syncfix::account));
        const QStringList before = h.workspace.dump();
        QCOMPARE(&h.tracker(), &h.tracker());
        QCOMPARE(h.workspace.dump(), before);
        QCOMPARE(syncfix::errorOf<std::runtime_error>([&] {
            h.store().trackHistoryChanges("9a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
        }), QString(kHistoryError));
        // A workspace bound to another account refuses to open a tracker for it.
        History other;
        other.workspace.close();
        // The row is planted while the store is closed. The refusal already comes from reopening,
        // before a test asks for a tracker.
        other.workspace.sql({"INSERT INTO metadata VALUES('sync.local.history','{\"accountId\":\"x\",\"epoch\":0,\"sequence\":0,\"version\":1}')"});
        QCOMPARE(syncfix::errorOf<std::runtime_error>([&] { other.workspace.reopen(); }), QString(kHistoryError));
    }

    // The create action's row is the compact text of {"dispatched":false,"action":{…,"entry":the
    // entry}} for rows with a stored or a full snapshot; a damaged row fails with the entry's own
    // error and queues nothing.
    void createRowsHoldTheEntryText()
    {
        History h;
        h.tracker();
        const QString stored = "fa1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
        const QString full = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
        const QString manual = "1a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
        const QString damaged = "2a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
        const QString broken = "3a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
        QJsonObject chart = fixtures::chartSnapshot("2024-02-10T00:30:00", {6, 9, 7, 8, 7, 7});
        // A chart with its shenSha emptied: still valid JSON, but an entry that the codec refuses.
        QJsonObject wrong = chart;
        wrong.insert("shenSha", QJsonArray());
        const QJsonObject manualChart = engine::computeChart(QJsonDocument::fromJson(R"({"time":"2024-01-01T12:00:00",
            "lines":[7,7,7,7,7,9],"manual":{"monthPillar":{"stem":null,"branch":"yin"},"dayPillar":{"stem":"jia","branch":"zi"}}})").object());
        // The rows cover a compact snapshot with quotes, a backslash and a line break that need
        // escaping, a full snapshot with further members, a manual chart with a null stem, a
        // damaged snapshot, and a payload that is an array instead of an object.
        const QList<std::pair<QString, QString>> rows{
            {stored, storedJsonText({{"snapshot", engine::compactSnapshot(fixtures::chartSnapshot())},
                             {"question", "问\"事\"\\业\n"}})},
            {full, storedJsonText({{"snapshot", chart}, {"question", "问"}, {"judgment", "吉"}, {"source", "oneShake"}})},
            {manual, storedJsonText({{"snapshot", engine::compactSnapshot(manualChart)}})},
            {damaged, storedJsonText({{"snapshot", wrong}})},
            {broken, "[{\"snapshot\":{}}]"}};
        for (const auto& [id, payload] : rows) {
            // Inserted by plain SQL, which queues nothing. The explicit enqueueCreate calls below
            // therefore start at sequence 1.
            h.store().execute("INSERT INTO history(id,created_at,payload) VALUES(?,'2024-01-01T00:07:00.000Z',?)",
                    {id, payload});
        }
        const auto rowOf = [&](const QString& id) {
            QSqlQuery row = h.store().execute("SELECT payload,created_at FROM history WHERE id=?", {id});
            row.next();
            return std::pair{QJsonDocument::fromJson(row.value(0).toString().toUtf8()).object(), row.value(1).toString()};
        };
        qint64 sequence = 1;
        for (const QString& id : {stored, full, manual}) {
            QCOMPARE(h.run([&] { h.tracker().enqueueCreate(id); }), QString("<none>"));
            const auto [payload, createdAt] = rowOf(id);
            const QJsonObject action{{"operation", "create"}, {"sequence", sequence},
                    {"entry", engine::historyEntryFromRecord(payload, id, createdAt)}};
            // The expected text is built the long way, by decoding the row into an entry and
            // writing it out again. The stored row must equal it character for character.
            QCOMPARE(syncfix::text(h.store(), QStringLiteral("sync.outbox.history.%1").arg(sequence, 16, 10, QLatin1Char('0'))),
                    storedJsonText({{"dispatched", false}, {"action", action}}));
            ++sequence;
        }
        const auto [wrongPayload, wrongCreatedAt] = rowOf(damaged);
        const QString wrongError = syncfix::errorOf<std::runtime_error>(
                [&] { engine::historyEntryFromRecord(wrongPayload, damaged, wrongCreatedAt); });
        QVERIFY(wrongError != "<none>");
        const QStringList before = h.workspace.dump();
        QCOMPARE(h.run([&] { h.tracker().enqueueCreate(damaged); }), wrongError);
        QCOMPARE(h.run([&] { h.tracker().enqueueCreate(broken); }), QString(kHistoryError));
        // Neither failure may use up a sequence number or leave a row, so the dump has to be the
        // same as before both calls.
        QCOMPARE(h.workspace.dump(), before);
    }

    void pendingOperationsFold()
    {
        History h;
        h.tracker();
        const QString a = h.cast(1);
        const QString b = h.cast(2);
        // Deleting an entry whose create was not sent removes the create and queues nothing. The
        // counter stays at 2, so the cancelled pair took no further number.
        h.store().removeHistory(a);
        QCOMPARE(h.lines(), QStringList{"2 create " + b});
        QCOMPARE(syncfix::row(h.store(), "sync.local.history").value("sequence").toInt(), 2);
        h.prepare();
        // Now the create is in flight and the server may already have it, so the delete has to be
        // queued as its own action, sequence 3.
        h.store().removeHistory(b);
        QCOMPARE(h.lines(), (QStringList{"2 create " + b + " sent", "3 delete " + b}));

        History e;
        e.tracker();
        const QString c = e.cast(1);
        // The create took sequence 1 and is removed here, so the entry counts as already uploaded.
        // The three edits take 2, 3 and 4, and only the last remains.
        syncfix::clearOutboxes(e.store());
        e.store().updateHistoryText(c, {{"judgment", "一"}});
        e.store().updateHistoryText(c, {{"judgment", "二"}});
        e.store().updateHistoryText(c, {{"judgment", "三"}});
        QCOMPARE(e.lines(), QStringList{"4 update " + c});
        e.store().updateHistoryText(c, {{"question", "新问"}});
        QCOMPARE(e.lines(), QStringList{"5 update " + c});
        // Folding merges by field: the new question joins the latest judgment, and the merged
        // action moves on to sequence 5.
        QCOMPARE(e.actions().at(0).value("fields").toObject(), (QJsonObject{{"judgment", "三"}, {"question", "新问"}}));
        e.prepare();
        e.store().updateHistoryText(c, {{"judgment", "四"}});
        QCOMPARE(e.lines(), (QStringList{"5 update " + c + " sent", "6 update " + c}));
        // A clear drops what is pending except earlier clears.
        e.store().clearHistory();
        e.cast(3);
        e.cast(4);
        // Empties the table behind the tracker's back, which shows that a clear is queued even
        // when there is no local row left to remove.
        e.store().execute("DELETE FROM history");
        e.store().clearHistory();
        QCOMPARE(e.lines(), (QStringList{"5 update " + c + " sent", "7 clear ", "10 clear "}));
        // A newer link replaces a pending one.
        History l;
        l.tracker();
        const QString entry = l.cast(1);
        const QString folder = l.store().addFolder("甲");
        syncfix::clearOutboxes(l.store());
        l.run([&] { l.tracker().enqueueLink(entry, "case-1"); });
        l.run([&] { l.tracker().enqueueLink(entry, "case-2"); });
        // There is no history row with this id, so nothing is queued, and the single action left
        // is the link to "case-2".
        l.run([&] { l.tracker().enqueueLink("missing", "case-3"); });
        QCOMPARE(l.actions().size(), 1);
        QCOMPARE(l.actions().at(0).value("caseId").toString(), QString("case-2"));
        Q_UNUSED(folder);
    }

    void historyTextEdits()
    {
        History h;
        h.tracker();
        const QString id = h.cast(1, "原问");
        syncfix::clearOutboxes(h.store());
        QSignalSpy changed(&h.store(), &Store::historyChanged);
        // The same question, and an empty judgment where there was none, are no change: no signal
        // is sent and nothing is queued.
        h.store().updateHistoryText(id, {{"question", "原问"}, {"judgment", ""}});
        QCOMPARE(changed.count(), 0);
        QCOMPARE(h.lines(), QStringList());
        // 10000 characters plus a trailing space. The judgment has to be stored exactly so,
        // neither cut nor trimmed.
        const QString long10000 = QString(10000, QChar(u'断')) + ' ';
        h.store().updateHistoryText(id, {{"judgment", long10000}, {"question", "第一行\n第二行"}});
        QCOMPARE(changed.count(), 1);
        QSqlQuery row = h.store().execute("SELECT json_extract(payload,'$.judgment'),json_extract(payload,'$.title') "
                                          "FROM history WHERE id=?", {id});
        QVERIFY(row.next());
        QCOMPARE(row.value(0).toString(), long10000);
        // The title follows from the question, with the line break turned into a space.
        QCOMPARE(row.value(1).toString(), QString("第一行 第二行"));
        // Ends the open read before the next calls write to the same table.
        row.finish();
        // The title cannot be set by the caller, and a judgment that is not text is refused. A
        // question over the limit of 500 characters throws another type, invalid_argument, with a
        // message of its own.
        QCOMPARE(syncfix::errorOf<std::runtime_error>([&] { h.store().updateHistoryText(id, {{"title", "x"}}); }),
                QString(kHistoryError));
        QCOMPARE(syncfix::errorOf<std::runtime_error>([&] { h.store().updateHistoryText(id, {{"judgment", 5}}); }),
                QString(kHistoryError));
        QCOMPARE(syncfix::errorOf<std::invalid_argument>([&] {
            h.store().updateHistoryText(id, {{"question", QString(501, QChar(u'问'))}});
        }), QString("所问何事不能超过500个字符"));
        // An unknown id is passed over silently: no exception and no signal, so the count stays at
        // 1.
        h.store().updateHistoryText("missing", {{"judgment", "x"}});
        QCOMPARE(changed.count(), 1);
    }

    void anExhaustedCounterRollsTheChangeBack()
    {
        History h;
        h.tracker();
        QJsonObject state = syncfix::row(h.store(), "sync.local.history");
        // The last usable number is already taken, so the create cannot be queued. The new history
        // row has to be rolled back with it, which the dump confirms.
        state.insert("sequence", 9007199254740989.0);
        syncfix::put(h.store(), "sync.local.history", state);
        const QStringList before = h.workspace.dump();
        QCOMPARE(syncfix::errorOf<std::runtime_error>([&] { h.cast(1); }), QString(kHistoryError));
        QCOMPARE(h.workspace.dump(), before);
    }

    void pushInBatchesOfFive()
    {
        History h;
        h.tracker();
        QCOMPARE(h.prepare(), QJsonObject());
        QStringList ids;
        for (int i = 0; i < 6; ++i) {
            ids.append(h.cast(i));
        }
        h.store().clearHistory();
        const QJsonObject request = h.prepare();
        QCOMPARE(request.value("generation").toString(), QString("g"));
        QCOMPARE(request.value("datasetToken").toInt(), 5);
        QCOMPARE(request.value("epoch").toInt(), 0);
        // The clear dropped the six creates: one operation goes.
        QCOMPARE(request.value("operations").toArray().size(), 1);

        History p;
        p.tracker();
        for (int i = 0; i < 7; ++i) {
            p.cast(i);
        }
        const QJsonObject first = p.prepare();
        // Of the seven waiting creates the five oldest go, with sequences 1 to 5.
        QCOMPARE(first.value("operations").toArray().size(), 5);
        QCOMPARE(first.value("operations").toArray().at(4).toObject().value("sequence").toInt(), 5);
        QCOMPARE(p.run([&] { p.tracker().prepareBatch(p.unused, {}); }), QString(kHistoryError));
        const QStringList before = p.workspace.dump();
        // The acknowledged sequence has to be the last one of the batch. 1 is refused because the
        // batch ends at 5, and the refusal leaves the five entries in flight.
        QJsonObject receipt{{"protocolVersion", 1}, {"datasetGeneration", "g"}, {"acknowledgedSequence", 1}, {"epoch", 0},
                {"revision", 12}};
        QCOMPARE(p.run([&] { p.tracker().applyReceipt(p.unused, first, receipt); }), QString(kHistoryError));
        QCOMPARE(p.workspace.dump(), before);
        QCOMPARE(p.run([&] { p.tracker().release(p.unused, first); }), QString("<none>"));
        // After a release the same five operations are handed out again in an identical request,
        // so a send can be repeated without change.
        QCOMPARE(p.prepare(), first);
        receipt.insert("acknowledgedSequence", 5);
        QCOMPARE(p.run([&] { p.tracker().applyReceipt(p.unused, first, receipt); }), QString("<none>"));
        QCOMPARE(p.lines().size(), 2);
        // The receipt's revision 12 is not taken over; the row holds -1 instead. A pull stores a
        // real revision, as the 30 in the next test shows.
        QCOMPARE(syncfix::row(p.store(), "sync.local.history").value("revision").toInt(), -1);

        // A clear advances the epoch by one.
        p.store().clearHistory();
        // Clearing dropped the two creates that were left, so the batch holds the clear alone.
        const QJsonObject clear = p.prepare();
        QCOMPARE(clear.value("operations").toArray().size(), 1);
        receipt = QJsonObject{{"protocolVersion", 1}, {"datasetGeneration", "g"},
                {"acknowledgedSequence", clear.value("operations").toArray().last().toObject().value("sequence")},
                {"epoch", 0}, {"revision", 13}};
        // The batch contains a clear and the stored epoch is 0, so a receipt that still says 0 is
        // refused and 1 is required.
        QCOMPARE(p.run([&] { p.tracker().applyReceipt(p.unused, clear, receipt); }), QString(kHistoryError));
        receipt.insert("epoch", 1);
        QCOMPARE(p.run([&] { p.tracker().applyReceipt(p.unused, clear, receipt); }), QString("<none>"));
        QCOMPARE(syncfix::row(p.store(), "sync.local.history").value("epoch").toInt(), 1);
        QCOMPARE(p.lines(), QStringList());
    }

    void pullsRebuildTheHistoryUnderPendingOperations()
    {
        // The server's entries, taken from another workspace's outbox.
        History server;
        server.tracker();
        const QString shared = server.cast(10, "服务");
        const QString remote = server.cast(11, "远端");
        QJsonArray page;
        for (const QJsonObject& action : server.actions()) {
            // A queued create already has the shape of a server entry apart from key and version,
            // so both are added. The remote entry also gets a case that the pulling workspace does
            // not have.
            QJsonObject entry = action.value("entry").toObject();
            entry.insert("key", "k");
            entry.insert("version", 3);
            if (entry.value("id") == QJsonValue(remote)) {
                entry.insert("caseId", "b5e1d3c2-0a1b-4c2d-8e3f-4a5b6c7d8e9f");
            }
            page.append(entry);
        }

        History h;
        h.tracker();
        const QString mine = h.cast(20, "本机");
        // The pulled entry also exists here, with a pending judgment edit.
        h.store().transact([&] {
            // Copies a row under the shared id by plain SQL, so no create is queued for it and the
            // edit below becomes an update.
            h.store().execute("INSERT INTO history(id,created_at,payload) SELECT ?,created_at,payload FROM history WHERE id=?",
                    {shared, mine});
        }, false);
        h.store().updateHistoryText(shared, {{"judgment", "本机断"}});
        const QStringList pending = h.lines();
        QString error;
        QCOMPARE(h.pull(summary(0, 1, 2), {page}, &error), qint64(30));
        QCOMPARE(error, QString("<none>"));
        QCOMPARE(h.lines(), pending);
        QStringList ids;
        QSqlQuery rows = h.store().execute("SELECT id,record,json_extract(payload,'$.judgment') FROM history ORDER BY created_at");
        while (rows.next()) {
            ids.append(rows.value(0).toString() + ' ' + rows.value(2).toString() + (rows.value(1).isNull() ? "" : " linked"));
        }
        rows.finish();
        // The shared entry comes from the server with the pending judgment laid over it. The own
        // entry survives through its queued create and sorts last, since it now carries the time
        // in that create and not the minute set by cast.
        QCOMPARE(ids, (QStringList{shared + " 本机断", remote + " ", mine + " "}));
        // The case of the remote entry is not here, so the record column stays empty and the link
        // is remembered in metadata instead.
        QCOMPARE(syncfix::text(h.store(), "sync.history.link." + remote), QString("b5e1d3c2-0a1b-4c2d-8e3f-4a5b6c7d8e9f"));
        const QJsonObject state = syncfix::row(h.store(), "sync.local.history");
        QCOMPARE(state.value("revision").toInt(), 30);
        QCOMPARE(state.value("generation").toString(), QString("gen-7"));

        // A higher epoch: what the service already had goes, what is new here stays.
        h.store().clearHistory();
        const QString fresh = h.cast(40, "新");
        // Epoch 2 is above the stored 0, meaning the server's history was cleared in between. The
        // pending update and clear are dropped, the new create stays, and the table holds the two
        // pulled entries and the new one.
        QCOMPARE(h.pull(summary(2, 1, 2), {page}, &error), qint64(30));
        QCOMPARE(error, QString("<none>"));
        QCOMPARE(h.lines().size(), 1);
        QVERIFY(h.lines().at(0).endsWith("create " + fresh));
        QCOMPARE(h.store().history().size(), 3);

        // Refused before anything is touched.
        const QStringList before = h.workspace.dump();
        // Epoch 1 is behind the stored 2, and 101 entries exceed the limit of 100. Both are
        // refused with the dump unchanged.
        h.pull(summary(1, 1, 2), {page}, &error);
        QCOMPARE(error, QString(kHistoryError));
        h.pull(summary(2, 1, 101), {page}, &error);
        QCOMPARE(error, QString(kHistoryError));
        QCOMPARE(h.workspace.dump(), before);
        // Puts the remaining create in flight. A pull is refused while a batch has not been
        // answered or released.
        h.prepare();
        h.pull(summary(2, 1, 2), {page}, &error);
        QCOMPARE(error, QString(kHistoryError));
    }

    void pullsKeepTheNewestHundred()
    {
        History source;
        source.tracker();
        source.cast(0);
        const QJsonObject model = source.actions().at(0).value("entry").toObject();
        QJsonArray page;
        // A hundred copies of one valid entry with new ids, one second apart, from 00:00:00 to
        // 00:01:39, already fill the whole limit.
        for (int i = 0; i < 100; ++i) {
            QJsonObject entry = model;
            entry.insert("id", QUuid::createUuid().toString(QUuid::WithoutBraces));
            entry.insert("createdAtUtcMs", 1706745600000.0 + i * 1000.0); // from 2024-02-01
            page.append(entry);
        }
        History h;
        h.tracker();
        const QString recent = h.cast(0); // queued with the time it was made
        const QString old = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
        h.run([&] {
            // Gives the second local entry a time before all the pulled ones and queues it by
            // hand, because an insert by SQL is not queued.
            h.store().execute("INSERT INTO history(id,created_at,payload) SELECT ?,'2023-12-31T00:00:00.000Z',payload "
                              "FROM history WHERE id=?", {old, recent});
            h.tracker().enqueueCreate(old);
        });
        QString error;
        h.pull(summary(0, 1, 100), {page}, &error);
        QCOMPARE(error, QString("<none>"));
        QSqlQuery count = h.store().execute("SELECT count(*),sum(id=?),sum(id=?) FROM history", {recent, old});
        QVERIFY(count.next());
        // There are 102 candidates for 100 places. The entry from 2023 falls out, and so does the
        // oldest pulled one, while the recent one is kept.
        QCOMPARE(count.value(0).toInt(), 100);
        QCOMPARE(count.value(1).toInt(), 1);
        QCOMPARE(count.value(2).toInt(), 0);
        count.finish();
        // The create of the entry that fell out leaves the outbox too, so it is not uploaded
        // later.
        QCOMPARE(h.lines(), QStringList{"1 create " + recent});
    }

    void pulledTimesAreStoredAsUtcText()
    {
        History source;
        source.tracker();
        source.cast(0);
        QJsonObject entry = source.actions().at(0).value("entry").toObject();
        // 1700000000000 milliseconds are 2023-11-14T22:13:20Z. The stored text always has three
        // decimals and a Z, the same form that the other rows use, so times can be sorted as text.
        entry.insert("createdAtUtcMs", 1700000000000.0);
        History h;
        h.tracker();
        QString error;
        h.pull(summary(0, 1), {QJsonArray{entry}}, &error);
        QCOMPARE(error, QString("<none>"));
        QSqlQuery row = h.store().execute("SELECT created_at FROM history");
        QVERIFY(row.next());
        QCOMPARE(row.value(0).toString(), QString("2023-11-14T22:13:20.000Z"));
    }

    void restoreReplacesTheSyncedHistory()
    {
        QTemporaryDir backupDir;
        {
            // Lives in its own block, so that the store is closed before its file is restored
            // from.
            Store backup(backupDir.path(), nullptr, QByteArray());
            const QString folder = backup.addFolder("备份");
            backup.addRecord(fixtures::newRecord(folder), {}, {}, false, {});
            // Minute 5 is added before minute 3, so the later check on the order of the creates
            // cannot pass by insertion order alone.
            for (int minute : {5, 3}) {
                const QString id = backup.appendHistory(QJsonObject{{"snapshot", fixtures::chartSnapshot()}});
                backup.execute("UPDATE history SET created_at=? WHERE id=?",
                        {QStringLiteral("2024-01-01T00:0%1:00.000Z").arg(minute), id});
            }
        }
        History h;
        const QString folder = h.store().addFolder("本机");
        h.cast(1);
        syncfix::bindAll(h.store());
        // Makes the folder and the cast made above count as already uploaded. Replacing them must
        // therefore queue a folder delete and a history clear.
        syncfix::clearOutboxes(h.store());
        syncfix::put(h.store(), "sync.entity.zeduza.preferences.preferences", QJsonObject{{"serverVersion", 1}});
        syncfix::put(h.store(), "sync.history.link.old", QString("case"));
        h.store().restoreFrom(backupDir.path() + "/workspace.sqlite");
        QStringList lines = syncfix::outboxLines(h.store());
        // The clear comes first, so that the server drops the old history before the restored
        // entries arrive, and these follow oldest first.
        QCOMPARE(lines.mid(lines.size() - 3), (QStringList{"history clear", "history create", "history create"}));
        const QList<QJsonObject> creates = h.actions().mid(1);
        QVERIFY(creates[0].value("entry").toObject().value("createdAtUtcMs").toInteger()
                < creates[1].value("entry").toObject().value("createdAtUtcMs").toInteger());
        // A remembered link to a case belongs to the replaced history and has to go with it.
        QVERIFY(syncfix::text(h.store(), "sync.history.link.old").isEmpty());
        // The restored content itself is captured: the old folder goes, the
        // backup's folder and case arrive.
        lines = lines.mid(0, lines.size() - 3);
        // The order among the record entries is not under test, so they are sorted before
        // comparing.
        lines.sort();
        QCOMPARE(lines, (QStringList{"case create", "folder create", "folder delete"}));
        Q_UNUSED(folder);
    }
};

SHIYUAN_TEST(SyncHistoryTest)
#include "SyncHistoryTest.moc"
