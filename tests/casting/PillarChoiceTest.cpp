/*
 * Checks the rules that tie four stem-and-branch pillars together, indexed 0 for year, 1 for
 * month, 2 for day and 3 for hour. Stem and branch of one pillar must share parity, and the month
 * and hour stems follow from the stem of the pillar before them and their own branch. The tests
 * make picks through chooseStem and chooseBranch, then compare the offered choices, returned
 * messages, final check and JSON object. Picks accumulate and a later one can drop an earlier one,
 * so each case starts from a new PillarChoice and the order of calls matters.
 */
#include "casting/PillarChoice.h"
#include "support/TestRegistry.h"

#include <QtTest>

namespace {

// Joins the characters into one string, so a single comparison covers both which choices are
// offered and their order.
QString texts(const QStringList& keys, bool stems)
{
    QString result;
    for (const QString& key : keys) {
        result += stems ? PillarChoice::stemText(key) : PillarChoice::branchText(key);
    }
    return result;
}

// Relies on stemKeys() having the order of this string: 丙 at position 2 takes the key at 2. An
// unknown character gives -1, which at() does not accept, and an empty text gives 0, the key of 甲.
QString stemKey(const QString& text)
{
    return PillarChoice::stemKeys().at(QStringLiteral("甲乙丙丁戊己庚辛壬癸").indexOf(text));
}

// The same lookup over the twelve branches, so branchKeys() has to follow this order as well.
QString branchKey(const QString& text)
{
    return PillarChoice::branchKeys().at(QStringLiteral("子丑寅卯辰巳午未申酉戌亥").indexOf(text));
}

} // namespace

class PillarChoiceTest : public QObject {
    Q_OBJECT

private slots:
    void derivedStems_data()
    {
        QTest::addColumn<int>("pillar");
        QTest::addColumn<QString>("governing");
        QTest::addColumn<QString>("branch");
        QTest::addColumn<QString>("stem");
        // Counting stems and branches from 0, the month rows fit (year stem % 5) * 2 + 2 plus the
        // steps from 寅 to the branch, modulo 10. 甲 with 寅 gives 2, 丙; 子 is ten steps on, so 12 %
        // 10 is 丙 again. 癸 with 亥 gives 8 + 2 + 9 = 19, so 9, 癸.
        QTest::newRow("甲 year 寅 month") << 1 << "甲" << "寅" << "丙";
        QTest::newRow("己 year 寅 month") << 1 << "己" << "寅" << "丙";
        QTest::newRow("甲 year 子 month") << 1 << "甲" << "子" << "丙";
        QTest::newRow("甲 year 丑 month") << 1 << "甲" << "丑" << "丁";
        QTest::newRow("乙 year 寅 month") << 1 << "乙" << "寅" << "戊";
        QTest::newRow("癸 year 亥 month") << 1 << "癸" << "亥" << "癸";
        // Hours count from 子 and lack the added 2: 乙 with 亥 gives 2 + 11 = 13, so 3, 丁. 甲 and 己
        // are five apart and therefore agree.
        QTest::newRow("甲 day 子 hour") << 3 << "甲" << "子" << "甲";
        QTest::newRow("己 day 子 hour") << 3 << "己" << "子" << "甲";
        QTest::newRow("乙 day 亥 hour") << 3 << "乙" << "亥" << "丁";
        QTest::newRow("no year stem") << 1 << "" << "寅" << "";
        QTest::newRow("year is free") << 0 << "甲" << "子" << "";
    }
    void derivedStems()
    {
        QFETCH(int, pillar);
        QFETCH(QString, governing);
        QFETCH(QString, branch);
        QFETCH(QString, stem);
        PillarChoice choice;
        // An empty text has to skip the choice, since stemKey would turn it into 甲.
        if (!governing.isEmpty()) {
            // The governing stem sits one pillar earlier: year for month, day for hour. Nothing
            // governs the year, so its row sets stem 0 itself and expects no derived stem.
            choice.chooseStem(pillar == 0 ? 0 : pillar - 1, stemKey(governing));
        }
        QCOMPARE(PillarChoice::stemText(choice.derivedStem(pillar, branchKey(branch))), stem);
    }

    void offeredChoicesFollowParityAndYear()
    {
        PillarChoice choice;
        QCOMPARE(choice.summary(), QStringLiteral("至少选择月支与日干支。"));
        choice.chooseStem(0, stemKey("甲"));
        // 甲 is at even position 0, which leaves the six branches at even positions.
        QCOMPARE(texts(choice.branchChoices(0), false), QStringLiteral("子寅辰午申戌"));
        choice.chooseBranch(1, branchKey("寅"));
        QCOMPARE(texts(choice.stemChoices(1), true), QStringLiteral("丙"));
        QCOMPARE(choice.chooseStem(1, stemKey("丙")), QString());
        // With the month stem chosen, only branches giving that stem remain.
        QCOMPARE(texts(choice.branchChoices(1), false), QStringLiteral("子寅"));
        choice.chooseStem(2, stemKey("甲"));
        choice.chooseBranch(3, branchKey("子"));
        QCOMPARE(texts(choice.stemChoices(3), true), QStringLiteral("甲"));
        // Year and day hold a stem but no branch and are left out. The hour shows its branch
        // alone, because 甲 was offered there but not chosen.
        QCOMPARE(choice.summary(), QStringLiteral("丙寅月 子时"));
    }

