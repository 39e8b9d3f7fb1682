#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QVariant>

#include <stdexcept>

namespace session {

// What adoption and the group snapshot say when the stored recovery evidence
// cannot be trusted; the local data is left as it is.
inline constexpr const char* kRecoveryFailure = "恢复依据无法确认，本机资料已保留";

inline void requireRecovery(bool condition)
{
    if (!condition) {
        throw std::runtime_error(kRecoveryFailure);
    }
}

// A stored JSON object of the recovery evidence; anything else refuses.
inline QJsonObject parseRecoveryObject(const QVariant& text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toString().toUtf8(), &error);
    requireRecovery(error.error == QJsonParseError::NoError && document.isObject());
    return document.object();
}

} // namespace session
