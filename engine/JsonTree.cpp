#include "engine/JsonTree.h"

#include <algorithm>
#include <charconv>

namespace engine::jsontree {
namespace {

const Value undefinedValue;

constexpr int maximumDepth = 512;
constexpr std::int64_t largestExact = std::int64_t{1} << 53;

auto memberLess = [](const Member& member, std::string_view key) { return member.first < key; };

class Reader {
public:
    Reader(std::string_view text, Document& document)
        : p(text.data()), end(text.data() + text.size()), document(document)
    {
    }

    bool readRoot(Value& root)
    {
        skipSpace();
        if (p == end || *p != '{' || !readValue(root, 0))
            return false;
        skipSpace();
        return p == end;
    }

private:
    const char* p;
    const char* const end;
    Document& document;
    std::string scratch;

    void skipSpace()
    {
        while (p < end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t'))
            ++p;
    }

    bool literal(std::string_view word)
    {
        if (static_cast<std::size_t>(end - p) < word.size() || std::string_view(p, word.size()) != word)
            return false;
        p += word.size();
        return true;
    }

    bool readValue(Value& value, int depth)
    {
        if (p == end)
            return false;
        switch (*p) {
        case '{':
            return readObject(value, depth + 1);
        case '[':
            return readArray(value, depth + 1);
        case '"':
            value.kind = Value::Kind::String;
            return readString(value.text);
        case 't':
            value = Value::of(true);
            return literal("true");
        case 'f':
            value = Value::of(false);
            return literal("false");
        case 'n':
            value = Value::null();
            return literal("null");
        default:
            return readNumber(value);
        }
    }

    // Whole numbers only: a fraction, an exponent, "-0" or a leading zero is left to Qt.
    bool readNumber(Value& value)
    {
        const char* start = p;
        if (p < end && *p == '-')
            ++p;
        const char* digits = p;
        while (p < end && *p >= '0' && *p <= '9')
            ++p;
        const auto count = p - digits;
        if (count == 0 || count > 16 || (count > 1 && *digits == '0'))
            return false;
        if (p < end && (*p == '.' || *p == 'e' || *p == 'E'))
            return false;
        std::int64_t number = 0;
        if (std::from_chars(start, p, number).ptr != p)
            return false;
        if (number == 0 && *start == '-')
            return false;
        if (number >= largestExact || number <= -largestExact)
            return false;
        value = Value::of(number);
        return true;
    }

    static int hexValue(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    bool readHex(unsigned& unit)
    {
        if (end - p < 4)
            return false;
        unit = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hexValue(*p++);
            if (digit < 0)
                return false;
            unit = unit * 16 + static_cast<unsigned>(digit);
        }
        return true;
    }

    // One UTF-8 sequence of a non-ASCII character, strictly: no overlong forms, no surrogates.
    bool skipUtf8()
    {
        const auto lead = static_cast<unsigned char>(*p);
        int length;
        char32_t code;
        if (lead >= 0xc2 && lead <= 0xdf) {
            length = 2;
            code = lead & 0x1f;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            length = 3;
            code = lead & 0x0f;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            length = 4;
            code = lead & 0x07;
        } else {
            return false;
        }
        if (end - p < length)
            return false;
        for (int i = 1; i < length; ++i) {
            const auto next = static_cast<unsigned char>(p[i]);
            if ((next & 0xc0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3f);
        }
        if ((length == 3 && (code < 0x800 || (code >= 0xd800 && code <= 0xdfff)))
            || (length == 4 && (code < 0x10000 || code > 0x10ffff)))
            return false;
        p += length;
        return true;
    }

    static void appendUtf8(std::string& out, char32_t code)
    {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xc0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3f));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xe0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (code & 0x3f));
        } else {
            out += static_cast<char>(0xf0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (code & 0x3f));
        }
    }

