// What an older version kept of the server's entities beside their records (the session's
// evidence, the copy a rebuild kept of it, what the library held when a version was set aside)
// moves into the records when the workspace opens, and sync reads it there.
#include "StoreFixtures.h"
#include "store/CipherDriver.h"
#include "store/Store.h"
#include "store/SyncServerRecord.h"
#include "support/TestRegistry.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

using namespace fixtures;

namespace {

QString row(const QString& key, const QJsonObject& value)
{
    return QStringLiteral("INSERT INTO metadata(key,value) VALUES('%1','%2')")
            .arg(key, QString::fromUtf8(QJsonDocument(value).toJson(QJsonDocument::Compact)));
}

QJsonObject version(int number)
{
    return {{"serverVersion", number}, {"fieldVersions", QJsonObject{{"judgment", number}}}, {"deleted", false}};
}

QJsonObject entity(int number, const QJsonObject& payload)
{
    return {{"entityType", "case"}, {"serverVersion", number}, {"fieldVersions", QJsonObject()}, {"deleted", false},
            {"payload", payload}};
}

} // namespace

class SyncServerRecordTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { store::registerWorkspaceDrivers(); }

    void olderCopiesMoveIntoTheRecords()
    {
        QTemporaryDir dir;
        const QString account = QStringLiteral("11111111-1111-4111-8111-111111111111");
        const QString epoch = QStringLiteral("33333333-3333-4333-8333-333333333333");
        makeWorkspace(dir.path(), 4);
        runSql(dir.path(),
                {row("sync.server", {{"version", 1}, {"accountId", account}, {"serverEpoch", epoch}}),
                        // The evidence of the version known: the record takes its payload, but the chart.
                        row("sync.entity.zeduza.case.c1", version(5)),
                        row("sync.evidence.zeduza.row.case:c1",
                                {{"key", "case:c1"}, {"version", 5},
                                        {"entity", entity(5, {{"judgment", "云断"}, {"resultSnapshot", QJsonObject{{"x", 1}}}})}}),
                        // The copy a rebuild kept, of the same server.
                        row("sync.entity.zeduza.case.c2", version(7)),
                        row("sync.baseline.zeduza.case:c2",
                                {{"accountId", account}, {"serverEpoch", epoch}, {"entity", entity(7, {{"judgment", "旧断"}})}}),
                        // Evidence of another version tells nothing of the one known.
                        row("sync.entity.zeduza.case.c3", version(9)),
                        row("sync.evidence.zeduza.row.case:c3",
                                {{"key", "case:c3"}, {"version", 8}, {"entity", entity(8, {{"judgment", "别的"}})}}),
                        // What the library held when a later version was set aside.
                        row("sync.entity.zeduza.note.n1", version(3)),
                        row("sync.setaside.zeduza.note.n1", {{"known", 3}, {"payload", QJsonObject{{"content", "本机"}}}})});
        Store store(dir.path(), nullptr, QByteArray());
        QCOMPARE(queryValue(dir.path(), "PRAGMA user_version").toInt(), 5);
        const SyncServerRecord first = syncrecord::read(store, "case", "c1");
        QCOMPARE(first.serverVersion(), 5);
        QCOMPARE(first.baseline.value_or(QJsonObject()), (QJsonObject{{"judgment", "云断"}}));
        QCOMPARE(syncrecord::read(store, "case", "c2").baseline.value_or(QJsonObject()), (QJsonObject{{"judgment", "旧断"}}));
        QVERIFY(!syncrecord::read(store, "case", "c3").baseline);
        const SyncServerRecord note = syncrecord::read(store, "note", "n1");
        QCOMPARE(note.setAside, (QJsonObject{{"known", 3}, {"payload", QJsonObject{{"content", "本机"}}}}));
        QCOMPARE(note.fieldVersions, (QJsonObject{{"judgment", 3}}));
        QCOMPARE(queryValue(dir.path(), "SELECT count(*) FROM metadata WHERE key LIKE 'sync.baseline.%' OR key LIKE "
                                        "'sync.setaside.%'")
                         .toInt(),
                0);
    }

    // A field the server changed since a version is told by what it held at that version where the
    // record knows it, else by the field's version.
    void aChangedFieldIsToldByTheBaselineElseByItsVersion()
    {
        SyncServerRecord record;
        record.known = true;
        record.version = 4;
        record.fieldVersions = {{"judgment", 6}, {"question", 2}};
        const QJsonObject server{{"judgment", "同"}, {"question", "新问"}};
        QVERIFY(record.changedSince("judgment", 4, server));
        QVERIFY(!record.changedSince("question", 4, server));
        QVERIFY(record.changedSince("title", 4, server));
        record.baseline = QJsonObject{{"judgment", "同"}, {"question", "旧问"}};
        QVERIFY(!record.changedSince("judgment", 4, server));
        QVERIFY(record.changedSince("question", 4, server));
        QVERIFY(record.changedSince("judgment", 3, QJsonObject{{"judgment", "同"}}));
    }
};

SHIYUAN_TEST(SyncServerRecordTest)
#include "SyncServerRecordTest.moc"
