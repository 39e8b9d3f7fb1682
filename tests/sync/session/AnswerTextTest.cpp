// The tests' server writes a page's entries on a few threads: the reply's
// text is byte for byte what QJsonDocument writes for the whole body.

#include "support/SyncServer.h"
#include "support/TestRegistry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

namespace {

// Puts one reply body per data row through syncserver::answerText and compares the result with
// Qt's compact text of the same object. The entries carry values that are easy to write
// differently, and the rows vary what surrounds them. Qt Test runs the _data slot before the slot
// of the same name, which then runs once per row.
QJsonObject entry(int n)
{
    // The text mixes a quote, a backslash, a control character, a surrogate pair and a lone low
    // surrogate, which has no valid UTF-8 form. 9007199254740993 is 2^53 + 1, which a double
    // cannot hold, so it stays a qint64.
    return QJsonObject{{"key", QStringLiteral("case:%1").arg(n)},
            {"version", n},
            {"entity", QJsonObject{{"payload", QJsonObject{{"question", QString(QStringLiteral("问\"\\/\u0001😀")) + QChar(0xdc00)}}},
                               {"numbers", QJsonArray{-0.0, 0.1, 1e300, 5.0, qint64(9007199254740993)}}}}};
}

QJsonArray entries(int count)
{
    QJsonArray all;
    for (int n = 0; n < count; ++n) {
        all.append(entry(n));
    }
    return all;
}

} // namespace

class AnswerTextTest : public QObject {
    Q_OBJECT

private slots:
    void sameBytesAsTheWholeBody_data()
    {
        QTest::addColumn<QJsonObject>("body");
        const QJsonObject reply{{"sessionId", "s"}, {"through", 9}, {"hasMore", false}, {"nextKey", ""}};
        QJsonObject page = reply;
        page.insert("entries", entries(100));
        QTest::newRow("page of 100 entries") << page;
        QJsonObject one = reply;
        one.insert("entries", entries(1));
        QTest::newRow("one entry") << one;
        QJsonObject none = reply;
        none.insert("entries", QJsonArray());
        QTest::newRow("no entries") << none;
        QJsonObject mixed = reply;
        mixed.insert("entries", QJsonArray{entry(1), 7, entry(2)});
        QTest::newRow("an entry that is no object") << mixed;
        QJsonObject before = page;
        // QJsonObject keeps its keys sorted, so "a" is written ahead of the array; in the rows
        // above, "entries" comes first.
        before.insert("a", 1);
        QTest::newRow("a key sorted before the entries") << before;
        QTest::newRow("error body") << QJsonObject{{"code", "SYNC_PULL_CHANGED"}, {"message", "拉取期间资料已变化"}};
    }

    void sameBytesAsTheWholeBody()
    {
        QFETCH(QJsonObject, body);
        QCOMPARE(syncserver::answerText(body), QJsonDocument(body).toJson(QJsonDocument::Compact));
    }
};

SHIYUAN_TEST(AnswerTextTest)
#include "AnswerTextTest.moc"
