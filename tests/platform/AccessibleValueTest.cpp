/*
 * Checks how a description and a value are joined into one text, one QCOMPARE per row of the data
 * table.
 */
#include "platform/AccessibleValue.h"
#include "support/TestRegistry.h"

#include <QTest>

class AccessibleValueTest : public QObject {
    Q_OBJECT

private slots:
    void valueFollowsTheDescription_data()
    {
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected");
        // The full-width comma appears only when both parts are there; with one part empty, the
        // other comes back alone, without a stray separator.
        QTest::newRow("both") << "已应验" << "第2项共9项" << "已应验，第2项共9项";
        QTest::newRow("value only") << "" << "第2项共9项" << "第2项共9项";
        QTest::newRow("description only") << "已应验" << "" << "已应验";
        QTest::newRow("neither") << "" << "" << "";
    }

    void valueFollowsTheDescription()
    {
        QFETCH(QString, description);
        QFETCH(QString, value);
        QFETCH(QString, expected);
        QCOMPARE(platform::descriptionWithValue(description, value), expected);
    }
};

SHIYUAN_TEST(AccessibleValueTest)
#include "AccessibleValueTest.moc"
