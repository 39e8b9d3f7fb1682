// The server recovery on its own, over a transport whose answers the test
// decides: what the inventory accepts and refuses, how evidence rows are
// paged, how every reply of the upload is checked, and how the bases of
// pending changes are settled.
#include "ControlFixture.h"
#include "support/TestRegistry.h"
#include "sync/control/SyncServerRecovery.h"
#include "support/Patience.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlQuery>
#include <QTest>

#include <optional>

using namespace synccontrol;
using controlfix::FakeTransport;
using controlfix::SentRequest;

namespace {

const QString kRestored = QStringLiteral("SYNC_SERVER_RESTORED");
const QString kGeneration = QStringLiteral("66666666-6666-4666-8666-666666666666");
const QString kToken = QStringLiteral("77777777-7777-4777-8777-777777777777");
const QString kSession = QStringLiteral("88888888-8888-4888-8888-888888888888");
// Sixty-four lowercase hex digits, the shape paging() demands of a row hash. It also serves as a
// frozen batch's dataset token where a test needs one that differs from kToken.
const QString kHash = QString(64, QLatin1Char('a'));

// Pads n with zeros to twelve decimal digits, so caseId(7) ends in 000000000007. The padding makes
// text order equal number order, and the page sizes expected in paging_data rest on that: row 3
// must be the third key.
QString caseId(int n)
{
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

// The version is written in three places: the row, the entity's serverVersion and the version of
// its one field. The payload depends on the question alone, so entityRow(1, 7) and entityRow(1,
// 12) differ in versions but hold the same content, which basesAndNeededRows uses to tell a held
// base from a changed one.
QJsonObject entityRow(int n, int version, const QString& question = QStringLiteral("问事"))
{
    const QJsonObject entity{{"entityType", "case"}, {"entityId", caseId(n)}, {"serverVersion", version},
            {"fieldVersions", QJsonObject{{"question", version}}}, {"payload", QJsonObject{{"question", question}}},
            {"deleted", false}};
    return {{"key", "case:" + caseId(n)}, {"version", version}, {"entity", entity}};
}

// The reply handed to ensure(): the fixture's reply for epochTwo, with epochOne added as the
// source the workspace is still bound to.
QJsonObject epochReply()
{
    QJsonObject reply = controlfix::epochReply(controlfix::epochTwo, true);
    reply.insert("sourceEpoch", controlfix::epochOne);
    return reply;
}

// Echoes both epochs of the request and lists six scopes, with only zeduza present. Called with an
// empty body it has no epochs to echo, which is enough for replies_data since that takes just the
// scopes.
QJsonObject inspectReply(const QJsonObject& body)
{
    QJsonObject scopes;
    for (const char* name : {"zeduza", "zeduza-groups", "bazi", "tarot", "zeduza-history", "bazi-history"}) {
        scopes.insert(QLatin1String(name), QJsonObject{{"present", false}});
    }
    // Replaces the absent entry the loop made. Generation and token equal those of
    // Provable::checkpoint(), while "through" is 3 against the checkpoint's 9; the "provable" row
    // expects the recovery to complete with that difference.
    scopes.insert("zeduza", QJsonObject{{"present", true}, {"generation", kGeneration}, {"replacementToken", kToken},
                                    {"through", 3}});
    return {{"protocolVersion", 1}, {"sourceEpoch", body.value("sourceEpoch")},
            {"serverEpoch", body.value("serverEpoch")}, {"scopes", scopes}};
}

// A workspace bound to the source epoch with a complete record checkpoint,
// its evidence rows, a session and one pending update resting on version 7.
struct Provable {
    // The default gives rows 1, 2 and 3 the versions 7, 2 and 3. Row 1 must have 7 because the
    // pending update below names it with baseServerVersion 7; change one without the other and the
    // workspace no longer proves its own base.
    explicit Provable(int rows = 3)
    {
        w.put("sync.server", {{"version", 1}, {"accountId", controlfix::account},
                                     {"installationId", controlfix::installation}, {"serverEpoch", controlfix::epochOne}});
        w.put("sync.evidence.zeduza.checkpoint", checkpoint());
        for (int n = 1; n <= rows; ++n) {
            w.put("sync.evidence.zeduza.row.case:" + caseId(n), entityRow(n, n == 1 ? 7 : n));
        }
        w.put("sync.session.zeduza", session());
        w.put("sync.outbox.zeduza.00000000000000000001",
                {{"unsent", true}, {"mutation", QJsonObject{{"mutationId", caseId(900)}, {"entityType", "case"},
                                                {"entityId", caseId(1)}, {"operation", "update"},
                                                {"baseServerVersion", 7}, {"patch", QJsonObject{{"judgment", "甲"}}}}}});
    }

    // Static so that the data functions can derive broken variants without a workspace. The
    // history and groups scopes get the same object in some tests, for history with a historyEpoch
    // added.
    static QJsonObject checkpoint()
    {
        return {{"accountId", controlfix::account}, {"serverEpoch", controlfix::epochOne}, {"complete", true},
                {"generation", kGeneration}, {"replacementToken", kToken}, {"through", 9}};
    }
    // A session at rest: it has no "session", "ack", "frozen" or "cloudClear" member. Tests add
    // these one by one to describe work that may have been under way.
    static QJsonObject session(const QString& module = QStringLiteral("zeduza"))
    {
        return {{"journalVersion", 1}, {"accountId", controlfix::account}, {"installationId", controlfix::installation},
                {"module", module}, {"serverEpoch", controlfix::epochOne},
                {"recoveryId", "99999999-9999-4999-8999-999999999999"}, {"sequence", 1}, {"cursor", 0}};
    }

    // Runs one recovery; the server's answers come from answer().
    AccountReply run()
    {
        // The result stays empty until the recovery reports, and the wait is bounded. A recovery
        // that never reports therefore shows up as the code TIMEOUT in the caller's comparison
        // instead of hanging the test. The answers are connected here and not in the constructor,
        // so a test that calls ensure() itself can hold replies back.
        std::optional<AccountReply> result;
        transport.answer = [this](const SentRequest& request) { return answer(request); };
        recovery.ensure(epochReply(), [&](const AccountReply& reply) { result = reply; });
        (void)QTest::qWaitFor([&] { return result.has_value(); }, workPatienceMs);
        return result.value_or(AccountReply{{}, QStringLiteral("TIMEOUT"), {}, 0});
    }

    // A faithful server: every probed row is needed, every base holds at the
    // version of its evidence row. tamper may change any answer body.
    AccountReply answer(const SentRequest& request)
    {
        // The last part of the path names the step, so "recovery/upload/begin" becomes "begin".
        // phases() cuts paths the same way, so tamper and the expected step lists use the same
        // words.
        const QString phase = request.path.section('/', -1);
        QJsonObject body;
        if (phase == "inspect") {
            body = inspectReply(request.body);
        } else {
            // Upload replies repeat the epochs and the request id they were asked with. Only
            // commit and base report "committed"; begin, probe and batch report "uploading". A
            // test that wants another course changes the status through tamper.
            body = {{"protocolVersion", 1}, {"sourceEpoch", request.body.value("sourceEpoch")},
                    {"serverEpoch", request.body.value("serverEpoch")}, {"requestId", request.body.value("requestId")},
                    {"status", phase == "commit" || phase == "base" ? "committed" : "uploading"}};
            if (phase == "probe") {
                // Asks for each key of the page, in page order, so by default every probe is
                // followed by a batch.
                QJsonArray needed;
                for (const QJsonValue& row : request.body.value("rows").toArray()) {
                    needed.append(row.toObject().value("key"));
                }
                body.insert("scope", request.body.value("scope"));
                body.insert("needed", needed);
            } else if (phase == "base") {
                body.insert("scope", request.body.value("scope"));
                body.insert("key", request.body.value("key"));
                // Reads the row from the workspace at the moment of the request. The evidence rows
                // must therefore still be stored while bases are settled; the rebind that removes
                // them comes later.
                body.insert("row", w.read("sync.evidence.zeduza.row." + request.body.value("key").toString()));
            }
        }
        // Runs on the finished body but before the look at "code". That order lets a test turn any
        // step into a failed request just by inserting a code.
        if (tamper) {
            tamper(phase, body);
        }
        // An error reply drops the body and keeps only the code, a message and status 503, so
        // whatever else the body held does not reach the recovery.
        if (body.contains("code")) {
            return AccountReply{{}, body.value("code").toString(), QStringLiteral("服务暂不可用"), 503};
        }
        return AccountReply{body, {}, {}, 200};
    }

    QStringList phases() const
    {
        QStringList list;
        for (const SentRequest& request : transport.sent) {
            list.append(request.path.section('/', -1));
        }
        return list;
    }
    // Gives the first request of that step, or an empty object when none was sent. For steps that
    // repeat, such as probe and base, later requests have to be read from transport.sent.
    QJsonObject sentBody(const QString& phase) const
    {
        for (const SentRequest& request : transport.sent) {
            if (request.path.endsWith('/' + phase)) {
                return request.body;
            }
        }
        return {};
    }
    // Read afresh from the store at each call. epochOne means the rebind has not happened,
    // epochTwo that it has.
    QString boundEpoch() { return w.read("sync.server").value("serverEpoch").toString(); }

    // The order of these members matters: the recovery is built from the store and the transport,
    // so both must be declared before it, and they are destroyed after it.
    controlfix::Workspace w;
    FakeTransport transport;
    SyncServerRecovery recovery{w.store(), transport};
    // Left empty the server stays faithful. It is called for every answer, so a test that wants to
    // change just one step, or one key of the base step, has to check for that itself.
    std::function<void(const QString& phase, QJsonObject& body)> tamper;
};

using Edits = QList<QPair<QString, QString>>;  // key → stored text; empty text removes the key

} // namespace

// Makes Edits usable as a test data column. It has to stand outside the unnamed namespace, since
// the macro specialises a Qt template, and before the first addColumn<Edits>.
Q_DECLARE_METATYPE(Edits)

class RecoveryTest : public QObject {
    Q_OBJECT

private slots:
    // Each row starts from the provable workspace and applies a few edits, so the edits alone
    // explain the expected code. The row without edits shows that the starting point itself
    // completes.
    void inventory_data()
    {
        QTest::addColumn<Edits>("edits");
        QTest::addColumn<QString>("code");  // empty: the recovery completes
        const auto text = [](const QJsonObject& object) {
            return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
        };
        // The history checkpoint carries historyEpoch 2, the same number the clear control ends on
        // (from 1 to 2). inventory() later looks for this 2 in the begin request.
        QJsonObject historyCheckpoint = Provable::checkpoint();
        historyCheckpoint.insert("historyEpoch", 2);
        const QString clearControl = text({{"accountId", controlfix::account}, {"serverEpoch", controlfix::epochOne},
                {"request", QJsonObject{{"fromEpoch", 1}}}, {"response", QJsonObject{{"toEpoch", 2}}}});
        QJsonObject incomplete = Provable::checkpoint();
        incomplete.insert("complete", false);
        QJsonObject otherEpoch = Provable::checkpoint();
        otherEpoch.insert("serverEpoch", controlfix::epochTwo);
        QJsonObject otherAccount = Provable::checkpoint();
        otherAccount.insert("accountId", "12121212-1212-4212-8212-121212121212");
        // The session has an acknowledgement for sequence 1. receiptAck puts the identical object
        // into the checkpoint, while otherAck differs from it only in the request hash, so the
        // refusal of that row hangs on the hash alone.
        QJsonObject acked = Provable::session();
        acked.insert("session", QJsonObject{{"sessionId", kSession}});
        acked.insert("ack", QJsonObject{{"sessionId", kSession}, {"sequence", 1}, {"requestHash", kHash}});
        QJsonObject receiptAck = Provable::checkpoint();
        receiptAck.insert("receiptAck", acked.value("ack"));
        QJsonObject otherAck = receiptAck;
        otherAck.insert("receiptAck", QJsonObject{{"sessionId", kSession}, {"sequence", 1}, {"requestHash", QString(64, 'b')}});
        QJsonObject cleared = Provable::session();
        cleared.insert("cloudClear", QJsonObject{{"known", true}, {"cleared", true}, {"sourceGeneration", kGeneration},
                                             {"generation", kToken}, {"replacementToken", kToken}});
        // Built from acked without its ack. The generation agrees with the checkpoint and only the
        // dataset token is wrong (kHash in place of kToken), so the refusal can be put down to the
        // token.
        QJsonObject frozen = acked;
        frozen.remove("ack");
        frozen.insert("frozen", QJsonObject{{"generation", kGeneration}, {"datasetToken", kHash}, {"mutations", QJsonArray()}});
        const QString outbox = QStringLiteral("sync.outbox.zeduza.00000000000000000001");
        // Undefined leaves the field out, while null is stored as a real null. The two must stay
        // apart: a missing base and base 0 are accepted as resting on no version, but null and the
        // text "7" are refused.
        const auto withBase = [&](const QJsonValue& base) {
            QJsonObject mutation{{"mutationId", caseId(900)}, {"entityType", "case"}, {"entityId", caseId(1)},
                    {"operation", "update"}, {"patch", QJsonObject()}};
            if (!base.isUndefined()) {
                mutation.insert("baseServerVersion", base);
            }
            return text({{"unsent", true}, {"mutation", mutation}});
        };

        QTest::newRow("provable") << Edits{} << "";
        QTest::newRow("no checkpoint, a session") << Edits{{"sync.evidence.zeduza.checkpoint", ""}} << kRestored;
        QTest::newRow("checkpoint incomplete") << Edits{{"sync.evidence.zeduza.checkpoint", text(incomplete)}} << kRestored;
        QTest::newRow("checkpoint of another epoch")
                << Edits{{"sync.evidence.zeduza.checkpoint", text(otherEpoch)}} << kRestored;
        QTest::newRow("checkpoint of another account")
                << Edits{{"sync.evidence.zeduza.checkpoint", text(otherAccount)}} << kRestored;
        // Checkpoint, session and pending change of the record scope are all removed, which leaves
        // its three evidence rows. A proven history scope does not vouch for them.
        QTest::newRow("only history proven, a record row left")
                << Edits{{"sync.evidence.zeduza.checkpoint", ""}, {"sync.session.zeduza", ""}, {outbox, ""},
                           {"sync.evidence.zeduza-history.checkpoint", text(historyCheckpoint)}}
                << kRestored;
        // The same control text is used here and in the next row; only the scope in the key
        // differs. It is accepted beside the history checkpoint and refused among the record
        // evidence.
        QTest::newRow("history-clear control in the history scope")
                << Edits{{"sync.evidence.zeduza-history.checkpoint", text(historyCheckpoint)},
                           {"sync.evidence.zeduza-history.control.history-clear.observed.1.2", clearControl}}
                << "";
        QTest::newRow("history-clear control in the record scope")
                << Edits{{"sync.evidence.zeduza.control.history-clear.observed.1.2", clearControl}} << kRestored;
        // The stored value is an empty object, here and in the clear row below: the presence of
        // the key is enough to refuse.
        QTest::newRow("pending receipt") << Edits{{"sync.evidence.zeduza.receipt." + kSession + ".1", "{}"}} << kRestored;
        QTest::newRow("clear in progress") << Edits{{"sync.clear.zeduza", "{}"}} << kRestored;
        QTest::newRow("session holds a cloud clear") << Edits{{"sync.session.zeduza", text(cleared)}} << kRestored;
        QTest::newRow("ack equals the receipt")
                << Edits{{"sync.session.zeduza", text(acked)}, {"sync.evidence.zeduza.checkpoint", text(receiptAck)}}
                << "";
        QTest::newRow("ack differs from the receipt")
                << Edits{{"sync.session.zeduza", text(acked)}, {"sync.evidence.zeduza.checkpoint", text(otherAck)}}
                << kRestored;
        QTest::newRow("frozen on another dataset token") << Edits{{"sync.session.zeduza", text(frozen)}} << kRestored;
        // A module that never completed a pull has nothing to prove; only
        // work it may have sent keeps refusing.
        QJsonObject groupsFrozen = Provable::session("zeduza-groups");
        // The token matches kToken this time, so a token mismatch is not what refuses this row.
        // The module has no checkpoint, yet its frozen batch may have reached the server.
        groupsFrozen.insert("session", QJsonObject{{"sessionId", kSession}});
        groupsFrozen.insert("frozen", QJsonObject{{"generation", kGeneration}, {"datasetToken", kToken},
                                              {"operation", "group"}, {"request", QJsonObject{{"mutationId", kHash}}}});
        QTest::newRow("session of a module without checkpoint")
                << Edits{{"sync.session.zeduza-groups", text(Provable::session("zeduza-groups"))}} << "";
        QTest::newRow("module without checkpoint, a batch frozen")
                << Edits{{"sync.session.zeduza-groups", text(groupsFrozen)}} << kRestored;
        // The checkpoint and all three rows go, and the pending change is given base 0, so nothing
        // local claims to know a server version. The session may stay. This is the case that
        // completes with a single inspect and no upload.
        QTest::newRow("nothing ever confirmed")
                << Edits{{"sync.evidence.zeduza.checkpoint", ""}, {"sync.evidence.zeduza.row.case:" + caseId(1), ""},
                           {"sync.evidence.zeduza.row.case:" + caseId(2), ""},
                           {"sync.evidence.zeduza.row.case:" + caseId(3), ""}, {outbox, withBase(0)}}
                << "";
        // Same as the row above except that the pending change keeps its base of 7. A version
        // without any evidence for it cannot be proven, so the recovery refuses.
        QTest::newRow("nothing confirmed, a change on a version")
                << Edits{{"sync.evidence.zeduza.checkpoint", ""}, {"sync.evidence.zeduza.row.case:" + caseId(1), ""},
                           {"sync.evidence.zeduza.row.case:" + caseId(2), ""},
                           {"sync.evidence.zeduza.row.case:" + caseId(3), ""}}
                << kRestored;
        QTest::newRow("base as text") << Edits{{outbox, withBase("7")}} << kRestored;
        QTest::newRow("base null") << Edits{{outbox, withBase(QJsonValue::Null)}} << kRestored;
        QTest::newRow("base 0") << Edits{{outbox, withBase(0)}} << "";
        QTest::newRow("no base") << Edits{{outbox, withBase(QJsonValue::Undefined)}} << "";
        // The checkpoint is complete and rows 2 and 3 remain, but the pending update still names
        // version 7 of the row that was removed.
        QTest::newRow("base without its evidence row")
                << Edits{{"sync.evidence.zeduza.row.case:" + caseId(1), ""}} << kRestored;
    }
    void inventory()
    {
        QFETCH(Edits, edits);
        QFETCH(QString, code);
        Provable p;
        for (const auto& [key, text] : edits) {
            if (text.isEmpty()) {
                p.w.store().execute("DELETE FROM metadata WHERE key=?", {key});
            } else {
                p.w.putText(key, text);
            }
        }
        // Taken after the edits, so that the comparison further down covers only what the recovery
        // itself changed and not the setup.
        const QString fingerprint = syncMetadataFingerprint(p.w.store());
        const AccountReply reply = p.run();
        QCOMPARE(reply.code, code);
        if (!code.isEmpty()) {
            QCOMPARE(reply.message, QStringLiteral("云同步暂时暂停，本机资料已保留。"));
            // Nothing local changed: the same sync rows, still bound to the source.
            QCOMPARE(syncMetadataFingerprint(p.w.store()), fingerprint);
            // All failing rows of this table expect kRestored, so here the check comes down to one
            // rule: a refused inventory never reaches the base step.
            QVERIFY(!p.phases().contains("base") || code != kRestored);
            return;
        }
        QCOMPARE(p.boundEpoch(), controlfix::epochTwo);
        for (const char* module : {"zeduza", "zeduza-groups"}) {
            const QString key = QStringLiteral("sync.session.") + QLatin1String(module);
            // Not every row has both sessions; the one for groups exists only where the edits
            // added it. Those that exist must have moved to the new epoch together with the
            // binding.
            if (p.w.has(key)) {
                QCOMPARE(p.w.read(key).value("serverEpoch").toString(), controlfix::epochTwo);
            }
        }
        if (!p.phases().contains("begin")) {
            QCOMPARE(p.phases(), QStringList{"inspect"});  // nothing to upload
            return;
        }
        const QJsonObject scopes = p.sentBody("begin").value("scopes").toObject();
        // Three is the default number of evidence rows in Provable. Rows that remove evidence
        // either refuse or have returned above, so the number holds for all that get here.
        QCOMPARE(scopes.value("zeduza").toObject().value("count").toInt(), 3);
        if (scopes.contains("zeduza-history")) {
            const QJsonObject history = scopes.value("zeduza-history").toObject();
            QCOMPARE(history.value("historyEpoch").toInt(), 2);
            QCOMPARE(history.value("controls").toArray().at(0).toObject().value("scope").toString(),
                    QStringLiteral("control:history-clear:zeduza-history"));
        }
        // Every row the upload brought back is asked about once: the change waiting on a version
        // learns whether it still rests on it, every row the version the server gave it.
        QCOMPARE(p.phases().count("base"), 3);
    }

