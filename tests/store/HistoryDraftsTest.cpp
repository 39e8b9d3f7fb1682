/*
 * Exercises the chart history and the single unfinished draft that Store keeps beside the library
 * of records. The history tests append entries, or plant and damage rows by SQL, then check the
 * limit of a hundred, the order, the signals and how unreadable rows are listed. The draft tests
 * check that one draft replaces another, and that a safety copy of the database is made when
 * several drafts must be cut down to one. States that saveDraft would not produce are written by
 * SQL, for the opening tests while the workspace is closed.
 */
#include "StoreFixtures.h"
#include "store/StoredJson.h"
#include "store/WorkspaceErrors.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QJsonArray>
#include <QSignalSpy>
#include <QtTest>

#include <stdexcept>

class HistoryDraftsTest : public QObject {
    Q_OBJECT

private slots:
    // The limit is applied on appending: 101 entries are added and the first, with question "0",
    // is gone while "100" heads the list.
    void historyKeepsTheNewestHundred()
    {
        fixtures::Workspace workspace;
        Store& store = workspace.store();
        // Two spies, because history has its own signal. An append must not raise changed, which
        // stands for the library.
        QSignalSpy historySignals(&store, &Store::historyChanged);
        QSignalSpy changed(&store, &Store::changed);
        const QJsonObject snapshot = fixtures::chartSnapshot();
        QStringList ids;
        for (int i = 0; i < 101; ++i) {
            ids.append(store.appendHistory(QJsonObject{{"snapshot", snapshot}, {"question", QString::number(i)}}));
        }
        QCOMPARE(historySignals.count(), 101);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(workspace.value(QStringLiteral("SELECT count(*) FROM history")).toInt(), 100);
        // A count of 100 would also hold if the wrong entry had been dropped, so the oldest id is
        // looked up by itself.
        QVERIFY(!workspace.value(QStringLiteral("SELECT 1 FROM history WHERE id='%1'").arg(ids.first())).isValid());
        const QJsonArray history = store.history();
        QCOMPARE(history.size(), 100);
        const QJsonObject newest = history.first().toObject();
        QCOMPARE(newest.value("historyId").toString(), ids.last());
        QCOMPARE(newest.value("question").toString(), QStringLiteral("100"));
        // The snapshot comes back equal to the one given, although the payload in the table
        // carries a _snapshotFormat mark, as checked below. Reading therefore undoes the stored
        // form.
        QCOMPARE(newest.value("snapshot").toObject(), snapshot);
        QCOMPARE(newest.value("caseId").toString(), QString());
        QCOMPARE(newest.value("caseFolder").toString(), QString());
        QVERIFY(!newest.value("historyTime").toString().isEmpty());
        QVERIFY(workspace.value(QStringLiteral("SELECT json_extract(payload,'$.snapshot._snapshotFormat') FROM history "
                                               "LIMIT 1")).isValid());
        // Times are compared as text, and >= is needed because entries appended in quick
        // succession may share a time.
        for (qsizetype i = 1; i < history.size(); ++i) {
            const QJsonObject later = history.at(i - 1).toObject();
            const QJsonObject earlier = history.at(i).toObject();
            QVERIFY(later.value("historyTime").toString() >= earlier.value("historyTime").toString());
        }
    }

    // When the oldest entries share one time, the smallest id goes first. A hundred rows plus one
    // append make 101, so exactly one has to go: 000, while 001 stays.
    void sameTimeKeepsTheLargerId()
    {
        fixtures::Workspace workspace;
        Store& store = workspace.store();
        QStringList rows;
        for (int i = 0; i < 100; ++i) {
            // Ids are padded to three digits, 7 becoming 007, so that their text order is their
            // number order. The payload can be an empty object since this test never reads the
            // entries back through history().
            rows.append(QStringLiteral("INSERT INTO history(id,created_at,payload) VALUES('%1','2000-01-01T00:00:00.000Z','{}')")
                                .arg(i, 3, 10, QLatin1Char('0')));
        }
        workspace.sql(rows);
        store.appendHistory(QJsonObject{{"snapshot", fixtures::chartSnapshot()}});
        QVERIFY(!workspace.value(QStringLiteral("SELECT 1 FROM history WHERE id='000'")).isValid());
        QVERIFY(workspace.value(QStringLiteral("SELECT 1 FROM history WHERE id='001'")).isValid());
    }