    bool readEscape(std::string& out)
    {
        if (p == end)
            return false;
        const char c = *p++;
        switch (c) {
        case '"': out += '"'; return true;
        case '\\': out += '\\'; return true;
        case '/': out += '/'; return true;
        case 'b': out += '\b'; return true;
        case 'f': out += '\f'; return true;
        case 'n': out += '\n'; return true;
        case 'r': out += '\r'; return true;
        case 't': out += '\t'; return true;
        case 'u': break;
        default: return false;
        }
        unsigned unit;
        if (!readHex(unit))
            return false;
        if (unit >= 0xdc00 && unit <= 0xdfff)
            return false;
        if (unit >= 0xd800 && unit <= 0xdbff) {
            unsigned low;
            if (end - p < 6 || p[0] != '\\' || p[1] != 'u')
                return false;
            p += 2;
            if (!readHex(low) || low < 0xdc00 || low > 0xdfff)
                return false;
            appendUtf8(out, 0x10000 + ((char32_t(unit) - 0xd800) << 10) + (char32_t(low) - 0xdc00));
            return true;
        }
        appendUtf8(out, unit);
        return true;
    }

    bool readString(std::string_view& text)
    {
        ++p; // the opening quote
        const char* start = p;
        bool escaped = false;
        while (true) {
            if (p == end)
                return false;
            const auto c = static_cast<unsigned char>(*p);
            if (c == '"')
                break;
            if (c < 0x20)
                return false;
            if (c == '\\') {
                if (!escaped) {
                    scratch.assign(start, p);
                    escaped = true;
                }
                ++p;
                if (!readEscape(scratch))
                    return false;
                continue;
            }
            const char* at = p;
            if (c < 0x80)
                ++p;
            else if (!skipUtf8())
                return false;
            if (escaped)
                scratch.append(at, p);
        }
        text = escaped ? document.keep(scratch) : std::string_view(start, static_cast<std::size_t>(p - start));
        ++p; // the closing quote
        return true;
    }

    bool readArray(Value& value, int depth)
    {
        if (depth > maximumDepth)
            return false;
        value = Value::array();
        ++p;
        skipSpace();
        if (p < end && *p == ']') {
            ++p;
            return true;
        }
        while (true) {
            skipSpace();
            value.items.emplace_back();
            if (!readValue(value.items.back(), depth))
                return false;
            skipSpace();
            if (p == end)
                return false;
            if (*p == ']') {
                ++p;
                return true;
            }
            if (*p++ != ',')
                return false;
        }
    }

    bool readObject(Value& value, int depth)
    {
        if (depth > maximumDepth)
            return false;
        value = Value::object();
        ++p;
        skipSpace();
        if (p < end && *p == '}') {
            ++p;
            return true;
        }
        bool sorted = true;
        while (true) {
            skipSpace();
            if (p == end || *p != '"')
                return false;
            std::string_view key;
            if (!readString(key))
                return false;
            for (char c : key) {
                if (static_cast<unsigned char>(c) >= 0x80)
                    return false; // Qt orders such keys by UTF-16 units
            }
            skipSpace();
            if (p == end || *p++ != ':')
                return false;
            skipSpace();
            if (!value.members.empty() && !(value.members.back().first < key))
                sorted = false;
            value.members.emplace_back(key, Value{});
            if (!readValue(value.members.back().second, depth))
                return false;
            skipSpace();
            if (p == end)
                return false;
            if (*p == '}') {
                ++p;
                break;
            }
            if (*p++ != ',')
                return false;
        }
        if (!sorted) {
            std::stable_sort(value.members.begin(), value.members.end(),
                             [](const Member& a, const Member& b) { return a.first < b.first; });
            const auto repeated = std::adjacent_find(value.members.begin(), value.members.end(),
                                                     [](const Member& a, const Member& b) { return a.first == b.first; });
            if (repeated != value.members.end())
                return false;
        }
        return true;
    }
};

char hexDigit(unsigned value)
{
    return static_cast<char>(value < 10 ? '0' + value : 'a' + value - 10);
}

