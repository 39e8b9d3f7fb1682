/*
 * Checks which JSON values tracking::isJsonSafeInteger accepts: whole numbers from zero up to a
 * fixed largest value, held as JSON numbers. Each row pairs a value with the expected answer, and
 * the test function makes one call per row.
 */
#include "support/TestRegistry.h"
#include "store/JsonSafeInteger.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

#include <limits>

class JsonSafeIntegerTest : public QObject {
    Q_OBJECT

private slots:
    void classifiesValues_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<bool>("safe");
        QTest::newRow("zero") << QJsonValue(0) << true;
        // This value needs more than 32 bits, so a check that narrowed to int would fail here.
        QTest::newRow("milliseconds") << QJsonValue(qint64(1704081600000)) << true;
        // This is 2^53 - 2, and the refused next row is 2^53 - 1. A double holds both exactly, so
        // the pair pins the bound itself and not a rounding effect.
        QTest::newRow("largest") << QJsonValue(9007199254740990.0) << true;
        QTest::newRow("one past largest") << QJsonValue(9007199254740991.0) << false;
        QTest::newRow("negative") << QJsonValue(-1) << false;
        QTest::newRow("fraction") << QJsonValue(1.5) << false;
        QTest::newRow("nan") << QJsonValue(std::numeric_limits<double>::quiet_NaN()) << false;
        QTest::newRow("infinity") << QJsonValue(std::numeric_limits<double>::infinity()) << false;
        // Type counts before value: text that spells a number is refused, and so is true, which
        // could otherwise convert to 1.
        QTest::newRow("digit string") << QJsonValue("5") << false;
        QTest::newRow("true") << QJsonValue(true) << false;
        QTest::newRow("null") << QJsonValue() << false;
        QTest::newRow("array") << QJsonValue(QJsonArray{1}) << false;
        QTest::newRow("object") << QJsonValue(QJsonObject{}) << false;
    }

    void classifiesValues()
    {
        QFETCH(QJsonValue, value);
        QFETCH(bool, safe);
        QCOMPARE(tracking::isJsonSafeInteger(value), safe);
    }
};

SHIYUAN_TEST(JsonSafeIntegerTest)
#include "JsonSafeIntegerTest.moc"
