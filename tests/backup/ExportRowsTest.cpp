// One row of the workspace that a backup cannot carry as stored, on each road of the export: the
// chooser's export (which goes on past its faults and says what it carried otherwise), the export
// of the whole and the guest-to-account merge (which must carry everything or refuse, naming the
// row). Whatever is written reads back and imports.
#include "BackupFixture.h"

#include "backup/PortableBackup.h"
#include "backup/PortableExport.h"
#include "backup/PortableImport.h"
#include "store/Preferences.h"
#include "store/TextRules.h"
#include "support/ErrorText.h"
#include "support/TestRegistry.h"

#include <QJsonArray>
#include <QSqlQuery>
#include <QTest>

#include <functional>

using namespace backupfix;
using shiyuan::test::errorOf;

namespace {

// The tests lean on one chain in the sample: the folder holds the chart and the chart holds the
// note. Leaving out the chart therefore also loses one record, and leaving out the folder loses
// two. The tarot ids are put into the store by the rows that need them.
const QString baziFolder = QStringLiteral("1b9d6bcd-bbfd-1b2d-9b5d-ab8dfbbd4bed");
const QString baziChart = QStringLiteral("2b9d6bcd-bbfd-4b2d-9b5d-ab8dfbbd4bed");
const QString baziNote = QStringLiteral("3b9d6bcd-bbfd-4b2d-9b5d-ab8dfbbd4bed");
const QString tarotChart = QStringLiteral("4b9d6bcd-bbfd-4b2d-9b5d-ab8dfbbd4bed");
const QString tarotGroup = QStringLiteral("5b9d6bcd-bbfd-4b2d-9b5d-ab8dfbbd4bed");

// Stores a tarot record under its own id, or under the key given.
void storeTarot(Store& store, const QJsonObject& item, const QString& key = QString())
{
    // The id inside the JSON and the id in the key normally agree. Passing a key makes them
    // disagree, which is how the row copied under a second key is built.
    store.execute("INSERT INTO metadata VALUES(?,?)",
                  {"portable.tarot.ndjson." + (key.isEmpty() ? item.value("id").toString() : key),
                   QString::fromUtf8(text(item))});
}

QJsonObject tarotItem(const QString& id, const char* kind, const QJsonValue& parent)
{
    // Everything but id, kind and parent is fixed and valid (both times are 1700000000000 ms, in
    // November 2023), so a refusal of such an item can only come from its place in the tree or its
    // key.
    return QJsonObject{{"id", id}, {"kind", kind}, {"parentId", parent}, {"data", QJsonObject()}, {"schemaVersion", 1},
                       {"createdAt", 1700000000000.0}, {"updatedAt", 1700000000000.0}};
}

// A title an older version cut between the two halves of an emoji, as its payload stored it.
const QString splitTitle = QString(99, QChar(0x0F40)) + QChar(0xD83D);

void storeSplitTitle(Store& store)
{
    store.execute("UPDATE records SET payload=json_set(payload,'$.title',json(?)) WHERE id=?",
                  {QStringLiteral("\"%1\\ud83d\"").arg(QString(99, QChar(0x0F40))), caseOf(store, "问事业")});
}

void storeSettings(Store& store, const QString& text)
{
    // The text is stored as it comes, so it may be broken JSON. OR REPLACE lets this work whether
    // or not the store already holds settings.
    store.execute("INSERT OR REPLACE INTO metadata VALUES('portable.settings',?)", {text});
}

// A judgment of 10,000 graphemes of four bytes each (an emoji with a skin tone is eight).
QString emojiText(int graphemes)
{
    // Each step adds U+1F600: one grapheme, four UTF-8 bytes, but two UTF-16 units. The size() of
    // the result is thus twice the count asked for, and 10,000 graphemes make 40,000 bytes.
    QString text;
    for (int i = 0; i < graphemes; ++i)
        text += QString::fromUtf8("\xF0\x9F\x98\x80");
    return text;
}

// The part the chooser's export writes with everything chosen, read back from its file.
std::unique_ptr<PortableBackup> writtenWhole(Store& store, const QString& path, QList<ExportNote>& notes)
{
    // Passing the notes list is what lets the export go on past a faulty row. The result is read
    // back from the file, not taken from memory, so the checks see what was really written.
    // Callers that use one list twice clear it in between.
    const auto whole = exportPortable(store, nullptr, false, &notes);
    whole->selected([](QStringView) { return true; }, true, true, true, true)->write(path);
    auto read = std::make_unique<PortableBackup>();
    read->read(path);
    return read;
}

QStringList texts(const QList<ExportNote>& notes)
{
    // The order of the notes is kept, so a comparison with this list also checks their order,
    // unless the test sorts both sides first.
    QStringList all;
    for (const ExportNote& note : notes)
        all.append(note.text);
    return all;
}

using Damage = std::function<void(Store&)>;
using Check = std::function<void(PortableBackup&)>;

} // namespace

