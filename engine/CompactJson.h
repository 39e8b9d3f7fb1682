#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace engine {

// Writes value as compact JSON into out (cleared first, its capacity reused): the same text as the JSON
// library's own compact dump with raw UTF-8 and strict UTF-8 checking, keys in byte order. Strings are copied
// in runs instead of one character at a time. A string that is not valid UTF-8 throws the library's own error.
void writeCompactJson(const nlohmann::json& value, std::string& out);

// The same text appended to out.
void appendCompactJson(const nlohmann::json& value, std::string& out);

// A JSON string (quoted and escaped) appended to out; throws the library's error for text that is not UTF-8.
void appendJsonString(std::string_view text, std::string& out);

} // namespace engine
