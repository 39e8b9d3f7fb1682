/*
 * Checks the rules that turn coins and trigrams into line values, and the texts that describe
 * them, without opening a window. A line is 6, 7, 8 or 9: 7 and 8 stay as they are, while 6 turns
 * from yin to yang and 9 from yang to yin. Lines run from the bottom up, and a trigram's code
 * gives its lines in the same order, 1 for yang and 0 for yin. The trigram rows are checked in
 * both directions, from codes to lines and back.
 */
#include "casting/LineValues.h"
#include "support/TestRegistry.h"

#include <QtTest>

#include <cmath>

// Lets QtTest carry six lines as a column of test data.
Q_DECLARE_METATYPE(SixLines)

namespace {

const quint32 kHeads = 0x80000000u;   // top bit set: the coin counts
const quint32 kTails = 0x7fffffffu;   // every other bit set: it does not

QJsonArray jsonLines(const QList<int>& values)
{
    QJsonArray lines;
    for (int value : values) {
        lines.append(value);
    }
    return lines;
}

} // namespace

class LineRulesTest : public QObject {
    Q_OBJECT

private slots:
    // The value is 6 plus the number of coins that count. The rows with a low bit set, or with all
    // bits set, show that the bits below the top one make no difference.
    void coinsCountByTheirTopBit_data()
    {
        QTest::addColumn<quint32>("first");
        QTest::addColumn<quint32>("second");
        QTest::addColumn<quint32>("third");
        QTest::addColumn<int>("value");
        QTest::newRow("no coin") << kTails << kTails << kTails << 6;
        QTest::newRow("first") << kHeads << kTails << kTails << 7;
        QTest::newRow("third") << kTails << kTails << (kHeads | 1u) << 7;
        QTest::newRow("two") << kTails << 0xffffffffu << kHeads << 8;
        QTest::newRow("three") << kHeads << kHeads << 0xffffffffu << 9;
    }
    void coinsCountByTheirTopBit()
    {
        QFETCH(quint32, first);
        QFETCH(quint32, second);
        QFETCH(quint32, third);
        QFETCH(int, value);
        QCOMPARE(coinLineValue(first, second, third), value);
    }

    // 1/8, 3/8, 3/8, 1/8 within five standard deviations.
    void castLinesFollowTheCoinOdds()
    {
        // For a share of 1/8, 10000 draws are expected with a deviation of about 94, so some 468
        // either way pass. For 3/8 it is 30000 with about 137, so some 685 pass.
        const int draws = 80000;
        QMap<int, int> counts;
        for (int i = 0; i < draws; ++i) {
            ++counts[castLineValue()];
        }
        // The map holds just the values that were drawn, in order, so this fails on a value
        // outside 6 to 9 as well as on one that never came.
        QCOMPARE(counts.keys(), (QList<int>{6, 7, 8, 9}));
        for (auto [value, share] : {std::pair{6, 1.0 / 8}, {7, 3.0 / 8}, {8, 3.0 / 8}, {9, 1.0 / 8}}) {
            const double expected = draws * share;
            const double sigma = std::sqrt(draws * share * (1 - share));
            QVERIFY2(std::abs(counts[value] - expected) < 5 * sigma, qPrintable(QString::number(counts[value])));
        }
    }

    void trigramsGiveLines_data()
    {
        QTest::addColumn<QStringList>("codes");
        QTest::addColumn<SixLines>("lines");
        QTest::newRow("天 over 地, changed follows") << QStringList{"111", "000", "", ""} << SixLines{8, 8, 8, 7, 7, 7};
        QTest::newRow("changed upper 风") << QStringList{"111", "000", "011", ""} << SixLines{8, 8, 8, 9, 7, 7};
        QTest::newRow("changed lower 天") << QStringList{"111", "000", "111", "111"} << SixLines{6, 6, 6, 7, 7, 7};
        QTest::newRow("水 over 火 to 火 over 水")
                << QStringList{"010", "101", "101", "010"} << SixLines{9, 6, 9, 6, 9, 6};
    }
    void trigramsGiveLines()
    {
        QFETCH(QStringList, codes);
        QFETCH(SixLines, lines);
        QCOMPARE(trigramLineValues(codes[0], codes[1], codes[2], codes[3]), lines);
        // Back from the lines to the same trigrams (a following changed
        // trigram is its primary one).
        const TrigramChoice back = trigramsFromLines(lines);
        QCOMPARE(back.primaryUpper, codes[0]);
        QCOMPARE(back.primaryLower, codes[1]);
        QCOMPARE(back.changedUpper, codes[2].isEmpty() ? codes[0] : codes[2]);
        QCOMPARE(back.changedLower, codes[3].isEmpty() ? codes[1] : codes[3]);
        // Lines cannot tell a changed trigram that follows from one picked to be the same, so
        // following means equality here.
        QCOMPARE(back.upperFollows, back.changedUpper == back.primaryUpper);
        QCOMPARE(back.lowerFollows, back.changedLower == back.primaryLower);
    }

    void trigramPickerItems()
    {
        QStringList texts;
        for (const Trigram& trigram : trigrams()) {
            texts << trigramItemText(trigram) + QLatin1Char('=') + trigram.code;
        }
        // Fixes the pickers' order along with the code behind each text.
        QCOMPARE(texts, (QStringList{"天  ☰=111", "泽  ☱=110", "火  ☲=101", "雷  ☳=100", "风  ☴=011", "水  ☵=010",
                                     "山  ☶=001", "地  ☷=000"}));
    }

    // Lines without a value count as young yang.
    void emptyLinesReadAsYoungYang()
    {
        const TrigramChoice choice = trigramsFromLines(SixLines{0, 0, 0, 8, 0, 6});
        QCOMPARE(choice.primaryLower, QStringLiteral("111"));
        QCOMPARE(choice.primaryUpper, QStringLiteral("010"));
        QCOMPARE(choice.changedUpper, QStringLiteral("011"));
        QVERIFY(choice.lowerFollows);
        QVERIFY(!choice.upperFollows);
    }

    void lineTexts()
    {
        QCOMPARE(castStatusText({}), QStringLiteral("从初爻开始，依次摇出六爻。"));
        QCOMPARE(castStatusText(jsonLines({7, 6, 8})), QStringLiteral("初爻少阳、二爻老阴、三爻少阴"));
        // Positions count from 0, so 1, 3 and 4 name the second, fourth and fifth lines. With all
        // six missing, a sentence of its own replaces the list.
        QCOMPARE(missingLinesText({1, 3, 4}), QStringLiteral("未选择二、四、五爻"));
        QCOMPARE(missingLinesText({2, 3, 4, 5}), QStringLiteral("未选择三、四、五、六爻"));
        QCOMPARE(missingLinesText({0, 1, 2, 3, 4, 5}), QStringLiteral("未选择任何爻位"));
        QCOMPARE(lastLineText(jsonLines({7, 7, 8})), QStringLiteral("三爻少阴"));
        QCOMPARE(lastLineText(jsonLines({7, 7, 8, 6, 6, 9})), QStringLiteral("上爻老阳"));
        QCOMPARE(lastLineText({}), QString());
    }
};

SHIYUAN_TEST(LineRulesTest)
#include "LineRulesTest.moc"
