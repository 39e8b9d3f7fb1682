#pragma once

#include <QStringList>

namespace engine {

// Stars falling on pillar `target` (0..3, not empty) of four pillars (year, month, day, hour; an
// empty text is an absent pillar). Each entry is a star name with its sources in full-width
// parentheses joined by "、", e.g. 天乙（年干、日干）; entries in discovery order.
QStringList baziStars(const QStringList& pillars, int target);

} // namespace engine
