/*
 * Checks the table of solar terms and the lookups built on it. One test walks the whole table for
 * order, names and years; the others take the terms around a year, find the one in force at a
 * moment and count its day. Times are civil times tagged as UTC throughout, so the machine's time
 * zone cannot shift a result.
 */
#include "casting/SolarTermTable.h"
#include "support/TestRegistry.h"

#include <QtTest>

namespace {

// Character 10 is the separator and is skipped, so the date is read from the first ten characters
// and the time from position 11.
QDateTime cst(const QString& text)
{
    return QDateTime(QDate::fromString(text.left(10), Qt::ISODate),
            QTime::fromString(text.mid(11), QStringLiteral("HH:mm:ss")), Qt::UTC);
}

} // namespace

class SolarTermTableTest : public QObject {
    Q_OBJECT

private slots:
    void tableCoversEveryYearInOrder()
    {
        const SolarTermTable table = SolarTermTable::load();
        const std::vector<SolarTerm>& terms = table.terms();
        // One solstice of 1899 plus 24 terms for each of the 201 years from 1900 to 2100: 1 +
        // 4824.
        QCOMPARE(int(terms.size()), 4825);
        QCOMPARE(terms.front().time, QStringLiteral("1899-12-22T08:56:12"));
        QCOMPARE(terms.front().name, QStringLiteral("冬至"));
        // The calendar's own ephemeris puts the 2100 terms 24 s before the
        // printed 03:50:52; the minute agrees.
        QCOMPARE(terms.back().time.left(16), QStringLiteral("2100-12-22T03:50"));
        QCOMPARE(terms.back().name, QStringLiteral("冬至"));
        const QStringList yearly = QStringLiteral("小寒 大寒 立春 雨水 惊蛰 春分 清明 谷雨 立夏 小满 芒种 夏至 "
                                                  "小暑 大暑 立秋 处暑 白露 秋分 寒露 霜降 立冬 小雪 大雪 冬至")
                                           .split(QLatin1Char(' '));
        for (std::size_t i = 1; i < terms.size(); ++i) {
            // The ISO texts have equal width, so comparing them as strings also orders them in
            // time.
            QVERIFY2(terms[i - 1].time < terms[i].time, qPrintable(terms[i].time));
            // Index 0 is the 1899 solstice, hence i - 1: index 24 is the 冬至 of 1900 and index 25
            // the 小寒 of 1901.
            QCOMPARE(terms[i].name, yearly.at(int((i - 1) % 24)));
            QCOMPARE(terms[i].year(), 1900 + int((i - 1) / 24));
        }
    }

    void termInForceAndItsDay_data()
    {
        QTest::addColumn<QString>("moment");
        QTest::addColumn<QString>("term");
        QTest::addColumn<QString>("termTime");
        QTest::addColumn<int>("day");
        QTest::newRow("a second before 立春") << "2024-02-04 16:27:06" << "大寒" << "2024-01-20T22:07:22" << 16;
        QTest::newRow("立春 to the second") << "2024-02-04 16:27:07" << "立春" << "2024-02-04T16:27:07" << 1;
        // Days are counted by date with the first as 1, not by elapsed hours: 19 February to 5
        // March 2024 gives 16, although fewer than 15 full days have passed.
        QTest::newRow("before 惊蛰") << "2024-03-05 10:00:00" << "雨水" << "2024-02-19T12:13:12" << 16;
        QTest::newRow("after 惊蛰") << "2024-03-05 10:30:00" << "惊蛰" << "2024-03-05T10:22:45" << 1;
        QTest::newRow("1900 begins in 1899") << "1900-01-01 00:00:00" << "冬至" << "1899-12-22T08:56:12" << 11;
    }
    void termInForceAndItsDay()
    {
        QFETCH(QString, moment);
        QFETCH(QString, term);
        QFETCH(QString, termTime);
        QFETCH(int, day);
        const QDateTime t = cst(moment);
        const std::vector<SolarTerm> list = SolarTermTable::load().around(t.date().year());
        const SolarTerm& found = list.at(termInForce(list, t));
        QCOMPARE(found.name, term);
        QCOMPARE(found.time, termTime);
        QCOMPARE(termDay(found, t.date()), day);
    }

    // Three years of terms (the 1899 solstice only at the start), each moment
    // with its civil fields tagged as UTC whatever the machine's zone.
    void termsAroundAYear()
    {
        const SolarTermTable table = SolarTermTable::load();
        QCOMPARE(int(table.around(2024).size()), 72);
        const std::vector<SolarTerm> first = table.around(1900);
        // The 1899 solstice plus 24 terms each for 1900 and 1901.
        QCOMPARE(int(first.size()), 49);
        QCOMPARE(first.front().year(), 1899);
        const QDateTime moment = first.at(3).moment();
        QCOMPARE(moment.timeSpec(), Qt::UTC);
        QCOMPARE(moment.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")), first.at(3).time);
    }
};

SHIYUAN_TEST(SolarTermTableTest)
#include "SolarTermTableTest.moc"
