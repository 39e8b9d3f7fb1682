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

const QString baziFolder = QStringLiteral("1b9d6bcd-bbfd-1b2d-9b5d-ab8dfbbd4bed");
const QString baziChart = QStringLiteral("2b9d6bcd-bbfd-4b2d-9b5d-ab8dfbbd4bed");
const QString tarotChart = QStringLiteral("4b9d6bcd-bbfd-4b2d-9b5d-ab8dfbbd4bed");

void storeSettings(Store& store, const QString& text)
{
    store.execute("INSERT OR REPLACE INTO metadata VALUES('portable.settings',?)", {text});
}

// A judgment of 10,000 graphemes of four bytes each (an emoji with a skin tone is eight).
QString emojiText(int graphemes)
{
    QString text;
    for (int i = 0; i < graphemes; ++i)
        text += QString::fromUtf8("\xF0\x9F\x98\x80");
    return text;
}

// The part the chooser's export writes with everything chosen, read back from its file.
std::unique_ptr<PortableBackup> writtenWhole(Store& store, const QString& path, QList<ExportNote>& notes)
{
    const auto whole = exportPortable(store, nullptr, false, &notes);
    whole->selected([](QStringView) { return true; }, true, true, true, true)->write(path);
    auto read = std::make_unique<PortableBackup>();
    read->read(path);
    return read;
}

QStringList texts(const QList<ExportNote>& notes)
{
    QStringList all;
    for (const ExportNote& note : notes)
        all.append(note.text);
    return all;
}

using Damage = std::function<void(Store&)>;
using Check = std::function<void(PortableBackup&)>;

} // namespace

class ExportRowsTest : public QObject {
    Q_OBJECT

private slots:
    void rowsOnEveryRoad_data()
    {
        QTest::addColumn<Damage>("damage");
        QTest::addColumn<QString>("road");
        // The refusal of the road, empty where the backup is written.
        QTest::addColumn<QString>("refusal");
        // What the chooser's export says of the row.
        QTest::addColumn<QStringList>("notes");
        // What the written backup holds of the row.
        QTest::addColumn<Check>("check");

        const QString settingsNote = QStringLiteral("本机的设置记录有无法读取的内容，备份中写入的是程序正在使用的设置"
                                                    "（无法读取的项按默认值）。");
        const Check defaults = [](PortableBackup& backup) {
            QCOMPARE(backup.settings.value("showNaJia"), QJsonValue(false));
            QCOMPARE(backup.settings.value("updatedAtUtc"), QJsonValue("1970-01-01T00:00:00.000Z"));
            QCOMPARE(backup.settings.value("settingsSchemaVersion"), QJsonValue(7));
        };
        const Check keptValues = [](PortableBackup& backup) {
            QCOMPARE(backup.settings.value("showNaJia"), QJsonValue(true));
            QCOMPARE(backup.settings.value("updatedAtUtc"), QJsonValue("1970-01-01T00:00:00.000Z"));
        };
        const Check plainCase = [](PortableBackup& backup) {
            QStringList grouped;
            backup.forEach("cases.ndjson", [&](const QJsonObject& record) {
                if (record.contains("caseGroup"))
                    grouped.append(record.value("question").toString());
            });
            grouped.sort();
            QCOMPARE(grouped, QStringList({"问事业", "问财运"}));
        };
        const Check chartLeftOut = [](PortableBackup& backup) {
            QStringList ids;
            backup.forEach("bazi.ndjson", [&](const QJsonObject& item) { ids.append(item.value("id").toString()); });
            QCOMPARE(ids, QStringList{baziFolder});
        };
        const Check none = [](PortableBackup&) {};
        const auto itemsHeld = [](const char* member, const QStringList& expected) {
            return Check([member, expected](PortableBackup& backup) {
                QStringList ids;
                backup.forEach(member, [&](const QJsonObject& item) { ids.append(item.value("id").toString()); });
                QCOMPARE(ids, expected);
            });
        };
        const auto groupTime = [](const QString& stored) {
            return Damage([stored](Store& store) { store.execute("UPDATE case_groups SET updated_at=?", {stored}); });
        };
        const Check groupAtZero = [](PortableBackup& backup) {
            QList<double> times;
            backup.forEach("cases.ndjson", [&](const QJsonObject& record) {
                if (record.contains("caseGroup"))
                    times.append(record.value("caseGroup").toObject().value("updatedAtUtcMs").toDouble(-1));
            });
            QCOMPARE(times, QList<double>({0, 0}));
        };
        const auto groupTimeNote = [](const QString& stored) {
            return QStringList{QStringLiteral("卦例组「事业组」的修改时间「%1」无法读取，备份中记为1970-01-01。").arg(stored)};
        };
        const QString baziOrphan = QStringLiteral("八字记录（%1）无法备份：所属的上级记录已不存在").arg(baziChart);
        const QString tarotOrphan = QStringLiteral("塔罗记录（%1）无法备份：所属的上级记录已不存在").arg(tarotChart);

        const struct {
            const char* name;
            Damage damage;
            QStringList notes;
            Check check;
            // The refusal of the export of the whole and of the merge.
            QString wholeRefusal;
        } rows[] = {
            {"settings cut short", [](Store& store) { storeSettings(store, R"({"showNaJia":tru)"); }, {settingsNote},
             defaults, {}},
            {"settings number beyond the reader",
             [](Store& store) { storeSettings(store, R"({"showNaJia":true,"changedLineIntensity":1e999})"); },
             {settingsNote}, keptValues, {}},
            {"settings member nested beyond a backup line",
             [](Store& store) {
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
                 store.execute("UPDATE metadata SET value=json_set(value,'$.createdAt',json('1e999')) WHERE key=?",
                               {"portable.bazi.ndjson." + baziChart});
             },
             {QStringLiteral("八字记录（%1）无法备份：资料已损坏，无法读取").arg(baziChart),
              QStringLiteral("其下另有1条八字记录因此也没有备份。")},
             chartLeftOut, QStringLiteral("八字记录（%1）无法备份：资料无效").arg(baziChart)},
            {"eight-characters chart whose folder is gone",
             [](Store& store) {
                 store.execute("DELETE FROM metadata WHERE key=?", {"portable.bazi.ndjson." + baziFolder});
             },
             {baziOrphan, QStringLiteral("其下另有1条八字记录因此也没有备份。")}, itemsHeld("bazi.ndjson", {}), baziOrphan},
            {"tarot chart whose parent is gone",
             [](Store& store) {
                 const QJsonObject chart{{"id", tarotChart}, {"kind", "chart"}, {"parentId", baziFolder},
                                         {"data", QJsonObject()}, {"schemaVersion", 1},
                                         {"createdAt", 1700000000000.0}, {"updatedAt", 1700000000000.0}};
                 store.execute("INSERT INTO metadata VALUES(?,?)",
                               {"portable.tarot.ndjson." + tarotChart, QString::fromUtf8(text(chart))});
             },
             {tarotOrphan}, itemsHeld("tarot.ndjson", {}), tarotOrphan},
            {"case group time that does not read", groupTime("garbage"), groupTimeNote("garbage"), groupAtZero, {}},
            {"case group time past the year 9999", groupTime("+10000-01-01T00:00:00.000Z"),
             groupTimeNote("+10000-01-01T00:00:00.000Z"), groupAtZero, {}},
        };
        for (const auto& row : rows) {
            QTest::addRow("%s, chooser", row.name) << row.damage << "chooser" << QString() << row.notes << row.check;
            QTest::addRow("%s, whole", row.name)
                    << row.damage << "whole" << row.wholeRefusal << QStringList() << (row.wholeRefusal.isEmpty() ? row.check : none);
            QTest::addRow("%s, merge", row.name)
                    << row.damage << "merge" << row.wholeRefusal << QStringList() << none;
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
            QCOMPARE(errorOf([&] {
                         const auto backup = exportPortable(source.store());
                         importPortable(target.store(), *backup, false, false, true);
                     }),
                     refusal);
            if (refusal.isEmpty())
                QCOMPARE(target.store().folders().size(), 2);
            return;
        }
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
        QCOMPARE(texts(found), notes);
        if (!read)
            return;
        check(*read);
        importPortable(target.store(), *read, false, true, false);
        QCOMPARE(target.store().folders().size(), 2);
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
        QCOMPARE(choices, QStringList({"settings.json", folders.last()}));

        // Every eight-characters record left out (the folder, and so what is under it).
        source.store().execute("UPDATE metadata SET value=json_set(value,'$.createdAt',json('1e999')) WHERE key=?",
                               {"portable.bazi.ndjson." + baziFolder});
        found.clear();
        exportPortable(source.store(), nullptr, false, &found);
        QCOMPARE(found.size(), 4);
        QCOMPARE(found.at(2).choice, QString());
        QCOMPARE(found.at(3).text, QStringLiteral("其下另有2条八字记录因此也没有备份。"));
        QCOMPARE(found.at(3).choice, QString());
    }

