// The journal's record: the reading rules, initialize, the constructor checks
// and the stillCurrent guard.

#include "JournalFixture.h"
#include "support/TestRegistry.h"

#include <QTest>

using namespace journalfix;

namespace {

const QString kFailure = QString::fromUtf8(session::kJournalFailure);
// A message of its own, so that a run that is no longer current can be told from a refused record
// or reply.
const QString kSuperseded = QString::fromUtf8(session::kRunSuperseded);

// Adds the smallest session these rules accept. Frozen batches, acknowledgements and downloads are
// refused without one, so their rows start from this record.
QJsonObject withSession(QJsonObject record)
{
    record.insert("session", QJsonObject{{"sessionId", sessionId}, {"state", "writable"}});
    return record;
}

// Builds the state of a download in progress. "through" is added when a value is given, so that a
// row can test a record in which the key is missing.
QJsonObject download(bool complete, int pageCount, const QJsonValue& through = QJsonValue::Undefined)
{
    QJsonObject d{{"roundId", "5e6f7081-92a3-4b4c-9d5e-6f708192a3b4"},
            {"initial", 0},
            {"after", 0},
            {"afterKey", ""},
            {"full", true},
            {"pageCount", pageCount},
            {"bytes", 0},
            {"complete", complete}};
    if (!through.isUndefined()) {
        d.insert("through", through);
    }
    return d;
}

// The sequence is a parameter because it must equal the record's own, which is 1 in a fresh
// record.
QJsonObject ack(qint64 sequence, const QString& requestHash = hash)
{
    return QJsonObject{{"sessionId", sessionId}, {"sequence", sequence}, {"requestHash", requestHash}};
}

} // namespace

