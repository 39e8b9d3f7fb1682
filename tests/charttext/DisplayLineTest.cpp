/*
 * Checks the JSON prepared for showing one line of a chart: the row the line has in the changed
 * hexagram, and its hidden spirits. displayLine puts both into one object, and changedLineRow
 * gives the changed row alone. Positions count from 1 at the bottom, while the JSON arrays count
 * from 0. The tests start from chartfixtures charts and change copies of them to vary one input at
 * a time. Showing hidden spirits also depends on a preference, which a PreferenceScope object sets
 * for the test.
 */
#include "ChartFixtures.h"
#include "charttext/DisplayLine.h"
#include "support/TestRegistry.h"

#include <QTest>

using namespace charttext;
using chartfixtures::PreferenceScope;

namespace {

QJsonObject hiddenOf(const QJsonObject& line)
{
    // A line without hidden spirits gives an empty object here, because first() on an empty
    // QJsonArray yields an undefined value; a comparison then fails instead of the program
    // stopping.
    return line.value("hiddenSpirits").toArray().first().toObject();
}

QJsonObject naJia(const char* stem, const char* branch, const char* element, const char* relation)
{
    return {{"stem", stem}, {"branch", branch}, {"element", element}, {"sixRelation", relation}};
}

} // namespace

class DisplayLineTest : public QObject {
    Q_OBJECT

private slots:
    void changedRowsOfEveryPosition()
    {
        const QJsonObject chart = chartfixtures::heavenToMeeting();
        // The relation is judged against the palace of the primary hexagram, not the changed one:
        // earth feeds 乾's metal, so the line is "parents". World and response flags come from the
        // changed hexagram.
        QCOMPARE(changedLineRow(chart, 1), (QJsonObject{{"stem", "xin"}, {"branch", "chou"}, {"element", "earth"},
                                                        {"sixRelation", "parents"}, {"yinYang", "yin"},
                                                        {"isShi", true}, {"isYing", false}}));
        // Still lines get their row too; 姤's response is line 4, relations against 乾's metal.
        QCOMPARE(changedLineRow(chart, 4), (QJsonObject{{"stem", "ren"}, {"branch", "wu"}, {"element", "fire"},
                                                        {"sixRelation", "officials"}, {"yinYang", "yang"},
                                                        {"isShi", false}, {"isYing", true}}));
        QCOMPARE(displayLine(chart, 4).value("presentationChanged").toObject(), changedLineRow(chart, 4));

        // Six sevens are six still yang lines, so there is no changed hexagram and no row for any
        // position.
        const QJsonObject still = chartfixtures::manualChart(QJsonArray{7, 7, 7, 7, 7, 7});
        QVERIFY(still.value("changedHexagram").isNull());
        for (int position = 1; position <= 6; ++position) {
            QCOMPARE(changedLineRow(still, position), QJsonObject());
            // The member must be present and hold an empty object; an absent member would be
            // undefined and fail this comparison.
            QCOMPARE(displayLine(still, position).value("presentationChanged"), QJsonValue(QJsonObject()));
        }
    }

    // Rows are remembered between calls: the same changed hexagram under another primary palace
    // must still get its own relations.
    void changedRowsFollowThePrimaryPalace()
    {
        QJsonObject chart = chartfixtures::heavenToMeeting();
        QCOMPARE(changedLineRow(chart, 1).value("sixRelation").toString(), QStringLiteral("parents"));
        QJsonObject primary = chart.value("primaryHexagram").toObject();
        // Just the palace element changes, from metal to wood. Wood controls earth, so the same
        // line turns from "parents" to "wealth"; rows remembered by the changed hexagram alone
        // would still say "parents".
        primary.insert("palaceElement", "wood");
        chart.insert("primaryHexagram", primary);
        QCOMPARE(changedLineRow(chart, 1).value("sixRelation").toString(), QStringLiteral("wealth"));
        QJsonObject changed = chart.value("changedHexagram").toObject();
        // The world position is varied next with the palace kept, so remembered rows must depend
        // on this value as well.
        changed.insert("shiPosition", 2);
        chart.insert("changedHexagram", changed);
        QVERIFY(!changedLineRow(chart, 1).value("isShi").toBool());
        QVERIFY(changedLineRow(chart, 2).value("isShi").toBool());
    }

