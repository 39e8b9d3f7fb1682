#include "engine/ChartEngine.h"
#include "engine/CompactJson.h"
#include "support/TestRegistry.h"

#include <QTest>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <stdexcept>
#include <string>

using nlohmann::json;

namespace {

std::string libraryText(const json& value)
{
    return value.dump(-1, ' ', false, json::error_handler_t::strict);
}

std::string ownText(const json& value)
{
    std::string out = "left over";
    engine::writeCompactJson(value, out);
    return out;
}

} // namespace

class CompactJsonTest : public QObject {
    Q_OBJECT

private slots:
    // The chart answer is written byte for byte as the JSON library writes it.
    void writesWhatTheLibraryWrites_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("derived chart") << QByteArray(engine::computeChartJson(
            "{\"time\":\"1954-02-03T23:30:00\",\"lines\":[7,8,9,6,7,8],\"distinguish\":false}"));
        QTest::newRow("manual chart") << QByteArray(engine::computeChartJson(
            "{\"time\":\"2024-01-01T12:00:00\",\"lines\":[7,7,7,7,7,9],\"manual\":{\"monthPillar\":"
            "{\"stem\":null,\"branch\":\"yin\"},\"dayPillar\":{\"stem\":\"jia\",\"branch\":\"zi\"}}}"));
        QTest::newRow("escapes") << QByteArray("{\"a\\\"b\":\"q\\\"\\\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\\u007f "
                                               "end\",\"e\":[],\"o\":{}}");
        QTest::newRow("text and numbers") << QByteArray("[\"甲子 🀄 é\",-9223372036854775808,18446744073709551615,0,-1,"
                                                        "1.5,1e300,-0.0,true,null]");
    }

    void writesWhatTheLibraryWrites()
    {
        QFETCH(QByteArray, text);
        const json value = json::parse(text.toStdString());
        QVERIFY(!value.contains("error"));
        QCOMPARE(ownText(value), libraryText(value));
    }

    // The chart answer written straight from the chart equals the assembled document, written: every pattern
    // of line values (all hexagram pairs, hidden and flying spirits, every star), dates across the range on
    // both day rules, and manual pillars with and without stems.
    void chartTextIsTheDocumentWritten()
    {
        const std::string manuals[] = {
            "\"manual\":{\"monthPillar\":{\"stem\":null,\"branch\":\"yin\"},\"dayPillar\":{\"stem\":\"jia\",\"branch\":\"zi\"}}",
            "\"manual\":{\"yearPillar\":{\"stem\":\"geng\",\"branch\":\"chen\"},\"monthPillar\":{\"stem\":\"wu\",\"branch\":\"wu\"},"
            "\"dayPillar\":{\"stem\":\"gui\",\"branch\":\"hai\"},\"hourPillar\":{\"stem\":null,\"branch\":\"you\"}}",
        };
        int differing = 0;
        for (int pattern = 0; pattern < 4096 && differing < 5; ++pattern) {
            std::string lines;
            for (int i = 0; i < 6; ++i) {
                // Appended in two steps: GCC 12 at -O3 warns (wrongly) of an overflow in
                // a const char* + std::string joined to the line.
                if (i > 0)
                    lines += ',';
                lines += std::to_string(6 + (pattern >> (2 * i) & 3));
            }
            const int year = 1900 + pattern * 7 % 201;
            char time[32];
            std::snprintf(time, sizeof time, "%04d-%02d-%02dT%02d:%02d:00", year, 1 + pattern % 12,
                          1 + pattern % 28, pattern % 24, pattern % 60);
            std::string request = std::string("{\"time\":\"") + time + "\",\"lines\":[" + lines + "]";
            if (pattern % 3 == 2)
                request += "," + manuals[pattern % 2];
            else
                request += std::string(",\"distinguish\":") + (pattern % 2 ? "true" : "false");
            request += "}";
            const std::string written = engine::computeChartJson(request.c_str());
            const std::string expected = ownText(engine::buildChartResult(json::parse(request)));
            if (written != expected) {
                ++differing;
                qWarning("%s", request.c_str());
            }
        }
        QCOMPARE(differing, 0);
    }

    // Bytes that are not UTF-8 (a lone continuation, an overlong form, a surrogate, past U+10FFFF, a cut-off
    // sequence) throw the library's own error; their well-formed neighbours pass.
    void refusesWhatTheLibraryRefuses_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");
        QTest::newRow("continuation") << QByteArray("a\x80") << false;
        QTest::newRow("overlong") << QByteArray("\xc0\xaf") << false;
        QTest::newRow("overlong three") << QByteArray("\xe0\x80\xaf") << false;
        QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << false;
        QTest::newRow("past U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << false;
        QTest::newRow("cut off") << QByteArray("\xe4\xb8") << false;
        QTest::newRow("U+D7FF") << QByteArray("\xed\x9f\xbf") << true;
        QTest::newRow("U+10FFFF") << QByteArray("\xf4\x8f\xbf\xbf") << true;
        QTest::newRow("U+0800") << QByteArray("\xe0\xa0\x80") << true;
    }

    void refusesWhatTheLibraryRefuses()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, valid);
        const json value = json::object({{"k", json::array({1, bytes.toStdString()})}});
        if (valid) {
            QCOMPARE(ownText(value), libraryText(value));
            return;
        }
        std::string expected;
        try {
            libraryText(value);
        } catch (const json::exception& error) {
            expected = error.what();
        }
        QVERIFY(!expected.empty());
        QVERIFY_THROWS_EXCEPTION(json::type_error, ownText(value));
        try {
            ownText(value);
        } catch (const json::exception& error) {
            QCOMPARE(std::string(error.what()), expected);
        }
    }
};

SHIYUAN_TEST(CompactJsonTest)
#include "CompactJsonTest.moc"
