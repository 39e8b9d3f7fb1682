#pragma once

#include <QJsonObject>

namespace engine {

// Elements, hidden stems, ten gods, growth stages and nayin names of the eight characters:
// "stemElements", "branchElements", "hidden", "tenGods", "terrains", "sounds".
const QJsonObject& baziAnnotationTable();

} // namespace engine
