#pragma once

#include <QFloat16>
#include <QString>
#include <QTest>

#include <nlohmann/json.hpp>

// Lets QCOMPARE take JSON values and print their compact texts on failure.
namespace QTest {

inline bool qCompare(const nlohmann::json& actual, const nlohmann::json& expected, const char* actualText,
                     const char* expectedText, const char* file, int line)
{
    return qCompare(QString::fromStdString(actual.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)),
                    QString::fromStdString(expected.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)),
                    actualText, expectedText, file, line);
}

} // namespace QTest
