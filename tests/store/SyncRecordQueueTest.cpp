/*
 * Tests how local edits in a store turn into outbox rows for syncing, and how those rows are
 * marked sent and released again. Each test builds its own workspace, binds a change queue to the
 * store, edits through store methods, raw SQL or the queue itself, and reads the resulting
 * metadata rows back as JSON or as short text lines. Outbox, sequence counter, owner, entity
 * versions and open reviews all live in that one metadata table, so tests can plant or damage such
 * a row to set up a case. Binding queues the content already present, which is why many tests
 * empty the outbox before the edit they are about. Refusals are checked by their message, often
 * together with the rows that must have stayed as they were.
 */
#include "SyncFixture.h"
#include "support/TestRegistry.h"

#include "store/StoredJson.h"
#include "store/SyncChangeQueue.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlQuery>
#include <QtTest>

namespace {

// The sequence number is padded to 16 digits, so that sorting keys as text gives the same order as
// sorting by number.
const QString kFirstKey = "sync.outbox.zeduza.0000000000000001";

// The index is a position among the rows now waiting, counted from 0, not a sequence number. It
// must exist, as QList::at does not accept one out of range.
QJsonObject mutationAt(Store& store, int index)
{
    return syncfix::entries(store, "sync.outbox.zeduza.").at(index).value("mutation").toObject();
}

// Needs at least one waiting entry, because last() on an empty list is not allowed. Callers use it
// where an entry is expected or an error has been ruled out.
QJsonObject lastMutation(Store& store)
{
    return syncfix::entries(store, "sync.outbox.zeduza.").last().value("mutation").toObject();
}

// A bound queue over an emptied outbox.
SyncChangeQueue& boundQueue(Store& store)
{
    // The order matters: the first binding queues everything the store already holds, so the
    // outbox can only be emptied afterwards. What a test then finds there comes from its own
    // edits.
    SyncChangeQueue& queue = store.trackSyncChanges(syncfix::account, syncfix::generation, false);
    syncfix::clearOutboxes(store);
    return queue;
}

} // namespace

// QtTest runs the private slots as tests, and a slot ending in _data supplies the rows for the
// slot of the same name, which runs once per row.
class SyncRecordQueueTest : public QObject {
    Q_OBJECT

private slots:
    // Content made before any binding has to be picked up by the binding itself: two folders,
    // three cases, one note and the preferences, seven entries in all.
    void firstUseQueuesEveryEntityInOrder()
    {
        fixtures::Workspace workspace;
        Store& store = workspace.store();
        const QString a = store.addFolder("甲");
        const QString b = store.addFolder("乙");
        const QString r1 = store.addRecord(fixtures::newRecord(a), {}, {}, false, {});
        store.addRecord(fixtures::newRecord(b), {}, {}, false, {});
        store.addRecord(fixtures::newRecord(a), {}, {}, false, {});
        store.saveNote(r1, "批注", {});
        // The spy starts after the edits, so the single signal counted below belongs to the
        // binding, however many entries it queues.
        QSignalSpy queued(&store, &Store::syncQueueChanged);
        store.trackSyncChanges(syncfix::account, syncfix::generation, false);
        QCOMPARE(syncfix::outboxLines(store), (QStringList{"folder create", "folder create", "case create", "case create",
                                                      "case create", "note create", "preferences create"}));
        QCOMPARE(queued.count(), 1);
        // The counter holds the last number used, not the next one: seven entries leave it at 7.
        QCOMPARE(syncfix::text(store, "sync.local.sequence"), QString("7"));
        // The owner row is compared as text, so its members must stand in the sorted order in
        // which QJsonObject writes them.
        QCOMPARE(syncfix::text(store, "sync.local.zeduza"),
                QStringLiteral("{\"accountId\":\"%1\",\"generation\":\"%2\",\"version\":1}").arg(syncfix::account, syncfix::generation));
        const QJsonObject first = syncfix::row(store, kFirstKey);
        QCOMPARE(first.value("sequence").toInt(), 1);
        QCOMPARE(first.value("unsent"), QJsonValue(true));
        QCOMPARE(first.value("generation").toString(), syncfix::generation);
        const QJsonObject folder = first.value("mutation").toObject();
        QCOMPARE(folder.value("entityId").toString(), a);
        // The default of -1 tells a missing version from a real 0, which is what an entity unknown
        // to the server carries.
        QCOMPARE(folder.value("baseServerVersion").toInt(-1), 0);
        QCOMPARE(folder.value("patchVersion").toInt(), 1);
        // Stamping is on while the binding runs; the clock is not calibrated.
        QCOMPARE(folder.value("reconciliation").toObject(), (QJsonObject{{"version", 1}}));
        QCOMPARE(folder.value("patch").toObject().keys(), (QStringList{"createdAtUtc", "includeInStatistics", "name",
                                                                  "normalizedName", "sortMode", "updatedAtUtc"}));
        QCOMPARE(folder.value("clientChangedAt"), folder.value("patch").toObject().value("updatedAtUtc"));
        // Positions 0 and 1 are the folders, so 2 is the first case. The note follows at 5 and the
        // preferences at 6.
        QCOMPARE(mutationAt(store, 2).value("patch").toObject().size(), 25);
        const QJsonObject preferences = mutationAt(store, 6).value("patch").toObject();
        // Nobody ordered the folders: the preferences name no order.
        QCOMPARE(preferences.value("folderOrder").toArray(), QJsonArray());
        QCOMPARE(preferences.size(), 19);
        // Each entry is stored as the compact writer writes it: a batch marks it sent by that text.
        QSqlQuery texts = store.execute("SELECT value FROM metadata WHERE key LIKE 'sync.outbox.zeduza.%'");
        while (texts.next()) {
            const QString text = texts.value(0).toString();
            QCOMPARE(storedJsonText(QJsonDocument::fromJson(text.toUtf8()).object()), text);
        }
    }

