/*
 * Tests the codec that turns compact bazi chart records into full ones and back. expandBaziRecord
 * undoes a stored form named by "_recordFormat" ("note1", "bazi1", "bazi2" or "bazi3"), and
 * compactBaziRecord drops what the rules can rebuild. Fixed tables pin each form and its refusals,
 * and a worked chart pins the rebuilt annotations. Generated and then damaged records check the
 * general rules: expanding a compacted record gives the same full record, compacting twice changes
 * nothing more, and bad input fails with one known message.
 */
#include "engine/BaziCycle.h"
#include "engine/BaziRecordCodec.h"
#include "support/TestRegistry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTest>

#include <stdexcept>

namespace {

// The text carried by each refusal; throwsInvalid compares against it.
const QString kInvalid = QStringLiteral("备份中的八字资料无效");

QJsonObject parse(const QString& json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &error);
    // Ends the whole run, so that a typing mistake in a fixture is never taken for a refusal by
    // the codec.
    if (error.error != QJsonParseError::NoError)
        qFatal("bad test JSON: %s", qPrintable(error.errorString()));
    return doc.object();
}

// Entries must not contain spaces themselves. "驿马（年支、日支）" stays one entry because it uses the
// ideographic comma.
QStringList split(const char* text)
{
    return QString::fromUtf8(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Text without white space, so that its size compares what two records really hold.
QByteArray compactText(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Bare members without braces, so that they can be joined with others in chartRecord or wrapped
// alone in generatedRecord.
const char* kVersions = R"("schemaVersion":1,"engineVersion":"1.0.0","ruleVersion":"bazi-cn-v1",
    "calendarVersion":"calendar-1.5.0","timeDataVersion":"iana-2025c","solarVersion":"noaa-meeus-eot-v1")";

// A chart record whose snapshot holds the versions plus `snapshotMembers` (JSON members text).
QJsonObject chartRecord(const char* format, const QString& snapshotMembers)
{
    // The comma belongs to the second part, so that an empty `snapshotMembers` still gives valid
    // JSON.
    QString text = QStringLiteral(R"({"id":"r1","kind":"chart","data":{"snapshot":{%1%2}}})")
                       .arg(QString::fromUtf8(kVersions), snapshotMembers.isEmpty() ? QString() : "," + snapshotMembers);
    QJsonObject record = parse(text);
    // A null format leaves the key out altogether, which is not the same as an empty or null
    // format: those are refused.
    if (format)
        record.insert("_recordFormat", format);
    return record;
}

// The smallest chart that can be rebuilt: versions and four pillar names, in the order year,
// month, day, hour. Without `annotated` the key for the annotation version is missing too.
QJsonObject minimalBazi3(bool annotated = true)
{
    return chartRecord("bazi3",
                       QStringLiteral(R"("pillars":[{"name":"甲子"},{"name":"丙寅"},{"name":"戊辰"},{"name":"庚申"}])")
                           + (annotated ? QStringLiteral(R"(,"extra":{"神煞关系版本":"bazi-annotations-v4"})") : QString()));
}

QJsonObject snapshotOf(const QJsonObject& record)
{
    return record.value("data").toObject().value("snapshot").toObject();
}

// Runs f; true when it throws the codec's error, false when it returns; any other outcome fails.
template <typename F>
bool throwsInvalid(F f)
{
    try {
        f();
    } catch (const std::runtime_error& e) {
        if (QString::fromUtf8(e.what()) != kInvalid)
            qFatal("unexpected message: %s", e.what());
        return true;
    }
    return false;
}

} // namespace

class BaziRecordCodecTest : public QObject {
    Q_OBJECT

private slots:
    void expandForms_data()
    {
        QTest::addColumn<QJsonObject>("record");
        QTest::addColumn<QJsonObject>("expected"); // empty: the record is refused

        // Without a format the record counts as full already, so not even the empty snapshot is
        // filled in.
        const QJsonObject plain = parse(R"({"id":"a","kind":"chart","data":{"snapshot":{}}})");
        QTest::newRow("no format: unchanged, no defaults") << plain << plain;
        // In a note the member "snapshot" has no special meaning, so the number 5 passes through
        // unchecked.
        QTest::newRow("note1 adds the event date")
            << parse(R"({"_recordFormat":"note1","kind":"note","data":{"text":"x","snapshot":5}})")
            << parse(R"({"kind":"note","data":{"text":"x","snapshot":5,"eventDate":null}})");
        QTest::newRow("note1 keeps its event date")
            << parse(R"({"_recordFormat":"note1","kind":"note","data":{"eventDate":"2024-01-01"}})")
            << parse(R"({"kind":"note","data":{"eventDate":"2024-01-01"}})");
        QTest::newRow("note1 without data")
            << parse(R"({"_recordFormat":"note1","kind":"note"})") << parse(R"({"kind":"note","data":{"eventDate":null}})");
        // The last two are not strings. A key that is present with null has to be refused, not
        // treated as absent.
        for (const char* bad : {R"("zeduza4")", R"("bazi4")", R"("")", "3", "null"}) {
            QTest::addRow("format %s", bad)
                << parse(QStringLiteral(R"({"_recordFormat":%1,"kind":"chart","data":{"snapshot":{}}})").arg(bad))
                << QJsonObject();
        }
        QTest::newRow("bazi1 without snapshot") << parse(R"({"_recordFormat":"bazi1","kind":"chart","data":{}})")
                                                << QJsonObject();
        QTest::newRow("bazi1 snapshot not an object")
            << parse(R"({"_recordFormat":"bazi1","kind":"chart","data":{"snapshot":[]}})") << QJsonObject();
        QTest::newRow("bazi1 data not an object")
            << parse(R"({"_recordFormat":"bazi1","kind":"chart","data":"x"})") << QJsonObject();

        // What an otherwise empty snapshot gains. "extra" is left out because the forms differ
        // there: a missing one becomes {} in bazi1 and null in bazi2.
        const QString defaults = QStringLiteral(
            R"("candidates":[],"warnings":[],"relations":[],"luck":null,"utcInstant":null,"adoptedCivil":null,
               "offsetSeconds":null,"input":{"civilTime":null,"longitude":null,"place":"","offsetOverrideSeconds":null,
               "laterOverlap":false,"lunarSource":null,"manualPillars":null,"manualForward":null,"manualStart":null})");
        // Sexagenary numbers belong to bazi2, so the 1 in a bazi1 pillar is not turned into text.
        QTest::newRow("bazi1 gets the defaults, numbers stay")
            << parse(R"({"_recordFormat":"bazi1","kind":"chart","data":{"snapshot":{"pillars":[{"name":1}]}}})")
            << parse(QStringLiteral(R"({"kind":"chart","data":{"judgment":"","sourceId":null,"snapshot":{
                   "pillars":[{"name":1}],"extra":{},%1}}})").arg(defaults));
        // A default goes in only where the key is absent; a stored null stays null. "input" is
        // filled member by member, so the place survives while its missing neighbours are added.
        QTest::newRow("bazi1 keeps present values, null included")
            << parse(R"({"_recordFormat":"bazi1","kind":"chart","data":{"judgment":null,"snapshot":{"luck":{"a":1},
                   "input":{"place":"北京","laterOverlap":null}}}})")
            << parse(R"({"kind":"chart","data":{"judgment":null,"sourceId":null,"snapshot":{"luck":{"a":1},
                   "candidates":[],"warnings":[],"relations":[],"extra":{},"utcInstant":null,"adoptedCivil":null,
                   "offsetSeconds":null,"input":{"civilTime":null,"longitude":null,"place":"北京",
                   "offsetOverrideSeconds":null,"laterOverlap":null,"lunarSource":null,"manualPillars":null,
                   "manualForward":null,"manualStart":null}}}})");
        // Numbers count from 1: 1 is 甲子, 3 is 丙寅, 5 is 戊辰 and 60 is 癸亥. Arrays are searched in
        // depth but objects inside them are not, so {"a":1} keeps its number. A pillar object
        // without a name gains a null one.
        QTest::newRow("bazi2 restores numbers; no extra stays null")
            << parse(R"({"_recordFormat":"bazi2","kind":"chart","data":{"snapshot":{
                   "pillars":[{"name":1},{"name":60},{"name":"甲子"},null,{"x":1}],
                   "candidates":[[1,2],[{"a":1}],"乙丑"],"input":{"manualPillars":[3,null]},
                   "luck":{"pillars":[5,6]}}}})")
            << parse(QStringLiteral(R"({"kind":"chart","data":{"judgment":"","sourceId":null,"snapshot":{
                   "pillars":[{"name":"甲子"},{"name":"癸亥"},{"name":"甲子"},null,{"x":1,"name":null}],
                   "candidates":[["甲子","乙丑"],[{"a":1}],"乙丑"],"luck":{"pillars":["戊辰","己巳"]},"extra":null,
                   "warnings":[],"relations":[],"utcInstant":null,"adoptedCivil":null,"offsetSeconds":null,
                   "input":{"civilTime":null,"longitude":null,"place":"","offsetOverrideSeconds":null,
                   "laterOverlap":false,"lunarSource":null,"manualPillars":["丙寅",null],"manualForward":null,
                   "manualStart":null}}}})"));
        // 54 becomes 丁巳, and a palace already stored as text stays. The 7 under "k" stays a
        // number, since only the palace members of "extra" are restored.
        QTest::newRow("bazi2 restores palaces")
            << parse(R"({"_recordFormat":"bazi2","kind":"chart","data":{"snapshot":{"extra":{"胎元":54,"命宫":"辛未","k":7},
                   "luck":null,"input":{},"pillars":[]}}})")
            << parse(QStringLiteral(R"({"kind":"chart","data":{"judgment":"","sourceId":null,"snapshot":{
                   "extra":{"胎元":"丁巳","命宫":"辛未","k":7},"pillars":[],%1}}})").arg(defaults));
        // 0 and 61 are the first values outside the range 1 to 60.
        for (const char* bad : {"0", "61", "2.5", "-1"}) {
            QTest::addRow("bazi2 number %s", bad)
                << parse(QStringLiteral(R"({"_recordFormat":"bazi2","kind":"chart","data":{"snapshot":{
                       "pillars":[{"name":%1}]}}})").arg(bad))
                << QJsonObject();
        }
        QTest::newRow("bazi2 bad number in candidates")
            << parse(R"({"_recordFormat":"bazi2","kind":"chart","data":{"snapshot":{"candidates":[[1,0]]}}})")
            << QJsonObject();
        // Even four empty pillars do not make up for missing versions.
        QTest::newRow("bazi3 without versions") << parse(R"({"_recordFormat":"bazi3","kind":"chart","data":{
                   "snapshot":{"pillars":[null,null,null,null]}}})") << QJsonObject();
        // 甲丑 is not in the cycle of sixty: stem and branch advance together, so the first stem
        // never meets the second branch.
        QTest::newRow("bazi3 with a bad pillar")
            << chartRecord("bazi3", R"("pillars":[{"name":"甲丑"},null,null,null])") << QJsonObject();
    }

    void expandForms()
    {
        QFETCH(QJsonObject, record);
        QFETCH(QJsonObject, expected);
        // A copy to show at the end that neither call changed its argument, also when it threw.
        const QJsonObject before = record;
        if (expected.isEmpty()) {
            QVERIFY(throwsInvalid([&] { engine::expandBaziRecord(record); }));
            // Compacting has to refuse the same records, so a damaged one cannot be passed on in
            // another form.
            QVERIFY(throwsInvalid([&] { engine::compactBaziRecord(record); }));
        } else {
            QCOMPARE(engine::expandBaziRecord(record), expected);
        }
        QCOMPARE(record, before);
    }

    void restoreValue_data()
    {
        // The undefined value marks a refusal here, because null is a legitimate result.
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QJsonValue>("expected"); // undefined: refused
        QTest::newRow("1") << QJsonValue(1) << QJsonValue("甲子");
        QTest::newRow("60") << QJsonValue(60) << QJsonValue("癸亥");
        // JSON has one number type, so 57.0 is the whole number 57 and not a fraction.
        QTest::newRow("57.0") << QJsonValue(57.0) << QJsonValue("庚申");
        QTest::newRow("text") << QJsonValue("甲子") << QJsonValue("甲子");
        QTest::newRow("bool") << QJsonValue(true) << QJsonValue(true);
        // The 0 inside would be refused if objects were searched.
        QTest::newRow("object not entered") << QJsonValue(QJsonObject{{"a", 0}}) << QJsonValue(QJsonObject{{"a", 0}});
        QTest::newRow("nested") << QJsonValue(QJsonArray{QJsonArray{1, QJsonArray{2}}, QJsonValue()})
                                << QJsonValue(QJsonArray{QJsonArray{"甲子", QJsonArray{"乙丑"}}, QJsonValue()});
        QTest::newRow("0") << QJsonValue(0) << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("61") << QJsonValue(61) << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("fraction") << QJsonValue(2.5) << QJsonValue(QJsonValue::Undefined);
        // Far beyond the range of int, so the limits have to be checked before any conversion;
        // converting such a double is undefined in C++.
        QTest::newRow("huge") << QJsonValue(1e300) << QJsonValue(QJsonValue::Undefined);
    }

    void restoreValue()
    {
        QFETCH(QJsonValue, value);
        QFETCH(QJsonValue, expected);
        if (expected.isUndefined())
            QVERIFY(throwsInvalid([&] { engine::restoreSexagenaryValue(value); }));
        else
            QCOMPARE(engine::restoreSexagenaryValue(value), expected);
    }

    // The minimal compact chart rebuilds into the whole annotated chart.
    void minimalChartExpands()
    {
        const QJsonObject expanded = engine::expandBaziRecord(minimalBazi3());
        QVERIFY(!expanded.contains("_recordFormat"));
        const QJsonObject s = snapshotOf(expanded);
        // The order counts as well: stems first, then branches, then whole pillars. One pair may
        // appear twice, as 寅 and 申 do with a clash and a punishment.
        QCOMPARE(s.value("relations").toArray(),
                 QJsonArray::fromStringList(split("天干：甲克戊 天干：甲庚相冲 天干：丙克庚 地支：寅申相冲 地支：寅申相刑 "
                                                  "地支：申子辰三合水局 整柱：丙寅、庚申天克地冲")));
        const QJsonArray pillars = s.value("pillars").toArray();
        QCOMPARE(pillars.at(0).toObject().value("stars").toArray(),
                 QJsonArray::fromStringList(split("福星贵人（年干） 太极贵人（年干） 将星（日支） 飞刃（日干）")));
        QCOMPARE(pillars.at(1).toObject().value("stars").toArray(),
                 QJsonArray::fromStringList(
                     split("驿马（年支、日支） 福星贵人（年干） 孤辰（年支） 德秀贵人（月令） 月德贵人（月支）")));
        QCOMPARE(pillars.at(2).toObject().value("stars").toArray(),
                 QJsonArray::fromStringList(
                     split("华盖（年支） 金舆（年干） 太极贵人（日干） 红艳煞（日干） 德秀贵人（月令）")));
        QCOMPARE(pillars.at(3).toObject().value("stars").toArray(),
                 QJsonArray::fromStringList(split("文昌（日干） 福星贵人（日干） 天厨贵人（日干） 词馆（年柱纳音）")));
        // Seen from the day stem 戊: earth produces metal and both stems are yang, which makes 庚
        // the 食神.
        QCOMPARE(pillars.at(3).toObject().value("tenGod").toString(), QStringLiteral("食神"));
        // Fixes the number of members, so an annotation that is added or lost shows up even if no
        // other check names it.
        QCOMPARE(pillars.at(3).toObject().size(), 10);
        QCOMPARE(s.value("extra").toObject().value("身宫").toString(), QStringLiteral("乙亥"));
        QVERIFY(s.value("luck").isNull());
        QCOMPARE(s.value("input").toObject().value("place").toString(), QString());
        QCOMPARE(s.value("warnings").toArray(), QJsonArray());
        QCOMPARE(expanded.value("data").toObject().value("judgment").toString(), QString());
    }

    void compactsLosslessly()
    {
        const QJsonObject expanded = engine::expandBaziRecord(minimalBazi3());
        const QJsonObject compact = engine::compactBaziRecord(expanded);
        QCOMPARE(compact.value("_recordFormat").toString(), QStringLiteral("bazi3"));
        // Measured as text, since a smaller record is the point of compacting.
        QVERIFY(compactText(compact).size() < compactText(expanded).size());
        QCOMPARE(engine::expandBaziRecord(compact), expanded);
        // Compacting its own result changes nothing, so a record can be stored repeatedly without
        // drifting.
        QCOMPARE(engine::compactBaziRecord(compact), compact);
        const QJsonObject s = snapshotOf(compact);
        // The relations follow from the pillars, so they are dropped, and a pillar shrinks to its
        // name.
        QVERIFY(!s.contains("relations"));
        QCOMPARE(s.value("pillars").toArray().at(0).toObject(), QJsonObject({{"name", "甲子"}}));
        // Defaults stay in the candidate.
        QVERIFY(s.contains("warnings"));
        QVERIFY(s.value("input").toObject().contains("manualStart"));
    }

    void compactKeepsValuesThatDifferFromTheRules()
    {
        QJsonObject expanded = engine::expandBaziRecord(minimalBazi3());
        QJsonObject data = expanded.value("data").toObject();
        QJsonObject s = data.value("snapshot").toObject();
        QJsonArray pillars = s.value("pillars").toArray();
        // The JSON classes hand out copies. A changed pillar therefore has to be put back at each
        // level, from the inside out, or the record would stay as it was.
        QJsonObject year = pillars.at(0).toObject();
        year.insert("sound", "自定纳音");
        pillars.replace(0, year);
        s.insert("pillars", pillars);
        s.insert("relations", QJsonArray{"自定"});
        data.insert("snapshot", s);
        expanded.insert("data", data);

        const QJsonObject compact = engine::compactBaziRecord(expanded);
        QCOMPARE(compact.value("_recordFormat").toString(), QStringLiteral("bazi3"));
        const QJsonObject cs = snapshotOf(compact);
        // Only the member that differs from the rules is kept beside the name; the rest of the
        // pillar is still rebuilt.
        QCOMPARE(cs.value("pillars").toArray().at(0).toObject(),
                 QJsonObject({{"name", "甲子"}, {"sound", "自定纳音"}}));
        // The stored list replaces the computed one as a whole; the two are not merged.
        QCOMPARE(cs.value("relations").toArray(), QJsonArray{"自定"});
        QCOMPARE(engine::expandBaziRecord(compact), expanded);
    }

    void compactReturnsRecordUnchanged_data()
    {
        QTest::addColumn<QJsonObject>("record");
        // Without the annotation version, the candidate's expansion would gain a null version key.
        QJsonObject bazi1 = engine::expandBaziRecord(minimalBazi3(false));
        QJsonObject data = bazi1.value("data").toObject();
        QJsonObject s = data.value("snapshot").toObject();
        QJsonObject extra = s.value("extra").toObject();
        // expandBaziRecord may have put this key in; the case needs it to be truly absent.
        extra.remove("神煞关系版本");
        s.insert("extra", extra);
        data.insert("snapshot", s);
        bazi1.insert("data", data);
        bazi1.insert("_recordFormat", "bazi1");
        QTest::newRow("bazi1 without annotation version") << bazi1;
        QJsonObject bazi2 = bazi1;
        // Names stored as text are allowed in bazi2, so the label can be changed without turning
        // names into numbers.
        bazi2.insert("_recordFormat", "bazi2");
        QTest::newRow("bazi2 without annotation version") << bazi2;
        QTest::newRow("already small") << minimalBazi3();
        // A full chart whose candidates hold a number that the compact form would have to read
        // as a sexagenary value: the record is valid as it stands and is kept as it is.
        QJsonObject numbers = engine::expandBaziRecord(minimalBazi3());
        data = numbers.value("data").toObject();
        s = data.value("snapshot").toObject();
        // 7 would come back as 庚午, and 0 would be refused outright.
        s.insert("candidates", QJsonArray{0, 7});
        data.insert("snapshot", s);
        numbers.insert("data", data);
        // In bazi1 numbers are plain values, so this label keeps the record valid.
        numbers.insert("_recordFormat", "bazi1");
        QTest::newRow("numbers a compact form cannot hold") << numbers;
        QTest::newRow("small without format")
            << chartRecord(nullptr, R"("pillars":[{"name":"甲子"},null,null,null],"extra":{})");
    }

    void compactReturnsRecordUnchanged()
    {
        QFETCH(QJsonObject, record);
        QCOMPARE(engine::compactBaziRecord(record), record);
    }

    void compactOfOtherKinds()
    {
        const QJsonObject note = parse(R"({"_recordFormat":"note1","kind":"note","data":{}})");
        // A note has no compact form: the result is simply the expanded note, without its format
        // key.
        QCOMPARE(engine::compactBaziRecord(note), parse(R"({"kind":"note","data":{"eventDate":null}})"));
        const QJsonObject folder = parse(R"({"kind":"folder","name":"x"})");
        QCOMPARE(engine::compactBaziRecord(folder), folder);
        // A chart whose snapshot cannot be rebuilt cannot be stored, whatever its form.
        QVERIFY(throwsInvalid([] { engine::compactBaziRecord(parse(R"({"kind":"chart","data":{"snapshot":{}}})")); }));
    }

    // A compact form is never worse than what it replaces, and always gives the same full record.
    void roundTripsOverGeneratedRecords()
    {
        // The fixed seed gives the same records in each run, so a failure can be repeated.
        QRandomGenerator rng(20261212);
        int compacted = 0;
        for (int n = 0; n < 400; ++n) {
            const QJsonObject record = generatedRecord(rng);
            const QJsonObject expanded = engine::expandBaziRecord(record);
            const QJsonObject compact = engine::compactBaziRecord(record);
            QCOMPARE(engine::compactBaziRecord(compact), compact);
            // Compared with the expansion of the original, not with the original itself, which may
            // be in a compact form or lack defaults.
            QCOMPARE(engine::expandBaziRecord(compact), expanded);
            // The size limit is asserted only for records that carry a chart format; those without
            // a format and notes are exempt.
            QVERIFY(compactText(compact).size() <= compactText(record).size() || !record.contains("_recordFormat")
                    || record.value("_recordFormat") == QJsonValue("note1"));
            // A record that came in small already does not count, so the total measures real
            // conversions.
            if (compact.value("_recordFormat") == QJsonValue("bazi3") && compact != record)
                ++compacted;
        }
        QVERIFY(compacted > 100); // the set really exercises compaction
    }

    // Damaged records are refused with the one message and never crash.
    void damagedRecordsAreRefused()
    {
        QRandomGenerator rng(77);
        int refused = 0;
        for (int n = 0; n < 600; ++n) {
            QJsonObject record = generatedRecord(rng);
            // One to three changes, applied one upon the other. An object always comes back from
            // damaged() as an object, so toObject() loses nothing.
            for (int k = 1 + rng.bounded(3); k > 0; --k)
                record = damaged(record, rng).toObject();
            // Damage can leave a record valid, so a refusal is counted but not demanded. What has
            // to hold each time is that a failure carries the known message, which throwsInvalid
            // checks.
            if (throwsInvalid([&] { engine::expandBaziRecord(record); }))
                ++refused;
            if (throwsInvalid([&] { engine::compactBaziRecord(record); }))
                ++refused;
        }
        QVERIFY(refused > 100);
    }