    void changedGoverningStemDropsTheDependentOne()
    {
        PillarChoice choice;
        choice.chooseStem(0, stemKey("甲"));
        choice.chooseBranch(1, branchKey("寅"));
        choice.chooseStem(1, stemKey("丙"));
        // Under 乙 a 寅 month takes 戊, so the chosen 丙 no longer fits. The stem is cleared and
        // reported, while the branch stays.
        QCOMPARE(choice.chooseStem(0, stemKey("乙")), QStringLiteral("年干已变更，月干已清空"));
        QCOMPARE(choice.stem(1), QString());
        QCOMPARE(choice.branch(1), branchKey("寅"));
        // A year stem that gives the same month stem (乙 and 庚 both give 戊寅) keeps it.
        choice.chooseStem(1, stemKey("戊"));
        QCOMPARE(choice.chooseStem(0, stemKey("庚")), QString());
        QCOMPARE(choice.stem(1), stemKey("戊"));

        choice.chooseStem(2, stemKey("甲"));
        choice.chooseBranch(3, branchKey("子"));
        choice.chooseStem(3, stemKey("甲"));
        // A 子 hour takes 丙 under 乙, so the day governs the hour in the same way.
        QCOMPARE(choice.chooseStem(2, stemKey("乙")), QStringLiteral("日干已变更，时干已清空"));
    }

    // A branch of the other parity goes silently.
    void stemOfOtherParityDropsItsBranch()
    {
        PillarChoice choice;
        choice.chooseBranch(0, branchKey("子"));
        // 子 is at even position 0 and 乙 at odd position 1, so one pillar cannot hold both and the
        // newer pick wins.
        QCOMPARE(choice.chooseStem(0, stemKey("乙")), QString());
        QCOMPARE(choice.branch(0), QString());
        QCOMPARE(choice.stem(0), stemKey("乙"));
    }

    void checksOnOk_data()
    {
        QTest::addColumn<QStringList>("picks");   // "pillar:s:甲" or "pillar:b:子"
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("pillar");
        QTest::addColumn<bool>("branchPicker");
        QTest::newRow("nothing") << QStringList{} << "月支与日干支尚未选择。" << 1 << true;
        QTest::newRow("day branch only missing") << QStringList{"1:b:寅", "2:s:甲"} << "日支尚未选择。" << 2 << true;
        QTest::newRow("day stem missing") << QStringList{"1:b:寅", "2:b:子"} << "日干尚未选择。" << 2 << false;
        // The month branch, day stem and day branch are required. The text names all that is
        // missing, while pillar and branchPicker point to one picker, here the month branch ahead
        // of the day stem.
        QTest::newRow("month and day stem") << QStringList{"2:b:子"} << "月支与日干尚未选择。" << 1 << true;
        // Year and hour may stay empty, but a stem without its branch is incomplete and the result
        // points to that pillar's branch picker. A branch without its stem passes.
        QTest::newRow("year stem alone")
                << QStringList{"0:s:甲", "1:b:寅", "2:s:甲", "2:b:子"} << "年干支或时干支尚未选择完整" << 0 << true;
        QTest::newRow("hour stem alone")
                << QStringList{"1:b:寅", "2:s:甲", "2:b:子", "3:s:甲"} << "年干支或时干支尚未选择完整" << 3 << true;
        // Empty text means the check passed; the last two columns are then fillers that are not
        // compared.
        QTest::newRow("year branch alone is enough") << QStringList{"0:b:子", "1:b:寅", "2:s:甲", "2:b:子"} << ""
                                                     << 0 << false;
    }
    void checksOnOk()
    {
        QFETCH(QStringList, picks);
        QFETCH(QString, text);
        QFETCH(int, pillar);
        QFETCH(bool, branchPicker);
        PillarChoice choice;
        for (const QString& pick : picks) {
            // "2:s:甲" splits into pillar 2, stem, 甲. Within a row the order counts, as a stem of
            // the other parity would drop a branch picked before it.
            const QStringList parts = pick.split(QLatin1Char(':'));
            if (parts[1] == QLatin1String("s")) {
                choice.chooseStem(parts[0].toInt(), stemKey(parts[2]));
            } else {
                choice.chooseBranch(parts[0].toInt(), branchKey(parts[2]));
            }
        }
        const PillarChoice::Check check = choice.check();
        QCOMPARE(check.text, text);
        if (!text.isEmpty()) {
            QCOMPARE(check.pillar, pillar);
            QCOMPARE(check.branchPicker, branchPicker);
        }
    }

    void pillarsObjectAndReset()
    {
        PillarChoice choice;
        choice.chooseBranch(1, branchKey("寅"));
        choice.chooseStem(2, stemKey("甲"));
        choice.chooseBranch(2, branchKey("子"));
        choice.chooseBranch(0, branchKey("辰"));
        // A pillar with just a branch becomes an object with a null stem, whereas an untouched
        // pillar is null as a whole.
        const QJsonObject expected{
            {"yearPillar", QJsonObject{{"stem", QJsonValue()}, {"branch", "chen"}}},
            {"monthPillar", QJsonObject{{"stem", QJsonValue()}, {"branch", "yin"}}},
            {"dayPillar", QJsonObject{{"stem", "jia"}, {"branch", "zi"}}},
            {"hourPillar", QJsonValue()},
        };
        QCOMPARE(choice.pillars(), expected);
        choice.reset();
        // An absent key would yield an undefined value, for which isNull() is false, so this also
        // demands that the keys stay present after a reset.
        for (const QString& key : pillarKeys()) {
            QVERIFY(choice.pillars().value(key).isNull());
        }
        QCOMPARE(choice.summary(), QStringLiteral("至少选择月支与日干支。"));
    }
};

SHIYUAN_TEST(PillarChoiceTest)
#include "PillarChoiceTest.moc"
