/*
 * Builds compact JSON texts from lists of keys, reads each one with Document::readObject and looks
 * its members up by key. A member's value is its key's index in the list, so a lookup that lands
 * on the wrong member shows a wrong number. The data function supplies keys to find and keys to
 * miss, and the test runs once for each row.
 */
#include "engine/JsonTree.h"
#include "support/TestRegistry.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <string>

namespace {

using engine::jsontree::Document;
using engine::jsontree::Value;

// An object text whose member k holds the number k, keys in any order.
QByteArray numbered(const QStringList& keys)
{
    QJsonObject object;
    // Keys must be distinct: a second insert of the same key keeps only the later index, and the
    // check of the earlier one would fail.
    for (int k = 0; k < keys.size(); ++k)
        object.insert(keys[k], k);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

// Members are found by key in small objects (a scan) and large ones (a binary search) alike.
class JsonTreeTest : public QObject {
    Q_OBJECT

private slots:
    void membersAreFoundByTheirKeys_data()
    {
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QStringList>("absent");
        const QStringList near{"", "a", "aa", "ab", "c", "is", "isS", "isShiX", "isZ", "z", "_", "~"};
        QTest::newRow("small, shared first bytes")
            << QStringList{"", "_gz", "ab", "b", "ba", "isShi", "isVoid", "isYing", "y"} << near;
        QTest::newRow("one member") << QStringList{"isVoid"} << near;
        QTest::newRow("no empty key") << QStringList{"a", "isShi"} << near;
        QStringList large;
        // Each letter adds two keys, isa and then a, so the first 16 keys are the pairs for a to h
        // and the 17th is isi.
        for (char c = 'a'; c <= 'z'; ++c)
            large << QString("is%1").arg(QChar(c)) << QString(QChar(c));
        QTest::newRow("large") << large << QStringList{"", "i", "isA", "is~", "~", "aa", "_"};
        QStringList sixteen = large.mid(0, 16);
        QTest::newRow("sixteen") << sixteen << near;
        QTest::newRow("seventeen") << large.mid(0, 17) << near;
    }

    void membersAreFoundByTheirKeys()
    {
        QFETCH(QStringList, keys);
        QFETCH(QStringList, absent);
        const QByteArray text = numbered(keys);
        std::optional<Document> document = Document::readObject({text.constData(), static_cast<std::size_t>(text.size())});
        QVERIFY(document);
        for (int k = 0; k < keys.size(); ++k) {
            const std::string key = keys[k].toStdString();
            QCOMPARE(document->root.value(key).integer, k);
            QVERIFY(document->root.find(key) == &document->root.value(key));
        }
        for (const QString& key : absent) {
            // Rows share their lists of absent keys, and some rows do hold one of them, such as ab
            // in the first row.
            if (keys.contains(key))
                continue;
            QVERIFY2(document->root.value(key.toStdString()).isUndefined(), qPrintable(key));
            QVERIFY(!document->root.find(key.toStdString()));
        }
    }
};

SHIYUAN_TEST(JsonTreeTest)
#include "JsonTreeTest.moc"