    // Probes of at most 50 rows and 700000 stored bytes, at least one row
    // each; an empty page moves on to the commit.
    void paging_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("large");  // the row stored with 800000 bytes, or 0
        QTest::addColumn<QList<int>>("pages");
        // Small rows are limited by number: 120 is split into 50, 50 and the remaining 20.
        QTest::newRow("120 small rows") << 120 << 0 << QList<int>{50, 50, 20};
        // Rows 1 and 2 fill a page, because adding row 3 would pass 700000 bytes. Row 3 exceeds
        // the limit even on its own but still travels, as a page has at least one row. Rows 4 and
        // 5 follow, which gives 2, 1, 2.
        QTest::newRow("one large row alone") << 5 << 3 << QList<int>{2, 1, 2};
        QTest::newRow("a large first row") << 3 << 1 << QList<int>{1, 2};
    }
    void paging()
    {
        QFETCH(int, rows);
        QFETCH(int, large);
        QFETCH(QList<int>, pages);
        Provable p(rows);
        if (large > 0) {
            // Large by its chart's text, which has no limit: a row this device can store and prove.
            QJsonObject row = entityRow(large, large == 1 ? 7 : large);
            // QJsonObject::value() returns a copy, so a change to the payload has to be put back
            // into the entity and the entity back into the row. Leave out one of these inserts and
            // the row stays small, and the test no longer reaches the byte limit.
            QJsonObject entity = row.value("entity").toObject();
            QJsonObject payload = entity.value("payload").toObject();
            payload.insert("accessibilityPlateText", QString(800000, QLatin1Char('x')));
            entity.insert("payload", payload);
            row.insert("entity", entity);
            p.w.put("sync.evidence.zeduza.row.case:" + caseId(large), row);
        }
        QCOMPARE(p.run().code, QString());
        QList<int> sizes;
        QStringList keys;
        for (const SentRequest& request : p.transport.sent) {
            if (request.path.endsWith("/probe")) {
                const QJsonArray probe = request.body.value("rows").toArray();
                sizes.append(int(probe.size()));
                for (const QJsonValue& row : probe) {
                    keys.append(row.toObject().value("key").toString());
                    // A probe names each row by key and hash. The pattern is anchored at both
                    // ends, so uppercase digits or another length fail.
                    QVERIFY(QRegularExpression("^[0-9a-f]{64}$").match(row.toObject().value("hash").toString()).hasMatch());
                }
            }
        }
        QCOMPARE(sizes, pages);
        // The keys were gathered across all probes, so this checks the order over page borders
        // too. Together with the count below it shows that paging goes on where the last page
        // ended and leaves no row over.
        QStringList sorted = keys;
        sorted.sort();
        QCOMPARE(keys, sorted);
        QCOMPARE(keys.size(), rows);
        // The server asks for every row, so each page must be followed by exactly one batch,
        // including the page that holds just the large row.
        QCOMPARE(p.phases().filter("batch").size(), pages.size());
    }