    // An entity that carries no modification time still needs a time of change, which is then
    // taken from the clock when it is captured.
    void contentWithoutTimesIsQueuedWithTheTimeOfCapture()
    {
        fixtures::Workspace workspace;
        Store& store = workspace.store();
        const QString a = store.addFolder("旧");
        // Emptying the payload by SQL removes the times that addFolder stored. It happens before
        // the binding, so the folder is first captured in this state.
        store.execute("UPDATE folders SET payload='{}'");
        // Taken one millisecond early, so that cutting or rounding the stored time cannot put the
        // capture before it.
        const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
        store.trackSyncChanges(syncfix::account, syncfix::generation, false);
        const QJsonObject folder = mutationAt(store, 0);
        QCOMPARE(folder.value("entityId").toString(), a);
        // The patch must name the time as null. Leaving the member out would read as undefined,
        // which does not equal null.
        QCOMPARE(folder.value("patch").toObject().value("updatedAtUtc"), QJsonValue(QJsonValue::Null));
        QVERIFY(QDateTime::fromString(folder.value("clientChangedAt").toString(), Qt::ISODateWithMs) >= before);
        // The server never got the folder: its deletion takes its creation out of the outbox.
        const QStringList waiting = syncfix::outboxLines(store);
        store.removeFolder(a);
        // mid(1) is the earlier list without its first line, the folder's create. Equality
        // therefore also shows that no delete was queued.
        QCOMPARE(syncfix::outboxLines(store), waiting.mid(1));
    }

