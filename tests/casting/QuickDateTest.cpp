/*
 * Checks how typed digits become a date and time, and what the user is told on the way. The table
 * tests feed parseQuickDate and quickDateWords one row at a time. The last test passes errors and
 * inputs through a single QuickDateNarration, which carries state from one input to the next.
 * Picker values are passed in as plain fields, so no widget or clock takes part.
 */
#include "casting/QuickDate.h"
#include "support/TestRegistry.h"

#include <QtTest>

class QuickDateTest : public QObject {
    Q_OBJECT

private slots:
    // Pickers on 2024-02-29 10:20 with 35 seconds.
    void parse_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("whileTyping");
        // The two error columns differ only for input that could still grow into a date: it stays
        // quiet while typing and is refused on OK.
        QTest::addColumn<QString>("onOk");
        QTest::addColumn<QString>("time");   // empty: nothing applied
        const QString malformed = QStringLiteral("日期格式有误");
        const QString unfinished = QStringLiteral("日期时间未填完整");
        QTest::newRow("empty") << "" << "" << "" << "";
        QTest::newRow("three digits") << "202" << "" << unfinished << "";
        QTest::newRow("year only") << "2024" << "" << "" << "2024-02-29T10:20:35";
        // Month and day come from the pickers, so this year alone would make 2023-02-29, a date
        // that does not exist.
        QTest::newRow("year without 29 February") << "2023" << malformed << malformed << "";
        QTest::newRow("five digits") << "20240" << "" << unfinished << "";
        QTest::newRow("month 2 begun") << "20242" << malformed << malformed << "";
        QTest::newRow("month 13") << "202413" << malformed << malformed << "";
        QTest::newRow("month 00") << "202400" << malformed << malformed << "";
        QTest::newRow("day begins with 4") << "2024024" << malformed << malformed << "";
        // A first day digit is not yet held against the month: 2024023 passes while typing
        // although no February day begins with 3, and only 20240231 fails.
        QTest::newRow("day begins with 3") << "2024023" << "" << unfinished << "";
        QTest::newRow("31 February") << "20240231" << malformed << malformed << "";
        QTest::newRow("month and day") << "20240305" << "" << "" << "2024-03-05T10:20:35";
        QTest::newRow("hour begins with 3") << "202403053" << malformed << malformed << "";
        QTest::newRow("hour 24") << "2024030524" << malformed << malformed << "";
        QTest::newRow("minute begins with 6") << "20240305106" << malformed << malformed << "";
        QTest::newRow("minute 60") << "202403051060" << malformed << malformed << "";
        // Shorter input keeps the 35 seconds passed in, as 20240305 does; once hour and minute are
        // both typed, the seconds become 00.
        QTest::newRow("all twelve zero the seconds") << "202402041627" << "" << "" << "2024-02-04T16:27:00";
        QTest::newRow("year 1899") << "1899" << malformed << malformed << "";
        QTest::newRow("year 2101") << "2101" << malformed << malformed << "";
        QTest::newRow("not digits") << "2024-03" << malformed << malformed << "";
        // QChar::isDigit accepts these characters, so a check built on it alone would let them in.
        QTest::newRow("full-width digits") << "２０２４" << malformed << malformed << "";
        QTest::newRow("thirteen digits") << "2024030510301" << malformed << malformed << "";
    }
    void parse()
    {
        QFETCH(QString, input);
        QFETCH(QString, whileTyping);
        QFETCH(QString, onOk);
        QFETCH(QString, time);
        const QuickDate parsed = parseQuickDate(input, QuickDateFields{2024, 2, 29, 10, 20}, 35);
        QCOMPARE(parsed.shownError(false), whileTyping);
        QCOMPARE(parsed.shownError(true), onOk);
        // Empty input is valid although it yields no time, so valid() has to agree with the error
        // text, not with time.isValid().
        QCOMPARE(parsed.valid(), onOk.isEmpty());
        // Qt ends the ISO text of a UTC time with Z, which the table omits; an invalid time gives
        // an empty string.
        QCOMPARE(parsed.time.toString(Qt::ISODate).remove(QLatin1Char('Z')), time);
        if (parsed.time.isValid()) {
            QCOMPARE(parsed.time.timeSpec(), Qt::UTC);
        }
    }

    void wordsNameTheChangedParts_data()
    {
        QTest::addColumn<QString>("previous");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QStringList>("words");
        QTest::newRow("year completed") << "202" << "2024" << QStringList{"2024年"};
        QTest::newRow("month begun") << "2024" << "20240" << QStringList{};
        QTest::newRow("month completed") << "20240" << "202403" << QStringList{"3月"};
        QTest::newRow("pasted at once") << "" << "202403051007" << QStringList{"2024年", "3月", "5日", "10时", "7分"};
        QTest::newRow("year edited") << "20240305" << "20250305" << QStringList{"2025年"};
        QTest::newRow("deleting") << "202403" << "20240" << QStringList{};
    }
    void wordsNameTheChangedParts()
    {
        QFETCH(QString, previous);
        QFETCH(QString, input);
        QFETCH(QStringList, words);
        QCOMPARE(quickDateWords(previous, input), words);
    }

    // Typing digit by digit: each error is told once, words as parts complete.
    void narrationWhileTyping()
    {
        QuickDateNarration narration;
        QStringList told;
        QString input;
        for (const QChar digit : QStringLiteral("2024134")) {
            input += digit;
            const QString error =
                    parseQuickDate(input, QuickDateFields{2024, 2, 29, 10, 20}, 0).shownError(false);
            told << narration.next(input, error);
        }
        // The sixth digit makes month 13 and the error is told; the seventh leaves the same error
        // standing, so nothing is repeated.
        QCOMPARE(told, (QStringList{"", "", "", "2024年", "", "日期格式有误", ""}));
        told.clear();
        // The same narration goes on: 20241 ends the error silently, then 202403 completes only
        // the month, so the year is not told again.
        for (const QString& typed : {QStringLiteral("20241"), QStringLiteral("202403")}) {
            told << narration.next(typed, parseQuickDate(typed, QuickDateFields{2024, 2, 29, 10, 20}, 0).shownError(false));
        }
        QCOMPARE(told, (QStringList{"", "3月"}));
    }
};

SHIYUAN_TEST(QuickDateTest)
#include "QuickDateTest.moc"
