#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

namespace engine {

// The sixty-four hexagrams as compact JSON, keyed by code, in King Wen order (generated text).
std::string_view hexagramTableText();

// The same text parsed once, on first use; lives until the program ends.
const nlohmann::json& hexagramTable();

} // namespace engine
