/*
 * Checks the validation of single portable backup records, which are cases, folders and notes,
 * chosen by the name of the member they come from. Helpers compute a chart, wrap it in a workspace
 * payload and convert that to a portable case; tests then spoil one detail and compare the error
 * message, where an empty one means accepted. Shortcuts that work on JSON text or on payload parts
 * are held to the result of the full check on the converted record. Slots ending in _data supply
 * the rows for their partner slot.
 */
#include "store/PlateText.h"
#include "store/PortableCase.h"
#include "store/PortableRecordCheck.h"
#include "engine/ChartEngine.h"
#include "engine/QtJsonText.h"
#include "store/TextRules.h"
#include "ChartTable.h"
#include "support/ErrorText.h"
#include "support/TestRegistry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <functional>
#include <stdexcept>

namespace {

using shiyuan::test::errorOf;

// The message for most broken rules. Empty, overlong and control-character texts have messages of
// their own, so rows with those also pin which rule answers first.
const QString generic = QStringLiteral("备份内容无效或版本不支持，原资料未改动");
// Both ids are lower case and of version 4, the digit that opens the third group. caseRules_data
// shows that an upper-case id and a version-1 folder id are refused in a case.
const QString caseId = QStringLiteral("3f2b8c1e-5d7a-4c3b-9e1f-0a2b3c4d5e6f");
const QString folderId = QStringLiteral("8b0f6a52-1c3d-4e5f-8a7b-9c0d1e2f3a4b");

QJsonObject chartAt(const QString& time)
{
    return engine::computeChart(QJsonObject{{"time", time}, {"lines", QJsonArray{7, 8, 6, 9, 7, 8}}});
}

QJsonObject caseOf(const QJsonObject& chart)
{
    // The saved times are fixed whatever the chart's time is. A chart cast at 09:30 on 10 February
    // is later than createdAt and is still accepted, so the two are not compared. backupExtras
    // carries one key the conversion drops and one it keeps.
    return backup::toPortableCase(QJsonObject{{"id", caseId},
                                              {"folder", folderId},
                                              {"title", "事业"},
                                              {"question", ""},
                                              {"judgment", "吉"},
                                              {"createdAt", "2024-02-09T16:30:00.000Z"},
                                              {"updatedAt", "2024-02-09T16:30:00.000Z"},
                                              {"snapshot", chart},
                                              {"backupExtras", QJsonObject{{"titleSortKey", "x"}, {"color", 2}}}});
}

QJsonObject withSnapshot(QJsonObject record, const QString& key, const QJsonValue& value)
{
    // Changes the snapshot only. The record's own copies of the version fields and its stored
    // plate texts keep their old values, so a caller that wants a consistent record has to change
    // those as well.
    QJsonObject snapshot = record.value("resultSnapshot").toObject();
    snapshot.insert(key, value);
    record.insert("resultSnapshot", snapshot);
    return record;
}

QJsonObject validCase(const QString& time = QStringLiteral("2024-02-10T00:30:00"))
{
    // 00:30 at eight hours ahead of UTC is 16:30 on the day before, so the default case also
    // covers a local date and a UTC date that differ.
    return caseOf(chartAt(time));
}

QJsonObject validFolder()
{
    return {{"id", folderId},
            {"name", "工作"},
            {"sortMode", "time_desc"},
            {"includeInStatistics", true},
            {"createdAtUtc", "2024-02-09T16:30:00.000Z"},
            {"updatedAtUtc", "2024-02-09T16:30:00.000Z"}};
}

QJsonObject validNote()
{
    // The note's own id and its caseId reuse the two constants the other way round. That is enough
    // here, because the check sees one record and cannot look up the case. The line break in
    // content is allowed in a note, unlike in a folder name.
    return {{"id", caseId},
            {"caseId", folderId},
            {"content", "第一行\n第二行"},
            {"createdAtUtc", "2024-02-09T16:30:00.000Z"},
            {"updatedAtUtc", "2024-02-09T16:31:00.000Z"}};
}

// A derived chart as an installation would have stored it that gave one pillar otherwise:
// everything else in the chart follows from that pillar.
QJsonObject caseWithPillar(const QString& time, const QString& key, const QJsonValue& pillar)
{
    const QJsonObject derived = chartAt(time);
    // Starts from the pillars the engine derived, so that just the one under test is different
    // when the chart is cast again with them given by hand.
    QJsonObject manual = derived.value("calendar").toObject();
    manual.insert(key, pillar);
    // These values belong to the unaltered pillars. Left in, they would go to the engine beside a
    // pillar they may no longer fit.
    for (const char* derivedKey : {"monthBuildBranch", "dayBranch", "xunKongBranches"})
        manual.remove(derivedKey);
    QJsonObject chart = engine::computeChart(
        QJsonObject{{"time", time}, {"lines", QJsonArray{7, 8, 6, 9, 7, 8}}, {"manual", manual}});
    // The second cast was made from manual pillars. Putting back the derived rule version and
    // input makes the record claim pillars derived from its casting time, which is the claim the
    // test wants checked.
    chart.insert("calendarRuleVersion", derived.value("calendarRuleVersion"));
    chart.insert("input", derived.value("input"));
    return caseOf(chart);
}

// The record with one pillar of its chart's calendar replaced.
QJsonObject withPillar(QJsonObject record, const QString& key, const QJsonValue& pillar)
{
    // Unlike caseWithPillar this does not cast again, so the lines, the stars and the plate texts
    // stay as they were. It can thus carry pillars too damaged for the engine to work with.
    QJsonObject snapshot = record.value("resultSnapshot").toObject();
    QJsonObject calendar = snapshot.value("calendar").toObject();
    calendar.insert(key, pillar);
    snapshot.insert("calendar", calendar);
    record.insert("resultSnapshot", snapshot);
    return record;
}

QJsonObject pillar(const char* stem, const char* branch, const QString& text)
{
    return QJsonObject{{"stem", stem}, {"branch", branch}, {"text", text}};
}

QJsonObject with(QJsonObject record, const QString& key, const QJsonValue& value)
{
    // QJsonObject::insert removes the key when the value is Undefined, which is how rows such as
    // "no folder" leave a member out. A null value is stored as null.
    record.insert(key, value);
    return record;
}

} // namespace