// Each test seeds a sample workspace, damages it with SQL that goes past the store's own checks,
// and then exports it. The notes are compared word for word, and what was written is imported into
// a second, separate workspace, so a backup that writes but does not import still fails.
class ExportRowsTest : public QObject {
    Q_OBJECT

private slots:
    void rowsOnEveryRoad_data()
    {
        // The damage and the check travel through the data table as std::function values. Each
        // value streamed into a row must have exactly the type of its column; a bare lambda would
        // not, so the struct below turns each one into a Damage or Check first.
        QTest::addColumn<Damage>("damage");
        QTest::addColumn<QString>("road");
        // The refusal of the road, empty where the backup is written.
        QTest::addColumn<QString>("refusal");
        // What the chooser's export says of the row.
        QTest::addColumn<QStringList>("notes");
        // What the written backup holds of the row.
        QTest::addColumn<Check>("check");

        // All the settings rows share this text, and the merge rows compare against it to drop it
        // from what they expect.
        const QString settingsNote = QStringLiteral("本机的设置记录有无法读取的内容，备份中写入的是程序正在使用的设置"
                                                    "（无法读取的项按默认值）。");
        // For settings that do not parse at all: nothing stored can be used, so showNaJia is its
        // default, false, and the time is the start of 1970.
        const Check defaults = [](PortableBackup& backup) {
            QCOMPARE(backup.settings.value("showNaJia"), QJsonValue(false));
            QCOMPARE(backup.settings.value("updatedAtUtc"), QJsonValue("1970-01-01T00:00:00.000Z"));
            QCOMPARE(backup.settings.value("settingsSchemaVersion"), QJsonValue(7));
        };
        // For settings that parse in part: showNaJia is true here, while its default is false, so
        // the value must have come from the stored record. The time falls back to 1970 both where
        // it is absent and where it is no text.
        const Check keptValues = [](PortableBackup& backup) {
            QCOMPARE(backup.settings.value("showNaJia"), QJsonValue(true));
            QCOMPARE(backup.settings.value("updatedAtUtc"), QJsonValue("1970-01-01T00:00:00.000Z"));
        };
        // Collects the cases that still carry a group. Only the two of 事业组 may be there; 问出行, the
        // single member of its group, must have come out without one. Sorting keeps the check free
        // of the order of the records.
        const Check plainCase = [](PortableBackup& backup) {
            QStringList grouped;
            backup.forEach("cases.ndjson", [&](const QJsonObject& record) {
                if (record.contains("caseGroup"))
                    grouped.append(record.value("question").toString());
            });
            grouped.sort();
            QCOMPARE(grouped, QStringList({"问事业", "问财运"}));
        };
        // The folder alone remains: the note under the chart has to go with it, or the backup
        // would hold a record without its parent.
        const Check chartLeftOut = [](PortableBackup& backup) {
            QStringList ids;
            backup.forEach("bazi.ndjson", [&](const QJsonObject& item) { ids.append(item.value("id").toString()); });
            QCOMPARE(ids, QStringList{baziFolder});
        };
        const Check none = [](PortableBackup&) {};
        // Builds a check that runs later, in the test function, so everything is captured by
        // value. The member name is a bare pointer, which holds because the callers pass string
        // literals. The order of the ids counts too.
        const auto itemsHeld = [](const char* member, const QStringList& expected) {
            return Check([member, expected](PortableBackup& backup) {
                QStringList ids;
                backup.forEach(member, [&](const QJsonObject& item) { ids.append(item.value("id").toString()); });
                QCOMPARE(ids, expected);
            });
        };
        // There is no WHERE, so each group in the store gets this time.
        const auto groupTime = [](const QString& stored) {
            return Damage([stored](Store& store) { store.execute("UPDATE case_groups SET updated_at=?", {stored}); });
        };
        // The default of -1 tells a time that is missing or no number from a real 0. Two zeros are
        // expected because each of the two member cases carries the group's time in its own
        // record.
        const Check groupAtZero = [](PortableBackup& backup) {
            QList<double> times;
            backup.forEach("cases.ndjson", [&](const QJsonObject& record) {
                if (record.contains("caseGroup"))
                    times.append(record.value("caseGroup").toObject().value("updatedAtUtcMs").toDouble(-1));
            });
            QCOMPARE(times, QList<double>({0, 0}));
        };
        // Used for text that is no time at all and for a time past the year 9999. A readable time
        // before 1970 has a wording of its own, given in its row.
        const auto groupTimeNote = [](const QString& stored) {
            return QStringList{QStringLiteral("卦例组「事业组」的修改时间「%1」无法读取，备份中记为1970-01-01。").arg(stored)};
        };
        const QString baziOrphan = QStringLiteral("八字记录（%1）无法备份：所属的上级记录已不存在").arg(baziChart);
        const QString tarotOrphan = QStringLiteral("塔罗记录（%1）无法备份：所属的上级记录已不存在").arg(tarotChart);
        const QString oneUnder = QStringLiteral("其下另有1条八字记录因此也没有备份。");
        const QString elsewhere = QStringLiteral("资料已损坏，记录的编号与存放的位置不一致");
        // The count guards against a check that passes because the case was never met. A QCOMPARE
        // that fails inside look leaves only look, but the failure is still recorded for the test
        // row.
        const auto caseHeld = [](const QString& question, const std::function<void(const QJsonObject&)>& look) {
            return Check([question, look](PortableBackup& backup) {
                int found = 0;
                backup.forEach("cases.ndjson", [&](const QJsonObject& record) {
                    if (record.value("question").toString() == question) {
                        ++found;
                        look(record);
                    }
                });
                QCOMPARE(found, 1);
            });
        };
        const QString longJudgment = emojiText(longTextLimit);

        // wholeRefusal is empty in every row, so each damage is expected to get through all three
        // roads. A row with a text there would have its check replaced by none on the whole road,
        // and its merge would end once the notes are compared.
        const struct {
            const char* name;
            Damage damage;
            QStringList notes;
            Check check;
            // The refusal of the export of the whole and of the merge.
            QString wholeRefusal;
        } rows[] = {
            {"title cut inside a character by an older version", storeSplitTitle, {},
             caseHeld("问事业", [](const QJsonObject& record) {
                 QCOMPARE(record.value("title").toString(), QString(99, QChar(0x0F40)));
             }),
             {}},
            {"unknown key of 230,000 bytes beside a judgment at the byte limit",
             [longJudgment](Store& store) {
                 const QString id = caseOf(store, "问事业");
                 // Both values are set in one statement, so the case carries the long unknown key
                 // and the long judgment at once. The unknown key is the part that gives way:
                 // judgment and group must arrive unchanged, and zz must not appear in the record.
                 store.execute("UPDATE records SET payload=json_set(payload,'$.backupExtras',json_object('zz',?),"
                               "'$.judgment',?) WHERE id=?",
                               {QString(230000, u'x'), longJudgment, id});
             },
             {QStringLiteral("卦例「问事业」中其他版本写入的内容（zz）过长，没有写入备份；卦例本身已备份。")},
             caseHeld("问事业", [longJudgment](const QJsonObject& record) {
                 QCOMPARE(record.value("judgment").toString(), longJudgment);
                 QVERIFY(!record.contains("zz"));
                 QVERIFY(record.contains("caseGroup"));
             }),
             {}},
            {"eight-characters chart whose parent is its own note",
             [](Store& store) {
                 // This makes a loop, chart to note to chart, but the export names the wrong kind
                 // of parent, since a chart cannot stand under a note. The note is then counted as
                 // the one record lost beneath it.
                 store.execute("UPDATE metadata SET value=json_set(value,'$.parentId',?) WHERE key=?",
                               {baziNote, "portable.bazi.ndjson." + baziChart});
             },
             {QStringLiteral("八字记录（%1）无法备份：所属的上级记录类型不对").arg(baziChart), oneUnder}, chartLeftOut, {}},
            {"eight-characters chart whose stored id differs from its key",
             [](Store& store) {
                 // The export names the record by the id in its key (baziChart), not by the one
                 // now inside its JSON (tarotChart).
                 store.execute("UPDATE metadata SET value=json_set(value,'$.id',?) WHERE key=?",
                               {tarotChart, "portable.bazi.ndjson." + baziChart});
             },
             {QStringLiteral("八字记录（%1）无法备份：%2").arg(baziChart, elsewhere), oneUnder}, chartLeftOut, {}},
            {"tarot group that is its own parent",
             [](Store& store) {
                 // A sound record is stored beside the faulty one, so the check shows that only
                 // the faulty one is dropped and the rest of the tarot records are still written.
                 storeTarot(store, tarotItem(tarotChart, "folder", QJsonValue::Null));
                 storeTarot(store, tarotItem(tarotGroup, "group", tarotGroup));
             },
             {QStringLiteral("塔罗记录（%1）无法备份：所属的上级记录是它自己").arg(tarotGroup)},
             itemsHeld("tarot.ndjson", {tarotChart}), {}},
            {"tarot row copied under a second key",
             [](Store& store) {
                 // The same JSON lies under its own key and under tarotGroup. The copy is refused
                 // under the id of its key, and the row whose key and id agree is written once.
                 storeTarot(store, tarotItem(tarotChart, "folder", QJsonValue::Null));
                 storeTarot(store, tarotItem(tarotChart, "folder", QJsonValue::Null), tarotGroup);
             },
             {QStringLiteral("塔罗记录（%1）无法备份：%2").arg(tarotGroup, elsewhere)},
             itemsHeld("tarot.ndjson", {tarotChart}), {}},
            {"case group time before 1970", groupTime("1969-12-31T23:59:59.000Z"),
             {QStringLiteral("卦例组「事业组」的修改时间「1969-12-31T23:59:59.000Z」早于1970年，备份无法记录1970年以前的时间，"
                             "备份中记为1970-01-01。")},
             groupAtZero, {}},
            {"settings cut short", [](Store& store) { storeSettings(store, R"({"showNaJia":tru)"); }, {settingsNote},
             defaults, {}},
            {"settings number beyond the reader",
             [](Store& store) { storeSettings(store, R"({"showNaJia":true,"changedLineIntensity":1e999})"); },
             {settingsNote}, keptValues, {}},
            {"settings member nested beyond a backup line",
             [](Store& store) {
                 // Builds an array nested 65 deep. The JSON is well formed, so it is the depth
                 // alone that costs the member its place; showNaJia beside it must survive.
                 storeSettings(store, R"({"showNaJia":true,"future":)" + QString(65, '[') + QString(65, ']') + '}');
             },
             {settingsNote},
             [keptValues](PortableBackup& backup) {
                 keptValues(backup);
                 QVERIFY(!backup.settings.contains("future"));
             },
             {}},
            {"settings time a number",
             [](Store& store) { storeSettings(store, R"({"showNaJia":true,"updatedAtUtc":5})"); }, {settingsNote},
             keptValues, {}},
            {"case group of one member",
             [](Store& store) {
                 leaveGroupOfOne(store);
             },
             {QStringLiteral("卦例组「独组」只有一条卦例「问出行」，已作为单独的卦例备份（不含卦例组）。")}, plainCase, {}},
            {"eight-characters chart beyond the reader",
             [](Store& store) {
                 // json('1e999') stores a number, not a text. SQLite accepts it as JSON, but it is
                 // far beyond the largest double (about 1.8e308), so the record as a whole cannot
                 // be read and the note under it is lost with it.
                 store.execute("UPDATE metadata SET value=json_set(value,'$.createdAt',json('1e999')) WHERE key=?",
                               {"portable.bazi.ndjson." + baziChart});
             },
             {QStringLiteral("八字记录（%1）无法备份：资料已损坏，无法读取").arg(baziChart),
              QStringLiteral("其下另有1条八字记录因此也没有备份。")},
             chartLeftOut, {}},
            {"eight-characters chart whose folder is gone",
             [](Store& store) {
                 // Only the folder's row goes; chart and note stay in the store. The chart is
                 // named as the orphan and the note is counted under it, so no eight-characters
                 // record is left to write.
                 store.execute("DELETE FROM metadata WHERE key=?", {"portable.bazi.ndjson." + baziFolder});
             },
             {baziOrphan, oneUnder}, itemsHeld("bazi.ndjson", {}), {}},
            {"tarot chart whose parent is gone",
             [](Store& store) {
                 // The parent id does exist in the store, but as an eight-characters folder. A
                 // parent is looked for only among records of the same kind, so this chart counts
                 // as an orphan.
                 const QJsonObject chart{{"id", tarotChart}, {"kind", "chart"}, {"parentId", baziFolder},
                                         {"data", QJsonObject()}, {"schemaVersion", 1},
                                         {"createdAt", 1700000000000.0}, {"updatedAt", 1700000000000.0}};
                 store.execute("INSERT INTO metadata VALUES(?,?)",
                               {"portable.tarot.ndjson." + tarotChart, QString::fromUtf8(text(chart))});
             },
             {tarotOrphan}, itemsHeld("tarot.ndjson", {}), {}},
            {"case group time that does not read", groupTime("garbage"), groupTimeNote("garbage"), groupAtZero, {}},
            {"case group time past the year 9999", groupTime("+10000-01-01T00:00:00.000Z"),
             groupTimeNote("+10000-01-01T00:00:00.000Z"), groupAtZero, {}},
        };
        // Each entry becomes three test rows, one for each road, so a failure names both the
        // damage and the road.
        for (const auto& row : rows) {
            QTest::addRow("%s, chooser", row.name) << row.damage << "chooser" << QString() << row.notes << row.check;
            // The export of the whole is called without a list of notes, so none are expected here
            // even where the chooser's row has some. What it writes must still pass the same
            // check.
            QTest::addRow("%s, whole", row.name)
                    << row.damage << "whole" << row.wholeRefusal << QStringList() << (row.wholeRefusal.isEmpty() ? row.check : none);
            // The merge names what the export names, but for the tarot records it leaves where they are.
            QStringList merged;
            // The settings note is dropped as well as the tarot ones, because the merge reports
            // nothing about the settings. Tarot notes are recognised by the word 塔罗 in their text,
            // so a new tarot message must contain it.
            for (const QString& note : row.notes) {
                if (!note.contains(QStringLiteral("塔罗")) && note != settingsNote)
                    merged.append(note);
            }
            // The check is none because the merge branch of the test returns before any check
            // would run.
            QTest::addRow("%s, merge", row.name) << row.damage << "merge" << row.wholeRefusal << merged << none;
        }
    }

