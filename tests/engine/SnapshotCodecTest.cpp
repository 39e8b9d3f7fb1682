/*
 * Tests how a chart snapshot is packed for storage and unpacked again: pillars, hexagram names,
 * trigrams and line states become numbers, and members the chart's rules can rebuild are left out.
 * Full charts come from computeChart, are packed by compactSnapshot and must return equal from
 * expandSnapshot. Snapshots whose rule-given members were altered must be stored unchanged, and
 * stored forms whose parts disagree must be refused with one fixed message. Other tests drive the
 * single conversion steps, where false packs and true unpacks, and the functions that read
 * records.
 */
#include "engine/ChartEngine.h"
#include "engine/SnapshotCodec.h"
#include "support/ErrorText.h"
#include "support/TestRegistry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <functional>
#include <stdexcept>

namespace {

using shiyuan::test::errorOf;

const QString snapshotError = QStringLiteral("保存的卦盘格式无效");

// Text that does not parse gives an empty object and no error, so a slip in a literal shows up
// only in the checks that use it.
QJsonObject json(const char* text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// The states 6 and 9 at indexes 2 and 3 are the moving lines. Index 0 holds 7, which the test of
// contradicting parts relies on.
QJsonObject derivedChart()
{
    return engine::computeChart(json(R"({"time":"2024-02-10T00:30:00","lines":[7,8,6,9,7,8]})"));
}

// The worked chart: day 甲子 by hand, top line moving, no year or hour pillar.
QJsonObject manualChart()
{
    return engine::computeChart(json(R"({"time":"2024-01-01T12:00:00","lines":[7,7,7,7,7,9],
        "manual":{"monthPillar":{"stem":null,"branch":"yin"},"dayPillar":{"stem":"jia","branch":"zi"}}})"));
}

// 天风姤: none of its six lines is wealth, so wealth shows as a hidden spirit.
QJsonObject hiddenSpiritChart()
{
    return engine::computeChart(json(R"({"time":"2024-02-10T00:30:00","lines":[8,7,7,7,7,7]})"));
}

// A missing array or an index past its end gives an empty object, so a test that needs the line
// must check for a member of it.
QJsonObject lineAt(const QJsonObject& snapshot, int index)
{
    return snapshot.value("linesBottomUp").toArray().at(index).toObject();
}

// The Qt JSON getters return copies, so the changed line has to be put back into the array and the
// array into the snapshot. The caller's snapshot stays as it was, because the parameter is a copy.
// The index must exist, since replace does not extend the array.
QJsonObject withLine(QJsonObject snapshot, int index, const QJsonObject& line)
{
    QJsonArray lines = snapshot.value("linesBottomUp").toArray();
    lines.replace(index, line);
    snapshot.insert("linesBottomUp", lines);
    return snapshot;
}

} // namespace

class SnapshotCodecTest : public QObject {
    Q_OBJECT

private slots:
    void fullSnapshotsCompactToStrippedNumberedForm_data()
    {
        QTest::addColumn<QJsonObject>("snapshot");
        QTest::newRow("derived, two moving lines") << derivedChart();
        QTest::newRow("manual, no year and hour") << manualChart();
        QTest::newRow("hidden spirit") << hiddenSpiritChart();
    }

