#include "store/SyncMetadata.h"

#include "store/Store.h"
#include "store/StoredJson.h"

#include <QDateTime>
#include <QSqlQuery>
#include <QUuid>

#include <stdexcept>

namespace tracking {

void upsertMetadata(Store& store, const QString& key, const QJsonObject& value)
{
    store.execute(QStringLiteral("INSERT INTO metadata VALUES(?,?) ON CONFLICT(key) DO UPDATE SET value=excluded.value"),
            {key, storedJsonText(value)});
}

QString outboxKey(const QString& prefix, qint64 sequence)
{
    return prefix + QStringLiteral("%1").arg(sequence, 16, 10, QLatin1Char('0'));
}

std::optional<QString> metadataText(Store& store, const QString& key)
{
    QSqlQuery row = store.execute(QStringLiteral("SELECT value FROM metadata WHERE key=?"), {key});
    if (!row.next()) {
        return std::nullopt;
    }
    return row.value(0).toString();
}

bool isUuidText(const QString& text)
{
    return !QUuid::fromString(text).isNull();
}

bool isIsoDateTime(const QString& text)
{
    return QDateTime::fromString(text, Qt::ISODateWithMs).isValid();
}

} // namespace tracking
