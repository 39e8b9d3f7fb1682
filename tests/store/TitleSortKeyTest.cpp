/*
 * Checks three text functions against expected values: pinyinReading, titleSortKey and
 * phoneDisplayText. Qt Test calls a slot ending in _data first and then runs the slot of the same
 * name once per row, which fetches its columns by the names declared there. Two slots have no
 * rows: one looks at the whole reading table, the other sorts titles by their keys and compares
 * the order. The expected keys are spelled out as text, so a change to the key format has to be
 * made here too.
 */
#include "store/PhoneDisplay.h"
#include "store/PinyinTable.h"
#include "store/TitleSortKey.h"
#include "support/TestRegistry.h"

#include <QTest>

#include <algorithm>

namespace {

// Stands between the parts of an expected key, one part per character of the title; a
// one-character title has no separator.
const QChar kSeparator(0x1F);

QString keys(std::initializer_list<const char*> parts)
{
    QStringList list;
    for (const char* part : parts) {
        list.append(QString::fromUtf8(part));
    }
    return list.join(kSeparator);
}

} // namespace

// The class is declared in a source file, so its moc output must be included at the bottom, or the
// Q_OBJECT members would be undefined at link time.
class TitleSortKeyTest : public QObject {
    Q_OBJECT

private slots:
    void tellingReadings_data()
    {
        QTest::addColumn<uint>("code");
        QTest::addColumn<QString>("reading");
        QTest::newRow("ling") << 0x3007u << "ling";
        QTest::newRow("yi") << 0x4E00u << "yi";
        QTest::newRow("zhong") << 0x4E2Du << "zhong";
        QTest::newRow("liu") << 0x516Du << "liu";
        QTest::newRow("hao") << 0x597Du << "hao";
        QTest::newRow("de") << 0x7684u << "de";
        QTest::newRow("yao") << 0x723Bu << "yao";
        QTest::newRow("xing") << 0x884Cu << "xing";
        QTest::newRow("zhong heavy") << 0x91CDu << "zhong";
        QTest::newRow("chang") << 0x9577u << "chang";
        QTest::newRow("le") << 0x4E86u << "le";
        QTest::newRow("le music") << 0x4E50u << "le";
        // Several readings share one string, separated by a space.
        QTest::newRow("two readings") << 0x5256u << "pou po";
        // This code point lies above U+FFFF and does not fit a single QChar, hence the uint
        // column.
        QTest::newRow("extension B has readings") << 0x20000u << "he";
    }

    void tellingReadings()
    {
        QFETCH(uint, code);
        QFETCH(QString, reading);
        QCOMPARE(pinyinReading(code), reading);
    }

    void tableIsSortedAndToneless()
    {
        const auto rows = pinyinRows();
        QVERIFY(rows.size() > 41000);
        // The predicate matches a neighbouring pair that does not rise, so finding none proves
        // strictly ascending code points without duplicates.
        QVERIFY(std::adjacent_find(rows.begin(), rows.end(), [](const PinyinRow& a, const PinyinRow& b) {
            return a.codePoint >= b.codePoint;
        }) == rows.end());
        QCOMPARE(rows.front().codePoint, 0x3007u);
        for (const char* reading : pinyinReadings()) {
            const QString text = QString::fromUtf8(reading);
            QVERIFY2(!text.contains(QRegularExpression(QStringLiteral("[āáǎàēéěèīíǐìōóǒòūúǔù]"))), reading);
        }
        QVERIFY(pinyinReading(0xAC00).isNull()); // a Hangul syllable has none
    }

