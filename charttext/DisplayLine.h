#pragma once

#include <QJsonObject>

// The per-line objects the plate, the narration and the texts work with. This is the one place that
// decides which hidden spirits and which changed-hexagram row a line shows.
namespace charttext {

// The changed hexagram's row at a position (1..6): {stem, branch, element, sixRelation (against the
// primary palace), yinYang, isShi, isYing}, built for every position, moving or not. Empty when the
// chart has no changed hexagram.
QJsonObject changedLineRow(const QJsonObject& snapshot, int position);

// The snapshot line at a position with hiddenIsMissing (the engine listed a hidden spirit),
// hiddenSpirits (none for a pure hexagram; under "showAllHiddenSpirits" the pure palace hexagram's
// line; otherwise the engine's list) and presentationChanged (changedLineRow). A position outside
// 1..6 gives blank members.
QJsonObject displayLine(const QJsonObject& snapshot, int position);

} // namespace charttext
