/*
 * Serializes JSON values by walking them recursively and appending to the caller's string. A
 * string is first scanned for a plain ASCII prefix; if that covers it, it is copied whole,
 * otherwise the rest is checked as UTF-8 and the text is escaped in runs. Bad UTF-8 travels up
 * through the recursion as false, and the outer functions then have the library's dump raise its
 * error. Fractions and binary values are also left to the library.
 */
#include "engine/CompactJson.h"

#include <charconv>
#include <cstring>
#include <cstdint>
#include <string_view>

namespace engine {

namespace {

using nlohmann::json;

// Well-formed UTF-8 as the JSON library accepts it: no overlong forms, no surrogates, nothing past U+10FFFF.
bool isUtf8(std::string_view text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    const auto continuation = [](unsigned char c) { return c >= 0x80 && c <= 0xBF; };
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        std::size_t length = 0;
        // Only the second byte's range depends on the lead byte: 0xE0 needs at least 0xA0 and 0xF0
        // at least 0x90 to rule out overlong forms, 0xED stops at 0x9F before the surrogates, and
        // 0xF4 stops at 0x8F to stay within U+10FFFF.
        unsigned char low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            low = c == 0xE0 ? 0xA0 : 0x80;
            high = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            low = c == 0xF0 ? 0x90 : 0x80;
            high = c == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        // The length test must come first: it keeps p[1] and the loop below inside the text.
        if (static_cast<std::size_t>(end - p) < length || p[1] < low || p[1] > high)
            return false;
        for (std::size_t i = 2; i < length; ++i) {
            if (!continuation(p[i]))
                return false;
        }
        p += length;
    }
    return true;
}

// memcpy allows any alignment. Byte order does not matter here, because the result is only tested
// for whether some byte matches.
std::uint64_t load8(const char* p)
{
    std::uint64_t x;
    std::memcpy(&x, p, 8);
    return x;
}

constexpr std::uint64_t ones = 0x0101010101010101ULL;
constexpr std::uint64_t highs = 0x8080808080808080ULL;

// Nonzero when some byte equals b: the xor turns such a byte into 0, and 0 - 1 wraps to 0xFF,
// whose high bit survives the mask. With b = 0x22, a byte 0x22 leaves 0x80, while 0x41 becomes
// 0x63, then 0x62, and leaves nothing.
std::uint64_t anyByte(std::uint64_t x, unsigned char b)
{
    const std::uint64_t v = x ^ (ones * b);
    return (v - ones) & ~v & highs;
}

// Whether any of eight bytes is outside plain ASCII or is a quote, backslash or control character
// (a borrow can flag a plain byte after such a one, never miss one).
bool needsLook(std::uint64_t x)
{
    // For control characters, 0x1F - 0x20 wraps to 0xFF and sets the high bit, while 0x20 - 0x20
    // gives 0.
    return ((x & highs) | ((x - ones * 0x20) & ~x & highs) | anyByte(x, '"') | anyByte(x, '\\')) != 0;
}

// Has to agree with needsLook on what is plain, 0x7F included, so that the byte loop can finish
// what the eight-byte loop leaves.
bool isPlainAscii(unsigned char c)
{
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

class Writer {
public:
    explicit Writer(std::string& out) : out_(out) {}

    // False when a string is not valid UTF-8; the caller then leaves the error to the library.
    bool write(const json& value)
    {
        // On false, out_ may already hold part of the document, so the caller has to cut it back.
        switch (value.type()) {
        case json::value_t::object: {
            out_ += '{';
            bool first = true;
            for (const auto& [key, member] : value.get_ref<const json::object_t&>()) {
                if (!first)
                    out_ += ',';
                first = false;
                if (!writeString(key))
                    return false;
                out_ += ':';
                if (!write(member))
                    return false;
            }
            out_ += '}';
            return true;
        }
        case json::value_t::array: {
            out_ += '[';
            bool first = true;
            for (const json& element : value.get_ref<const json::array_t&>()) {
                if (!first)
                    out_ += ',';
                first = false;
                if (!write(element))
                    return false;
            }
            out_ += ']';
            return true;
        }
        case json::value_t::string:
            return writeString(value.get_ref<const std::string&>());
        case json::value_t::null:
            out_ += "null";
            return true;
        case json::value_t::boolean:
            out_ += value.get<bool>() ? "true" : "false";
            return true;
        case json::value_t::number_integer:
            writeNumber(value.get<std::int64_t>());
            return true;
        case json::value_t::number_unsigned:
            writeNumber(value.get<std::uint64_t>());
            return true;
        default: // fractions, binary: the library's own forms
            out_ += value.dump(-1, ' ', false, json::error_handler_t::strict);
            return true;
        }
    }

    bool writeString(std::string_view text)
    {
        // Most texts are plain ASCII codes: eight bytes at a time, then the whole text in one piece.
        std::size_t plain = 0;
        // plain never exceeds the size, so the unsigned subtraction cannot wrap.
        while (text.size() - plain >= 8 && !needsLook(load8(text.data() + plain)))
            plain += 8;
        while (plain < text.size() && isPlainAscii(static_cast<unsigned char>(text[plain])))
            ++plain;
        if (plain == text.size()) {
            out_.reserve(out_.size() + text.size() + 2);
            out_ += '"';
            out_.append(text);
            out_ += '"';
            return true;
        }
        // Cutting at plain cannot split a character, since everything before it is ASCII. Checking
        // before the opening quote means a refused string adds nothing to out_.
        if (!isUtf8(text.substr(plain)))
            return false;
        out_ += '"';
        std::size_t run = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (c >= 0x20 && c != '"' && c != '\\')
                continue;
            // The bytes from run up to i need no escape and go out together; bytes of 0x80 and
            // above simply stay in the run.
            out_.append(text.data() + run, i - run);
            run = i + 1;
            switch (c) {
            case '"': out_ += "\\\""; break;
            case '\\': out_ += "\\\\"; break;
            case '\b': out_ += "\\b"; break;
            case '\t': out_ += "\\t"; break;
            case '\n': out_ += "\\n"; break;
            case '\f': out_ += "\\f"; break;
            case '\r': out_ += "\\r"; break;
            default: {
                static constexpr char hex[] = "0123456789abcdef";
                const char escaped[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
                out_.append(escaped, sizeof escaped);
            }
            }
        }
        out_.append(text.data() + run, text.size() - run);
        out_ += '"';
        return true;
    }

private:
    template <typename Number>
    void writeNumber(Number number)
    {
        // Room for the longest 64-bit value, the 20 characters of -9223372036854775808. to_chars
        // writes no terminator, so the length comes from its end pointer.
        char buffer[24];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
        out_.append(buffer, static_cast<std::size_t>(result.ptr - buffer));
    }

    std::string& out_;
};

} // namespace

void writeCompactJson(const json& value, std::string& out)
{
    out.clear();
    appendCompactJson(value, out);
}

void appendCompactJson(const json& value, std::string& out)
{
    const std::size_t start = out.size();
    if (!Writer(out).write(value)) {
        // Cutting back to start preserves what the caller already had in out, even though dump
        // then throws.
        out.resize(start);
        out += value.dump(-1, ' ', false, json::error_handler_t::strict); // throws the library's UTF-8 error
    }
}

void appendJsonString(std::string_view text, std::string& out)
{
    // A failed writeString has appended nothing, so out needs no cutting back here.
    if (!Writer(out).writeString(text))
        (void)json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::strict); // the library's error
}

} // namespace engine
