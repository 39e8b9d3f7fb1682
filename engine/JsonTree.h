#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A small JSON tree that behaves like Qt's documents for the values stored snapshots hold, without
// Qt's cost: members kept in key order, numbers that are whole and exact in a double, strings as
// UTF-8. Reading declines (gives nothing) wherever Qt's reading could differ from this tree: numbers
// with a fraction or an exponent or beyond 2^53, keys outside ASCII, repeated keys, lone surrogates,
// invalid UTF-8, malformed text. Writing gives the bytes QJsonDocument::toJson(Compact) gives.
namespace engine::jsontree {

struct Member;

struct Value {
    enum class Kind : std::uint8_t { Undefined, Null, Bool, Integer, String, Array, Object };

    Kind kind = Kind::Undefined;
    bool boolean = false;
    std::int64_t integer = 0;
    std::string_view text;       // String; the document or static storage owns the bytes
    std::vector<Value> items;    // Array
    std::vector<Member> members; // Object, by key in byte order, no key twice

    static Value ofKind(Kind k);
    static Value null();
    static Value of(bool b);
    static Value of(std::int64_t n);
    static Value of(int n);
    static Value of(std::string_view s);
    static Value of(const char* s);
    static Value array();
    static Value object();

    bool isUndefined() const { return kind == Kind::Undefined; }
    bool isNull() const { return kind == Kind::Null; }
    bool isString() const { return kind == Kind::String; }
    bool isNumber() const { return kind == Kind::Integer; }
    bool isArray() const { return kind == Kind::Array; }
    bool isObject() const { return kind == Kind::Object; }
    bool isString(std::string_view s) const { return kind == Kind::String && text == s; }

    // Object access: a missing member (or a value that is no object) reads as undefined.
    const Value& value(std::string_view key) const;
    Value* find(std::string_view key);
    bool contains(std::string_view key) const { return !value(key).isUndefined(); }
    // Inserting undefined removes the member, as Qt does.
    void insert(std::string_view key, Value member);
    void remove(std::string_view key);
    Value take(std::string_view key);

    // QJsonValue::toInt(fallback): a whole number in int range, else the fallback.
    int toInt(int fallback = 0) const;
};

// An object's member. A struct of its own rather than a pair: a pair of an
// incomplete Value is refused by some compilers.
struct Member {
    std::string_view first;
    Value second;

    Member() = default;
    Member(std::string_view key, Value value) : first(key), second(std::move(value)) {}
};

inline Value Value::ofKind(Kind k) { Value v; v.kind = k; return v; }
inline Value Value::null() { return ofKind(Kind::Null); }
inline Value Value::of(bool b) { Value v = ofKind(Kind::Bool); v.boolean = b; return v; }
inline Value Value::of(std::int64_t n) { Value v = ofKind(Kind::Integer); v.integer = n; return v; }
inline Value Value::of(int n) { return of(static_cast<std::int64_t>(n)); }
inline Value Value::of(std::string_view s) { Value v = ofKind(Kind::String); v.text = s; return v; }
inline Value Value::of(const char* s) { return of(std::string_view(s)); }
inline Value Value::array() { return ofKind(Kind::Array); }
inline Value Value::object() { return ofKind(Kind::Object); }

// Qt's == (numbers as numbers, objects member by member).
bool operator==(const Value& a, const Value& b);
inline bool operator!=(const Value& a, const Value& b) { return !(a == b); }
inline bool operator==(const Member& a, const Member& b) { return a.first == b.first && a.second == b.second; }

// The order of an object's members: by the bytes of their keys. Keys are short, so an inline byte
// loop beats a call to memcmp.
inline bool keyLess(std::string_view a, std::string_view b)
{
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (a[i] != b[i])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
    }
    return a.size() < b.size();
}

// Holds the text a tree was read from and every string made for it.
class Document {
public:
    // Reads an object; empty when the text is not one or is outside what the tree reads like Qt.
    // Strings may point into text, which must outlive the document.
    static std::optional<Document> readObject(std::string_view text);

    // Keeps text alive as long as the document.
    std::string_view keep(std::string text);

    Value root;
    // Whether the text read is exactly the compact text writing root gives (no white space, no
    // escapes, keys in order), so it can stand in for writing it.
    bool canonical = false;

private:
    std::deque<std::string> strings;
};

// A string as Qt writes it (quoted, escaped), appended.
void writeString(std::string_view text, std::string& out);

// The compact text, appended.
void write(const Value& value, std::string& out);
std::string written(const Value& value);

// Where a member's value text lies in a written object.
struct MemberPlace {
    std::string_view key;
    std::size_t begin;
    std::size_t end;
};

// Where each member's value lies in an object text written compactly by write or by the engine's
// writer (no white space); no check of the text beyond that.
std::vector<MemberPlace> readMembers(std::string_view object);

// Appends the object's text and tells where each member's value is; expected is a guess at the
// text's length.
std::vector<MemberPlace> writeObject(const Value& object, std::string& out, std::size_t expected);

} // namespace engine::jsontree
