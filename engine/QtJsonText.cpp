#include "engine/QtJsonText.h"

#include <QLocale>
#include <QVariant>

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

namespace engine {
namespace {

char hexDigit(unsigned value)
{
    return static_cast<char>(value < 10 ? '0' + value : 'a' + value - 10);
}

// Printable ASCII other than the quote and the backslash: written as it is.
bool plainUnit(char16_t unit)
{
    return static_cast<char16_t>(unit - 0x20) < 0x60 && unit != u'"' && unit != u'\\';
}

// The string's bytes are gathered on the stack and appended to out in pieces: a call to the
// string per byte or per run cost more than the bytes.
void appendString(std::string& out, const QString& text)
{
    char piece[256];
    constexpr std::size_t longestStep = 6; // \uXXXX
    std::size_t n = 0;
    piece[n++] = '"';
    const char16_t* p = reinterpret_cast<const char16_t*>(text.constData());
    const char16_t* const end = p + text.size();
    while (p < end) {
        if (n + longestStep + 2 > sizeof piece) { // room for a step, the closing quote and a plain unit
            out.append(piece, n);
            n = 0;
        }
        // A run of plain ASCII, as far as the piece has room.
        const std::size_t room = sizeof piece - longestStep - 1 - n;
        const char16_t* const stop = static_cast<std::size_t>(end - p) < room ? end : p + room;
        while (p < stop && plainUnit(*p))
            piece[n++] = static_cast<char>(*p++);
        if (p == end)
            break;
        if (plainUnit(*p))
            continue; // the piece is full
        const char16_t unit = *p++;
        if (unit < 0x80) {
            piece[n++] = '\\';
            switch (unit) {
            case u'"': piece[n++] = '"'; break;
            case u'\\': piece[n++] = '\\'; break;
            case 0x8: piece[n++] = 'b'; break;
            case 0xc: piece[n++] = 'f'; break;
            case 0xa: piece[n++] = 'n'; break;
            case 0xd: piece[n++] = 'r'; break;
            case 0x9: piece[n++] = 't'; break;
            default:
                piece[n++] = 'u';
                piece[n++] = '0';
                piece[n++] = '0';
                piece[n++] = hexDigit(unit >> 4);
                piece[n++] = hexDigit(unit & 0xf);
            }
        } else if (unit < 0x800) {
            piece[n++] = static_cast<char>(0xc0 | (unit >> 6));
            piece[n++] = static_cast<char>(0x80 | (unit & 0x3f));
        } else if (unit < 0xd800 || unit > 0xdfff) {
            piece[n++] = static_cast<char>(0xe0 | (unit >> 12));
            piece[n++] = static_cast<char>(0x80 | ((unit >> 6) & 0x3f));
            piece[n++] = static_cast<char>(0x80 | (unit & 0x3f));
        } else if (unit < 0xdc00 && p < end && *p >= 0xdc00 && *p <= 0xdfff) {
            const char32_t code = 0x10000 + ((char32_t(unit) - 0xd800) << 10) + (char32_t(*p++) - 0xdc00);
            piece[n++] = static_cast<char>(0xf0 | (code >> 18));
            piece[n++] = static_cast<char>(0x80 | ((code >> 12) & 0x3f));
            piece[n++] = static_cast<char>(0x80 | ((code >> 6) & 0x3f));
            piece[n++] = static_cast<char>(0x80 | (code & 0x3f));
        } else {
            // A lone surrogate, as Qt writes it.
            piece[n++] = '\\';
            piece[n++] = 'u';
            for (int shift = 12; shift >= 0; shift -= 4)
                piece[n++] = hexDigit((unit >> shift) & 0xf);
        }
    }
    piece[n++] = '"';
    out.append(piece, n);
}

// Set when a number JSON cannot hold was written as null.
thread_local bool wroteNonFinite = false;

void appendNumber(std::string& out, const QJsonValue& value)
{
    const QVariant number = value.toVariant();
    if (number.typeId() == QMetaType::LongLong) {
        char digits[24];
        out.append(digits, static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, number.toLongLong()).ptr - digits));
        return;
    }
    const double d = value.toDouble();
    if (std::isfinite(d))
        out.append(QByteArray::number(d, 'g', QLocale::FloatingPointShortest).toStdString());
    else {
        out.append("null", 4);
        wroteNonFinite = true;
    }
}