class PortableRecordCheckTest : public QObject {
    Q_OBJECT

private slots:
    void caseOfAWorkspacePayload()
    {
        const QJsonObject record = validCase();
        // The payload names neither a source nor a verification status, so these two values are
        // the defaults the conversion fills in.
        QCOMPARE(record.value("source").toString(), QStringLiteral("manual"));
        QCOMPARE(record.value("verificationStatus").toString(), QStringLiteral("unknown"));
        // 00:30 on 10 February less 8 hours is 16:30 on 9 February, and 8 × 3600 gives the offset
        // of 28800 seconds below.
        QCOMPARE(record.value("guaTimeUtc").toString(), QStringLiteral("2024-02-09T16:30:00.000Z"));
        QCOMPARE(record.value("guaOffsetSeconds").toInt(), 28800);
        QCOMPARE(record.value("color").toInt(), 2);
        // titleSortKey came in through backupExtras just as color did, but must not reach the
        // portable record.
        QVERIFY(!record.contains("titleSortKey"));
        const QJsonObject snapshot = record.value("resultSnapshot").toObject();
        // The stored texts must equal a fresh rendering of the stored snapshot, since the
        // validator refuses a record whose texts differ from it.
        QCOMPARE(record.value("traditionalPlateText").toString(), backup::plateText(snapshot, false));
        QCOMPARE(record.value("accessibilityPlateText").toString(), backup::plateText(snapshot, true));
        // 干支 directly after the title shows that the text is not of formatter 1, which would put
        // the casting time there.
        QVERIFY(record.value("traditionalPlateText").toString().startsWith(QStringLiteral("筮途排盘\n干支：")));
        QVERIFY(record.value("accessibilityPlateText").toString().startsWith(QStringLiteral("排盘结果。\n干支，")));
        QCOMPARE(errorOf([&] { backup::validatePortableRecord("cases.ndjson", record); }), QString());
    }

