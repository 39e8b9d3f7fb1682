// A new entity whose unsent create is damaged still reaches the other device
// whole: two devices of one account sync through the tests' sync server; on
// the first a case, a folder or a case group is added and its waiting create
// cut in half while the program runs, the user may edit the entity and adds a
// case before the run. The run sets the row aside and sends the entity as a
// create of what it holds now; every later change of either device reaches
// the other, and no device is asked to review a change it made itself.
#include "ServerFixture.h"
#include "StoreFixtures.h"
#include "support/SyncRig.h"
#include "support/SyncServer.h"
#include "support/TestRegistry.h"

#include <QSqlQuery>
#include <QTest>

using syncrig::account;
using syncrig::installationA;
using syncrig::installationB;
using syncrig::reason;

namespace {

using Device = syncrig::RunnerDevice<journalfix::ModelTransport>;

// The library both devices hold before the new entity: a folder and two cases.
struct Library {
    QString folder;
    QString first;
    QString second;
};

// The new entity of a kind ("case", "folder" or "group") added on the device; its id.
QString addEntity(Device& device, const QString& kind, const Library& library)
{
    Store& store = device.store();
    if (kind == QLatin1String("case")) {
        return store.addRecord(fixtures::newRecord(library.folder, QStringLiteral("问新事")), {}, {}, false, {});
    }
    if (kind == QLatin1String("folder")) {
        return store.addFolder(QStringLiteral("乙"));
    }
    return store.joinGroup(library.first, library.second, false, QStringLiteral("出行组"));
}

// The key of the entity's create waiting in the device's outbox.
QString createRowOf(Device& device, const QString& kind, const QString& id)
{
    if (kind == QLatin1String("group")) {
        return device.value(QStringLiteral("SELECT key FROM metadata WHERE key LIKE 'sync.outbox.groups.%' AND "
                                           "json_extract(value,'$.request.groupId')=?"), id);
    }
    return device.value(QStringLiteral("SELECT key FROM metadata WHERE key LIKE 'sync.outbox.zeduza.%' AND "
                                       "json_extract(value,'$.mutation.entityId')=? AND "
                                       "json_extract(value,'$.mutation.operation')='create'"), id);
}

// The user's text of the entity: a case's judgment, a folder's or a group's name.
QString textOf(Device& device, const QString& kind, const QString& id)
{
    if (kind == QLatin1String("case")) {
        return device.judgment(id);
    }
    return device.value(kind == QLatin1String("folder") ? QStringLiteral("SELECT name FROM folders WHERE id=?")
                                                        : QStringLiteral("SELECT name FROM case_groups WHERE id=?"),
            id);
}

void edit(Device& device, const QString& kind, const QString& id, const QString& text)
{
    Store& store = device.store();
    if (kind == QLatin1String("case")) {
        store.saveJudgment(id, text, device.judgment(id));
    } else if (kind == QLatin1String("folder")) {
        store.renameFolder(id, text);
    } else {
        store.renameGroup(id, text);
    }
    QVERIFY(store.flushEdits());
}

// What the other device holds of the entity besides its text: a case's folder and question, the
// cases of a group.
QString wholeOf(Device& device, const QString& kind, const QString& id)
{
    if (kind == QLatin1String("case")) {
        return device.value(QStringLiteral("SELECT folder||' '||json_extract(payload,'$.question') FROM records "
                                           "WHERE id=?"), id);
    }
    if (kind == QLatin1String("group")) {
        return device.value(QStringLiteral("SELECT group_concat(record,' ') FROM (SELECT record FROM "
                                           "case_group_members WHERE group_id=? ORDER BY record)"), id);
    }
    return {};
}

// The reviews the device asks of the user, by key.
QString reviewsOf(Device& device)
{
    return device.value(QStringLiteral("SELECT group_concat(key,' ') FROM metadata WHERE key LIKE 'sync.review.%'"));
}

} // namespace

class DamagedCreateSyncTest : public QObject {
    Q_OBJECT

private slots:
    void theEntityReachesTheOtherDeviceWhole_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("edited");  // the user edits the entity after the damage, before the run
        QTest::addColumn<bool>("pulled");  // the first device took the other's first run before the damage
        for (const char* kind : {"case", "folder", "group"}) {
            for (const bool edited : {false, true}) {
                QTest::addRow("a %s, %s", kind, edited ? "edited before the run" : "not edited")
                        << QString::fromLatin1(kind) << edited << true;
            }
        }
        // The rebuild meets entities the other device wrote since this one last pulled: the
        // preferences, which this device did not change, come from the server without a review.
        for (const char* kind : {"case", "group"}) {
            QTest::addRow("a %s, the other device's first run not pulled", kind) << QString::fromLatin1(kind) << false << false;
        }
    }

    void theEntityReachesTheOtherDeviceWhole()
    {
        QFETCH(QString, kind);
        QFETCH(bool, edited);
        QFETCH(bool, pulled);
        syncserver::SyncServerModel server;
        Device a(server, account, installationA);
        Device b(server, account, installationB);
        Library library;
        library.folder = a.store().addFolder(QStringLiteral("甲"));
        library.first = a.store().addRecord(fixtures::newRecord(library.folder, QStringLiteral("问出行")), {}, {}, false, {});
        library.second = a.store().addRecord(fixtures::newRecord(library.folder, QStringLiteral("问归程")), {}, {}, false, {});
        QCOMPARE(reason(a.run()), QStringLiteral(" "));
        QCOMPARE(reason(b.run()), QStringLiteral(" "));
        if (pulled) {
            QCOMPARE(reason(a.run()), QStringLiteral(" "));
        }

        const QString id = addEntity(a, kind, library);
        const QString row = createRowOf(a, kind, id);
        QVERIFY(!row.isEmpty());
        QCOMPARE(syncrig::writeBeside(a.workspace.file(),
                         "UPDATE metadata SET value=substr(value,1,length(value)/2) WHERE key='" + row + "'"),
                1);
        if (edited) {
            edit(a, kind, id, QStringLiteral("改过的"));
        }
        const QString host = kind == QLatin1String("folder") ? id : library.folder;
        const QString later = a.store().addRecord(fixtures::newRecord(host, QStringLiteral("问后事")), {}, {}, false, {});
        const QString text = textOf(a, kind, id);
        const QString whole = wholeOf(a, kind, id);

        QCOMPARE(reason(a.run()), QStringLiteral(" "));
        QCOMPARE(reason(b.run()), QStringLiteral(" "));
        QCOMPARE(textOf(b, kind, id), text);
        QCOMPARE(wholeOf(b, kind, id), whole);
        QCOMPARE(b.value(QStringLiteral("SELECT folder FROM records WHERE id=?"), later), host);

        // Later changes of the entity go both ways, and neither device reviews its own.
        edit(a, kind, id, QStringLiteral("甲后来改的"));
        QCOMPARE(reason(a.run()), QStringLiteral(" "));
        QCOMPARE(reason(b.run()), QStringLiteral(" "));
        QCOMPARE(textOf(b, kind, id), QStringLiteral("甲后来改的"));
        edit(b, kind, id, QStringLiteral("乙后来改的"));
        QCOMPARE(reason(b.run()), QStringLiteral(" "));
        QCOMPARE(reason(a.run()), QStringLiteral(" "));
        QCOMPARE(textOf(a, kind, id), QStringLiteral("乙后来改的"));
        QCOMPARE(reviewsOf(a) + reviewsOf(b), QString());
        QVERIFY(!a.store().syncRebuildPending());
    }
};

SHIYUAN_TEST(DamagedCreateSyncTest)

#include "DamagedCreateSyncTest.moc"
