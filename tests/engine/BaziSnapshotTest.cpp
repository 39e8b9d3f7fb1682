/*
 * Checks the snapshot builder from its cycle arithmetic and lookup table up to whole charts that
 * are built and compared. The helpers assemble a JSON snapshot, optionally add luck and input
 * data, and run the builder on a copy, so a shared base chart can serve many rows. Most chart
 * tests start from 甲子 丙寅 戊辰 庚申, whose day stem 戊 is the reference for the expected ten gods.
 * Rejected snapshots must raise one exact error message, which the failure helper compares.
 */
#include "engine/BaziAnnotationTable.h"
#include "engine/BaziCycle.h"
#include "engine/BaziSnapshot.h"
#include "support/TestRegistry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <stdexcept>

namespace {

// Malformed text, or JSON whose root is not an object, yields an empty object instead of an error,
// so a typo in a literal shows up only as missing keys.
QJsonObject parse(const char* json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

QStringList split(const char* text)
{
    return QString::fromUtf8(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

QJsonArray strings(const char* text)
{
    return QJsonArray::fromStringList(split(text));
}

// A snapshot with the six version values and the given pillars ("-" for a null pillar).
QJsonObject chart(const char* pillars, bool annotated = true)
{
    QJsonObject s = parse(R"({"schemaVersion":1,"engineVersion":"1.0.0","ruleVersion":"bazi-cn-v1",
        "calendarVersion":"calendar-1.5.0","timeDataVersion":"iana-2025c","solarVersion":"noaa-meeus-eot-v1"})");
    QJsonArray list;
    // The number of names sets the number of pillars, which is how the three-pillar and
    // five-pillar rows are made. "-" becomes a JSON null and still occupies its position.
    for (const QString& name : split(pillars))
        list.append(name == QLatin1String("-") ? QJsonValue() : QJsonValue(QJsonObject{{"name", name}}));
    s.insert("pillars", list);
    // This key switches on the stars and relations; a chart made with annotated set to false gets
    // neither.
    if (annotated)
        s.insert("extra", QJsonObject{{"神煞关系版本", "bazi-annotations-v4"}});
    return s;
}

// The builder edits its argument in place. Taking the snapshot by value keeps the caller's object
// unchanged.
QJsonObject built(QJsonObject snapshot)
{
    engine::buildBaziSnapshot(snapshot);
    return snapshot;
}

// A null entry or an index past the end comes back as an empty object, so absence itself has to be
// tested on the array, as absentPillars does.
QJsonObject pillar(const QJsonObject& snapshot, int i)
{
    return snapshot.value("pillars").toArray().at(i).toObject();
}

// True only for a std::runtime_error with exactly this message. Another message gives false, and
// an exception of another type escapes to the caller.
bool fails(QJsonObject snapshot)
{
    try {
        engine::buildBaziSnapshot(snapshot);
    } catch (const std::runtime_error& e) {
        return QString::fromUtf8(e.what()) == QStringLiteral("备份中的八字资料无效");
    }
    return false;
}

// A null input leaves the "input" key out, whereas "{}" stores an empty object.
QJsonObject withLuck(QJsonObject snapshot, const char* luck, const char* input = nullptr)
{
    snapshot.insert("luck", parse(luck));
    if (input)
        snapshot.insert("input", parse(input));
    return snapshot;
}

} // namespace

// Qt Test runs the private slots and feeds each one from the slot of the same name ending in
// _data, where there is one. Because Q_OBJECT is used in a .cpp file, the generated .moc has to be
// included after the class.
class BaziSnapshotTest : public QObject {
    Q_OBJECT

private slots:
    void sexagenaryNames()
    {
        QCOMPARE(engine::sexagenaryIndex("甲子"), 0);
        QCOMPARE(engine::sexagenaryIndex("乙丑"), 1);
        QCOMPARE(engine::sexagenaryIndex("甲戌"), 10);
        // The index must agree with both cycles: 56 mod 10 is 6, the stem 庚, and 56 mod 12 is 8,
        // the branch 申.
        QCOMPARE(engine::sexagenaryIndex("庚申"), 56);
        QCOMPARE(engine::sexagenaryIndex("癸亥"), 59);
        for (int n = 0; n < 60; ++n)
            QCOMPARE(engine::sexagenaryIndex(engine::sexagenaryText(n)), n);
        // Any integer is reduced into 0 to 59, negatives included: -121 plus 180 is 59, which is
        // 癸亥.
        QCOMPARE(engine::sexagenaryText(-1), QStringLiteral("癸亥"));
        QCOMPARE(engine::sexagenaryText(60), QStringLiteral("甲子"));
        QCOMPARE(engine::sexagenaryText(-121), QStringLiteral("癸亥"));
        // 甲丑 has a valid stem and branch, but their indexes 0 and 1 differ in parity, a pairing
        // the sixty-name cycle never reaches. The others have the wrong length, the wrong order or
        // foreign characters.
        for (const char* bad : {"甲丑", "甲", "甲子丑", "", "子甲", "ab"})
            QVERIFY_THROWS_EXCEPTION(std::runtime_error, engine::sexagenaryIndex(QString::fromUtf8(bad)));
    }

    // The table is data; check it against the rules it encodes.
    void annotationTableFollowsItsRules()
    {
        const QJsonObject t = engine::baziAnnotationTable();
        const QStringList gods = split("比肩 劫财 食神 伤官 偏财 正财 七杀 正官 偏印 正印");
        // Comparing the whole first row also proves that it has exactly ten entries, which the
        // loop below would not notice.
        QCOMPARE(t.value("tenGods").toArray().at(0).toArray().toVariantList(), QVariant(gods).toList());
        // The row is the element relation computed below; the column is 0 when both stems have the
        // same parity and 1 when they differ.
        const char* const names[5][2] = {{"比肩", "劫财"}, {"食神", "伤官"}, {"偏财", "正财"},
                                          {"七杀", "正官"}, {"偏印", "正印"}};
        const QStringList stages = split("长生 沐浴 冠带 临官 帝旺 衰 病 死 墓 绝 胎 养");
        // One starting branch for each stem in stem order: the place where that stem is at 长生.
        const QString starts = QStringLiteral("亥午寅酉寅酉巳子申卯");
        for (int d = 0; d < 10; ++d) {
            for (int x = 0; x < 10; ++x) {
                // 0 same element, 1 d produces x, 2 d controls x, 3 x controls d, 4 x produces d.
                const int relation = engine::baziMod(x / 2 - d / 2, 5);
                // Halving a stem index gives its element. For day stem 戊 (4) and 甲 (0), 0 - 2 is
                // -2, which wraps to 3; both indexes are even, so the result is 七杀.
                const QString expected = QString::fromUtf8(names[relation][d % 2 == x % 2 ? 0 : 1]);
                QCOMPARE(t.value("tenGods").toArray().at(d).toArray().at(x).toString(), expected);
            }
            const int start = engine::baziBranches().indexOf(starts.at(d));
            for (int b = 0; b < 12; ++b) {
                // Even stems count forward through the branches and odd stems backward. At 子 (0),
                // 甲 starting from 亥 (11) gives -11, wrapped to 1, 沐浴; 乙 starting from 午 (6) gives
                // 6, 病.
                const int stage = d % 2 == 0 ? engine::baziMod(b - start, 12) : engine::baziMod(start - b, 12);
                QCOMPARE(t.value("terrains").toArray().at(d).toArray().at(b).toString(), stages.at(stage));
            }
        }
        const QJsonArray sounds = t.value("sounds").toArray();
        QCOMPARE(sounds.size(), 60);
        // Two neighbouring names of the cycle share one sound, so stepping by two compares each
        // such pair once.
        for (int i = 0; i < 60; i += 2)
            QCOMPARE(sounds.at(i), sounds.at(i + 1));
        QCOMPARE(sounds.at(58).toString(), QStringLiteral("大海水"));
        QCOMPARE(t.value("hidden").toArray().size(), 12);
        QCOMPARE(t.value("stemElements").toArray().size(), 10);
        QCOMPARE(t.value("branchElements").toArray().size(), 12);
    }

    // The day stem 戊 sets tenGod, the gods in hidden, and terrain, while selfTerrain uses the
    // pillar's own stem. At 申 (8), 戊 from 寅 (2) is at stage 6, 病, but 庚 from 巳 (5) is at stage 3,
    // 临官. The void branches are the two its run of ten names leaves out: 庚申 is in the run 50 to
    // 59, from 甲寅 to 癸亥, which lacks 子 and 丑.
    void pillarAnnotations_data()
    {
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("tenGod");
        QTest::addColumn<QJsonArray>("hidden");
        QTest::addColumn<QString>("terrain");
        QTest::addColumn<QString>("selfTerrain");
        QTest::addColumn<QString>("sound");
        QTest::addColumn<QString>("voidBranches");
        QTest::newRow("甲子") << 0 << "七杀" << QJsonArray{"癸 正财（本气）"} << "胎" << "沐浴" << "海中金" << "戌亥";
        QTest::newRow("丙寅") << 1 << "偏印" << QJsonArray{"甲 七杀（本气）", "丙 偏印（中气）", "戊 比肩（余气）"}
                              << "长生" << "长生" << "炉中火" << "戌亥";
        QTest::newRow("戊辰") << 2 << "日主" << QJsonArray{"戊 比肩（本气）", "乙 正官（中气）", "癸 正财（余气）"}
                              << "冠带" << "冠带" << "大林木" << "戌亥";
        QTest::newRow("庚申") << 3 << "食神" << QJsonArray{"庚 食神（本气）", "壬 偏财（中气）", "戊 比肩（余气）"}
                              << "病" << "临官" << "石榴木" << "子丑";
    }

    void pillarAnnotations()
    {
        QFETCH(int, position);
        const QJsonObject p = pillar(built(chart("甲子 丙寅 戊辰 庚申")), position);
        QTEST(p.value("tenGod").toString(), "tenGod");
        QTEST(p.value("hidden").toArray(), "hidden");
        QTEST(p.value("terrain").toString(), "terrain");
        QTEST(p.value("selfTerrain").toString(), "selfTerrain");
        QTEST(p.value("sound").toString(), "sound");
        QTEST(p.value("voidBranches").toString(), "voidBranches");
        const QString name = p.value("name").toString();
        const QJsonObject t = engine::baziAnnotationTable();
        // Compared with the table's own entry, so this proves that the right index is looked up,
        // not that the table's value is correct.
        QCOMPARE(p.value("stemElement"),
                 t.value("stemElements").toArray().at(engine::baziStems().indexOf(name.at(0))));
        QCOMPARE(p.value("branchElement"),
                 t.value("branchElements").toArray().at(engine::baziBranches().indexOf(name.at(1))));
        QVERIFY(p.value("stars").isArray());
    }

    void palacesLuckRelations()
    {
        const QJsonObject forward = built(withLuck(chart("甲子 丙寅 戊辰 庚申"), R"({"forward":true})"));
        const QJsonObject extra = forward.value("extra").toObject();
        // The month pillar alone determines this one: 丙寅 moves one stem on to 丁 and three branches
        // on to 巳.
        QCOMPARE(extra.value("胎元").toString(), QStringLiteral("丁巳"));
        QCOMPARE(extra.value("命宫").toString(), QStringLiteral("辛未"));
        QCOMPARE(extra.value("身宫").toString(), QStringLiteral("乙亥"));
        QCOMPARE(extra.value("附加规则").toString(), QStringLiteral("Calendar 1.5.0 子平宫位法"));
        // Thirteen pillars follow the month pillar without including it. 丙寅 has index 2, so
        // forward runs from 3 to 15, and backward runs 1, 0, then 59 down to 49.
        QCOMPARE(forward.value("luck").toObject().value("pillars").toArray(),
                 strings("丁卯 戊辰 己巳 庚午 辛未 壬申 癸酉 甲戌 乙亥 丙子 丁丑 戊寅 己卯"));
        // isNull is false for a missing key, so this requires that the build has stored "input" as
        // an explicit null.
        QVERIFY(forward.value("input").isNull()); // read for the luck wording, left behind

        const QJsonObject backward = built(withLuck(chart("甲子 丙寅 戊辰 庚申"), R"({"forward":false})"));
        QCOMPARE(backward.value("luck").toObject().value("pillars").toArray(),
                 strings("乙丑 甲子 癸亥 壬戌 辛酉 庚申 己未 戊午 丁巳 丙辰 乙卯 甲寅 癸丑"));
        const QJsonObject wrapping = built(withLuck(chart("甲子 乙丑 戊辰 庚申"), R"({"forward":false})"));
        QCOMPARE(wrapping.value("luck").toObject().value("pillars").toArray(),
                 strings("甲子 癸亥 壬戌 辛酉 庚申 己未 戊午 丁巳 丙辰 乙卯 甲寅 癸丑 壬子"));
        // The same chart is listed text by text in BaziRelationsTest, where it has these seven
        // relations.
        QCOMPARE(forward.value("relations").toArray().size(), 7);
    }

    // Each result depends only on certain pillars. Ten gods and terrain need the day, 胎元 and the
    // luck pillars need the month, and 命宫 is left out when month, day or hour is absent. An
    // unknown ten god or terrain becomes placeholder text, while an unknown palace has no key at
    // all.
    void absentPillars()
    {
        const QJsonObject noDay = built(chart("甲子 丙寅 - 庚申"));
        QCOMPARE(pillar(noDay, 0).value("tenGod").toString(), QStringLiteral("日主待定"));
        QCOMPARE(pillar(noDay, 0).value("terrain").toString(), QStringLiteral("待定"));
        QCOMPARE(pillar(noDay, 1).value("hidden").toArray().at(0).toString(), QStringLiteral("甲 待定（本气）"));
        QVERIFY(noDay.value("pillars").toArray().at(2).isNull());
        QCOMPARE(noDay.value("extra").toObject().value("胎元").toString(), QStringLiteral("丁巳"));
        QVERIFY(!noDay.value("extra").toObject().contains("命宫"));
        QVERIFY(!noDay.value("extra").toObject().contains("身宫"));

        const QJsonObject noHour = built(chart("甲子 丙寅 戊辰 -"));
        QVERIFY(!noHour.value("extra").toObject().contains("命宫"));
        QVERIFY(noHour.value("extra").toObject().contains("胎元"));
        QCOMPARE(pillar(noHour, 0).value("tenGod").toString(), QStringLiteral("七杀"));

        const QJsonObject noMonth = built(withLuck(chart("甲子 - 戊辰 庚申"), R"({"forward":true})"));
        QVERIFY(!noMonth.value("extra").toObject().contains("胎元"));
        QVERIFY(!noMonth.value("extra").toObject().contains("命宫"));
        // Comparing the whole object shows that nothing else was added to luck either.
        QCOMPARE(noMonth.value("luck").toObject(), parse(R"({"forward":true})")); // no luck pillars
    }

    void storedValuesWinAndLookupsLeaveNulls()
    {
        QJsonObject s = chart("甲子 丙寅 戊辰 庚申", false);
        QJsonArray pillars = s.value("pillars").toArray();
        pillars.replace(0, QJsonObject{{"name", "甲子"}, {"sound", "自定"}});
        s.insert("pillars", pillars);
        // The numbers 1 and 2 are not pillar names; their survival shows that a stored list is
        // neither recalculated nor checked.
        s.insert("luck", parse(R"({"forward":true,"pillars":[1,2]})"));
        const QJsonObject b = built(s);
        QCOMPARE(pillar(b, 0).value("sound").toString(), QStringLiteral("自定"));
        QCOMPARE(b.value("luck").toObject().value("pillars").toArray(), (QJsonArray{1, 2}));
        // Without the annotation version: no stars, no relations, and the version stands as null.
        QVERIFY(!pillar(b, 0).contains("stars"));
        QVERIFY(!b.contains("relations"));
        QVERIFY(b.value("extra").toObject().contains("神煞关系版本"));
        QVERIFY(b.value("extra").toObject().value("神煞关系版本").isNull());

        // Without luck data the lookup leaves a null "luck", and "input" is never touched because
        // there is no wording to produce.
        const QJsonObject noLuck = built(chart("甲子 丙寅 戊辰 庚申"));
        QVERIFY(noLuck.contains("luck") && noLuck.value("luck").isNull());
        QVERIFY(!noLuck.contains("input"));

        // An empty luck object differs from an absent one: it gains a null "forward", and with no
        // direction no pillars are listed.
        const QJsonObject noForward = built(withLuck(chart("甲子 丙寅 戊辰 庚申"), "{}"));
        QVERIFY(noForward.value("luck").toObject().contains("forward"));
        QVERIFY(noForward.value("luck").toObject().value("forward").isNull());
        QVERIFY(!noForward.value("luck").toObject().contains("pillars"));

        QJsonObject asDouble = chart("甲子 丙寅 戊辰 庚申");
        // JSON numbers compare by value, so 1.0 is accepted, while the text "1" is rejected among
        // the invalid snapshots.
        asDouble.insert("schemaVersion", 1.0);
        QVERIFY(!fails(asDouble));
    }

    // The first element of _ex selects the wording: 2 for pillars only, 1 for a manual start, 0
    // for a calculated start. The calculated form also reads forward and startCivil from luck, and
    // the start method from the input rules.
    void luckWording_data()
    {
        QTest::addColumn<QJsonObject>("snapshot");
        QTest::addColumn<QString>("expected"); // empty: the build fails
        const QJsonObject base = chart("甲子 丙寅 戊辰 庚申");
        const char* nine = R"(["0","7","12","3","20","立春","2001-02-04 08:28:00","123456"])";
        // The extra text is pasted straight after the array, so it has to begin with a comma
        // unless it is empty.
        auto luck = [&](const QString& ex, const char* more, const char* input) {
            const QString text = QStringLiteral("{\"_ex\":%1%2}").arg(ex, QString::fromUtf8(more));
            return withLuck(base, text.toUtf8().constData(), input);
        };
        // Swaps the opening bracket for "[0,", giving code 0 followed by the eight strings: years,
        // months, days, hours, minutes, term name, term time and seconds.
        const QString full = QStringLiteral("[0,") + QString::fromUtf8(nine).mid(1);
        // Code 2 does not look at manualStart, so the number 5 does no harm here.
        QTest::newRow("pillars only") << luck("[2]", "", R"({"manualStart":5})")
                                      << "仅排列大运干支；精确交运时间待补。";
        QTest::newRow("manual start") << luck("[1]", "", R"({"manualStart":"2001-02-03T04:05:06"})")
                                      << "人工指定交运：2001-02-03 04:05:06（中国标准时间）";
        QTest::newRow("manual start missing") << luck("[1]", "", "{}") << "";
        // forward set to false words the term as 前一节 and true as 后一节; the start method changes
        // only the conversion phrase.
        QTest::newRow("backward seconds")
            << luck(full, R"(,"forward":false,"startCivil":"2001-12-31T10:00:00")",
                    R"({"rules":{"startMethod":"seconds"}})")
            << "出生后0年7月12日3时20分起运；前一节立春 2001-02-04 08:28:00；节间隔123456秒；"
               "三日折一年，按秒分段折算；交运 2001-12-31 10:00:00（中国标准时间）";
        QTest::newRow("forward traditional")
            << luck(full, R"(,"forward":true,"startCivil":"2001-12-31T10:00:00")",
                    R"({"rules":{"startMethod":"traditionalPeriods"}})")
            << "出生后0年7月12日3时20分起运；后一节立春 2001-02-04 08:28:00；节间隔123456秒；"
               "传统天数与时辰折算；交运 2001-12-31 10:00:00（中国标准时间）";
        QTest::newRow("numbers instead of strings")
            << luck("[0,0,7,12,3,20,\"立春\",\"2001-02-04 08:28:00\",\"123456\"]",
                    R"(,"forward":false,"startCivil":"2001-12-31T10:00:00")", R"({"rules":{"startMethod":"seconds"}})")
            << "";
        QTest::newRow("other start method")
            << luck(full, R"(,"forward":false,"startCivil":"2001-12-31T10:00:00")", R"({"rules":{"startMethod":"x"}})")
            << "";
        QTest::newRow("start time not a string")
            << luck(full, R"(,"forward":false,"startCivil":5)", R"({"rules":{"startMethod":"seconds"}})") << "";
        // With no forward key the direction is unknown, and the build fails instead of choosing
        // one.
        QTest::newRow("forward not a bool")
            << luck(full, R"(,"startCivil":"2001-12-31T10:00:00")", R"({"rules":{"startMethod":"seconds"}})") << "";
        // An explanation already beside _ex is refused, even though its text equals what code 2
        // would produce.
        QTest::newRow("beside explanation") << luck("[2]", R"(,"explanation":"仅排列大运干支；精确交运时间待补。")", "{}")
                                            << "";
        QTest::newRow("empty") << luck("[]", "", "{}") << "";
        QTest::newRow("not an array") << luck("2", "", "{}") << "";
        QTest::newRow("unknown code") << luck("[3]", "", "{}") << "";
    }

    void luckWording()
    {
        QFETCH(QJsonObject, snapshot);
        QFETCH(QString, expected);
        if (expected.isEmpty()) {
            QVERIFY(fails(snapshot));
            return;
        }
        const QJsonObject luck = built(snapshot).value("luck").toObject();
        QCOMPARE(luck.value("explanation").toString(), expected);
        // The code array is consumed: only the finished wording remains in the result.
        QVERIFY(!luck.contains("_ex"));
    }

    void invalidSnapshots_data()
    {
        QTest::addColumn<QJsonObject>("snapshot");
        const QJsonObject good = chart("甲子 丙寅 戊辰 庚申");
        for (const char* key : {"schemaVersion", "engineVersion", "ruleVersion", "calendarVersion", "timeDataVersion",
                                "solarVersion"}) {
            QJsonObject missing = good;
            missing.remove(key);
            QTest::addRow("missing %s", key) << missing;
        }
        QJsonObject wrong = good;
        wrong.insert("schemaVersion", "1");
        QTest::newRow("version as text") << wrong;
        // Restarting from the good chart keeps a single fault in each row, so one rejection cannot
        // hide another.
        wrong = good;
        wrong.insert("ruleVersion", "bazi-cn-v2");
        QTest::newRow("other rules") << wrong;
        QTest::newRow("three pillars") << chart("甲子 丙寅 戊辰");
        QTest::newRow("five pillars") << chart("甲子 丙寅 戊辰 庚申 甲子");
        QTest::newRow("mixed parity") << chart("甲丑 丙寅 戊辰 庚申");
        QTest::newRow("one character") << chart("甲 丙寅 戊辰 庚申");
        QJsonObject noPillars = good;
        noPillars.remove("pillars");
        QTest::newRow("no pillars") << noPillars;
        // Null is left out of these entries because it is the valid form of an absent pillar.
        for (const QJsonValue& entry : {QJsonValue("甲子"), QJsonValue(1), QJsonValue(QJsonObject{}),
                                        QJsonValue(QJsonObject{{"name", 1}}), QJsonValue(QJsonArray{"甲子"})}) {
            QJsonObject s = good;
            QJsonArray pillars = s.value("pillars").toArray();
            pillars.replace(3, entry);
            s.insert("pillars", pillars);
            // The entry is wrapped in an array because a JSON document needs an array or object at
            // its root; the compact text then gives each row its own name.
            QTest::addRow("hour entry %s", QJsonDocument(QJsonArray{entry}).toJson(QJsonDocument::Compact).constData())
                << s;
        }
    }

    void invalidSnapshots()
    {
        QFETCH(QJsonObject, snapshot);
        QVERIFY(fails(snapshot));
    }

    void mergeKeepsPresentKeys()
    {
        // A key holding null counts as present, so "a" stays null and only "c" is copied. This is
        // why stored values win over derived ones.
        QJsonObject target = parse(R"({"a":null,"b":1})");
        engine::mergeMissingKeys(target, parse(R"({"a":2,"b":2,"c":3})"));
        QCOMPARE(target, parse(R"({"a":null,"b":1,"c":3})"));
    }
};

SHIYUAN_TEST(BaziSnapshotTest)
#include "BaziSnapshotTest.moc"