    // A transaction is judged by its net effect: what an entity looked like before it against what
    // it looks like at the end. Steps in between leave no entries.
    void captureComparesTheFirstAndLastImage()
    {
        fixtures::Workspace workspace;
        Store& store = workspace.store();
        const QString a = store.addFolder("甲");
        const QString r = store.addRecord(fixtures::newRecord(a), {}, {}, false, {});
        boundQueue(store);
        // Changes nothing but the modification time. Alone it must not count as an edit, but next
        // to a real edit its value has to travel along.
        const QString touch = "UPDATE records SET payload=json_set(payload,'$.updatedAt','2030-01-01T00:00:00.000Z') WHERE id=?";

        // The folder exists neither before nor after the transaction, and the record differs only
        // in its time, so both drop out.
        store.transact([&] {
            store.execute("INSERT INTO folders(id,name,payload) VALUES('f9','临时','{}')");
            store.execute("DELETE FROM folders WHERE id='f9'");
            store.execute(touch, {r});
        }, false);
        QCOMPARE(syncfix::outboxLines(store), QStringList());

        // The judgment passes through 一 and ends at 二, yet one case entry results and it holds 二.
        // The third statement supplies the time that the entry reports.
        store.transact([&] {
            store.execute("UPDATE records SET payload=json_set(payload,'$.judgment','一') WHERE id=?", {r});
            store.execute("UPDATE records SET payload=json_set(payload,'$.judgment','二','$.title','新题') WHERE id=?", {r});
            store.execute(touch, {r});
            store.execute("UPDATE folders SET name='a' WHERE id=?", {a});
        }, false);
        // Changing the title also brings its derived fields into the patch, and a new folder name
        // brings normalizedName, though the SQL set neither.
        QCOMPARE(syncfix::outboxLines(store),
                (QStringList{"case update judgment,sortKeyVersion,title,titleNormalized,titleSortKey,updatedAtUtc",
                        "folder update name,normalizedName,updatedAtUtc"}));
        const QJsonObject patch = mutationAt(store, 0).value("patch").toObject();
        QCOMPARE(patch.value("judgment").toString(), QString("二"));
        QCOMPARE(patch.value("updatedAtUtc").toString(), QString("2030-01-01T00:00:00.000Z"));
        // The time of change is the record's own updatedAt from the touch, not the moment of
        // capture.
        QCOMPARE(mutationAt(store, 0).value("clientChangedAt").toString(), QString("2030-01-01T00:00:00.000Z"));

        syncfix::clearOutboxes(store);
        const QString noteId = store.saveNote(r, "批注", {});
        const QJsonObject note = store.notes(r).at(0).toObject();
        // A note's order key is its creation time in milliseconds since the epoch, so it can be
        // worked out again from the stored note.
        QCOMPARE(mutationAt(store, 0).value("patch").toObject().value("orderKey").toInteger(),
                QDateTime::fromString(note.value("createdAt").toString(), Qt::ISODateWithMs).toMSecsSinceEpoch());
        // The note went up; its removal goes as a deletion.
        syncfix::clearOutboxes(store);
        store.removeNote(r, note);
        const QJsonObject removal = lastMutation(store);
        QCOMPARE(removal.value("entityId").toString(), noteId);
        QCOMPARE(removal.value("patch").toObject(), QJsonObject());
        // The note object was read before the removal, so the deletion carries the time the note
        // last had rather than the time it was removed.
        QCOMPARE(removal.value("clientChangedAt").toString(), note.value("updatedAt").toString());
    }

    // Replacing the chart snapshot of a bound case is not queued as an update. The whole
    // transaction fails and its SQL is undone.
    void aChangedChartIsRefusedAndLeavesTheCase()
    {
        fixtures::Workspace workspace;
        Store& store = workspace.store();
        const QString a = store.addFolder("甲");
        const QString r = store.addRecord(fixtures::newRecord(a), {}, {}, false, {});
        boundQueue(store);
        // Dumped after the binding and the clearing, so the later comparison covers the refused
        // transaction alone, including any outbox or counter rows it might have left.
        const QStringList before = workspace.dump();
        const QJsonObject other = fixtures::chartSnapshot("2023-05-05T08:00:00", {6, 7, 8, 9, 7, 8});
        QCOMPARE(syncfix::errorOf<std::runtime_error>([&] {
            store.transact([&] {
                store.execute("UPDATE records SET payload=json_set(payload,'$.snapshot',json(?)) WHERE id=?",
                        {QString::fromUtf8(QJsonDocument(other).toJson(QJsonDocument::Compact)), r});
            }, false);
        }), QString("同步中的卦盘替换需要先核对，原资料已保留"));
        QCOMPARE(workspace.dump(), before);
    }

    // Without an entity row and without a waiting create, the server is taken to hold no
    // preferences, so the first change queues a create before its update.
    void preferencesAreCreatedOnceThenUpdated()
    {
        fixtures::Workspace workspace;
        Store& store = workspace.store();
        const QString a = store.addFolder("甲");
        // The binding had queued a preferences create, but clearing took it away. The first change
        // to the order therefore has to queue one again.
        boundQueue(store);
        const QString b = store.addFolder("乙");
        // Adding a folder does not touch the preferences, so only the folder itself is queued.
        QCOMPARE(syncfix::outboxLines(store), (QStringList{"folder create"}));
        store.setFolderOrder({b, a});
        // The whole preferences as a create, for a server that holds none, and the change as an
        // update of its own, which a first pull keeps where the server holds the account's.
        QCOMPARE(syncfix::outboxLines(store),
                (QStringList{"folder create", "preferences create", "preferences update folderOrder"}));
        QCOMPARE(mutationAt(store, 1).value("patch").toObject().size(), 19);
        // The create from the first change is still waiting, so the second change adds just an
        // update, holding the one member that changed.
        store.setFolderOrder({a, b});
        QCOMPARE(syncfix::outboxLines(store).last(), QString("preferences update folderOrder"));
        QCOMPARE(lastMutation(store).value("patch").toObject(), (QJsonObject{{"folderOrder", QJsonArray{a, b}}}));
        // A known entity gets updates even with nothing pending.
        syncfix::clearOutboxes(store);
        // The entity row makes the preferences known at version 4. The next change is then a lone
        // update based on 4, although the outbox is empty.
        syncfix::put(store, "sync.entity.zeduza.preferences.preferences", QJsonObject{{"serverVersion", 4}});
        store.transact([&] { syncfix::put(store, "portable.settings", QJsonObject{{"showNaJia", true}}); }, false);
        QCOMPARE(syncfix::outboxLines(store), QStringList{"preferences update showNaJia"});
        QCOMPARE(lastMutation(store).value("baseServerVersion").toInt(), 4);
    }

