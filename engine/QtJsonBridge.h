#pragma once

#include <QJsonObject>
#include <QJsonValue>

#include <nlohmann/json.hpp>

#include <initializer_list>

// The engine works on its own JSON values; the codecs and checks hold Qt's. These move values
// across without writing and reading text in between.
namespace engine {

// The engine's value of a Qt value: what writing it compactly with Qt and reading that text back
// with the engine's JSON reader gives; throws where that reader would refuse the text (a lone
// surrogate).
nlohmann::json toEngineJson(const QJsonValue& value);

// Whether a Qt value equals an engine value as Qt's == would judge the engine value read back from
// its text (numbers compare as numbers, objects member by member whatever their order).
bool sameJson(const QJsonValue& stored, const nlohmann::json& derived);

// The chart snapshot of a request in the engine's values: the document computeChart would read
// back. Throws the engine's own exceptions for a request it refuses.
nlohmann::json computeChartDocument(const QJsonObject& request);

// Whether each of keys is in snapshot as in the chart of request, judged as sameJson judges it (a
// member the chart leaves out matches only an absent one). Parts written exactly as the chart writes
// them are matched by their text, without building the chart's document. Throws the engine's own
// exceptions for a request it refuses.
bool sameChartParts(const QJsonObject& snapshot, const QJsonObject& request, std::initializer_list<const char*> keys);

} // namespace engine
