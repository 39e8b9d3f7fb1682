/*
 * Picks a display title for a case record and brings free text to one form of line break.
 */
#include "charttext/CaseText.h"

namespace charttext {

QString caseTitle(const QJsonObject& record)
{
    QString title = record.value("title").toString();
    if (title.isEmpty())
        title = record.value("question").toString().trimmed();
    if (title.isEmpty())
        title = record.value("snapshot").toObject().value("primaryHexagram").toObject().value("name").toString();
    return title.isEmpty() ? QStringLiteral("未命名卦例") : title;
}

QString normalizedMultilineText(QString text)
{
    // The pairs must go first, or each CR LF would end up as two line breaks.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(u'\r', u'\n');
    return text.trimmed();
}

} // namespace charttext
