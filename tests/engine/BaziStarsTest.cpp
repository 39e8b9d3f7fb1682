/*
 * Checks which star names engine::baziStars gives for one pillar out of four. Each data row holds
 * the pillar list, the index of the pillar asked about and the expected labels. QTest calls
 * stars() once per row, and it compares the whole list, so the order of the stars and the sources
 * in brackets count too.
 */
#include "engine/BaziStars.h"
#include "BaziTestText.h"
#include "support/TestRegistry.h"

#include <QTest>

using bazitest::pillars;
using bazitest::split;

class BaziStarsTest : public QObject {
    Q_OBJECT

private slots:
    void stars_data()
    {
        QTest::addColumn<QStringList>("input");
        QTest::addColumn<int>("target");
        QTest::addColumn<QStringList>("expected");
        const QStringList a = pillars("丁酉 癸卯 戊戌 甲寅");
        // The target is an index into the pillar list: 0 year, 1 month, 2 day, 3 hour.
        QTest::newRow("year") << a << 0 << split("天乙（年干） 文昌（年干） 太极贵人（年干） 德秀贵人（月令）");
        QTest::newRow("month") << a << 1 << split("桃花（日支） 太极贵人（年干） 灾煞（年支）");
        QTest::newRow("day") << a << 2
                             << split("太极贵人（日干） 魁罡（日柱） 十恶大败（日柱） 童子煞（年柱纳音）");
        QTest::newRow("hour") << a << 3
                              << split("国印贵人（年干） 劫煞（年支） 学堂（年柱纳音） 德秀贵人（月令） "
                                       "天医（月支） 月德贵人（月支） 童子煞（月令）");

        const QStringList b = pillars("甲子 丙寅 戊辰 庚申");
        QTest::newRow("b year") << b << 0 << split("福星贵人（年干） 太极贵人（年干） 将星（日支） 飞刃（日干）");
        // Two sources of one star are joined by 、 without a space, because split() cuts at spaces:
        // 驿马（年支、日支） stays one entry.
        QTest::newRow("b month, two sources grouped")
            << b << 1 << split("驿马（年支、日支） 福星贵人（年干） 孤辰（年支） 德秀贵人（月令） 月德贵人（月支）");
        QTest::newRow("b day")
            << b << 2 << split("华盖（年支） 金舆（年干） 太极贵人（日干） 红艳煞（日干） 德秀贵人（月令）");
        QTest::newRow("b hour")
            << b << 3 << split("文昌（日干） 福星贵人（日干） 天厨贵人（日干） 词馆（年柱纳音）");

        // Cleared entries keep their places, so 甲子 is still index 3 here.
        QTest::newRow("only month source") << pillars("- 丙子 - 甲子") << 3 << split("德秀贵人（月令）");
        QTest::newRow("day pillar: own stem stars and pardon, no own branch stars")
            << pillars("- 丙子 甲子 -") << 2
            << split("福星贵人（日干） 太极贵人（日干） 德秀贵人（月令） 天赦（月令与日柱）");
        QTest::newRow("child star by nayin and by month grouped")
            << pillars("甲子 己巳 - 丁卯") << 3 << split("童子煞（年柱纳音、月令） 勾绞煞（年支） 红鸾（年支）");
        // 卯 would give 童子煞 by the nayin 金, but not on the month pillar.
        QTest::newRow("child star only on day and hour")
            << pillars("甲子 丁卯 - -") << 1 << split("勾绞煞（年支） 红鸾（年支） 德秀贵人（月令）");
    }

    void stars()
    {
        QFETCH(QStringList, input);
        QFETCH(int, target);
        QFETCH(QStringList, expected);
        QCOMPARE(engine::baziStars(input, target), expected);
    }
};

SHIYUAN_TEST(BaziStarsTest)
#include "BaziStarsTest.moc"
