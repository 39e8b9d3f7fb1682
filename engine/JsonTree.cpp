/*
 * Reads a JSON object into a tree of Value nodes, lets its members be looked up and changed, and
 * writes it back as compact text. Document::readObject runs a Reader over the text; strings
 * without escapes stay views into that text, so it must outlive the tree, while decoded strings
 * are kept in the Document. Lookups and edits need the members sorted by keyLess, an order the
 * Reader sets up and insert keeps. Output goes through a Sink, which hands its bytes over when
 * destroyed. readMembers instead locates the top-level values of compact text without building a
 * tree.
 */
#include "engine/JsonTree.h"

#include <algorithm>
#include <cstring>
#include <array>
#include <charconv>
#include <memory>

namespace engine::jsontree {
namespace {

// Value::value returns a reference, so a missing member needs an object that outlives the call;
// this one is shared by all misses.
const Value undefinedValue;

constexpr int maximumDepth = 512;
// 2^53, the point from which a double no longer holds every whole number. readNumber refuses this
// value and its negative too, so the largest number read is 9007199254740991.
constexpr std::int64_t largestExact = std::int64_t{1} << 53;

inline bool sameKey(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i])
            return false;
    }
    return true;
}

// Eight bytes at a time: whether any of them may need a look of its own (borrows can flag a byte
// after a flagged one, never miss one).
constexpr std::uint64_t ones = 0x0101010101010101ULL;
constexpr std::uint64_t highs = 0x8080808080808080ULL;

// Copying with memcpy works at any address, aligned or not. The caller must make sure that eight
// bytes are left.
inline std::uint64_t load8(const char* p)
{
    std::uint64_t x;
    std::memcpy(&x, p, 8);
    return x;
}

inline std::uint64_t anyByte(std::uint64_t x, unsigned char b)
{
    // A byte equal to b becomes 0 in v. Taking 1 from it gives 0xff, whose high bit survives the
    // mask with ~v, so the result is nonzero. Callers use it only as a yes or no for the whole
    // group.
    const std::uint64_t v = x ^ (ones * b);
    return (v - ones) & ~v & highs;
}

// Quote, backslash or control character among the eight.
inline bool anyToEscape(std::uint64_t x)
{
    // A control byte such as 0x0a wraps to 0xea when 0x20 is taken off, which sets its high bit,
    // while 'A' (0x41) gives 0x21 and does not. Bytes from 0x80 up are masked out by ~x, so UTF-8
    // text does not count as needing an escape.
    return (((x - ones * 0x20) & ~x & highs) | anyByte(x, '"') | anyByte(x, '\\')) != 0;
}

auto memberLess = [](const Member& member, std::string_view key) { return keyLess(member.first, key); };

