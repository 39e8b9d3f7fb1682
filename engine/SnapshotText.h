#pragma once

#include "engine/ChartSnapshot.h"

#include <string>
#include <string_view>

namespace engine {

// Writes the chart snapshot of the inputs as compact JSON into out (cleared first): the text that writing
// assembleSnapshot(inputs) gives, byte for byte, but written straight from the chart without building the
// intermediate document. Keys are written in byte order, as the document would sort them.
void writeSnapshotText(const ChartInputs& inputs, std::string& out);

// The members of the snapshot that follow from the line values and the pillars alone, each as the text
// writeSnapshotText gives it.
struct DerivedPartTexts {
    std::string_view primaryHexagram;
    std::string_view changedHexagram; // "null" without moving lines
    std::string linesBottomUp;
    std::string shenSha;
};

// Needs the line values, codes, moving positions, day pillar, void branches and pillars of the inputs only.
DerivedPartTexts writeDerivedParts(const ChartInputs& inputs);

} // namespace engine
