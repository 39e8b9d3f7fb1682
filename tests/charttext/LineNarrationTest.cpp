/*
 * Checks the sentence spoken for one line of a chart. displayLine prepares the line and
 * lineNarration joins its parts: head words, six spirit, hidden spirit, primary term and changed
 * term. The preferences decide which parts are spoken, how long they are, where the two spirits go
 * and how the parts are separated. Scope 0 speaks the line as a whole, 1 the primary side and 2
 * the changed side. Preferences are read from the application's "sharedPreferences" property,
 * which all tests in the process share, so a test must not leave its own behind.
 */
#include "ChartFixtures.h"
#include "charttext/DisplayLine.h"
#include "charttext/LineNarration.h"
#include "support/TestRegistry.h"

#include <QTest>

using namespace charttext;
using chartfixtures::PreferenceScope;

class LineNarrationTest : public QObject {
    Q_OBJECT

private slots:
    // "moving": line 1 of 乾为天 moving to 天风姤 (青龙, no hidden spirit; 姤's world line is line 1).
    // "hidden": line 2 of 地雷复 moving to 山地剥 (螣蛇, still, hidden 父母巳火; 剥's response is line 2).
    void narrations_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QJsonObject>("preferences");
        QTest::addColumn<int>("scope");
        QTest::addColumn<QString>("text");
        // An empty object means every setting keeps its default, so each other row names only what
        // it changes.
        const QJsonObject defaults;
        const QJsonObject paused{{"lineNarrationPacing", "paused"}};
        QTest::newRow("defaults") << "moving" << defaults << 0 << "初爻老阳青龙 子孙子水 变父母丑土";
        // Pacing swaps the spaces between the parts for "，"; the words within a part stay joined.
        QTest::newRow("paused") << "moving" << paused << 0 << "初爻老阳青龙，子孙子水，变父母丑土";
        // Short narration cuts several words at once: 初爻 to 初, 老阳 to 阳, 子孙 to 孙 and 父母 to 父.
        // Whether the yang is old or young is no longer heard.
        QTest::newRow("not detailed") << "moving" << QJsonObject{{"detailedNarrationEnabled", false}} << 0
                                      << "初阳青龙 孙子水 变父丑土";
        // Speaking the changed hexagram adds the changed line's own yin-yang and its world or
        // response mark, which scope 0 otherwise leaves out.
        QTest::newRow("changed hexagram spoken")
            << "moving" << QJsonObject{{"changedHexagramNarrationEnabled", true}} << 0
            << "初爻老阳青龙 子孙子水 变少阴 父母丑土世爻";
        // With one side alone the position stands apart from the yin-yang word, while scope 0
        // joins them as 初爻老阳.
        QTest::newRow("primary side") << "moving" << defaults << 1 << "初爻 老阳青龙 子孙子水";
        QTest::newRow("changed side") << "moving" << defaults << 2 << "初爻 变少阴 父母丑土世爻";
        // 变 leads whatever comes first on the changed side. Without the yin-yang word it moves on
        // to the relation.
        QTest::newRow("changed side without yin-yang")
            << "moving" << QJsonObject{{"includeLineYinYang", false}} << 2 << "初爻 变父母丑土世爻";
        QTest::newRow("no head words")
            << "moving" << QJsonObject{{"includeLinePosition", false}, {"includeLineYinYang", false}} << 0
            << "青龙 子孙子水 变父母丑土";
        QTest::newRow("stems") << "moving" << QJsonObject{{"showNaJia", true}} << 0
                               << "初爻老阳青龙 子孙甲子水 变父母辛丑土";
        // Stem, branch and element move together as one block, so the stem stays in front of its
        // branch: 甲子水子孙, not 子水甲子孙.
        QTest::newRow("branch first with stems")
            << "moving" << QJsonObject{{"showNaJia", true}, {"lineNarrationBranchFirst", true}} << 0
            << "初爻老阳青龙 甲子水子孙 变辛丑土父母";
        QTest::newRow("branch first, short relations")
            << "moving" << QJsonObject{{"detailedNarrationEnabled", false}, {"lineNarrationBranchFirst", true}} << 0
            << "初阳青龙 子水孙 变丑土父";
        QTest::newRow("spirit before primary")
            << "moving" << QJsonObject{{"lineNarrationSixSpiritPosition", "beforePrimary"}} << 0
            << "初爻老阳 青龙 子孙子水 变父母丑土";
        QTest::newRow("spirit after changed")
            << "moving" << QJsonObject{{"lineNarrationSixSpiritPosition", "afterChanged"}} << 0
            << "初爻老阳 子孙子水 变父母丑土 青龙";
        // By default the six spirit is spoken with the primary side's head words, so scope 2
        // passes no place where it could appear.
        QTest::newRow("spirit's slot not visited on the changed side") << "moving" << defaults << 2
                                                                       << "初爻 变少阴 父母丑土世爻";

