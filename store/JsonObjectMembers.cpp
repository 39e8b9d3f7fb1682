/*
 * Reads an object's text in one go when it parses, and otherwise salvages it member by member. The
 * salvage pass finds where each key and value ends by following just quotes and brackets, then
 * gives each piece to the JSON reader alone, so a bad value costs only its own member. Whatever
 * was gathered before the pass has to stop is still returned.
 */
#include "store/JsonObjectMembers.h"

#include "engine/QtJsonText.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <optional>
#include <vector>

namespace {

// The position only moves forward, so a scanner serves for one read(). It keeps a reference to the
// text, which must outlive it.
class MemberScanner {
public:
    explicit MemberScanner(const QByteArray& text) : text(text) {}

    ObjectMembers read()
    {
        ObjectMembers result;
        skipSpace();
        if (!take('{')) {
            return result;
        }
        skipSpace();
        if (take('}')) {
            return result;
        }
        while (true) {
            skipSpace();
            const qsizetype keyStart = at;
            if (peek() != '"' || !skipString()) {
                return result;
            }
            // The key goes through the JSON reader too, which decodes its escapes.
            const std::optional<QJsonValue> key = valueOf(text.mid(keyStart, at - keyStart));
            skipSpace();
            if (!take(':')) {
                return result;
            }
            const qsizetype valueStart = at;
            if (!skipValue()) {
                return result;
            }
            const std::optional<QJsonValue> value = valueOf(text.mid(valueStart, at - valueStart));
            // An unreadable member is passed over and the scan goes on. A repeated key replaces
            // the earlier value, but only if the later one reads.
            if (key && key->isString() && value) {
                result.members.insert(key->toString(), *value);
            }
            if (take('}')) {
                return result;
            }
            // skipValue stops at a comma or a closing brace, and the brace was handled above, so
            // this takes the comma.
            take(',');
        }
    }

private:
    // The null character past the end matches nothing the scanner asks for, so callers need no
    // bounds check of their own.
    char peek() const { return at < text.size() ? text.at(at) : '\0'; }

    bool take(char c)
    {
        if (peek() != c) {
            return false;
        }
        ++at;
        return true;
    }

    void skipSpace()
    {
        while (at < text.size() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) {
            ++at;
        }
    }

    // From an opening quote to just past its closing one; false when the string is left open.
    bool skipString()
    {
        for (++at; at < text.size(); ++at) {
            if (text.at(at) == '\\') {
                // Steps over the escaped character, so an escaped quote does not end the string.
                // After a final backslash the position passes the end, which the bounds checks
                // allow for.
                ++at;
            } else if (text.at(at) == '"') {
                ++at;
                return true;
            }
        }
        return false;
    }

    // Up to the comma or brace that ends the value at the object's own level; false when the
    // text ends first or a bracket is closed by the wrong one.
    bool skipValue()
    {
        // The closing brackets still awaited, innermost last. In {"a":[1,2],"b":3} the comma after
        // 1 is passed over because ']' is awaited; the one after the array ends the value.
        std::vector<char> open;
        while (at < text.size()) {
            const char c = peek();
            if (c == '"') {
                if (!skipString()) {
                    return false;
                }
                continue;
            }
            // Comes before the bracket handling, which would refuse the object's own closing brace
            // as unmatched.
            if (open.empty() && (c == ',' || c == '}')) {
                return true;
            }
            if (c == '{' || c == '[') {
                open.push_back(c == '{' ? '}' : ']');
            } else if (c == '}' || c == ']') {
                if (open.empty() || open.back() != c) {
                    return false;
                }
                open.pop_back();
            }
            ++at;
        }
        return false;
    }

    // One JSON value's text read alone, or nothing when it does not read as one.
    static std::optional<QJsonValue> valueOf(const QByteArray& valueText)
    {
        QJsonParseError error;
        // A document's root is an array or object, so a bare number or string is wrapped in an
        // array. An empty value gives [], which the size check refuses.
        const QJsonDocument document = engine::readQtJson('[' + valueText + ']', &error);
        if (error.error != QJsonParseError::NoError || document.array().size() != 1) {
            return std::nullopt;
        }
        return document.array().first();
    }

    const QByteArray& text;
    qsizetype at = 0;
};

} // namespace

ObjectMembers readObjectMembers(const QByteArray& text)
{
    QJsonParseError error;
    const QJsonDocument document = engine::readQtJson(text, &error);
    if (error.error == QJsonParseError::NoError && document.isObject()) {
        return {document.object(), true};
    }
    return MemberScanner(text).read();
}
