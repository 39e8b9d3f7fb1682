/*
 * Exercises the codec for history entries, which checks entries in the current form, brings older
 * forms up to it, and builds entries from stored history rows. The helpers compute a real chart
 * with the engine, derive a matching draft from it and wrap both in an entry; the tests then
 * change one or two parts and compare the result or the exact error. Rows can be read through Qt
 * objects or straight from their text, and several tests hold the two to the same answer. Error
 * texts carry a prefix for the exception type, so a change of type fails as surely as a change of
 * wording.
 */
#include "engine/ChartEngine.h"
#include "store/HistoryEntryCodec.h"
#include "engine/QtJsonText.h"
#include "engine/SnapshotCodec.h"
#include "store/TextRules.h"
#include "ChartTable.h"
#include "support/TestRegistry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <functional>
#include <stdexcept>

namespace {

// Used where the entry or its draft breaks a rule of its own, such as a bad time or a wrong
// schema.
const QString historyError = QStringLiteral("排盘历史数据暂时无法读取，本机历史已保留");
// Used for an id that is a UUID but not in plain lower-case form, and for a chart that the engine
// would not have produced.
const QString portableError = QStringLiteral("备份内容无效或版本不支持，原资料未改动");
// Lower case and without braces, the one spelling that is accepted; the refusal rows below derive
// the others from it.
const QString entryId = QStringLiteral("3f2b8c1e-5d7a-4c3b-9e1f-0a2b3c4d5e6f");

// Text that cannot be parsed, or is not an object, gives an empty object here and no error, so a
// slip in a literal shows up only as an odd test result.
QJsonObject json(const char* text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// The lines run from the bottom up: 7 and 8 are the resting yang and yin, 9 and 6 the moving ones.
// The mix covers all four states. The default time is 16:30 UTC on the day before in Shanghai
// time, which is the row time used with this chart below.
QJsonObject derivedChart(const QString& time = QStringLiteral("2024-02-10T00:30:00"))
{
    return engine::computeChart(QJsonObject{{"time", time}, {"lines", QJsonArray{7, 8, 6, 9, 7, 8}}});
}

// The pillars are given by hand instead of derived from the time, and the month's stem is left
// null. Five resting yang lines and a moving one on top make the last line easy to tell apart.
QJsonObject manualChart()
{
    return engine::computeChart(json(R"({"time":"2024-01-01T12:00:00","lines":[7,7,7,7,7,9],
        "manual":{"monthPillar":{"stem":null,"branch":"yin"},"dayPillar":{"stem":"jia","branch":"zi"}}})"));
}

// Builds the draft that agrees with the chart at the given schema. Agreement matters because an
// entry is refused when its draft and its result tell different stories.
QJsonObject draftFor(const QJsonObject& chart, int schema)
{
    const QJsonObject input = chart.value("input").toObject();
    QJsonArray lines;
    for (const QJsonValue& state : input.value("lineStatesBottomUp").toArray()) {
        const QString name = state.toString();
        // The state's name holds both facts: its ending gives yin or yang, and the start "old"
        // marks a moving line. A 9 thus becomes yang and moving.
        lines.append(QJsonObject{{"yinYang", name.endsWith("Yang") ? "yang" : "yin"},
                                 {"isMoving", name.startsWith("old")}});
    }
    QString time = input.value("localDateTime").toString();
    // Schema 1 has no seconds: "2024-02-10T00:30:00" loses its last three characters and becomes
    // "2024-02-10T00:30".
    if (schema == 1)
        time.chop(3);
    QJsonObject draft{{"draftSchemaVersion", schema},
                      {"guaLocalDatetime", time},
                      {"guaZoneId", "Asia/Shanghai"},
                      {"question", "问事业"},
                      {"judgment", "吉"},
                      {"isGuaTimeCustomized", false},
                      {"lastEntryMode", "shake"},
                      {"lines", lines},
                      {"pendingSave", QJsonValue()}};
    // The calendar fields exist from schema 3 on. Schemas 1 and 2 can therefore only describe a
    // chart derived from its time.
    if (schema >= 3) {
        draft.insert("calendarMode", input.value("calendarMode"));
        draft.insert("manualPillars", input.value("manualPillars"));
    }
    return draft;
}

// The creation time is fixed at 2024-01-01 04:00 UTC whatever the chart's own time is; an entry
// may be created at another moment than the one it was cast for.
QJsonObject entryFor(const QJsonObject& chart, int schema = 5)
{
    return QJsonObject{{"id", entryId},
                       {"createdAtUtcMs", 1704081600000.0},
                       {"draft", draftFor(chart, schema)},
                       {"result", chart}};
}

// The entry is taken by value, so the caller's copy stays valid for the next row. toObject() also
// gives a copy, which is why the changed draft has to be put back.
QJsonObject withDraft(QJsonObject entry, const QString& key, const QJsonValue& value)
{
    QJsonObject draft = entry.value("draft").toObject();
    draft.insert(key, value);
    entry.insert("draft", draft);
    return entry;
}

QJsonObject withDraftLine(QJsonObject entry, int index, const QJsonValue& line)
{
    QJsonArray lines = entry.value("draft").toObject().value("lines").toArray();
    lines.replace(index, line);
    return withDraft(entry, "lines", lines);
}

QJsonObject with(QJsonObject entry, const QString& key, const QJsonValue& value)
{
    entry.insert(key, value);
    return entry;
}

// "runtime: message" or "argument: message", empty when nothing was thrown.
QString thrown(const std::function<void()>& action)
{
    // invalid_argument is a logic_error and not a runtime_error, so the two handlers do not
    // overlap. Other exceptions pass through and fail the test.
    try {
        action();
    } catch (const std::invalid_argument& error) {
        return "argument: " + QString::fromUtf8(error.what());
    } catch (const std::runtime_error& error) {
        return "runtime: " + QString::fromUtf8(error.what());
    }
    return {};
}

// Counts the bytes of the compact UTF-8 text, not characters. It is returned as text for
// comparing, and callers that calculate with it turn it back into a number.
QString compactSize(const QJsonObject& object)
{
    return QString::number(QJsonDocument(object).toJson(QJsonDocument::Compact).size());
}

} // namespace

class HistoryEntryCodecTest : public QObject {
    Q_OBJECT

private slots:
    void currentEntriesPassUnchanged_data()
    {
        QTest::addColumn<QJsonObject>("entry");
        QTest::newRow("schema 5, derived") << entryFor(derivedChart());
        QTest::newRow("schema 1, time without seconds") << entryFor(derivedChart(), 1);
        QTest::newRow("schema 2") << entryFor(derivedChart(), 2);
        QTest::newRow("schema 4, manual pillars") << entryFor(manualChart(), 4);
        // From schema 3 on a derived chart may leave manualPillars out altogether, and the
        // judgment is optional too. Accepting the entry must not fill either of them in.
        QJsonObject derivedWithoutPillars = entryFor(derivedChart(), 3);
        QJsonObject draft = derivedWithoutPillars.value("draft").toObject();
        draft.remove("manualPillars");
        draft.remove("judgment");
        derivedWithoutPillars.insert("draft", draft);
        QTest::newRow("schema 3, no pillars, no judgment") << derivedWithoutPillars;
        // A pending save may have a null folder. Its case id "c1" is not a UUID, whereas the
        // caseId of the entry itself is given as one.
        QTest::newRow("saved case and pending save")
            << with(withDraft(entryFor(derivedChart()), "pendingSave",
                              json(R"({"caseId":"c1","title":"t","folderId":null,"savedAtUtcMs":5})")),
                    "caseId", "8b0f6a52-1c3d-4e5f-8a7b-9c0d1e2f3a4b");
        // Keys that the codec does not know are carried along, not dropped, and a null caseId
        // stays null.
        QTest::newRow("null case id, extra key") << with(with(entryFor(derivedChart()), "caseId", QJsonValue()),
                                                          "syncHint", 3);
    }

