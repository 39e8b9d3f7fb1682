/*
 * Checks how Store saves, reads, pages and removes records together with their notes, judgments,
 * history links and groups. Each test builds its own fixtures::Workspace and drives the Store it
 * hands out, so no data passes from one test to the next. Results are checked through returned
 * values, through emitted signals, and through raw rows read with workspace.dump() or a direct
 * query. Where a call must be refused or must change nothing, a dump taken before it is compared
 * with one taken after, so a partial write shows up. Direct SQL plants states such as fixed
 * creation times or text that was not normalised.
 */
#include "StoreFixtures.h"
#include "support/TestRegistry.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QtTest>

#include <stdexcept>

namespace {

// Compared word for word with the exception text. A judgment that changed and a record that is
// gone give this same message, so a caller can't tell the two apart from it.
const QString kJudgmentChanged = QStringLiteral("断语已在其他窗口修改或卦例已删除，请重新打开");
const QString kNoteChanged = QStringLiteral("批注已在其他窗口修改或删除，请重新打开");

} // namespace

// Qt Test runs the private slots as tests, and a slot named like a test plus _data supplies that
// test's rows.
class RecordsTest : public QObject {
    Q_OBJECT

private slots:
    // A row replaces one key of an otherwise accepted record, so the expected message can only
    // come from that key.
    void addRecordRefusesBadInput_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("message");
        QJsonObject fiveLines = fixtures::chartSnapshot();
        // toArray() returns a copy. The shortened array has to be inserted again below, or the row
        // would carry the intact chart.
        QJsonArray lines = fiveLines.value("linesBottomUp").toArray();
        lines.removeLast();
        fiveLines.insert("linesBottomUp", lines);
        QTest::newRow("no snapshot") << "snapshot" << QJsonValue() << "请先完成排盘";
        QTest::newRow("five lines") << "snapshot" << QJsonValue(fiveLines) << "请先完成排盘";
        // Letter case counts: the lower-case spelling is a stored status, but this one is refused.
        QTest::newRow("capital status") << "verificationStatus" << QJsonValue("Verified") << "请选择未知、已应验或未应验";
        QTest::newRow("unknown folder") << "folder" << QJsonValue("nowhere") << "请选择分类";
        // One character past the limit of 500. A check that let 501 through would fail on this
        // row.
        QTest::newRow("long question") << "question" << QJsonValue(QString(501, QChar(0x95ee))) << "所问何事不能超过500个字符";
        QTest::newRow("note with a control character") << "notes" << QJsonValue("a\u0007") << "批注包含不支持的控制字符";
    }

    void addRecordRefusesBadInput()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        QFETCH(QString, message);
        fixtures::Workspace workspace;
        Store& store = workspace.store();
        QJsonObject record = fixtures::newRecord(store.addFolder(QStringLiteral("A")));
        if (value.isUndefined()) {
            record.remove(key);
        } else {
            record.insert(key, value);
        }
        // Taken after addFolder, because creating the folder is itself a write and would show up
        // as a difference.
        const QStringList before = workspace.dump();
        // Bad input is reported as std::invalid_argument, while the tests for stale data expect
        // std::runtime_error. Callers can therefore separate the two by type.
        QCOMPARE(fixtures::errorOf<std::invalid_argument>([&] { store.addRecord(record, {}, {}, false, {}); }), message);
        QCOMPARE(workspace.dump(), before);
    }

    // Follows one save through text normalisation, the compact snapshot and the separate note row,
    // then repeats it with blank text to reach the fallbacks.
    void addRecordStoresTitlesNotesAndCompactSnapshots()
    {
        fixtures::Workspace workspace;
        Store& store = workspace.store();
        const QString folder = store.addFolder(QStringLiteral("默认分类"));
        // Outer spaces are trimmed and CRLF becomes LF in the question. The title is the same text
        // with the line break turned into one space.
        QJsonObject record = fixtures::newRecord(folder, QStringLiteral("  第一行\r\n第二行  "));
        record.insert("judgment", QStringLiteral("吉\r\n"));
        record.insert("notes", QStringLiteral("批注内容"));
        // Created after addFolder, so the count below covers the save alone.
        QSignalSpy changed(&store, &Store::changed);
        const QString id = store.addRecord(record, {}, {}, false, {});
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toString(), id);
        const QJsonObject stored = store.storedRecord(id);
        QCOMPARE(stored.value("question").toString(), QStringLiteral("第一行\n第二行"));
        QCOMPARE(stored.value("title").toString(), QStringLiteral("第一行 第二行"));
        QCOMPARE(stored.value("judgment").toString(), QStringLiteral("吉"));
        QCOMPARE(stored.value("folder").toString(), folder);
        // Absence of the key is a normal stored state, so code reading stored records must cope
        // without it. recordPage still returns the key in its rows.
        QVERIFY(!stored.contains("verificationStatus"));
        // storedRecord() shows the compact form, marked by _snapshotFormat. record() expands it
        // again, and the next check requires the result to equal the full chart that was saved.
        QVERIFY(stored.value("snapshot").toObject().contains("_snapshotFormat"));
        QCOMPARE(store.record(id).value("snapshot").toObject(), fixtures::chartSnapshot());
        // title_key is a column beside the payload, so a save that wrote only the JSON title would
        // leave it empty.
        QVERIFY(!workspace.value(QStringLiteral("SELECT title_key FROM records")).toString().isEmpty());
        const QJsonArray notes = store.notes(id);
        QCOMPARE(notes.size(), 1);
        QCOMPARE(notes.at(0).toObject().value("content").toString(), QStringLiteral("批注内容"));
        // The note made during the save takes the record's own creation time. A second clock
        // reading could differ by a few milliseconds and fail here.
        QCOMPARE(notes.at(0).toObject().value("createdAt"), stored.value("createdAt"));
        QCOMPARE(notes.at(0).toObject().value("caseId").toString(), id);

        // A question of spaces counts as none, so the title starts with the folder's name instead.
        // A note of spaces is dropped without an error, whereas saveNote refuses one.
        QJsonObject blank = fixtures::newRecord(folder, QStringLiteral("   "));
        blank.insert("notes", QStringLiteral("   "));
        const QString untitled = store.addRecord(blank, {}, {}, false, {});
        QVERIFY(store.notes(untitled).isEmpty());
        QVERIFY(store.storedRecord(untitled).value("title").toString().startsWith(QStringLiteral("默认分类")));
        // An unknown id gives an empty object from both readers, not an exception.
        QVERIFY(store.storedRecord(QStringLiteral("missing")).isEmpty());
        QVERIFY(store.record(QStringLiteral("missing")).isEmpty());
        QCOMPARE(store.recordCount(folder), 2);
        // Oldest first here, while recordPage starts with the newest record by default.
        QCOMPARE(store.recordIds(folder, false), (QStringList{id, untitled}));
    }

    // A default title is the folder name, the creation minute at UTC+8 and, when that minute is
    // already taken, a two-digit counter.
    void defaultTitlesCountWithinTheMinute()
    {
        fixtures::Workspace workspace;
        Store& store = workspace.store();
        const QString folder = store.addFolder(QStringLiteral("默认分类"));
        const QString other = store.addFolder(QStringLiteral("别类"));
        // 28800 seconds are eight hours. The shifted value is still a UTC time and is only
        // printed, so the result doesn't depend on the zone of the machine running the test.
        const auto base = [](const QDateTime& utc) {
            return QStringLiteral("默认分类") + utc.addSecs(28800).toString(QStringLiteral("yyyy年M月d日H时mm分"));
        };
        // Pins the helper itself before the test relies on it: 01:05 UTC prints as hour 9, minute
        // 05. Month, day and hour have no leading zero, minutes do.
        QCOMPARE(base(QDateTime::fromString("2024-05-03T01:05:00.000Z", Qt::ISODateWithMs)),
                QStringLiteral("默认分类2024年5月3日9时05分"));
        // Earlier titles of this minute and the next (the save may cross a
        // minute): a two-digit counter counts, a one-digit one does not, and
        // another folder's titles do not.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        QStringList rows;
        int n = 0;
        // Four rows for each of two minutes, ids t1 to t8. Whichever minute the save falls in, it
        // meets the same set of earlier titles.
        for (const QDateTime& minute : {now, now.addSecs(60)}) {
            for (const QString& suffix : {QString(), QStringLiteral("07"), QStringLiteral("9")}) {
                // The first arg fills %1 with the number. The two-string form then fills %2 and %3
                // in one pass, so text put in for one is not searched for the other.
                rows.append(QStringLiteral("INSERT INTO records(id,folder,payload) VALUES('t%1','%2',json_object('title','%3'))")
                                    .arg(++n).arg(folder, base(minute) + suffix));
            }
            // The title starts with the first folder's name but sits in the other folder. Were it
            // counted, the next number would be 32.
            rows.append(QStringLiteral("INSERT INTO records(id,folder,payload) VALUES('t%1','%2',json_object('title','%3'))")
                                .arg(++n).arg(other, base(minute) + QStringLiteral("31")));
        }
        workspace.sql(rows);
        const QString id = store.addRecord(fixtures::newRecord(folder, QString()), {}, {}, false, {});
        const QJsonObject stored = store.storedRecord(id);
        const QDateTime created = QDateTime::fromString(stored.value("createdAt").toString(), Qt::ISODateWithMs);
        // The highest two-digit counter is 07, so the new title ends in 08. Counting the lone 9
        // would have given 10. The minute comes from the record's own createdAt, not from the time
        // read before the save.
        QCOMPARE(stored.value("title").toString(), base(created) + QStringLiteral("08"));
    }

    // A history entry leads to at most one record: saving from the same entry again returns the
    // first record's id instead of adding another.
    void historyLinkIsReused()
    {
        fixtures::Workspace workspace;
        Store& store = workspace.store();
        const QString folder = store.addFolder(QStringLiteral("A"));
        const QString history = store.appendHistory(QJsonObject{{"snapshot", fixtures::chartSnapshot()}});
        // Watches only what follows appendHistory. Linking the entry to the new record changes
        // what history() returns, yet historyChanged must stay silent.
        QSignalSpy historySignals(&store, &Store::historyChanged);
        const QString id = store.addRecord(fixtures::newRecord(folder), history, {}, false, {});
        QCOMPARE(historySignals.count(), 0);
        const QJsonObject entry = store.history().at(0).toObject();
        QCOMPARE(entry.value("caseId").toString(), id);
        QCOMPARE(entry.value("caseFolder").toString(), folder);

        const QStringList before = workspace.dump();
        QCOMPARE(store.addRecord(fixtures::newRecord(folder), history, {}, false, {}), id);
        QCOMPARE(workspace.dump(), before);

        // Saved again with a group target: only the existing record joins.
        const QString partner = store.addRecord(fixtures::newRecord(folder), {}, {}, false, {});
        // With false, the third argument is a record to pair with and the last one names the
        // group. With true, as further down, it is the id of an existing group.
        QCOMPARE(store.addRecord(fixtures::newRecord(folder), history, partner, false, QStringLiteral("同事")), id);
        // Two records: the one from the history entry and the partner. The repeated saves added
        // none.
        QCOMPARE(store.recordCount(folder), 2);
        QCOMPARE(store.groupOfRecord(id), store.groupOfRecord(partner));
        QVERIFY(!store.groupOfRecord(id).isEmpty());
        QVERIFY(store.notes(id).isEmpty());

        // The same save once more (same partner record) changes nothing and is no error.
        const QStringList grouped = workspace.dump();
        QCOMPARE(store.addRecord(fixtures::newRecord(folder), history, partner, false, QStringLiteral("同事")), id);
        QCOMPARE(store.addRecord(fixtures::newRecord(folder), history, store.groupOfRecord(id), true, {}), id);
        QCOMPARE(workspace.dump(), grouped);
    }

    // Record, note, history link and group membership are one unit. An unknown group must take
    // back the other writes too, or the entry would point to a record the user was told was not
    // saved.
    void joinRefusalUndoesTheWholeSave()
    {
        fixtures::Workspace workspace;
        Store& store = workspace.store();
        const QString folder = store.addFolder(QStringLiteral("A"));
        const QString history = store.appendHistory(QJsonObject{{"snapshot", fixtures::chartSnapshot()}});
        // The history entry is already in this dump, so the comparison also shows that it stayed
        // unlinked.
        const QStringList before = workspace.dump();
        QJsonObject record = fixtures::newRecord(folder);
        record.insert("notes", QStringLiteral("批注"));
        QCOMPARE(fixtures::errorOf<std::runtime_error>(
                         [&] { store.addRecord(record, history, QStringLiteral("no-such-group"), true, {}); }),
                QStringLiteral("卦例或卦例组已改变，请重新选择"));
        QCOMPARE(workspace.dump(), before);
    }

    // saveJudgment takes the new text and the text the editor started from, and writes only if the
    // second still matches what is stored.
    void saveJudgmentComparesWhatTheEditorStartedFrom()
    {
        fixtures::Workspace workspace;
        Store& store = workspace.store();
        const QString folder = store.addFolder(QStringLiteral("A"));
        QJsonObject record = fixtures::newRecord(folder);
        record.insert("judgment", QStringLiteral("吉\n利"));
        const QString id = store.addRecord(record, {}, {}, false, {});
        QSignalSpy queued(&store, &Store::changed);
        // Both sides are compared in normalised form, so the spaces and CRLFs in the starting text
        // still match the stored two lines. The new text is trimmed before it is stored.
        store.saveJudgment(id, QStringLiteral("凶 "), QStringLiteral(" 吉\r\n利\r\n"));
        QCOMPARE(queued.count(), 1);
        QCOMPARE(store.storedRecord(id).value("judgment").toString(), QStringLiteral("凶"));

        const QStringList before = workspace.dump();
        // The stored text is now the one from the save above, so an editor that still holds the
        // first text is refused.
        QCOMPARE(fixtures::errorOf<std::runtime_error>([&] { store.saveJudgment(id, "平", "吉\n利"); }), kJudgmentChanged);
        QCOMPARE(workspace.dump(), before);

        // A judgment written by an older version, never normalised and
        // breaking today's rules, can still be replaced.
        workspace.sql({QStringLiteral("UPDATE records SET payload=json_set(payload,'$.judgment',?) WHERE id='%1'")
                               .arg(id)
                               .replace(QStringLiteral("?"), QStringLiteral("'吉' || char(13) || char(10) || char(7)"))});
        // Trimming line ends would not remove the control character, so this shorter text is no
        // match.
        QCOMPARE(fixtures::errorOf<std::runtime_error>([&] { store.saveJudgment(id, "平", "吉"); }), kJudgmentChanged);
        // The starting text is only compared, not checked against the rules for new text. Checking
        // it would leave such a record impossible to correct.
        store.saveJudgment(id, QStringLiteral("平"), QStringLiteral("吉\r\n\u0007"));
        QCOMPARE(store.storedRecord(id).value("judgment").toString(), QStringLiteral("平"));
        workspace.sql({QStringLiteral("UPDATE records SET payload=json_set(payload,'$.judgment','吉' || char(13) || "
                                      "char(10)) WHERE id='%1'").arg(id)});
        // Here only CRLF follows the text. Normalising the stored side as well makes the plain
        // text match.
        store.saveJudgment(id, QStringLiteral("大吉"), QStringLiteral("吉"));
        QCOMPARE(store.storedRecord(id).value("judgment").toString(), QStringLiteral("大吉"));

        // No judgment key counts as the empty judgment; a new text still obeys the rules.
        const QString bare = store.addRecord(fixtures::newRecord(folder), {}, {}, false, {});
        QCOMPARE(fixtures::errorOf<std::invalid_argument>([&] { store.saveJudgment(bare, "a\u0007", ""); }),
                QStringLiteral("断语包含不支持的控制字符"));
        store.saveJudgment(bare, QStringLiteral("吉"), QString());
        store.removeRecord(bare);
        // The starting text is the last one stored, so the removal alone causes the refusal. The
        // save must not bring the record back.
        QCOMPARE(fixtures::errorOf<std::runtime_error>([&] { store.saveJudgment(bare, "x", "吉"); }), kJudgmentChanged);
    }

    void pendingJudgmentTakesPart()
    {
        fixtures::Workspace workspace;
        Store& store = workspace.store();
        const QString id = store.addRecord(fixtures::newRecord(store.addFolder(QStringLiteral("A"))), {}, {}, false, {});
        // This edit is staged and not yet in the database row. saveJudgment has to compare with
        // the staged text, because the row still has no judgment and would not match.
        store.setRecordField(id, QStringLiteral("judgment"), QStringLiteral("typed"));
        store.saveJudgment(id, QStringLiteral("dialog"), QStringLiteral("typed"));
        QCOMPARE(store.storedRecord(id).value("judgment").toString(), QStringLiteral("dialog"));
    }

    // An empty third argument to saveNote adds a note. A note object as returned by notes() makes
    // it an edit, allowed only while that note is unchanged.
    void notesAreLimitedAndOptimistic()
    {
        fixtures::Workspace workspace;
        Store& store = workspace.store();
        const QString id = store.addRecord(fixtures::newRecord(store.addFolder(QStringLiteral("A"))), {}, {}, false, {});
        QCOMPARE(fixtures::errorOf<std::invalid_argument>([&] { store.saveNote(id, QStringLiteral("  "), {}); }),
                QStringLiteral("批注不能为空"));
        for (int i = 0; i < 100; ++i) {
            store.saveNote(id, QStringLiteral("批注%1").arg(i), {});
        }
        QCOMPARE(fixtures::errorOf<std::runtime_error>([&] { store.saveNote(id, QStringLiteral("第101条"), {}); }),
                QStringLiteral("每个卦例最多添加100条批注"));
        QJsonArray notes = store.notes(id);
        QCOMPARE(notes.size(), 100);
        const QJsonObject first = notes.at(0).toObject();
        // Editing works with all 100 places taken, since the count doesn't grow, and the note
        // keeps its id.
        QCOMPARE(store.saveNote(id, QStringLiteral("改过"), first), first.value("id").toString());

        // The window still holds the note as it was before the change.
        QCOMPARE(fixtures::errorOf<std::runtime_error>([&] { store.saveNote(id, QStringLiteral("再改"), first); }),
                kNoteChanged);
        QCOMPARE(fixtures::errorOf<std::runtime_error>([&] { store.removeNote(id, first); }), kNoteChanged);
        QCOMPARE(store.notes(id).size(), 100);
        QJsonObject current;
        // Looked up by id, so the test doesn't depend on where an edited note stands in the list.
        for (const QJsonValue& note : store.notes(id)) {
            if (note.toObject().value("id") == first.value("id")) {
                current = note.toObject();
            }
        }
        QCOMPARE(current.value("content").toString(), QStringLiteral("改过"));
        // The note is current but the record id is not its own, which counts as changed too.
        QCOMPARE(fixtures::errorOf<std::runtime_error>([&] { store.removeNote(QStringLiteral("other"), current); }),
                kNoteChanged);
        store.removeNote(id, current);
        QCOMPARE(store.notes(id).size(), 99);
    }

    void pagesFollowTheSortModeAndShowStagedEdits()
    {
        fixtures::Workspace workspace;
        Store& store = workspace.store();
        const QString folder = store.addFolder(QStringLiteral("A"));
        const QString other = store.addFolder(QStringLiteral("B"));
        const QString b = store.addRecord(fixtures::newRecord(folder, QStringLiteral("b")), {}, {}, false, {});
        const QString a = store.addRecord(fixtures::newRecord(folder, QStringLiteral("a")), {}, {}, false, {});
        const QString c = store.addRecord(fixtures::newRecord(folder, QStringLiteral("c")), {}, {}, false, {});
        const QString elsewhere = store.addRecord(fixtures::newRecord(other), {}, {}, false, {});
        // Saves made in quick succession may share a timestamp. Fixed days make the order certain:
        // b on the 1st, a on the 2nd, c on the 3rd.
        workspace.sql({QStringLiteral("UPDATE records SET payload=json_set(payload,'$.createdAt',"
                                      "CASE id WHEN '%1' THEN '2024-01-01T00:00:00.000Z' WHEN '%2' THEN "
                                      "'2024-01-02T00:00:00.000Z' ELSE '2024-01-03T00:00:00.000Z' END)")
                               .arg(b, a)});
        const auto ids = [](const QJsonArray& page) {
            QStringList result;
            for (const QJsonValue& row : page) {
                result.append(row.toObject().value("id").toString());
            }
            return result;
        };
        QCOMPARE(ids(store.recordPage(folder, 0, 10)), (QStringList{c, a, b}));
        // Skips one row and takes one: from c, a, b that leaves a.
        QCOMPARE(ids(store.recordPage(folder, 1, 1)), QStringList{a});
        QCOMPARE(store.recordOffset(folder, b), 2);
        // A record outside the folder gives 0, the same answer as for the first row, so the result
        // doesn't prove membership.
        QCOMPARE(store.recordOffset(folder, elsewhere), 0);
        store.setFolderSort(folder, QStringLiteral("title_asc"));
        QCOMPARE(ids(store.recordPage(folder, 0, 10)), (QStringList{a, b, c}));
        QCOMPARE(store.recordOffset(folder, c), 2);

        const QJsonObject row = store.recordPage(folder, 0, 1).at(0).toObject();
        // QJsonObject returns its keys sorted, so this list is alphabetical. A page row has no
        // judgment, even after one is staged below.
        QCOMPARE(row.keys(), (QStringList{"chartDate", "createdAt", "folder", "id", "question", "snapshot", "title",
                                     "verificationStatus"}));
        QCOMPARE(row.value("snapshot").toObject().value("primaryHexagram"),
                fixtures::chartSnapshot().value("primaryHexagram"));
        QCOMPARE(row.value("chartDate").toString(), QStringLiteral("2024-01-01T12:00:00"));

        // The staged question changes the title shown in the page. Row 0 is still this record, and
        // the database keeps the old title until the edit is written.
        store.setRecordField(a, QStringLiteral("question"), QStringLiteral("新问"));
        store.setRecordField(a, QStringLiteral("judgment"), QStringLiteral("断"));
        const QJsonObject staged = store.recordPage(folder, 0, 1).at(0).toObject();
        QCOMPARE(staged.value("title").toString(), QStringLiteral("新问"));
        QVERIFY(!staged.contains("judgment"));
        QCOMPARE(store.storedRecord(a).value("judgment").toString(), QStringLiteral("断"));
        QCOMPARE(workspace.value(QStringLiteral("SELECT json_extract(payload,'$.title') FROM records WHERE id='%1'").arg(a))
                         .toString(),
                QStringLiteral("a"));
    }

    void removeRecordCascades()
    {
        fixtures::Workspace workspace;
        Store& store = workspace.store();
        const QString folder = store.addFolder(QStringLiteral("A"));
        const QString a = store.addRecord(fixtures::newRecord(folder), {}, {}, false, {});
        // Naming a as partner puts both records in a new group, so the removal below has a group
        // and a note to clear up.
        const QString b = store.addRecord(fixtures::newRecord(folder), {}, a, false, QStringLiteral("组"));
        store.saveNote(b, QStringLiteral("批注"), {});
        QSignalSpy changed(&store, &Store::changed);
        store.removeRecord(b);
        QCOMPARE(changed.at(0).at(0).toString(), b);
        QCOMPARE(workspace.value(QStringLiteral("SELECT count(*) FROM notes")).toInt(), 0);
        // A group left with one member is dissolved, so the remaining record reports no group.
        QCOMPARE(workspace.value(QStringLiteral("SELECT count(*) FROM case_groups")).toInt(), 0);
        QVERIFY(store.groupOfRecord(a).isEmpty());
        // Removing an unknown id must not throw; an exception here would fail the test.
        store.removeRecord(QStringLiteral("unknown"));
    }
};

// Q_OBJECT is used in a .cpp file, so the moc output has to be included after the class, or its
// meta-object would be undefined.
SHIYUAN_TEST(RecordsTest)
#include "RecordsTest.moc"