    // Checks the packed form member by member, then that it expands to the very snapshot it came
    // from. The member checks matter because a packer that removed nothing would still pass the
    // round trip.
    void fullSnapshotsCompactToStrippedNumberedForm()
    {
        QFETCH(QJsonObject, snapshot);
        const QJsonObject compact = engine::compactSnapshot(snapshot);
        QCOMPARE(compact.value("_snapshotFormat").toString(), QStringLiteral("zeduza2"));
        QVERIFY(!compact.contains("shenSha"));
        QVERIFY(QJsonDocument(compact).toJson(QJsonDocument::Compact).size()
                < QJsonDocument(snapshot).toJson(QJsonDocument::Compact).size());

        const QJsonObject primary = compact.value("primaryHexagram").toObject();
        // The name is replaced by the hexagram's number, so 水雷屯 would be stored as 3 in both
        // members.
        QCOMPARE(primary.value("name"), primary.value("kingWenNumber"));
        for (const char* key : {"lowerTrigram", "upperTrigram", "palaceTrigram"}) {
            // A trigram still spelled as text gives 0 from toInt and so falls outside 1 to 8. The
            // range check on the line states works the same way.
            const int number = primary.value(key).toInt();
            QVERIFY2(number >= 1 && number <= 8, key);
        }
        for (const QJsonValue& state : compact.value("input").toObject().value("lineStatesBottomUp").toArray())
            QVERIFY(state.toInt() >= 6 && state.toInt() <= 9);
        const QJsonObject dayPillar = compact.value("calendar").toObject().value("dayPillar").toObject();
        QVERIFY(dayPillar.value("_pz").isDouble());
        // The size of 1 proves that stem, branch and text were all folded into the one number.
        QCOMPARE(dayPillar.size(), 1);

        for (const QJsonValue& value : compact.value("linesBottomUp").toArray()) {
            const QJsonObject line = value.toObject();
            // None of these members may remain. Those of the pillar sit in _gz, and expansion has
            // to work out the others from the rest of the chart, which the round trip below
            // confirms.
            for (const char* key : {"position", "yinYang", "moving", "changedTo", "isShi", "isYing", "isVoid",
                                    "flyingSpirit", "element", "stem", "branch", "ganZhiText"})
                QVERIFY2(!line.contains(key), key);
            QVERIFY(line.value("_gz").isDouble());
            if (line.contains("changedLine")) {
                const QJsonObject changed = line.value("changedLine").toObject();
                QVERIFY(!changed.contains("yinYang") && !changed.contains("element"));
                QVERIFY(changed.value("_gz").isDouble());
            }
            for (const QJsonValue& hidden : line.value("hiddenSpirits").toArray()) {
                QVERIFY(!hidden.toObject().contains("sourcePurePalacePosition"));
                QVERIFY(hidden.toObject().value("_gz").isDouble());
            }
        }

        QCOMPARE(engine::expandSnapshot(compact), snapshot);
        // Packing an already packed snapshot must change nothing, so a caller may pass either
        // form.
        QCOMPARE(engine::compactSnapshot(compact), compact);
    }

    void manualPillarsWithoutTextUseTheBareMarker()
    {
        QJsonObject snapshot = manualChart();
        QJsonObject input = snapshot.value("input").toObject();
        // The day gui hai given here differs from the calendar's jia zi, and the snapshot still
        // packs and returns unchanged. Typed pillars are thus kept as they are, without being held
        // to the calendar.
        input.insert("manualPillars", json(R"({"yearPillar":null,"monthPillar":{"stem":null,"branch":"yin"},
            "dayPillar":{"stem":"gui","branch":"hai"},"hourPillar":null})"));
        snapshot.insert("input", input);
        const QJsonObject compact = engine::compactSnapshot(snapshot);
        QCOMPARE(compact.value("_snapshotFormat").toString(), QStringLiteral("zeduza2"));
        const QJsonObject pillars = compact.value("input").toObject().value("manualPillars").toObject();
        // The pair gui hai closes the cycle of sixty, hence 60. The month below keeps its spelled
        // form, because a pillar without a stem has no number in the cycle.
        QCOMPARE(pillars.value("dayPillar").toObject(), json(R"({"_sz":60})"));
        QCOMPARE(pillars.value("monthPillar").toObject(), json(R"({"stem":null,"branch":"yin"})"));
        QCOMPARE(engine::expandSnapshot(compact), snapshot);
    }