    void caseRules_data()
    {
        QTest::addColumn<QJsonObject>("record");
        QTest::addColumn<QString>("error");
        // Rows start from this accepted record and alter a copy, so a refusal can be traced to the
        // detail the row names.
        const QJsonObject valid = validCase();
        QTest::newRow("upper-case id") << with(valid, "id", caseId.toUpper()) << generic;
        QTest::newRow("version-1 folder id") << with(valid, "folderId", "8b0f6a52-1c3d-1e5f-8a7b-9c0d1e2f3a4b")
                                             << generic;
        QTest::newRow("title with trailing space") << with(valid, "title", "事业 ") << generic;
        QTest::newRow("empty title") << with(valid, "title", "") << QStringLiteral("备份文字不能为空");
        // One character over the limit of 100.
        QTest::newRow("title over 100") << with(valid, "title", QString(101, u'事'))
                                        << QStringLiteral("备份文字不能超过100个字符");
        // This and the next two rows name a readable time, but not in the one accepted spelling:
        // UTC, three decimals and a capital Z.
        QTest::newRow("time without milliseconds") << with(valid, "updatedAtUtc", "2024-02-09T16:30:00Z")
                                                   << generic;
        QTest::newRow("time with offset") << with(valid, "updatedAtUtc", "2024-02-10T00:30:00.000+08:00")
                                          << generic;
        QTest::newRow("lower-case z") << with(valid, "updatedAtUtc", "2024-02-09T16:30:00.000z") << generic;
        // One millisecond before the saved time is refused. The unaltered record has both times
        // equal and passes, and the next row allows a millisecond more, so the rule is not earlier
        // than.
        QTest::newRow("updated before saved") << with(valid, "updatedAtUtc", "2024-02-09T16:29:59.999Z")
                                              << generic;
        QTest::newRow("updated later") << with(valid, "updatedAtUtc", "2024-02-09T16:30:00.001Z") << QString();
        QTest::newRow("unknown status") << with(valid, "verificationStatus", "maybe") << generic;

        // The version fields stand both in the snapshot and at the top of the record, and a
        // difference between them is refused by itself. Both places are changed here so that the
        // row tests the pairing of schema and calendar rule.
        QJsonObject schema4 = withSnapshot(valid, "resultSchemaVersion", 4);
        schema4 = withSnapshot(schema4, "calendarRuleVersion", "calendar-1.5.0-midnight-shanghai");
        schema4.insert("resultSchemaVersion", 4);
        schema4.insert("calendarRuleVersion", "calendar-1.5.0-midnight-shanghai");
        QTest::newRow("schema 4 midnight rule") << schema4 << QString();
        // The same calendar rule, again set in both places, but under the schema version the
        // engine writes today. Accepted with schema 4, it is refused here, so the rule's validity
        // depends on the schema.
        QJsonObject schema5 = withSnapshot(valid, "calendarRuleVersion", "calendar-1.5.0-midnight-shanghai");
        schema5.insert("calendarRuleVersion", "calendar-1.5.0-midnight-shanghai");
        QTest::newRow("schema 5 midnight rule") << schema5 << generic;
        QTest::newRow("top-level version differs") << with(valid, "formatterVersion", 2) << generic;
        QTest::newRow("casting time in 1899") << with(valid, "guaLocalDateTime", "1899-12-31T23:59:59") << generic;

        QJsonObject snapshot = valid.value("resultSnapshot").toObject();
        QJsonObject input = snapshot.value("input").toObject();
        // The key has to be present even though the pillars were derived and not entered by hand.
        input.remove("manualPillars");
        QTest::newRow("derived input without pillars") << withSnapshot(valid, "input", input) << generic;
        QJsonArray lines = snapshot.value("linesBottomUp").toArray();
        // Index 4 is the fifth line from the bottom. It gets a spirit other than the one the
        // engine gives it for this day, while the rest of the chart stays as cast.
        QJsonObject line = lines.at(4).toObject();
        line.insert("sixSpirit", "azureDragon");
        lines.replace(4, line);
        QTest::newRow("line off the engine") << withSnapshot(valid, "linesBottomUp", lines) << generic;

        const QString traditional = valid.value("traditionalPlateText").toString();
        QTest::newRow("traditional plate text altered")
            << with(valid, "traditionalPlateText", QString(traditional).replace(u'⚊', u'⚋')) << generic;
        // One extra line break is enough for a refusal, so the comparison does not trim.
        QTest::newRow("traditional plate text with a final line break")
            << with(valid, "traditionalPlateText", traditional + u'\n') << generic;
        QTest::newRow("accessibility plate text altered")
            << with(valid, "accessibilityPlateText", valid.value("accessibilityPlateText").toString().replace(
                                                         QStringLiteral("安静"), QStringLiteral("发动")))
            << generic;
        QJsonObject withoutText = valid;
        withoutText.remove("accessibilityPlateText");
        QTest::newRow("accessibility plate text missing") << withoutText << generic;
        // Null stands for a case without a group and is accepted, whereas an empty object is a
        // group that lacks its members.
        QTest::newRow("null case group") << with(valid, "caseGroup", QJsonValue()) << QString();
        QTest::newRow("empty case group") << with(valid, "caseGroup", QJsonObject{}) << generic;
        // 9007199254740991 is 2^53 − 1, the last value up to which a double tells every whole
        // number from its neighbours. The next row uses 2^53, one more, and is refused.
        const QJsonObject group{{"id", folderId}, {"name", "组"}, {"updatedAtUtcMs", 9007199254740991.0}};
        QTest::newRow("case group at the safe limit") << with(valid, "caseGroup", group) << QString();
        QTest::newRow("case group past the limit")
            << with(valid, "caseGroup", QJsonObject{{"id", folderId}, {"name", "组"}, {"updatedAtUtcMs", 9007199254740992.0}})
            << generic;
        // JSON numbers arrive as doubles, so a time in milliseconds has to be checked for being
        // whole as well as for its range.
        QTest::newRow("case group fractional time")
            << with(valid, "caseGroup", QJsonObject{{"id", folderId}, {"name", "组"}, {"updatedAtUtcMs", 1.5}})
            << generic;
    }

