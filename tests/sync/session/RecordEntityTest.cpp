// Server entities of the record module written into a workspace: a case,
// folder and note made in one workspace arrive equal in another; staleness,
// version-only writes, refusals and the preferences entity.

#include "JournalFixture.h"
#include "StoreFixtures.h"
#include "store/SyncChangeQueue.h"
#include "support/TestRegistry.h"
#include "sync/session/SyncRecordAdapter.h"

#include <QJsonDocument>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>

using namespace journalfix;

namespace {

// Compared word for word with the error the adapter raises, so a change of wording there has to be
// made here too.
const QString kFailure = QStringLiteral("同步资料无法确认，原资料已保留");
// Serves both as the server time handed to applyEntity and as the timestamp inside payloads. Tests
// look for it again in serverUpdatedAt and updatedAtUtc.
const QString kTime = QStringLiteral("2026-05-01T08:00:00.000Z");

// Builds an entity in the shape checkEntity() expects, with one field version equal to the
// entity's version. The refusal tests start from it and spoil a single part.
QJsonObject entity(const QString& type, const QString& id, qint64 version, const QJsonObject& payload,
        bool deleted = false)
{
    return QJsonObject{{"entityType", type}, {"entityId", id}, {"serverVersion", version},
            {"fieldVersions", QJsonObject{{"name", version}}}, {"payload", payload}, {"deleted", deleted}};
}

// The create payloads that a workspace's outbox holds, by entity type.
QMap<QString, QJsonObject> createPayloads(Store& store)
{
    // Keeps one payload per entity type, and a later create of the same type would replace the
    // earlier one. That is enough here because the test makes one folder, one case and one note.
    QMap<QString, QJsonObject> found;
    QSqlQuery query = store.execute("SELECT value FROM metadata WHERE key LIKE 'sync.outbox.zeduza.%' ORDER BY key");
    while (query.next()) {
        const QJsonObject mutation =
                QJsonDocument::fromJson(query.value(0).toString().toUtf8()).object().value("mutation").toObject();
        // A create carries the whole payload in its patch. Updates hold only changed fields and
        // could not stand in for what a server would send, so they are skipped.
        if (mutation.value("operation") == QJsonValue("create")) {
            found.insert(mutation.value("entityType").toString(), mutation.value("patch").toObject());
        }
    }
    return found;
}

// Returns the columns of the first match as text, or an empty list when there is no row. The
// staleness test uses that empty list as its sign that nothing was written.
QStringList row(Store& store, const QString& sql, const QString& id)
{
    QSqlQuery query = store.execute(sql, {id});
    QStringList values;
    if (query.next()) {
        for (int i = 0; i < query.record().count(); ++i) {
            values.append(query.value(i).toString());
        }
    }
    return values;
}

QJsonObject parsed(const QString& text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

} // namespace

class RecordEntityTest : public QObject {
    Q_OBJECT

private slots:
    // Workspace a makes the content, its queued create payloads take the place of the server's
    // entities, and b receives them through the adapter. The rows are compared first, then the
    // payload that b would export.
    void contentArrivesEqual()
    {
        Workspace a;
        // Tracking has to start before the content is made, because the payloads are read back
        // from the outbox that it fills.
        a.store().trackSyncChanges(account, generation, false);
        const QString folder = a.store().addFolder(QStringLiteral("甲"));
        const QString record = a.store().addRecord(fixtures::newRecord(folder, QStringLiteral("问出行")), {}, {}, false, {});
        a.store().saveNote(record, QStringLiteral("应验了"), {});
        const QMap<QString, QJsonObject> payloads = createPayloads(a.store());
        QVERIFY(payloads.contains("folder") && payloads.contains("case") && payloads.contains("note"));
        QSqlQuery noteId = a.store().execute("SELECT id FROM notes");
        QVERIFY(noteId.next());

        Workspace b;
        session::SyncRecordAdapter adapter(b.store(), b.store().trackSyncChanges(account, generation, false));
        b.store().transact([&] {
            // The folder goes in before the case it contains, and the case before its note, so
            // each parent is present when its child arrives.
            adapter.applyEntity(entity("folder", folder, 1, payloads["folder"]), kTime, false);
            adapter.applyEntity(entity("case", record, 1, payloads["case"]), kTime, false);
            adapter.applyEntity(entity("note", noteId.value(0).toString(), 1, payloads["note"]), kTime, false);
        }, false);

        const QString folderSql = "SELECT name, payload FROM folders WHERE id=?";
        const QString recordSql = "SELECT folder, title_key, payload FROM records WHERE id=?";
        const QString noteSql = "SELECT record, content, created_at, updated_at FROM notes WHERE id=?";
        QCOMPARE(row(b.store(), folderSql, folder).value(0), row(a.store(), folderSql, folder).value(0));
        // The local row keeps only what differs from the defaults; both give the same canonical payload.
        QJsonObject folderRow = parsed(row(b.store(), folderSql, folder).value(1));
        // The name has a column of its own and is put back before payloadOf() builds the canonical
        // form. Comparing the raw payload columns would fail over defaults that one side leaves
        // out.
        folderRow.insert("name", row(b.store(), folderSql, folder).value(0));
        QCOMPARE(SyncChangeQueue::payloadOf("folder", folderRow), payloads["folder"]);
        const QStringList sent = row(a.store(), recordSql, record);
        const QStringList arrived = row(b.store(), recordSql, record);
        // Folder and title key must match exactly. The payload column is compared key by key
        // instead, because b may hold more keys than a.
        QCOMPARE(arrived.mid(0, 2), sent.mid(0, 2));
        const QJsonObject arrivedPayload = parsed(arrived.value(2));
        const QJsonObject sentPayload = parsed(sent.value(2));
        for (const QString& key : sentPayload.keys()) {
            QVERIFY2(arrivedPayload.value(key) == sentPayload.value(key), qPrintable(key));
        }
        // Values the local row leaves implicit arrive written out.
        QJsonObject extra = arrivedPayload;
        // Removing every key that a also has leaves just what the arrival added, and the checks
        // below account for all of it.
        for (const QString& key : sentPayload.keys()) {
            extra.remove(key);
        }
        // The portable case's derived index keys travel in the extras, which
        // the next export drops again.
        const QStringList derived = extra.take("backupExtras").toObject().keys();
        // Some of these keys may be absent, but no others may appear. take() has already removed
        // backupExtras, so the exact comparison that follows covers only the remaining additions.
        for (const QString& key : derived)
            QVERIFY2(QStringList({"guaLocalDateKey", "inputSnapshotHash", "resultSnapshotHash", "sortKeyVersion",
                                  "titleNormalized", "titleSortKey"}).contains(key), qPrintable(key));
        QCOMPARE(extra, (QJsonObject{{"judgment", ""}, {"source", "manual"}, {"verificationStatus", "unknown"}}));
        // Both timestamps are among the compared columns, so the note must keep the times it was
        // written with and not take the time it arrived.
        QCOMPARE(row(b.store(), noteSql, noteId.value(0).toString()), row(a.store(), noteSql, noteId.value(0).toString()));
        // What arrived gives the same payload again (nothing lost on the way).
        b.store().trackSyncChanges(account, generation, false);
        QCOMPARE(SyncChangeQueue::payloadOf("case", b.store().storedRecord(record)), payloads["case"]);
        const QJsonObject version = adapter.metadataObject("sync.entity.zeduza.case." + record);
        QCOMPARE(version.value("serverVersion").toInt(), 1);
        QCOMPARE(version.value("serverUpdatedAt").toString(), kTime);
    }