    // Each row changes one thing that the packed form would drop and rebuild or would take for
    // granted. Packing such a snapshot would lose the change, so it has to be stored whole.
    void snapshotsOffTheRulesAreStoredInFull_data()
    {
        QTest::addColumn<QJsonObject>("snapshot");
        const QJsonObject chart = manualChart();
        const QJsonObject hidden = hiddenSpiritChart();

        QJsonObject line = lineAt(chart, 0);
        line.insert("isVoid", !line.value("isVoid").toBool());
        QTest::newRow("void mark") << withLine(chart, 0, line);
        line = lineAt(chart, 1);
        // Six yang lines make 乾, whose second line is 寅, wood, so fire contradicts its branch.
        line.insert("element", "fire");
        QTest::newRow("element") << withLine(chart, 1, line);
        line = lineAt(chart, 2);
        // The world line of 乾 is the sixth, so a mark on the third gives the chart a second one.
        line.insert("isShi", true);
        QTest::newRow("world mark") << withLine(chart, 2, line);
        line = lineAt(chart, 5);
        QJsonObject changed = line.value("changedLine").toObject();
        // The top line is 9, a moving yang that turns to yin, so yang is the wrong state after the
        // change.
        changed.insert("yinYang", "yang");
        line.insert("changedLine", changed);
        QTest::newRow("changed line state") << withLine(chart, 5, line);
        // Looks for the line that carries the hidden spirit instead of fixing its index, and stops
        // after the first so that a single row is added. No line of this hexagram is wealth, so
        // wealth is wrong for whichever line is found.
        for (int i = 0; i < 6; ++i) {
            if (!lineAt(hidden, i).value("hiddenSpirits").toArray().isEmpty()) {
                line = lineAt(hidden, i);
                QJsonObject flying = line.value("flyingSpirit").toObject();
                flying.insert("sixRelation", "wealth");
                line.insert("flyingSpirit", flying);
                QTest::newRow("flying spirit") << withLine(hidden, i, line);
                break;
            }
        }

        QJsonObject stars = chart;
        QJsonArray shenSha = stars.value("shenSha").toArray();
        QJsonObject star = shenSha.at(1).toObject();
        star.insert("name", "驿马星");
        shenSha.replace(1, star);
        stars.insert("shenSha", shenSha);
        QTest::newRow("star name") << stars;

        QJsonObject engineVersion = chart;
        engineVersion.insert("engineVersion", "1.2.0");
        QTest::newRow("other engine version") << engineVersion;
        QJsonObject profile = chart;
        profile.insert("ruleProfile", "other");
        QTest::newRow("other rule profile") << profile;
        QJsonObject noChanged = chart;
        // A missing member is not the same as a null one: rebuilding it as null would change the
        // snapshot.
        noChanged.remove("changedHexagram");
        QTest::newRow("missing changed hexagram") << noChanged;
    }

    void snapshotsOffTheRulesAreStoredInFull()
    {
        QFETCH(QJsonObject, snapshot);
        // Equality also means that no _snapshotFormat member was added, so the result still reads
        // as a plain full snapshot.
        QCOMPARE(engine::compactSnapshot(snapshot), snapshot);
    }

    void unmatchedTextsAndUnknownMembersSurviveCompaction()
    {
        QJsonObject chart = manualChart();
        chart.insert("extra", 1);
        QJsonObject line = lineAt(chart, 3);
        // The cycle has no pair 甲丑, since an odd stem never meets an even branch. A number could
        // not give this text back, so the line keeps its spelled pillar while the rest of the
        // chart is packed as usual.
        line.insert("ganZhiText", "甲丑");
        chart = withLine(chart, 3, line);
        const QJsonObject compact = engine::compactSnapshot(chart);
        QCOMPARE(compact.value("_snapshotFormat").toString(), QStringLiteral("zeduza2"));
        QCOMPARE(compact.value("extra").toInt(), 1);
        QCOMPARE(lineAt(compact, 3).value("ganZhiText").toString(), QStringLiteral("甲丑"));
        QVERIFY(!lineAt(compact, 3).contains("_gz"));
        QCOMPARE(engine::expandSnapshot(compact), chart);
    }