void writeString(std::string_view text, std::string& out)
{
    out += '"';
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        const char* run = p;
        while (p < end && static_cast<unsigned char>(*p) >= 0x20 && *p != '"' && *p != '\\')
            ++p;
        out.append(run, p);
        if (p == end)
            break;
        const auto c = static_cast<unsigned char>(*p++);
        out += '\\';
        switch (c) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case 0x8: out += 'b'; break;
        case 0xc: out += 'f'; break;
        case 0xa: out += 'n'; break;
        case 0xd: out += 'r'; break;
        case 0x9: out += 't'; break;
        default:
            out += "u00";
            out += hexDigit(c >> 4);
            out += hexDigit(c & 0xf);
        }
    }
    out += '"';
}

} // namespace

const Value& Value::value(std::string_view key) const
{
    if (kind != Kind::Object)
        return undefinedValue;
    const auto it = std::lower_bound(members.begin(), members.end(), key, memberLess);
    return it != members.end() && it->first == key ? it->second : undefinedValue;
}

Value* Value::find(std::string_view key)
{
    const auto it = std::lower_bound(members.begin(), members.end(), key, memberLess);
    return it != members.end() && it->first == key ? &it->second : nullptr;
}

void Value::insert(std::string_view key, Value member)
{
    if (member.isUndefined()) {
        remove(key);
        return;
    }
    const auto it = std::lower_bound(members.begin(), members.end(), key, memberLess);
    if (it != members.end() && it->first == key)
        it->second = std::move(member);
    else
        members.emplace(it, key, std::move(member));
}

void Value::remove(std::string_view key)
{
    const auto it = std::lower_bound(members.begin(), members.end(), key, memberLess);
    if (it != members.end() && it->first == key)
        members.erase(it);
}

Value Value::take(std::string_view key)
{
    const auto it = std::lower_bound(members.begin(), members.end(), key, memberLess);
    if (it == members.end() || it->first != key)
        return {};
    Value taken = std::move(it->second);
    members.erase(it);
    return taken;
}

int Value::toInt(int fallback) const
{
    if (kind != Kind::Integer || integer < INT32_MIN || integer > INT32_MAX)
        return fallback;
    return static_cast<int>(integer);
}

bool operator==(const Value& a, const Value& b)
{
    if (a.kind != b.kind)
        return false;
    switch (a.kind) {
    case Value::Kind::Undefined:
    case Value::Kind::Null:
        return true;
    case Value::Kind::Bool:
        return a.boolean == b.boolean;
    case Value::Kind::Integer:
        return a.integer == b.integer;
    case Value::Kind::String:
        return a.text == b.text;
    case Value::Kind::Array:
        return a.items == b.items;
    case Value::Kind::Object:
        return a.members == b.members;
    }
    return false;
}

std::optional<Document> Document::readObject(std::string_view text)
{
    std::optional<Document> document(std::in_place);
    Reader reader(text, *document);
    if (!reader.readRoot(document->root))
        return std::nullopt;
    return document;
}

std::string_view Document::keep(std::string text)
{
    return strings.emplace_back(std::move(text));
}

void write(const Value& value, std::string& out)
{
    switch (value.kind) {
    case Value::Kind::Undefined:
        break;
    case Value::Kind::Null:
        out += "null";
        break;
    case Value::Kind::Bool:
        out += value.boolean ? "true" : "false";
        break;
    case Value::Kind::Integer: {
        char buffer[24];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value.integer);
        out.append(buffer, result.ptr);
        break;
    }
    case Value::Kind::String:
        writeString(value.text, out);
        break;
    case Value::Kind::Array: {
        out += '[';
        bool first = true;
        for (const Value& item : value.items) {
            if (!first)
                out += ',';
            first = false;
            write(item, out);
        }
        out += ']';
        break;
    }
    case Value::Kind::Object: {
        out += '{';
        bool first = true;
        for (const auto& [key, member] : value.members) {
            if (!first)
                out += ',';
            first = false;
            writeString(key, out);
            out += ':';
            write(member, out);
        }
        out += '}';
        break;
    }
    }
}

std::string written(const Value& value)
{
    std::string text;
    text.reserve(8192);
    write(value, text);
    return text;
}

} // namespace engine::jsontree
