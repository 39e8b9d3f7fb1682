/*
 * Checks that keepQuotedWhole() stops a label from breaking a line inside a name in “ ” quotes,
 * and that it leaves other text as it was. Each test takes its texts from the _data() function of
 * the same name. The first test wraps the returned text at many widths through lineStarts() and
 * compares the line starts with the places of the quotes; the second compares input and output
 * directly.
 */
#include "chartview/LateBox.h"
#include "support/TestRegistry.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QTest>
#include <QTextLayout>

#include <algorithm>

namespace {

constexpr QChar joiner(0x2060);

// The places (in `text`) where a line begins when `text` is wrapped as a label wraps it at `width`.
QList<qsizetype> lineStarts(const QString& text, const QFont& font, qreal width)
{
    // Places count from the start of the whole text, joiners included, so they compare directly
    // with indexOf() on the same string.
    QList<qsizetype> starts;
    qsizetype offset = 0;
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            starts.append(offset + line.textStart());
        }
        layout.endLayout();
        // The 1 stands for the line feed that split() took out; without it, starts in later
        // paragraphs would fall short by one for each line feed before them.
        offset += paragraph.size() + 1;
    }
    return starts;
}

} // namespace

// A name in quotes in a box's text stays on one line, however narrow the box.
class QuotedNamesTest : public QObject {
    Q_OBJECT

private slots:
    void aQuotedNameNeverBreaks_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("the start-up repair's notice")
                << QStringLiteral("资料中有无法通过检查的内容，已作如下处理，其余资料照常打开：\n"
                                  "· 1 条批注（所属卦例已不存在）已保留，在分类“找回的卦例”中为其新建了 1 条卦例\n"
                                  "· 2 条卦例（所属分类已不存在）已移入分类“找回的卦例”");
        QTest::newRow("a name with a space")
                << QStringLiteral("“新的 书房”将需要重新登录，设备上的本地资料不会被远程删除。");
        QTest::newRow("two names, one with a wide character")
                << QStringLiteral("卦例“问宅”已移入分类“𠀀找回”，其余不变。");
    }

    void aQuotedNameNeverBreaks()
    {
        QFETCH(QString, text);
        const QString shown = keepQuotedWhole(text);
        // Taking the joiners out and turning no-break spaces back into spaces must give the input
        // again, so nothing else may be added or lost.
        QCOMPARE(QString(shown).remove(joiner).replace(QChar(0x00A0), QLatin1Char(' ')), text);
        const QFont font = QApplication::font();
        // From the narrowest box that holds the widest name.
        qreal widest = 0;
        // Widths are measured on the text as given, quotes included. A text without quotes would
        // leave widest at 0, and the loop over the widths would then not run at all.
        for (qsizetype open = text.indexOf(QChar(0x201C)); open >= 0; open = text.indexOf(QChar(0x201C), open + 1)) {
            const qsizetype close = text.indexOf(QChar(0x201D), open);
            widest = std::max(widest, QFontMetricsF(font).horizontalAdvance(text.mid(open, close - open + 1)));
        }
        for (qreal width = widest + 1; width < widest * 6; width += 3) {
            const QList<qsizetype> starts = lineStarts(shown, font, width);
            for (qsizetype open = shown.indexOf(QChar(0x201C)); open >= 0; open = shown.indexOf(QChar(0x201C), open + 1)) {
                const qsizetype close = shown.indexOf(QChar(0x201D), open);
                for (const qsizetype start : starts) {
                    // A line may begin at the opening quote itself or after the closing one. With
                    // the quotes at 4 and 9, a start at 4 or 10 passes, while 5 to 9 fail.
                    QVERIFY2(start <= open || start > close,
                             qPrintable(QStringLiteral("at %1 px a line begins inside %2")
                                                .arg(width)
                                                .arg(QString(shown.mid(open, close - open + 1)).remove(joiner))));
                }
            }
        }
    }

    // A span too long for any box, or across lines, is left to break; text without quotes is as it was.
    void otherTextIsLeftAsItIs_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("no quotes") << QStringLiteral("账号已注销。\n本机资料已按您的选择保留。");
        QTest::newRow("a quote left open") << QStringLiteral("分类“找回的卦例");
        QTest::newRow("a quote over a line end") << QStringLiteral("分类“找回\n的卦例”");
        QTest::newRow("a span of 25 characters") << QStringLiteral("“一二三四五六七八九十一二三四五六七八九十一二三四五”");
    }

    void otherTextIsLeftAsItIs()
    {
        QFETCH(QString, text);
        QCOMPARE(keepQuotedWhole(text), text);
    }
};

SHIYUAN_TEST(QuotedNamesTest)
#include "QuotedNamesTest.moc"