    // The longest texts the store takes go into every backup and the merge. A case whose texts,
    // stored by an older version within their limits of characters, make it longer than a backup
    // line is left out of the chooser's export with its notes and named, and the rest of its
    // folder is written (its group partner as a plain case); the merge refuses, naming it.
    void longestTextsTheStoreTakes()
    {
        Workspace source;
        const QStringList folders = seedSample(source.store());
        const QString longest = emojiText(longTextLimit);
        QVERIFY(checkTextField(longest, "断语", longTextLimit, true).refusal.isEmpty());
        const QString id = caseOf(source.store(), "问事业");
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
        for (int i = 0; i < longTextLimit; ++i)
            stored += QString::fromUtf8("\xF0\x9F\x91\xA9\xF0\x9F\x8F\xBD\xE2\x80\x8D\xE2\x9D\xA4\xEF\xB8\x8F\xE2\x80\x8D"
                                        "\xF0\x9F\x92\x8B\xE2\x80\x8D\xF0\x9F\x91\xA8\xF0\x9F\x8F\xBF");
        source.store().execute("UPDATE records SET payload=json_set(payload,'$.judgment',?) WHERE id=?", {stored, id});
        QVERIFY(checkTextField(stored, QStringLiteral("断语"), longTextLimit, true, false).refusal.isEmpty());
        found.clear();
        const auto rest = writtenWhole(source.store(), source.path("rest.syq"), found);
        QCOMPARE(texts(found),
                 QStringList({QStringLiteral("卦例「问事业」无法备份：内容超出备份一行的长度，它的批注也没有备份。"),
                              QStringLiteral("卦例组「事业组」的其他卦例没有备份，卦例「问财运」已作为单独的卦例备份（不含卦例组）。")}));
        QStringList cases;
        rest->forEach("cases.ndjson", [&](const QJsonObject& record) {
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
        Workspace merged;
        QCOMPARE(errorOf([&] { importPortable(merged.store(), *exportPortable(source.store()), false, false, true); }),
                 QStringLiteral("卦例「问事业」无法备份：内容超出备份一行的长度"));
    }
};

SHIYUAN_TEST(ExportRowsTest)
#include "ExportRowsTest.moc"