    void currentEntriesPassUnchanged()
    {
        QFETCH(QJsonObject, entry);
        QCOMPARE(engine::normalizeHistoryEntry(entry), entry);
    }

    void badEntriesAreRefused_data()
    {
        QTest::addColumn<QJsonObject>("entry");
        QTest::addColumn<QString>("error");
        const QString history = "runtime: " + historyError;
        const QString portable = "runtime: " + portableError;
        // The valid entry is the base for most rows, each of which breaks a single rule. An error
        // then points to that rule and not to another one that happens to be checked earlier.
        const QJsonObject valid = entryFor(derivedChart());
        const QJsonObject manual3 = entryFor(manualChart(), 3);

        // Having the key at all takes an entry out of the current form: a name that is not known
        // is refused, and so is null.
        QTest::newRow("unknown record format") << with(valid, "_recordFormat", "zeduzaHistory3") << history;
        QTest::newRow("null record format") << with(valid, "_recordFormat", QJsonValue()) << history;
        QJsonObject noQuestion = valid;
        QJsonObject draft = noQuestion.value("draft").toObject();
        draft.remove("question");
        noQuestion.insert("draft", draft);
        QTest::newRow("current form without question") << noQuestion << history;
        QTest::newRow("all-zero id") << with(valid, "id", "00000000-0000-0000-0000-000000000000") << history;
        QTest::newRow("id not a uuid") << with(valid, "id", "entry-1") << history;
        // Upper case and braces are still readable as a UUID, so these two get a different message
        // from "entry-1", which is none.
        QTest::newRow("upper-case id") << with(valid, "id", entryId.toUpper()) << portable;
        QTest::newRow("braced id") << with(valid, "id", "{" + entryId + "}") << portable;
        QTest::newRow("negative time") << with(valid, "createdAtUtcMs", -1) << history;
        QTest::newRow("fractional time") << with(valid, "createdAtUtcMs", 1.5) << history;
        // The value is 2^53 - 1, the largest integer up to which doubles are exact, and it is
        // itself refused.
        QTest::newRow("time past safe range") << with(valid, "createdAtUtcMs", 9007199254740991.0) << history;
        QTest::newRow("time as text") << with(valid, "createdAtUtcMs", "1704081600000") << history;
        QTest::newRow("draft not an object") << with(valid, "draft", QJsonArray()) << history;
        QTest::newRow("result missing") << with(valid, "result", QJsonValue()) << history;
        QTest::newRow("schema 0") << withDraft(valid, "draftSchemaVersion", 0) << history;
        QTest::newRow("schema 6") << withDraft(valid, "draftSchemaVersion", 6) << history;
        // The valid draft has seconds, which schema 1 does not allow. The next row is the reverse:
        // schema 5 without them.
        QTest::newRow("schema 1 with seconds")
            << withDraft(valid, "draftSchemaVersion", 1) << history;
        QTest::newRow("schema 5 without seconds")
            << withDraft(valid, "guaLocalDatetime", "2024-02-10T00:30") << history;
        QTest::newRow("one-digit month") << withDraft(valid, "guaLocalDatetime", "2024-2-10T00:30:00") << history;
        QTest::newRow("impossible date") << withDraft(valid, "guaLocalDatetime", "2024-02-30T00:30:00") << history;
        // The time is well formed but one minute later than the chart's 00:30, so only the
        // comparison with the result can catch it.
        QTest::newRow("time off the chart") << withDraft(valid, "guaLocalDatetime", "2024-02-10T00:31:00")
                                            << history;
        QTest::newRow("other zone") << withDraft(valid, "guaZoneId", "UTC") << history;
        QTest::newRow("question not text") << withDraft(valid, "question", 1) << history;
        QTest::newRow("judgment not text") << withDraft(valid, "judgment", QJsonValue()) << history;
        QTest::newRow("customized flag not bool") << withDraft(valid, "isGuaTimeCustomized", 1) << history;
        QTest::newRow("unknown entry mode") << withDraft(valid, "lastEntryMode", "auto") << history;
        QJsonArray fiveLines = valid.value("draft").toObject().value("lines").toArray();
        fiveLines.removeLast();
        QTest::newRow("five lines") << withDraft(valid, "lines", fiveLines) << history;
        // draftFor writes no pillars at schema 2, so the draft is sound by itself; it is the
        // manual chart in the result that this schema cannot describe.
        QTest::newRow("schema 2 with manual pillars") << entryFor(manualChart(), 2) << history;
        // A derived chart has no manual pillars, and even an empty object in their place counts as
        // having some.
        QTest::newRow("schema 3 derived with pillars")
            << withDraft(entryFor(derivedChart(), 3), "manualPillars", QJsonObject{}) << history;
        QTest::newRow("schema 3 pillars differ")
            << withDraft(manual3, "manualPillars", derivedChart().value("calendar").toObject()) << history;
        QTest::newRow("schema 3 mode differs") << withDraft(manual3, "calendarMode", "derivedCivilTime") << history;
        QTest::newRow("moving yang against young yang")
            << withDraftLine(valid, 0, json(R"({"yinYang":"yang","isMoving":true})")) << history;
        QTest::newRow("line state spelled otherwise")
            << withDraftLine(valid, 0, json(R"({"yinYang":"Yang","isMoving":false})")) << history;
        QTest::newRow("pending save not an object") << withDraft(valid, "pendingSave", 1) << history;
        // The title is present, so the blank case id is the only fault; blanks do not count as an
        // id.
        QTest::newRow("pending save blank case")
            << withDraft(valid, "pendingSave", json(R"({"caseId":"  ","title":"t"})")) << history;
        QTest::newRow("pending save blank folder")
            << withDraft(valid, "pendingSave", json(R"({"caseId":"c","title":"t","folderId":" "})")) << history;
        QTest::newRow("pending save bad time")
            << withDraft(valid, "pendingSave", json(R"({"caseId":"c","title":"t","savedAtUtcMs":-1})")) << history;
        QTest::newRow("all-zero case id") << with(valid, "caseId", "00000000-0000-0000-0000-000000000000")
                                          << history;
        // One character over the limit of 500. Faults in the user's own text are reported as
        // invalid_argument with a message about that text, not as unreadable history.
        QTest::newRow("long question") << withDraft(valid, "question", QString(501, u'问'))
                                       << QStringLiteral("argument: 所问何事不能超过500个字符");
        QTest::newRow("control character in judgment")
            << withDraft(valid, "judgment", QStringLiteral("吉\u0007")) << QStringLiteral("argument: 断语包含不支持的控制字符");

        // The chart keeps its shape and only one line's spirit is changed. The fault can be found
        // only by comparing with what the engine computes for the same input, and it gets the
        // portable message.
        QJsonObject result = valid.value("result").toObject();
        QJsonArray lines = result.value("linesBottomUp").toArray();
        QJsonObject line = lines.at(2).toObject();
        line.insert("sixSpirit", "xuanWu");
        lines.replace(2, line);
        result.insert("linesBottomUp", lines);
        QTest::newRow("chart not what the engine gives") << with(valid, "result", result) << portable;
    }