    void replies_data()
    {
        QTest::addColumn<QString>("phase");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QJsonValue>("value");  // undefined: the field is removed
        QTest::addColumn<QString>("code");
        QJsonObject fiveScopes = inspectReply({})["scopes"].toObject();
        fiveScopes.remove("tarot");
        QJsonObject textPresent = inspectReply({})["scopes"].toObject();
        textPresent.insert("bazi", QJsonObject{{"present", "true"}});
        // The "legacy-v1" generation and token are accepted for zeduza-groups only.
        // legacyElsewhere keeps that valid entry and adds the same one under bazi, so the bazi
        // entry is what makes it fail.
        QJsonObject legacy = inspectReply({})["scopes"].toObject();
        legacy.insert("zeduza-groups", QJsonObject{{"present", true}, {"generation", "legacy-v1"},
                                               {"replacementToken", "legacy-v1"}, {"through", 0}});
        QJsonObject legacyElsewhere = legacy;
        legacyElsewhere.insert("bazi", legacy.value("zeduza-groups"));
        const QJsonObject failure{{"code", "SYNC_STORAGE_ERROR"}};
        const QString other = QStringLiteral("12121212-1212-4212-8212-121212121212");

        QTest::newRow("inspect: five scopes") << "inspect" << "scopes" << QJsonValue(fiveScopes) << kRestored;
        QTest::newRow("inspect: present as text") << "inspect" << "scopes" << QJsonValue(textPresent) << kRestored;
        QTest::newRow("inspect: legacy groups") << "inspect" << "scopes" << QJsonValue(legacy) << "";
        QTest::newRow("inspect: legacy elsewhere") << "inspect" << "scopes" << QJsonValue(legacyElsewhere) << kRestored;
        QTest::newRow("inspect: other source") << "inspect" << "sourceEpoch" << QJsonValue(other) << kRestored;
        // A code sent by the server comes back to the caller unchanged, here and in the probe
        // error row. Malformed answers, in contrast, all end in kRestored.
        QTest::newRow("inspect: error") << "inspect" << "code" << QJsonValue(failure.value("code")) << "SYNC_STORAGE_ERROR";
        QTest::newRow("begin: status case") << "begin" << "status" << QJsonValue("Uploading") << kRestored;
        QTest::newRow("begin: other request id") << "begin" << "requestId" << QJsonValue(other) << kRestored;
        QTest::newRow("begin: no protocol") << "begin" << "protocolVersion" << QJsonValue(QJsonValue::Undefined) << kRestored;
        QTest::newRow("probe: other scope") << "probe" << "scope" << QJsonValue("zeduza-groups") << kRestored;
        // Row 2 does belong to the page, so only the repetition is wrong. The next row names case
        // 50, which a workspace of three rows never probed.
        QTest::newRow("probe: id twice") << "probe" << "needed"
                                         << QJsonValue(QJsonArray{"case:" + caseId(2), "case:" + caseId(2)}) << kRestored;
        QTest::newRow("probe: id outside the page") << "probe" << "needed" << QJsonValue(QJsonArray{"case:" + caseId(50)})
                                                    << kRestored;
        QTest::newRow("probe: a number") << "probe" << "needed" << QJsonValue(QJsonArray{2}) << kRestored;
        QTest::newRow("probe: error") << "probe" << "code" << QJsonValue("SYNC_STORAGE_ERROR") << "SYNC_STORAGE_ERROR";
        QTest::newRow("commit: still uploading") << "commit" << "status" << QJsonValue("uploading") << kRestored;
        // A missing "row" is refused, whereas a "row" of null is a valid answer meaning the entity
        // is gone; basesAndNeededRows covers that one.
        QTest::newRow("base: no row") << "base" << "row" << QJsonValue(QJsonValue::Undefined) << kRestored;
        QTest::newRow("base: other key") << "base" << "key" << QJsonValue("case:" + caseId(2)) << kRestored;
        QTest::newRow("base: row version 0") << "base" << "row" << QJsonValue(QJsonObject{{"key", "case:" + caseId(1)}, {"version", 0}})
                                             << kRestored;
        QTest::newRow("base: uploading") << "base" << "status" << QJsonValue("uploading") << kRestored;
    }
    void replies()
    {
        QFETCH(QString, phase);
        QFETCH(QString, field);
        QFETCH(QJsonValue, value);
        QFETCH(QString, code);
        Provable p;
        const QString fingerprint = syncMetadataFingerprint(p.w.store());
        // Changes every answer of the chosen step, not just the first. The other steps stay
        // faithful, so the recovery gets as far as that step before it meets the bad field.
        p.tamper = [&](const QString& answered, QJsonObject& body) {
            if (answered == phase) {
                if (value.isUndefined()) {
                    body.remove(field);
                } else {
                    body.insert(field, value);
                }
            }
        };
        const AccountReply reply = p.run();
        QCOMPARE(reply.code, code);
        if (code.isEmpty()) {
            QCOMPARE(p.boundEpoch(), controlfix::epochTwo);
            return;
        }
        QCOMPARE(p.boundEpoch(), controlfix::epochOne);
        QCOMPARE(syncMetadataFingerprint(p.w.store()), fingerprint);
        // The last step sent must be the one whose answer was changed. This also proves that the
        // recovery got there and did not stop earlier for another reason.
        QCOMPARE(p.phases().last(), phase);  // nothing after the refused answer
    }

