#pragma once

#include "engine/JsonTree.h"

#include <optional>
#include <string>
#include <string_view>

// The snapshot codec's transforms over engine::jsontree, step for step the same as the Qt
// document forms in SnapshotCodec. Wherever a Qt form would fail, these throw Declined and
// leave the answer (or the error) to the Qt form.
namespace engine::snapshottree {

struct Declined {};

// Whether the hexagram table reads into a tree (otherwise every call declines).
bool ready();

// Whether a full snapshot's hexagrams, lines, stars and derived calendar members are exactly the
// ones the engine writes for its line states and pillars: the consistency check's quick answer,
// without the member-by-member judgement it falls back to otherwise.
bool partsAsDerived(const jsontree::Value& snapshot);

// expandSnapshot in place: snapshot holds "_snapshotFormat". Gives the result's compact text.
std::string expand(jsontree::Value& snapshot, jsontree::Document& document);

// The text of the stored form compactSnapshot gives for a full snapshot (no "_snapshotFormat"), or
// nothing when the full snapshot is to be stored. snapshotText is the snapshot's compact text;
// storedForm, when given, is known to expand to snapshot.
std::optional<std::string> compact(jsontree::Value snapshot, std::string_view snapshotText,
                                   jsontree::Document& document, const jsontree::Value* storedForm);

} // namespace engine::snapshottree