    void badEntriesAreRefused()
    {
        QFETCH(QJsonObject, entry);
        QFETCH(QString, error);
        QCOMPARE(thrown([&] { engine::normalizeHistoryEntry(entry); }), error);
    }

    // The two older record formats differ in how the result is stored: the first holds a full
    // chart with its GanZhi fields converted, the second a compact chart.
    void olderFormsComeBackInCurrentForm_data()
    {
        QTest::addColumn<QString>("recordFormat");
        QTest::addColumn<bool>("stripped");
        QTest::newRow("history 1") << QStringLiteral("zeduzaHistory1") << false;
        QTest::newRow("history 2") << QStringLiteral("zeduzaHistory2") << true;
    }

    void olderFormsComeBackInCurrentForm()
    {
        QFETCH(QString, recordFormat);
        QFETCH(bool, stripped);
        const QJsonObject chart = derivedChart();
        QJsonObject stored = chart;
        if (stripped) {
            // The second format held the compact form without a _snapshotFormat mark, so the mark
            // added by compactSnapshot is taken off to imitate it.
            stored = engine::compactSnapshot(chart);
            stored.remove("_snapshotFormat");
        } else {
            engine::validateSnapshotInput(stored, false);
            stored = engine::convertGanZhiFields(stored, false).toObject();
        }
        QJsonObject entry = entryFor(chart);
        QJsonObject draft = entry.value("draft").toObject();
        // An older entry may lack the question, which the current form would refuse. It then reads
        // as empty.
        draft.remove("question");
        entry.insert("draft", draft);
        entry.insert("result", stored);
        entry.insert("_recordFormat", recordFormat);

        const QJsonObject normalized = engine::normalizeHistoryEntry(entry);
        // The format mark must be gone, or a second pass would take the normalized entry for an
        // old one again.
        QVERIFY(!normalized.contains("_recordFormat"));
        QCOMPARE(normalized.value("result").toObject(), chart);
        QCOMPARE(normalized.value("draft").toObject().value("question").toString(), QString());

        // The entry still claims an older format but now holds a chart in the current form. The
        // claim decides how the result is read, so this is refused and not quietly accepted.
        entry.insert("result", chart);
        QCOMPARE(thrown([&] { engine::normalizeHistoryEntry(entry); }),
                 QStringLiteral("runtime: 保存的卦盘格式无效"));
    }