    // Which bases hold, and the rows the server asked for.
    void basesAndNeededRows()
    {
        const QString outbox = QStringLiteral("sync.outbox.zeduza.00000000000000000001");
        const auto baseAfter = [&](const std::function<void(const QString&, QJsonObject&)>& tamper) {
            Provable p;
            p.tamper = tamper;
            const AccountReply reply = p.run();
            // The fallback of -1 tells a base that was removed or is no number apart from a base
            // of 0, so the expected 0 below means that 0 was really written.
            return std::make_pair(reply.code,
                    p.w.read(outbox).value("mutation").toObject().value("baseServerVersion").toInt(-1));
        };
        // The server holds the row as the client knew it, under a newer
        // version and other field versions: its version becomes the base.
        auto held = baseAfter([](const QString& phase, QJsonObject& body) {
            // Several rows are asked about in the base step. The check on the key changes only the
            // answer for row 1, the one the pending update rests on, and leaves the others
            // faithful.
            if (phase == "base" && body.value("key") == QJsonValue("case:" + caseId(1))) {
                QJsonObject row = entityRow(1, 12);
                body.insert("row", row);
            }
        });
        QCOMPARE(held, std::make_pair(QString(), 12));
        // Gone on the server, or changed: the change rests on nothing.
        auto gone = baseAfter([](const QString& phase, QJsonObject& body) {
            if (phase == "base" && body.value("key") == QJsonValue("case:" + caseId(1))) {
                body.insert("row", QJsonValue::Null);
            }
        });
        QCOMPARE(gone, std::make_pair(QString(), 0));
        auto changed = baseAfter([](const QString& phase, QJsonObject& body) {
            if (phase == "base" && body.value("key") == QJsonValue("case:" + caseId(1))) {
                // The version is 12 as in the held case and only the question differs, yet the
                // base becomes 0 and not 12. The content decides whether a base holds; the version
                // number does not.
                body.insert("row", entityRow(1, 12, QStringLiteral("问别的")));
            }
        });
        QCOMPARE(changed, std::make_pair(QString(), 0));

        // "begin" answered committed: no rows travel, and every proven row is asked about (the
        // base of the waiting change and the two other rows) as the upload's own would be; none
        // needed: no batch.
        Provable committed;
        committed.tamper = [](const QString& phase, QJsonObject& body) {
            if (phase == "begin") {
                body.insert("status", "committed");
            }
        };
        QCOMPARE(committed.run().code, QString());
        QCOMPARE(committed.phases(), (QStringList{"inspect", "begin", "base", "base", "base"}));
        Provable noneNeeded;
        // With nothing needed the batch is skipped and one base request is left, for the row under
        // the pending update. Rows 2 and 3 were not brought back by this upload and no change
        // waits on them, so nothing is asked about them.
        noneNeeded.tamper = [](const QString& phase, QJsonObject& body) {
            if (phase == "probe") {
                body.insert("needed", QJsonArray());
            }
        };
        QCOMPARE(noneNeeded.run().code, QString());
        QCOMPARE(noneNeeded.phases(), (QStringList{"inspect", "begin", "probe", "commit", "base"}));
        // Every request carries the common fields, and the same state gives
        // the same request id.
        for (const Provable* run : {&committed, &noneNeeded}) {
            for (const SentRequest& request : run->transport.sent) {
                if (!request.path.endsWith("/inspect")) {
                    // The two runs use separate workspaces with equal content, so equal ids across
                    // them show that the id follows from the state and is not drawn at random. An
                    // interrupted recovery can thus come back with the same id.
                    QCOMPARE(request.body.value("requestId"), committed.sentBody("begin").value("requestId"));
                    QCOMPARE(request.body.value("sourceEpoch").toString(), controlfix::epochOne);
                    QCOMPARE(request.body.value("serverEpoch").toString(), controlfix::epochTwo);
                    QCOMPARE(request.body.value("protocolVersion").toInt(), 1);
                }
            }
        }
        QCOMPARE(noneNeeded.sentBody("begin").value("requestId"), committed.sentBody("begin").value("requestId"));
    }

