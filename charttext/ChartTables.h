#pragma once

#include <QJsonObject>

#include <string_view>

// The two tables the chart texts look lines and hexagrams up in, parsed once on first use.
namespace charttext {

// The na jia stems, branches and elements of every hexagram as compact JSON (generated text):
// {code: [six {"stem", "branch", "element"} objects, line 1 first]}.
std::string_view naJiaTableText();
const QJsonObject& naJiaTable();

// The engine's hexagram table, keyed by the bottom-up code.
const QJsonObject& hexagramTable();

// The code of the pure hexagram of a palace trigram ("qian" gives "111111"), empty for an unknown key.
QString purePalaceCode(const QString& palaceTrigram);

} // namespace charttext