    void entriesAreLimitedTo128KiB()
    {
        // An empty pad is put in first so that its key and quotes are already counted. Each x then
        // adds one byte, and the room left is 131072 minus the present size.
        QJsonObject entry = with(entryFor(derivedChart()), "pad", QString());
        const int room = 131072 - compactSize(entry).toInt();
        entry.insert("pad", QString(room, u'x'));
        QCOMPARE(compactSize(entry), QStringLiteral("131072"));
        // Exactly 128 KiB is still accepted, and one byte more is refused.
        QCOMPARE(engine::normalizeHistoryEntry(entry), entry);
        entry.insert("pad", QString(room + 1, u'x'));
        QCOMPARE(thrown([&] { engine::normalizeHistoryEntry(entry); }), "runtime: " + historyError);
    }

    // The size of an entry made from a row is worked out from its parts: the boundary holds all the same.
    void entriesFromRowsAreLimitedTo128KiB()
    {
        const QJsonObject chart = derivedChart();
        // The pad sits in the draft here, because an entry made from a row takes over the row's
        // saved draft together with keys that are not known.
        QJsonObject draft = with(draftFor(chart, 5), "pad", QString());
        QJsonObject payload{{"snapshot", engine::compactSnapshot(chart)}, {"historyDraft", draft}};
        // Captures by reference, so each call builds the entry from the payload as it stands at
        // that moment. The size must be taken before the pad is filled.
        const auto entryOf = [&] { return engine::historyEntryFromRecord(payload, entryId, "2024-02-09T16:30:00.000Z"); };
        const int room = 131072 - compactSize(entryOf()).toInt();
        payload.insert("historyDraft", with(draft, "pad", QString(room, u'x')));
        QCOMPARE(compactSize(entryOf()), QStringLiteral("131072"));
        payload.insert("historyDraft", with(draft, "pad", QString(room + 1, u'x')));
        QCOMPARE(thrown([&] { entryOf(); }), "runtime: " + historyError);
    }

