// Case groups of two workspaces through the session client, the record
// adapter, the group tracker and the tests' sync server: the records first,
// then the groups, as the run over the modules orders them.

#include "RecordRig.h"
#include "StoreFixtures.h"
#include "store/SyncGroups.h"
#include "support/TestRegistry.h"
#include "support/Patience.h"

#include <QJsonDocument>
#include <QSqlQuery>
#include <QTest>

using namespace recordlab;
using session::AccountReply;

namespace {

// Plays two workspaces against one in-memory server and checks that a case group made in one
// appears in the other, and that a rename travels back. Each Peer owns its workspace and
// transport, while the server is shared by reference, so what one peer uploads is what the other
// can download. A run starts asynchronously, and finish() turns it into a plain call that returns
// the reply.
struct Peer {
    explicit Peer(syncserver::SyncServerModel& server) : transport(server, account, installation)
    {
        // Tracking starts in the constructor, before the test makes any group, and under the
        // generation the test also gives the server.
        groups = &lab.store().trackGroupChanges(account, generation);
        lab.store().execute("INSERT INTO metadata VALUES('sync.server',?)",
                {QString::fromUtf8(QJsonDocument(QJsonObject{{"serverEpoch", epoch}}).toJson(QJsonDocument::Compact))});
    }

    // Starts a run and waits for its reply.
    static AccountReply finish(const std::function<void(session::SyncSessionClient::Done)>& start)
    {
        // The wait keeps the event loop running so that the reply can arrive. If none comes in
        // time, the caller gets the code TEST_NO_REPLY, which fails its comparison with the empty
        // code instead of reading an empty optional.
        std::optional<AccountReply> result;
        start([&](const AccountReply& reply) { result = reply; });
        (void)QTest::qWaitFor([&] { return result.has_value(); }, workPatienceMs);
        return result.value_or(AccountReply{{}, "TEST_NO_REPLY", {}, -1});
    }

    AccountReply runRecords() { return runRecordModule(transport, lab); }

    AccountReply runGroups()
    {
        // The journal and client are locals captured by reference; this works because finish()
        // waits for the reply before this function returns.
        session::SyncSessionJournal journal(lab.store(), account, installation, "zeduza-groups", epoch,
                [] { return true; });
        journal.initialize();
        session::SyncSessionClient client(transport, journal, nullptr, {});
        return finish([&](session::SyncSessionClient::Done done) {
            // The callbacks go in a fixed order: freeze a batch, apply its receipt, release it,
            // apply downloaded pages. All four lead to the tracker, and the first goes through the
            // journal, which supplies the database and session.
            client.synchronize(
                    [&] {
                        return journal.freezePrepared(
                                [&](QSqlDatabase& db, const QJsonObject& session) { return groups->prepareBatch(db, session); });
                    },
                    [&](QSqlDatabase& db, const QJsonObject& request, const QJsonObject& receipt) {
                        groups->applyReceipt(db, request, receipt);
                    },
                    [&](QSqlDatabase& db, const QJsonObject& request) { groups->release(db, request); },
                    [&](QSqlDatabase& db, const QJsonObject& pull, const auto& read) {
                        return groups->applyPages(db, pull, read);
                    },
                    std::move(done));
        });
    }

    // "group name: case ids" of every case group, sorted.
    QStringList groupRows()
    {
        QStringList found;
        // Members are sorted inside the subquery and groups by id, so two workspaces with the same
        // groups give equal lists whatever order their rows were inserted in.
        QSqlQuery query = lab.store().execute(
                "SELECT g.id, g.name, (SELECT group_concat(record) FROM (SELECT record FROM case_group_members m "
                "WHERE m.group_id=g.id ORDER BY record)) FROM case_groups g ORDER BY g.id");
        while (query.next()) {
            found.append(query.value(0).toString() + ' ' + query.value(1).toString() + ": " + query.value(2).toString());
        }
        return found;
    }

    ModelTransport transport;
    Lab lab;
    SyncGroups* groups = nullptr;
};

} // namespace

class GroupSyncTest : public QObject {
    Q_OBJECT

private slots:
    void groupsFollowTheirCases()
    {
        syncserver::SyncServerModel server;
        server.epoch = epoch;
        server.generation = generation;
        server.replacementToken = token;
        Peer a(server);
        Peer b(server);
        const QString folder = a.lab.store().addFolder(QStringLiteral("出行"));
        const QString first = a.lab.store().addRecord(fixtures::newRecord(folder, QStringLiteral("一问")), {}, {}, false, {});
        const QString second = a.lab.store().addRecord(fixtures::newRecord(folder, QStringLiteral("二问")), {}, {}, false, {});
        const QString group = a.lab.store().joinGroup(second, first, false, QStringLiteral("同事"));
        QVERIFY(!group.isEmpty());

        // A must finish uploading before B runs, and each peer syncs records before groups because
        // the groups refer to those records.
        QCOMPARE(a.runRecords().code, QString());
        QCOMPARE(a.runGroups().code, QString());
        QCOMPARE(b.runRecords().code, QString());
        QCOMPARE(b.runGroups().code, QString());
        QCOMPARE(b.groupRows(), a.groupRows());
        // Two empty lists would also compare equal, so the count proves that the group arrived.
        QCOMPARE(b.groupRows().size(), 1);

        // B renames the group; A receives the new name.
        b.lab.store().renameGroup(group, QStringLiteral("同事二"));
        // The direction turns round here: B runs first to upload the new name, then A to fetch it.
        QCOMPARE(b.runRecords().code, QString());
        QCOMPARE(b.runGroups().code, QString());
        QCOMPARE(a.runRecords().code, QString());
        QCOMPARE(a.runGroups().code, QString());
        QCOMPARE(a.groupRows(), b.groupRows());
        // The lists would also match if both sides had kept the old name, so the new one is looked
        // for explicitly.
        QVERIFY(a.groupRows().first().contains(QStringLiteral("同事二")));
    }
};

SHIYUAN_TEST(GroupSyncTest)
#include "GroupSyncTest.moc"
