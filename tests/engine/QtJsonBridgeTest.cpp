/*
 * Checks that Qt JSON values and engine values agree in their text, in comparison and as whole
 * charts, mostly with Qt's own behaviour as the expected result. An object of difficult values
 * goes through the compact writer and through the conversion to the engine's nlohmann json. Charts
 * are computed both as Qt objects and as engine documents, and the two must match. The last test
 * holds sameChartParts against a reference that compares part by part with sameJson.
 */
#include "engine/ChartEngine.h"
#include "engine/QtJsonBridge.h"
#include "engine/QtJsonText.h"
#include "support/TestRegistry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <cmath>
#include <limits>
#include <vector>

using nlohmann::json;

namespace {

QByteArray qtText(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Joins raw UTF-16 units without pairing them, so a surrogate can stand alone in the text.
QString units(std::initializer_list<char16_t> list)
{
    QString text;
    for (char16_t unit : list)
        text.append(QChar(unit));
    return text;
}

// Values whose text is easy to get wrong: escapes, lone surrogates, integers past 2^53, doubles
// Qt writes with an exponent, non-finite numbers, undefined members.
QJsonObject awkwardObject()
{
    QJsonArray numbers;
    // 2^53 + 1 has no exact double, so 9007199254740993.0 is already 9007199254740992 here, while
    // the integer list below starts from the exact odd number. Infinity and NaN have no JSON form;
    // Qt writes them as null.
    for (double d : {0.0, -0.0, 1.5, 0.1, 1e15, 1e16, 1e21, 1e-7, 2.5e-300, 9007199254740993.0, -3.0,
                     std::numeric_limits<double>::infinity(), std::nan("")})
        numbers.append(d);
    for (qint64 i : {qint64(0), qint64(-1), qint64(9007199254740993LL), std::numeric_limits<qint64>::max(),
                     std::numeric_limits<qint64>::min()})
        numbers.append(i);
    QJsonArray mixed{QJsonValue(), QJsonValue(QJsonValue::Undefined), true, false, QJsonArray{}, QJsonObject{}};
    // In the member lone, a high surrogate stands before x, a low one follows alone, another high
    // one precedes a valid pair, and the last one ends the text. Inserting an undefined value
    // removes the key, so the last member never reaches the object.
    return QJsonObject{
        {QStringLiteral("quote\"back\\slash/"), QStringLiteral("\b\f\n\r\t\x01\x1f\x7f end")},
        {QStringLiteral("甲子"), QStringLiteral("é 乾 😀")},
        {QStringLiteral("lone"), units({0xd83d, u'x', 0xde00, 0xd83d, 0xd83d, 0xde00, 0xdbff})},
        {QStringLiteral("numbers"), numbers},
        {QStringLiteral("mixed"), mixed},
        {QStringLiteral("undefined"), QJsonValue(QJsonValue::Undefined)},
    };
}

QJsonObject storedChart(const char* time, QJsonArray lines)
{
    return engine::computeChart({{"time", time}, {"lines", lines}});
}

} // namespace

class QtJsonBridgeTest : public QObject {
    Q_OBJECT

private slots:
    // Stored files and size decisions rely on the same bytes as Qt's own compact text.
    void compactTextEqualsQtText()
    {
        QCOMPARE(engine::compactQtJson(awkwardObject()), qtText(awkwardObject()));
        // Each of the 65536 units is tried both as key and as value. The x behind it keeps a high
        // surrogate from finding a partner.
        for (int unit = 0; unit < 0x10000; ++unit) {
            const QString text = units({char16_t(unit)}) + QStringLiteral("x");
            const QJsonObject object{{text, text}};
            QCOMPARE(engine::compactQtJson(object), qtText(object));
        }
        // Long texts, written in pieces, break at every kind of character.
        QString mixed;
        // Each round adds 8 to 14 units: 7 fixed ones, the emoji counting as two, then i % 7
        // letters and a lone high surrogate. The changing length shifts the characters, so cuts at
        // a fixed distance fall on different ones over the 3297 units.
        for (int i = 0; i < 300; ++i)
            mixed += QStringLiteral("ab\"中😀\n") + QString(i % 7, QLatin1Char('x')) + QChar(0xd800 + i % 3);
        const QJsonObject longTexts{{"ascii", QString(1000, QLatin1Char('a'))}, {"mixed", mixed}};
        QCOMPARE(engine::compactQtJson(longTexts), qtText(longTexts));
        const QJsonObject chart = storedChart("2024-03-15T09:30:00", {7, 8, 9, 6, 7, 8});
        QCOMPARE(engine::compactQtJson(chart), qtText(chart));
        const QJsonArray array{chart, awkwardObject(), 1, "x"};
        QCOMPARE(engine::compactQtJson(array), QJsonDocument(array).toJson(QJsonDocument::Compact));
    }