    void removeAndClear()
    {
        fixtures::Workspace workspace;
        Store& store = workspace.store();
        const QString folder = store.addFolder(QStringLiteral("A"));
        const QString first = store.appendHistory(QJsonObject{{"snapshot", fixtures::chartSnapshot()}});
        const QString second = store.appendHistory(QJsonObject{{"snapshot", fixtures::chartSnapshot()}});
        // The second argument ties the new record to a history entry. Removing the record must
        // empty the entry's caseId and keep the entry itself.
        const QString record = store.addRecord(fixtures::newRecord(folder), second, {}, false, {});
        store.removeRecord(record);
        QCOMPARE(store.history().at(0).toObject().value("caseId").toString(), QString());
        // The spy is set up only now, so the appends and the record's removal above are not
        // counted.
        QSignalSpy historySignals(&store, &Store::historyChanged);
        store.removeHistory(QStringLiteral("unknown"));
        store.removeHistory(first);
        // Two removals give two signals: the one for an unknown id is announced as well, though it
        // removes nothing.
        QCOMPARE(historySignals.count(), 2);
        QCOMPARE(store.history().size(), 1);
        store.clearHistory();
        QCOMPARE(store.history().size(), 0);
        QCOMPARE(historySignals.count(), 3);
    }

    // An entry whose payload or chart cannot be read is listed in its place by its id and time as
    // unreadable; the entries around it as ever, and it can be removed alone.
    void damagedHistoryEntryKeepsItsPlace_data()
    {
        // Each value is an SQL expression, not plain text: it is placed after "SET payload=". The
        // first is a quoted literal, the others change the stored payload in place.
        QTest::addColumn<QString>("damage");
        QTest::newRow("not an object") << "'[1]'";
        // 1e999 is well-formed JSON but too large for a double, so SQLite stores it while reading
        // the payload fails.
        QTest::newRow("number beyond the reader") << "json_set(payload,'$.question',json('1e999'))";
        QTest::newRow("stored chart without its mark") << "json_remove(payload,'$.snapshot._snapshotFormat')";
        // Index 5 is the sixth and last line, which leaves a chart of five.
        QTest::newRow("a line short") << "json_remove(payload,'$.snapshot.linesBottomUp[5]')";
    }

    void damagedHistoryEntryKeepsItsPlace()
    {
        QFETCH(QString, damage);
        fixtures::Workspace workspace;
        Store& store = workspace.store();
        QStringList ids;
        for (int i = 0; i < 3; ++i) {
            ids.append(store.appendHistory(
                    QJsonObject{{"snapshot", fixtures::chartSnapshot()}, {"question", QString::number(i)}}));
        }
        // Only the middle of three entries is damaged, so a fault that spread to a neighbour on
        // either side would show.
        workspace.sql({QStringLiteral("UPDATE history SET payload=%1 WHERE id='%2'").arg(damage, ids[1])});
        const QJsonArray history = store.history();
        QCOMPARE(history.size(), 3);
        for (const QJsonValue& value : history) {
            const QJsonObject entry = value.toObject();
            const bool damaged = entry.value("historyId").toString() == ids[1];
            QCOMPARE(isUnreadableRow(entry), damaged);
            QVERIFY(!entry.value("historyTime").toString().isEmpty());
            // A damaged entry has no snapshot to give; toObject() turns the missing value into an
            // empty object. Its question is withheld too, even in the rows where only the chart is
            // at fault.
            QCOMPARE(entry.value("snapshot").toObject(), damaged ? QJsonObject() : fixtures::chartSnapshot());
            QCOMPARE(entry.contains("question"), !damaged);
        }
        store.removeHistory(ids[1]);
        QCOMPARE(store.history().size(), 2);
    }