    void historyRowsBecomeEntries()
    {
        const QJsonObject chart = manualChart();
        // There is no historyDraft in this row, so the draft has to be made from the chart, the
        // question and the source.
        const QJsonObject payload{{"snapshot", engine::compactSnapshot(chart)}, {"question", "q"}, {"source", "shake"}};
        const QJsonObject entry = engine::historyEntryFromRecord(payload, entryId, "2024-01-01T04:00:00.000Z");
        QCOMPARE(entry.value("id").toString(), entryId);
        // 04:00 UTC on 2024-01-01 is 1704081600 seconds after the epoch, in milliseconds here.
        QCOMPARE(entry.value("createdAtUtcMs").toInteger(), 1704081600000);
        QCOMPARE(entry.value("result").toObject(), chart);
        const QJsonObject draft = entry.value("draft").toObject();
        QCOMPARE(draft.value("draftSchemaVersion").toInt(), 5);
        QCOMPARE(draft.value("lastEntryMode").toString(), QStringLiteral("shake"));
        // The draft's time is the one the chart was cast for, 12:00 in Shanghai, and not the UTC
        // time of the row.
        QCOMPARE(draft.value("guaLocalDatetime").toString(), QStringLiteral("2024-01-01T12:00:00"));
        QCOMPARE(draft.value("calendarMode").toString(), QStringLiteral("manualPillars"));
        QCOMPARE(draft.value("manualPillars"), chart.value("input").toObject().value("manualPillars"));
        QCOMPARE(draft.value("question").toString(), QStringLiteral("q"));
        // The sixth line was cast as 9, so it comes out as yang and moving.
        QCOMPARE(draft.value("lines").toArray().at(5).toObject(), json(R"({"yinYang":"yang","isMoving":true})"));

        // The text form gives the entry's compact text, for stored and full snapshots alike.
        for (const QJsonObject& row : {payload, with(payload, "snapshot", chart)}) {
            const QByteArray rowText = engine::compactQtJson(row);
            QCOMPARE(engine::historyEntryTextFromRecord(rowText.toStdString(), entryId, "2024-01-01T04:00:00.000Z"),
                     engine::compactQtJson(engine::historyEntryFromRecord(row, entryId, "2024-01-01T04:00:00.000Z")));
        }
        // Empty text, an array and an object cut off in the middle: none of them is a row, and all
        // three end in the ordinary history error, not in one from the parser.
        for (const char* text : {"", "[]", "{\"snapshot\":"})
            QCOMPARE(thrown([&] { engine::historyEntryTextFromRecord(text, entryId, "2024-01-01T04:00:00.000Z"); }),
                     "runtime: " + historyError);

        // A time without a zone is UTC, whatever the machine's zone.
        QCOMPARE(engine::historyEntryFromRecord(payload, entryId, "2024-01-01T04:00:00.000")
                     .value("createdAtUtcMs")
                     .toInteger(),
                 1704081600000);
        // 12:00 at +08:00 is the same moment as 04:00 UTC, so the offset has to be applied and not
        // just cut off.
        QCOMPARE(engine::historyEntryFromRecord(payload, entryId, "2024-01-01T12:00:00.000+08:00")
                     .value("createdAtUtcMs")
                     .toInteger(),
                 1704081600000);
        for (const char* bad : {"yesterday", "", "2024-13-01T00:00:00.000Z"})
            QCOMPARE(thrown([&] { engine::historyEntryFromRecord(payload, entryId, bad); }), "runtime: " + historyError);
    }