// Bytes a string can hold as they are: no quote, backslash or control character.
constexpr std::array<bool, 256> plainBytes = [] {
    std::array<bool, 256> table{};
    for (int c = 0x20; c < 256; ++c)
        table[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    return table;
}();

// The four characters JSON allows between tokens; other blanks make the read fail.
constexpr std::array<bool, 256> spaceBytes = [] {
    std::array<bool, 256> table{};
    for (char c : {' ', '\n', '\r', '\t'})
        table[static_cast<unsigned char>(c)] = true;
    return table;
}();

// Narrower than plainBytes: the reader must stop at bytes from 0x80 up to check their UTF-8,
// whereas the writer copies them through.
constexpr std::array<bool, 256> plainAscii = [] {
    std::array<bool, 256> table{};
    for (int c = 0x20; c < 0x80; ++c)
        table[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    return table;
}();

// Recursive descent over the text with a single cursor, p. When a step returns false, p and the
// half-filled values are left as they are; every caller passes the failure up and
// Document::readObject drops the whole document.
class Reader {
public:
    Reader(std::string_view text, Document& document)
        : p(text.data()), end(text.data() + text.size()), document(document)
    {
        // Enough for the nesting of a stored chart, so the stacks seldom grow while reading.
        memberStack.reserve(64);
        itemStack.reserve(32);
    }

    bool readRoot(Value& root)
    {
        skipSpace();
        // Only an object is accepted at the root, and text left over after it and its trailing
        // space fails the read.
        if (p == end || *p != '{' || !readValue(root, 0))
            return false;
        skipSpace();
        return p == end;
    }

private:
    const char* p;
    const char* const end;
    Document& document;
    // Decoded text of the current string once an escape has been met. It is reused from string to
    // string, so the result must be copied into the document before the next one is read.
    std::string scratch;


    void skipSpace()
    {
        // Leaving early when there is no space keeps canonical untouched. The flag survives only
        // if the text has no spaces, no escapes and strictly ascending keys, that is, if writing
        // the unchanged tree would give the same bytes.
        if (p == end || !spaceBytes[static_cast<unsigned char>(*p)])
            return;
        while (p < end && spaceBytes[static_cast<unsigned char>(*p)])
            ++p;
        document.canonical = false;
    }

    bool literal(std::string_view word)
    {
        // The length is compared first so that the view does not reach past the end of the text.
        if (static_cast<std::size_t>(end - p) < word.size() || std::string_view(p, word.size()) != word)
            return false;
        p += word.size();
        return true;
    }

    // value is fresh: undefined, with no items or members.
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
            value.kind = Value::Kind::Bool;
            value.boolean = true;
            return literal("true");
        case 'f':
            value.kind = Value::Kind::Bool;
            // boolean is not set here; this relies on a fresh value holding false.
            return literal("false");
        case 'n':
            value.kind = Value::Kind::Null;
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
        // 2^53 has 16 digits, so longer numbers are out of range anyway, and 16 digits cannot
        // overflow the 64-bit integer below. A lone minus sign has a count of 0 and fails here.
        if (count == 0 || count > 16 || (count > 1 && *digits == '0'))
            return false;
        if (p < end && (*p == '.' || *p == 'e' || *p == 'E'))
            return false;
        std::int64_t number = 0;
        // Parsing starts at the sign, not at the first digit, so that "-5" comes out negative.
        if (std::from_chars(start, p, number).ptr != p)
            return false;
        if (number == 0 && *start == '-')
            return false;
        if (number >= largestExact || number <= -largestExact)
            return false;
        value.kind = Value::Kind::Integer;
        value.integer = number;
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

    // Reads exactly four digits in either case, most significant first: 4e2d goes 4, 78, 1250,
    // 20013, which is 0x4e2d.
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

    // A three-byte UTF-8 sequence that needs no further look: its lead rules out overlong forms
    // (E0) and surrogates (ED). Most Chinese text is a run of these.
    static bool plainThreeBytes(const char* at)
    {
        const auto lead = static_cast<unsigned char>(at[0]);
        return lead >= 0xe1 && lead <= 0xef && lead != 0xed && (static_cast<unsigned char>(at[1]) & 0xc0) == 0x80
               && (static_cast<unsigned char>(at[2]) & 0xc0) == 0x80;
    }

    // One UTF-8 sequence of a non-ASCII character, strictly: no overlong forms, no surrogates.
    bool skipUtf8()
    {
        const auto lead = static_cast<unsigned char>(*p);
        int length;
        char32_t code;
        // c0 and c1 could only begin overlong forms of ASCII, and leads above f4 only codes beyond
        // 0x10ffff, so both fall through to the failure.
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
        // Each following byte adds six bits: e4 b8 ad starts with 4, becomes 0x138 and ends as
        // 0x4e2d.
        for (int i = 1; i < length; ++i) {
            const auto next = static_cast<unsigned char>(p[i]);
            if ((next & 0xc0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3f);
        }
        // The lead byte alone does not settle these cases: a sequence starting with e0 or f0 may
        // still be overlong, one with ed may be a surrogate, and one with f4 may pass 0x10ffff.
        if ((length == 3 && (code < 0x800 || (code >= 0xd800 && code <= 0xdfff)))
            || (length == 4 && (code < 0x10000 || code > 0x10ffff)))
            return false;
        p += length;
        return true;
    }

    // The inverse of skipUtf8: 0x4e2d becomes e4 b8 ad. It does no checks itself; readEscape sees
    // to it that no surrogate gets here.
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

    // Called with p just past the backslash; appends the decoded character to out.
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
        // The escape is spelled in ASCII, so readString would not notice by itself that the text
        // holds such a character. Without this, a key written with escapes would slip past the
        // check in readObject.
        if (unit >= 0x80)
            outsideAscii = true;
        // A low half is valid only after a high one, so one met here stands alone and fails.
        if (unit >= 0xdc00 && unit <= 0xdfff)
            return false;
        if (unit >= 0xd800 && unit <= 0xdbff) {
            unsigned low;
            if (end - p < 6 || p[0] != '\\' || p[1] != 'u')
                return false;
            p += 2;
            if (!readHex(low) || low < 0xdc00 || low > 0xdfff)
                return false;
            // Each half carries ten bits: d83d and de00 give 0x10000 + 0xf400 + 0x200, which is
            // 0x1f600.
            appendUtf8(out, 0x10000 + ((char32_t(unit) - 0xd800) << 10) + (char32_t(low) - 0xdc00));
            return true;
        }
        appendUtf8(out, unit);
        return true;
    }

    // Whether the last string read held a character outside ASCII.
    bool outsideAscii = false;

    // Expects p on the opening quote. Without escapes the result is a view into the input and
    // nothing is copied; with the first escape it switches to building the text in scratch.
    bool readString(std::string_view& text)
    {
        outsideAscii = false;
        ++p; // the opening quote
        const char* start = p;
        bool escaped = false;
        while (true) {
            // Plain ASCII goes by in one run.
            const char* run = p;
            while (end - p >= 8) {
                const std::uint64_t x = load8(p);
                // Any byte that needs a look ends the fast loop for its whole group of eight; the
                // loop below then walks up to that exact byte.
                if ((x & highs) != 0 || anyToEscape(x))
                    break;
                p += 8;
            }
            while (p < end && plainAscii[static_cast<unsigned char>(*p)])
                ++p;
            // Only for runs after the first escape. The run before it is copied by the assign
            // below, from the start of the string, so ab\ncd is built as ab, then the newline,
            // then cd.
            if (escaped)
                scratch.append(run, p);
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
                    document.canonical = false;
                }
                ++p;
                if (!readEscape(scratch))
                    return false;
                continue;
            }
            const char* at = p;
            outsideAscii = true;
            while (end - p >= 3 && plainThreeBytes(p))
                p += 3;
            // Nothing was taken by the quick loop, so this is a two-byte or four-byte character,
            // one led by e0 or ed, or bad input. It gets the full check, one character per turn.
            if (p == at && !skipUtf8())
                return false;
            if (escaped)
                scratch.append(at, p);
        }
        // keep takes its argument by value, so the document gets a copy and scratch is free for
        // the next string.
        text = escaped ? document.keep(scratch) : std::string_view(start, static_cast<std::size_t>(p - start));
        ++p; // the closing quote
        return true;
    }

    // Members and items collect on stacks shared by all levels, so each container is allocated
    // once at its final size.
    std::vector<Value> itemStack;
    std::vector<Member> memberStack;

    static Value& slot(Value& item) { return item; }
    static Value& slot(Member& member) { return member.second; }

    // Reads the next value onto the top of a stack. A scalar is read in place; a container goes
    // through a value of its own first, as its own members land on the same stacks and may move them.
    template <class Entry>
    bool readOnto(std::vector<Entry>& stack, int depth)
    {
        if (p < end && (*p == '{' || *p == '[')) {
            Value container;
            if (!readValue(container, depth))
                return false;
            slot(stack.emplace_back()) = std::move(container);
            return true;
        }
        return readValue(slot(stack.emplace_back()), depth);
    }

    bool readArray(Value& value, int depth)
    {
        // The root object counts as level 1, so 512 nested levels are read and the next one fails.
        // This also bounds the recursion.
        if (depth > maximumDepth)
            return false;
        value.kind = Value::Kind::Array;
        ++p;
        skipSpace();
        if (p < end && *p == ']') {
            ++p;
            return true;
        }
        // Entries below base belong to the enclosing arrays. For [1,[2,3]] the inner array starts
        // at base 1, moves 2 and 3 into its own items and cuts the stack back to 1, before
        // readOnto pushes it as the second item of the outer one.
        const std::size_t base = itemStack.size();
        while (true) {
            skipSpace();
            // After a comma a value must follow: in "[1,]" the closing bracket reaches readNumber,
            // which finds no digits and fails.
            if (!readOnto(itemStack, depth))
                return false;
            skipSpace();
            if (p == end)
                return false;
            if (*p == ']') {
                ++p;
                break;
            }
            if (*p++ != ',')
                return false;
        }
        value.items.assign(std::make_move_iterator(itemStack.begin() + static_cast<std::ptrdiff_t>(base)),
                           std::make_move_iterator(itemStack.end()));
        itemStack.resize(base);
        return true;
    }

    bool readObject(Value& value, int depth)
    {
        if (depth > maximumDepth)
            return false;
        value.kind = Value::Kind::Object;
        ++p;
        skipSpace();
        if (p < end && *p == '}') {
            ++p;
            return true;
        }
        const std::size_t base = memberStack.size();
        bool sorted = true;
        std::string_view previous;
        while (true) {
            skipSpace();
            if (p == end || *p != '"')
                return false;
            std::string_view key;
            if (!readString(key))
                return false;
            // Must be tested before the member's value is read, since a string in there sets the
            // flag anew.
            if (outsideAscii)
                return false; // Qt orders such keys by UTF-16 units
            skipSpace();
            if (p == end || *p++ != ':')
                return false;
            skipSpace();
            // From the second member on, each key must be greater than the one before. An equal
            // key also counts as out of order, which sends repeated keys to the check after the
            // sort.
            if (memberStack.size() > base && !keyLess(previous, key)) {
                sorted = false;
                document.canonical = false;
            }
            previous = key;
            if (!readOnto(memberStack, depth))
                return false;
            // Set only now because a container's entry does not exist until it has been read.
            // Deeper levels have cut the stack back to their own base, so the last entry is this
            // member.
            memberStack.back().first = key;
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
        // Room for the members the codec adds without moving the others.
        value.members.reserve(memberStack.size() - base + 4);
        value.members.assign(std::make_move_iterator(memberStack.begin() + static_cast<std::ptrdiff_t>(base)),
                             std::make_move_iterator(memberStack.end()));
        memberStack.resize(base);
        // Strictly ascending keys cannot repeat, so objects already in order skip both the sort
        // and the search.
        if (!sorted) {
            std::stable_sort(value.members.begin(), value.members.end(),
                             [](const Member& a, const Member& b) { return keyLess(a.first, b.first); });
            // Sorting has put equal keys side by side. A repeated key fails the read rather than
            // letting one of its values win.
            const auto repeated = std::adjacent_find(value.members.begin(), value.members.end(),
                                                     [](const Member& a, const Member& b) { return sameKey(a.first, b.first); });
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

// Writes through a pointer into a buffer of its own, grown ahead of need and never cleared first,
// and appends the text to out at the end: a call to the string per byte or per run cost more than
// the bytes themselves.
class Sink {
public:
    // expected is only the starting size of the buffer; longer output makes it grow.
    Sink(std::string& out, std::size_t expected)
        : out(out), base(out.size()), buffer(std::make_unique_for_overwrite<char[]>(expected)), p(buffer.get()),
          limit(p + expected)
    {
    }

    // Where the next byte goes in out.
    std::size_t size() const { return base + written(); }

    // Until this runs, out lacks the new text, so it must not be read or appended to while the
    // Sink lives; size() counts on its length staying at base.
    ~Sink() { out.append(buffer.get(), written()); }

    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;

    // May move the buffer, so p and limit are valid only through the members, not through copies
    // held across a call.
    void room(std::size_t n)
    {
        if (static_cast<std::size_t>(limit - p) < n)
            grow(n);
    }

    // Only after room for them.
    void put(char c) { *p++ = c; }
    void put(const char* from, std::size_t n)
    {
        std::memcpy(p, from, n);
        p += n;
    }

    void string(std::string_view text)
    {
        // In the worst case every byte becomes a six-byte escape, plus the two quotes: three
        // control characters take up to 20 bytes. Asking once here lets all the puts below go
        // unchecked.
        room(text.size() * 6 + 2);
        put('"');
        const char* q = text.data();
        const char* const end = q + text.size();
        while (q < end) {
            const char* run = q;
            while (end - q >= 8 && !anyToEscape(load8(q)))
                q += 8;
            while (q < end && plainBytes[static_cast<unsigned char>(*q)])
                ++q;
            put(run, static_cast<std::size_t>(q - run));
            if (q == end)
                break;
            const auto c = static_cast<unsigned char>(*q++);
            put('\\');
            switch (c) {
            case '"': put('"'); break;
            case '\\': put('\\'); break;
            case 0x8: put('b'); break;
            case 0xc: put('f'); break;
            case 0xa: put('n'); break;
            case 0xd: put('r'); break;
            case 0x9: put('t'); break;
            default:
                put("u00", 3);
                put(hexDigit(c >> 4));
                put(hexDigit(c & 0xf));
            }
        }
        put('"');
    }

    void value(const Value& value)
    {
        switch (value.kind) {
        case Value::Kind::Undefined:
            // No bytes are written for an undefined value. insert takes one as a request to remove
            // the member, so it does not store a key with nothing after the colon.
            break;
        case Value::Kind::Null:
            room(4);
            put("null", 4);
            break;
        case Value::Kind::Bool:
            room(5);
            value.boolean ? put("true", 4) : put("false", 5);
            break;
        case Value::Kind::Integer: {
            // The longest 64-bit integer takes 20 characters with its sign, so to_chars cannot run
            // out of space.
            room(24);
            p = std::to_chars(p, limit, value.integer).ptr;
            break;
        }
        case Value::Kind::String:
            string(value.text);
            break;
        case Value::Kind::Array: {
            room(2);
            put('[');
            bool first = true;
            for (const Value& item : value.items) {
                if (!first) {
                    room(1);
                    put(',');
                }
                first = false;
                this->value(item);
            }
            // Room is asked for again because the items may have used up what was reserved before
            // them.
            room(1);
            put(']');
            break;
        }
        case Value::Kind::Object: {
            room(2);
            put('{');
            bool first = true;
            for (const auto& [key, member] : value.members) {
                if (!first) {
                    room(1);
                    put(',');
                }
                first = false;
                string(key);
                room(1);
                put(':');
                this->value(member);
            }
            room(1);
            put('}');
            break;
        }
        }
    }

private:
    std::string& out;
    const std::size_t base;
    // Members are initialised in the order declared here: p is taken from buffer and limit from p,
    // so these three must keep their order.
    std::unique_ptr<char[]> buffer;
    char* p;
    char* limit;

    std::size_t written() const { return static_cast<std::size_t>(p - buffer.get()); }

    void grow(std::size_t n)
    {
        const std::size_t at = written();
        // Doubling keeps repeated growth cheap, and the second term covers a single large request.
        // With 4000 of 4096 bytes used and 200 wanted, the choice is between 8192 and 8296, so
        // 8296 is taken.
        const std::size_t capacity = std::max(static_cast<std::size_t>(limit - buffer.get()) * 2, at + n + 4096);
        std::unique_ptr<char[]> larger = std::make_unique_for_overwrite<char[]>(capacity);
        std::memcpy(larger.get(), buffer.get(), at);
        // Frees the old buffer, so the copy has to come before it and both pointers must be set
        // again after it.
        buffer = std::move(larger);
        p = buffer.get() + at;
        limit = buffer.get() + capacity;
    }
};

} // namespace

// Appends the text quoted and escaped. The starting size is already the worst case, so the buffer
// does not grow.
void writeString(std::string_view text, std::string& out)
{
    Sink(out, text.size() * 6 + 2).string(text);
}

namespace {

// The member of a key, or nothing. Most objects are small: there a scan that looks at the first
// byte of each key, and stops past the key's place, beats a binary search of whole keys.
template <typename Members>
auto memberOf(Members& members, std::string_view key) -> decltype(&members.front())
{
    // An empty key has no first byte to compare and goes to the binary search instead.
    if (members.size() <= 16 && !key.empty()) {
        const auto first = static_cast<unsigned char>(key[0]);
        for (auto& member : members) {
            if (member.first.empty())
                continue;
            const auto lead = static_cast<unsigned char>(member.first[0]);
            // Members are sorted, so once a first byte is past the key's, no later member can
            // match.
            if (lead > first)
                return nullptr;
            if (lead == first && sameKey(member.first, key))
                return &member;
        }
        return nullptr;
    }
    const auto it = std::lower_bound(members.begin(), members.end(), key, memberLess);
    return it != members.end() && sameKey(it->first, key) ? &*it : nullptr;
}

} // namespace

// The reference points into this value, or at the shared undefined one on a miss, and does not
// outlast a change to the members.
const Value& Value::value(std::string_view key) const
{
    if (kind != Kind::Object)
        return undefinedValue;
    const Member* member = memberOf(members, key);
    return member ? member->second : undefinedValue;
}

// Unlike value(), it does not look at kind and gives null on a miss. Inserting or removing members
// can move the others, so the pointer should not be kept across such calls.
Value* Value::find(std::string_view key)
{
    Member* member = memberOf(members, key);
    return member ? &member->second : nullptr;
}

// Puts the member at its sorted place or replaces the one already there. kind is left alone, so it
// must already be Object for value() and the writer to see the member.
void Value::insert(std::string_view key, Value member)
{
    if (member.isUndefined()) {
        remove(key);
        return;
    }
    const auto it = std::lower_bound(members.begin(), members.end(), key, memberLess);
    if (it != members.end() && sameKey(it->first, key))
        it->second = std::move(member);
    else
        members.emplace(it, key, std::move(member));
}

void Value::remove(std::string_view key)
{
    const auto it = std::lower_bound(members.begin(), members.end(), key, memberLess);
    if (it != members.end() && sameKey(it->first, key))
        members.erase(it);
}

// Moves the member out before erasing its entry; a missing key gives an undefined value and
// changes nothing.
Value Value::take(std::string_view key)
{
    const auto it = std::lower_bound(members.begin(), members.end(), key, memberLess);
    if (it == members.end() || !sameKey(it->first, key))
        return {};
    Value taken = std::move(it->second);
    members.erase(it);
    return taken;
}

int Value::toInt(int fallback) const
{
    // The fallback covers other kinds as well as whole numbers beyond 32 bits, such as 3000000000.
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
        // Compared position by position, which is enough because both sides are sorted by key.
        return a.members == b.members;
    }
    return false;
}

std::optional<Document> Document::readObject(std::string_view text)
{
    std::optional<Document> document(std::in_place);
    // Has to be set before reading, as the Reader only ever clears it.
    document->canonical = true;
    Reader reader(text, *document);
    if (!reader.readRoot(document->root))
        return std::nullopt;
    return document;
}

std::string_view Document::keep(std::string text)
{
    // The view returned points at the stored string itself, so strings must hold its elements in
    // place as more are added.
    return strings.emplace_back(std::move(text));
}

void write(const Value& value, std::string& out)
{
    Sink(out, 4096).value(value);
}

// Writes like Sink::value but notes where each top-level value starts and ends, as offsets into
// the whole of out, including what it held before. With out empty, {"a":1,"b":2} gives 5 to 6 and
// 11 to 12.
std::vector<MemberPlace> writeObject(const Value& object, std::string& out, std::size_t expected)
{
    std::vector<MemberPlace> places;
    places.reserve(object.members.size());
    Sink sink(out, expected);
    sink.room(1);
    sink.put('{');
    for (const auto& [key, member] : object.members) {
        // Each member adds one place, so an empty list means that this is the first and needs no
        // comma.
        if (!places.empty()) {
            sink.room(1);
            sink.put(',');
        }
        sink.string(key);
        sink.room(1);
        sink.put(':');
        const std::size_t start = sink.size();
        sink.value(member);
        places.push_back(MemberPlace{key, start, sink.size()});
    }
    sink.room(1);
    sink.put('}');
    return places;
}

namespace {

// Just past the closing quote of the string opening at at.
std::size_t stringEnd(std::string_view text, std::size_t at)
{
    while (true) {
        // Jumps from quote to quote rather than byte to byte. If no quote is left, the end of the
        // text is returned.
        const void* quote = std::memchr(text.data() + at + 1, '"', text.size() - at - 1);
        if (!quote)
            return text.size();
        at = static_cast<std::size_t>(static_cast<const char*>(quote) - text.data());
        std::size_t backslashes = 0;
        // An even number of backslashes escape one another and leave the quote as the closing one;
        // an odd number means that the quote itself is escaped. The count stops at the opening
        // quote at the latest.
        while (text[at - 1 - backslashes] == '\\')
            ++backslashes;
        if (backslashes % 2 == 0)
            return at + 1;
    }
}

// Finds the comma or closing bracket that ends the value starting at at. Both kinds of bracket
// share one depth count, so this expects well-formed text.
std::size_t valueEndAt(std::string_view text, std::size_t at)
{
    int depth = 0;
    while (at < text.size()) {
        switch (text[at]) {
        case '"':
            // Skipping whole strings keeps brackets and commas inside them from being counted; at
            // is already past the string, hence the continue.
            at = stringEnd(text, at);
            continue;
        case '{':
        case '[':
            ++depth;
            break;
        case '}':
        case ']':
            // At depth 0 the bracket closes the enclosing object, so the value ends just before
            // it.
            if (depth == 0)
                return at;
            --depth;
            break;
        case ',':
            if (depth == 0)
                return at;
            break;
        default:
            break;
        }
        ++at;
    }
    return at;
}

} // namespace

// Expects compact text as Sink writes it: any space after the brace, a comma or the colon would
// put the offsets out. Offsets count from the start of object, and keys are views of the raw text
// with escapes not decoded.
std::vector<MemberPlace> readMembers(std::string_view object)
{
    std::vector<MemberPlace> places;
    // Starts past the opening brace. In {"a":1,"b":2} the first key ends at 4, its value runs from
    // 5 to 6 and the next key opens at 7. In {} a brace stands here instead of a quote, so the
    // list stays empty.
    std::size_t at = 1;
    while (at < object.size() && object[at] == '"') {
        const std::size_t keyEnd = stringEnd(object, at);
        const std::string_view key = object.substr(at + 1, keyEnd - at - 2);
        const std::size_t valueStart = keyEnd + 1; // after the colon
        const std::size_t valueEnd = valueEndAt(object, valueStart);
        places.push_back(MemberPlace{key, valueStart, valueEnd});
        at = valueEnd + 1; // after the comma or the closing brace
    }
    return places;
}

std::string written(const Value& value)
{
    std::string text;
    // The temporary Sink is destroyed at the end of this statement, which fills text before it is
    // returned.
    Sink(text, 16384).value(value);
    return text;
}

} // namespace engine::jsontree