    void rowsOnEveryRoad()
    {
        QFETCH(Damage, damage);
        QFETCH(QString, road);
        QFETCH(QString, refusal);
        QFETCH(QStringList, notes);
        QFETCH(Check, check);
        Workspace source;
        seedSample(source.store());
        damage(source.store());
        Workspace target;
        const QString path = source.path("out.syq");
        if (road == "merge") {
            // Declared outside the lambda so that leftOut can still be compared after a refusal.
            // If exportForMerge itself throws, the list is simply empty.
            MergeExport merge;
            QCOMPARE(errorOf([&] {
                         merge = exportForMerge(source.store());
                         importPortable(target.store(), *merge.backup, false, false, true);
                     }),
                     refusal);
            QCOMPARE(merge.leftOut, notes);
            if (!refusal.isEmpty())
                return;
            QCOMPARE(target.store().folders().size(), 2);
            // What the merge left out stays with the guest when the merge is finished.
            finishGuestMerge(source.store(), "merge", mergeFingerprint(source.store()));
            QSet<QString> kept;
            // The prefix portable.bazi.ndjson. is 21 characters long and substr counts from 1, so
            // the id begins at 22. The ids go into a set because the query promises no order.
            QSqlQuery items = source.store().execute("SELECT substr(key,22) FROM metadata WHERE key LIKE 'portable.bazi.ndjson.%'");
            while (items.next())
                kept.insert(items.value(0).toString());
            QCOMPARE(kept, merge.leftOutItems);
            QSqlQuery cases = source.store().execute("SELECT count(*) FROM records");
            QVERIFY(cases.next());
            // Cases are compared by number only: every record still with the guest must be one the
            // merge listed as left out.
            QCOMPARE(cases.value(0).toInt(), int(merge.leftOutCases.size()));
            return;
        }
        // Stays null when the export or the write throws, and the test then ends after comparing
        // refusal and notes.
        std::unique_ptr<PortableBackup> read;
        QList<ExportNote> found;
        QCOMPARE(errorOf([&] {
                     if (road == "chooser") {
                         read = writtenWhole(source.store(), path, found);
                     } else {
                         exportPortable(source.store())->write(path);
                         read = std::make_unique<PortableBackup>();
                         read->read(path);
                     }
                 }),
                 refusal);
        // On the whole road nothing fills this list, so it must match the empty one the data row
        // gives.
        QCOMPARE(texts(found), notes);
        if (!read)
            return;
        check(*read);
        importPortable(target.store(), *read, false, true, false);
        QCOMPARE(target.store().folders().size(), 2);
    }

