/*
 * Checks the text rendering of a computed hexagram chart in its two forms, a traditional column
 * layout and a spoken layout, character for character. One chart from the engine is the base;
 * tests alter copies of it through small helpers, then compare whole texts, single rows picked by
 * index, or the message of a refusal. A slot ending in _data supplies the rows for the slot of the
 * same name. One table also runs the renderer that reads JSON text against the one that reads Qt
 * objects, so a change to either must be matched in the other.
 */
#include "store/PlateText.h"
#include "store/PlateTextTree.h"
#include "engine/QtJsonText.h"
#include "ChartTable.h"
#include "engine/ChartEngine.h"
#include "support/ErrorText.h"
#include "support/TestRegistry.h"

#include <QJsonArray>
#include <QTest>

namespace {

const QString generic = QStringLiteral("备份内容无效或版本不支持，原资料未改动");

// 地雷复 moving to 山地剥 (lines 1 and 6), cast 2024-03-15 10:20: a void moving line, a hidden
// spirit, one matched star.
QJsonObject fixtureChart()
{
    // Computed on the first call and kept for the run. Callers get copies, so a test that alters
    // its chart leaves the next test's chart as the engine made it.
    static const QJsonObject chart = engine::computeChart(
        QJsonObject{{"time", "2024-03-15T10:20:00"}, {"lines", QJsonArray{9, 8, 8, 8, 8, 6}}});
    return chart;
}

QJsonObject with(QJsonObject object, const QString& key, const QJsonValue& value)
{
    // Undefined takes the key out, while a default QJsonValue() is null and is stored as null.
    // Rows below rely on the difference between a missing member and a null one.
    if (value.isUndefined())
        object.remove(key);
    else
        object.insert(key, value);
    return object;
}

QJsonObject withMember(const QJsonObject& chart, const QString& member, const QString& key, const QJsonValue& value)
{
    // toObject() gives an empty object when the member is missing or of another type, so the
    // result would then hold that member with this one key alone.
    return with(chart, member, with(chart.value(member).toObject(), key, value));
}

QStringList linesOf(const QString& text)
{
    // Empty parts are kept, so an index here is the row's place in the text, and a stray final
    // line break would show up as one more entry.
    return text.split(u'\n');
}

} // namespace

// Qt Test runs the private slots and feeds each the rows of its _data partner. Since Q_OBJECT
// stands in a .cpp file, the .moc include has to stay after the class.
class PlateTextTest : public QObject {
    Q_OBJECT

private slots:
    void traditionalText()
    {
        QCOMPARE(backup::plateText(fixtureChart(), false),
                 QStringLiteral("筮途排盘\n"
                                "干支：甲辰年、丁卯月、戊寅日、丁巳时\n"
                                "月建：卯　日辰：寅　旬空：申酉\n"
                                "本卦：地雷复　坤宫土　一世　世1应4\n"
                                "变卦：山地剥\n"
                                "六爻（上爻至初爻）：\n"
                                "朱雀　　　　　子孙癸酉金⚋空　Ｘ→　官鬼丙寅木\n"
                                "青龙　　　　　妻财癸亥水⚋\n"
                                "玄武　　　　　兄弟癸丑土⚋应\n"
                                "白虎　　　　　兄弟庚辰土⚋\n"
                                "螣蛇　伏父母乙巳火　官鬼庚寅木⚋\n"
                                "勾陈　　　　　妻财庚子水⚊世　〇→　兄弟乙未土\n"
                                "神煞：\n"
                                "桃花：卯（卦中未见）\n"
                                "驿马：申（卦中未见）\n"
                                "天乙贵人：丑、未（四爻）\n"
                                "禄神：巳（卦中未见）\n"
                                "文昌：申（卦中未见）\n"
                                "华盖：戌（卦中未见）"));
    }

    void accessibilityText()
    {
        // The same facts as the traditional text, with symbols turned into words: 世1应4 becomes
        // 世爻在初爻，应爻在四爻, and ⚋ with Ｘ becomes 阴爻发动，变阳. Quiet lines are named as quiet, and a closing
        // sentence is added that the traditional text does not have.
        QCOMPARE(backup::plateText(fixtureChart(), true),
                 QStringLiteral("排盘结果。\n"
                                "干支，甲辰年，丁卯月，戊寅日，丁巳时。\n"
                                "月建卯，日辰寅，旬空申、酉。\n"
                                "本卦地雷复，坤宫土，一世，世爻在初爻，应爻在四爻。\n"
                                "变卦山地剥。\n"
                                "以下按上爻到初爻朗读。\n"
                                "上爻，朱雀，本爻子孙癸酉金，阴爻发动，变阳，空亡，变爻官鬼丙寅木。\n"
                                "五爻，青龙，本爻妻财癸亥水，阴爻安静。\n"
                                "四爻，玄武，本爻兄弟癸丑土，阴爻安静，应爻。\n"
                                "三爻，白虎，本爻兄弟庚辰土，阴爻安静。\n"
                                "二爻，螣蛇，伏神父母乙巳火，本爻官鬼庚寅木，阴爻安静。\n"
                                "初爻，勾陈，本爻妻财庚子水，阳爻发动，变阴，世爻，变爻兄弟乙未土。\n"
                                "神煞，仅作记录，不解释吉凶。\n"
                                "桃花，卯，卦中未见。\n"
                                "驿马，申，卦中未见。\n"
                                "天乙贵人，丑、未，命中四爻，兄弟丑土。\n"
                                "禄神，巳，卦中未见。\n"
                                "文昌，申，卦中未见。\n"
                                "华盖，戌，卦中未见。\n"
                                "本工具只辅助记录与排盘，不提供吉凶判断。"));
    }

