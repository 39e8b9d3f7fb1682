/*
 * Runs readObjectMembers over small JSON texts and compares both parts of its result: the members
 * it kept, and the flag telling whether the whole text was read. Each data row gives an input, the
 * kept members as compact JSON and the expected flag. The rows range from sound text through
 * single bad values to damage that hides where the next member starts.
 */
#include "support/TestRegistry.h"
#include "store/JsonObjectMembers.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

class JsonObjectMembersTest : public QObject {
    Q_OBJECT

private slots:
    // Each member stands alone: what cannot be read goes, the rest stays;
    // reading stops only where the text no longer shows where members end.
    void keepsEveryMemberThatReads_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("kept");
        QTest::addColumn<bool>("whole");
        QTest::newRow("sound") << QByteArray(R"( {"a":1, "b":[2,{"c":3}]} )") << QByteArray(R"({"a":1,"b":[2,{"c":3}]})")
                               << true;
        // Empty text gives no members and is not whole, so a caller can tell damage from an object
        // that is truly empty.
        QTest::newRow("empty text") << QByteArray() << QByteArray("{}") << false;
        QTest::newRow("an array") << QByteArray("[1]") << QByteArray("{}") << false;
        QTest::newRow("only the brace") << QByteArray("{") << QByteArray("{}") << false;
        QTest::newRow("a number beyond a double first")
                << QByteArray(R"({"a":-1e999,"b":true})") << QByteArray(R"({"b":true})") << false;
        // Braces, commas and escaped quotes inside strings must not end a member. The kept text
        // lists c before k because QJsonObject holds its keys sorted, not in input order.
        QTest::newRow("delimiters inside strings")
                << QByteArray("{\"k\\\"}\":\"x,}]\\\"\",\"bad\":tru,\"c\":\"{[\"}")
                << QByteArray("{\"c\":\"{[\",\"k\\\"}\":\"x,}]\\\"\"}")
                << false;
        QTest::newRow("a broken value nested")
                << QByteArray(R"({"a":[1,{"b":1e999}],"c":2})") << QByteArray(R"({"c":2})") << false;
        QTest::newRow("a lone surrogate") << QByteArray(R"({"a":"\ud800","b":1})") << QByteArray(R"({"b":1})") << false;
        // 23 is a readable number, but no comma or brace follows it, so more digits may be lost
        // and b is dropped.
        QTest::newRow("the last member cut short")
                << QByteArray(R"({"a":1,"b":23)") << QByteArray(R"({"a":1})") << false;
        QTest::newRow("a string left open") << QByteArray("{\"a\":1,\"b\":\"x}") << QByteArray(R"({"a":1})") << false;
        // Here c would read well by itself, yet it goes too: after the mismatched bracket its
        // start can't be trusted.
        QTest::newRow("a bracket closed by the wrong one")
                << QByteArray(R"({"a":1,"b":[2},"c":3})") << QByteArray(R"({"a":1})") << false;
        QTest::newRow("text after the object") << QByteArray(R"({"a":1}x)") << QByteArray(R"({"a":1})") << false;
        QTest::newRow("a key that is no string") << QByteArray(R"({"a":1,b:2})") << QByteArray(R"({"a":1})") << false;
    }

    void keepsEveryMemberThatReads()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, kept);
        QFETCH(bool, whole);
        const ObjectMembers read = readObjectMembers(text);
        QCOMPARE(QJsonDocument(read.members).toJson(QJsonDocument::Compact), kept);
        QCOMPARE(read.whole, whole);
    }
};

SHIYUAN_TEST(JsonObjectMembersTest)

#include "JsonObjectMembersTest.moc"
