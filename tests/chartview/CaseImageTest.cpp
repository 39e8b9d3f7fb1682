/*
 * Checks the picture drawn for a case by rendering it and then measuring or sampling pixels, with
 * no stored reference image. Two helpers build a full six-row content; the rendering tests change
 * one or more parts of a copy, render it again and compare the result with a known size, colour or
 * amount of ink. Font sizes and text compaction are tested directly, without a picture. The tests
 * share no state, so their order does not matter.
 */
#include "chartview/AppIcon.h"
#include "chartview/CaseImage.h"
#include "support/TestRegistry.h"

#include <QApplication>
#include <QTest>

namespace {

// The last value is the opposite of yang even for a still row, so a row counts as changing only
// through its moving flag.
CaseImageRow row(bool yang, bool moving, const QString& changed = QStringLiteral("财子水"))
{
    return {QStringLiteral("龙"), QStringLiteral("官寅木"), QString(), QStringLiteral("世"), changed, yang, moving, !yang};
}

// Six rows with a changed hexagram, a question, a judgment and additional information.
CaseImageContent fullContent()
{
    CaseImageContent content;
    content.timeText = QStringLiteral("2024年3月15日 10:20");
    content.question = QStringLiteral("问财");
    content.judgment = QStringLiteral("得财");
    content.pillarsText = QStringLiteral("甲辰年&nbsp;&nbsp;丁<span style=\"color:#a83931\">卯</span>月");
    content.calendarText = QStringLiteral("旬空：申酉；月破：酉");
    content.primaryName = QStringLiteral("坤：地雷复（合）");
    content.changedName = QStringLiteral("乾：山地剥");
    for (int i = 0; i < 6; ++i) {
        // Rows 0 and 5 move and rows 1 to 4 stay still. The ink comparison in
        // stillChartsHaveNoChangedColumn relies on this split of two and four.
        content.rows.append(row(i % 2 == 0, i == 0 || i == 5));
    }
    content.additionalLines = {QStringLiteral("卦身：巳"), QStringLiteral("世身：五爻"), QStringLiteral("丑：床帐、天医")};
    return content;
}

} // namespace

class CaseImageTest : public QObject {
    Q_OBJECT

private slots:
    void fontsFollowTheDesignScale()
    {
        // The pairs all fit size times 2.88, rounded to the nearest pixel: 12 gives 34.56 and so
        // 35, 13 gives 37.44 and so 37.
        const QList<std::pair<int, int>> sizes{{12, 35}, {13, 37}, {14, 40}, {15, 43}, {16, 46}, {17, 49}, {18, 52},
                {20, 58}};
        for (const auto& [size, pixels] : sizes) {
            QCOMPARE(caseImageFont(size, 600).pixelSize(), pixels);
            QCOMPARE(caseImageFont(size, 600).weight(), QFont::DemiBold);
        }
    }