    // Formatter 1 adds the casting time and names the pillars 四柱; 2 and 3 give the same text.
    void formatterVersions()
    {
        const QJsonObject first = with(fixtureChart(), "formatterVersion", 1);
        const QStringList traditional = linesOf(backup::plateText(first, false));
        QCOMPARE(traditional.mid(1, 2), (QStringList{"起卦时间：2024年3月15日 10:20（中国标准时间）",
                                                     "四柱：甲辰年 丁卯月 戊寅日 丁巳时"}));
        // The casting time is one extra row, so the rows from index 3 on must equal those from
        // index 2 on in the unaltered text.
        QCOMPARE(traditional.mid(3), linesOf(backup::plateText(fixtureChart(), false)).mid(2));
        const QStringList spoken = linesOf(backup::plateText(first, true));
        QCOMPARE(spoken.mid(1, 2), (QStringList{"起卦时间，2024年3月15日，10时20分，中国标准时间。",
                                                "四柱，甲辰年，丁卯月，戊寅日，丁巳时。"}));
        // 2.0 is a double with a whole value and counts as version 2; refusals_data shows that 2.5
        // does not pass.
        for (const bool accessibility : {false, true})
            QCOMPARE(backup::plateText(with(fixtureChart(), "formatterVersion", 2.0), accessibility),
                     backup::plateText(fixtureChart(), accessibility));
    }

    // A casting time inside a daylight-saving gap of the machine's zone still renders (this suite
    // also runs under Shanghai time, where 1988-04-17 02:30 did not exist).
    void castingTimeInAZoneGap()
    {
        QJsonObject chart = with(fixtureChart(), "formatterVersion", 1);
        // Only localDateTime changes; the instant and the pillars stay those of 2024. The expected
        // row can therefore come only from this text, with its digits taken over as written.
        chart = withMember(chart, "input", "localDateTime", "1988-04-17T02:30:00");
        QCOMPARE(linesOf(backup::plateText(chart, false)).at(1),
                 QStringLiteral("起卦时间：1988年4月17日 02:30（中国标准时间）"));
    }

    void pillarTexts_data()
    {
        QTest::addColumn<QJsonObject>("calendar");
        QTest::addColumn<QString>("line");
        const QJsonObject pillar{{"text", "丁卯"}};
        // Year and hour are absent from this calendar and are skipped without leaving a separator
        // behind.
        QTest::newRow("objects") << QJsonObject{{"monthPillar", pillar}, {"dayPillar", QJsonObject{{"text", "戊寅"}}}}
                                 << "干支：丁卯月、戊寅日";
        // A null pillar is not an object, so the year falls back to yearBranch, and chen is
        // written 辰 without a stem. The month's fallback key is monthBuildBranch, not a name
        // patterned on the other three.
        QTest::newRow("branch keys when not objects")
            << QJsonObject{{"yearPillar", QJsonValue()}, {"yearBranch", "chen"}, {"monthBuildBranch", "mao"},
                           {"dayBranch", "yin"}, {"hourBranch", "si"}}
            << "干支：辰年、卯月、寅日、巳时";
        // An empty object is still an object, so monthBuildBranch is not consulted and the month
        // drops out. The day has no pillar member at all and does fall back to its branch.
        QTest::newRow("object without text is left out")
            << QJsonObject{{"monthPillar", QJsonObject{}}, {"monthBuildBranch", "mao"}, {"dayBranch", "yin"}}
            << "干支：寅日";
        QTest::newRow("neither") << QJsonObject{} << "干支：";
    }

    void pillarTexts()
    {
        QFETCH(QJsonObject, calendar);
        QFETCH(QString, line);
        // The calendar is replaced as a whole, so members a row does not name are missing rather
        // than left over from the fixture. Index 1 is the pillar row, right after the title.
        QCOMPARE(linesOf(backup::plateText(with(fixtureChart(), "calendar", calendar), false)).at(1), line);
    }

