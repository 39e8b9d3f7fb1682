// Session open, pull staging, apply and commit: the agreement tables, page
// order, the staging limits, and that a refused step leaves every row as it was.

#include "JournalFixture.h"
#include "store/SyncProtocolFailure.h"
#include "support/TestRegistry.h"

#include <QTest>

using namespace journalfix;

namespace {

// Used for malformed replies and for steps taken out of order. The plain errorOf gives an empty
// string when nothing is thrown.
const QString kFailure = QString::fromUtf8(session::kJournalFailure);
// Reported when a well-formed reply disagrees with the local sequence or cursor. It is kept apart
// from the general refusal because the data has to be checked, not just the message.
const QString kRecovery = QStringLiteral("同步进度需要核对，本机资料与队列已保留");

// The number is padded to twelve digits, so the ids sort as text in the order of n. The page tests
// depend on this when they build ordered and swapped entries.
QString id(int n)
{
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

} // namespace

// Follows a pull through its steps: a session is accepted, a round begun, pages staged, the pages
// applied and the commit confirmed. Private slots are run by Qt Test, and the _data slots supply
// rows to the tests of the same name.
class JournalStepsTest : public QObject {
    Q_OBJECT

private slots:
    // P is the server's processed sequence and A its acknowledged one. With 5 as the next number
    // and nothing pending, both must be 4. A frozen push allows P to be 4 or 5 while A is at most
    // 4. A pending ack needs P and A equal, at 4 or 5.
    void sequenceAgreement_data()
    {
        QTest::addColumn<QString>("pending");
        QTest::addColumn<int>("processed");
        QTest::addColumn<int>("acknowledged");
        QTest::addColumn<bool>("accepted");
        // The record's sequence is 5.
        const struct {
            const char* pending;
            int p;
            int a;
            bool ok;
        } rows[] = {{"none", 4, 4, true}, {"none", 5, 4, false}, {"none", 4, 3, false}, {"none", 3, 3, false},
                {"frozen", 4, 0, true}, {"frozen", 4, 4, true}, {"frozen", 5, 4, true}, {"frozen", 5, 5, false},
                {"frozen", 6, 5, false}, {"frozen", 3, 3, false}, {"ack", 4, 4, true}, {"ack", 5, 5, true},
                {"ack", 6, 6, false}, {"ack", 3, 3, false}, {"ack", 4, 5, false}};
        for (const auto& row : rows) {
            // The row name is built from the values, for example "frozen P5 A4", so a failing
            // combination can be read from the test output.
            QTest::addRow("%s P%d A%d", row.pending, row.p, row.a) << row.pending << row.p << row.a << row.ok;
        }
    }

    void sequenceAgreement()
    {
        QFETCH(QString, pending);
        QFETCH(int, processed);
        QFETCH(int, acknowledged);
        QFETCH(bool, accepted);
        Workspace w;
        // Starts from a hand-made record, which reaches sequence 5 without running four pushes.
        // The stored session lets the reply below count as the same session opened again.
        QJsonObject record = freshRecord();
        record.insert("sequence", 5);
        record.insert("session", openReply());
        if (pending == "frozen") {
            // A frozen push with one field is enough here, since the agreement looks at whether a
            // push is pending and not at its content.
            record.insert("frozen", QJsonObject{{"generation", generation}});
        } else if (pending == "ack") {
            // The ack carries the record's own sequence, 5: the number does not move on until the
            // acknowledgement is confirmed.
            record.insert("ack", QJsonObject{{"sessionId", sessionId}, {"sequence", 5}, {"requestHash", hash}});
        }
        w.putRecord(record);
        const QString before = w.recordText();
        const QString error = errorOf<SyncProtocolFailure>(
                [&] { w.journal().acceptSession(openReply("writable", processed, acknowledged), 0); });
        QCOMPARE(error, accepted ? QStringLiteral("<none>") : kRecovery);
        if (!accepted) {
            // A disagreement must not touch the record, because the frozen push or ack in it is
            // what a later recovery works from.
            QCOMPARE(w.recordText(), before);
        }
    }