    // A row holding a stored snapshot is checked from the text its expansion gives, one holding a
    // full snapshot from its Qt objects: both give the same entry, or the same first error.
    void storedAndFullSnapshotsGiveOneAnswer_data()
    {
        QTest::addColumn<QJsonObject>("chart");
        QTest::addColumn<QJsonObject>("row");
        const QJsonObject row{{"question", "问"}, {"judgment", "吉"}, {"source", "oneShake"}};
        // The whole chart table goes through with one sound row, so that the two roads are
        // compared on many charts; the rows after it vary the row's own content instead.
        for (const shiyuan::test::NamedChart& named : shiyuan::test::chartTable())
            QTest::newRow(named.name.constData()) << named.chart << row;
        const QJsonObject chart = derivedChart();
        QTest::newRow("long question") << chart << with(row, "question", QString(questionLimit + 1, u'问'));
        QTest::newRow("long judgment") << chart << with(row, "judgment", QString(longTextLimit + 1, u'吉'));
        // There are two faults at once. Both roads must name the same one, which ties them to the
        // same order of checks.
        QTest::newRow("long question, unknown source")
            << chart << with(with(row, "question", QString(questionLimit + 1, u'问')), "source", "dice");
        QJsonObject draft = draftFor(chart, 5);
        // The lines are plain numbers where the draft form has objects with yinYang and isMoving.
        draft.insert("lines", QJsonArray{1, 2, 3, 4, 5, 6});
        QTest::newRow("draft lines of another form") << chart << with(row, "historyDraft", draft);
        QTest::newRow("draft of another time")
            << chart << with(row, "historyDraft", with(draftFor(chart, 5), "guaLocalDatetime", "2024-02-10T00:31:00"));
    }