    // A snapshot that already carries a format member is checked and returned or refused, not
    // packed again. An unknown format and a list of five line states are both refused.
    void storedFormsAreCheckedNotRecompacted()
    {
        const QJsonObject compact = engine::compactSnapshot(manualChart());
        QJsonObject unknown = compact;
        unknown.insert("_snapshotFormat", "zeduza3");
        QCOMPARE(errorOf([&] { engine::compactSnapshot(unknown); }), snapshotError);

        QJsonObject broken = compact;
        QJsonObject input = broken.value("input").toObject();
        input.insert("lineStatesBottomUp", QJsonArray{7, 7, 7, 7, 7});
        broken.insert("input", input);
        QCOMPARE(errorOf([&] { engine::compactSnapshot(broken); }), snapshotError);

        // Builds the older stored form by hand: line states and pillars are numbered, but every
        // line keeps its other members. It comes back from compactSnapshot as it is, without being
        // raised to zeduza2, and still expands to the full chart.
        QJsonObject firstForm = manualChart();
        engine::validateSnapshotInput(firstForm, false);
        firstForm = engine::convertGanZhiFields(firstForm, false).toObject();
        firstForm.insert("_snapshotFormat", "zeduza1");
        QCOMPARE(engine::compactSnapshot(firstForm), firstForm);
        QCOMPARE(engine::expandSnapshot(firstForm), manualChart());

        // Without a format member nothing is unpacked, so even a _gz of 0, which is refused as a
        // marker elsewhere, passes through untouched.
        const QJsonObject malformed = json(R"({"linesBottomUp":3,"_gz":0})");
        QCOMPARE(engine::expandSnapshot(malformed), malformed);
    }

    // Each row takes a valid stored form and changes one part to another value that is valid by
    // itself, so the refusal can come only from its disagreement with the other parts.
    void contradictingPartsAreRefused_data()
    {
        QTest::addColumn<QJsonObject>("stored");
        const QJsonObject compact = engine::compactSnapshot(derivedChart());
        QCOMPARE(compact.value("_snapshotFormat").toString(), QStringLiteral("zeduza2"));

        QJsonObject state = compact;
        QJsonObject input = state.value("input").toObject();
        QJsonArray states = input.value("lineStatesBottomUp").toArray();
        QCOMPARE(states.at(0).toInt(), 7);
        // 7 is a resting yang and 6 a moving yin, so the first line now disagrees with the
        // hexagram's code. The array is used again for the last row, which needs this change
        // already made.
        states.replace(0, 6);
        input.insert("lineStatesBottomUp", states);
        state.insert("input", input);
        QTest::newRow("line state 7 to 6") << state;

        QJsonObject world = compact;
        QJsonObject primary = world.value("primaryHexagram").toObject();
        // Moves the world line up by one and wraps from 6 to 1, so the position stays in range and
        // always differs.
        primary.insert("shiPosition", primary.value("shiPosition").toInt() % 6 + 1);
        world.insert("primaryHexagram", primary);
        QTest::newRow("world line moved") << world;

        QJsonObject line = lineAt(compact, 2);
        const int number = line.value("_gz").toInt();
        QVERIFY(number >= 1);
        // A step of 12 keeps the branch, which repeats every 12, and shifts the stem by two. For
        // example 50, gui chou, becomes (49 + 12) % 60 + 1 = 2, yi chou. The check above matters
        // because toInt gives 0 for a missing number.
        line.insert("_gz", (number - 1 + 12) % 60 + 1);
        QTest::newRow("stem of a line shifted") << withLine(compact, 2, line);

        QJsonObject unchanged = compact;
        unchanged.insert("changedHexagram", QJsonValue());
        QTest::newRow("changed hexagram dropped") << unchanged;

        QJsonObject day = compact;
        QJsonObject calendar = day.value("calendar").toObject();
        QJsonObject dayPillar = calendar.value("dayPillar").toObject();
        // Takes the next pillar of the cycle and wraps 60 to 1, so the number itself stays valid.
        dayPillar.insert("_pz", dayPillar.value("_pz").toInt() % 60 + 1);
        calendar.insert("dayPillar", dayPillar);
        day.insert("calendar", calendar);
        QTest::newRow("day pillar of other spirits") << day;

        // The first stored form keeps every line whole; its parts must agree all the same.
        QJsonObject firstForm = derivedChart();
        engine::validateSnapshotInput(firstForm, false);
        firstForm = engine::convertGanZhiFields(firstForm, false).toObject();
        firstForm.insert("_snapshotFormat", "zeduza1");
        // Shows that the form expands correctly before the edit, so the refusal of this row comes
        // from the edit alone.
        QCOMPARE(engine::expandSnapshot(firstForm), derivedChart());
        input = firstForm.value("input").toObject();
        input.insert("lineStatesBottomUp", states);
        firstForm.insert("input", input);
        QTest::newRow("first form, line state 7 to 6") << firstForm;
    }

