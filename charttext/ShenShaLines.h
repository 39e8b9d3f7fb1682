#pragma once

#include <QJsonObject>
#include <QStringList>

namespace charttext {

// The additional-information lines of a chart: 卦身, 世身, then for every stem and branch character
// that carries any, the spirit-star labels on it ("卯：羊刃"). Empty without a known month-build branch.
QStringList shenShaLines(const QJsonObject& snapshot);

} // namespace charttext