    // There is room for one draft. Saving the same id updates it and saving another id takes its
    // place.
    void oneDraftReplacesAnother()
    {
        fixtures::Workspace workspace;
        Store& store = workspace.store();
        QCOMPARE(fixtures::errorOf<std::invalid_argument>([&] { store.saveDraft(QJsonObject{{"folder", "x"}}); }),
                QStringLiteral("草稿标识缺失"));
        store.saveDraft(QJsonObject{{"id", "d1"}, {"step", 1}});
        store.saveDraft(QJsonObject{{"id", "d1"}, {"step", 2}});
        // The second save keeps the draft's seq at 1, while the payload read next is the new one.
        QCOMPARE(workspace.value(QStringLiteral("SELECT seq FROM drafts WHERE id='d1'")).toInt(), 1);
        QCOMPARE(store.drafts().at(0).toObject().value("step").toInt(), 2);
        // A draft is no part of the library: its lists are not told (each would read it again).
        QSignalSpy changed(&store, &Store::changed);
        store.saveDraft(QJsonObject{{"id", "d2"}});
        QCOMPARE(changed.count(), 0);
        QCOMPARE(store.drafts().size(), 1);
        // Replacing a lone draft is ordinary use and makes no safety copy; that is for the case of
        // several drafts, tested below.
        QVERIFY(QDir(workspace.dir() + "/backups").entryList({"before-single-draft-*"}, QDir::Files).isEmpty());
        // The folder "gone" does not exist, so the save fails. Draft d2 must survive it: the old
        // draft may not be lost before the new one is in.
        QCOMPARE(fixtures::errorOf<std::runtime_error>([&] { store.saveDraft(QJsonObject{{"id", "d3"}, {"folder", "gone"}}); }),
                QString::fromUtf8(store::damagedWorkspaceMessage));
        QCOMPARE(store.drafts().at(0).toObject().value("id").toString(), QStringLiteral("d2"));
        // An unknown id is passed over quietly, and neither removal raises changed.
        store.removeDraft(QStringLiteral("unknown"));
        store.removeDraft(QStringLiteral("d2"));
        QVERIFY(store.drafts().isEmpty());
        QCOMPARE(changed.count(), 0);
    }

    void threeDraftsBecomeOneWithASafetyCopy()
    {
        fixtures::Workspace workspace;
        // Three drafts can only be planted by SQL, because saveDraft leaves one.
        workspace.sql({QStringLiteral("INSERT INTO drafts(id,folder,payload) VALUES('a',NULL,'{\"id\":\"a\"}')"),
                QStringLiteral("INSERT INTO drafts(id,folder,payload) VALUES('b',NULL,'{\"id\":\"b\"}')"),
                QStringLiteral("INSERT INTO drafts(id,folder,payload) VALUES('c',NULL,'{\"id\":\"c\"}')")});
        // Draft b is already in the table, but a and c would be lost by this save. That loss is
        // why the database is copied first.
        workspace.store().saveDraft(QJsonObject{{"id", "b"}, {"kept", true}});
        QCOMPARE(workspace.store().drafts().size(), 1);
        QCOMPARE(workspace.store().drafts().at(0).toObject().value("kept").toBool(), true);
        const QStringList copies = QDir(workspace.dir() + "/backups").entryList({"before-single-draft-*.sqlite"}, QDir::Files);
        QCOMPARE(copies.size(), 1);
        // The name ends in 36 characters of hex digits and dashes, the length of a UUID without
        // braces, so that copies do not overwrite each other.
        QVERIFY(QRegularExpression(QStringLiteral("^before-single-draft-[0-9a-f-]{36}\\.sqlite$")).match(copies.first()).hasMatch());
        // The copy still holds three drafts, which proves that it was made before the others were
        // removed.
        QCOMPARE(fixtures::queryDatabase(workspace.dir() + "/backups/" + copies.first(), "SELECT count(*) FROM drafts").toInt(), 3);
    }

