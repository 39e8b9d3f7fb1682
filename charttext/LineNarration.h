#pragma once

#include <QJsonObject>
#include <QString>

// The spoken form of a chart line for screen readers, shaped by the narration preferences.
namespace charttext {

// Which side of a line is spoken: both, the primary hexagram only, or the changed hexagram only.
enum NarrationScope : int { NarrationBoth = 0, NarrationPrimary = 1, NarrationChanged = 2 };

// The narration of a display line (displayLine); empty when its position is outside 1..6.
QString lineNarration(const QJsonObject& line, int scope);

// 初爻 … 上爻 (初 … 上 without detailed narration); empty outside 1..6.
QString positionWord(const QJsonObject& line);
// 阳 or 阴, with 老 (moving, asked with age) or 少 in front under detailed narration.
QString yinYangWord(const QJsonObject& line, bool withAge);
// The spoken term of a line: full or short relation, the stem under "showNaJia" unless noStem,
// and branch first when "lineNarrationBranchFirst" asks.
QString narrationTerm(bool detailed, const QJsonObject& line, bool noStem);

} // namespace charttext