    // A second ensure while the first waits is refused at once; a sign-out
    // during the upload supersedes it and a late reply changes nothing.
    void busyAndSignedOut()
    {
        // run() is not used here, so the transport has no answer function and each request waits
        // in transport.sent until the test calls its done(). The answers themselves still come
        // from the faithful server.
        Provable p;
        // Lists rather than single values, so that a callback called twice is noticed.
        std::vector<AccountReply> first;
        std::vector<AccountReply> second;
        p.recovery.ensure(epochReply(), [&](const AccountReply& reply) { first.push_back(reply); });
        QCOMPARE(p.transport.sent.size(), size_t(1));  // the inspect waits
        p.recovery.ensure(epochReply(), [&](const AccountReply& reply) { second.push_back(reply); });
        // No event loop has run since the call, so the refusal must come from within ensure()
        // itself. The first run is not disturbed by it and goes on below.
        QCOMPARE(second.size(), size_t(1));
        QCOMPARE(second[0].code, QStringLiteral("SYNC_BUSY"));
        QCOMPARE(second[0].message, QStringLiteral("同步正在进行"));
        p.transport.sent.at(0).done(p.answer(p.transport.sent.at(0)));
        QCOMPARE(p.transport.sent.size(), size_t(2));  // begin waits
        QVERIFY(first.empty());

        p.transport.signOut();
        // The waiting caller is told during signOut() itself, not when the outstanding reply
        // arrives.
        QCOMPARE(first.size(), size_t(1));
        QCOMPARE(first[0].code, QStringLiteral("SYNC_SUPERSEDED"));
        QCOMPARE(first[0].message, QStringLiteral("账号已切换"));
        // The begin reply arrives after the sign-out and is a good one. It must not send a further
        // request, report a second time or rebind the workspace.
        p.transport.sent.at(1).done(p.answer(p.transport.sent.at(1)));
        QCOMPARE(p.transport.sent.size(), size_t(2));
        QCOMPARE(first.size(), size_t(1));
        QCOMPARE(p.boundEpoch(), controlfix::epochOne);
    }