    // A case the export cannot write never refuses the sign-in merge: the merge leaves it out with
    // its notes, names it (with what the user can do), and it stays with the guest (its group
    // partner goes as a plain case).
    void mergeLeavesOutACaseNoBackupTakes_data()
    {
        // The damage is plain SQL here because one statement is enough for each row. The second
        // expected text is the same throughout: once 问财运 is gone its group has a single member, so
        // 问事业 travels without the group.
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QStringList>("named");
        QTest::newRow("a judgment with a control character")
                << "UPDATE records SET payload=json_set(payload,'$.judgment','断'||char(1)) "
                   "WHERE json_extract(payload,'$.question')='问财运'"
                << QStringList{QStringLiteral("卦例「问财运」无法备份：断语包含不支持的控制字符，它的批注也没有备份；可在程序中修改这条卦例的文字后再备份。"),
                               QStringLiteral("卦例组「事业组」的其他卦例没有备份，卦例「问事业」已作为单独的卦例备份（不含卦例组）。")};
        QTest::newRow("chart that does not read")
                << "UPDATE records SET payload=json_set(payload,'$.snapshot','坏') "
                   "WHERE json_extract(payload,'$.question')='问财运'"
                << QStringList{QStringLiteral("卦例「问财运」无法备份：卦盘资料无法读取，它的批注也没有备份。"),
                               QStringLiteral("卦例组「事业组」的其他卦例没有备份，卦例「问事业」已作为单独的卦例备份（不含卦例组）。")};
        // The payload is valid JSON but an array, so there is no question to name the case by. The
        // note gives the folder instead.
        QTest::newRow("row that is no object")
                << "UPDATE records SET payload='[1]' WHERE json_extract(payload,'$.question')='问财运'"
                << QStringList{QStringLiteral("分类“工作”中有一条卦例的资料已损坏，无法读取，没有备份，它的批注也没有备份。"),
                               QStringLiteral("卦例组「事业组」的其他卦例没有备份，卦例「问事业」已作为单独的卦例备份（不含卦例组）。")};
    }