    // Replies that differ from a valid one in a single field, followed by journals that are not in
    // a state to open a session.
    void openRefusals()
    {
        // Builds a new workspace per call, so each refusal starts from an untouched journal. An
        // undefined value means that the key is left out.
        auto refused = [](const char* key, const QJsonValue& value) {
            Workspace w;
            w.journal().initialize();
            QJsonObject reply = openReply();
            if (value.isUndefined()) {
                reply.remove(QLatin1String(key));
            } else {
                reply.insert(QLatin1String(key), value);
            }
            return errorOf([&] { w.journal().acceptSession(reply, 0); });
        };
        // The state is matched with its exact case, and the session id below must likewise be in
        // lower case.
        QCOMPARE(refused("state", "Writable"), kFailure);
        QCOMPARE(refused("protocolVersion", 2), kFailure);
        QCOMPARE(refused("sessionId", sessionId.toUpper()), kFailure);
        QCOMPARE(refused("serverTime", "yesterday"), kFailure);
        QCOMPARE(refused("serverTime", QJsonValue::Undefined), kFailure);
        QCOMPARE(refused("minimumCursor", -1), kFailure);
        // The reply is well formed, but a fresh journal has sent nothing, so sequence 1 cannot
        // have been processed.
        QCOMPARE(refused("processedSequence", 1), kRecovery);
        // The server claims a position of 1 while the local cursor is 0. This is a disagreement
        // about progress, hence the recovery message.
        QCOMPARE(refused("cursor", 1), kRecovery);

        Workspace never;
        // Without initialize there is no record for the session to go into.
        QCOMPARE(errorOf([&] { never.journal().acceptSession(openReply(), 0); }), kFailure);
        Workspace negative;
        negative.journal().initialize();
        // A negative round trip cannot have been measured, so the reply is refused and the clock
        // is left uncalibrated.
        QCOMPARE(errorOf([&] { negative.journal().acceptSession(openReply(), -1); }), kFailure);
        QVERIFY(!negative.store().editClock().isCalibrated());
        Workspace renew;
        QJsonObject record = freshRecord();
        // A record marked for renewal must first go through finishRecovery; opening a session on
        // it would keep the old numbering.
        record.insert("renew", true);
        renew.putRecord(record);
        QCOMPARE(errorOf([&] { renew.journal().acceptSession(openReply(), 0); }), kFailure);
    }

