/*
 * Builds a sort key by folding a title with NFKC and lower case, then writing one marked part per
 * code point, so that the reading is compared first and the code point settles ties.
 */
#include "store/TitleSortKey.h"

#include "store/PinyinTable.h"
#include "store/TextRules.h"

#include <QStringList>

namespace {

QString hexCode(char32_t code)
{
    // Fixed width makes text order equal number order: U+4E2D gives 00004e2d.
    return QStringLiteral("%1").arg(static_cast<uint>(code), 8, 16, QLatin1Char('0'));
}

bool isKeptLatin(char32_t code)
{
    return (code >= U'0' && code <= U'9') || (code >= U'a' && code <= U'z')
            || (code >= 0x00C0 && code <= 0x024F);
}

QString characterKey(char32_t code)
{
    const QString reading = pinyinReading(code);
    if (!reading.isNull())
        return reading + QStringLiteral("#p#") + hexCode(code);
    if (isKeptLatin(code))
        return QString::fromUcs4(&code, 1) + QStringLiteral("#a#") + hexCode(code);
    // "~" lies above digits and ASCII letters, so these characters sort after them.
    return QStringLiteral("~u#") + hexCode(code);
}

} // namespace

QString titleSortKey(const QString& title)
{
    const QString text = trimmedText(title.normalized(QString::NormalizationForm_KC)).toLower();
    QStringList keys;
    for (const char32_t code : text.toUcs4())
        keys.append(characterKey(code));
    // Never a null string: the key columns are NOT NULL.
    return keys.isEmpty() ? QStringLiteral("") : keys.join(QChar(0x1F));
}