    void mergeLeavesOutACaseNoBackupTakes()
    {
        QFETCH(QString, damage);
        QFETCH(QStringList, named);
        Workspace guest;
        seedSample(guest.store());
        // Taken before the damage, since one row overwrites the payload that holds the question
        // and the case could no longer be found by it.
        const QString id = caseOf(guest.store(), "问财运");
        guest.store().execute(damage);
        Workspace account;
        const MergeExport merge = exportForMerge(guest.store());
        QCOMPARE(merge.leftOut, named);
        importPortable(account.store(), *merge.backup, false, false, true);
        QCOMPARE(caseOf(account.store(), "问财运"), QString());
        QVERIFY(!caseOf(account.store(), "问事业").isEmpty());
        // Finishing takes the merged records away from the guest and leaves the ones left out. The
        // fingerprint is computed from the guest store after the export, with no change to the
        // store in between.
        finishGuestMerge(guest.store(), "merge", mergeFingerprint(guest.store()));
        // Exactly one record must remain: the damaged case under its old id, still with its one
        // note. The second next() failing shows that 问事业 has left the guest.
        QSqlQuery kept = guest.store().execute("SELECT r.id,(SELECT count(*) FROM notes WHERE record=r.id) FROM records r");
        QVERIFY(kept.next());
        QCOMPARE(kept.value(0).toString(), id);
        QCOMPARE(kept.value(1).toInt(), 1);
        QVERIFY(!kept.next());
    }