    // Values written on behalf of the server must not go back to it as local edits, yet later
    // local edits have to be compared against them.
    void serverWritesAreNotCaptured()
    {
        fixtures::Workspace workspace;
        Store& store = workspace.store();
        store.addFolder("甲");
        SyncChangeQueue& queue = boundQueue(store);
        // Makes the preferences known, so that the local change further down gives a single update
        // instead of a create and an update.
        syncfix::put(store, "sync.entity.zeduza.preferences.preferences", QJsonObject{{"serverVersion", 1}});
        // The uncaptured part runs inside the transaction, and leaving it queues nothing even when
        // that transaction ends.
        store.transact([&] {
            queue.withoutCapture([&] {
                store.execute("INSERT INTO folders(id,name,payload) VALUES('pulled','云端','{}')");
                syncfix::put(store, "portable.settings", QJsonObject{{"showNaJia", true}});
            });
        }, false);
        QCOMPARE(syncfix::outboxLines(store), QStringList());
        // The next local change is compared with the pulled values.
        store.transact([&] {
            // The settings are written whole, but showNaJia was already true from the server
            // write. Only almanacLunarFirst differs and is named.
            syncfix::put(store, "portable.settings", QJsonObject{{"showNaJia", true}, {"almanacLunarFirst", true}});
        }, false);
        QCOMPARE(syncfix::outboxLines(store), QStringList{"preferences update almanacLunarFirst"});
        // Changes left uncaptured block a server write.
        store.execute("UPDATE folders SET name='改' WHERE id='pulled'");
        QCOMPARE(syncfix::errorOf<std::runtime_error>([&] { queue.withoutCapture([] {}); }), QString("本机变更尚未保存"));
        // An ordinary save is refused for the same reason, with a message of its own. Otherwise
        // the pending change would be mixed into the new one.
        QCOMPARE(syncfix::errorOf<std::runtime_error>([&] { store.addFolder("丙"); }),
                QString("上次资料变更尚未处理，原资料已保留"));
    }

    // The capture stands still only while a server write runs, also one that fails halfway.
    void captureResumesAfterAFailedServerWrite()
    {
        fixtures::Workspace workspace;
        Store& store = workspace.store();
        SyncChangeQueue& queue = boundQueue(store);
        // The exception passes through withoutCapture and transact, and its message must arrive
        // unchanged.
        QCOMPARE(syncfix::errorOf<std::runtime_error>([&] {
            store.transact([&] {
                queue.withoutCapture([&] {
                    store.execute("INSERT INTO folders(id,name,payload) VALUES('pulled','云端','{}')");
                    throw std::runtime_error("写入失败");
                });
            }, false);
        }),
                QString("写入失败"));
        // A fresh edit shows both that capture is on again and that the folder from the failed
        // write left nothing to be queued.
        store.addFolder("甲");
        QCOMPARE(syncfix::outboxLines(store), QStringList{"folder create"});
    }

    // The owner row ties the local data to one account and generation. Binding under another
    // account is refused, and the row must stay untouched.
    void bindingChecksTheOwner()
    {
        fixtures::Workspace workspace;
        Store& store = workspace.store();
        store.trackSyncChanges(syncfix::account, syncfix::generation, false);
        const QString owner = syncfix::text(store, "sync.local.zeduza");
        const QString other = "9a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
        QCOMPARE(syncfix::errorOf<std::runtime_error>([&] { store.trackSyncChanges(other, syncfix::generation, false); }),
                QString("同步资料归属不一致，原资料已保留"));
        QCOMPARE(syncfix::text(store, "sync.local.zeduza"), owner);
        // Addresses are compared: binding again with the same owner returns the existing queue,
        // whichever value the last argument has.
        QCOMPARE(&store.trackSyncChanges(syncfix::account, syncfix::generation, true),
                &store.trackSyncChanges(syncfix::account, syncfix::generation, false));
        // The store is closed first because the row is edited behind its back. Reopening makes the
        // next binding read the edited owner.
        workspace.close();
        // Only the generation inside the owner text is swapped and the account stays, so binding
        // with the new generation agrees with the stored row.
        workspace.sql({QStringLiteral("UPDATE metadata SET value=replace(value,'%1','%2') WHERE key='sync.local.zeduza'")
                               .arg(syncfix::generation, other)});
        workspace.reopen();
        Store& reopened = workspace.store();
        QCOMPARE(reopened.trackSyncChanges(syncfix::account, other, false).ownedGeneration(), other);
        QVERIFY(syncfix::text(reopened, "sync.local.zeduza") != owner);
        // An unusable account is refused by the constructor itself, as std::invalid_argument. That
        // is not a std::runtime_error, so the type has to be named here.
        QCOMPARE(syncfix::errorOf<std::invalid_argument>([&] { SyncChangeQueue(reopened, "x", other); }),
                QString("同步账号或资料代次无效"));
    }