    void contradictingPartsAreRefused()
    {
        QFETCH(QJsonObject, stored);
        QCOMPARE(errorOf([&] { engine::expandSnapshot(stored); }), snapshotError);
        // The same contradiction must be found when the format stands beside the snapshot in a
        // record and not inside it.
        QJsonObject recordForm = stored;
        recordForm.remove("_snapshotFormat");
        QCOMPARE(errorOf([&] { engine::validateStoredSnapshot(recordForm, "zeduza4"); }), snapshotError);
    }

    // The member that holds the text picks the marker: text gives _pz, ganZhiText gives _gz, and
    // neither gives _sz. The number is the pair's place in the cycle of sixty, so 甲戌, stem 1 and
    // branch 11, is 11. Members outside the pillar, such as element, stay.
    void ganZhiObjectsCompact_data()
    {
        QTest::addColumn<QJsonObject>("object");
        QTest::addColumn<QJsonObject>("expected");
        QTest::newRow("pillar") << json(R"({"stem":"jia","branch":"zi","text":"甲子"})") << json(R"({"_pz":1})");
        QTest::newRow("line") << json(R"({"stem":"jia","branch":"xu","ganZhiText":"甲戌","element":"earth"})")
                              << json(R"({"_gz":11,"element":"earth"})");
        QTest::newRow("bare") << json(R"({"stem":"gui","branch":"hai"})") << json(R"({"_sz":60})");
        // Objects a single number could not restore stay spelled: a text of another pair, a pair
        // outside the cycle, two texts at once, a different letter case, a null stem. The pair wu
        // wu is valid, number 55, but the object already has a _gz that would clash with a new
        // marker.
        const char* unchanged[] = {
            R"({"stem":"jia","branch":"zi","text":"乙丑"})",
            R"({"stem":"jia","branch":"chou"})",
            R"({"stem":"jia","branch":"zi","text":"甲子","ganZhiText":"甲子"})",
            R"({"stem":"Jia","branch":"zi"})",
            R"({"stem":"wu","branch":"wu","_gz":3})",
            R"({"stem":null,"branch":"yin","text":"寅"})",
        };
        for (const char* text : unchanged)
            QTest::newRow(text) << json(text) << json(text);
    }

    void ganZhiObjectsCompact()
    {
        QFETCH(QJsonObject, object);
        QFETCH(QJsonObject, expected);
        QCOMPARE(engine::convertGanZhiFields(object, false).toObject(), expected);
        // The conversion must also reach objects nested in arrays and in other objects.
        const QJsonValue nested = engine::convertGanZhiFields(QJsonArray{QJsonObject{{"inner", object}}}, false);
        QCOMPARE(nested.toArray().at(0).toObject().value("inner").toObject(), expected);
    }

    // A marker must be a whole number from 1 to 60 and the only source of the pillar. A second
    // marker, or a stem or text beside it, would leave two answers, so these rows are refused too.
    void badMarkersFailToExpand_data()
    {
        QTest::addColumn<QJsonObject>("object");
        for (const char* text : {R"({"_gz":0})", R"({"_gz":61})", R"({"_pz":1.5})", R"({"_sz":"x"})",
                                 R"({"_gz":1,"_pz":1})", R"({"_gz":1,"stem":"jia"})", R"({"_pz":1,"text":"甲子"})"})
            QTest::newRow(text) << json(text);
    }

    void badMarkersFailToExpand()
    {
        QFETCH(QJsonObject, object);
        QCOMPARE(errorOf([&] { engine::convertGanZhiFields(object, true); }), snapshotError);
    }