    // What a tool, a disk or an older version leaves in a record never stops a backup: every
    // folder's part is written and reads back, the export of the whole and the guest merge go
    // through, and what they leave out or write otherwise than stored is named. A note is left
    // out like a case, with what the user can do; times that disagree, or do not read, are
    // written as times a backup holds; a text stored as a number is written as its text; a case
    // or note whose folder or case a tool removed while the program runs is named, never the
    // error of a damaged backup.
    void whatTheExportCannotWriteNeverStopsIt_data()
    {
        // A list, because some rows need foreign keys switched off and on again around their
        // statement.
        QTest::addColumn<QStringList>("damage");
        QTest::addColumn<QStringList>("notes");
        QTest::addColumn<QString>("written");  // a text that must reach the backup; empty for none
        QTest::addColumn<QString>("leftOut");  // a text that must not
        const QString timesNote = QStringLiteral("%1的时间无法原样写入备份（修改时间早于保存或创建时间，或不是有效的时间），备份中写入了有效的时间，内容照常备份。");
        const QString note = QStringLiteral("卦例「问出行」的一条批注");
        // hex(zeroblob(58334)) gives 58,334 pairs of 00, and each pair becomes 卦例, six bytes in
        // UTF-8. That makes 350,004 bytes and 116,668 characters, well past the 10,000 the refusal
        // names.
        QTest::newRow("a note of 350,000 bytes an older version stored")
                << QStringList{"UPDATE notes SET content=replace(hex(zeroblob(58334)),'00','卦例') WHERE content='路上平安'"}
                << QStringList{note + "无法备份：批注不能超过10000个字符；可在卦例中修改这条批注后再备份。"} << "问出行" << "卦例卦例";
        QTest::newRow("a note with a control character")
                << QStringList{"UPDATE notes SET content='路上'||char(1)||'平安' WHERE content='路上平安'"}
                << QStringList{note + "无法备份：批注包含不支持的控制字符；可在卦例中修改这条批注后再备份。"} << "问出行" << "路上";
        QTest::newRow("a note time that is empty")
                << QStringList{"UPDATE notes SET created_at='' WHERE content='路上平安'"} << QStringList{timesNote.arg(note)}
                << "路上平安" << "";
        QTest::newRow("a note time that is a number")
                << QStringList{"UPDATE notes SET created_at=5,updated_at=5 WHERE content='路上平安'"}
                << QStringList{timesNote.arg(note)} << "路上平安" << "";
        QTest::newRow("a case saved after it was last changed")
                << QStringList{"UPDATE records SET payload=json_set(payload,'$.createdAt','2099-01-01T00:00:00.000Z') "
                               "WHERE json_extract(payload,'$.question')='问出行'"}
                << QStringList{timesNote.arg("卦例「问出行」")} << "问出行" << "";
        // The two times fail in different ways: one is a text that is no date, the other an array,
        // put in through json() so that it is not stored as text. One note covers both.
        QTest::newRow("a case time that does not read")
                << QStringList{"UPDATE records SET payload=json_set(payload,'$.createdAt','不是时间','$.updatedAt',json('[1]')) "
                               "WHERE json_extract(payload,'$.question')='问出行'"}
                << QStringList{timesNote.arg("卦例「问出行」")} << "问出行" << "";
        // The note still calls the case 问出行 although its stored question is now the number 5,
        // while the backup must hold the text "5".
        QTest::newRow("a question stored as a number")
                << QStringList{"UPDATE records SET payload=json_set(payload,'$.question',5) "
                               "WHERE json_extract(payload,'$.question')='问出行'"}
                << QStringList{"卦例「问出行」：所问何事不是文字，按其文字写出（卦例本身已备份）。"} << "5" << "";
        QTest::newRow("a case whose folder a tool removed while the program runs")
                << QStringList{"PRAGMA foreign_keys=OFF", "DELETE FROM folders WHERE name='工作'", "PRAGMA foreign_keys=ON"}
                << QStringList{"卦例「问事业」所属的分类已不存在（可能被其他程序删除），没有备份，它的批注也没有备份；"
                               "重新启动程序后它会移入分类“找回的卦例”，届时可以备份。",
                       "卦例「问财运」所属的分类已不存在（可能被其他程序删除），没有备份，它的批注也没有备份；"
                       "重新启动程序后它会移入分类“找回的卦例”，届时可以备份。"}
                << "问出行" << "问事业";
        QTest::newRow("a note whose case a tool removed while the program runs")
                << QStringList{"PRAGMA foreign_keys=OFF", "DELETE FROM records WHERE json_extract(payload,'$.question')='问出行'",
                               "PRAGMA foreign_keys=ON"}
                << QStringList{"1 条批注所属的卦例已不存在（可能被其他程序删除），没有备份；重新启动程序后会为它们新建卦例，届时可以备份。"}
                << "问事业" << "路上平安";
    }