    // Values moved to the engine read as their Qt text reads; the comparison judges as Qt's == does
    // on the engine value's text read back.
    void valuesCrossAsTheirText()
    {
        QJsonObject object = awkwardObject();
        QVERIFY_THROWS_EXCEPTION(std::exception, engine::toEngineJson(object));
        // Nothing but this member is taken out before the conversion succeeds, so its unpaired
        // surrogates are what toEngineJson refuses.
        object.remove(QStringLiteral("lone"));
        const QByteArray text = qtText(object);
        QVERIFY(engine::toEngineJson(object) == json::parse(text.constData(), text.constData() + text.size()));

        const QJsonObject chart = storedChart("1954-02-03T23:30:00", {9, 6, 7, 8, 9, 9});
        const json derived = json::parse(engine::computeChartJson(
            "{\"time\":\"1954-02-03T23:30:00\",\"lines\":[9,6,7,8,9,9]}"));
        QVERIFY(engine::sameJson(chart, derived));
        const auto qtOf = [](const json& value) {
            // A Qt JSON document holds an array or an object at its top, so the value travels
            // inside an array and at(0) takes it out again.
            const std::string dumped = json::array({value}).dump();
            return QJsonDocument::fromJson(QByteArray::fromStdString(dumped)).array().at(0);
        };
        const QList<QJsonValue> stored{QJsonValue(), true, false, 0, 7, 7.0, 7.5, -7, "7", "乾", "", QJsonArray{7},
                                       QJsonArray{}, QJsonObject{{"a", 7}}, QJsonObject{}, QJsonValue(QJsonValue::Undefined),
                                       chart.value("calendar"), chart.value("linesBottomUp")};
        const std::vector<json> engineValues{nullptr, true, false, 0, 7u, -7, 7.5, "7", "乾", "", json::array({7}),
                                       json::array(), json{{"a", 7}}, json{{"a", 8}}, json{{"b", 7}},
                                       json::object(), derived["calendar"], derived["linesBottomUp"]};
        // All 18 stored values meet all 18 engine values, so values of different kinds are judged
        // too, such as the number 7 against the text "7". The undefined value must match nothing,
        // since a value read back from text is never undefined.
        for (const QJsonValue& left : stored) {
            for (const json& right : engineValues)
                QCOMPARE(engine::sameJson(left, right), left == qtOf(right));
        }
    }

    // The document the engine builds from a Qt request is the chart computeChart reads back,
    // and a request it refuses still throws.
    void chartDocumentIsTheReadBackChart()
    {
        const QJsonObject request{{"time", "2024-01-01T12:00:00"},
                                  {"lines", QJsonArray{7, 7, 7, 7, 7, 9}},
                                  {"manual", QJsonObject{{"monthPillar", QJsonObject{{"stem", QJsonValue()}, {"branch", "yin"}}},
                                                         {"dayPillar", QJsonObject{{"stem", "jia"}, {"branch", "zi"}}}}}};
        const json document = engine::computeChartDocument(request);
        QVERIFY(engine::sameJson(engine::computeChart(request), document));
        QVERIFY(engine::toEngineJson(engine::computeChart(request)) == document);
        // The refused request has two lines, one of them 5, where the accepted requests here have
        // six lines from 6 to 9.
        QVERIFY_THROWS_EXCEPTION(std::exception,
                                 engine::computeChartDocument({{"time", "2024-01-01T12:00:00"}, {"lines", QJsonArray{7, 5}}}));
    }

    // Matching the chart's parts by their text gives the member-by-member judgement in every case:
    // exact parts, parts that differ only in how their numbers are held, extra or changed members,
    // numbers JSON cannot hold, missing parts.
    void chartPartsMatchAsTheirMembers()
    {
        const QJsonObject request{{"time", "2024-03-15T09:30:00"}, {"lines", QJsonArray{7, 8, 9, 6, 7, 8}}};
        const QJsonObject chart = engine::computeChart(request);
        // This is an initializer_list whose backing array lives as long as the variable, so the
        // lambda and sameChartParts can read it until the test ends.
        const auto keys = {"calendar", "primaryHexagram", "changedHexagram", "linesBottomUp", "shenSha"};
        const json document = engine::computeChartDocument(request);
        const auto reference = [&](const QJsonObject& snapshot) {
            for (const char* key : keys) {
                const QJsonValue stored = snapshot.value(QLatin1String(key));
                const auto it = document.find(key);
                // A part missing from the document matches only when the snapshot lacks it too.
                if (!(it == document.end() ? stored.isUndefined() : engine::sameJson(stored, *it)))
                    return false;
            }
            return true;
        };
        const auto withPrimary = [&](const char* key, const QJsonValue& value) {
            QJsonObject primary = chart.value("primaryHexagram").toObject();
            primary.insert(QLatin1String(key), value);
            QJsonObject changed = chart;
            changed.insert("primaryHexagram", primary);
            return changed;
        };
        QJsonObject noStars = chart;
        noStars.remove("shenSha");
        QJsonObject nullChanged = chart;
        nullChanged.insert("changedHexagram", QJsonValue());
        const QList<QJsonObject> snapshots{
            chart,
            withPrimary("kingWenNumber", chart.value("primaryHexagram").toObject().value("kingWenNumber").toDouble()),
            withPrimary("kingWenNumber", 0.5),
            withPrimary("kingWenNumber", std::numeric_limits<double>::quiet_NaN()),
            withPrimary("extra", 1),
            withPrimary("name", "未济"),
            noStars,
            nullChanged,
        };
        for (const QJsonObject& snapshot : snapshots)
            QCOMPARE(engine::sameChartParts(snapshot, request, keys), reference(snapshot));
        // These two fixed answers catch a fault that sameChartParts and the reference would share,
        // since agreement alone would not show it.
        QVERIFY(engine::sameChartParts(chart, request, keys));
        QVERIFY(!engine::sameChartParts(noStars, request, keys));
        QVERIFY_THROWS_EXCEPTION(std::exception, engine::sameChartParts(chart, {{"time", "x"}, {"lines", QJsonArray{7}}}, keys));
    }
};

SHIYUAN_TEST(QtJsonBridgeTest)
#include "QtJsonBridgeTest.moc"