private:
    // The argument is an index from 0 to 59, one less than the number stored in a bazi2 record.
    static QString randomName(QRandomGenerator& rng) { return engine::sexagenaryText(rng.bounded(60)); }

    // Builds a compact bazi3 chart first and derives the other forms from it by expanding, so the
    // annotations of a full record agree with the rules unless perturbed() changes one. One record
    // in ten is a note instead.
    static QJsonObject generatedRecord(QRandomGenerator& rng)
    {
        if (rng.bounded(10) == 0)
            return parse(R"({"_recordFormat":"note1","kind":"note","id":"n","data":{"text":"记"}})");
        QJsonArray pillars;
        for (int i = 0; i < 4; ++i) {
            // About one pillar in seven is null, so charts with missing pillars are covered too.
            if (rng.bounded(7) == 0)
                pillars.append(QJsonValue());
            else
                pillars.append(QJsonObject{{"name", randomName(rng)}});
        }
        QJsonObject snapshot = parse(QStringLiteral("{%1}").arg(QString::fromUtf8(kVersions)));
        snapshot.insert("pillars", pillars);
        // One chart in four lacks the annotation version, which is the case where compacting may
        // have to leave a record alone.
        if (rng.bounded(4) != 0)
            snapshot.insert("extra", QJsonObject{{"神煞关系版本", "bazi-annotations-v4"}, {"note", "x"}});
        // 0 leaves "luck" out, 1 stores null, and 2 to 4 store an object: without "_ex", with a
        // short one or with a long one.
        const int luckKind = rng.bounded(5);
        if (luckKind == 1)
            snapshot.insert("luck", QJsonValue());
        if (luckKind >= 2) {
            QJsonObject luck{{"forward", rng.bounded(2) == 0}, {"startCivil", "2001-12-31T10:00:00"}};
            if (luckKind == 3)
                luck.insert("_ex", QJsonArray{2});
            if (luckKind == 4)
                luck.insert("_ex", QJsonArray{0, "0", "7", "12", "3", "20", "立春", "2001-02-04 08:28:00", "123456"});
            snapshot.insert("luck", luck);
            // Added only beside a luck object; the other charts have no "input" and rely on the
            // defaults.
            snapshot.insert("input", QJsonObject{{"rules", QJsonObject{{"startMethod", "seconds"}}}});
        }
        QJsonObject record{{"id", QString::number(rng.generate())}, {"kind", "chart"},
                           {"data", QJsonObject{{"snapshot", snapshot}}}, {"_recordFormat", "bazi3"}};
        // One in five stays compact, one in five becomes a full chart without a format, and the
        // remaining three go through the default branch.
        switch (rng.bounded(5)) {
        case 0:
            return record; // minimal compact chart
        case 1:
            break; // full chart without a format
        default: {
            record = engine::expandBaziRecord(record);
            if (rng.bounded(3) == 0)
                record = perturbed(record, rng);
            // Half of these get an older format name put on a full record, and the other half stay
            // without a format.
            if (rng.bounded(2) == 0)
                record.insert("_recordFormat", rng.bounded(2) == 0 ? "bazi1" : "bazi2");
            // Only bazi2 turns numbers back into names; in any other form the number would not be
            // restored.
            if (record.value("_recordFormat") == QJsonValue("bazi2"))
                record = withNumbers(record);
            return record;
        }
        }
        return engine::expandBaziRecord(record);
    }

    // Stores some pillar names as sexagenary numbers.
    static QJsonObject withNumbers(QJsonObject record)
    {
        QJsonObject data = record.value("data").toObject();
        QJsonObject s = data.value("snapshot").toObject();
        QJsonArray pillars = s.value("pillars").toArray();
        // Takes the year and day pillars only, so that one record mixes numbers with text.
        for (qsizetype i = 0; i < pillars.size(); i += 2) {
            if (!pillars.at(i).isObject())
                continue;
            QJsonObject p = pillars.at(i).toObject();
            // The index starts at 0 and the stored number at 1: 甲子 has index 0 and is stored as 1.
            p.insert("name", engine::sexagenaryIndex(p.value("name").toString()) + 1);
            pillars.replace(i, p);
        }
        s.insert("pillars", pillars);
        data.insert("snapshot", s);
        record.insert("data", data);
        return record;
    }

    // Changes one stored annotation so that it differs from the rules.
    static QJsonObject perturbed(QJsonObject record, QRandomGenerator& rng)
    {
        QJsonObject data = record.value("data").toObject();
        QJsonObject s = data.value("snapshot").toObject();
        QJsonArray pillars = s.value("pillars").toArray();
        const int i = rng.bounded(4);
        // A null pillar has nothing to change, so the record then comes back as it was.
        if (pillars.at(i).isObject()) {
            QJsonObject p = pillars.at(i).toObject();
            QStringList keys = p.keys();
            // The name is left alone because the rules start from it: "改" is no sexagenary name
            // and would make the record invalid instead of merely different.
            keys.removeAll(QStringLiteral("name"));
            // The text may replace a value of another type, such as the array of stars, and has to
            // survive the round trip all the same.
            p.insert(keys.at(rng.bounded(int(keys.size()))), "改");
            pillars.replace(i, p);
        }
        s.insert("pillars", pillars);
        data.insert("snapshot", s);
        record.insert("data", data);
        return record;
    }

    // Mixes plainly wrong types with near misses. The numbers run from -20 to 79, so they fall on
    // both sides of the range 1 to 60, and 甲丑 looks like a name but is not in the cycle.
    static QJsonValue junk(QRandomGenerator& rng)
    {
        switch (rng.bounded(8)) {
        case 0: return QJsonValue();
        case 1: return QJsonValue(rng.bounded(100) - 20);
        case 2: return QJsonValue(2.5);
        case 3: return QJsonValue("甲丑");
        case 4: return QJsonValue(QJsonArray{});
        case 5: return QJsonValue(QJsonObject{});
        case 6: return QJsonValue(QJsonArray{0, 1, "x"});
        default: return QJsonValue(false);
        }
    }

    // Replaces, removes or adds one value somewhere inside `value`.
    static QJsonValue damaged(const QJsonValue& value, QRandomGenerator& rng)
    {
        // Walks down one random path. In an object, a key is removed one time in four, replaced by
        // junk one time in four, and entered more deeply otherwise.
        if (value.isObject()) {
            QJsonObject o = value.toObject();
            const QStringList keys = o.keys();
            if (keys.isEmpty() || rng.bounded(6) == 0) {
                // Keys the codec may give meaning to, put where they may not belong. An existing
                // key of that name is overwritten.
                static const QStringList extraKeys{"_recordFormat", "_ex", "explanation", "luck", "forward", "name"};
                o.insert(extraKeys.at(rng.bounded(int(extraKeys.size()))), junk(rng));
                return o;
            }
            const QString key = keys.at(rng.bounded(int(keys.size())));
            switch (rng.bounded(4)) {
            case 0: o.remove(key); break;
            case 1: o.insert(key, junk(rng)); break;
            default: o.insert(key, damaged(o.value(key), rng)); break;
            }
            return o;
        }
        if (value.isArray() && !value.toArray().isEmpty()) {
            QJsonArray a = value.toArray();
            const int i = rng.bounded(int(a.size()));
            // One element in five is removed, which also gives charts with the wrong number of
            // pillars.
            if (rng.bounded(5) == 0)
                a.removeAt(i);
            else
                a.replace(i, rng.bounded(3) == 0 ? junk(rng) : damaged(a.at(i), rng));
            return a;
        }
        // The path ends here at a plain value or an empty array. The junk can happen to equal the
        // old value, so a step may change nothing.
        return junk(rng);
    }
};

SHIYUAN_TEST(BaziRecordCodecTest)
#include "BaziRecordCodecTest.moc"
