#pragma once

#include "engine/ChartSnapshot.h"

#include <string>

namespace engine {

// Writes the chart snapshot of the inputs as compact JSON into out (cleared first): the text that writing
// assembleSnapshot(inputs) gives, byte for byte, but written straight from the chart without building the
// intermediate document. Keys are written in byte order, as the document would sort them.
void writeSnapshotText(const ChartInputs& inputs, std::string& out);

} // namespace engine