void appendValue(std::string& out, const QJsonValue& value);

void appendObject(std::string& out, const QJsonObject& object)
{
    out += '{';
    bool first = true;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!first)
            out += ',';
        first = false;
        appendString(out, it.key());
        out += ':';
        appendValue(out, it.value());
    }
    out += '}';
}

void appendArray(std::string& out, const QJsonArray& array)
{
    out += '[';
    bool first = true;
    for (const QJsonValue& item : array) {
        if (!first)
            out += ',';
        first = false;
        appendValue(out, item);
    }
    out += ']';
}

void appendValue(std::string& out, const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Null:
        out.append("null", 4);
        break;
    case QJsonValue::Bool:
        value.toBool() ? out.append("true", 4) : out.append("false", 5);
        break;
    case QJsonValue::Double:
        appendNumber(out, value);
        break;
    case QJsonValue::String:
        appendString(out, value.toString());
        break;
    case QJsonValue::Array:
        appendArray(out, value.toArray());
        break;
    case QJsonValue::Object:
        appendObject(out, value.toObject());
        break;
    case QJsonValue::Undefined:
        break;
    }
}

// The text is gathered in a std::string: a byte appended to it costs an inline store, not a call.
QByteArray bytesOf(const std::string& text)
{
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// The value of four hexadecimal digits at text, or -1 when they are not four such digits.
int hexUnit(const char* text, const char* end)
{
    if (end - text < 4)
        return -1;
    int unit = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = text[i];
        const int digit = c >= '0' && c <= '9' ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0)
            return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

bool isHighSurrogate(int unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool isLowSurrogate(int unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

} // namespace

bool escapesLoneSurrogate(QByteArrayView text)
{
    // A backslash only ever stands inside a string of a valid text, and escapes pair up from
    // the start of the string: the one after a backslash is never taken for the start of one.
    const char* at = text.data();
    const char* const end = at + text.size();
    while (at < end) {
        at = static_cast<const char*>(std::memchr(at, '\\', std::size_t(end - at)));
        if (!at || end - at < 2)
            return false;
        if (at[1] != 'u') {
            at += 2;
            continue;
        }
        const int unit = hexUnit(at + 2, end);
        if (isLowSurrogate(unit))
            return true;
        if (isHighSurrogate(unit)) {
            if (end - at < 12 || at[6] != '\\' || at[7] != 'u' || !isLowSurrogate(hexUnit(at + 8, end)))
                return true;
            at += 12;
            continue;
        }
        at += 2;
    }
    return false;
}

QJsonDocument readQtJson(const QByteArray& text, QJsonParseError* error)
{
    if (escapesLoneSurrogate(text)) {
        if (error)
            *error = {0, QJsonParseError::IllegalUTF8String};
        return {};
    }
    return QJsonDocument::fromJson(text, error);
}

QByteArray compactQtJson(const QJsonObject& object)
{
    std::string out;
    out.reserve(4096);
    appendObject(out, object);
    return bytesOf(out);
}

QByteArray compactQtJson(const QJsonArray& array)
{
    std::string out;
    out.reserve(4096);
    appendArray(out, array);
    return bytesOf(out);
}

std::optional<QByteArray> exactQtJson(const QJsonValue& value)
{
    wroteNonFinite = false;
    std::string out;
    out.reserve(4096);
    appendValue(out, value);
    if (wroteNonFinite || value.isUndefined())
        return std::nullopt;
    return bytesOf(out);
}

} // namespace engine