    void derivedPillarsFollowTheCastingTime_data()
    {
        QTest::addColumn<QJsonObject>("record");
        QTest::addColumn<QString>("error");
        const QJsonObject morning = validCase("2024-02-10T09:30:00");
        // Confirms what the rows below rest on: the derived hour is 己巳, so 辛巳 has the right branch
        // and only the wrong stem. If the engine's answer changed, this would fail first and point
        // to the cause.
        QCOMPARE(morning.value("resultSnapshot").toObject().value("calendar").toObject().value("hourPillar").toObject()
                     .value("text").toString(),
                 QStringLiteral("己巳"));
        QTest::newRow("as derived") << morning << QString();
        QTest::newRow("hour of another day stem")
            << caseWithPillar("2024-02-10T09:30:00", "hourPillar", pillar("xin", "si", "辛巳")) << generic;
        // 丙辰 shares its branch with 甲辰, the pillar of 2024. The rule therefore has to compare
        // stems too, not just branches.
        QTest::newRow("year of another cycle")
            << caseWithPillar("2024-02-10T09:30:00", "yearPillar", pillar("bing", "chen", "丙辰")) << generic;
        // 丁卯 is the month after this one and begins weeks later, far outside the few minutes of
        // tolerance.
        QTest::newRow("month of another season")
            << caseWithPillar("2024-02-10T09:30:00", "monthPillar", pillar("ding", "mao", "丁卯")) << generic;

        // Another installation may put a boundary a few seconds elsewhere: within five minutes
        // of it the neighbouring pillar is taken, further off it is not.
        const QJsonValue earlierHour = chartAt("2024-02-10T08:59:59").value("calendar").toObject().value("hourPillar");
        // The pillar is taken from 08:59:59, one second before the hour pillar changes at 09:00.
        // At 09:02 the boundary is 2 minutes back and the old pillar passes; at 09:10 it is 10
        // minutes back and does not.
        QTest::newRow("previous hour, two minutes in")
            << caseWithPillar("2024-02-10T09:02:00", "hourPillar", earlierHour) << QString();
        QTest::newRow("previous hour, ten minutes in")
            << caseWithPillar("2024-02-10T09:10:00", "hourPillar", earlierHour) << generic;
        // The day pillar changes at midnight, so 23:58 gives the old day. It is accepted at 00:03
        // and refused at 00:10, by the same five-minute rule as the hour.
        const QJsonValue previousDay = chartAt("2024-02-09T23:58:00").value("calendar").toObject().value("dayPillar");
        QTest::newRow("previous day, three minutes after midnight")
            << caseWithPillar("2024-02-10T00:03:00", "dayPillar", previousDay) << QString();
        QTest::newRow("previous day, ten minutes after midnight")
            << caseWithPillar("2024-02-10T00:10:00", "dayPillar", previousDay) << generic;

        // Damage the engine would answer with a casting-form prompt or a library message.
        QTest::newRow("day pillar without stem")
            << withPillar(morning, "dayPillar", QJsonObject{{"stem", QJsonValue()}, {"branch", "zi"}, {"text", "子"}})
            << generic;
        // The branch has to be a text key, and this pillar has no text either. It is set straight
        // into the stored chart because caseWithPillar would hand it to the engine.
        QTest::newRow("branch a number") << withPillar(morning, "monthPillar", QJsonObject{{"stem", "bing"}, {"branch", 2}})
                                         << generic;
    }