    // Each row gives the stored counter and the key the next entry must get. A null counter stands
    // for a missing row.
    void sequenceCounterLimits_data()
    {
        QTest::addColumn<QString>("counter");
        QTest::addColumn<QString>("key"); // empty: refused
        QTest::newRow("absent") << QString() << kFirstKey;
        QTest::newRow("41") << "41" << "sync.outbox.zeduza.0000000000000042";
        // The last number that can be given out is 9007199254740989: a counter one below still
        // yields it, and a counter already there is refused.
        QTest::newRow("one below the last") << "9007199254740988" << "sync.outbox.zeduza.9007199254740989";
        QTest::newRow("last") << "9007199254740989" << QString();
        // A counter that no longer reads is taken up again from the outbox (empty here).
        QTest::newRow("negative") << "-1" << kFirstKey;
        QTest::newRow("text") << "sieben" << kFirstKey;
        // The counter is read strictly. The leading space is not trimmed away, so the next number
        // is 1 and not 6.
        QTest::newRow("spaced") << " 5" << kFirstKey;
    }

    void sequenceCounterLimits()
    {
        QFETCH(QString, counter);
        QFETCH(QString, key);
        fixtures::Workspace workspace;
        Store& store = workspace.store();
        SyncChangeQueue& queue = boundQueue(store);
        // Removes whatever counter the binding left, so that the row put in below, or its absence,
        // decides the outcome.
        store.execute("DELETE FROM metadata WHERE key='sync.local.sequence'");
        // Tests for null rather than empty, since null is how the data row says that there is no
        // counter.
        if (!counter.isNull()) {
            syncfix::put(store, "sync.local.sequence", counter);
        }
        const QString error = syncfix::errorOf<std::runtime_error>([&] {
            // append is given the base version, here 0, by its caller, so no entity row plays a
            // part in this test.
            store.transact([&] { queue.append("folder", "f", "create", {}, "2024-01-01T00:00:00Z", 0, {}); }, false);
        });
        if (key.isEmpty()) {
            QCOMPARE(error, QString("同步队列序号无效"));
            QCOMPARE(syncfix::outboxLines(store), QStringList());
            // A refusal must neither use up a number nor rewrite the counter.
            QCOMPARE(syncfix::text(store, "sync.local.sequence"), counter);
            return;
        }
        QCOMPARE(error, QString("<none>"));
        QCOMPARE(syncfix::row(store, key).value("mutation").toObject().value("entityId").toString(), QString("f"));
        // Takes the 16 digits off the key and strips the padding: 0000000000000042 becomes 42,
        // which the counter must now hold.
        QCOMPARE(syncfix::text(store, "sync.local.sequence"), key.right(16).remove(QRegularExpression("^0+")));
    }