    // The stored version is 8 in every row. An equal version is written again over a live entity
    // but ignored over a deleted one, so repeating a pull cannot bring a deleted folder back.
    void stalenessAndVersionOnly_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<bool>("storedDeleted");
        QTest::addColumn<int>("incoming");
        QTest::addColumn<bool>("versionOnly");
        QTest::addColumn<bool>("rowWritten");
        QTest::addColumn<bool>("versionWritten");
        QTest::newRow("older arrives") << 8 << false << 5 << false << false << false;
        QTest::newRow("deleted, same again") << 8 << true << 8 << false << false << false;
        QTest::newRow("live, same again") << 8 << false << 8 << false << true << true;
        QTest::newRow("newer") << 8 << false << 9 << false << true << true;
        QTest::newRow("newer, version only") << 8 << false << 9 << true << false << true;
    }

    void stalenessAndVersionOnly()
    {
        QFETCH(int, stored);
        QFETCH(bool, storedDeleted);
        QFETCH(int, incoming);
        QFETCH(bool, versionOnly);
        QFETCH(bool, rowWritten);
        QFETCH(bool, versionWritten);
        Workspace w;
        session::SyncRecordAdapter adapter(w.store(), w.store().trackSyncChanges(account, generation, false));
        const QString id = sessionId;
        const QString key = "sync.entity.zeduza.folder." + id;
        // Only the version entry is planted, with no folder row. A folder found afterwards can
        // therefore only have been written by applyEntity.
        w.store().execute("INSERT INTO metadata(key,value) VALUES(?,?)",
                {key, QString("{\"serverVersion\":%1,\"fieldVersions\":{},\"deleted\":%2,\"serverUpdatedAt\":\"x\"}")
                                .arg(stored)
                                .arg(storedDeleted ? "true" : "false")});
        const QJsonObject payload{{"name", "乙"}, {"normalizedName", "乙"}, {"sortMode", "time_desc"},
                {"includeInStatistics", true}, {"createdAtUtc", kTime}, {"updatedAtUtc", kTime}};
        w.store().transact([&] { adapter.applyEntity(entity("folder", id, incoming, payload), kTime, versionOnly); },
                false);
        QCOMPARE(!row(w.store(), "SELECT name FROM folders WHERE id=?", id).isEmpty(), rowWritten);
        // Where 8 meets 8 the number is the same either way, and the folder row checked above
        // tells the two cases apart. With "version only", 9 is recorded while no folder appears.
        QCOMPARE(adapter.metadataObject(key).value("serverVersion").toInt(), versionWritten ? incoming : stored);
    }

