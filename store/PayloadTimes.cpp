#include "store/PayloadTimes.h"

namespace {

// A time counts as empty when missing, not a string, or the empty text.
QString timeText(const QJsonObject& payload, const QString& key)
{
    return payload.value(key).toString();
}

} // namespace

void fillMissingTimes(QJsonObject& payload)
{
    const QString created = QStringLiteral("createdAt");
    const QString updated = QStringLiteral("updatedAt");
    if (timeText(payload, created).isEmpty()) {
        const QString update = timeText(payload, updated);
        payload.insert(created, update.isEmpty() ? QStringLiteral("1970-01-01T00:00:00.000Z") : update);
    }
    if (timeText(payload, updated).isEmpty()) {
        payload.insert(updated, timeText(payload, created));
    }
}