    void emptyVoidsAndMatches()
    {
        // With no void branches the label stays and nothing follows it; the row itself is not
        // dropped, so later rows keep their index.
        QJsonObject chart = withMember(fixtureChart(), "calendar", "xunKongBranches", QJsonArray());
        QCOMPARE(linesOf(backup::plateText(chart, false)).at(2), QStringLiteral("月建：卯　日辰：寅　旬空："));
        QCOMPARE(linesOf(backup::plateText(chart, true)).at(2), QStringLiteral("月建卯，日辰寅，旬空。"));
        // The lines still hold their two moving lines here. The wording depends on the empty
        // changedHexagram alone, not on a count of moving lines.
        chart = with(chart, "changedHexagram", QJsonObject());
        QCOMPARE(linesOf(backup::plateText(chart, false)).at(4), QStringLiteral("变卦：无动爻，无变卦"));
        QCOMPARE(linesOf(backup::plateText(chart, true)).at(4), QStringLiteral("无动爻，无变卦。"));
    }

    void refusals_data()
    {
        QTest::addColumn<QJsonObject>("chart");
        // Two expected messages for each chart, because the two forms do not read the same
        // members. An empty string means the text is produced.
        QTest::addColumn<QString>("traditionalError");
        QTest::addColumn<QString>("accessibilityError");
        const QJsonObject valid = fixtureChart();
        QTest::newRow("formatter 0") << with(valid, "formatterVersion", 0) << generic << generic;
        QTest::newRow("formatter 4") << with(valid, "formatterVersion", 4) << generic << generic;
        QTest::newRow("formatter as text") << with(valid, "formatterVersion", "3") << generic << generic;
        QTest::newRow("formatter 2.5") << with(valid, "formatterVersion", 2.5) << generic << generic;
        QTest::newRow("no formatter") << with(valid, "formatterVersion", QJsonValue::Undefined) << generic << generic;
        QTest::newRow("unknown stage") << withMember(valid, "primaryHexagram", "palaceStage", "sixth") << generic
                                       << generic;
        QJsonArray five = valid.value("linesBottomUp").toArray();
        // Removes the bottom line from a copy. Five lines are refused by both forms, not rendered
        // as a shorter plate.
        five.removeFirst();
        QTest::newRow("five lines") << with(valid, "linesBottomUp", five) << generic << generic;
        // 30 February does not exist, and version 1 prints the casting time, so it has to be
        // readable. The next row shows that version 3 accepts even "soon" there.
        QTest::newRow("formatter 1, bad time")
            << withMember(with(valid, "formatterVersion", 1), "input", "localDateTime", "2024-02-30T10:00:00")
            << generic << generic;
        QTest::newRow("formatter 3 ignores the time")
            << withMember(valid, "input", "localDateTime", "soon") << QString() << QString();
        // The spoken form names the line, as in 初爻, and has no name for 0. The traditional form
        // writes the number, as worldLineZeroIsWrittenAsADigit checks.
        QTest::newRow("world line 0: only spoken") << withMember(valid, "primaryHexagram", "shiPosition", 0)
                                                   << QString() << generic;
        QJsonArray stars = valid.value("shenSha").toArray();
        QJsonObject star = stars.at(2).toObject();
        // Position 7 lies past the six lines. The traditional form refuses it, while the spoken
        // form accepts the match, which brings its own matchedText.
        star.insert("matches", QJsonArray{QJsonObject{{"position", 7}, {"matchedText", "七爻"}}});
        stars.replace(2, star);
        QTest::newRow("star match at 7: only traditional") << with(valid, "shenSha", stars) << generic << QString();
    }

    void refusals()
    {
        QFETCH(QJsonObject, chart);
        QFETCH(QString, traditionalError);
        QFETCH(QString, accessibilityError);
        QCOMPARE(shiyuan::test::errorOf([&] { backup::plateText(chart, false); }), traditionalError);
        QCOMPARE(shiyuan::test::errorOf([&] { backup::plateText(chart, true); }), accessibilityError);
    }