    void storedAndFullSnapshotsGiveOneAnswer()
    {
        QFETCH(QJsonObject, chart);
        QFETCH(QJsonObject, row);
        const QJsonObject stored = engine::compactSnapshot(chart);
        // Guards the test itself: without the mark the row would not count as a stored snapshot,
        // and the two roads would not be told apart.
        QVERIFY(stored.contains("_snapshotFormat"));
        QJsonObject storedEntry;
        QJsonObject fullEntry;
        const QString storedError = thrown([&] {
            storedEntry = engine::historyEntryFromRecord(with(row, "snapshot", stored), entryId, "2024-02-09T16:30:00.000Z");
        });
        const QString fullError = thrown([&] {
            fullEntry = engine::historyEntryFromRecord(with(row, "snapshot", chart), entryId, "2024-02-09T16:30:00.000Z");
        });
        QCOMPARE(storedError, fullError);
        // After an error neither entry has been assigned, so both are empty and equal; the
        // comparison has weight only for rows that are accepted.
        QCOMPARE(storedEntry, fullEntry);

        // The text form gives the entry's compact text or the same error, and takes its tree road
        // exactly when the row is accepted.
        for (const QJsonObject& snapshot : {stored, chart}) {
            const std::string rowText = engine::compactQtJson(with(row, "snapshot", snapshot)).toStdString();
            QByteArray text;
            // The text is assigned only if the call returns. On an error it stays empty, which is
            // what the next line expects.
            QCOMPARE(thrown([&] { text = engine::historyEntryTextFromRecord(rowText, entryId, "2024-02-09T16:30:00.000Z"); }),
                     storedError);
            QCOMPARE(text, storedError.isEmpty() ? engine::compactQtJson(storedEntry) : QByteArray());
            // This calls the tree road directly. It throws nothing here for a refused row but
            // gives no value, and the general text function then has to supply the error.
            const std::optional<QByteArray> byTree =
                engine::historyEntryTextByTree(rowText, entryId, "2024-02-09T16:30:00.000Z");
            QCOMPARE(byTree.has_value(), storedError.isEmpty());
        }
    }

    // The text road checks the result without the chart parts it matches by text: a full snapshot
    // whose parts differ from the engine's chart is still refused, by the Qt road's error.
    void chartPartsOfFullSnapshotsAreChecked_data()
    {
        QTest::addColumn<QString>("part");
        QTest::addColumn<QJsonValue>("value");
        const QJsonObject chart = derivedChart();
        QJsonObject primary = chart.value("primaryHexagram").toObject();
        // The name no longer fits the lines of the chart, while the object keeps its members and
        // types.
        primary.insert("name", "乾为天");
        QJsonArray lines = chart.value("linesBottomUp").toArray();
        QJsonObject line = lines.at(2).toObject();
        line.insert("extra", 1);
        lines.replace(2, line);
        QJsonArray stars = chart.value("shenSha").toArray();
        stars.removeLast();
        QTest::newRow("primary renamed") << "primaryHexagram" << QJsonValue(primary);
        // Undefined stands for a missing part: QJsonObject::insert removes the key when given an
        // undefined value. Null would leave the key in place and test something else.
        QTest::newRow("changed missing") << "changedHexagram" << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("line with a member added") << "linesBottomUp" << QJsonValue(lines);
        QTest::newRow("star dropped") << "shenSha" << QJsonValue(stars);
        QTest::newRow("stars missing") << "shenSha" << QJsonValue(QJsonValue::Undefined);
    }

    void chartPartsOfFullSnapshotsAreChecked()
    {
        QFETCH(QString, part);
        QFETCH(QJsonValue, value);
        QJsonObject chart = derivedChart();
        chart.insert(part, value);
        const QJsonObject row{{"snapshot", chart}, {"question", "问"}, {"source", "shake"}};
        const QString error =
            thrown([&] { engine::historyEntryFromRecord(row, entryId, "2024-02-09T16:30:00.000Z"); });
        // Makes sure that the Qt road really refuses the chart. Otherwise the last comparison
        // could succeed with two empty errors.
        QVERIFY(!error.isEmpty());
        const std::string rowText = engine::compactQtJson(row).toStdString();
        // No value means that the tree road declined the row. The text function must then end with
        // the very error that the Qt road gave.
        QVERIFY(!engine::historyEntryTextByTree(rowText, entryId, "2024-02-09T16:30:00.000Z"));
        QCOMPARE(thrown([&] { engine::historyEntryTextFromRecord(rowText, entryId, "2024-02-09T16:30:00.000Z"); }),
                 error);
    }