    // The outcome is either the base version as text or the expected error message, so that one
    // column serves both kinds of row.
    void baseVersionComesFromTheEntityRow_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("entityRow"); // empty: none
        QTest::addColumn<QString>("outcome");
        // A create starts from version 0 even where the entity row already names version 7.
        QTest::newRow("create of a known entity") << "create" << "{\"serverVersion\":7}" << "0";
        QTest::newRow("update without entity row") << "update" << QString() << "0";
        QTest::newRow("update of version 7") << "update" << "{\"serverVersion\":7}" << "7";
        QTest::newRow("delete of version 3") << "delete" << "{\"serverVersion\":3}" << "3";
        QTest::newRow("negative version") << "update" << "{\"serverVersion\":-1}" << "同步版本无效";
        // Only a whole, non-negative JSON number counts as a version. The text "7" is refused, not
        // converted.
        QTest::newRow("version as text") << "update" << "{\"serverVersion\":\"7\"}" << "同步版本无效";
        QTest::newRow("fractional version") << "update" << "{\"serverVersion\":1.5}" << "同步版本无效";
        // A row that does not read is set aside (kept at version 0) and the save goes through.
        QTest::newRow("entity row not an object") << "update" << "[7]" << "0";
    }

    void baseVersionComesFromTheEntityRow()
    {
        QFETCH(QString, operation);
        QFETCH(QString, entityRow);
        QFETCH(QString, outcome);
        fixtures::Workspace workspace;
        Store& store = workspace.store();
        SyncChangeQueue& queue = boundQueue(store);
        if (!entityRow.isEmpty()) {
            syncfix::put(store, "sync.entity.zeduza.folder.f", entityRow);
        }
        const QString error = syncfix::errorOf<std::runtime_error>([&] {
            // Unlike append, enqueue takes no version and finds it in the entity's row, which is
            // what the data rows vary.
            store.transact([&] { queue.enqueue("folder", "f", operation, {}, "2024-01-01T00:00:00Z"); }, false);
        });
        // The outbox is read only if there was no error. After a refusal it may be empty, and
        // lastMutation needs an entry.
        QCOMPARE(error == "<none>" ? QString::number(lastMutation(store).value("baseServerVersion").toInteger()) : error,
                outcome);
    }

    // The time of change must be readable as a date. With stamping switched off, the
    // reconciliation member is left out altogether rather than sent empty.
    void enqueueRefusesABadTimeAndStampsOnlyWhenEnabled()
    {
        fixtures::Workspace workspace;
        Store& store = workspace.store();
        SyncChangeQueue& queue = boundQueue(store);
        QCOMPARE(syncfix::errorOf<std::runtime_error>([&] {
            store.transact([&] { queue.enqueue("folder", "f", "create", {}, "gestern"); }, false);
        }), QString("资料修改时间无效"));
        store.editClock().stampingEnabled = false;
        store.transact([&] { queue.enqueue("folder", "f", "create", {}, "2024-01-01T00:00:00Z"); }, false);
        QVERIFY(!lastMutation(store).contains("reconciliation"));
    }

    // While a review of a case is open, a further edit goes into the review's request and not into
    // the outbox. A deletion ends the review and is queued itself.
    void openReviewsTakeUpdatesAndYieldToDeletes()
    {
        fixtures::Workspace workspace;
        Store& store = workspace.store();
        const QString a = store.addFolder("甲");
        const QString r = store.addRecord(fixtures::newRecord(a), {}, {}, false, {});
        boundQueue(store);
        const QString key = "sync.review.zeduza.case." + r;
        // The request holds one field the edit will overwrite, judgment, and one it will not,
        // question, so that the merge can be seen on both.
        const QJsonObject review{{"id", "r-1"}, {"kind", "case"}, {"targetId", r}, {"generation", syncfix::generation},
                {"request", QJsonObject{{"operation", "update"}, {"patch", QJsonObject{{"judgment", "旧"}, {"question", "问"}}},
                                    {"reconciliation", QJsonObject{{"version", 1}, {"signedOutReview", true}}}}},
                {"response", QJsonObject{{"serverVersion", 5}}}};
        syncfix::put(store, key, review);
        QSignalSpy queued(&store, &Store::syncQueueChanged);
        store.saveJudgment(r, "新", QString());
        QCOMPARE(syncfix::outboxLines(store), QStringList());
        // The signal is sent although the outbox stays empty, because the stored review has
        // changed.
        QCOMPARE(queued.count(), 1);
        const QJsonObject merged = syncfix::row(store, key);
        // The merged review gets a new id, so the old id no longer names the changed content.
        QVERIFY(merged.value("id").toString() != "r-1");
        const QJsonObject request = merged.value("request").toObject();
        QCOMPARE(request.value("patch").toObject().value("judgment").toString(), QString("新"));
        QCOMPARE(request.value("patch").toObject().value("question").toString(), QString("问"));
        QVERIFY(request.value("patch").toObject().contains("updatedAtUtc"));
        // The reconciliation data stays as the review had it and is not stamped anew by the edit.
        QCOMPARE(request.value("reconciliation").toObject(), (QJsonObject{{"version", 1}, {"signedOutReview", true}}));
        store.removeRecord(r);
        QCOMPARE(syncfix::outboxLines(store), QStringList{"case delete"});
        // The mark is taken over from the review into the delete. It has to be read before the
        // review row goes away.
        QCOMPARE(lastMutation(store).value("reconciliation").toObject().value("signedOutReview"), QJsonValue(true));
        QVERIFY(syncfix::text(store, key).isEmpty());
    }

    // A resolutionId closes a review to merging: the rename is queued as a normal update and the
    // review keeps its id.
    void resolvedReviewsTakeNoMerges()
    {
        fixtures::Workspace workspace;
        Store& store = workspace.store();
        const QString a = store.addFolder("甲");
        boundQueue(store);
        const QString key = "sync.review.zeduza.folder." + a;
        syncfix::put(store, key, QJsonObject{{"id", "r-1"}, {"resolutionId", "m-1"}, {"request", QJsonObject{}}});
        store.renameFolder(a, "乙");
        QCOMPARE(syncfix::outboxLines(store), QStringList{"folder update name,normalizedName,updatedAtUtc"});
        QCOMPARE(syncfix::row(store, key).value("id").toString(), QString("r-1"));
    }

    // A batch is marked sent by the texts its changes were read from: an entry whose text changed
    // since, or a change given that is not the one read, is refused as before, and an entry marked
    // holds what it held but the mark. One whose text holds the same change written another way is
    // marked by reading it, and is not kept as parsed for the receipt. Large batches are marked
    // several entries to a statement: the meddled entry lies past the first statement's share.
    void dispatchMarksOnlyWhatWasChosen_data()
    {
        QTest::addColumn<QString>("meddling");
        QTest::addColumn<int>("folders");
        QTest::addColumn<int>("meddled");  // the batch's entry meddled with; -1 for every one
        QTest::newRow("nothing") << "" << 2 << -1;
        QTest::newRow("entry rewritten since") << "entry" << 2 << -1;
        QTest::newRow("another change given") << "change" << 2 << 0;
        QTest::newRow("many, nothing") << "" << 40 << -1;
        // Entry 35 of 40 is meddled with, so rows marked before it was reached have to be undone
        // as well.
        QTest::newRow("many, one rewritten since") << "entry" << 40 << 35;
        QTest::newRow("many, one written another way") << "spaced" << 40 << 35;
    }

    void dispatchMarksOnlyWhatWasChosen()
    {
        QFETCH(QString, meddling);
        QFETCH(int, folders);
        QFETCH(int, meddled);
        fixtures::Workspace workspace;
        Store& store = workspace.store();
        SyncChangeQueue& queue = boundQueue(store);
        for (int i = 0; i < folders; ++i) {
            store.addFolder(QStringLiteral("甲%1").arg(i));
        }
        QJsonArray batch;
        // nextBatch only picks the changes. The rows stay unsent until markDispatched is given the
        // same batch.
        store.transact([&] { batch = queue.nextBatch(100, false, {}); }, false);
        QCOMPARE(batch.size(), folders);
        const QList<QJsonObject> before = syncfix::entries(store, "sync.outbox.zeduza.");
        const QString meddledId = meddled < 0 ? QString() : batch.at(meddled).toObject().value("mutationId").toString();
        // The condition 1 holds for every row, so without a chosen entry the statements below
        // meddle with the whole outbox.
        const QString which = meddled < 0 ? QStringLiteral("1") : QStringLiteral("json_extract(value,'$.mutation.mutationId')=?");
        const QList<QVariant> whichValues = meddled < 0 ? QList<QVariant>() : QList<QVariant>{meddledId};
        if (meddling == "entry") {
            // The slash directly follows the dot in ASCII, so this range covers exactly the keys
            // that begin with the prefix.
            store.execute("UPDATE metadata SET value=json_set(value,'$.mutation.patch.name','丙') WHERE key>='sync.outbox.zeduza.' "
                          "AND key<'sync.outbox.zeduza/' AND " + which, whichValues);
        } else if (meddling == "spaced") {
            // A space after the colon changes the text but not the JSON it stands for. json_set
            // would not do here, as it writes the text compactly.
            store.execute("UPDATE metadata SET value=replace(value,'\"sequence\":','\"sequence\": ') WHERE "
                          "key>='sync.outbox.zeduza.' AND key<'sync.outbox.zeduza/' AND " + which, whichValues);
        } else if (meddling == "change") {
            QJsonObject first = batch.at(meddled).toObject();
            // This time the stored row stays as it was and the change handed in differs from it.
            first.insert("clientChangedAt", "2020-01-01T00:00:00.000Z");
            batch[meddled] = first;
        }
        const bool refusing = meddling == "entry" || meddling == "change";
        const QString refused = syncfix::errorOf<std::runtime_error>(
                [&] { store.transact([&] { queue.markDispatched(batch); }, false); });
        QCOMPARE(refused, refusing ? QString("待同步资料已变化") : QString("<none>"));
        const QList<QJsonObject> after = syncfix::entries(store, "sync.outbox.zeduza.");
        QCOMPARE(after.size(), before.size());
        for (qsizetype i = 0; i < after.size(); ++i) {
            // The expected entry is the old one with only unsent replaced, so any other member
            // altered by the marking shows up.
            QJsonObject expected = before.at(i);
            if (!refusing) {
                expected.insert("unsent", false);
                QCOMPARE(after.at(i), expected);
            } else {
                // One bad entry refuses the whole batch, so the untouched rows must also still be
                // unsent.
                QCOMPARE(after.at(i).value("unsent"), QJsonValue(true));
            }
        }
        for (const QJsonValue& sent : refusing ? QJsonArray() : batch) {
            const QString id = sent.toObject().value("mutationId").toString();
            const auto kept = queue.dispatchedEntry(id);
            // Where no single entry was picked, each sent id must be kept. In the spaced run entry
            // 35 alone must be missing.
            QCOMPARE(kept.has_value(), id != meddledId);
            if (kept) {
                // The kept text must be the row as it reads after marking, not the text from which
                // the batch was chosen.
                QCOMPARE(kept->text, syncfix::text(store, kept->key));
                QCOMPARE(kept->entry.value("mutation").toObject(), sent.toObject());
                QCOMPARE(kept->entry.value("unsent"), QJsonValue(false));
            }
        }
    }

    void dispatchAndRelease()
    {
        fixtures::Workspace workspace;
        Store& store = workspace.store();
        SyncChangeQueue& queue = boundQueue(store);
        const QString a = store.addFolder("甲");
        const QString b = store.addFolder("乙");
        // Reordering twice gives a preferences create and two updates, so with the two folder
        // creates five entries wait.
        store.setFolderOrder({b, a});
        store.setFolderOrder({a, b});
        QJsonArray batch;
        store.transact([&] { batch = queue.nextBatch(100, false, {}); }, false);
        // Both folder creates and the first preferences entry, one per entity.
        QCOMPARE(batch.size(), 3);
        store.transact([&] { queue.markDispatched(batch); }, false);
        QStringList unsent;
        for (const QJsonObject& entry : syncfix::entries(store, "sync.outbox.zeduza.")) {
            unsent.append(entry.value("unsent").toBool() ? "unsent" : "dispatched");
        }
        // The two preferences updates stay behind, since their create is in the batch and an
        // entity has one change per batch.
        QCOMPARE(unsent, (QStringList{"dispatched", "dispatched", "dispatched", "unsent", "unsent"}));
        // Marking the same batch again fails, because its rows no longer hold the unsent text.
        QCOMPARE(syncfix::errorOf<std::runtime_error>([&] { store.transact([&] { queue.markDispatched(batch); }, false); }),
                QString("待同步资料已变化"));
        // No further batch is handed out while a dispatched one awaits its result.
        QCOMPARE(syncfix::errorOf<std::runtime_error>([&] { store.transact([&] { queue.nextBatch(100, false, {}); }, false); }),
                QString("上次同步结果尚未确认，待同步资料已保留"));
        const QJsonObject request{{"protocolVersion", 4}, {"generation", syncfix::generation}, {"mutations", batch}};
        // The request must match what was dispatched, beginning with its protocol version. These
        // refusals also leave the rows dispatched for the release that succeeds below.
        QCOMPARE(syncfix::errorOf<std::runtime_error>([&] {
            QJsonObject other = request;
            other.insert("protocolVersion", 3);
            store.transact([&] { queue.release(other, true); }, false);
        }), QString("同步请求与本机资料不一致"));
        QCOMPARE(syncfix::errorOf<std::runtime_error>([&] {
            QJsonArray changed = batch;
            QJsonObject first = changed.at(0).toObject();
            // Only the operation of the first mutation differs from the stored row, and that is
            // enough to refuse the release.
            first.insert("operation", "update");
            changed[0] = first;
            store.transact([&] { queue.release(QJsonObject{{"protocolVersion", 4}, {"generation", syncfix::generation},
                                        {"mutations", changed}}, true); }, false);
        }), QString("待同步资料已变化"));
        // Releasing puts the three dispatched rows back to unsent, next to the two that were never
        // sent, so all five can be chosen again.
        store.transact([&] { queue.release(request, true); }, false);
        for (const QJsonObject& entry : syncfix::entries(store, "sync.outbox.zeduza.")) {
            QCOMPARE(entry.value("unsent"), QJsonValue(true));
        }
    }
};

// The class with Q_OBJECT is defined in a .cpp, so the moc output has to be included after it, at
// the end.
SHIYUAN_TEST(SyncRecordQueueTest)
#include "SyncRecordQueueTest.moc"
