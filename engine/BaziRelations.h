#pragma once

#include <QStringList>

namespace engine {

// Stem, branch and whole-pillar relations among four pillars (year, month, day, hour; an empty
// text is an absent pillar, every other entry a valid sexagenary name). Entries carry the group
// prefix "天干：", "地支：" or "整柱：", groups in that order, each text once, in discovery order.
QStringList baziRelations(const QStringList& pillars);

} // namespace engine