    void derivedPillarsFollowTheCastingTime()
    {
        QFETCH(QJsonObject, record);
        QFETCH(QString, error);
        QCOMPARE(errorOf([&] { backup::validatePortableRecord("cases.ndjson", record); }), error);
    }

    // Cases of every chart the engine casts have their parts matched by text alone; a case whose
    // lines differ from the engine's (its plate texts made to fit) is refused all the same.
    void chartPartsAreMatchedByTheirText_data()
    {
        QTest::addColumn<QJsonObject>("chart");
        // The table is shared with the plate text tests, so a chart added to it is covered there
        // and here.
        for (const shiyuan::test::NamedChart& row : shiyuan::test::chartTable())
            QTest::newRow(row.name.constData()) << row.chart;
    }

    void chartPartsAreMatchedByTheirText()
    {
        QFETCH(QJsonObject, chart);
        const QJsonObject record = caseOf(chart);
        // The text must be the compact form of the very chart inside the record. The view passed
        // below points into this array and does not own it, so the array has to live until the
        // call is over.
        const QByteArray text = engine::compactQtJson(chart);
        QVERIFY(backup::chartPartsWrittenAsDerived(record, std::string_view(text.constData(), text.size())));
        QCOMPARE(errorOf([&] { backup::validatePortableRecord("cases.ndjson", record); }), QString());

        QJsonArray lines = chart.value("linesBottomUp").toArray();
        QJsonObject top = lines.at(5).toObject();
        // Flips the void mark of the top line, index 5, so the chart is sure to differ from the
        // engine's whichever table row is running.
        top.insert("isVoid", !top.value("isVoid").toBool());
        lines.replace(5, top);
        QJsonObject altered = chart;
        altered.insert("linesBottomUp", lines);
        // caseOf renders the plate texts from the altered chart, so they agree with it. The
        // refusal below can then come only from comparing the lines with the engine's, not from
        // the plate text check.
        const QJsonObject alteredRecord = caseOf(altered);
        const QByteArray alteredText = engine::compactQtJson(altered);
        // False from the text match is not an error in itself; it means the parts could not be
        // matched that way. The full check that follows is what refuses the record.
        QVERIFY(!backup::chartPartsWrittenAsDerived(alteredRecord,
                                                    std::string_view(alteredText.constData(), alteredText.size())));
        QCOMPARE(errorOf([&] { backup::validatePortableRecord("cases.ndjson", alteredRecord); }), generic);
    }

    void caseRules()
    {
        QFETCH(QJsonObject, record);
        QFETCH(QString, error);
        QCOMPARE(errorOf([&] { backup::validatePortableRecord("cases.ndjson", record); }), error);
    }

