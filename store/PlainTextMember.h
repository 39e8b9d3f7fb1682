#pragma once

#include <optional>
#include <string_view>

struct sqlite3;

namespace store {

// The text of a top-level member of a JSON object, read without parsing the
// rest of the document: found only when the member is a string without
// escapes and no escaped key comes before it. Anything else (a nested value,
// an escape, a missing member, text that is not plain JSON) gives nullopt,
// and the caller must ask the general JSON reader, which then answers
// exactly what it always did. The text must be valid JSON.
std::optional<std::string_view> plainTextMember(std::string_view json, std::string_view key);

// Makes plainTextMember available on a connection as plain_text_member(json,
// key): the text, or NULL where the general reader must answer. Meant as
// coalesce(plain_text_member(x,'k'),json_extract(x,'$.k')).
bool registerPlainTextMember(sqlite3* db);

} // namespace store
