/*
 * Pulls one top-level string out of JSON text by scanning forward instead of building a document,
 * and offers the same lookup to SQL. The lookup walks the object's members with a cursor,
 * comparing each name with the key and skipping the values of the others, and gives up at the
 * first thing it cannot read plainly. The SQL function wraps that lookup and turns "not found"
 * into NULL. The result is a view into the caller's text, so it lives only as long as that text
 * does.
 */
#include "store/PlainTextMember.h"

#include <sqlcipher/sqlite3.h>

namespace store {
namespace {

// A forward reader over JSON text. Every step either moves past what it
// expects or fails; after a failure the reader has no answer.
class JsonCursor {
public:
    explicit JsonCursor(std::string_view text) : text(text) {}

    bool at(char c) const { return position < text.size() && text[position] == c; }

    void skipSpace()
    {
        while (position < text.size()) {
            const char c = text[position];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
                return;
            }
            ++position;
        }
    }

    bool take(char c)
    {
        if (!at(c)) {
            return false;
        }
        ++position;
        return true;
    }

    // A string at the cursor: its raw text between the quotes, and whether
    // it holds an escape.
    bool readString(std::string_view& raw, bool& escaped)
    {
        if (!take('"')) {
            return false;
        }
        const size_t start = position;
        escaped = false;
        while (position < text.size()) {
            const char c = text[position];
            if (c == '\\') {
                escaped = true;
                // Steps over the escaped character as well, so that \" does not end the string. A
                // backslash at the very end moves position past the text; the bounds tests use <,
                // so that still ends as a failure.
                position += 2;
                continue;
            }
            if (c == '"') {
                raw = text.substr(start, position - start);
                ++position;
                return true;
            }
            ++position;
        }
        return false;
    }

    // Any value: a string, an object or array with everything inside it, or
    // a bare word (number, true, false, null).
    bool skipValue()
    {
        std::string_view raw;
        bool escaped = false;
        if (at('"')) {
            return readString(raw, escaped);
        }
        if (at('{') || at('[')) {
            int depth = 0;
            while (position < text.size()) {
                const char c = text[position];
                // Strings are read whole, so a bracket inside one, as in {"a":"}"}, does not
                // change the depth.
                if (c == '"') {
                    if (!readString(raw, escaped)) {
                        return false;
                    }
                    continue;
                }
                ++position;
                if (c == '{' || c == '[') {
                    // One counter serves both kinds of bracket, which is enough for valid JSON:
                    // [1,{"b":2}] goes 1, 2, 1, 0 and ends there.
                    ++depth;
                } else if ((c == '}' || c == ']') && --depth == 0) {
                    return true;
                }
            }
            return false;
        }
        const size_t start = position;
        while (position < text.size() && isWordCharacter(text[position])) {
            ++position;
        }
        // No word character at all means there was no value here, for example right at a comma.
        return position > start;
    }

private:
    static bool isWordCharacter(char c)
    {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' || c == '-'
                || c == '.';
    }

    std::string_view text;
    size_t position = 0;
};

void plainTextMemberFunction(sqlite3_context* context, int, sqlite3_value** arguments)
{
    // NULL for an argument that is not text lets a surrounding coalesce go on to the general
    // reader.
    if (sqlite3_value_type(arguments[0]) != SQLITE_TEXT || sqlite3_value_type(arguments[1]) != SQLITE_TEXT) {
        sqlite3_result_null(context);
        return;
    }
    // The text is fetched before its byte count, since fetching may convert the value to UTF-8 and
    // the count must be that of the converted text.
    const auto* json = reinterpret_cast<const char*>(sqlite3_value_text(arguments[0]));
    const int jsonSize = sqlite3_value_bytes(arguments[0]);
    const auto* key = reinterpret_cast<const char*>(sqlite3_value_text(arguments[1]));
    const int keySize = sqlite3_value_bytes(arguments[1]);
    if (json == nullptr || key == nullptr) {
        sqlite3_result_error_nomem(context);
        return;
    }
    const auto found
            = plainTextMember(std::string_view(json, size_t(jsonSize)), std::string_view(key, size_t(keySize)));
    if (!found) {
        sqlite3_result_null(context);
        return;
    }
    // The result points into the argument's buffer, which belongs to SQLite, so SQLITE_TRANSIENT
    // has it copied before the call ends.
    sqlite3_result_text(context, found->data(), int(found->size()), SQLITE_TRANSIENT);
}

} // namespace

std::optional<std::string_view> plainTextMember(std::string_view json, std::string_view key)
{
    JsonCursor cursor(json);
    cursor.skipSpace();
    if (!cursor.take('{')) {
        return std::nullopt;
    }
    cursor.skipSpace();
    while (cursor.at('"')) {
        std::string_view name;
        bool escaped = false;
        // An escaped name might spell the key; only the general reader knows.
        if (!cursor.readString(name, escaped) || escaped) {
            return std::nullopt;
        }
        cursor.skipSpace();
        if (!cursor.take(':')) {
            return std::nullopt;
        }
        cursor.skipSpace();
        // The first member of this name decides. With key k, {"a":1,"k":"x"} skips 1 and the
        // comma, then returns x.
        if (name == key) {
            std::string_view value;
            if (!cursor.at('"') || !cursor.readString(value, escaped) || escaped) {
                return std::nullopt;
            }
            return value;
        }
        if (!cursor.skipValue()) {
            return std::nullopt;
        }
        cursor.skipSpace();
        // After the last member comes } instead of a comma, so a key that is not there ends here.
        if (!cursor.take(',')) {
            return std::nullopt;
        }
        cursor.skipSpace();
    }
    return std::nullopt;
}

bool registerPlainTextMember(sqlite3* db)
{
    // The function may be declared deterministic because its result depends on its two arguments
    // alone.
    return db != nullptr
            && sqlite3_create_function_v2(db, "plain_text_member", 2,
                       SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr, plainTextMemberFunction,
                       nullptr, nullptr, nullptr)
            == SQLITE_OK;
}

} // namespace store
