/*
 * Takes one backup line from raw bytes to a JSON object and back to compact bytes.
 * parsePortableLine first runs checkPortableLineText over the decoded text, then hands the
 * original bytes to the JSON reader, so nesting that is too deep never reaches it.
 */
#include "backup/PortableLine.h"

#include "engine/QtJsonText.h"
#include "store/PortableRecordCheck.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringDecoder>

namespace backup {
namespace {

constexpr int maximumDepth = 64;

// Counts bracket depth outside strings; the JSON reader itself would allow deeper nesting.
void checkNesting(const QString& text)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    // Brackets inside strings are text, so "[[" in a title adds no depth; an escaped quote does
    // not end its string.
    for (const QChar c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == u'\\')
                escaped = true;
            else if (c == u'"')
                inString = false;
            continue;
        }
        if (c == u'"') {
            inString = true;
        } else if (c == u'[' || c == u'{') {
            requirePortable(++depth <= maximumDepth);
        } else if (c == u']' || c == u'}') {
            // Kinds of bracket are not matched here, and unclosed ones pass; the JSON reader
            // refuses those.
            requirePortable(--depth >= 0);
        }
    }
}

} // namespace

void checkPortableLineText(const QByteArray& line)
{
    // By default the decoder drops a leading byte order mark; this flag keeps it so the test below
    // can refuse it.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::ConvertInitialBom);
    const QString text = decoder.decode(line);
    requirePortable(!decoder.hasError());
    requirePortable(!text.startsWith(QChar(0xFEFF)));
    checkNesting(text);
}

QJsonObject parsePortableLine(const QByteArray& line)
{
    checkPortableLineText(line);
    QJsonParseError error;
    const QJsonDocument document = engine::readQtJson(line, &error);
    requirePortable(error.error == QJsonParseError::NoError && document.isObject());
    return document.object();
}

QByteArray compactJson(const QJsonObject& object)
{
    return engine::compactQtJson(object);
}

} // namespace backup
