/*
 * Tests the rules for text that is stored, shown or quoted: trimming, folding to one line,
 * validation, shortening and the mending of halved surrogate pairs. Lengths are counted in
 * grapheme clusters, with further bounds in UTF-8 bytes for stored text and in UTF-16 units for
 * shown text. A slot ending in _data fills a table, and QTest runs the slot of the same name once
 * for each row. The search for cluster boundaries is also checked by itself against the Unicode
 * test file installed on the system.
 */
#include "store/GraphemeBreak.h"
#include "store/TextRules.h"
#include "support/ErrorText.h"
#include "support/TestRegistry.h"

#include <QFile>
#include <QTest>

#include <stdexcept>

namespace {
using shiyuan::test::errorOf;

// Each repeat is one cluster made of two surrogate pairs, so 150 of them are 600 UTF-16 units. A
// count or a cut by units or code points would give itself away.
QString emojiWithSkinTone(int count)
{
    QString text;
    for (int i = 0; i < count; ++i) {
        text += QString::fromUtf8("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"); // thumbs up + medium skin tone
    }
    return text;
}
// A code point n times.
QString times(char32_t code, int count)
{
    // The length 1 is needed because the code point is not followed by a terminator. Above U+FFFF
    // the result is a surrogate pair, so n repeats are 2n units.
    return QString::fromUcs4(&code, 1).repeated(count);
}

// Lies beyond U+FFFF: two UTF-16 units and four UTF-8 bytes, but one cluster.
const char32_t grinning = 0x1F600;
} // namespace

