/*
 * Pins down the JSON payloads built for folders, notes, cases and preferences. Folder, note and
 * case payloads come from the static payloadOf, which turns a type name and a stored row into the
 * fields to send. The preferences payload is read from a queue bound to a store, so that slot sets
 * up folders first and then starts tracking. The case slot goes through a real store as well, to
 * get a row with the stored shape.
 */
#include "SyncFixture.h"
#include "support/TestRegistry.h"

#include "engine/SnapshotCodec.h"
#include "store/SyncChangeQueue.h"

#include <QJsonArray>
#include <QtTest>

class SyncPayloadTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs folderPayloads once for each row named here, passing the stored row and the
    // payload expected from it.
    void folderPayloads_data()
    {
        QTest::addColumn<QJsonObject>("row");
        QTest::addColumn<QJsonObject>("payload");
        // Missing fields get defaults, while missing times are sent as explicit nulls, not left
        // out. The id is not part of the payload.
        QTest::newRow("defaults") << QJsonObject{{"id", "f"}, {"name", "甲"}}
                                  << QJsonObject{{"name", "甲"}, {"normalizedName", "甲"}, {"sortMode", "time_desc"},
                                             {"includeInStatistics", true}, {"createdAtUtc", QJsonValue()},
                                             {"updatedAtUtc", QJsonValue()}};
        // The name is sent exactly as stored, spaces and full-width letters included. Only
        // normalizedName is trimmed, narrowed to half width and lowercased: " ＡＢｃ " gives "abc".
        // The stored createdAt and updatedAt are renamed with a Utc suffix.
        QTest::newRow("stored values") << QJsonObject{{"id", "f"}, {"name", " ＡＢｃ "}, {"sortMode", "title_asc"},
                                                  {"includeInStatistics", false}, {"createdAt", "2024-01-01T00:00:00.000Z"},
                                                  {"updatedAt", "2024-01-02T00:00:00.000Z"}}
                                       << QJsonObject{{"name", " ＡＢｃ "}, {"normalizedName", "abc"}, {"sortMode", "title_asc"},
                                                  {"includeInStatistics", false}, {"createdAtUtc", "2024-01-01T00:00:00.000Z"},
                                                  {"updatedAtUtc", "2024-01-02T00:00:00.000Z"}};
        // A value of the wrong JSON kind counts as missing, so sortMode 3 becomes "time_desc" and
        // the string "no" becomes true, not false.
        QTest::newRow("odd stored kinds") << QJsonObject{{"id", "f"}, {"name", "乙"}, {"sortMode", 3}, {"includeInStatistics", "no"}}
                                          << QJsonObject{{"name", "乙"}, {"normalizedName", "乙"}, {"sortMode", "time_desc"},
                                                     {"includeInStatistics", true}, {"createdAtUtc", QJsonValue()},
                                                     {"updatedAtUtc", QJsonValue()}};
    }

    void folderPayloads()
    {
        QFETCH(QJsonObject, row);
        QTEST(SyncChangeQueue::payloadOf("folder", row), "payload");
    }

    void notePayload()
    {
        // The row has no orderKey, so the payload must supply 1000.
        const QJsonObject note = SyncChangeQueue::payloadOf("note",
                {{"id", "n"}, {"caseId", "c"}, {"content", "批注"}, {"createdAtUtc", "1970-01-01T00:00:01.000Z"},
                        {"updatedAtUtc", "1970-01-01T00:00:02.000Z"}});
        QCOMPARE(note, (QJsonObject{{"caseId", "c"}, {"content", "批注"}, {"createdAtUtc", "1970-01-01T00:00:01.000Z"},
                               {"updatedAtUtc", "1970-01-01T00:00:02.000Z"}, {"orderKey", 1000}}));
        QCOMPARE(syncfix::errorOf<std::invalid_argument>([] { SyncChangeQueue::payloadOf("group", {}); }),
                QString("同步资料类型无效"));
    }

    void casePayload()
    {
        fixtures::Workspace workspace;
        Store& store = workspace.store();
        const QString folder = store.addFolder("甲");
        QJsonObject record = fixtures::newRecord(folder, "  Ｔｉｔｌｅ 问 ");
        record.insert("snapshot", fixtures::chartSnapshot("2024-01-31T10:00:00"));
        const QString r1 = store.addRecord(record, {}, {}, false, {});
        const QString r2 = store.addRecord(fixtures::newRecord(folder), {}, {}, false, {});
        // Joining a group puts r1 in the state where group data could leak into its payload; the
        // caseGroup check below relies on this.
        store.joinGroup(r1, r2, false, "组");
        QJsonObject row = store.storedRecord(r1);
        row.insert("folder", folder);
        // Stored compact, compared full.
        row.insert("snapshot", engine::compactSnapshot(row.value("snapshot").toObject()));
        const QJsonObject payload = SyncChangeQueue::payloadOf("case", row);
        // An exact count, so adding or dropping a payload field fails here even if no other check
        // names it.
        QCOMPARE(payload.size(), 25);
        QVERIFY(!payload.contains("caseGroup") && !payload.contains("id"));
        QCOMPARE(payload.value("folderId").toString(), folder);
        // The key packs the chart's local date as year, month and day digits: 2024 * 10000 + 1 *
        // 100 + 31 = 20240131.
        QCOMPARE(payload.value("guaLocalDateKey").toInt(), 20240131);
        // Outer spaces are trimmed and full-width letters folded to lowercase ASCII, but the space
        // inside the title stays.
        QCOMPARE(payload.value("titleNormalized").toString(), QString("title 问"));
        QCOMPARE(payload.value("sortKeyVersion").toInt(), 1);
        QCOMPARE(payload.value("resultSnapshot").toObject(), fixtures::chartSnapshot("2024-01-31T10:00:00"));
        QVERIFY(payload.contains("traditionalPlateText"));
        QJsonObject undated = row;
        // QJsonObject values are copies, so the changed input has to be put back into the
        // snapshot, and the snapshot into the row, for the empty date to take effect.
        QJsonObject snapshot = fixtures::chartSnapshot();
        QJsonObject input = snapshot.value("input").toObject();
        input.insert("localDateTime", "");
        snapshot.insert("input", input);
        undated.insert("snapshot", snapshot);
        QCOMPARE(syncfix::errorOf<std::runtime_error>([&] { SyncChangeQueue::payloadOf("case", undated); }),
                QString("卦盘日期无效"));
    }

    void preferencesPayloadIsStable()
    {
        fixtures::Workspace workspace;
        Store& store = workspace.store();
        const QString a = store.addFolder("甲");
        const QString b = store.addFolder("乙");
        // The reverse of creation order, so the payload can't pass by listing folders as they were
        // created.
        store.setFolderOrder({b, a});
        SyncChangeQueue& queue = store.trackSyncChanges(syncfix::account, syncfix::generation, false);
        const QJsonObject first = queue.preferencesPayload();
        // Two calls with no change between them must give equal objects, which rules out a fresh
        // time or id in the payload.
        QCOMPARE(first, queue.preferencesPayload());
        QCOMPARE(first.value("folderOrder").toArray(), (QJsonArray{b, a}));
        QCOMPARE(first.value("changedLineIntensity").toInt(), 100);
    }
};

SHIYUAN_TEST(SyncPayloadTest)
#include "SyncPayloadTest.moc"
