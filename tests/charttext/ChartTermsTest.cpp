/*
 * Checks how engine keys and chart JSON become the Chinese text a user reads: single terms, line
 * terms, marks, case titles, header texts and palace texts. Most slots are table driven: a
 * `_data()` slot fills rows, and the slot of the same name runs once per row and reads the columns
 * by name, so a column name must match its QFETCH variable. Header and na jia checks take whole
 * charts from chartfixtures, while the others build just the JSON members they need. No data is
 * kept in the class, so the slots do not depend on each other's order.
 */
#include "ChartFixtures.h"
#include "charttext/CaseText.h"
#include "charttext/ChartTables.h"
#include "charttext/ChartTerms.h"
#include "charttext/HeaderTexts.h"
#include "support/TestRegistry.h"

#include <QTest>

using namespace charttext;

class ChartTermsTest : public QObject {
    Q_OBJECT

private slots:
    // Known keys are translated and everything else comes back unchanged, so text that is already
    // Chinese passes through untouched.
    void termsOfKeys_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        // "wu" is the key of both the stem 戊 and the branch 午. A lookup without context answers
        // with the branch, so code that shows a stem cannot rely on chartTermText for this key.
        QTest::newRow("wu is the branch") << "wu" << "午";
        QTest::newRow("first stem") << "jia" << "甲";
        QTest::newRow("last stem") << "gui" << "癸";
        QTest::newRow("last branch") << "hai" << "亥";
        QTest::newRow("element") << "metal" << "金";
        QTest::newRow("relation") << "wealth" << "妻财";
        QTest::newRow("spirit") << "tengShe" << "螣蛇";
        QTest::newRow("trigram") << "kun" << "坤";
        // Keys are matched by exact case: "zi" is a branch key, but "Zi" is unknown and is
        // returned as it stands.
        QTest::newRow("case matters") << "Zi" << "Zi";
        QTest::newRow("unknown key") << "dragonGate" << "dragonGate";
        QTest::newRow("empty key") << "" << "";
        QTest::newRow("already Chinese") << "妻财" << "妻财";
    }

    void termsOfKeys()
    {
        QFETCH(QString, key);
        QFETCH(QString, text);
        QCOMPARE(chartTermText(key), text);
    }

    // Rows: line element; columns: palace element wood, fire, earth, metal, water.
    void relationRule_data()
    {
        QTest::addColumn<QString>("lineElement");
        QTest::addColumn<QStringList>("relations");
        // A cell names what the line is to the palace. A wood line in a fire palace feeds it, so
        // it is "parents"; in an earth palace it controls it, so it is "officials". Each following
        // row is the one above moved one place to the right, with the last entry wrapping to the
        // front.
        QTest::newRow("wood") << "wood" << QStringList{"siblings", "parents", "officials", "wealth", "offspring"};
        QTest::newRow("fire") << "fire" << QStringList{"offspring", "siblings", "parents", "officials", "wealth"};
        QTest::newRow("earth") << "earth" << QStringList{"wealth", "offspring", "siblings", "parents", "officials"};
        QTest::newRow("metal") << "metal" << QStringList{"officials", "wealth", "offspring", "siblings", "parents"};
        QTest::newRow("water") << "water" << QStringList{"parents", "officials", "wealth", "offspring", "siblings"};
    }

    void relationRule()
    {
        QFETCH(QString, lineElement);
        QFETCH(QStringList, relations);
        // This order must stay the same as the column order of the table, since both lists are
        // read with the same index.
        const QStringList palaces{"wood", "fire", "earth", "metal", "water"};
        for (int i = 0; i < 5; ++i)
            QCOMPARE(sixRelationOf(lineElement, palaces.at(i)), relations.at(i));
        // An unknown element on either side gives an empty text. It is not handed back like an
        // unknown key in chartTermText.
        QCOMPARE(sixRelationOf(lineElement, "stone"), QString());
        QCOMPARE(sixRelationOf("stone", lineElement), QString());
    }

    void lineTerms_data()
    {
        QTest::addColumn<QJsonObject>("line");
        QTest::addColumn<bool>("fullRelation");
        QTest::addColumn<bool>("withStem");
        QTest::addColumn<QString>("text");
        const QJsonObject wealth{{"sixRelation", "wealth"}, {"stem", "jia"}, {"branch", "zi"}, {"element", "water"}};
        // Stem and branch share the key "wu" here, so the row using this line shows that each
        // member is read by its role: 戊 for the stem and 午 for the branch.
        const QJsonObject fireWu{{"sixRelation", "offspring"}, {"stem", "wu"}, {"branch", "wu"}, {"element", "fire"}};
        QTest::newRow("full") << wealth << true << false << "妻财子水";
        // The short form cuts the relation to one character, 妻财 to 财, and leaves branch and
        // element as they are.
        QTest::newRow("short") << wealth << false << false << "财子水";
        QTest::newRow("with stem") << wealth << true << true << "妻财甲子水";
        QTest::newRow("stem wu is 戊") << fireWu << true << true << "子孙戊午火";
        QJsonObject unnamed = wealth;
        unnamed.insert("sixRelation", "cousins");
        // The two forms treat an unknown relation differently: the short form drops it and starts
        // with the branch, while the full form shows the key itself.
        QTest::newRow("no short name") << unnamed << false << false << "子水";
        QTest::newRow("unknown relation in full") << unnamed << true << false << "cousins子水";
        QJsonObject branchAsStem = wealth;
        branchAsStem.insert("stem", "zi");
        // "zi" is a valid branch but no stem, so the stem is left out even though it was asked
        // for. Falling back to the general term lookup would print 子 twice.
        QTest::newRow("stem key that is no stem") << branchAsStem << true << true << "妻财子水";
    }

    void lineTerms()
    {
        QFETCH(QJsonObject, line);
        QFETCH(bool, fullRelation);
        QFETCH(bool, withStem);
        QFETCH(QString, text);
        QCOMPARE(lineTermText(line, fullRelation, withStem), text);
    }

    void lineMarks()
    {
        // When both flags are set the world mark wins, and a line with neither flag gets no mark.
        QCOMPARE(shiYingMark({{"isShi", true}, {"isYing", true}}), QStringLiteral("世"));
        QCOMPARE(shiYingMark({{"isYing", true}}), QStringLiteral("应"));
        QCOMPARE(shiYingMark({}), QString());
        QCOMPARE(sixSpiritShortText({{"sixSpirit", "whiteTiger"}}), QStringLiteral("虎"));
        // The short spirit name is found by key alone, so a value that is already Chinese gives
        // nothing, unlike in chartTermText.
        QCOMPARE(sixSpiritShortText({{"sixSpirit", "白虎"}}), QString());
    }

    void caseTitles_data()
    {
        QTest::addColumn<QJsonObject>("record");
        QTest::addColumn<QString>("title");
        const QJsonObject snapshot{{"primaryHexagram", QJsonObject{{"name", "乾为天"}}}};
        // A title with content is used as it is, outer spaces included; the question is looked at
        // only when the title is empty or absent.
        QTest::newRow("title") << QJsonObject{{"title", " 事业 "}, {"question", "问"}} << " 事业 ";
        QTest::newRow("question trimmed") << QJsonObject{{"title", ""}, {"question", "  问财\n"}} << "问财";
        // A question of spaces counts as empty, so the choice moves on to the name of the primary
        // hexagram in the snapshot, and with no snapshot to the fixed text of the next row.
        QTest::newRow("blank question") << QJsonObject{{"question", "   "}, {"snapshot", snapshot}} << "乾为天";
        QTest::newRow("nothing") << QJsonObject{{"question", "  "}} << "未命名卦例";
    }

    void caseTitles()
    {
        QFETCH(QJsonObject, record);
        QFETCH(QString, title);
        QCOMPARE(caseTitle(record), title);
    }

    void multilineText()
    {
        // "\r\n" is one break, not two, and a lone "\r" is a break as well. Blank space and breaks
        // at both ends go, so the input's last two "\n" leave no empty lines.
        QCOMPARE(normalizedMultilineText(" a\r\nb\rc\n\n "), QStringLiteral("a\nb\nc"));
        QCOMPARE(normalizedMultilineText("\r\r\n"), QString());
    }

    void headerTexts()
    {
        const QJsonObject chart = chartfixtures::returnToSplitting();
        // The expected values hang together: day 戊寅 belongs to the ten days from 甲戌, which leave
        // 申酉 void, and the month branch 卯 is broken by its opposite 酉.
        QCOMPARE(pillarTexts(chart), (QStringList{"甲辰年", "丁卯月", "戊寅日", "丁巳时"}));
        QCOMPARE(chartDateText(chart), QStringLiteral("2024年3月15日 10:20"));
        QCOMPARE(voidBranchesText(chart), QStringLiteral("申酉"));
        QCOMPARE(monthBreakText(chart), QStringLiteral("酉"));

        const QJsonObject manual = chartfixtures::heavenToMeeting();
        // This chart has month and day pillars only, so the list is shorter and its entries cannot
        // be read by a fixed index. Its date is marked as a mere reference time.
        QCOMPARE(pillarTexts(manual), (QStringList{"寅月", "甲子日"}));
        QCOMPARE(chartDateText(manual), QStringLiteral("参考时间：2024年1月1日 12:00"));
        QCOMPARE(monthBreakText(manual), QStringLiteral("申"));
        // The month branch is matched by exact case too, so "Yin" yields no break instead of 申.
        QCOMPARE(monthBreakText(QJsonObject{{"calendar", QJsonObject{{"monthBuildBranch", "Yin"}}}}), QString());
    }

    // Civil times are never read through the machine's zone: 1988-04-17 02:30 fell into a
    // daylight-saving gap in China and must still show (the suite runs again under Shanghai time).
    void datesInsideZoneGaps_data()
    {
        QTest::addColumn<QString>("localDateTime");
        QTest::addColumn<QString>("calendarMode");
        QTest::addColumn<QString>("text");
        QTest::newRow("gap") << "1988-04-17T02:30:00" << "derivedCivilTime" << "1988年4月17日 02:30";
        QTest::newRow("manual") << "2024-02-10T09:05:00" << "manualPillars" << "参考时间：2024年2月10日 09:05";
        // A date without a time is not filled up with midnight; the whole text stays empty.
        QTest::newRow("no time") << "2024-02-10" << "derivedCivilTime" << "";
        // 30 February is no date. In manual mode the prefix is still written, with nothing after
        // it.
        QTest::newRow("bad day") << "2024-02-30T09:05:00" << "manualPillars" << "参考时间：";
    }

    void datesInsideZoneGaps()
    {
        QFETCH(QString, localDateTime);
        QFETCH(QString, calendarMode);
        QFETCH(QString, text);
        const QJsonObject input{{"localDateTime", localDateTime}, {"calendarMode", calendarMode}};
        QCOMPARE(chartDateText(QJsonObject{{"input", input}}), text);
    }

    void palaceTexts_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("longText");
        QTest::addColumn<QString>("shortText");
        // The code lists the lines from the bottom up, 1 for yang and 0 for yin. "100000" is
        // thunder (100) below earth (000), hence 地雷复; read from the top it would be another
        // hexagram.
        QTest::newRow("six clashes") << "111111" << "乾宫： 乾为天（六冲）" << "乾：乾为天（冲）";
        QTest::newRow("six unions") << "100000" << "坤宫： 地雷复（六合）" << "坤：地雷复（合）";
        QTest::newRow("wandering") << "000101" << "乾宫： 火地晋（游魂）" << "乾：火地晋（游）";
        QTest::newRow("returning") << "111101" << "乾宫： 火天大有（归魂）" << "乾：火天大有（归）";
        QTest::newRow("no mark") << "000001" << "乾宫： 山地剥" << "乾：山地剥";
    }

    void palaceTexts()
    {
        QFETCH(QString, code);
        QFETCH(QString, longText);
        QFETCH(QString, shortText);
        const QJsonObject entry = hexagramTable().value(code).toObject();
        QCOMPARE(palaceText(entry, true), longText);
        QCOMPARE(palaceText(entry, false), shortText);
        // An empty entry gives an empty text, which is also what a code missing from the table
        // leads to, because toObject() then returns an empty object.
        QCOMPARE(palaceText(QJsonObject{}, true), QString());
    }

    // The generated table against the engine's own na jia for every hexagram.
    void naJiaTableMatchesTheEngine()
    {
        // The exact length is pinned, so a regenerated table of another length fails here and this
        // number has to change with it.
        QCOMPARE(naJiaTableText().size(), std::size_t(19001));
        QCOMPARE(naJiaTable().size(), 64);
        for (auto it = naJiaTable().begin(); it != naJiaTable().end(); ++it) {
            QJsonArray values;
            // 7 is a still yang line and 8 a still yin line, so no chart built here has a moving
            // line. The digits are appended in key order, which puts the first digit on the bottom
            // line.
            for (const QChar digit : it.key())
                values.append(digit == u'1' ? 7 : 8);
            const QJsonArray lines = chartfixtures::manualChart(values).value("linesBottomUp").toArray();
            const QJsonArray rows = it.value().toArray();
            QCOMPARE(rows.size(), 6);
            for (int i = 0; i < 6; ++i) {
                const QJsonObject line = lines.at(i).toObject();
                // Whole objects are compared, so a table row must hold these three members and no
                // others.
                const QJsonObject expected{{"stem", line.value("stem")},
                                           {"branch", line.value("branch")},
                                           {"element", line.value("element")}};
                QCOMPARE(rows.at(i).toObject(), expected);
            }
        }
    }
};

SHIYUAN_TEST(ChartTermsTest)
#include "ChartTermsTest.moc"
