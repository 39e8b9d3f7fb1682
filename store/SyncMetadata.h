#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

class Store;

namespace tracking {

// Stores the object as compact JSON under the key, replacing an existing row,
// in one statement of the caller's transaction.
void upsertMetadata(Store& store, const QString& key, const QJsonObject& value);

// The key of an outbox entry: the prefix and the sequence padded to 16 digits.
QString outboxKey(const QString& prefix, qint64 sequence);
// The text of one metadata row, when it exists.
std::optional<QString> metadataText(Store& store, const QString& key);
// A UUID text, with or without braces, other than the nil UUID.
bool isUuidText(const QString& text);
// An ISO 8601 date-time, milliseconds optional.
bool isIsoDateTime(const QString& text);

} // namespace tracking