// The rules are tested through the public calls: a record is stored as it is, and state and
// initialize must both accept it or both refuse it.
class JournalRecordTest : public QObject {
    Q_OBJECT

private slots:
    void readingRules_data()
    {
        QTest::addColumn<QString>("module");
        QTest::addColumn<QJsonObject>("record");
        QTest::addColumn<bool>("accepted");
        const QJsonObject fresh = freshRecord();
        const QJsonObject open = withSession(fresh);
        // Both helpers take the record by value, so each row changes its own copy and the shared
        // base stays valid.
        auto with = [](QJsonObject r, const QString& key, const QJsonValue& value) {
            r.insert(key, value);
            return r;
        };
        auto without = [](QJsonObject r, const QString& key) {
            r.remove(key);
            return r;
        };
        const QString z = "zeduza";
        QTest::newRow("fresh") << z << fresh << true;
        QTest::newRow("journalVersion 2") << z << with(fresh, "journalVersion", 2) << false;
        QTest::newRow("journalVersion text") << z << with(fresh, "journalVersion", "1") << false;
        QTest::newRow("other account") << z << with(fresh, "accountId", generation) << false;
        QTest::newRow("other installation") << z << with(fresh, "installationId", generation) << false;
        QTest::newRow("other epoch") << z << with(fresh, "serverEpoch", generation) << false;
        QTest::newRow("other module") << z << with(fresh, "module", "zeduza-groups") << false;
        // Ids are accepted in one spelling: lower case without braces. The version is the first
        // digit of the third group, so 0182 is version 0 and 6182 is version 6, and both are
        // refused.
        QTest::newRow("recoveryId upper") << z << with(fresh, "recoveryId", sessionId.toUpper()) << false;
        QTest::newRow("recoveryId braces") << z << with(fresh, "recoveryId", '{' + sessionId + '}') << false;
        QTest::newRow("recoveryId version 0") << z << with(fresh, "recoveryId", "2b3c4d5e-6f70-0182-9394-a5b6c7d8e9f0") << false;
        QTest::newRow("recoveryId version 6") << z << with(fresh, "recoveryId", "2b3c4d5e-6f70-6182-9394-a5b6c7d8e9f0") << false;
        QTest::newRow("sequence 0") << z << with(fresh, "sequence", 0) << false;
        QTest::newRow("sequence 1.5") << z << with(fresh, "sequence", 1.5) << false;
        // 2^53-1 is still exact in a double but is refused; the largest sequence accepted is one
        // lower, 9007199254740990, as the row "sequence largest" shows.
        QTest::newRow("sequence 2^53-1") << z << with(fresh, "sequence", 9007199254740991.0) << false;
        QTest::newRow("sequence digits") << z << with(fresh, "sequence", "3") << false;
        QTest::newRow("sequence largest") << z << with(fresh, "sequence", 9007199254740990.0) << true;
        QTest::newRow("no sequence") << z << without(fresh, "sequence") << false;
        QTest::newRow("renew text") << z << with(fresh, "renew", "true") << false;
        QTest::newRow("capacityError known") << z << with(fresh, "capacityError", "SYNC_NOTE_LIMIT") << true;
        QTest::newRow("capacityError other") << z << with(fresh, "capacityError", "SYNC_OTHER") << false;
        QTest::newRow("capacityError number") << z << with(fresh, "capacityError", 1) << false;
        QTest::newRow("cursor negative") << z << with(fresh, "cursor", -1) << false;
        // A missing cursor is accepted, unlike a missing sequence; a cursor that is present must
        // not be negative.
        QTest::newRow("no cursor") << z << without(fresh, "cursor") << true;
        QTest::newRow("session without id") << z << with(fresh, "session", QJsonObject{{"state", "writable"}}) << false;
        // A frozen batch belongs to a session and must not be empty. An empty object is refused
        // even with a session open.
        QTest::newRow("frozen without session") << z << with(fresh, "frozen", QJsonObject{{"a", 1}}) << false;
        QTest::newRow("frozen empty") << z << with(open, "frozen", QJsonObject{}) << false;
        QTest::newRow("frozen") << z << with(open, "frozen", QJsonObject{{"a", 1}}) << true;
        QTest::newRow("ack") << z << with(open, "ack", ack(1)) << true;
        // A batch is either waiting for its receipt or for its acknowledgement. Accepting the
        // receipt swaps one for the other, so a record with both is refused.
        QTest::newRow("frozen and ack") << z << with(with(open, "ack", ack(1)), "frozen", QJsonObject{{"a", 1}}) << false;
        QTest::newRow("ack other sequence") << z << with(open, "ack", ack(2)) << false;
        QTest::newRow("ack hash 63") << z << with(open, "ack", ack(1, QString(63, 'a'))) << false;
        QTest::newRow("ack hash upper") << z << with(open, "ack", ack(1, QString(64, 'A'))) << false;
        QTest::newRow("pull") << z << with(open, "pull", QJsonObject{{"roundId", sessionId}, {"cursor", 3}}) << true;
        // The same holds for a pull: the pages are either being staged as "download" or applied
        // and waiting for the commit as "pull".
        QTest::newRow("pull with download")
                << z << with(with(open, "pull", QJsonObject{{"roundId", sessionId}, {"cursor", 3}}), "download", download(false, 0))
                << false;
        // While pages are still arriving the end may be unknown. A complete download needs at
        // least one page and a "through", and the next rows each leave out one of the two.
        QTest::newRow("download staging, no through") << z << with(open, "download", download(false, 0)) << true;
        QTest::newRow("download complete, no page") << z << with(open, "download", download(true, 0, 5)) << false;
        QTest::newRow("download complete, no through") << z << with(open, "download", download(true, 1)) << false;
        QTest::newRow("download complete") << z << with(open, "download", download(true, 1, 5)) << true;
        QTest::newRow("download not an object") << z << with(open, "download", 1) << false;
        QTest::newRow("download without session") << z << with(fresh, "download", download(false, 0)) << false;
        // The generation that follows a clear must differ from the one that was cleared. The next
        // row changes just the source generation and is accepted.
        QTest::newRow("cloudClear same generations")
                << z
                << with(fresh, "cloudClear",
                           QJsonObject{{"known", true}, {"cleared", true}, {"sourceGeneration", generation},
                                   {"generation", generation}, {"replacementToken", token}})
                << false;
        QTest::newRow("cloudClear")
                << z
                << with(fresh, "cloudClear",
                           QJsonObject{{"known", true}, {"cleared", true}, {"sourceGeneration", sessionId},
                                   {"generation", generation}, {"replacementToken", token}})
                << true;
        const QString h = "zeduza-history";
        const QJsonObject history = withSession(freshRecord(h));
        // The history module keeps two more fields in its download. With one page stored, 100
        // entries are accepted and 101 refused. The object is changed step by step; the rows
        // already added keep their own copies.
        QJsonObject d = download(false, 1);
        d.insert("epoch", 3);
        d.insert("entryCount", 100);
        QTest::newRow("history 100 entries") << h << with(history, "download", d) << true;
        d.insert("entryCount", 101);
        QTest::newRow("history 101 entries") << h << with(history, "download", d) << false;
        // The count is set back to an allowed value first, so the missing epoch is the one fault
        // of this row.
        d.insert("entryCount", 1);
        d.remove("epoch");
        QTest::newRow("history page without epoch") << h << with(history, "download", d) << false;
    }

