#pragma once

#include <QString>

#include <optional>
#include <string_view>

// The plate texts of a chart snapshot given as its compact JSON text, read into the engine's small
// JSON tree instead of Qt's documents. Each gives exactly what plateText gives for the snapshot that
// text reads into, and throws the same error where plateText throws.
namespace backup {

// Both plate texts of one snapshot.
struct PlateTexts {
    QString traditional;
    QString spoken;
};

// plateText(snapshot, false) and plateText(snapshot, true) of the snapshot written in snapshotText,
// or nothing when the text holds something the tree leaves to Qt (fractions, non-ASCII keys, ...).
std::optional<PlateTexts> plateTextsOfText(std::string_view snapshotText);

} // namespace backup