    void sortKeys_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("key");
        // A part is reading, class letter and code point in eight hex digits: 六 is U+516D, which
        // gives liu#p#0000516d.
        QTest::newRow("one reading") << QString::fromUtf8("六") << "liu#p#0000516d";
        // Upper case is folded before the code point is written: A yields 61, not 41.
        QTest::newRow("latin") << "Ab" << keys({"a#a#00000061", "b#a#00000062"});
        QTest::newRow("full width folds under NFKC") << QString::fromUtf8("Ａ") << "a#a#00000061";
        // The tilde sorts after ASCII digits and letters, so such characters follow them although
        // "!" itself has a lower code.
        QTest::newRow("other") << "!" << "~u#00000021";
        QTest::newRow("digit") << "7" << "7#a#00000037";
        QTest::newRow("latin extended") << QString::fromUtf8("É") << QString::fromUtf8("é#a#000000e9");
        QTest::newRow("hangul") << QString::fromUtf8("가") << "~u#0000ac00";
        QTest::newRow("surrogate pair is one character") << QString::fromUtf8("\xF0\xA0\x80\x80") << "he#p#00020000";
        QTest::newRow("empty") << "" << "";
        // The three escaped bytes are U+3000, the ideographic space, which is trimmed like the
        // ASCII ones.
        QTest::newRow("white space only") << QString::fromUtf8(" \xE3\x80\x80\t") << "";
        QTest::newRow("trimmed, inner space kept")
                << QString::fromUtf8("  一 中 ") << keys({"yi#p#00004e00", "~u#00000020", "zhong#p#00004e2d"});
    }

    void sortKeys()
    {
        QFETCH(QString, title);
        QFETCH(QString, key);
        QCOMPARE(titleSortKey(title), key);
    }

    // The reading decides first, then the class letter, then the code point. The letter a precedes
    // 啊 because "a#a" is less than "a#p"; 啊 (U+554A) precedes 阿 (U+963F) by code; 爱 follows both
    // because "#" is less than the "i" of "ai".
    void keysOrderTitlesByReading()
    {
        // Expected order under plain text comparison of the keys.
        const QStringList ordered = {
            QStringLiteral("1"), QStringLiteral("a"), QString::fromUtf8("啊"), QString::fromUtf8("阿"),
            QString::fromUtf8("爱"), QStringLiteral("b"), QString::fromUtf8("六"), QString::fromUtf8("六爻"),
            QString::fromUtf8("中"), QStringLiteral("!"),
        };
        QStringList shuffled = ordered;
        // Starting from the reverse order makes sure the sort has work to do.
        std::reverse(shuffled.begin(), shuffled.end());
        std::sort(shuffled.begin(), shuffled.end(),
                [](const QString& a, const QString& b) { return titleSortKey(a) < titleSortKey(b); });
        QCOMPARE(shuffled, ordered);
    }

    void phoneDisplay_data()
    {
        QTest::addColumn<QString>("displayPhone");
        QTest::addColumn<QString>("maskedPhone");
        QTest::addColumn<QString>("shown");
        QTest::newRow("full number with country code") << "+86 13812345678" << "" << "138****5678";
        QTest::newRow("already masked") << "" << "138****5678" << "138****5678";
        QTest::newRow("display wins over masked") << " 13912345678 " << "138****5678" << "139****5678";
        QTest::newRow("other length kept") << "+86  1381234567" << "" << "1381234567";
        // Eleven digits alone do not cause masking: this number starts with 10 and is shown whole,
        // without its country code.
        QTest::newRow("not mobile") << "+8610012345678" << "" << "10012345678";
        QTest::newRow("nothing") << "" << "" << "";
    }

    void phoneDisplay()
    {
        QFETCH(QString, displayPhone);
        QFETCH(QString, maskedPhone);
        QFETCH(QString, shown);
        QJsonObject account;
        // An empty column leaves the key out of the object, so the row "nothing" tests an account
        // with neither key.
        if (!displayPhone.isEmpty()) {
            account.insert(QStringLiteral("displayPhone"), displayPhone);
        }
        if (!maskedPhone.isEmpty()) {
            account.insert(QStringLiteral("maskedPhone"), maskedPhone);
        }
        QCOMPARE(phoneDisplayText(account), shown);
    }
};

SHIYUAN_TEST(TitleSortKeyTest)
#include "TitleSortKeyTest.moc"