    // The plate texts read from a snapshot's text are those of its Qt objects, character for
    // character, and refused alike; text holding what the tree leaves to Qt is declined.
    void textRoadMatchesObjectRoad_data()
    {
        QTest::addColumn<QJsonObject>("chart");
        QTest::addColumn<bool>("declined");
        for (const shiyuan::test::NamedChart& row : shiyuan::test::chartTable())
            QTest::newRow(row.name.constData()) << row.chart << false;
        const QJsonObject valid = fixtureChart();
        QTest::newRow("formatter 1") << with(valid, "formatterVersion", 1) << false;
        QTest::newRow("formatter 1, bad time")
            << withMember(with(valid, "formatterVersion", 1), "input", "localDateTime", "2024-02-30T10:00:00") << false;
        // Declined because of the fraction, before the version rule matters. The same value
        // written as the string "3" in the next row is read and then refused as the object road
        // refuses it.
        QTest::newRow("formatter 2.5") << with(valid, "formatterVersion", 2.5) << true;
        QTest::newRow("formatter as text") << with(valid, "formatterVersion", "3") << false;
        QTest::newRow("pillars as branch keys")
            << with(valid, "calendar",
                    QJsonObject{{"yearPillar", QJsonValue()}, {"yearBranch", "chen"}, {"monthBuildBranch", "mao"},
                                {"dayBranch", "yin"}, {"hourBranch", "si"}, {"xunKongBranches", QJsonArray{"xu", 3}}})
            << false;
        QTest::newRow("pillar without text") << withMember(valid, "calendar", "dayPillar", QJsonObject{}) << false;
        // One member is missing and the other null, so both kinds of absence go through the text
        // reader.
        QTest::newRow("no calendar, no changed hexagram")
            << with(with(valid, "calendar", QJsonValue::Undefined), "changedHexagram", QJsonValue()) << false;
        QTest::newRow("unknown stage") << withMember(valid, "primaryHexagram", "palaceStage", "sixth") << false;
        QTest::newRow("world line 0") << withMember(valid, "primaryHexagram", "shiPosition", 0) << false;
        QJsonArray lines = valid.value("linesBottomUp").toArray();
        // A number takes the place of the first line and the second gets members of the wrong
        // types. The row expects no fixed result, only that both roads agree on it.
        lines.replace(0, 5);
        QJsonObject odd = lines.at(1).toObject();
        odd.insert("sixSpirit", 3);
        odd.insert("hiddenSpirits", QJsonObject{{"a", 1}});
        odd.insert("moving", "yes");
        odd.insert("changedLine", QJsonArray{1});
        lines.replace(1, odd);
        QTest::newRow("lines of other types") << with(valid, "linesBottomUp", lines) << false;
        // Reuses the array with its odd lines, so this row has a wrong count and wrong types at
        // once.
        lines.removeLast();
        QTest::newRow("five lines") << with(valid, "linesBottomUp", lines) << false;
        QJsonArray stars = valid.value("shenSha").toArray();
        QJsonObject star = stars.at(2).toObject();
        // The first match has a position but a number for its text, the second has neither member.
        star.insert("matches", QJsonArray{QJsonObject{{"position", 2}, {"matchedText", 4}}, QJsonObject{}});
        stars.replace(2, star);
        QTest::newRow("star match without position") << with(valid, "shenSha", stars) << false;
        star.insert("matches", QJsonArray{QJsonObject{{"position", 6}}});
        star.insert("values", QJsonObject{});
        star.remove("name");
        stars.replace(2, star);
        // Adds an entry that is not an object, beside a star without a name and with an object
        // where its values should be.
        stars.append(7);
        QTest::newRow("stars of other types") << with(valid, "shenSha", stars) << false;
        // No renderer row above uses a member called weight, yet a fraction there makes the whole
        // text declined.
        QTest::newRow("fraction in another member") << with(valid, "weight", 1.5) << true;
    }

    void textRoadMatchesObjectRoad()
    {
        QFETCH(QJsonObject, chart);
        QFETCH(bool, declined);
        const QByteArray text = engine::compactQtJson(chart);
        std::optional<backup::PlateTexts> texts;
        const QString error =
            shiyuan::test::errorOf([&] { texts = backup::plateTextsOfText(std::string_view(text.constData(), text.size())); });
        // Declining is a third outcome beside text and refusal: no texts and no error. It must not
        // be mistaken for a refusal, which throws.
        if (declined) {
            QVERIFY(!texts && error.isEmpty());
            return;
        }
        QString expected = shiyuan::test::errorOf([&] { backup::plateText(chart, false); });
        if (expected.isEmpty())
            expected = shiyuan::test::errorOf([&] { backup::plateText(chart, true); });
        QCOMPARE(error, expected);
        if (!expected.isEmpty())
            return;
        QVERIFY(texts);
        QCOMPARE(texts->traditional, backup::plateText(chart, false));
        QCOMPARE(texts->spoken, backup::plateText(chart, true));
    }

    void worldLineZeroIsWrittenAsADigit()
    {
        // Pins the traditional row for the chart whose spoken form refusals_data lists as refused.
        const QJsonObject chart = withMember(fixtureChart(), "primaryHexagram", "shiPosition", 0);
        QCOMPARE(linesOf(backup::plateText(chart, false)).at(3), QStringLiteral("本卦：地雷复　坤宫土　一世　世0应4"));
    }
};

SHIYUAN_TEST(PlateTextTest)
#include "PlateTextTest.moc"