    void hexagramEntriesAreNumberedAgainstTheTable()
    {
        QJsonObject snapshot{{"primaryHexagram", json(R"({"codeBottomUp":"100010","kingWenNumber":3,
            "name":"水雷屯","lowerTrigram":"zhen","upperTrigram":"kan","palaceTrigram":"kan"})")}};
        engine::convertHexagramFields(snapshot, false);
        // The code reads from the bottom, so 100 is the lower trigram zhen, number 4, and 010 the
        // upper one kan, number 6.
        QCOMPARE(snapshot.value("primaryHexagram").toObject(),
                 json(R"({"codeBottomUp":"100010","kingWenNumber":3,"name":3,"lowerTrigram":4,
                     "upperTrigram":6,"palaceTrigram":6})"));
        // The snapshot had no changed hexagram, and the conversion adds the member as null.
        QVERIFY(snapshot.contains("changedHexagram") && snapshot.value("changedHexagram").isNull());
        engine::convertHexagramFields(snapshot, true);
        QCOMPARE(snapshot.value("primaryHexagram").toObject().value("name").toString(), QStringLiteral("水雷屯"));
        QCOMPARE(snapshot.value("primaryHexagram").toObject().value("upperTrigram").toString(),
                 QStringLiteral("kan"));

        // The first two rows carry a number or name that does not belong to the code, the third a
        // code too short for a hexagram, and the last two a trigram outside 1 to 8.
        const char* bad[] = {
            R"({"codeBottomUp":"100010","kingWenNumber":4,"name":4})",
            R"({"codeBottomUp":"100010","kingWenNumber":3,"name":4})",
            R"({"codeBottomUp":"1000","kingWenNumber":3,"name":3})",
            R"({"codeBottomUp":"100010","lowerTrigram":0})",
            R"({"codeBottomUp":"100010","upperTrigram":9})",
        };
        for (const char* text : bad) {
            QJsonObject entry{{"changedHexagram", json(text)}};
            QCOMPARE(errorOf([&] { engine::convertHexagramFields(entry, true); }), snapshotError);
        }
        // An entry that is still spelled out is left alone when unpacking, even with a code that
        // names no hexagram, because it holds no number to look up.
        QJsonObject spelled{{"primaryHexagram", json(R"({"codeBottomUp":"1000","name":"x","lowerTrigram":"kan"})")}};
        const QJsonObject before = spelled.value("primaryHexagram").toObject();
        engine::convertHexagramFields(spelled, true);
        QCOMPARE(spelled.value("primaryHexagram").toObject(), before);
    }

    void lineStatesAreNumbered()
    {
        QJsonObject snapshot{{"input", QJsonObject{{"lineStatesBottomUp",
                                                    QJsonArray{"oldYang", "youngYin", "oldYin", "youngYang",
                                                               "oldYang", "youngYin"}}}}};
        engine::validateSnapshotInput(snapshot, false);
        // The outer parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(snapshot.value("input").toObject().value("lineStatesBottomUp").toArray(),
                 (QJsonArray{9, 8, 6, 7, 9, 8}));

        // Reading back accepts exactly six whole numbers from 6 to 9. The lists fail by a value
        // below, a value above, a fraction, and a missing sixth entry.
        for (const QJsonArray& states : {QJsonArray{5, 7, 7, 7, 7, 7}, QJsonArray{7, 7, 7, 7, 7, 10},
                                         QJsonArray{6.5, 7, 7, 7, 7, 7}, QJsonArray{7, 7, 7, 7, 7}}) {
            QJsonObject numbered{{"input", QJsonObject{{"lineStatesBottomUp", states}}}};
            QCOMPARE(errorOf([&] { engine::validateSnapshotInput(numbered, true); }), snapshotError);
        }
    }

    void strippedLinesComeBackWithTheirDefaults()
    {
        QJsonObject compact = engine::compactSnapshot(manualChart());
        QJsonObject line = lineAt(compact, 0);
        // The first line rests and hides no spirit, so the packed form omits both members;
        // expansion must give null for the one and an empty array for the other, not leave them
        // out.
        QVERIFY(!line.contains("changedLine") && !line.contains("hiddenSpirits"));
        const QJsonObject expanded = engine::expandSnapshot(compact);
        const QJsonObject first = lineAt(expanded, 0);
        QVERIFY(first.value("changedLine").isNull());
        QCOMPARE(first.value("hiddenSpirits").toArray(), QJsonArray());
        QVERIFY(first.value("flyingSpirit").isNull());

        // A relation the stars cannot name makes the stored chart unreadable.
        line = lineAt(compact, 1);
        line.insert("sixRelation", "friends");
        compact = withLine(compact, 1, line);
        QCOMPARE(errorOf([&] { engine::expandSnapshot(compact); }), snapshotError);
    }

