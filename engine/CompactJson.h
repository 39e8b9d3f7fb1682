#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace engine {

// Writes value as compact JSON into out (cleared first, its capacity reused): the same text as the JSON
// library's own compact dump with raw UTF-8 and strict UTF-8 checking, keys in byte order. Strings are copied
// in runs instead of one character at a time. A string that is not valid UTF-8 throws the library's own error.
void writeCompactJson(const nlohmann::json& value, std::string& out);

} // namespace engine
