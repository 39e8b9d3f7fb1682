/*
 * Sends every combination of six line values through the chart engine, compacts the chart and
 * expands it again, once with a derived calendar and once with pillars given by hand. The result
 * must equal the engine's chart exactly.
 */
#include "engine/ChartEngine.h"
#include "engine/SnapshotCodec.h"
#include "support/TestRegistry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

class SnapshotCodecRoundTripTest : public QObject {
    Q_OBJECT

private slots:
    // Every line combination on both roads: the compact form is strictly shorter and
    // expands to the engine's snapshot exactly. On a sample, one derived field off its
    // rule keeps the snapshot in full.
    void everyLineCombinationRoundTrips_data()
    {
        QTest::addColumn<QJsonObject>("base");
        QTest::newRow("derived") << QJsonObject{{"time", "2024-02-10T00:30:00"}};
        QTest::newRow("manual") << QJsonDocument::fromJson(R"({"time":"2024-01-01T12:00:00","manual":{
            "monthPillar":{"stem":null,"branch":"yin"},"dayPillar":{"stem":"jia","branch":"zi"}}})")
                                       .object();
    }

    void everyLineCombinationRoundTrips()
    {
        QFETCH(QJsonObject, base);
        // 4096 is 4^6: two bits for each of six lines, giving 6 to 9. Combination 27, binary
        // 011011, gives 9, 8, 7 and then three times 6.
        for (int combination = 0; combination < 4096; ++combination) {
            QJsonArray lines;
            for (int position = 0; position < 6; ++position)
                lines.append(6 + ((combination >> (2 * position)) & 3));
            QJsonObject request = base;
            request.insert("lines", lines);
            const QJsonObject chart = engine::computeChart(request);

            const QJsonObject compact = engine::compactSnapshot(chart);
            QCOMPARE(compact.value("_snapshotFormat").toString(), QStringLiteral("zeduza2"));
            QVERIFY(QJsonDocument(compact).toJson(QJsonDocument::Compact).size()
                    < QJsonDocument(chart).toJson(QJsonDocument::Compact).size());
            QCOMPARE(engine::expandSnapshot(compact), chart);

            // Samples 68 of the combinations. As 61 leaves 1 when divided by 6, the altered line
            // moves on by one with each sample.
            if (combination % 61 != 0)
                continue;
            const int flipped = combination % 6;
            QJsonArray chartLines = chart.value("linesBottomUp").toArray();
            QJsonObject line = chartLines.at(flipped).toObject();
            line.insert("isVoid", !line.value("isVoid").toBool());
            chartLines.replace(flipped, line);
            QJsonObject altered = chart;
            altered.insert("linesBottomUp", chartLines);
            // A stored form would lose the flipped value on expansion, so the snapshot must come
            // back unchanged.
            QCOMPARE(engine::compactSnapshot(altered), altered);
        }
    }
};

SHIYUAN_TEST(SnapshotCodecRoundTripTest)
#include "SnapshotCodecRoundTripTest.moc"