    // Qt Test calls this before cardTextIsCompacted and runs that slot once per row. The column
    // names must match those in QFETCH, and the values must follow the column order.
    void cardTextIsCompacted_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QStringList twelve;
        for (int i = 1; i <= 12; ++i) {
            // The leading space shows the difference between the two forms: up to 12 lines only
            // the outer ends are trimmed and inner lines keep their space, while 13 lines collapse
            // to single spaces.
            twelve.append(QStringLiteral(" 行%1").arg(i));
        }
        QTest::newRow("line ends made uniform") << "  a\r\nb\rc  " << "a\nb\nc";
        QTest::newRow("12 lines keep their breaks") << twelve.join('\n') << twelve.join('\n').trimmed();
        QTest::newRow("13 lines become one paragraph")
                << twelve.join('\n') + "\n\n  行13 " << QStringLiteral("行1 行2 行3 行4 行5 行6 行7 行8 行9 行10 行11 行12 行13");
        QTest::newRow("blank") << " \r\n " << "";
    }

    void cardTextIsCompacted()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(compactCardText(text), expected);
    }

    void pictureIs1080WideAndLeavesOutWhatIsEmpty()
    {
        QVERIFY(!applicationIcon().isNull());
        const QImage full = renderCaseImage(fullContent(), false);
        QCOMPARE(full.width(), 1080);
        QCOMPARE(full.format(), QImage::Format_RGB32);

        CaseImageContent bare = fullContent();
        // A judgment of white space alone must count as empty, not as a card with blank lines.
        bare.judgment = QStringLiteral(" \n ");
        const QImage noJudgment = renderCaseImage(bare, false);
        QVERIFY(noJudgment.height() < full.height());
        // The judgment is still blank here, so the further loss of height comes from the
        // additional lines alone.
        bare.additionalLines.clear();
        QVERIFY(renderCaseImage(bare, false).height() < noJudgment.height());

        // An empty question still gets its card ("未填写"): the height does not change.
        CaseImageContent unasked = fullContent();
        unasked.question.clear();
        QCOMPARE(renderCaseImage(unasked, false).height(), full.height());

        CaseImageContent fiveRows = fullContent();
        // A chart needs six rows; with five the renderer returns a null image instead of a partial
        // picture.
        fiveRows.rows.removeLast();
        QVERIFY(renderCaseImage(fiveRows, false).isNull());
    }

    void schemesPaintTheirBackgrounds()
    {
        const QImage light = renderCaseImage(fullContent(), false);
        const QImage dark = renderCaseImage(fullContent(), true);
        QCOMPARE(dark.pixelColor(3, 3), QColor("#1d1b18"));
        // Near the corner opposite the first sample, so the dark background is checked at both
        // ends of the picture. The height depends on the content and is read from the image.
        QCOMPARE(dark.pixelColor(1076, dark.height() - 3), QColor("#1d1b18"));
        // The paper gradient: darker at the edges than in the middle.
        QVERIFY(light.pixelColor(1, 3).lightness() < light.pixelColor(540, 3).lightness());
        QCOMPARE(light.pixelColor(540, 3), QColor("#f7ebd1"));
        // Paper dots: (28, 19) is the first one.
        QVERIFY(light.pixelColor(28, 19) != light.pixelColor(28, 30));
    }

    void tallPicturesAreScaledDownTo8192()
    {
        CaseImageContent tall = fullContent();
        tall.judgment = QString(6000, QChar(0x5366));
        const QImage image = renderCaseImage(tall, false);
        QCOMPARE(image.height(), 8192);
        // The exact width depends on how the fonts wrap the text, so only bounds are checked. In
        // proportion, a picture 16384 high would come out 540 wide.
        QVERIFY(image.width() < 1080);
        QVERIFY(image.width() > 100);
    }

    void stillChartsHaveNoChangedColumn()
    {
        CaseImageContent still = fullContent();
        still.changedName.clear();
        for (CaseImageRow& line : still.rows) {
            line = row(true, false, QString());
        }
        // Cleared in both contents so that their text cannot add ink to the scanned area.
        still.additionalLines.clear();
        CaseImageContent changed = fullContent();
        changed.additionalLines.clear();
        changed.changedName = QStringLiteral(" "); // a changed hexagram whose name leaves no ink
        // Right of the rows, above the footer: the changed column, or nothing but paper.
        const auto inkRightOfTheRows = [](const QImage& image) {
            int ink = 0;
            for (int y = 0; y < image.height() - 320; ++y) {
                for (int x = 820; x < 1000; ++x) {
                    // Works for the light scheme only: its paper is far above 110, while the dark
                    // background #1d1b18 has a lightness of about 26 and would count as ink
                    // everywhere.
                    ink += image.pixelColor(x, y).lightness() < 110 ? 1 : 0;
                }
            }
            return ink;
        };
        QCOMPARE(inkRightOfTheRows(renderCaseImage(still, false)), 0);
        const int full = inkRightOfTheRows(renderCaseImage(changed, false));
        QVERIFY(full > 100);
        // Intensity 0 hides the changed side of the four still lines, never of the two moving ones.
        changed.changedLineIntensity = 0;
        const int faded = inkRightOfTheRows(renderCaseImage(changed, false));
        QVERIFY(faded > 0);
        // With equal ink in each row, two of six rows would leave a third: 200 of 600, below the
        // limit of 300. The margin allows for rows that differ in ink.
        QVERIFY2(faded < full / 2, qPrintable(QStringLiteral("%1 of %2").arg(faded).arg(full)));
        changed.changedLineIntensity = 250;
        // The first count was taken with the intensity a new content starts with, so 250 must draw
        // as much ink as that default.
        QCOMPARE(inkRightOfTheRows(renderCaseImage(changed, false)), full);
    }
};

SHIYUAN_TEST(CaseImageTest)

#include "CaseImageTest.moc"
