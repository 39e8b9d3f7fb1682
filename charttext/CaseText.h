#pragma once

#include <QJsonObject>
#include <QString>

namespace charttext {

// A record's display title: its "title", else its trimmed "question", else the primary hexagram's
// name, else "未命名卦例".
QString caseTitle(const QJsonObject& record);

// CR LF and then lone CR become LF; outer white space trimmed.
QString normalizedMultilineText(QString text);

} // namespace charttext