    void foldersAndNotes_data()
    {
        // The member name selects the rules the record is held to, so it is a column of its own.
        QTest::addColumn<QString>("member");
        QTest::addColumn<QJsonObject>("record");
        QTest::addColumn<QString>("error");
        const QJsonObject folder = validFolder();
        QTest::newRow("folder") << "folders.ndjson" << folder << QString();
        QTest::newRow("folder name trailing space") << "folders.ndjson" << with(folder, "name", "工作 ") << generic;
        QTest::newRow("folder name empty") << "folders.ndjson" << with(folder, "name", "")
                                           << QStringLiteral("备份文字不能为空");
        // One over the folder name limit of 50, which is half the limit for a case title.
        QTest::newRow("folder name 51") << "folders.ndjson" << with(folder, "name", QString(51, u'a'))
                                        << QStringLiteral("备份文字不能超过50个字符");
        QTest::newRow("folder name two lines") << "folders.ndjson" << with(folder, "name", "a\nb") << generic;
        // Sort modes are compared with their case, so upper-case letters do not pass.
        QTest::newRow("folder sort mode") << "folders.ndjson" << with(folder, "sortMode", "TIME_ASC") << generic;
        const QJsonObject note = validNote();
        QTest::newRow("note") << "notes.ndjson" << note << QString();
        QTest::newRow("empty note") << "notes.ndjson" << with(note, "content", "") << QStringLiteral("备份文字不能为空");
        // The record is a valid note, so the refusal comes from the unknown member name alone.
        QTest::newRow("other member") << "misc.ndjson" << note << generic;
    }

    void foldersAndNotes()
    {
        QFETCH(QString, member);
        QFETCH(QJsonObject, record);
        QFETCH(QString, error);
        QCOMPARE(errorOf([&] { backup::validatePortableRecord(member, record); }), error);
    }

    // A text beyond the byte limit that passes its cluster limit is taken by every reader of
    // records (a backup, a pull), as an older version stored it, and refused only where a local
    // save holds the byte limit; every other rule holds either way.
    void textsBeyondTheByteLimit_data()
    {
        QTest::addColumn<QString>("member");
        QTest::addColumn<QJsonObject>("record");
        // limited is the message when the byte limit is enforced, asStored the one when it is not.
        // Where the two agree, the broken rule is one that does not depend on the mode.
        QTest::addColumn<QString>("limited");
        QTest::addColumn<QString>("asStored");
        // One cluster of 1,001 bytes: a letter and 500 combining accents.
        const QString heavy = QStringLiteral("a") + QString(500, QChar(0x0301));
        const QString overBytes = QStringLiteral("备份文字过长，请删去一些文字（表情、组合符号等占用较多空间）");
        const QJsonObject valid = validCase();
        // 100 clusters make 100,100 bytes, yet they are far below the 10,000 characters a judgment
        // may have.
        QTest::newRow("judgment of 100 heavy clusters") << "cases.ndjson" << with(valid, "judgment", heavy.repeated(100))
                                                        << overBytes << QString();
        QTest::newRow("question of 500 heavy clusters") << "cases.ndjson"
                                                        << with(valid, "question", heavy.repeated(500)) << overBytes
                                                        << QString();
        // Exactly the 100 characters a title may have, so the cluster limit passes at its edge and
        // only the bytes are too many.
        QTest::newRow("title of 100 heavy clusters") << "cases.ndjson" << with(valid, "title", heavy.repeated(100))
                                                     << overBytes << QString();
        // These are plain characters, one cluster each. The cluster message appears in both modes,
        // so that limit is tested before the bytes.
        QTest::newRow("judgment over its clusters too")
                << "cases.ndjson" << with(valid, "judgment", QString(14000, u'事'))
                << QStringLiteral("备份文字不能超过10000个字符") << QStringLiteral("备份文字不能超过10000个字符");
        // Two rules are broken. With the byte limit on, its message comes first; without it, the
        // trailing space is still found and gives the general message.
        QTest::newRow("judgment untrimmed") << "cases.ndjson" << with(valid, "judgment", heavy.repeated(100) + ' ')
                                            << overBytes << generic;
        const QJsonObject folder = validFolder();
        QTest::newRow("folder name of 50 heavy clusters")
                << "folders.ndjson" << with(folder, "name", heavy.repeated(50)) << overBytes << QString();
        const QJsonObject note = validNote();
        QTest::newRow("note of 100 heavy clusters") << "notes.ndjson" << with(note, "content", heavy.repeated(100))
                                                    << overBytes << QString();
        // The control character is reported in both modes although the text is also too heavy, so
        // that rule comes before the byte limit.
        QTest::newRow("note with a control character")
                << "notes.ndjson" << with(note, "content", heavy.repeated(100) + QChar(0x07))
                << QStringLiteral("备份文字包含不支持的控制字符") << QStringLiteral("备份文字包含不支持的控制字符");
    }