    // After the rebind: every session fresh on the new epoch; frozen work of
    // each module back in its queue; evidence, pages, entity versions and
    // group versions gone; everything else kept (a group's baseline among it).
    void rebindReturnsFrozenWork()
    {
        Provable p;
        // History and groups get complete checkpoints too. Without one, a module with a frozen
        // batch is refused, as the inventory rows show, and the rebind would not be reached.
        QJsonObject checkpoint = Provable::checkpoint();
        checkpoint.insert("historyEpoch", 0);
        p.w.put("sync.evidence.zeduza-history.checkpoint", checkpoint);
        p.w.put("sync.evidence.zeduza-groups.checkpoint", Provable::checkpoint());
        const QJsonObject mutation = p.w.read("sync.outbox.zeduza.00000000000000000001").value("mutation").toObject();
        // Marked as already sent, to match the frozen batch built below from the same mutation.
        // The rebind has to turn this back to unsent.
        p.w.put("sync.outbox.zeduza.00000000000000000001", {{"unsent", false}, {"mutation", mutation}});
        const QJsonObject action{{"sequence", 4}, {"operation", "delete"}, {"id", caseId(70)}};
        p.w.put("sync.outbox.history.00000000000000000004", {{"dispatched", true}, {"action", action}});
        // This clear was never dispatched and is not part of the frozen history batch. It stands
        // beside action 4 to show that waiting work stays waiting.
        p.w.put("sync.outbox.history.00000000000000000005",
                {{"dispatched", false}, {"action", QJsonObject{{"sequence", 5}, {"operation", "clear"}}}});
        const QJsonObject groupRequest{{"mutationId", caseId(71)}, {"groupId", caseId(72)}, {"baseVersion", 0}};
        p.w.put("sync.outbox.groups.00000000000000000001", {{"dispatched", true}, {"request", groupRequest}});
        // The old recoveryId comes along from Provable::session(), and each frozen batch uses
        // kToken so that it agrees with its checkpoint. The three modules freeze differently: a
        // list of mutations, a list of operations and one single request.
        const auto frozenSession = [&](const QString& module, const QJsonObject& frozen) {
            QJsonObject state = Provable::session(module);
            state.insert("session", QJsonObject{{"sessionId", kSession}});
            state.insert("frozen", frozen);
            p.w.put("sync.session." + module, state);
        };
        frozenSession("zeduza", {{"protocolVersion", 4}, {"generation", kGeneration}, {"datasetToken", kToken},
                                        {"mutations", QJsonArray{mutation}}});
        frozenSession("zeduza-history", {{"generation", kGeneration}, {"datasetToken", kToken}, {"epoch", 0},
                                                {"operations", QJsonArray{action}}});
        frozenSession("zeduza-groups", {{"protocolVersion", 1}, {"generation", kGeneration}, {"datasetToken", kToken},
                                               {"operation", "group"}, {"request", groupRequest}});
        // All seven keys get the same content, so only the key can decide what happens to them.
        // Pages, entity and group version must go; the group baseline, review, local and runtime
        // entries must stay.
        for (const char* key : {"sync.pages.zeduza.page.0", "sync.entity.zeduza.case." "x", "sync.group.baseline.g",
                     "sync.group.version.g", "sync.review.zeduza.case.x", "sync.local.zeduza", "sync.runtime"}) {
            p.w.put(QLatin1String(key), {{"kept", true}});
        }

        QCOMPARE(p.run().code, QString());
        for (const char* module : {"zeduza", "zeduza-groups", "zeduza-history"}) {
            const QJsonObject state = p.w.read(QStringLiteral("sync.session.") + QLatin1String(module));
            // keys() returns the names sorted, hence the alphabetical list. Comparing the whole
            // list also proves that "session" and "frozen" are gone and that nothing else was
            // added.
            QCOMPARE(state.keys(), (QStringList{"accountId", "cursor", "installationId", "journalVersion", "module",
                                           "recoveryId", "sequence", "serverEpoch"}));
            QCOMPARE(state.value("serverEpoch").toString(), controlfix::epochTwo);
            QVERIFY(state.value("recoveryId") != QJsonValue("99999999-9999-4999-8999-999999999999"));
        }
        QCOMPARE(p.w.read("sync.outbox.zeduza.00000000000000000001").value("unsent"), QJsonValue(true));
        // The mutation comes back with its base still 7, because the faithful server returned the
        // evidence row at that same version.
        QCOMPARE(p.w.read("sync.outbox.zeduza.00000000000000000001").value("mutation").toObject().value("baseServerVersion").toInt(), 7);
        QCOMPARE(p.w.read("sync.outbox.history.00000000000000000004").value("dispatched"), QJsonValue(false));
        QCOMPARE(p.w.read("sync.outbox.history.00000000000000000005").value("dispatched"), QJsonValue(false));
        QCOMPARE(p.w.read("sync.outbox.groups.00000000000000000001").value("dispatched"), QJsonValue(false));
        // Reads every remaining sync key instead of asking for single ones, so a leftover evidence
        // row fails the comparison just as a lost queue entry does. A new kind of sync key written
        // by the rebind has to be added to the expected list.
        QSqlQuery left = p.w.store().execute("SELECT key FROM metadata WHERE key LIKE 'sync.%' ORDER BY key");
        QStringList keys;
        while (left.next()) {
            keys.append(left.value(0).toString());
        }
        QCOMPARE(keys, (QStringList{"sync.group.baseline.g", "sync.local.zeduza",
                               "sync.outbox.groups.00000000000000000001", "sync.outbox.history.00000000000000000004",
                               "sync.outbox.history.00000000000000000005", "sync.outbox.zeduza.00000000000000000001",
                               "sync.review.zeduza.case.x", "sync.runtime", "sync.server", "sync.session.zeduza",
                               "sync.session.zeduza-groups", "sync.session.zeduza-history"}));
    }
};

SHIYUAN_TEST(RecoveryTest)

#include "RecoveryTest.moc"