    void refusals()
    {
        // checkEntity is static and needs no workspace. An empty string from this helper means
        // that the entity was accepted.
        auto check = [](QJsonObject e) { return errorOf([&] { session::SyncRecordAdapter::checkEntity(e); }); };
        // A deletion may have an empty payload and no field versions, but the payload member
        // itself must be there: removing it turns the accepted entity into a refused one.
        QJsonObject deleted = entity("case", sessionId, 3, {}, true);
        deleted.insert("fieldVersions", QJsonObject{});
        QCOMPARE(check(deleted), QString());
        deleted.remove("payload");
        QCOMPARE(check(deleted), kFailure);
        // Field versions must be whole, non-negative numbers, so a negative, a fraction and a
        // number sent as text are each refused.
        for (const QJsonValue& bad : {QJsonValue(-1), QJsonValue(1.5), QJsonValue("3")}) {
            QJsonObject e = entity("case", sessionId, 3, {}, true);
            e.insert("fieldVersions", QJsonObject{{"title", bad}});
            QCOMPARE(check(e), kFailure);
        }
        QCOMPARE(check(entity("case", "00000000-0000-0000-0000-000000000000", 3, {}, true)), kFailure);
        // Preferences are a single entity whose id is the word "preferences", so a UUID is refused
        // here even though a case may carry the same one.
        QCOMPARE(check(entity("preferences", sessionId, 3, {}, true)), kFailure);
        QCOMPARE(check(entity("group", sessionId, 3, {}, true)), kFailure);
        // The same folder is listed twice in folderOrder, which is refused although both entries
        // are well-formed ids.
        const QJsonObject prefs{{"showAdditionalInformation", true}, {"showAllHiddenSpirits", false},
                {"folderOrder", QJsonArray{sessionId, sessionId}}};
        QCOMPARE(check(entity("preferences", "preferences", 3, prefs)), kFailure);
    }

    void preferencesEntity()
    {
        Workspace w;
        session::SyncRecordAdapter adapter(w.store(), w.store().trackSyncChanges(account, generation, false));
        w.store().execute("INSERT INTO metadata(key,value) VALUES('folderOrder','[]')");
        // A local value that no longer reads hides none of the others the pulled ones are laid over.
        w.store().execute("INSERT INTO metadata(key,value) VALUES('portable.settings',?)",
                {R"({"showNaJia":true,"changedLineIntensity":1e999})"});
        // The payload leaves out folderOrder and includes a key that is no preference. The first
        // must leave the stored order alone, and the second must not reach the settings.
        const QJsonObject payload{{"showAdditionalInformation", true}, {"showAllHiddenSpirits", false},
                {"notAPreference", 1}};
        w.store().transact([&] { adapter.applyEntity(entity("preferences", "preferences", 2, payload), kTime, false); },
                false);
        const QJsonObject settings = adapter.metadataObject("portable.settings");
        QCOMPARE(settings.value("showAdditionalInformation"), QJsonValue(true));
        // showNaJia was set only locally and survives, so pulled values are laid over the local
        // ones and do not replace the whole object. The intensity 1e999 is too large for a double
        // and is dropped by itself.
        QCOMPARE(settings.value("showNaJia"), QJsonValue(true));
        QVERIFY(!settings.contains("changedLineIntensity"));
        QVERIFY(!settings.contains("notAPreference"));
        QCOMPARE(settings.value("settingsSchemaVersion").toInt(), 7);
        QCOMPARE(settings.value("updatedAtUtc").toString(), kTime);
        QVERIFY(w.store().execute("SELECT 1 FROM metadata WHERE key='folderOrder'").next());
        // Deleting the preferences entity removes the folder order but leaves portable.settings
        // exactly as the earlier pull wrote it.
        w.store().transact([&] { adapter.applyEntity(entity("preferences", "preferences", 3, {}, true), kTime, false); },
                false);
        QVERIFY(!w.store().execute("SELECT 1 FROM metadata WHERE key='folderOrder'").next());
        QCOMPARE(adapter.metadataObject("portable.settings"), settings);
    }
};

SHIYUAN_TEST(RecordEntityTest)
#include "RecordEntityTest.moc"