    void textsBeyondTheByteLimit()
    {
        QFETCH(QString, member);
        QFETCH(QJsonObject, record);
        QFETCH(QString, limited);
        QFETCH(QString, asStored);
        QCOMPARE(errorOf([&] { backup::validatePortableRecord(member, record, backup::TextBytes::Limited); }), limited);
        // Leaving out the last argument means texts are taken as stored. A caller that saves
        // locally has to ask for the byte limit explicitly.
        QCOMPARE(errorOf([&] { backup::validatePortableRecord(member, record); }), asStored);
    }

    // A payload's parts are checked as the record made of them is, without making it.
    void payloadPartsAsTheirRecord_data()
    {
        // There is no column for the expected message, because the test works it out from the
        // record route. A row therefore adds a case to compare and does not fix its outcome.
        QTest::addColumn<QJsonObject>("payload");
        const QJsonObject chart = chartAt("2024-02-10T00:30:00");
        const QJsonObject valid{{"id", caseId},
                                {"folder", folderId},
                                {"title", "事业"},
                                {"question", "问"},
                                {"judgment", "吉"},
                                {"source", "shake"},
                                {"createdAt", "2024-02-09T16:30:00.000Z"},
                                {"updatedAt", "2024-02-09T16:31:00.000Z"},
                                {"snapshot", chart}};
        // Rebuilds the payload from the inside out, as each QJsonObject is a copy: changing input
        // alone would leave the snapshot as it was.
        const auto withInput = [&](const QString& key, const QJsonValue& value) {
            QJsonObject input = chart.value("input").toObject();
            input.insert(key, value);
            return with(valid, "snapshot", with(chart, "input", input));
        };
        QTest::newRow("valid") << valid;
        QTest::newRow("upper-case id") << with(valid, "id", caseId.toUpper());
        QTest::newRow("id a number") << with(valid, "id", 4);
        QTest::newRow("no folder") << with(valid, "folder", QJsonValue::Undefined);
        QTest::newRow("title a number") << with(valid, "title", 4);
        QTest::newRow("title of two lines") << with(valid, "title", "事\n业");
        QTest::newRow("question a number") << with(valid, "question", 4);
        // One character past questionLimit, taken from the shared constant so that the row follows
        // if the limit changes.
        QTest::newRow("long question") << with(valid, "question", QString(questionLimit + 1, u'问'));
        QTest::newRow("no source") << with(valid, "source", QJsonValue::Undefined);
        QTest::newRow("source a number") << with(valid, "source", 1);
        QTest::newRow("unknown source") << with(valid, "source", "dice");
        QTest::newRow("created without milliseconds") << with(valid, "createdAt", "2024-02-09T16:30:00Z");
        QTest::newRow("updated before created") << with(valid, "updatedAt", "2024-02-09T16:29:00.000Z");
        QTest::newRow("no engine version") << with(valid, "snapshot", with(chart, "engineVersion", QJsonValue::Undefined));
        QTest::newRow("no zone") << withInput("zoneId", QJsonValue::Undefined);
        // The chart's 00:30 at eight hours ahead is 16:30 UTC, so 15:30 contradicts the local time
        // beside it.
        QTest::newRow("instant an hour off") << withInput("utcInstant", "2024-02-09T15:30:00.000Z");
        // The chart's last value is 8, a young yin line, and the array ends in young yang. The
        // five states before it match the chart.
        QTest::newRow("lines of another chart") << withInput("lineStatesBottomUp",
                                                             QJsonArray{"youngYang", "youngYin", "oldYin", "oldYang",
                                                                        "youngYang", "youngYang"});
    }