    // Record format names are not the names used in _snapshotFormat. The body of snapshot form
    // zeduza2, without that member, is read as record format zeduza4, and the body of snapshot
    // form zeduza1 as record format zeduza3. Mixing the two sets would apply the wrong
    // conversions.
    void recordFormatsSelectTheTransforms()
    {
        const QJsonObject full = manualChart();
        QJsonObject stripped = engine::compactSnapshot(full);
        stripped.remove("_snapshotFormat");
        QCOMPARE(engine::validateStoredSnapshot(stripped, "zeduza4"), full);

        QJsonObject numbered = full;
        engine::validateSnapshotInput(numbered, false);
        QCOMPARE(engine::validateStoredSnapshot(engine::convertGanZhiFields(numbered, false).toObject(), "zeduza3"),
                 full);

        // Record format zeduza2 gives the line states their names back but leaves the _gz numbers
        // in place.
        const QJsonObject kept = engine::validateStoredSnapshot(engine::convertGanZhiFields(numbered, false)
                                                                    .toObject(),
                                                                "zeduza2");
        QVERIFY(lineAt(kept, 0).value("_gz").isDouble());
        QCOMPARE(kept.value("input").toObject().value("lineStatesBottomUp").toArray().at(0).toString(),
                 QStringLiteral("youngYang"));

        // An empty format and zeduza1 return the snapshot untouched, without looking at its own
        // format member or its odd input.
        const QJsonObject odd = json(R"({"_snapshotFormat":"zeduza9","input":7})");
        QCOMPARE(engine::validateStoredSnapshot(odd, ""), odd);
        QCOMPARE(engine::validateStoredSnapshot(odd, "zeduza1"), odd);
        // Format names must match exactly: another letter case, an unknown number or a leading
        // space is refused.
        for (const char* format : {"ZEDUZA2", "zeduza5", " zeduza1"})
            QCOMPARE(errorOf([&] { engine::validateStoredSnapshot(full, format); }), snapshotError);
    }

    // For list rows the calendar and both hexagrams are unpacked, while the line states stay
    // numbers and the format member stays in place. The result is therefore a mixed form, not a
    // full snapshot, though its other record members pass through.
    void recordRowsExpandOnlyWhatListsShow()
    {
        const QJsonObject compact = engine::compactSnapshot(derivedChart());
        const QJsonObject record = engine::expandRecordSnapshot(QJsonObject{{"id", "r"}, {"snapshot", compact}});
        QCOMPARE(record.value("id").toString(), QStringLiteral("r"));
        const QJsonObject snapshot = record.value("snapshot").toObject();
        QCOMPARE(snapshot.value("_snapshotFormat").toString(), QStringLiteral("zeduza2"));
        QCOMPARE(snapshot.value("calendar"), derivedChart().value("calendar"));
        QCOMPARE(snapshot.value("primaryHexagram"), derivedChart().value("primaryHexagram"));
        QCOMPARE(snapshot.value("changedHexagram"), derivedChart().value("changedHexagram"));
        QCOMPARE(snapshot.value("input").toObject().value("lineStatesBottomUp").toArray().at(0).toInt(), 7);

        // A record without a snapshot still gets one, with both hexagrams null, so a reader finds
        // those members in either case.
        const QJsonObject empty = engine::expandRecordSnapshot(QJsonObject{});
        QCOMPARE(empty.value("snapshot").toObject(),
                 (QJsonObject{{"primaryHexagram", QJsonValue()}, {"changedHexagram", QJsonValue()}}));
    }
};

SHIYUAN_TEST(SnapshotCodecTest)
#include "SnapshotCodecTest.moc"