    void openingKeepsTheLastDraft()
    {
        fixtures::Workspace workspace;
        // The workspace has to be closed before runSql writes to its files: the rule under test is
        // applied while opening, so the rows must be there by then.
        workspace.close();
        fixtures::runSql(workspace.dir(),
                {QStringLiteral("INSERT INTO drafts(id,folder,payload) VALUES('a',NULL,'{\"id\":\"a\"}')"),
                        QStringLiteral("INSERT INTO drafts(id,folder,payload) VALUES('b',NULL,'{\"id\":\"b\"}')")});
        workspace.reopen();
        const QJsonArray drafts = workspace.store().drafts();
        QCOMPARE(drafts.size(), 1);
        // b was inserted after a, and the later one is kept.
        QCOMPARE(drafts.at(0).toObject().value("id").toString(), QStringLiteral("b"));
    }

    void openingSetsAsideDamagedDrafts_data()
    {
        // Each payload is kept by the table but is no usable draft: a number that overflows, JSON
        // that is not an object, or an object whose id is missing or empty. None contains a single
        // quote, which matters because the text is put inside an SQL literal.
        QTest::addColumn<QString>("payload");
        QTest::newRow("number beyond the reader") << R"({"id":"x","question":1e999})";
        QTest::newRow("an array") << R"(["x"])";
        QTest::newRow("a number") << "5";
        QTest::newRow("without its id") << R"({"question":"问"})";
        QTest::newRow("an empty id") << R"({"id":"","question":"问"})";
    }
    void openingSetsAsideDamagedDrafts()
    {
        QFETCH(QString, payload);
        fixtures::Workspace workspace;
        workspace.close();
        fixtures::runSql(workspace.dir(),
                {QStringLiteral("INSERT INTO drafts(id,folder,payload) VALUES('a',NULL,'{\"id\":\"a\"}')"),
                        QStringLiteral("INSERT INTO drafts(id,folder,payload) VALUES('x',NULL,'%1')").arg(payload)});
        workspace.reopen();
        QVERIFY(workspace.store().damagedDraftsSetAside());
        const QJsonArray drafts = workspace.store().drafts();
        QCOMPARE(drafts.size(), 1);
        QCOMPARE(drafts.at(0).toObject().value("id").toString(), QStringLiteral("a"));
        const QStringList copies = QDir(workspace.dir() + "/backups").entryList({"before-single-draft-*.sqlite"}, QDir::Files);
        QCOMPARE(copies.size(), 1);
        // The damaged payload can still be found in the copy, character for character, even though
        // it is gone from the workspace.
        QCOMPARE(fixtures::queryDatabase(workspace.dir() + "/backups/" + copies.first(),
                         "SELECT payload FROM drafts WHERE id='x'").toString(), payload);
        workspace.close();
        workspace.reopen();
        // The notice belongs to one opening. With the damaged draft already set aside, the next
        // opening has nothing to report.
        QVERIFY(!workspace.store().damagedDraftsSetAside());
    }

    // A draft goes with its folder. An empty folder text is stored as NULL, so a loose draft
    // belongs to no folder and outlives the removal of one; the draft placed in B is removed along
    // with B.
    void draftFolders()
    {
        fixtures::Workspace workspace;
        Store& store = workspace.store();
        const QString folder = store.addFolder(QStringLiteral("A"));
        store.saveDraft(QJsonObject{{"id", "loose"}, {"folder", ""}});
        QVERIFY(workspace.value(QStringLiteral("SELECT folder FROM drafts")).isNull());
        store.removeFolder(folder);
        QCOMPARE(store.drafts().size(), 1);
        const QString second = store.addFolder(QStringLiteral("B"));
        store.saveDraft(QJsonObject{{"id", "placed"}, {"folder", second}});
        store.removeFolder(second);
        QVERIFY(store.drafts().isEmpty());
    }
};

SHIYUAN_TEST(HistoryDraftsTest)
#include "HistoryDraftsTest.moc"
