/*
 * Walks the JSON text once with a single cursor, by recursive descent, and builds no tree. The
 * entry call goes through document() to array(), which hands top-level strings to the callback and
 * sends other elements to value(), where they are checked for syntax and dropped. Each parsing
 * step moves the shared cursor past what it accepted. A false result ends the whole read, since no
 * step backs up to try another reading. Strings before the fault have by then already been
 * delivered.
 */
#include "store/JsonStringArray.h"

namespace {

// Nesting deeper than this is refused, as the JSON reader of the rest of the workspace does.
constexpr int deepest = 1024;

// Holds two pointers into the caller's bytes and copies nothing, so those bytes must outlive the
// reader. The cursor is not reset, so one reader serves one document() call.
class Reader {
public:
    explicit Reader(QByteArrayView json)
        : at(json.data())
        , end(json.data() + json.size())
    {
    }

    bool document(const std::function<void(const QString&)>& each)
    {
        // A leading UTF-8 byte order mark is not JSON space, so array() would refuse the text if
        // it stayed.
        if (end - at >= 3 && std::string_view(at, 3) == "\xEF\xBB\xBF") {
            at += 3;
        }
        space();
        if (!array(0, &each)) {
            return false;
        }
        space();
        // Anything but space after the closing bracket makes the text invalid, as in "[] []".
        return at == end;
    }

private:
    bool peek(char c) const { return at < end && *at == c; }

    void space()
    {
        while (at < end && (*at == ' ' || *at == '\t' || *at == '\n' || *at == '\r')) {
            ++at;
        }
    }

    bool word(std::string_view text)
    {
        // The length is compared first, so the view never reaches past the end.
        if (end - at < qsizetype(text.size()) || std::string_view(at, text.size()) != text) {
            return false;
        }
        at += text.size();
        return true;
    }

    static int hex(char c)
    {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        if (c >= 'A' && c <= 'F') {
            return c - 'A' + 10;
        }
        return -1;
    }

    // A string; its text goes to `text` when one is given.
    bool string(QString* text)
    {
        // Callers have already seen the quote here, so it is skipped unchecked.
        ++at; // the opening quote
        const char* run = at;
        // Plain bytes are decoded a run at a time. Runs break only at a quote or backslash, which
        // never occur inside a multi-byte UTF-8 character, so no valid character is split.
        const auto flush = [&] {
            if (text != nullptr && at > run) {
                text->append(QString::fromUtf8(run, at - run));
            }
        };
        while (at < end) {
            const auto c = static_cast<unsigned char>(*at);
            if (c == '"') {
                flush();
                ++at;
                return true;
            }
            if (c < 0x20) {
                return false;
            }
            if (c != '\\') {
                ++at;
                continue;
            }
            flush();
            if (++at == end) {
                return false;
            }
            const char escaped = *at++;
            char16_t unit = 0;
            switch (escaped) {
            case '"': unit = u'"'; break;
            case '\\': unit = u'\\'; break;
            case '/': unit = u'/'; break;
            case 'b': unit = u'\b'; break;
            case 'f': unit = u'\f'; break;
            case 'n': unit = u'\n'; break;
            case 'r': unit = u'\r'; break;
            case 't': unit = u'\t'; break;
            case 'u':
                if (end - at < 4) {
                    return false;
                }
                for (int i = 0; i < 4; ++i) {
                    const int digit = hex(*at++);
                    if (digit < 0) {
                        return false;
                    }
                    unit = char16_t(unit * 16 + digit);
                }
                break;
            default:
                return false;
            }
            if (text != nullptr) {
                text->append(QChar(unit));
            }
            run = at;
        }
        return false;
    }

    bool digits()
    {
        const char* start = at;
        while (at < end && *at >= '0' && *at <= '9') {
            ++at;
        }
        return at > start;
    }

    bool number()
    {
        if (peek('-')) {
            ++at;
        }
        // A leading zero stands alone: for "01" the number ends after 0, and the caller then
        // refuses the 1, which is neither a comma nor a closing character.
        if (peek('0')) {
            ++at;
        } else if (!digits()) {
            return false;
        }
        if (peek('.')) {
            ++at;
            if (!digits()) {
                return false;
            }
        }
        if (peek('e') || peek('E')) {
            ++at;
            if (peek('+') || peek('-')) {
                ++at;
            }
            if (!digits()) {
                return false;
            }
        }
        return true;
    }

    // The items of an array or an object from its opening character to `close`, each read by
    // `item` (which may begin with space).
    template <typename Item>
    bool items(int depth, char close, Item item)
    {
        // The outer array has depth 0, so 1024 nested levels pass and the next is refused, which
        // bounds the recursion.
        if (depth >= deepest) {
            return false;
        }
        ++at;
        space();
        // Only an empty container may close here. After a comma another item is required, so
        // "[1,]" fails when number() meets the bracket.
        if (peek(close)) {
            ++at;
            return true;
        }
        while (true) {
            space();
            if (!item()) {
                return false;
            }
            space();
            if (peek(close)) {
                ++at;
                return true;
            }
            if (!peek(',')) {
                return false;
            }
            ++at;
        }
    }

    // The elements of an array; at the top the strings go to `each`.
    bool array(int depth, const std::function<void(const QString&)>* each)
    {
        if (!peek('[')) {
            return false;
        }
        return items(depth, ']', [&] {
            // Nested arrays come with a null callback, so their strings are checked but not
            // delivered.
            if (each == nullptr || !peek('"')) {
                return value(depth + 1);
            }
            QString text;
            if (!string(&text)) {
                return false;
            }
            (*each)(text);
            return true;
        });
    }

    bool object(int depth)
    {
        return items(depth, '}', [&] {
            if (!peek('"') || !string(nullptr)) {
                return false;
            }
            space();
            if (!peek(':')) {
                return false;
            }
            ++at;
            space();
            return value(depth + 1);
        });
    }

    bool value(int depth)
    {
        // Text may end after a comma or colon, so this must precede the dereference below.
        if (at == end) {
            return false;
        }
        switch (*at) {
        case '"':
            return string(nullptr);
        case '[':
            return array(depth, nullptr);
        case '{':
            return object(depth);
        case 't':
            return word("true");
        case 'f':
            return word("false");
        case 'n':
            return word("null");
        default:
            return number();
        }
    }

    const char* at;
    const char* end;
};

} // namespace

bool readJsonStringArray(QByteArrayView json, const std::function<void(const QString&)>& each)
{
    return Reader(json).document(each);
}