        // A still line ends after its primary term, although its changed row exists; 伏 announces
        // the hidden spirit.
        QTest::newRow("still line, hidden spirit") << "hidden" << defaults << 0 << "二爻少阴螣蛇 伏父母巳火 官鬼寅木";
        QTest::newRow("defaults paused: every separator")
            << "hidden" << paused << 0 << "二爻少阴螣蛇，伏父母巳火，官鬼寅木";
        // Two spirits in the same slot form one part, so a space joins them even when paused, and
        // "，" comes only before the next part.
        QTest::newRow("spirit and hidden after yin-yang, paused")
            << "hidden"
            << QJsonObject{{"lineNarrationPacing", "paused"}, {"lineNarrationHiddenSpiritPosition", "afterYinYang"}}
            << 0 << "二爻少阴螣蛇 伏父母巳火，官鬼寅木";
        // The slot after the changed term is visited although this still line speaks no changed
        // term. Within it the hidden spirit precedes the six spirit, the reverse of the row above.
        QTest::newRow("both after changed: hidden first")
            << "hidden"
            << QJsonObject{{"lineNarrationPacing", "paused"},
                           {"lineNarrationSixSpiritPosition", "afterChanged"},
                           {"lineNarrationHiddenSpiritPosition", "afterChanged"}}
            << 0 << "二爻少阴，官鬼寅木，伏父母巳火 螣蛇";
        // The setting gives the primary term its stem 庚, while the term after 伏 stays without one.
        QTest::newRow("stem never after 伏") << "hidden" << QJsonObject{{"showNaJia", true}} << 0
                                             << "二爻少阴螣蛇 伏父母巳火 官鬼庚寅木";
        QTest::newRow("hidden branch first") << "hidden" << QJsonObject{{"lineNarrationBranchFirst", true}} << 0
                                             << "二爻少阴螣蛇 伏巳火父母 寅木官鬼";
        // The line does not move, so its changed side is spoken without 变.
        QTest::newRow("changed side of a still line") << "hidden" << defaults << 2 << "二爻 少阴 父母巳火应爻";
        QTest::newRow("hidden before changed")
            << "hidden" << QJsonObject{{"lineNarrationHiddenSpiritPosition", "beforeChanged"}} << 2
            << "二爻 伏父母巳火 少阴 父母巳火应爻";
        QTest::newRow("still line, changed hexagram spoken")
            << "hidden" << QJsonObject{{"changedHexagramNarrationEnabled", true}} << 0
            << "二爻少阴螣蛇 伏父母巳火 官鬼寅木 少阴 父母巳火应爻";
        // Slots belong to a side: the one after the changed term is not reached in scope 1, so the
        // hidden spirit is not heard at all.
        QTest::newRow("hidden not spoken on the primary side after changed")
            << "hidden" << QJsonObject{{"lineNarrationHiddenSpiritPosition", "afterChanged"}} << 1
            << "二爻 少阴螣蛇 官鬼寅木";
    }

    void narrations()
    {
        QFETCH(QString, fixture);
        QFETCH(QJsonObject, preferences);
        QFETCH(int, scope);
        QFETCH(QString, text);
        // The preferences must be set before displayLine and lineNarration run. The object needs a
        // name so that it lives to the end of the slot; an unnamed one would be destroyed at once.
        const PreferenceScope scopeOfPreferences(preferences);
        const QJsonObject line = fixture == QLatin1String("moving")
                                     ? displayLine(chartfixtures::heavenToMeeting(), 1)
                                     : displayLine(chartfixtures::returnToSplitting(), 2);
        QCOMPARE(lineNarration(line, scope), text);
    }

    // The settings may publish the preferences as a variant map as well as a JSON object.
    void preferencesPublishedAsAVariantMap()
    {
        QCoreApplication::instance()->setProperty("sharedPreferences",
                                                  QVariantMap{{"lineNarrationPacing", "paused"}});
        // The text is taken before the property is cleared and compared after it. QCOMPARE leaves
        // the slot on failure, so comparing first could leave the paused pacing set for later
        // tests.
        const QString text = lineNarration(displayLine(chartfixtures::heavenToMeeting(), 1), 0);
        QCoreApplication::instance()->setProperty("sharedPreferences", QVariant());
        QCOMPARE(text, QStringLiteral("初爻老阳青龙，子孙子水，变父母丑土"));
    }

    // A snapshot line without the display members falls back to the engine's changed line.
    void rawLineUsesTheEnginesChangedLine()
    {
        const QJsonObject raw = chartfixtures::heavenToMeeting().value("linesBottomUp").toArray().at(0).toObject();
        QCOMPARE(lineNarration(raw, 0), QStringLiteral("初爻老阳青龙 子孙子水 变父母丑土"));
    }

    void positionsOutsideTheChart()
    {
        QJsonObject line = displayLine(chartfixtures::heavenToMeeting(), 1);
        // Only a number from 1 to 6 is a position: the string "1" and null are refused just like 0
        // and 7, and the whole narration is then empty.
        for (const QJsonValue& position : {QJsonValue(0), QJsonValue(7), QJsonValue("1"), QJsonValue()}) {
            line.insert("position", position);
            QCOMPARE(lineNarration(line, 0), QString());
            QCOMPARE(positionWord(line), QString());
        }
    }

    void words()
    {
        const QJsonObject moving{{"position", 6}, {"yinYang", "yin"}, {"moving", true}};
        QCOMPARE(positionWord(moving), QStringLiteral("上爻"));
        QCOMPARE(yinYangWord(moving, true), QStringLiteral("老阴"));
        // The second argument says whether movement counts. Without it even a moving line is
        // called young.
        QCOMPARE(yinYangWord(moving, false), QStringLiteral("少阴"));
        // Only the exact value "yang" is yang, and a line without a "moving" member counts as
        // still, so this one is 少阴.
        QCOMPARE(yinYangWord(QJsonObject{{"yinYang", "YANG"}}, true), QStringLiteral("少阴"));
        // From here on the short words apply; the checks above need the default and must stay
        // before this declaration.
        const PreferenceScope preferences({{"detailedNarrationEnabled", false}});
        QCOMPARE(positionWord(moving), QStringLiteral("上"));
        QCOMPARE(yinYangWord(moving, true), QStringLiteral("阴"));
    }
};

SHIYUAN_TEST(LineNarrationTest)
#include "LineNarrationTest.moc"