    void readingRules()
    {
        QFETCH(QString, module);
        QFETCH(QJsonObject, record);
        QFETCH(bool, accepted);
        Workspace w(module);
        // Stores the record without the journal's checks, which is how an invalid one can get in
        // at all.
        w.putRecord(record);
        const QString before = w.recordText();
        QCOMPARE(errorOf([&] { w.journal().state(); }), accepted ? QString() : kFailure);
        // initialize never overwrites a record, valid or not.
        QCOMPARE(errorOf([&] { w.journal().initialize(); }), accepted ? QString() : kFailure);
        // Compares the stored text, not the parsed object, so rewriting the same content in
        // another form would show as well.
        QCOMPARE(w.recordText(), before);
    }

    void initializeWritesAFreshRecordOnce()
    {
        Workspace w;
        // No record yet is not an error: state returns an empty object, which differs from the
        // refusal of an invalid record.
        QVERIFY(w.journal().state().isEmpty());
        w.journal().initialize();
        const QJsonObject record = w.record();
        QCOMPARE(record.value("sequence").toInt(), 1);
        QCOMPARE(record.value("cursor").toInt(), 0);
        QVERIFY(session::isSyncUuid(record.value("recoveryId")));
        QCOMPARE(w.journal().state(), record);
        // A second initialize must leave the text as it is. Writing a fresh record again would
        // change the recoveryId and reset the sequence.
        const QString text = w.recordText();
        w.journal().initialize();
        QCOMPARE(w.recordText(), text);
    }

    void constructorRefusesBeforeReading()
    {
        Workspace w;
        // Builds a journal and drops it at once without calling a method, so any error comes from
        // the constructor.
        auto make = [&](const QString& module, const QString& accountId, std::function<bool()> current) {
            return errorOf([&] {
                session::SyncSessionJournal(w.store(), accountId, installation, module, epoch, std::move(current));
            });
        };
        const auto yes = [] { return true; };
        // The first call shows that the arguments are valid; each one after it spoils a single
        // argument: a capital in the module name, an upper-case account id, and an empty function
        // for the current check.
        QCOMPARE(make("zeduza", account, yes), QString());
        QCOMPARE(make("Zeduza", account, yes), kFailure);
        QCOMPARE(make("zeduza", account.toUpper(), yes), kFailure);
        QCOMPARE(make("zeduza", account, {}), kFailure);
    }

    void supersededRunTouchesNothing()
    {
        Workspace w;
        // The session is opened while the run is still current, so the refusals below come from
        // the guard and not from a missing session.
        w.open();
        const QStringList before = w.rows();
        // Makes the fixture's check report that another run has taken over. A read, a pull and a
        // session reply must then each fail with the superseded message and leave the rows
        // unchanged.
        w.current_ = false;
        QCOMPARE(errorOf([&] { w.journal().state(); }), kSuperseded);
        QCOMPARE(errorOf([&] { w.journal().beginPull(false); }), kSuperseded);
        QCOMPARE(errorOf([&] { w.journal().acceptSession(openReply(), 0); }), kSuperseded);
        QCOMPARE(w.rows(), before);
    }
};

SHIYUAN_TEST(JournalRecordTest)
#include "JournalRecordTest.moc"