    // Two accepted replies for the same session differ in what they may change: the stored session
    // takes the new values, while the record's own cursor stays where the local data is.
    void openKeepsTheSessionAndTheClock()
    {
        Workspace w;
        w.journal().initialize();
        QJsonObject record = w.record();
        // Set to 10 so that the replies with cursors 7 and 10 are both acceptable: the server may
        // lag behind the local position but not be ahead of it.
        record.insert("cursor", 10);
        w.putRecord(record);
        // A slow round trip opens the session but does not calibrate.
        w.journal().acceptSession(openReply("writable", 0, 0, 7), 3'000'000'000);
        QVERIFY(!w.store().editClock().isCalibrated());
        // The server's 7 is kept inside the session, apart from the local 10 that is checked
        // further down.
        QCOMPARE(w.record().value("session").toObject().value("cursor").toInt(), 7);
        QJsonObject again = openReply("writable", 0, 0, 10);
        again.insert("minimumCursor", 4);
        w.journal().acceptSession(again, 0);
        // The quick second reply calibrates the clock, so a slow first one does not rule it out
        // for the rest of the session.
        QVERIFY(w.store().editClock().isCalibrated());
        QCOMPARE(w.record().value("session").toObject().value("minimumCursor").toInt(), 4);
        QCOMPARE(w.record().value("cursor").toInt(), 10);
        QJsonObject other = openReply("writable", 0, 0, 10);
        // A different session id must not take over a record that already belongs to an open
        // session.
        other.insert("sessionId", generation);
        QCOMPARE(errorOf([&] { w.journal().acceptSession(other, 0); }), kFailure);
    }

    // Where a round starts and whether it is full are separate decisions. A full round is one
    // whose result stands for the whole dataset, so absent entries have meaning.
    void roundsStartFromTheCursor()
    {
        Workspace w;
        w.open("writable", 40);
        // The flag is false because no commit is waiting; applyBoundsAndRecoveringSession shows
        // the case where it is true.
        const QJsonObject request = w.journal().beginPull(false);
        QCOMPARE(request.value("after").toInt(), 40);
        // The empty key goes with a round's first request. Later requests carry the key at which
        // the previous page ended.
        QCOMPARE(request.value("afterKey").toString(), QString());
        QCOMPARE(request.value("limit").toInt(), 100);
        QCOMPARE(w.record().value("download").toObject().value("full").toBool(), false);

        // A round from the start is the server's snapshot without its deletions: a full one.
        Workspace start;
        start.open("writable", 0);
        QCOMPARE(start.journal().beginPull(false).value("after").toInt(), 0);
        QCOMPARE(start.record().value("download").toObject().value("full").toBool(), true);

        Workspace recovering;
        recovering.open("recovering", 40);
        // A recovering session ignores the local cursor of 40 and fetches from the beginning, so
        // the round is full.
        QCOMPARE(recovering.journal().beginPull(false).value("after").toInt(), 0);
        QCOMPARE(recovering.record().value("download").toObject().value("full").toBool(), true);

        Workspace groups("zeduza-groups");
        groups.open("writable", 40);
        QCOMPARE(groups.journal().beginPull(false).value("after").toInt(), 40);
        // For groups the round is full although it starts after 40, so full cannot be derived from
        // a start at 0.
        QCOMPARE(groups.record().value("download").toObject().value("full").toBool(), true);

        Workspace history("zeduza-history");
        history.open();
        // History asks for half as many entries per page as the other rounds checked here, and
        // stagePage holds the reply to that number.
        QCOMPARE(history.journal().beginPull(false).value("limit").toInt(), 50);
    }

    // The rows are checked against a round that goes through 10. Entries must rise by version and
    // then by key. A page with more to come must end at next and nextKey, and a final page must
    // have next equal to through and an empty key.
    void pageRules_data()
    {
        QTest::addColumn<QJsonArray>("entries");
        QTest::addColumn<int>("next");
        QTest::addColumn<QString>("nextKey");
        QTest::addColumn<bool>("hasMore");
        QTest::addColumn<bool>("accepted");
        // a and b share version 5, so their order is decided by the key alone; c has a higher
        // version and comes last.
        const QJsonObject a = caseEntry(id(1), 5);
        const QJsonObject b = caseEntry(id(2), 5);
        const QJsonObject c = caseEntry(id(3), 7);
        const QString keyC = "case:" + id(3);
        // The page ends with c, whose version 7 and key are exactly the next position, so it is
        // accepted.
        QTest::newRow("ordered") << QJsonArray{a, b, c} << 7 << keyC << true << true;
        QTest::newRow("same version swapped") << QJsonArray{b, a, c} << 7 << keyC << true << false;
        QTest::newRow("version goes back") << QJsonArray{c, caseEntry(id(4), 6)} << 7 << keyC << true << false;
        // c stands at 7 while the page claims to end at 6. The following request would start
        // before an entry already delivered.
        QTest::newRow("version above next") << QJsonArray{a, c} << 6 << keyC << true << false;
        // The last entry is b at version 5, but the position named is that of c. Accepting it
        // would skip c without notice.
        QTest::newRow("ends elsewhere") << QJsonArray{a, b} << 7 << keyC << true << false;
        QTest::newRow("more without entries") << QJsonArray{} << 7 << keyC << true << false;
        // A final page may be empty, since the versions after the last entry may hold nothing for
        // this module.
        QTest::newRow("final, empty") << QJsonArray{} << 10 << QString() << false << true;
        QTest::newRow("final with a key") << QJsonArray{} << 10 << keyC << false << false;
        // Says it is final at 9 although the round goes through 10, so the end of the round would
        // be unaccounted for.
        QTest::newRow("final before through") << QJsonArray{a} << 9 << QString() << false << false;
        // Preferences are a single entity without an id of its own, so the entry is built with an
        // empty one.
        QTest::newRow("preferences") << QJsonArray{caseEntry({}, 5, "preferences")} << 10 << QString() << false << true;
        QJsonObject badKey = a;
        badKey.insert("key", "case:" + id(9));
        QTest::newRow("key of another entity") << QJsonArray{badKey} << 10 << QString() << false << false;
        QJsonObject badVersion = a;
        // Only the outer version changes; the entity inside still says 5, and the two must be
        // equal.
        badVersion.insert("version", 6);
        QTest::newRow("version not serverVersion") << QJsonArray{badVersion} << 10 << QString() << false << false;
        QJsonObject badType = a;
        QJsonObject entity = a.value("entity").toObject();
        entity.insert("entityType", "group");
        badType.insert("entity", entity);
        QTest::newRow("unknown type") << QJsonArray{badType} << 10 << QString() << false << false;
        QJsonArray many;
        // All 101 entries are in order and the page ends correctly, so the limit of 100 is the one
        // rule broken.
        for (int i = 1; i <= 101; ++i) {
            many.append(caseEntry(id(i), 5));
        }
        QTest::newRow("101 entries") << many << 5 << "case:" + id(101) << true << false;
    }

    // Runs one page against a fresh round and checks that it is either staged completely or leaves
    // no trace.
    void pageRules()
    {
        QFETCH(QJsonArray, entries);
        QFETCH(int, next);
        QFETCH(QString, nextKey);
        QFETCH(bool, hasMore);
        QFETCH(bool, accepted);
        Workspace w;
        w.open();
        const QJsonObject request = w.journal().beginPull(false);
        // Taken after beginPull, which writes the download into the record; a snapshot from before
        // would never match.
        const QStringList before = w.rows();
        const QJsonObject reply = pageReply(request, entries, 10, next, nextKey, hasMore);
        // stagePage answers true once the round is complete, hence the comparison with the
        // opposite of hasMore. For a refused page the exception leaves the lambda before the inner
        // comparison is made.
        QCOMPARE(errorOf([&] { QCOMPARE(w.journal().stagePage(request, reply), !hasMore); }),
                accepted ? QString() : kFailure);
        if (accepted) {
            // An empty final page also takes a row, so the number of rows follows the pages and
            // not the entries.
            QCOMPARE(w.keys("sync.pages.zeduza.page.").size(), 1);
            QCOMPARE(w.record().value("download").toObject().value("entryCount").toInt(), entries.size());
        } else {
            QCOMPARE(w.rows(), before);
        }
    }

    // Follows one round over two pages and checks what ties them together: the position, the
    // common through value and the rule that an entity comes once per round.
    void roundsAcrossPages()
    {
        Workspace w;
        w.open();
        QJsonObject request = w.journal().beginPull(false);
        const QString key1 = "case:" + id(1);
        QVERIFY(!w.journal().stagePage(request, pageReply(request, {caseEntry(id(1), 3)}, 9, 3, key1, true)));
        // The next request is derived from the stored record, so it continues at version 3 and the
        // key of the last staged entry.
        const QJsonObject second = w.journal().pullRequest();
        QCOMPARE(second.value("after").toInt(), 3);
        QCOMPARE(second.value("afterKey").toString(), key1);
        // A reply to the outdated first request is refused.
        QCOMPARE(errorOf([&] { w.journal().stagePage(request, pageReply(request, {}, 9, 9, {}, false)); }), kFailure);
        // A second through differs: refused.
        QCOMPARE(errorOf([&] { w.journal().stagePage(second, pageReply(second, {}, 8, 8, {}, false)); }), kFailure);
        // The same entity twice in a round: the store's insert error, nothing staged.
        const QStringList before = w.rows();
        // The page itself is in order, as version 4 follows 3. The repeated entity is noticed only
        // when the store inserts it, which is why the message is not the journal's own.
        const QString duplicate = errorOf(
                [&] { w.journal().stagePage(second, pageReply(second, {caseEntry(id(1), 4)}, 9, 9, {}, false)); });
        QVERIFY(!duplicate.isEmpty() && duplicate != kFailure);
        QCOMPARE(w.rows(), before);
        QVERIFY(w.journal().stagePage(second, pageReply(second, {caseEntry(id(2), 4)}, 9, 9, {}, false)));
        // An empty request tells the caller that there is nothing more to fetch and the pages can
        // be applied.
        QVERIFY(w.journal().pullRequest().isEmpty());
        QCOMPARE(w.keys("sync.pages.zeduza.page."),
                (QStringList{"sync.pages.zeduza.page.0", "sync.pages.zeduza.page.1"}));
        // A new round discards the staged pages; the entity may come again.
        request = w.journal().beginPull(false);
        // The shorter prefix also covers rows under the module that are not pages, so nothing kept
        // for the old round can collide with the new one.
        QCOMPARE(w.keys("sync.pages.zeduza.").size(), 0);
        QVERIFY(w.journal().stagePage(request, pageReply(request, {caseEntry(id(1), 4)}, 9, 9, {}, false)));
    }

    void otherModulesPages()
    {
        Workspace groups("zeduza-groups");
        groups.open();
        QJsonObject request = groups.journal().beginPull(false);
        // Group entries use the bare id as their key, without the type prefix that case entries
        // have.
        auto group = [](int n, int version) {
            return QJsonObject{{"group", QJsonObject{{"id", id(n)}}}, {"key", id(n)}, {"version", version}};
        };
        QCOMPARE(errorOf([&] { groups.journal().stagePage(request, pageReply(request, {group(1, 4)}, 5, 5, {}, false, 1)); }),
                kFailure);
        // The group stands at version 4 in a reply that goes through 5. The accepted page below
        // has both groups at 5, the same as through.
        QCOMPARE(errorOf([&] { groups.journal().stagePage(request, pageReply(request, {group(1, 4)}, 5, 5, {}, false)); }),
                kFailure);
        // Both versions are equal, so the key decides, and group 2 before group 1 is out of order.
        QCOMPARE(errorOf([&] { groups.journal().stagePage(request, pageReply(request, {group(2, 5), group(1, 5)}, 5, 5, {}, false)); }),
                kFailure);
        QVERIFY(groups.journal().stagePage(request, pageReply(request, {group(1, 5), group(2, 5)}, 5, 5, {}, false)));

        Workspace history("zeduza-history");
        history.open();
        request = history.journal().beginPull(false);
        // Makes count entries with rising ids, all at version 9, so that only their number differs
        // between the pages.
        auto entries = [](int from, int count) {
            QJsonArray list;
            for (int i = from; i < from + count; ++i) {
                list.append(QJsonObject{{"id", id(i)}, {"key", id(i)}, {"version", 9}});
            }
            return list;
        };
        auto page = [&](const QJsonObject& req, const QJsonArray& list, bool more, int historyEpoch) {
            // A page with more to come takes its next key from its last entry, so the list must
            // not be empty in that case.
            QJsonObject reply = pageReply(req, list, 9, 9, more ? list.last().toObject().value("key").toString() : QString(), more);
            reply.insert("epoch", historyEpoch);
            return reply;
        };
        // One entry above the limit of 50. Being refused, it leaves the request valid for the page
        // of exactly 50 that follows.
        QCOMPARE(errorOf([&] { history.journal().stagePage(request, page(request, entries(1, 51), true, 2)); }), kFailure);
        QVERIFY(!history.journal().stagePage(request, page(request, entries(1, 50), true, 2)));
        QJsonObject second = history.journal().pullRequest();
        // The first page fixed the epoch of the round at 2; a page with 3 belongs to another state
        // of the history and cannot be joined to it.
        QCOMPARE(errorOf([&] { history.journal().stagePage(second, page(second, entries(51, 10), false, 3)); }), kFailure);
        QCOMPARE(errorOf([&] { history.journal().stagePage(second, page(second, {}, false, 2)); }), QString());
        QCOMPARE(history.record().value("download").toObject().value("epoch").toInt(), 2);
    }

    // Shows that the limit applies to the round as a whole and that the page which would exceed it
    // is not counted.
    void stagingLimit()
    {
        Workspace w;
        w.open();
        const QJsonObject request = w.journal().beginPull(false);
        QJsonObject record = w.record();
        QJsonObject download = record.value("download").toObject();
        // Sets the total by hand instead of staging that much data. It is close enough to the
        // limit for three small entries to pass it.
        download.insert("bytes", 268435000);
        record.insert("download", download);
        w.putRecord(record);
        QJsonArray entries;
        for (int i = 1; i <= 3; ++i) {
            entries.append(caseEntry(id(i), 5));
        }
        // The full staging area has its own failure text, so it can be told apart from a malformed
        // page.
        const QString error = errorOf<SyncProtocolFailure>(
                [&] { w.journal().stagePage(request, pageReply(request, entries, 10, 10, {}, false)); });
        QCOMPARE(error, QStringLiteral("同步暂存资料超过容量，本机资料已保留"));
        // Both counters keep their old values, so the round is still consistent after the refusal.
        QCOMPARE(w.record().value("download").toObject().value("pageCount").toInt(), 0);
        QCOMPARE(w.record().value("download").toObject().value("bytes").toInt(), 268435000);
    }

    // Takes a round of two pages to the confirmed commit. Applying needs a complete round, the
    // callback returns the cursor reached, and the commit must be confirmed before a plain new
    // round may begin.
    void applyAndCommit()
    {
        Workspace w;
        w.open();
        QCOMPARE(errorOf([&] { w.journal().applyPages([](auto&, auto&, auto&) { return 0; }); }), kFailure);
        QJsonObject request = w.journal().beginPull(false);
        // A round has begun but has no pages yet; applying it now would move the cursor past data
        // that was not received.
        QCOMPARE(errorOf([&] { w.journal().applyPages([](auto&, auto&, auto&) { return 0; }); }), kFailure);
        const QString key1 = "case:" + id(1);
        w.journal().stagePage(request, pageReply(request, {caseEntry(id(1), 3)}, 9, 3, key1, true));
        request = w.journal().pullRequest();
        w.journal().stagePage(request, pageReply(request, {caseEntry(id(2), 8)}, 9, 9, {}, false));
        // Remembered here because a successful apply removes the download from the record.
        const QString roundId = w.record().value("download").toObject().value("roundId").toString();

        // The reader: pages 0 and 1 as staged, -1 and 2 refused; a cursor
        // beyond through refused; nothing applied.
        const QStringList before = w.rows();
        QStringList seen;
        QCOMPARE(errorOf([&] {
            w.journal().applyPages([&](QSqlDatabase&, const QJsonObject& context, const auto& read) -> qint64 {
                seen << context.value("roundId").toString() << QString::number(context.value("previousCursor").toInt());
                seen << read(0).first().toObject().value("key").toString() << read(1).first().toObject().value("key").toString();
                // The inner errorOf catches the two refusals inside the callback, so it can go on
                // and return its cursor.
                seen << errorOf([&] { read(-1); }) << errorOf([&] { read(2); });
                // One beyond the round's 9, which makes the journal refuse the whole apply after
                // the callback has finished.
                return 10;
            });
        }),
                kFailure);
        QCOMPARE(seen, (QStringList{roundId, "0", key1, "case:" + id(2), kFailure, kFailure}));
        QCOMPARE(w.rows(), before);

        // Works on the same staged pages, which the refused attempt left in place. Returning 9
        // takes the cursor to the end of the round.
        w.journal().applyPages([](QSqlDatabase&, const QJsonObject&, const auto&) -> qint64 { return 9; });
        QJsonObject record = w.record();
        QCOMPARE(record.value("cursor").toInt(), 9);
        // The record keeps just the round and the cursor for the commit; commitPullRequest adds
        // the protocol version and the session.
        QCOMPARE(record.value("pull").toObject(), (QJsonObject{{"roundId", roundId}, {"cursor", 9}}));
        QVERIFY(!record.contains("download"));
        QCOMPARE(w.keys("sync.pages.zeduza.").size(), 0);

        // A waiting commit blocks a plain new round.
        QCOMPARE(errorOf([&] { w.journal().beginPull(false); }), kFailure);
        const QJsonObject commit = w.journal().commitPullRequest();
        QCOMPARE(commit, (QJsonObject{{"roundId", roundId}, {"cursor", 9}, {"protocolVersion", 1}, {"sessionId", sessionId}}));
        QJsonObject other = commit;
        // A confirmation counts only for the commit that is waiting, so a body with cursor 8
        // instead of 9 is refused.
        other.insert("cursor", 8);
        QCOMPARE(errorOf([&] { w.journal().confirmPull(other, {{"committed", true}}); }), kFailure);
        // The answer must be the boolean true. Neither the text "true" nor false may end the wait.
        QCOMPARE(errorOf([&] { w.journal().confirmPull(commit, {{"committed", "true"}}); }), kFailure);
        QCOMPARE(errorOf([&] { w.journal().confirmPull(commit, {{"committed", false}}); }), kFailure);
        w.journal().confirmPull(commit, {{"committed", true}});
        QVERIFY(!w.record().contains("pull"));
        // Nothing waits any more, so the request is empty, just as pullRequest is after a complete
        // round.
        QVERIFY(w.journal().commitPullRequest().isEmpty());
    }

    // The callback may stop before the end of the round, but not below the session's minimum
    // cursor: with a minimum of 4 and through 9, a result of 3 is refused and 4 is accepted.
    void applyBoundsAndRecoveringSession()
    {
        Workspace w;
        w.open("recovering");
        QJsonObject record = w.record();
        QJsonObject session = record.value("session").toObject();
        session.insert("minimumCursor", 4);
        record.insert("session", session);
        w.putRecord(record);
        QJsonObject request = w.journal().beginPull(false);
        // The last argument repeats the session's minimum of 4, which the reply is built with.
        w.journal().stagePage(request, pageReply(request, {caseEntry(id(1), 3)}, 9, 9, {}, false, 4));
        QCOMPARE(errorOf([&] { w.journal().applyPages([](auto&, auto&, auto&) -> qint64 { return 3; }); }), kFailure);
        // The refused attempt kept the staged page, so the same round can be applied again without
        // fetching.
        w.journal().applyPages([](auto&, auto&, auto&) -> qint64 { return 4; });
        w.journal().confirmPull(w.journal().commitPullRequest(), {{"committed", true}});
        // Confirming the pull is what ends recovery; until then the session stays in the
        // recovering state.
        QCOMPARE(w.record().value("session").toObject().value("state").toString(), QStringLiteral("writable"));
        // A new round after a dropped waiting commit starts from the cursor.
        request = w.journal().beginPull(false);
        w.journal().stagePage(request, pageReply(request, {}, 9, 9, {}, false, 4));
        w.journal().applyPages([](auto&, auto&, auto&) -> qint64 { return 9; });
        // Passing true gives up the waiting commit, which with false would block the round. The
        // local cursor of 9 was already stored by the apply, so nothing is fetched twice.
        QCOMPARE(w.journal().beginPull(true).value("after").toInt(), 9);
        QVERIFY(!w.record().contains("pull"));
    }
};

// As in the other test source, the moc include that follows supplies the meta-object code for a
// class defined in a .cpp file.
SHIYUAN_TEST(JournalStepsTest)
#include "JournalStepsTest.moc"