    void payloadPartsAsTheirRecord()
    {
        QFETCH(QJsonObject, payload);
        const QJsonObject snapshot = payload.value("snapshot").toObject();
        const QByteArray text = engine::compactQtJson(snapshot);
        // The fields are filled by position, so this order must follow the declaration of
        // CasePayload. A key the payload lacks arrives as Undefined, which keeps missing apart
        // from null.
        const backup::CasePayload parts{payload.value("id"),       payload.value("folder"),    payload.value("title"),
                                        payload.value("question"), payload.value("judgment"),  payload.value("source"),
                                        payload.value("createdAt"), payload.value("updatedAt"), snapshot};
        // The conversion runs inside the lambda too, so if it throws, that message is the expected
        // one and the parts check has to give the same.
        const QString expected = errorOf([&] { backup::validateFreshPortableCase(backup::toPortableCase(payload)); });
        QCOMPARE(errorOf([&] { backup::validateFreshCasePayload(parts, std::string_view(text.constData(), text.size())); }),
                 expected);
    }

    // Times in their exact form are read by hand; every text is accepted exactly when Qt reads
    // it and writes it back unchanged, and gives the same instant.
    void timeForms_data()
    {
        QTest::addColumn<QString>("text");
        // The list mixes real and impossible dates, such as 29 February in 2024 and in 2023, with
        // values at the edge of each field. The last filled row has a full-width ２: it is as long
        // as a correct text, so counting characters would not catch it.
        for (const char* text :
             {"2024-02-09T16:30:00.000Z", "2024-02-29T23:59:59.999Z", "2023-02-29T00:00:00.000Z",
              "2024-04-31T00:00:00.000Z", "2024-13-01T00:00:00.000Z", "2024-00-10T00:00:00.000Z",
              "2024-02-09T24:00:00.000Z", "2024-02-09T23:60:00.000Z", "2024-02-09T23:59:60.000Z",
              "1000-01-01T00:00:00.000Z", "0999-12-31T23:59:59.999Z", "0000-01-01T00:00:00.000Z",
              "9999-12-31T23:59:59.999Z", "2024-02-09T16:30:00.000z", "2024-02-09 16:30:00.000Z",
              "2024-02-09T16:30:00,000Z", "2024-02-09T16:30:00.00Z", "2024-2-09T16:30:00.000Z",
              "+2024-02-09T16:30:00.000Z", "2024-02-09T16:30:00.000+00:00", "２024-02-09T16:30:00.000Z", ""})
            QTest::newRow(text) << QString::fromUtf8(text);
    }

    void timeForms()
    {
        QFETCH(QString, text);
        const QDateTime qt = QDateTime::fromString(text, Qt::ISODateWithMs);
        // Reading alone is too lenient. "2024-02-09T16:30:00.000+00:00" names a valid instant but
        // is written back with Z, so it differs from the input and counts as not accepted.
        const bool accepted = qt.isValid() && qt.toUTC().toString(Qt::ISODateWithMs) == text;
        QDateTime read;
        QCOMPARE(errorOf([&] { read = backup::checkPortableTime(text); }), accepted ? QString() : generic);
        // When the check throws, read keeps its default null value, which is what the refused rows
        // expect here.
        QCOMPARE(read, accepted ? qt : QDateTime());

    }

    void idForms()
    {
        // The second argument widens the accepted versions: this version-1 id passes with true,
        // while the same id is refused as the folder of a case above. Version 6 in the next check
        // fails even so.
        QCOMPARE(errorOf([] { backup::checkPortableId("8b0f6a52-1c3d-1e5f-8a7b-9c0d1e2f3a4b", true); }),
                 QString());
        QCOMPARE(errorOf([] { backup::checkPortableId("8b0f6a52-1c3d-6e5f-8a7b-9c0d1e2f3a4b", true); }),
                 generic);
        // QUuid itself reads an id in braces, so the form has to be checked apart from whether the
        // id can be parsed.
        QCOMPARE(errorOf([] { backup::checkPortableId("{" + caseId + "}", false); }), generic);
    }
};

SHIYUAN_TEST(PortableRecordCheckTest)
#include "PortableRecordCheckTest.moc"