    void hiddenSpiritsOfTheEngine()
    {
        const QJsonObject chart = chartfixtures::returnToSplitting();
        for (int position = 1; position <= 6; ++position) {
            const QJsonObject line = displayLine(chart, position);
            const bool engineLine = position == 2;
            QCOMPARE(line.value("hiddenIsMissing").toBool(), engineLine);
            QCOMPARE(line.value("hiddenSpirits").toArray().size(), engineLine ? 1 : 0);
            QCOMPARE(line.value("position").toInt(), position);
        }
        QCOMPARE(hiddenOf(displayLine(chart, 2)).value("branch").toString(), QStringLiteral("si"));
    }

    void allHiddenSpiritsOnRequest()
    {
        // The preference widens the list to every line, but hiddenIsMissing keeps marking the
        // engine's line alone, so the flag cannot be derived from the list being non-empty.
        const PreferenceScope preferences({{"showAllHiddenSpirits", true}});
        const QJsonObject chart = chartfixtures::returnToSplitting();
        // 坤为地 under each line of 地雷复, relations against the earth palace.
        const QList<QJsonObject> pure{naJia("yi", "wei", "earth", "siblings"), naJia("yi", "si", "fire", "parents"),
                                      naJia("yi", "mao", "wood", "officials"), naJia("gui", "chou", "earth", "siblings"),
                                      naJia("gui", "hai", "water", "wealth"), naJia("gui", "you", "metal", "offspring")};
        for (int position = 1; position <= 6; ++position) {
            const QJsonObject line = displayLine(chart, position);
            QCOMPARE(line.value("hiddenSpirits").toArray(), QJsonArray{pure.at(position - 1)});
            QCOMPARE(line.value("hiddenIsMissing").toBool(), position == 2);
        }
    }

    void pureHexagramsShowNoHiddenSpirits()
    {
        const PreferenceScope preferences({{"showAllHiddenSpirits", true}});
        QJsonObject chart = chartfixtures::heavenToMeeting();
        // Even when a line of a pure hexagram carries one, it is not shown; the flag still tells.
        QJsonArray lines = chart.value("linesBottomUp").toArray();
        // QJsonObject and QJsonArray hand out copies, so the changed line has to be put back into
        // the array and the array back into the chart.
        QJsonObject first = lines.at(0).toObject();
        first.insert("hiddenSpirits", QJsonArray{naJia("yi", "si", "fire", "officials")});
        lines.replace(0, first);
        chart.insert("linesBottomUp", lines);
        QCOMPARE(displayLine(chart, 1).value("hiddenSpirits").toArray(), QJsonArray());
        QVERIFY(displayLine(chart, 1).value("hiddenIsMissing").toBool());
        QCOMPARE(displayLine(chart, 2).value("hiddenSpirits").toArray(), QJsonArray());
    }

    void positionsOutsideTheChart()
    {
        const QJsonObject chart = chartfixtures::heavenToMeeting();
        // The first positions below and above 1 to 6, and a negative one, give a line without a
        // position and an empty changed branch.
        for (const int position : {0, 7, -1}) {
            const QJsonObject line = displayLine(chart, position);
            QVERIFY(!line.contains("position"));
            QCOMPARE(line.value("hiddenSpirits").toArray(), QJsonArray());
            QCOMPARE(changedLineRow(chart, position).value("branch").toString(), QString());
        }
    }
};

SHIYUAN_TEST(DisplayLineTest)
#include "DisplayLineTest.moc"