    void whatTheExportCannotWriteNeverStopsIt()
    {
        QFETCH(QStringList, damage);
        QFETCH(QStringList, notes);
        QFETCH(QString, written);
        QFETCH(QString, leftOut);
        Workspace source;
        seedSample(source.store());
        for (const QString& statement : damage)
            source.store().execute(statement);
        // Every folder's part, as the chooser writes it.
        QList<ExportNote> found;
        const auto whole = exportPortable(source.store(), nullptr, false, &found);
        // Both sides are sorted because several notes may come from one damage and their order is
        // not what is tested here.
        QStringList said = texts(found);
        said.sort();
        notes.sort();
        QCOMPARE(said, notes);
        QStringList backed;
        // Each folder's part overwrites the same file, is read back and goes into a fresh target.
        // Questions and note contents from all the parts gather in one list. A folder the damage
        // removed is no longer listed, so its cases can only show up in the notes.
        for (const QJsonValue& folder : source.store().folders()) {
            const QString path = source.path("part.syq");
            whole->selected({folder.toObject().value("id").toString()}, true, true, true)->write(path);
            PortableBackup read;
            read.read(path);
            Workspace target;
            importPortable(target.store(), read, true, true, false);
            for (const char* member : {"cases.ndjson", "notes.ndjson"})
                read.forEach(member, [&](const QJsonObject& record) {
                    backed << record.value("question").toString() << record.value("content").toString();
                });
        }
        // The written text must equal a whole question or note, while the text left out is
        // searched for inside the joined list, so that even a fragment of a refused note would be
        // found.
        if (!written.isEmpty())
            QVERIFY2(backed.contains(written), qPrintable(written));
        if (!leftOut.isEmpty())
            QVERIFY(!backed.join('|').contains(leftOut));
        // The export of the whole, and the guest merge.
        const QString path = source.path("whole.syq");
        exportPortable(source.store())->write(path);
        PortableBackup read;
        read.read(path);
        Workspace account;
        const MergeExport merge = exportForMerge(source.store());
        // No row here touches the tarot records or the settings, so the merge must say exactly
        // what the chooser's export said, with nothing filtered out.
        QStringList mergeSaid = merge.leftOut;
        mergeSaid.sort();
        QCOMPARE(mergeSaid, notes);
        importPortable(account.store(), *merge.backup, false, false, true);
    }

    // A note stands under the choice that brings its row in: the group's under its folder, the
    // settings' under the settings; a kind of which nothing could be written is no choice, and
    // its notes hold whatever is chosen.
    void notesStandUnderTheirChoice()
    {
        Workspace source;
        const QStringList folders = seedSample(source.store());
        leaveGroupOfOne(source.store());
        storeSettings(source.store(), R"({"showNaJia":tru)");
        QList<ExportNote> found;
        exportPortable(source.store(), nullptr, false, &found);
        QStringList choices;
        for (const ExportNote& note : found)
            choices.append(note.choice);
        // The order is fixed too: the settings note comes before the one for the group, which
        // stands under the last folder of the sample.
        QCOMPARE(choices, QStringList({"settings.json", folders.last()}));

        // Every eight-characters record left out (the folder, and so what is under it).
        source.store().execute("UPDATE metadata SET value=json_set(value,'$.createdAt',json('1e999')) WHERE key=?",
                               {"portable.bazi.ndjson." + baziFolder});
        found.clear();
        exportPortable(source.store(), nullptr, false, &found);
        // The two earlier notes are still there, as their damage was not undone. The third names
        // the unreadable folder and the fourth counts the chart and the note beneath it. No
        // eight-characters record is left to choose, so both have an empty choice.
        QCOMPARE(found.size(), 4);
        QCOMPARE(found.at(2).choice, QString());
        QCOMPARE(found.at(3).text, QStringLiteral("其下另有2条八字记录因此也没有备份。"));
        QCOMPARE(found.at(3).choice, QString());
    }