// Holds no state between slots; the inputs come from the rows or are built inside the slot.
class TextRulesTest : public QObject {
    Q_OBJECT

private slots:
    void trimmed_data()
    {
        // White space goes at both ends, the ideographic space U+3000 included, while spaces
        // between words stay.
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("bom and ideographic space") << QString::fromUtf8("\xEF\xBB\xBF" "卦\xE3\x80\x80") << "卦";
        QTest::newRow("white space only") << " \t\n\r " << "";
        QTest::newRow("inner space kept") << "  a b  " << "a b";
    }
    void trimmed()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(trimmedText(input), expected);
    }

    void singleLine_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        // Two CR LF pairs and a tab, five characters in a row, fold into one space. The vertical
        // tab two rows below is not part of the folding and stays.
        QTest::newRow("one space for a run") << "a\r\n\r\n\tb" << "a b";
        QTest::newRow("lone cr") << "a\rb" << "a b";
        QTest::newRow("vt kept") << "a\vb" << "a\vb";
        QTest::newRow("grapheme cut") << emojiWithSkinTone(150) << emojiWithSkinTone(100);
        // Cut at 100 characters as a user counts them, never inside one, in every script.
        QTest::newRow("99 Tibetan letters, an emoji, more") << times(0x0F40, 99) + times(grinning, 1) + "more"
                                                              << times(0x0F40, 99) + times(grinning, 1);
        // The Tibetan words with their marks and the space after them make 7 clusters, which
        // leaves room for 93 of the 120 emoji.
        QTest::newRow("Tibetan words, 120 folded hands") << QStringLiteral("བཀྲ་ཤིས། ") + times(0x1F64F, 120)
                                                           << QStringLiteral("བཀྲ་ཤིས། ") + times(0x1F64F, 93);
        QTest::newRow("a Devanagari letter, 120 emoji") << QStringLiteral("क") + times(grinning, 120)
                                                         << QStringLiteral("क") + times(grinning, 99);
    }
    void singleLine()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(singleLineText(input), expected);
    }

    void validate_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<int>("limit");
        QTest::addColumn<bool>("allowEmpty");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("error");
        const QString five = QString(500, QChar(0x5366));
        // Trimming comes before counting: 504 characters go in and the 500 left are exactly at the
        // limit.
        QTest::newRow("500 chinese with spaces") << "  " + five + "  " << 500 << true << five << "";
        QTest::newRow("501 refused") << five + QChar(0x5366) << 500 << true << "" << "断语不能超过500个字符";
        QTest::newRow("empty refused") << "  " << 10 << false << "" << "断语不能为空";
        QTest::newRow("empty allowed") << "" << 10 << true << "" << "";
        // CR LF becomes LF before control characters are looked for, so only a CR standing alone
        // is refused, as in the next row.
        QTest::newRow("crlf stored as lf") << "吉\r\n凶" << 10 << true << "吉\n凶" << "";
        QTest::newRow("lone cr refused") << "吉\r凶" << 10 << true << "" << "断语包含不支持的控制字符";
        QTest::newRow("c1 control refused") << QString("a") + QChar(0x85) + "b" << 10 << true << "" << "断语包含不支持的控制字符";
        // 22 characters against a limit of 5 break two rules, and the control character is the one
        // reported.
        QTest::newRow("control beats length") << QString(20, 'a') + QChar(0x7F) + "b" << 5 << true << ""
                                              << "断语包含不支持的控制字符";
        // Three clusters are 12 units here, yet they pass a limit of 3.
        QTest::newRow("graphemes not units") << emojiWithSkinTone(3) << 3 << true << emojiWithSkinTone(3) << "";
        QTest::newRow("tab accepted") << "a\tb" << 10 << true << "a\tb" << "";
        // A lone surrogate is no character: stored, it would read back as "?".
        QTest::newRow("lone high surrogate refused") << "记" + QString(QChar(0xD800)) + "录" << 10 << true << ""
                                                     << "断语包含不支持的控制字符";
        QTest::newRow("lone low surrogate refused") << "记" + QString(QChar(0xDFFF)) << 10 << true << ""
                                                    << "断语包含不支持的控制字符";
        QTest::newRow("high surrogate at the end refused") << "记" + QString(QChar(0xDBFF)) << 10 << true << ""
                                                           << "断语包含不支持的控制字符";
        QTest::newRow("surrogate pair accepted") << "记\U0001F600" << 10 << true << "记\U0001F600" << "";
        // Bytes are limited beside clusters: one cluster may hold thousands of combining marks.
        const QString overBytes = QStringLiteral("断语过长，请删去一些文字（表情、组合符号等占用较多空间）");
        // One cluster of 5001 units and 10001 UTF-8 bytes. Repeated five times it is still within
        // 10 clusters, but its 50005 bytes are over the byte limit.
        const QString accented = "a" + QString(5000, QChar(0x0301));
        QTest::newRow("few clusters, too many bytes") << accented.repeated(5) << 10 << true << "" << overBytes;
        // The cluster limit of 100000 is set high in these rows so that the byte limit is what
        // decides.
        QTest::newRow("ascii at the byte limit") << QString(textByteLimit, u'x') << 100000 << true
                                                 << QString(textByteLimit, u'x') << "";
        QTest::newRow("one byte over") << QString(textByteLimit + 1, u'x') << 100000 << true << "" << overBytes;
        // These pairs fill the byte limit exactly, as the next row shows: one ASCII character more
        // is refused.
        const QString fourBytes = QString::fromUtf8("\xF0\x9F\x98\x80").repeated(int(textByteLimit / 4));
        QTest::newRow("pairs counted as four bytes") << fourBytes << 100000 << true << fourBytes << "";
        QTest::newRow("pairs and one more byte") << fourBytes + u'x' << 100000 << true << "" << overBytes;
        // Rounding the division down and adding one gives the fewest three-byte characters that
        // exceed the limit.
        QTest::newRow("three-byte characters over") << QString(int(textByteLimit / 3) + 1, QChar(0x5366)) << 100000
                                                    << true << "" << overBytes;
        // Over both limits at once, the text is refused for its clusters. Together with the row on
        // control characters this fixes the order of the checks: controls, clusters, bytes.
        QTest::newRow("clusters beat bytes") << QString(textByteLimit + 1, u'x') << 10 << true << ""
                                             << "断语不能超过10个字符";
        // 5001 clusters in 20003 bytes pass both limits. The row after it has 10001 clusters, one
        // more than longTextLimit allows.
        const QString devanagariEmoji = QStringLiteral("क") + times(grinning, 5000);
        QTest::newRow("a Devanagari letter and 5,000 emoji") << devanagariEmoji << longTextLimit << true
                                                             << devanagariEmoji << "";
        QTest::newRow("a Devanagari letter and 10,000 emoji") << QStringLiteral("क") + times(grinning, 10000)
                                                              << longTextLimit << true << "" << "断语不能超过10000个字符";
    }
    void validate()
    {
        QFETCH(QString, input);
        QFETCH(int, limit);
        QFETCH(bool, allowEmpty);
        QFETCH(QString, result);
        QFETCH(QString, error);
        QString got;
        // errorOf gives an empty text when nothing is thrown, so the error column also states that
        // a row must pass. The result is compared only then, as got stays empty after a refusal.
        const QString thrown = errorOf([&] { got = validateTextField(input, QStringLiteral("断语"), limit, allowEmpty); });
        QCOMPARE(thrown, error);
        if (error.isEmpty()) {
            QCOMPARE(got, result);
        }
    }

    // What views show of a text: whole within the bound, else whole clusters within it and a mark.
    void shown_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<int>("units");
        QTest::addColumn<QString>("expected");
        // One cluster of 4 units, so three repeats are 12 units and just fit the first row's
        // bound.
        const QString accented = "a" + QString(3, QChar(0x0301));
        QTest::newRow("within the bound") << accented.repeated(3) << 12 << accented.repeated(3);
        // Two clusters take 8 of the 10 units and a third would need 12, so it is dropped whole.
        QTest::newRow("cut between clusters") << accented.repeated(3) << 10 << accented.repeated(2) + "…";
        // The mark is not counted in the bound: 8 units of text are kept and the mark follows as a
        // ninth.
        QTest::newRow("cut at a boundary") << accented.repeated(3) << 8 << accented.repeated(2) + "…";
        // When not even the first cluster fits, it is cut inside: the letter and 4 of its 20 marks
        // fill the 5 units, so the view is not left with the mark alone.
        QTest::newRow("one cluster longer than the bound") << "a" + QString(20, QChar(0x0301)) << 5
                                                           << "a" + QString(4, QChar(0x0301)) + "…";
        // The bound of 5 falls in the middle of the third pair, so two pairs, 4 units, are kept.
        QTest::newRow("a pair is never split") << QString::fromUtf8("\xF0\x9F\x98\x80").repeated(3) << 5
                                               << QString::fromUtf8("\xF0\x9F\x98\x80").repeated(2) + "…";
    }
    void shown()
    {
        QFETCH(QString, input);
        QFETCH(int, units);
        QFETCH(QString, expected);
        QCOMPARE(shownText(input, units), expected);
    }

    // What a message quotes of a stored text (a name, a title): one line, cut with a mark after
    // 40 clusters or 120 units, whatever the text's length.
    void quoted_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("short") << QStringLiteral("问出行") << QStringLiteral("问出行");
        QTest::newRow("lines joined") << QStringLiteral(" 问\n出行\t ") << QStringLiteral("问 出行");
        QTest::newRow("forty clusters") << QString(40, QChar(0x5366)) << QString(40, QChar(0x5366));
        QTest::newRow("forty-one clusters") << QString(41, QChar(0x5366)) << QString(40, QChar(0x5366)) + "…";
        // Each cluster after the first two characters has 1101 units, far over the 120, so the
        // quote ends before the first of them, long before 40 clusters are reached.
        QTest::newRow("100 KB in few clusters") << "远方" + (QChar(0x5B57) + QString(1100, QChar(0x0301))).repeated(45)
                                                << QStringLiteral("远方…");
        // Each line break becomes a space and counts as a cluster. The fortieth cluster would be
        // such a space; it is dropped before the mark, which leaves 20 characters and 19 spaces.
        QTest::newRow("line breaks in 100 KB") << QString("甲\n").repeated(50000) << QString("甲 ").repeated(19) + "甲…";
    }
    void quoted()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(quotedText(input), expected);
    }

    // What an editor offers of a text stored beyond the rules: the start its field takes.
    void acceptedStartKeepsEveryLimit()
    {
        // One cluster of 401 bytes, the letter and 200 marks of two bytes each. 5000 of them are
        // far beyond the byte limit.
        const QString accented = "a" + QString(200, QChar(0x0301));
        const QString huge = accented.repeated(5000);
        const QString start = acceptedStart(huge, questionLimit);
        // The byte limit rules here, and the cut falls between clusters: as many whole 401-byte
        // clusters as fit, with the remainder left unused.
        QCOMPARE(start, accented.repeated(int(textByteLimit / utf8Size(accented))));
        QCOMPARE(checkQuestion(start).refusal, QString());
        // In these two cases the cluster limit is reached first and decides the length.
        QCOMPARE(acceptedStart(QString(100000, QChar(0x5366)), longTextLimit), QString(longTextLimit, QChar(0x5366)));
        QCOMPARE(acceptedStart(QString(100000, u'x'), 10), QString(10, u'x'));
    }

    // Characters as a user sees them, next to an emoji in every script (each script's letter with
    // its sign or stacked letter one character), and every line of the Unicode data's own test.
    void countedAsSeen_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("count");
        const struct {
            const char* script;
            // Each entry is a single cluster, though several consist of more than one code point.
            QString syllable;
        } scripts[] = {
            {"Tibetan", QStringLiteral("སྐ")},    {"Devanagari", QStringLiteral("कि")}, {"Thai", QStringLiteral("กำ")},
            {"Tamil", QStringLiteral("கொ")},      {"Myanmar", QStringLiteral("ကြ")},   {"Khmer", QStringLiteral("កា")},
            {"Arabic", QStringLiteral("بِ")},      {"Mongolian", QStringLiteral("ᠮ")},   {"Han", QStringLiteral("卦")},
            {"Latin", QStringLiteral("é")},
        };
        for (const auto& each : scripts) {
            // One syllable and ten emoji make 11, so the script before them must not change how
            // the emoji are counted.
            QTest::addRow("%s and 10 emoji", each.script) << each.syllable + times(grinning, 10) << 11;
            // Two regional indicators form one flag, and three people joined by zero width joiners
            // form one family; with the syllable between them that makes 3.
            QTest::addRow("%s between flags and a family", each.script)
                    << times(0x1F1E8, 1) + times(0x1F1F3, 1) + each.syllable
                               + QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D"
                                                   "\xF0\x9F\x91\xA7")
                    << 3;
        }
        // The combining accent does not attach to the lone surrogate, so the letter, the surrogate
        // and the accent count one each.
        QTest::newRow("a lone surrogate is one") << QStringLiteral("a") + QChar(0xD83D) + QChar(0x0301) << 3;
    }
    void countedAsSeen()
    {
        QFETCH(QString, text);
        QFETCH(int, count);
        QCOMPARE(graphemeCount(text), count);
    }

    void unicodeBreakTest()
    {
        QFile data(QStringLiteral("/usr/share/unicode/auxiliary/GraphemeBreakTest.txt"));
        QVERIFY2(data.open(QIODevice::ReadOnly), "the Debian package unicode-data is missing");
        int lines = 0;
        while (!data.atEnd()) {
            // What follows # on a line is a remark; a line holding nothing else is skipped.
            const QString line = QString::fromUtf8(data.readLine()).section(u'#', 0, 0).trimmed();
            if (line.isEmpty())
                continue;
            QString text;
            QList<qsizetype> expected;
            for (const QString& token : line.split(u' ', Qt::SkipEmptyParts)) {
                // ÷ marks a boundary and × a place without one; the other tokens are code points
                // in hex. Boundaries are noted as offsets in UTF-16 units. The ÷ that opens a line
                // is left out, because the search below reports only where clusters end.
                if (token == QStringLiteral("÷")) {
                    if (!text.isEmpty())
                        expected.append(text.size());
                } else if (token != QStringLiteral("×")) {
                    const char32_t code = token.toUInt(nullptr, 16);
                    text += QString::fromUcs4(&code, 1);
                }
            }
            QList<qsizetype> found;
            // Starts each search at the boundary found last, so nextGraphemeBoundary has to move
            // forward every time or the loop would not end.
            for (qsizetype pos = 0; pos < text.size();) {
                pos = nextGraphemeBoundary(text, pos);
                found.append(pos);
            }
            QVERIFY2(found == expected, qPrintable(line));
            QCOMPARE(graphemeCount(text), int(expected.size()));
            ++lines;
        }
        // Keeps the test from passing on an empty or cut-off file, where the loop would have
        // compared little or nothing.
        QVERIFY(lines > 500);
    }

    // A title an older version cut inside a character is read without the half it kept.
    void splitCharactersMended_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        const QString high(QChar(0xD83D));
        const QString low(QChar(0xDE00));
        QTest::newRow("whole") << QStringLiteral("问") + times(grinning, 2) << QStringLiteral("问") + times(grinning, 2);
        QTest::newRow("a high half at the end") << times(0x0F40, 99) + high << times(0x0F40, 99);
        QTest::newRow("a low half at the start") << low + QStringLiteral("问") << QStringLiteral("问");
        // A low half followed by a high half is no pair, so both are removed.
        QTest::newRow("halves swapped") << QStringLiteral("a") + low + high + QStringLiteral("b") << QStringLiteral("ab");
        // Of high, high, low only the first is alone. The second belongs to the pair after it,
        // which must stay whole.
        QTest::newRow("a half before a pair") << high + times(grinning, 1) << times(grinning, 1);
    }
    void splitCharactersMended()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(withoutSplitCharacters(input), expected);
        // Lone surrogates are refused by the text rules, so the mended text must be one that
        // checkQuestion accepts.
        QCOMPARE(checkQuestion(expected).refusal, QString());
    }

    void groupName_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("error");
        // A group name is stricter than the text fields above, which accept a tab.
        QTest::newRow("tab refused") << "甲\t乙" << "卦例组名称不能包含换行或控制字符";
        QTest::newRow("empty") << " " << "卦例组名称不能为空";
        QTest::newRow("too long") << QString(101, 'x') << "卦例组名称不能超过100个字符";
        QTest::newRow("fine") << " 事业 " << "";
    }
    void groupName()
    {
        QFETCH(QString, input);
        QFETCH(QString, error);
        // Only the refusal is compared; the last row, with spaces around the name, shows that they
        // are no reason to refuse it.
        QCOMPARE(errorOf([&] { validateGroupName(input); }), error);
    }
};

SHIYUAN_TEST(TextRulesTest)
#include "TextRulesTest.moc"
