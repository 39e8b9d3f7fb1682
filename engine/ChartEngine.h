#pragma once

#include <QJsonObject>

#include <nlohmann/json.hpp>

namespace engine {

// Qt-side entry: the chart snapshot of a request, or a std::runtime_error carrying the engine's
// Chinese error text.
QJsonObject computeChart(const QJsonObject& request);

// C-style entry: request text (UTF-8, NUL-terminated; null counts as empty) in, snapshot or
// {"error": message} text out. Never throws. The text lives in the calling thread's buffer and
// stays valid until that thread's next call.
const char* computeChartJson(const char* request) noexcept;

// Validates the request, derives or checks the pillars and assembles the snapshot; throws on
// every failure.
nlohmann::json buildChartResult(const nlohmann::json& request);

} // namespace engine