    // The longest texts the store takes go into every backup and the merge. A case whose texts,
    // stored by an older version within their limits of characters, make it longer than a backup
    // line is left out of the chooser's export with its notes and named, and the rest of its
    // folder is written (its group partner as a plain case); the merge leaves it with the guest,
    // naming it.
    void longestTextsTheStoreTakes()
    {
        Workspace source;
        const QStringList folders = seedSample(source.store());
        const QString longest = emojiText(longTextLimit);
        QVERIFY(checkTextField(longest, "断语", longTextLimit, true).refusal.isEmpty());
        const QString id = caseOf(source.store(), "问事业");
        // The last argument is the judgment the case holds now, read from the store just before
        // the save.
        source.store().saveJudgment(id, longest, source.store().record(id).value("judgment").toString());
        QList<ExportNote> found;
        const auto read = writtenWhole(source.store(), source.path("long.syq"), found);
        QString judgment;
        read->forEach("cases.ndjson", [&](const QJsonObject& record) {
            if (record.value("id").toString() == id)
                judgment = record.value("judgment").toString();
        });
        QCOMPARE(judgment, longest);
        Workspace target;
        QCOMPARE(errorOf([&] { importPortable(target.store(), *exportPortable(source.store()), false, false, true); }),
                 QString());
        QCOMPARE(target.store().record(id).value("judgment").toString(), longest);

        // 10,000 graphemes of 41 bytes: 410 KB, which an older version stored.
        QString stored;
        // One step adds a single grapheme made of ten code points: two people with skin tones, a
        // heart and a kiss mark, held together by joiners and a variation selector. It counts as
        // one character against the limit but takes many times the bytes of a plain emoji.
        for (int i = 0; i < longTextLimit; ++i)
            stored += QString::fromUtf8("\xF0\x9F\x91\xA9\xF0\x9F\x8F\xBD\xE2\x80\x8D\xE2\x9D\xA4\xEF\xB8\x8F\xE2\x80\x8D"
                                        "\xF0\x9F\x92\x8B\xE2\x80\x8D\xF0\x9F\x91\xA8\xF0\x9F\x8F\xBF");
        // Written with SQL and not through saveJudgment, so the checks made on saving do not apply
        // to it.
        source.store().execute("UPDATE records SET payload=json_set(payload,'$.judgment',?) WHERE id=?", {stored, id});
        // The count of characters is within the limit, so what keeps the case out of the backup
        // below is the length of its line and not the limit on the text.
        QVERIFY(checkTextField(stored, QStringLiteral("断语"), longTextLimit, true, false).refusal.isEmpty());
        found.clear();
        const auto rest = writtenWhole(source.store(), source.path("rest.syq"), found);
        QCOMPARE(texts(found),
                 QStringList({QStringLiteral("卦例「问事业」无法备份：内容超出备份一行的长度，它的批注也没有备份；"
                                             "可在程序中修改这条卦例的文字后再备份。"),
                              QStringLiteral("卦例组「事业组」的其他卦例没有备份，卦例「问财运」已作为单独的卦例备份（不含卦例组）。")}));
        QStringList cases;
        rest->forEach("cases.ndjson", [&](const QJsonObject& record) {
            // A plus marks a case that still carries a group. None is expected: 问财运 has lost its
            // partner. The empty entry is a case of the sample that has no question.
            cases.append(record.value("question").toString() + (record.contains("caseGroup") ? "+" : ""));
        });
        cases.sort();
        QCOMPARE(cases, QStringList({"", "问出行", "问财运"}));
        QStringList notes;
        rest->forEach("notes.ndjson", [&](const QJsonObject& note) { notes.append(note.value("content").toString()); });
        notes.sort();
        QCOMPARE(notes, QStringList({"应在秋后", "路上平安"}));
        Workspace restored;
        importPortable(restored.store(), *rest, false, true, false);
        QCOMPARE(restored.store().folders().size(), folders.size());
        // The sign-in merge leaves it out and names it; it stays with the guest.
        Workspace merged;
        const MergeExport merge = exportForMerge(source.store());
        // The merge must give the same texts in the same order as the chooser's export, so the
        // user reads one wording on both roads.
        QCOMPARE(merge.leftOut, texts(found));
        importPortable(merged.store(), *merge.backup, false, false, true);
        QCOMPARE(caseOf(merged.store(), "问事业"), QString());
        QCOMPARE(caseOf(merged.store(), "问财运").isEmpty(), false);
        finishGuestMerge(source.store(), "merge", mergeFingerprint(source.store()));
        // The case is still with the guest under its old id, and the query below shows that its
        // note kept its text with the line breaks.
        QCOMPARE(caseOf(source.store(), "问事业"), id);
        QSqlQuery notesKept = source.store().execute("SELECT content FROM notes WHERE record=?", {id});
        QVERIFY(notesKept.next());
        QCOMPARE(notesKept.value(0).toString(), QStringLiteral("第一行\n第二行\n第三行"));
    }
};

// Registers the class with the test runner. The moc file has to be included after it because a
// class with Q_OBJECT is defined in this source file and not in a header.
SHIYUAN_TEST(ExportRowsTest)
#include "ExportRowsTest.moc"
