#include "engine/QtJsonText.h"

#include <QLocale>
#include <QVariant>

#include <cmath>

namespace engine {
namespace {

char hexDigit(unsigned value)
{
    return static_cast<char>(value < 10 ? '0' + value : 'a' + value - 10);
}

void appendEscape(QByteArray& out, char16_t unit)
{
    out.append('\\');
    out.append('u');
    for (int shift = 12; shift >= 0; shift -= 4)
        out.append(hexDigit((unit >> shift) & 0xf));
}

void appendString(QByteArray& out, const QString& text)
{
    out.append('"');
    const char16_t* p = reinterpret_cast<const char16_t*>(text.constData());
    const char16_t* const end = p + text.size();
    while (p < end) {
        // A run of plain ASCII goes over in one piece.
        const char16_t* run = p;
        while (p < end && *p >= 0x20 && *p < 0x80 && *p != u'"' && *p != u'\\')
            ++p;
        if (p > run) {
            const qsizetype start = out.size();
            out.resize(start + (p - run));
            char* target = out.data() + start;
            for (const char16_t* c = run; c < p; ++c)
                *target++ = static_cast<char>(*c);
        }
        if (p == end)
            break;
        const char16_t unit = *p++;
        if (unit < 0x80) {
            out.append('\\');
            switch (unit) {
            case u'"': out.append('"'); break;
            case u'\\': out.append('\\'); break;
            case 0x8: out.append('b'); break;
            case 0xc: out.append('f'); break;
            case 0xa: out.append('n'); break;
            case 0xd: out.append('r'); break;
            case 0x9: out.append('t'); break;
            default:
                out.append("u00", 3);
                out.append(hexDigit(unit >> 4));
                out.append(hexDigit(unit & 0xf));
            }
        } else if (unit < 0x800) {
            out.append(static_cast<char>(0xc0 | (unit >> 6)));
            out.append(static_cast<char>(0x80 | (unit & 0x3f)));
        } else if (unit < 0xd800 || unit > 0xdfff) {
            out.append(static_cast<char>(0xe0 | (unit >> 12)));
            out.append(static_cast<char>(0x80 | ((unit >> 6) & 0x3f)));
            out.append(static_cast<char>(0x80 | (unit & 0x3f)));
        } else if (unit < 0xdc00 && p < end && *p >= 0xdc00 && *p <= 0xdfff) {
            const char32_t code = 0x10000 + ((char32_t(unit) - 0xd800) << 10) + (char32_t(*p++) - 0xdc00);
            out.append(static_cast<char>(0xf0 | (code >> 18)));
            out.append(static_cast<char>(0x80 | ((code >> 12) & 0x3f)));
            out.append(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
            out.append(static_cast<char>(0x80 | (code & 0x3f)));
        } else {
            appendEscape(out, unit);
        }
    }
    out.append('"');
}

// Set when a number JSON cannot hold was written as null.
thread_local bool wroteNonFinite = false;

void appendNumber(QByteArray& out, const QJsonValue& value)
{
    const QVariant number = value.toVariant();
    if (number.typeId() == QMetaType::LongLong) {
        out.append(QByteArray::number(number.toLongLong()));
        return;
    }
    const double d = value.toDouble();
    if (std::isfinite(d))
        out.append(QByteArray::number(d, 'g', QLocale::FloatingPointShortest));
    else {
        out.append("null", 4);
        wroteNonFinite = true;
    }
}

void appendValue(QByteArray& out, const QJsonValue& value);

void appendObject(QByteArray& out, const QJsonObject& object)
{
    out.append('{');
    bool first = true;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!first)
            out.append(',');
        first = false;
        appendString(out, it.key());
        out.append(':');
        appendValue(out, it.value());
    }
    out.append('}');
}

void appendArray(QByteArray& out, const QJsonArray& array)
{
    out.append('[');
    bool first = true;
    for (const QJsonValue& item : array) {
        if (!first)
            out.append(',');
        first = false;
        appendValue(out, item);
    }
    out.append(']');
}

void appendValue(QByteArray& out, const QJsonValue& value)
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

} // namespace

QByteArray compactQtJson(const QJsonObject& object)
{
    QByteArray out;
    out.reserve(4096);
    appendObject(out, object);
    return out;
}

QByteArray compactQtJson(const QJsonArray& array)
{
    QByteArray out;
    out.reserve(4096);
    appendArray(out, array);
    return out;
}

std::optional<QByteArray> exactQtJson(const QJsonValue& value)
{
    wroteNonFinite = false;
    QByteArray out;
    out.reserve(4096);
    appendValue(out, value);
    if (wroteNonFinite || value.isUndefined())
        return std::nullopt;
    return out;
}

} // namespace engine