    void synthesisedDraftsFollowThePayload()
    {
        const QJsonObject chart = derivedChart();
        // Without a saved draft one is made up: schema 5, the source as entry mode, and the time
        // marked as customized. The empty judgment is left out, not stored as empty text, and the
        // missing question reads as empty.
        const QJsonObject oneShake = engine::historyEntryFromRecord(
            QJsonObject{{"snapshot", chart}, {"source", "oneShake"}, {"judgment", ""}}, entryId,
            "2024-02-09T16:30:00.000Z");
        const QJsonObject draft = oneShake.value("draft").toObject();
        QCOMPARE(draft.value("draftSchemaVersion").toInt(), 5);
        QCOMPARE(draft.value("lastEntryMode").toString(), QStringLiteral("oneShake"));
        QCOMPARE(draft.value("isGuaTimeCustomized").toBool(), true);
        QCOMPARE(draft.value("calendarMode").toString(), QStringLiteral("derivedCivilTime"));
        // A plain isNull() would not be enough, so the key is asked for as well: for a derived
        // chart the pillars are present and null.
        QVERIFY(draft.contains("manualPillars") && draft.value("manualPillars").isNull());
        QVERIFY(!draft.contains("judgment"));
        QCOMPARE(draft.value("question").toString(), QString());

        // A saved draft is kept; question and judgment come from the row.
        QJsonObject saved = draftFor(chart, 4);
        // The saved draft keeps its schema 4 and its false flag, where a made-up draft would have
        // 5 and true.
        saved.insert("isGuaTimeCustomized", false);
        const QJsonObject entry = engine::historyEntryFromRecord(
            QJsonObject{{"snapshot", chart}, {"historyDraft", saved}, {"question", 7}, {"judgment", "凶"}}, entryId,
            "2024-02-09T16:30:00.000Z");
        QCOMPARE(entry.value("draft").toObject().value("draftSchemaVersion").toInt(), 4);
        QCOMPARE(entry.value("draft").toObject().value("isGuaTimeCustomized").toBool(), false);
        QCOMPARE(entry.value("draft").toObject().value("question").toString(), QString());
        QCOMPARE(entry.value("draft").toObject().value("judgment").toString(), QStringLiteral("凶"));

        QJsonObject badStates = chart;
        QJsonObject input = badStates.value("input").toObject();
        // The states are numbers where the names of line states belong, so no draft lines can be
        // made from them.
        input.insert("lineStatesBottomUp", QJsonArray{7, 7, 7, 7, 7, 7});
        badStates.insert("input", input);
        QCOMPARE(thrown([&] {
                     engine::historyEntryFromRecord(QJsonObject{{"snapshot", badStates}}, entryId,
                                                    "2024-02-09T16:30:00.000Z");
                 }),
                 "runtime: " + historyError);
        QCOMPARE(thrown([&] {
                     // A snapshot mark that is not known is reported by the snapshot's own
                     // message, which passes through without being turned into the history error.
                     engine::historyEntryFromRecord(QJsonObject{{"snapshot", json(R"({"_snapshotFormat":"x"})")}},
                                                    entryId, "2024-02-09T16:30:00.000Z");
                 }),
                 QStringLiteral("runtime: 保存的卦盘格式无效"));
    }

    // 1988-04-17 02:30 fell in a daylight-saving gap on the machine clocks of China;
    // casting times are civil times and must load under any zone.
    void castingInADaylightSavingGapLoads()
    {
        // The time must be handled as plain date and clock values. Read as local time in a zone
        // with that gap, 02:30 would not exist and could be shifted or refused.
        const QJsonObject chart = derivedChart("1988-04-17T02:30:00");
        const QJsonObject entry = engine::historyEntryFromRecord(
            QJsonObject{{"snapshot", engine::compactSnapshot(chart)}, {"question", "q"}, {"source", "manual"}},
            entryId, "1988-04-16T18:30:00.000Z");
        QCOMPARE(entry.value("draft").toObject().value("guaLocalDatetime").toString(),
                 QStringLiteral("1988-04-17T02:30:00"));
        // 18:30 UTC on 16 April is 02:30 on the 17th at a fixed offset of eight hours; no summer
        // hour is added.
        QCOMPARE(entry.value("createdAtUtcMs").toInteger(), 577218600000);
        // Schema 1 gives the time without seconds, "1988-04-17T02:30", so the shorter form is
        // tried in the gap as well.
        QCOMPARE(engine::normalizeHistoryEntry(entryFor(chart, 1)), entryFor(chart, 1));
    }
};

SHIYUAN_TEST(HistoryEntryCodecTest)
#include "HistoryEntryCodecTest.moc"
